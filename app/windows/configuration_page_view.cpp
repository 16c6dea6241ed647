// The configuration page's volume table and capacity bars, for the current
// configuration or for the preview of a mode.
#include <QBrush>
#include <QFont>
#include <QStringList>
#include <QTableWidget>
#include <QTableWidgetItem>

#include <algorithm>

#include "app/display_tables.h"
#include "app/hvraidapi.h"
#include "app/widgets/chart_brushes.h"
#include "app/widgets/disk_chart.h"
#include "app/windows/configuration_page.h"
#include "app/windows/info_page_records.h"

namespace {

// The height of the table's single row.
constexpr int kRowHeight = 29;
// The x coordinate where every bar row ends: a free part that starts at 285 is 579 - 285 = 294
// wide.
constexpr int kBarEnd = 579;

// A centred, coloured cell whose only flag is ItemIsEnabled, so it can be neither selected nor
// edited. Once placed with setItem, the table owns it.
QTableWidgetItem* cell(const QString& text, const QFont& font, const QColor& colour) {
    auto* item = new QTableWidgetItem(text);
    item->setFont(font);
    item->setTextAlignment(Qt::AlignCenter);
    item->setForeground(QBrush(colour));
    item->setFlags(Qt::ItemIsEnabled);
    return item;
}

// A blank cell with the same flags, used for the columns of the "No Setup!" row.
QTableWidgetItem* emptyCell() {
    auto* item = new QTableWidgetItem;
    item->setFlags(Qt::ItemIsEnabled);
    return item;
}

// The volume member that a disk's page names, or none.
const RaidMemberRecord* validPageMember(const ControllerStatusRecord& record, uint8_t port, uint8_t page) {
    // The pointer points into record and stays valid only as long as record does.
    const DiskMembership membership = diskMembership(record, port, page);
    return membership.valid ? &memberOf(record, membership) : nullptr;
}

// The level, and the state when it is not Normal: a volume that lost a
// member must not read as a healthy one.
QString levelAndState(const RAID_PORT& volume) {
    // State code 3 is the one that raidStatusColour also treats as Normal. A volume in any other
    // state reads as "level (state)".
    constexpr uint8_t kNormalState = 3;
    const QString level = raidLevelName(volume.RaidLevel);
    if (volume.RaidStatus == kNormalState) return level;
    return QStringLiteral("%1 (%2)").arg(level, raidStateName(volume.RaidStatus));
}

}  // namespace

// Four columns with a total width of 40 + 120 + 118 + 118 = 396.
void ConfigurationPage::setColumnWidths() {
    static constexpr int kWidths[4] = {40, 120, 118, 118};
    for (int c = 0; c < 4; ++c) volumeTable->setColumnWidth(c, kWidths[c]);
}

// Rebuilds the table with at most one row. For the current view, the row describes record.Raid[0]
// when it is a RAID volume, and otherwise reads "No Setup!". For a preview, it describes the
// request built for the chosen level, in blue.
void ConfigurationPage::fillTable(bool current, uint8_t controller, int level, bool toNonRaid) {
    while (volumeTable->rowCount() > 0) volumeTable->removeRow(volumeTable->rowCount() - 1);
    const QFont f8(QStringLiteral("Verdana"), 8, QFont::Normal);
    // The table is filled from the page's own copy of the controller record, not from the
    // library's table.
    const ControllerStatusRecord& record = controllers[controller].Status;

    // Each row is appended at the end with the fixed height; the table takes ownership of the four
    // items.
    const auto appendRow = [&](QTableWidgetItem* no, QTableWidgetItem* mode, QTableWidgetItem* capacity,
                               QTableWidgetItem* disks) {
        const int row = volumeTable->rowCount();
        volumeTable->insertRow(row);
        volumeTable->setRowHeight(row, kRowHeight);
        volumeTable->setItem(row, 0, no);
        volumeTable->setItem(row, 1, mode);
        volumeTable->setItem(row, 2, capacity);
        volumeTable->setItem(row, 3, disks);
    };

    if (current) {
        const RAID_PORT& volume = record.Raid[0];
        if (!toNonRaid && isRaidVolume(volume)) {
            const QColor black(0x00, 0x00, 0x00);
            QStringList disks;
            // At most three members are read, and only those with Ready equal to 1 are listed.
            // With ready members on ports 0 and 2, the column reads "D0, D2".
            for (int k = 0; k < volume.RaidMemberCount && k < 3; ++k)
                if (volume.RaidMember[k].Ready == 1)
                    disks << QStringLiteral("D%1").arg(volume.RaidMember[k].SATAPort);
            // The number column always reads "1." because a record holds a single volume.
            appendRow(cell(QStringLiteral("%1.").arg(1), f8, black), cell(levelAndState(volume), f8, black),
                      cell(CHVRaidAPI::formatCapacity(volume.Capacity), f8, black),
                      cell(disks.join(QStringLiteral(", ")), f8, black));
            setColumnWidths();
            return;
        }
        setColumnWidths();
        appendRow(emptyCell(), cell(tr("No Setup!"), f8, QColor(0x00, 0x00, 0x00)), emptyCell(), emptyCell());
        return;
    }

    // previewRequest is reset before each build, because the disk bars read it after this method
    // returns.
    previewRequest = {};
    // When no request can be built for the level, the method returns before any row is added or
    // any width is set, so the table stays empty.
    if (!CHVRaidAPI::buildRaidRequest(record, level, previewRequest)) return;
    setColumnWidths();
    const QColor blue(0x00, 0x00, 0xFF);
    QStringList disks;
    // The preview lists every member in the request, without any check of readiness.
    for (int k = 0; k < previewRequest.MemberCount && k < 3; ++k)
        disks << QStringLiteral("D%1").arg(previewRequest.SATAPort[k]);
    appendRow(cell(QStringLiteral("%1.").arg(1), f8, blue),
              cell(raidLevelName(previewRequest.RaidLevel), f8, blue),
              cell(CHVRaidAPI::formatCapacity(previewRequest.Capacity), f8, blue),
              cell(disks.join(QStringLiteral(", ")), f8, blue));
}

// Hides every chart and then draws one bar row per listed disk, up to kChartRows rows.
void ConfigurationPage::fillCharts(bool current, uint8_t controller, bool toNonRaid) {
    for (DiskChart* chart : diskCharts) chart->hide();

    uint8_t ports[3]{};
    const int disks = std::min(listDiskPorts(&controllers[controller].Status, ports), kChartRows);
    for (int r = 0; r < disks; ++r) fillDiskBar(controller, r, ports[r], current, toNonRaid);

    // The very first fill skips the repaint and clears firstFill, which is the flag that
    // slotControllerChanged waits on; every later fill repaints the page.
    if (firstFill)
        firstFill = false;
    else
        repaint();
}

// Draws one disk's row: its picture at x 180, then the parts of the disk from x 285 up to kBarEnd.
// Row y is (H - 75) / 2 + 102 + 45 * row, so a page 475 high puts row 0 at y 302 and row 1 at y
// 347.
void ConfigurationPage::fillDiskBar(uint8_t controller, int row, uint8_t port, bool current, bool toNonRaid) {
    const ControllerStatusRecord& record = controllers[controller].Status;
    // The port's record is copied, so the drawing reads one consistent snapshot of it.
    const SataPortRecord disk = record.Sata[port];
    const int y = (background->height() - 75) / 2 + 102 + 45 * row;

    // Shape, brush, pen, content and place, in that order, then shown.
    const auto place = [&](int column, int x, int width, const QBrush& brush, const QString& caption) {
        // Each row has its own group of charts, selected by row * kChartColumns plus the column.
        DiskChart* chart = diskCharts[row * kChartColumns + column];
        chart->setShape(DiskChart::Rectangle, QRect(0, 0, width, 40));
        chart->setChartBrush(brush, false);
        chart->setCaption(caption, false);
        chart->setGeometry(x, y, width, 40);
        chart->fitTextFont(font());
        chart->show();
    };
    const auto freePart = [&](int column, int x, int width, uint32_t amount) {
        place(column, x, width, unusedSpaceBrush(), tr("Unused\n%1").arg(CHVRaidAPI::formatCapacity(amount)));
    };
    // Every volume part is 110 wide. Its brush follows the RAID index, while its caption always
    // takes the name from Raid[0], the only volume a record holds.
    const auto volumePart = [&](int column, int x, uint8_t raidIndex, uint8_t memberIndex, uint32_t size) {
        const RAID_PORT& volume = record.Raid[0];
        place(column, x, 110, volumeBarBrush(raidIndex),
              tr("%1\n(M%2) %3")
                  .arg(CHVRaidAPI::ataStringToQString(volume.ModelName, sizeof volume.ModelName))
                  .arg(memberIndex)
                  .arg(CHVRaidAPI::formatCapacity(size)));
    };

    // Column 0 of the row holds the disk's picture, its number and its capacity.
    DiskChart* picture = diskCharts[row * kChartColumns];
    picture->setShape(DiskChart::Rectangle, QRect(0, 0, 100, 40));
    picture->setChartBrush(diskBarBrush(), false);
    picture->setPenColor(Qt::white);
    picture->setPixmapAndText(QPixmap(QStringLiteral(":/Images/NormalDisk.png")),
                              tr("Disk%1\n%2").arg(port).arg(CHVRaidAPI::formatCapacity(disk.Capacity)),
                              false);
    picture->setGeometry(180, y, 100, 40);
    picture->fitTextFont(font());
    picture->show();

    // In a preview, a disk that is a page-0 member of the request gets a hatched red "New Volume"
    // part and a free part for what is left. Any other disk is drawn as entirely free.
    if (!current) {
        // k is the disk's member index in the request, or -1 when the request does not use this
        // port.
        int k = -1;
        for (int i = 0; i < previewRequest.MemberCount && i < 3; ++i)
            if (previewRequest.SATAPort[i] == port) {
                k = i;
                break;
            }
        if (k >= 0 && previewRequest.SATAPage[k] == 0) {
            place(1, 285, 110, QBrush(Qt::red, Qt::Dense5Pattern),
                  tr("%1\n(M%2) %3")
                      .arg(tr("New Volume"))
                      .arg(k)
                      .arg(CHVRaidAPI::formatCapacity(previewRequest.SATASize[k])));
            const uint32_t rest = CHVRaidAPI::capacityLeft(disk.Capacity, previewRequest.SATASize[k]);
            if (rest != 0) freePart(2, 395, kBarEnd - 395, rest);
        } else {
            freePart(1, 285, kBarEnd - 285, disk.Capacity);
        }
        return;
    }

    const RaidMemberRecord* m0 = validPageMember(record, port, 0);
    const RaidMemberRecord* m1 = validPageMember(record, port, 1);
    // The whole disk is drawn as free when the view returns disks to plain disks, when the port is
    // not a volume member, or when neither page names a valid member.
    if (toNonRaid || disk.PortState != kRaidMember || (!m0 && !m1)) {
        freePart(1, 285, kBarEnd - 285, disk.Capacity);
        return;
    }
    // With a page-0 member, the first part starts at 285. A second member adds a 30-wide gap part
    // when space lies between the two, and a trailing part sized so that the row still ends at
    // 579: 425 + 110 + 44 = 579 with a gap, or 395 + 110 + 74 = 579 without one.
    if (m0) {
        volumePart(1, 285, disk.Page0RaidIndex, disk.Page0MemberIndex, m0->SATASize);
        if (m1) {
            const uint32_t gap = CHVRaidAPI::capacityLeft(m1->SATABase, m0->SATASize);
            int x = 395;
            if (gap != 0) {
                freePart(4, 395, 30, gap);
                x = 425;
            }
            volumePart(2, x, disk.Page1RaidIndex, disk.Page1MemberIndex, m1->SATASize);
            const uint32_t rest = CHVRaidAPI::capacityBehind(disk.Capacity, *m1);
            if (rest != 0) freePart(3, x + 110, gap != 0 ? 44 : 74, rest);
        } else {
            const uint32_t rest = CHVRaidAPI::capacityLeft(disk.Capacity, m0->SATASize);
            if (rest != 0) freePart(2, 395, kBarEnd - 395, rest);
        }
        return;
    }
    // With only a page-1 member, the space before its base fills 285 to 395, the member fills 395
    // to 505, and any rest fills 505 to 579.
    freePart(1, 285, 110, m1->SATABase);
    volumePart(2, 395, disk.Page1RaidIndex, disk.Page1MemberIndex, m1->SATASize);
    const uint32_t rest = CHVRaidAPI::capacityBehind(disk.Capacity, *m1);
    if (rest != 0) freePart(3, 505, kBarEnd - 505, rest);
}
