// The information page: the controller tree on the left and, for the item
// selected in it, a caption, a small information table and a capacity
// picture (a grid of disk bars, or a pie with its legend).
#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QWidget>

#include "app/controller_record.h"
#include "app/windows/rebuild_progress_reader.h"

class DiskChart;
class QBrush;
class QTableWidgetItem;
struct DiskMembership;
class QLabel;
class QPixmap;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;

class RaidDiskPage : public QWidget {
    Q_OBJECT

public:
    static constexpr int kBarRows = 3;
    static constexpr int kBarColumns = 5;
    static constexpr int kLegendLines = 3;
    static constexpr int kLineHeight = 15;  // every line of the table
    // Bar row r lies at kBarRowTop + kBarRowPitch * r.
    static constexpr int kBarRowTop = 130;
    static constexpr int kBarRowPitch = 45;
    static constexpr int kBarHeight = 40;

    // `nController` and `nRaidPort` name the item to select first. The
    // background is read for its size only and stays the caller's.
    RaidDiskPage(QPixmap* background, unsigned char nController, unsigned char nRaidPort);
    ~RaidDiskPage() override;

    // The widgets, for the window and the tests to look at.
    QTreeWidget* treeWidget() const { return tree; }
    QTableWidget* tableWidget() const { return table; }
    QLabel* captionLabel() const { return infoLabel; }
    DiskChart* barChart(int row, int column) const { return diskCharts[row][column]; }
    DiskChart* pie() const { return pieChart; }
    DiskChart* legendSwatch(int line) const { return legendSwatches[line]; }
    QLabel* legendLabel(int line) const { return legendLabels[line]; }
    QByteArray currentKey() const { return selectionKey; }

signals:
    void SelectedTreeItemChanged(QByteArray listSelectedItemData);

public slots:
    void slotUpdateData();
    void slotRefreshGUIData(bool bNeedDefaultController);
    void slotUpdateSelectedInfo(QByteArray currentItem);
    void slotUpdateRebuildProgress(unsigned char nControllerID, unsigned char nRaidPort,
                                   RAID_PORT* raidPortInfo);

private:
    void rebuildTree(QByteArray key, bool bInitial, bool bNeedDefaultController);
    void selectItemByKey(QByteArray key);
    void updateTable(QByteArray key);
    void updateChart(QByteArray key);

    // The shown volume's status line with a progress reading, once it is in.
    void showRebuildProgress(int controller, int raid, int percent);
    // Whether the table shows this volume, in a state with progress.
    bool showsProgressOf(int controller, int raid) const;
    static int progressKey(int controller, int raid) { return controller * 256 + raid; }

    void copyTable();
    void hideCharts();
    void setColumnWidths(int number, int title, int value);
    void setCaption();
    void showNoControllers();

    QTreeWidgetItem* addItem(QTreeWidgetItem* parent, const QString& text, const char* icon,
                             const QByteArray& key);
    void selectSilently(QTreeWidgetItem* item);

    static QTableWidgetItem* tableCell(const QString& text, Qt::GlobalColor colour = Qt::transparent);
    void addTableLine(int number, const QString& title, const QString& value, Qt::GlobalColor numberColour,
                      Qt::GlobalColor titleColour, Qt::GlobalColor valueColour);

    DiskChart* placeBar(int port, int column, int x, int y, int width);
    void showBar(DiskChart* bar);
    void placeDiskBar(int port, int y, uint32_t capacity);
    void placeVolumeBar(const ControllerStatusRecord& record, int port, int column, int x, int y,
                        uint8_t raid, uint8_t member, bool selected);
    void placeUnusedBar(int port, int column, int x, int y, int width, uint32_t amount, bool outlined);
    void placeSecondPagePart(const ControllerStatusRecord& record, int port, int y, uint32_t firstSize,
                             const DiskMembership& second);
    void drawControllerBars(const ControllerStatusRecord& record);
    void drawVolumeBars(const ControllerStatusRecord& record, uint8_t raidIndex);
    void showLegend(int line, const QBrush& brush, const QString& text);
    void drawMemberPie(const ControllerStatusRecord& record, uint8_t port);
    void drawWholeDiskPie(const ControllerStatusRecord& record, uint8_t port);

    QPixmap* background;
    QLabel* titleLabel = nullptr;
    QTreeWidget* tree = nullptr;
    QTableWidget* table = nullptr;
    DiskChart* diskCharts[kBarRows][kBarColumns]{};
    DiskChart* pieChart = nullptr;
    DiskChart* legendSwatches[kLegendLines]{};
    QLabel* legendLabels[kLegendLines]{};
    QLabel* splitterLabel = nullptr;
    QLabel* infoLabel = nullptr;
    QByteArray selectionKey;
    bool suppressEmit = true;
    QMutex mutex;
    int controllerCount = 0;
    ControllerRecord controllers[kMaxTableControllers]{};
    QHash<int, int> lastProgress;  // the last reading of each volume, by progressKey
    // Last, so that it goes first: a read under way ends before the rest.
    RebuildProgressReader progressReader;
};
