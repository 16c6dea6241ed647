#include "app/windows/raid_disk_page.h"

#include <QLabel>
#include <QPixmap>
#include <QTableWidget>
#include <QTreeWidget>

#include "app/hvraidapi.h"
#include "app/widgets/disk_chart.h"

RaidDiskPage::RaidDiskPage(QPixmap* background, unsigned char nController, unsigned char nRaidPort)
    : QWidget(nullptr), background(background) {
    Q_UNUSED(nController);
    Q_UNUSED(nRaidPort);
    tree = new QTreeWidget(this);
    table = new QTableWidget(this);
    infoLabel = new QLabel(this);
    connect(tree, &QTreeWidget::itemSelectionChanged, this, &RaidDiskPage::slotUpdateData);
}

RaidDiskPage::~RaidDiskPage() = default;

void RaidDiskPage::slotUpdateData() {}

void RaidDiskPage::slotRefreshGUIData(bool bNeedDefaultController) { Q_UNUSED(bNeedDefaultController); }

void RaidDiskPage::slotUpdateSelectedInfo(QByteArray currentItem) { Q_UNUSED(currentItem); }

void RaidDiskPage::slotUpdateRebuildProgress(unsigned char nControllerID, unsigned char nRaidPort,
                                             RAID_PORT* raidPortInfo) {
    Q_UNUSED(nControllerID);
    Q_UNUSED(nRaidPort);
    Q_UNUSED(raidPortInfo);
}

void RaidDiskPage::rebuildTree(QByteArray, bool, bool) {}
void RaidDiskPage::selectItemByKey(QByteArray) {}
void RaidDiskPage::updateTable(QByteArray) {}
void RaidDiskPage::updateChart(QByteArray) {}
