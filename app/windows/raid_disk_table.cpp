// The information table under the caption: one line per volume or disk of
// a controller, or four labelled lines for a RAID volume or a disk, and the
// status line that rebuild progress rewrites.
#include <QLabel>
#include <QStringList>
#include <QTableWidget>
#include <cstring>

#include "app/column_titles.h"
#include "app/hvraidapi.h"
#include "app/windows/info_page_records.h"
#include "app/windows/raid_disk_page.h"

namespace {

// These are the RAID statuses during which a progress percentage is read and shown; showsProgress
// tests for exactly these two.
constexpr uint8_t kRebuilding = 2;
constexpr uint8_t kBackup = 5;
// This is the row count of the volume and disk views. The status line is row 1, so progress needs
// at least two rows.
constexpr int kDetailLines = 4;

bool showsProgress(uint8_t status) { return status == kRebuilding || status == kBackup; }

QString ataText(const char* ata, uint8_t length) { return CHVRaidAPI::ataStringToQString(ata, length); }

}  // namespace

// Every table cell is built here. NoItemFlags makes the cell neither selectable nor editable, and
// Qt::transparent means no colour, which leaves the default text brush.
QTableWidgetItem* RaidDiskPage::tableCell(const QString& text, Qt::GlobalColor colour) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::NoItemFlags);
    item->setFont(QFont(QStringLiteral("Verdana"), 8, QFont::Normal));
    if (colour != Qt::transparent) item->setForeground(QBrush(colour));
    return item;
}

void RaidDiskPage::setCaption() {
    infoLabel->setFont(QFont(QStringLiteral("Verdana"), 8, QFont::Bold));
    infoLabel->setText(tr("Information"));
}

void RaidDiskPage::addTableLine(int number, const QString& title, const QString& value,
                                Qt::GlobalColor numberColour, Qt::GlobalColor titleColour,
                                Qt::GlobalColor valueColour) {
    // Each line is appended after the last row, so lines appear in call order; number 3 becomes
    // the text "3." centred in column 0.
    const int row = table->rowCount();
    table->insertRow(row);
    table->setRowHeight(row, kLineHeight);
    QTableWidgetItem* numberCell = tableCell(tr("%1.").arg(number), numberColour);
    numberCell->setTextAlignment(Qt::AlignCenter);
    table->setItem(row, 0, numberCell);
    table->setItem(row, 1, tableCell(title, titleColour));
    table->setItem(row, 2, tableCell(value, valueColour));
}

void RaidDiskPage::updateTable(QByteArray key) {
    // Short keys and levels above kSelectFreeDisk leave the table as it is.
    if (key.size() != kSelectionKeySize || selectionByte(key, kKeyLevel) > kSelectFreeDisk) return;
    const uint8_t level = selectionByte(key, kKeyLevel);
    const uint8_t c = selectionByte(key, kKeyController);
    const uint8_t r = selectionByte(key, kKeyRaid);
    const uint8_t p = selectionByte(key, kKeyPort);

    // Rows are removed from the last one down, so each removal leaves the indices still to be
    // removed unchanged.
    table->clearContents();
    for (int row = table->rowCount() - 1; row >= 0; --row) table->removeRow(row);
    // Keys come from the tree; anything else names no record.
    const ControllerStatusRecord* record = c < kMaxTableControllers ? &controllers[c].Status : nullptr;

    // The controller view adds one line for RAID 0 if it is a volume. It then adds one line per
    // plain disk and per member of RAID 0 when that is a single-disk volume, numbered from 1 in
    // that order.
    if (level == kSelectController) {
        setCaption();
        if (!record) return;
        int number = 0;
        const RAID_PORT& raid = record->Raid[0];
        if (isRaidVolume(raid))
            addTableLine(++number, ataText(raid.ModelName, 40), CHVRaidAPI::formatCapacity(raid.Capacity),
                         Qt::blue, Qt::blue, Qt::blue);
        for (const SataPortRecord& disk : record->Sata) {
            const bool inSingleDiskVolume = disk.PortState == kRaidMember && disk.Page0State != 0 &&
                                            disk.Page0RaidIndex == 0 && raid.PortState == kSingleDiskVolume;
            if (disk.PortState != kPlainDisk && !inSingleDiskVolume) continue;
            addTableLine(++number, ataText(disk.ModelName, 40), CHVRaidAPI::formatCapacity(disk.Capacity),
                         Qt::blue, Qt::blue, Qt::blue);
        }
        // The widths change only when a line was added; with no lines, the previous widths stay.
        if (number > 0) setColumnWidths(30, 170, 170);
        return;
    }

    // Every other level first gets four numbered lines with empty title and value. kSelectNothing
    // stops there, without setting the caption.
    setColumnWidths(30, 145, 220);
    for (int line = 0; line < kDetailLines; ++line)
        addTableLine(line + 1, QString(), QString(), Qt::black, Qt::transparent, Qt::transparent);
    if (level == kSelectNothing) return;
    setCaption();

    const auto setValue = [&](int line, const QString& text, Qt::GlobalColor colour) {
        table->setItem(line, 2, tableCell(text, colour));
    };
    if (level == kSelectRaidVolume) {
        for (int line = 0; line < kDetailLines; ++line)
            table->setItem(line, 1, tableCell(RaidColumnTitles[line], Qt::black));
        // Only RAID index 0 gets values; any other r leaves the titles with empty values.
        if (!record || r != 0) return;
        const RAID_PORT& raid = record->Raid[r];
        setValue(0, raidLevelName(raid.RaidLevel), Qt::blue);
        QString status = raidStateName(raid.RaidStatus);
        // A volume in a progress state shows the last known percentage, if there is one, and asks
        // for a new reading; showRebuildProgress rewrites this line when the reading arrives.
        if (showsProgress(raid.RaidStatus)) {
            // The last reading stands in until the new one answers.
            if (const auto known = lastProgress.constFind(progressKey(c, r)); known != lastProgress.cend())
                status += tr(" (%1%)").arg(*known);
            progressReader.request(c, r);
        }
        setValue(1, status, raidStatusColour(raid.RaidStatus));
        setValue(2, CHVRaidAPI::formatCapacity(raid.Capacity), Qt::blue);
        QStringList plugged;
        // The member count is capped at kMaxRaidMembers, and the list holds the indexes of ready
        // members. For example, members 0 and 2 ready out of 3 gives "0, 2".
        const int members = std::min<int>(raid.RaidMemberCount, kMaxRaidMembers);
        for (int k = 0; k < members; ++k)
            if (raid.RaidMember[k].Ready == 1) plugged << tr("%1").arg(k);
        setValue(3, plugged.join(QStringLiteral(", ")), Qt::blue);
        return;
    }

    for (int line = 0; line < kDetailLines; ++line)
        table->setItem(line, 1, tableCell(DiskColumnTitles[line], Qt::black));
    // Single-disk volume, member disk and free disk share the disk titles; a port outside the
    // controller leaves the values empty.
    if (!record || p >= kPortsPerController) return;
    const SataPortRecord& disk = record->Sata[p];
    setValue(0, ataText(disk.ModelName, 40), Qt::blue);
    setValue(1, ataText(disk.SerialNumber, 20), Qt::blue);
    setValue(2, CHVRaidAPI::formatCapacity(disk.Capacity), Qt::red);
    // For a member disk, the last line shows its free capacity with the percentage percentOf gives
    // for that free amount against the disk's capacity. Other disks show their full capacity at
    // 100 percent.
    if (level == kSelectMemberDisk) {
        const uint32_t free = CHVRaidAPI::freeCapacity(*record, p);
        const uint32_t percent = CHVRaidAPI::percentOf(free, disk.Capacity);
        setValue(3, CHVRaidAPI::formatCapacity(free) + tr(" (%1%)").arg(percent), Qt::blue);
    } else {
        setValue(3, CHVRaidAPI::formatCapacity(disk.Capacity) + QStringLiteral(" ( 100% )"), Qt::blue);
    }
}

void RaidDiskPage::slotUpdateRebuildProgress(unsigned char nControllerID, unsigned char nRaidPort,
                                             RAID_PORT* raidPortInfo) {
    // Only RAID index 0 of a controller in range is stored. The copy replaces the local record, so
    // showsProgressOf and later table fills see the new status.
    if (nControllerID >= kMaxTableControllers || nRaidPort != 0 || !raidPortInfo) return;
    RAID_PORT& stored = controllers[nControllerID].Status.Raid[nRaidPort];
    std::memcpy(&stored, raidPortInfo, sizeof stored);

    // While the shown volume stays in a progress state, each update asks for another reading; once
    // it leaves that state, no request is made.
    if (showsProgressOf(nControllerID, nRaidPort)) progressReader.request(nControllerID, nRaidPort);
}

bool RaidDiskPage::showsProgressOf(int controller, int raid) const {
    // This is true only when the key is full, is at RAID volume level and names this controller
    // and raid, the stored status is rebuilding or backup, and the table has row 1.
    if (controller < 0 || controller >= kMaxTableControllers || raid != 0) return false;
    const bool shown = selectionKey.size() == kSelectionKeySize &&
                       selectionByte(selectionKey, kKeyLevel) == kSelectRaidVolume &&
                       selectionByte(selectionKey, kKeyController) == controller &&
                       selectionByte(selectionKey, kKeyRaid) == raid;
    return shown && showsProgress(controllers[controller].Status.Raid[raid].RaidStatus) &&
           table->rowCount() >= 2;
}

void RaidDiskPage::showRebuildProgress(int controller, int raid, int percent) {
    // The reading is stored before the check, so a reading for a volume that is not on screen is
    // still kept for updateTable to show when that volume is selected.
    lastProgress.insert(progressKey(controller, raid), percent);
    if (!showsProgressOf(controller, raid)) return;
    const RAID_PORT& stored = controllers[controller].Status.Raid[raid];
    QTableWidgetItem* status =
        tableCell(tr("%1 (%2%)").arg(raidStateName(stored.RaidStatus)).arg(percent), Qt::transparent);
    status->setForeground(QBrush(QColor(0, 128, 0)));
    table->setItem(1, 2, status);
}
