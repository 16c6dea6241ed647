// The one top-level window: frameless and skinned, two tab buttons over a
// stack of the information and the configuration page, the caption buttons,
// the about box, the event popups, and the two long-lived worker threads.
#pragma once

#include <QByteArray>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <array>

#include "app/controller_record.h"
#include "app/event_info.h"
#include "app/state_monitor_thread.h"
#include "app/validate_ap_thread.h"
#include "app/widgets/skin_window.h"

class ConfigurationPage;
class MessageWindow;
class QLabel;
class QStackedWidget;
class RaidDiskPage;
class ShapedButton;
class SkinButton;

class HVRaidMgrDlg : public QWidget {
    Q_OBJECT

public:
    static constexpr int kInfoTabId = 10;
    static constexpr int kConfigTabId = 11;

    // The product's window is made with no arguments; tests may shorten the
    // monitor's waits and hand it a backend of their own (which must
    // outlive the window).
    explicit HVRaidMgrDlg(MonitorPeriods monitorPeriods = {}, MonitorBackend* monitorBackend = nullptr);
    ~HVRaidMgrDlg() override;

    // One controller event into words: its event-log line and its popup.
    void eventMessage(int type, unsigned char controller, unsigned char raid, unsigned char port);

    // Where a popup over this window goes: the window's position plus
    // (203, 92), a coordinate being 0 where the window's own is negative.
    QPoint popupPosition() const;

    // What the window shows and keeps, for the program and its tests.
    RaidDiskPage* informationPage() const { return raidDiskPage; }
    ConfigurationPage* configPage() const { return configurationPage; }
    QStackedWidget* pages() const { return pageStack; }
    MessageWindow* aboutBox() const { return aboutWindow; }
    int pressedTabId() const { return pressedTabButtonId; }
    int shownControllerCount() const { return currentControllerCount; }
    int previousShownControllerCount() const { return previousControllerCount; }
    const ControllerRecord* shownControllers() const { return currentControllers; }
    const ControllerRecord* previousShownControllers() const { return previousControllers; }
    QByteArray currentSelection() const { return selectionKey; }
    StateMonitorThread& monitor() { return monitorThread; }
    ValidateAPThread& heartbeatWorker() { return heartbeatThread; }

signals:
    void InfoChanged(bool bNeedDefaultController);
    void RebuildDataChanged(unsigned char nController, unsigned char nRaidPort, RAID_PORT* raidPortInfo);
    void CurrentControllerUnplugged(QByteArray currentItem);

public slots:
    void slotShowAboutDlg();
    void slotShowRaidDiskPage();
    void slotShowConfigRaidPage();
    void slotCheckButtonPressed(int nPressedTabButtonID);
    void slotUpdateSelectedInfo(QByteArray listCurrentItem);
    void slotUpdateControllerState(bool bUpdate, HVB74X_EVENTINFO* event, int nCount);
    void slotUpdateRebuildingProgress(unsigned char nController, unsigned char nRaidPort);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    enum ImageIndex {
        Background,
        Mask,
        PageBackground,
        AboutNormal,
        AboutClick,
        AboutRollover,
        MiniNormal,
        MiniClick,
        MiniRollover,
        CloseNormal,
        CloseClick,
        CloseRollover,
        InfoTabNormal,
        InfoTabClick,
        InfoTabRollover,
        ConfigTabNormal,
        ConfigTabClick,
        ConfigTabRollover,
        TabMask,
        ImageCount
    };

    void initImagePaths();
    SkinButton* makeCaptionButton(ImageIndex normal, int x, const QString& toolTip, const char* name);
    // The typed notice: snapshots, messages, created and deleted volumes.
    void takeTypedNotice(const HVB74X_EVENTINFO* records, int count);
    // Copies the event's state over the previous table's entry.
    void takeSnapshot(const HVB74X_EVENTINFO& record, const ControllerEvent& event);

    SkinButton* minimizeButton = nullptr;
    SkinButton* closeButton = nullptr;
    SkinButton* aboutButton = nullptr;
    ShapedButton* infoTabButton = nullptr;
    ShapedButton* configTabButton = nullptr;
    QStackedWidget* pageStack = nullptr;
    RaidDiskPage* raidDiskPage = nullptr;
    ConfigurationPage* configurationPage = nullptr;
    QLabel* titleLabel = nullptr;
    QLabel* companyLabel = nullptr;
    std::array<QPixmap, ImageCount> skinPixmaps;  // all but the mask, which is not kept
    std::array<QString, ImageCount> skinImagePaths;
    int pressedTabButtonId = kInfoTabId;
    int currentControllerCount = 0;
    int previousControllerCount = 0;
    ControllerRecord currentControllers[kMaxTableControllers]{};
    ControllerRecord previousControllers[kMaxTableControllers]{};
    WindowDrag drag;
    MessageWindow* aboutWindow = nullptr;
    StateMonitorThread monitorThread;
    ValidateAPThread heartbeatThread;
    QByteArray selectionKey;
};
