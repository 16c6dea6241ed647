// The RAID configuration page: the current configuration of one controller,
// the four mode buttons with a preview of the chosen mode, Apply and Cancel,
// and the password change of the controller's RAID setup.
#pragma once

#include <QByteArray>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <array>

#include "access/hvaccess.h"
#include "app/controller_record.h"
#include "app/event_info.h"
#include "app/windows/configure_raid_thread.h"

class DiskChart;
class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;
class ShapedButton;
class SkinButton;

class ConfigurationPage : public QWidget {
    Q_OBJECT

public:
    // `background` gives only the page's size and must outlive the page.
    ConfigurationPage(QPixmap* background, char controllerIndex);
    ~ConfigurationPage() override;

    // A configuration is being applied; the destructor waits for it to end.
    bool isConfiguring() const { return configureThread.isRunning(); }

signals:
    void ControllerChanged(QByteArray currentItem);
    void signalUpdateUI(bool bUpdate, HVB74X_EVENTINFO* eventInfo, int nEvent);

public slots:
    void slotSelectRaid0();
    void slotSelectRaid1();
    void slotSelectRaidJBOD();
    void slotSelectNonRaid();
    void slotCheckButtonPressed(int nPressedTabButtonID);
    void slotChangePassword();
    void slotCancel();
    void slotConfigureRaid();
    void slotRefreshGUIData(bool bNeedDefaultController);
    void slotUpdateSelectedInfo(QByteArray currentItem);
    void slotUpdateFinish(bool bSuccess, int nConfigureType);
    void slotControllerChanged(int nCurrentIndex);

private:
    enum ImageIndex {
        ModeMask,
        StripeNormal,
        StripeClick,
        StripeRollover,
        MirrorNormal,
        MirrorClick,
        MirrorRollover,
        JbodNormal,
        JbodClick,
        JbodRollover,
        NormalNormal,
        NormalClick,
        NormalRollover,
        ButtonWidthReference,
        LongButtonNormal,
        LongButtonClick,
        LongButtonRollover,
        ImageCount
    };
    static constexpr int kModeCount = 4;
    static constexpr int kChartRows = 2;
    static constexpr int kChartColumns = 5;

    void fillControllerCombo(int count, uint8_t selected);
    void initImagePaths();
    void createModeButtons();
    void createInfoLabels();
    void createDiskCharts();
    void createPasswordButton();
    void updateModeButtons(uint8_t controller, int wantedMode);
    void showModeHelp(int mode);
    void showView(int level, bool current, uint8_t controller, bool toNonRaid);
    void disableModeUi();
    void fillTable(bool current, uint8_t controller, int level, bool toNonRaid);
    void fillCharts(bool current, uint8_t controller, bool toNonRaid);
    // The bar of one listed disk: its picture, then its parts.
    void fillDiskBar(uint8_t controller, int row, uint8_t port, bool current, bool toNonRaid);
    void showReturnedView();
    void setColumnWidths();
    void setApplyEnabled(bool enabled);
    void showControllerLabel();
    // While a configuration runs: says so in a box and answers true.
    bool refusedWhileConfiguring();
    // A box that says why a configuration of controller `target` cannot be
    // described by the metadata, or that its bridge is no longer the one
    // seen; true when one was shown.
    bool explainedMetadataLimit(uint8_t target, const ControllerStatusRecord& seen, int mode);
    void showBridgesChanged();
    // Rescans and tells both pages; ends the busy period of a configuration.
    void showDisksAsTheyAre();
    void announceRescan(int found);
    // The page's copy of the controller it shows.
    ControllerStatusRecord& shownRecord() { return controllers[controllerIndex].Status; }

    std::array<QPixmap, ImageCount> images;
    std::array<QString, ImageCount> imagePaths;
    bool canKeepData = false;
    QPixmap* background;
    QLabel* titleLabel = nullptr;
    QTableWidget* volumeTable = nullptr;
    QComboBox* controllerCombo = nullptr;
    QPushButton* applyButton = nullptr;
    QPushButton* cancelButton = nullptr;
    SkinButton* passwordButton = nullptr;
    QLabel* controllerLabel = nullptr;
    QLabel* modePicture = nullptr;
    QLabel* helpLabel = nullptr;
    std::array<ShapedButton*, kModeCount> modeButtons{};
    int selectedMode = 0;
    int controllerCount = 0;
    ControllerRecord controllers[kMaxTableControllers]{};
    RaidRequest previewRequest{};
    uint8_t controllerIndex;
    std::array<DiskChart*, kChartRows * kChartColumns> diskCharts{};
    ConfigureRaidThread configureThread;
    bool firstFill = true;
    bool comboShown = false;
};
