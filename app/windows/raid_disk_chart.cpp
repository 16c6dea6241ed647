// The information page's capacity picture: a row of bars per disk for a
// controller or a RAID volume, and a pie with its legend for a single disk.
#include <QLabel>

#include <algorithm>

#include "app/hvraidapi.h"
#include "app/widgets/chart_brushes.h"
#include "app/widgets/disk_chart.h"
#include "app/windows/info_page_records.h"
#include "app/windows/raid_disk_page.h"

namespace {

// Columns of a bar row: the disk, two volume parts, the rest, the gap.
enum BarColumn : int { kDiskColumn = 0, kFirstPart = 1, kSecondPart = 2, kRestColumn = 3, kGapColumn = 4 };

// Row 0 starts at kBarRowTop, and each later row is one kBarRowPitch lower.
int rowTop(int row) { return RaidDiskPage::kBarRowTop + RaidDiskPage::kBarRowPitch * row; }

// Degrees of the circle that `size` takes of `capacity`, truncated, never
// more than the whole. A disk that reads no capacity gives its parts no angle.
int pieAngle(uint32_t size, uint32_t capacity) {
    // The product is taken in 64 bits, so size * 360 cannot overflow for any 32-bit size. For
    // example, 333 of 1000 gives 119 (119.88 truncated), and a size larger than the capacity is
    // clamped so it gives 360.
    return capacity == 0 ? 0 : static_cast<int>(uint64_t{std::min(size, capacity)} * 360 / capacity);
}

// The name comes from the volume's 40-byte ModelName field.
QString volumeName(const RAID_PORT& raid) { return CHVRaidAPI::ataStringToQString(raid.ModelName, 40); }

}  // namespace

// There is one chart for each port and column pair, so placing a bar again reuses and repositions
// the same widget. The shape rectangle sits at the widget's own origin with the same width and the
// height kBarHeight.
DiskChart* RaidDiskPage::placeBar(int port, int column, int x, int y, int width) {
    DiskChart* bar = diskCharts[port][column];
    bar->setShape(DiskChart::Rectangle, QRect(0, 0, width, kBarHeight));
    bar->setGeometry(x, y, width, kBarHeight);
    return bar;
}

void RaidDiskPage::showBar(DiskChart* bar) {
    // Where no size fits (a narrow gap bar), the tip shows all of the text.
    bar->fitTextFont(font());
    bar->show();
}

// The disk bar always stands at x = 183 and is 100 px wide. Its caption is the port number, then
// the capacity on a second line.
void RaidDiskPage::placeDiskBar(int port, int y, uint32_t capacity) {
    DiskChart* bar = placeBar(port, kDiskColumn, 183, y, 100);
    bar->setChartBrush(diskBarBrush(), false);
    bar->setPenColor(QColor(255, 255, 255));
    bar->setPixmapAndText(QPixmap(QStringLiteral(":/Images/NormalDisk.png")),
                          tr("Disk%1\n%2").arg(QString::number(port), CHVRaidAPI::formatCapacity(capacity)),
                          false);
    showBar(bar);
}

// Volume bars are 110 px wide. A selected one gets a dark red dash-dot pen of width 3; any other
// gets a solid slate pen of width 2. The caption gives the volume name, the member index and that
// member's SATASize.
void RaidDiskPage::placeVolumeBar(const ControllerStatusRecord& record, int port, int column, int x, int y,
                                  uint8_t raid, uint8_t member, bool selected) {
    DiskChart* bar = placeBar(port, column, x, y, 110);
    bar->setChartBrush(volumeBarBrush(raid), false);
    if (selected) {
        bar->setPenColor(QColor("darkred"));
        bar->setPenStyle(3, Qt::DashDotLine);
    } else {
        bar->setPenColor(QColor("darkslateblue"));
        bar->setPenStyle(2, Qt::SolidLine);
    }
    const RaidMemberRecord& m = record.Raid[raid].RaidMember[member];
    bar->setCaption(tr("%1\n(M%2) %3")
                        .arg(volumeName(record.Raid[raid]), QString::number(member),
                             CHVRaidAPI::formatCapacity(m.SATASize)),
                    false);
    showBar(bar);
}

void RaidDiskPage::placeUnusedBar(int port, int column, int x, int y, int width, uint32_t amount,
                                  bool outlined) {
    DiskChart* bar = placeBar(port, column, x, y, width);
    bar->setChartBrush(unusedSpaceBrush(), false);
    // Without the outline, no pen is set here.
    if (outlined) {
        bar->setPenColor(QColor("darkslateblue"));
        bar->setPenStyle(2, Qt::SolidLine);
    }
    bar->setCaption(tr("Unused\n%1").arg(CHVRaidAPI::formatCapacity(amount)), false);
    showBar(bar);
}

// A second-page part after whatever lies at the disk's start: the gap
// before it, the part itself and the rest of the disk.
void RaidDiskPage::placeSecondPagePart(const ControllerStatusRecord& record, int port, int y,
                                       uint32_t firstSize, const DiskMembership& second) {
    // The pixel layout is chosen so every row ends at x = 582. With a gap the parts are 398+30,
    // then 428+110, then 44 (ending at 582); without one they are 398+110, then 74 (also ending at
    // 582). The gap is the space left between the end of the first part and this member's
    // SATABase.
    const RaidMemberRecord& m1 = memberOf(record, second);
    const uint32_t gap = CHVRaidAPI::capacityLeft(m1.SATABase, firstSize);
    int x = 398;
    if (gap != 0) {
        placeUnusedBar(port, kGapColumn, 398, y, 30, gap, false);
        x = 428;
    }
    placeVolumeBar(record, port, kSecondPart, x, y, second.raid, second.member, false);
    const uint32_t rest = CHVRaidAPI::capacityBehind(record.Sata[port].Capacity, m1);
    if (rest != 0) placeUnusedBar(port, kRestColumn, x + 110, y, gap != 0 ? 44 : 74, rest, false);
}

void RaidDiskPage::drawControllerBars(const ControllerStatusRecord& record) {
    uint8_t ports[kPortsPerController]{};
    // The clamp keeps a bad count from listDiskPorts from reading past the ports array.
    const int listed = std::clamp<int>(listDiskPorts(&record, ports), 0, kPortsPerController);
    for (int k = 0; k < listed; ++k) {
        const uint8_t p = ports[k];
        // The port indexes both the Sata table and diskCharts, so an out-of-range port is skipped.
        if (p >= kPortsPerController) continue;
        const SataPortRecord& disk = record.Sata[p];
        const int y = rowTop(k);
        placeDiskBar(p, y, disk.Capacity);
        const DiskMembership first = diskMembership(record, p, 0);
        const DiskMembership second = diskMembership(record, p, 1);
        // A membership counts only while the port's state is kRaidMember.
        if (disk.PortState == kRaidMember && first.valid) {
            placeVolumeBar(record, p, kFirstPart, 288, y, first.raid, first.member, false);
            const uint32_t size0 = memberOf(record, first).SATASize;
            if (second.valid) {
                placeSecondPagePart(record, p, y, size0, second);
            } else if (const uint32_t rest = CHVRaidAPI::capacityLeft(disk.Capacity, size0); rest != 0) {
                // With no second part, the remainder bar runs from 398 for 184 px to the common
                // right edge at 582.
                placeUnusedBar(p, kSecondPart, 398, y, 184, rest, true);
            }
        } else if (disk.PortState == kRaidMember && second.valid) {
            const RaidMemberRecord& m1 = memberOf(record, second);
            placeUnusedBar(p, kFirstPart, 288, y, 110, m1.SATABase, true);
            placeVolumeBar(record, p, kSecondPart, 398, y, second.raid, second.member, false);
            if (const uint32_t rest = CHVRaidAPI::capacityBehind(disk.Capacity, m1); rest != 0)
                placeUnusedBar(p, kRestColumn, 508, y, 74, rest, false);
        } else {
            // Any other disk is drawn as one outlined unused bar covering 288 to 582.
            placeUnusedBar(p, kFirstPart, 288, y, 294, disk.Capacity, true);
        }
    }
}

void RaidDiskPage::drawVolumeBars(const ControllerStatusRecord& record, uint8_t raidIndex) {
    // A record holds one volume; any other index names none.
    if (raidIndex != 0) return;
    const RAID_PORT& raid = record.Raid[raidIndex];
    // The member count is capped so a bad RaidMemberCount cannot read past RaidMember.
    const int members = std::min<int>(raid.RaidMemberCount, kMaxRaidMembers);
    int row = 0;
    for (int j = 0; j < members; ++j) {
        const RaidMemberRecord& member = raid.RaidMember[j];
        // A member that is not ready takes no row, so the rows of the shown members stay
        // contiguous.
        if (member.Ready == 0) continue;
        const uint8_t p = member.SATAPort;
        if (p >= kPortsPerController) continue;
        const SataPortRecord& disk = record.Sata[p];
        const int y = rowTop(row++);
        placeDiskBar(p, y, disk.Capacity);
        const auto selectedPart = [&](int column, int x) {
            placeVolumeBar(record, p, column, x, y, raidIndex, static_cast<uint8_t>(j), true);
        };
        // On page 0 the selected member starts the disk at 288. What follows it is drawn as in the
        // controller view.
        if (member.SATAPage == 0) {
            if (const DiskMembership second = diskMembership(record, p, 1); second.valid) {
                placeSecondPagePart(record, p, y, member.SATASize, second);
            } else if (const uint32_t rest = CHVRaidAPI::capacityLeft(disk.Capacity, member.SATASize);
                       rest != 0) {
                placeUnusedBar(p, kSecondPart, 398, y, 184, rest, true);
            }
            selectedPart(kFirstPart, 288);
        } else if (member.SATAPage == 1) {
            int x = 288;
            bool gapShown = false;
            // On page 1, x moves right past whatever comes before the member: 398 after a first
            // part or a leading unused bar, or 428 when a 30 px gap is also shown.
            if (const DiskMembership first = diskMembership(record, p, 0); first.valid) {
                placeVolumeBar(record, p, kFirstPart, 288, y, first.raid, first.member, false);
                x = 398;
                if (const uint32_t gap =
                        CHVRaidAPI::capacityLeft(member.SATABase, memberOf(record, first).SATASize);
                    gap != 0) {
                    placeUnusedBar(p, kGapColumn, 398, y, 30, gap, false);
                    x = 428;
                    gapShown = true;
                }
            } else if (member.SATABase != 0) {
                placeUnusedBar(p, kFirstPart, 288, y, 110, member.SATABase, true);
                x = 398;
            }
            // The 44 px width after a gap keeps the row ending at 582, since 428 + 110 + 44 = 582.
            if (const uint32_t rest = CHVRaidAPI::capacityBehind(disk.Capacity, member); rest != 0)
                placeUnusedBar(p, kRestColumn, x + 110, y, gapShown ? 44 : 74, rest, false);
            selectedPart(kSecondPart, x);
        }
    }
}

void RaidDiskPage::showLegend(int line, const QBrush& brush, const QString& text) {
    DiskChart* swatch = legendSwatches[line];
    swatch->setShape(DiskChart::Rectangle, QRect(0, 0, 15, 15));
    swatch->setChartBrush(brush, false);
    swatch->setGeometry(400, 155 + 20 * line, 15, 15);
    swatch->show();
    QLabel* label = legendLabels[line];
    label->setText(text);
    label->setGeometry(418, 153 + 20 * line, 170, 20);
    label->show();
}

void RaidDiskPage::drawMemberPie(const ControllerStatusRecord& record, uint8_t port) {
    const uint32_t capacity = record.Sata[port].Capacity;
    const DiskMembership first = diskMembership(record, port, 0);
    const DiskMembership second = diskMembership(record, port, 1);

    // The parts in disk order, then the unused space.
    struct Part {
        uint32_t size;
        QBrush brush;
        QString text;
    };
    Part parts[kLegendLines];
    int count = 0;
    // Unused space starts as the whole capacity, and each added volume takes its size off it.
    uint32_t unused = capacity;
    const auto addVolume = [&](const DiskMembership& m) {
        const RAID_PORT& raid = record.Raid[m.raid];
        const uint32_t size = memberOf(record, m).SATASize;
        parts[count++] = {size, volumePieBrush(m.raid),
                          tr("%1 - %2").arg(raidLevelName(raid.RaidLevel), CHVRaidAPI::formatCapacity(size))};
        unused = CHVRaidAPI::capacityLeft(unused, size);
    };
    if (first.valid) {
        addVolume(first);
        if (second.valid) addVolume(second);
    } else if (second.valid) {
        addVolume(second);
    } else {
        // A disk with no valid page draws nothing; updateChart has already hidden the charts.
        return;
    }
    if (unused != 0)
        parts[count++] = {unused, unusedSpaceBrush(),
                          tr("Disk(Unused) - %1").arg(CHVRaidAPI::formatCapacity(unused))};

    int starts[kLegendLines]{};
    int spans[kLegendLines]{};
    QBrush brushes[kLegendLines];
    int start = 0;
    // Each segment starts where the one before it ended. For a capacity of 1000 with one 333 part,
    // the segments are 0 to 119 and then 119 to 360, so the last one takes 241 rather than 240 and
    // the circle stays whole. With a capacity of 0, each non-last segment gets no angle.
    for (int i = 0; i < count; ++i) {
        starts[i] = start;
        // The last segment closes the circle whatever the truncation.
        spans[i] = i + 1 == count ? 360 - start : std::min(pieAngle(parts[i].size, capacity), 360 - start);
        brushes[i] = parts[i].brush;
        start += spans[i];
    }
    // The pie is a 180 px circle inset 5 px inside a 190 px widget placed at (190, 150).
    pieChart->setShape(DiskChart::PieSegments, QRect(5, 5, 180, 180));
    pieChart->setPieSegments(count, starts, spans, brushes);
    pieChart->setGeometry(190, 150, 190, 190);
    pieChart->show();
    for (int i = 0; i < count; ++i) showLegend(i, parts[i].brush, parts[i].text);
}

void RaidDiskPage::drawWholeDiskPie(const ControllerStatusRecord& record, uint8_t port) {
    // A disk with no volume is drawn as a full ellipse of unused space, with one legend line for
    // its whole capacity.
    pieChart->setShape(DiskChart::Ellipse, QRect(5, 5, 180, 180));
    pieChart->setChartBrush(unusedSpaceBrush(), false);
    pieChart->setGeometry(190, 150, 190, 190);
    pieChart->show();
    showLegend(0, unusedSpaceBrush(),
               tr("Disk(Unused) - %1").arg(CHVRaidAPI::formatCapacity(record.Sata[port].Capacity)));
}

void RaidDiskPage::updateChart(QByteArray key) {
    // A key of the wrong size or with a level above kSelectFreeDisk returns before hideCharts, so
    // the picture already shown stays.
    if (key.size() != kSelectionKeySize || selectionByte(key, kKeyLevel) > kSelectFreeDisk) return;
    hideCharts();
    const uint8_t level = selectionByte(key, kKeyLevel);
    const uint8_t c = selectionByte(key, kKeyController);
    const uint8_t p = selectionByte(key, kKeyPort);
    // kSelectNothing, or a controller index past the table, leaves the charts hidden.
    if (level == kSelectNothing || c >= kMaxTableControllers) return;
    const ControllerStatusRecord& record = controllers[c].Status;
    switch (level) {
        case kSelectController:
            drawControllerBars(record);
            break;
        case kSelectRaidVolume:
            drawVolumeBars(record, selectionByte(key, kKeyRaid));
            break;
        case kSelectMemberDisk:
            if (p < kPortsPerController) drawMemberPie(record, p);
            break;
        // The remaining levels up to kSelectFreeDisk draw the whole-disk pie, again only for a
        // port inside the table.
        default:
            if (p < kPortsPerController) drawWholeDiskPie(record, p);
            break;
    }
}
