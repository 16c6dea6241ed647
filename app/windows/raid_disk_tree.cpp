// The information page's controller tree: its items and their keys, the
// selection that follows the user, other windows and refreshes, and the
// one-shot flag that keeps the page from echoing selections it makes itself.
#include <QHeaderView>
#include <QLabel>
#include <QMutexLocker>
#include <QScrollBar>
#include <QTableWidget>
#include <QTreeWidget>

#include "app/hvraidapi.h"
#include "app/windows/info_page_records.h"
#include "app/windows/raid_disk_page.h"

namespace {

// Each item carries its selection key in Qt::UserRole, set by addItem; this reads it back.
QByteArray itemKey(const QTreeWidgetItem* item) { return item->data(0, Qt::UserRole).toByteArray(); }

// Bytes [from, to] of two keys agree; both must be full keys.
bool sameBytes(const QByteArray& a, const QByteArray& b, int from, int to) {
    // The range is inclusive, so sameBytes(a, b, kKeyController, kKeyController) compares a single
    // byte.
    for (int i = from; i <= to; ++i)
        if (a.at(i) != b.at(i)) return false;
    return true;
}

// A broken volume shows the abnormal picture; an unknown state none.
const char* raidIcon(uint8_t status) {
    if (status == 0) return ":/Images/AbnormalRaid.png";
    return raidStatusColour(status) == Qt::transparent ? nullptr : ":/Images/NormalRaid.png";
}

// This accepts only 40-char arrays, so sizeof passes exactly the field's length.
QString modelName(const char (&ata)[40]) { return CHVRaidAPI::ataStringToQString(ata, sizeof ata); }

}  // namespace

QTreeWidgetItem* RaidDiskPage::addItem(QTreeWidgetItem* parent, const QString& text, const char* icon,
                                       const QByteArray& key) {
    // A null parent makes the new item a top-level item of the tree.
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
    item->setText(0, text);
    item->setToolTip(0, text);  // long names run past the tree's edge
    if (icon) item->setIcon(0, QIcon(QString::fromLatin1(icon)));
    item->setData(0, Qt::UserRole, key);
    return item;
}

void RaidDiskPage::rebuildTree(QByteArray key, bool bInitial, bool bNeedDefaultController) {
    tree->clearSelection();
    tree->clear();

    if (!g_raidApi.controllersPresent) {
        showNoControllers();
        return;
    }

    bool found = false;
    // This selects only the first item whose key equals the wanted key. On a refresh it sets
    // suppressEmit first, so restoring the user's selection is not announced again.
    const auto reselect = [&](QTreeWidgetItem* item) {
        if (found || itemKey(item) != key) return;
        if (!bInitial) suppressEmit = true;
        tree->setCurrentItem(item);
        found = true;
    };

    // Items are built from the local copy. For each controller they run: the volume or single-disk
    // volume with its members, then the plain disks in port order.
    for (int c = 0; c < controllerCount; ++c) {
        const ControllerStatusRecord& record = controllers[c].Status;
        const auto cByte = static_cast<uint8_t>(c);
        QTreeWidgetItem* controllerItem =
            addItem(nullptr, tr("Controller %1").arg(c + 1), ":/Images/Controller.png",
                    makeSelectionKey(kSelectController, cByte));
        reselect(controllerItem);

        const RAID_PORT& raid = record.Raid[0];
        // A single-disk volume shows only its first member, as a port line directly under the
        // controller, with no volume item.
        if (isSingleDiskVolume(raid)) {
            const RaidMemberRecord& member = raid.RaidMember[0];
            if (member.Ready != 0 && member.SATAPort < kPortsPerController) {
                reselect(
                    addItem(controllerItem,
                            tr("P%1 : %2").arg(QString::number(member.SATAPort), modelName(raid.ModelName)),
                            ":/Images/NormalDisk.png",
                            makeSelectionKey(kSelectSingleDiskVolume, cByte, 0, 0, 0, member.SATAPort)));
            }
        } else if (raid.PortState != 0) {
            // Any other volume with a non-zero port state gets an item coloured by its status,
            // with its ready members under it.
            const Qt::GlobalColor colour = raidStatusColour(raid.RaidStatus);
            QTreeWidgetItem* raidItem =
                addItem(controllerItem, tr("%1").arg(modelName(raid.ModelName)), raidIcon(raid.RaidStatus),
                        makeSelectionKey(kSelectRaidVolume, cByte, 0));
            if (colour != Qt::transparent) raidItem->setForeground(0, QBrush(colour));
            reselect(raidItem);
            const int members = std::min<int>(raid.RaidMemberCount, kMaxRaidMembers);
            for (int k = 0; k < members; ++k) {
                const RaidMemberRecord& member = raid.RaidMember[k];
                // Members that are not ready, or whose port lies outside the controller, are left
                // out. k keeps its index, so the M numbers can skip.
                if (member.Ready == 0 || member.SATAPort >= kPortsPerController) continue;
                reselect(addItem(
                    raidItem,
                    tr("M%1 : %2").arg(QString::number(k), modelName(record.Sata[member.SATAPort].ModelName)),
                    ":/Images/NormalDisk.png",
                    makeSelectionKey(kSelectMemberDisk, cByte, 0, static_cast<uint8_t>(k), member.SATAPage,
                                     member.SATAPort)));
            }
        }

        // Free disks get kSelectionNone in raid, member and page; selectItemByKey compares these
        // bytes to tell free disks apart from volume children.
        for (uint8_t port = 0; port < kPortsPerController; ++port) {
            if (record.Sata[port].PortState != kPlainDisk) continue;
            reselect(
                addItem(controllerItem,
                        tr("P%1 : %2").arg(QString::number(port), modelName(record.Sata[port].ModelName)),
                        ":/Images/NormalDisk.png",
                        makeSelectionKey(kSelectFreeDisk, cByte, kSelectionNone, kSelectionNone,
                                         kSelectionNone, port)));
        }
    }

    tree->expandAll();

    const int n = tree->topLevelItemCount();
    // A default is picked only when it is asked for, the key matched no item, and at least one
    // controller exists.
    if (!bNeedDefaultController || found || n == 0) return;
    // A short key gives n, which falls back to item 0. For example, a key for controller 2 with n
    // 2 also gives item 0, while controller 1 of 3 gives item 1.
    const int wanted = key.size() == kSelectionKeySize ? selectionByte(key, kKeyController) : n;
    // Announced: the user's selection was lost, so the window must learn
    // what the page shows now.
    tree->setCurrentItem(tree->topLevelItem(n == 1 || wanted >= n ? 0 : wanted));
}

void RaidDiskPage::showNoControllers() {
    // The table is replaced by a single red line and all charts are hidden; rebuildTree has
    // already left the tree empty.
    table->clearContents();
    for (int row = table->rowCount() - 1; row >= 0; --row) table->removeRow(row);
    setCaption();
    table->insertRow(0);
    table->setRowHeight(0, kLineHeight);
    table->setItem(0, 0, tableCell(QString()));
    table->setItem(0, 1, tableCell(tr("No disks or RAID!"), Qt::red));
    table->setItem(0, 2, tableCell(QString()));
    hideCharts();
}

void RaidDiskPage::slotUpdateData() {
    // Only the first selected item counts, and an empty selection changes nothing.
    const QList<QTreeWidgetItem*> selected = tree->selectedItems();
    if (selected.isEmpty()) return;
    selectionKey = itemKey(selected.first());
    updateTable(selectionKey);
    updateChart(selectionKey);
    // The flag is one-shot: it swallows exactly the next selection and is cleared here.
    if (suppressEmit) {
        suppressEmit = false;
        return;
    }
    emit SelectedTreeItemChanged(selectionKey);
}

void RaidDiskPage::slotRefreshGUIData(bool bNeedDefaultController) {
    // Fresh data comes first, since rebuildTree builds from the local copy and reselects the key
    // shown before.
    copyTable();
    // One repaint for the whole rebuild, and the tree keeps its scroll place.
    setUpdatesEnabled(false);
    const int vertical = tree->verticalScrollBar()->value();
    const int horizontal = tree->horizontalScrollBar()->value();
    rebuildTree(selectionKey, false, bNeedDefaultController);
    tree->verticalScrollBar()->setValue(vertical);
    tree->horizontalScrollBar()->setValue(horizontal);
    setUpdatesEnabled(true);
}

void RaidDiskPage::slotUpdateSelectedInfo(QByteArray currentItem) {
    // A key equal to the one shown is dropped, so a selection this page announced and gets back
    // does not loop. Short keys are ignored.
    QMutexLocker lock(&mutex);
    if (currentItem.size() != kSelectionKeySize || currentItem == selectionKey) return;
    selectItemByKey(currentItem);
}

void RaidDiskPage::selectSilently(QTreeWidgetItem* item) {
    // Selecting the item already shown changes nothing and would leave the
    // flag set to swallow the user's next selection.
    if (item->isSelected()) return;
    // The flag is set just before the selection, so the slotUpdateData call it triggers consumes
    // the flag instead of announcing the change.
    suppressEmit = true;
    tree->setCurrentItem(item);
}

void RaidDiskPage::selectItemByKey(QByteArray key) {
    if (key.size() != kSelectionKeySize) return;
    const uint8_t level = selectionByte(key, kKeyLevel);

    // Controllers match on the controller byte alone; if none matches, the selection stays as it
    // is.
    QTreeWidgetItem* controllerItem = nullptr;
    for (int i = 0; i < tree->topLevelItemCount() && !controllerItem; ++i) {
        QTreeWidgetItem* candidate = tree->topLevelItem(i);
        if (sameBytes(itemKey(candidate), key, kKeyController, kKeyController)) controllerItem = candidate;
    }
    if (!controllerItem) return;
    if (level == kSelectController) {
        selectSilently(controllerItem);
        return;
    }

    // Volume, single-disk volume and free-disk items are direct children, while member disks sit
    // one level lower, under their volume. Each candidate must share the raid byte and agree in
    // the bytes from kKeyMember to kKeyPort.
    for (int i = 0; i < controllerItem->childCount(); ++i) {
        QTreeWidgetItem* child = controllerItem->child(i);
        if (!sameBytes(itemKey(child), key, kKeyRaid, kKeyRaid)) continue;
        if (level == kSelectRaidVolume || level == kSelectSingleDiskVolume || level == kSelectFreeDisk) {
            if (sameBytes(itemKey(child), key, kKeyMember, kKeyPort)) {
                selectSilently(child);
                return;
            }
            continue;
        }
        for (int j = 0; j < child->childCount(); ++j) {
            QTreeWidgetItem* member = child->child(j);
            if (sameBytes(itemKey(member), key, kKeyMember, kKeyPort)) {
                selectSilently(member);
                return;
            }
        }
    }
}
