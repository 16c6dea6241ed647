// The information page: the controller tree on the left and, for the item
// selected in it, a caption, a small information table and a capacity
// picture (a grid of disk bars, or a pie with its legend).
#pragma once

#include <QByteArray>
#include <QMutex>
#include <QWidget>

#include "app/controller_record.h"

class DiskChart;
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
};
