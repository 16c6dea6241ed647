// What both pages of the window show of a controller's volume, read from the
// disks of a simulated enclosure: a RAID sector left on a disk outside the
// volume, and members whose sectors disagree on the level.
#include <QTreeWidget>
#include <string>

#include "page_inspection.h"
#include "support/window_pages.h"
#include "support/window_test_support.h"
#include "tests/access/controller_test_support.h"

using namespace windowtest;
using hvtest::EnclosureBuilder;

namespace {

constexpr uint32_t k20GiB = 640;  // 32-MiB units
constexpr uint32_t k10GiB = 320;

// A bridge with disks of `units` on ports 0, 1 (and 2 when given), each in
// an image of its own; `raid` seeds the volume of ports 0 and 1.
hvtest::SimBridge bridgeOf(std::vector<uint32_t> units, std::optional<int> raid) {
    std::vector<hvtest::SimPort> ports;
    for (int p = 0; p < static_cast<int>(units.size()); ++p)
        ports.push_back(
            hvtest::diskOf(p, units[p], "disk" + std::to_string(p) + ".img", p < 2 ? raid : std::nullopt));
    return hvtest::controllerOf("0001", ports);
}

// Selects the tree item whose text starts with `text` and answers the
// information table as "title=value" lines, with the pie's legend.
QStringList informationOf(HVRaidMgrDlg& window, const QString& text) {
    QTreeWidget* tree = window.informationPage()->treeWidget();
    const auto items = tree->findItems(text, Qt::MatchStartsWith | Qt::MatchRecursive);
    if (items.isEmpty()) return {QStringLiteral("no item ") + text};
    tree->setCurrentItem(items.first());
    QApplication::processEvents();
    QStringList lines;
    const QTableWidget* table = window.informationPage()->tableWidget();
    for (int row = 0; row < table->rowCount(); ++row)
        lines << QString::fromStdString(informationCell(window, row, 1) + "=" +
                                        informationCell(window, row, 2));
    for (const QString& legend : pagetest::legendLines(*window.informationPage()))
        lines << QStringLiteral("legend ") + legend.section(QLatin1Char('|'), 1);
    return lines;
}

class WindowVolumes : public WindowTest {
protected:
    // Installs the bridge, writes the given sectors behind the library's
    // back and scans as main does.
    int startWithSectors(const hvtest::SimBridge& bridge,
                         const std::vector<std::pair<int, uint8_t>>& sectors) {
        install(EnclosureBuilder{}.add(bridge));
        for (const auto& [port, level] : sectors)
            hvtest::writeImageSector(dir().path() / ("disk" + std::to_string(port) + ".img"),
                                     hvtest::metadataLba(static_cast<uint32_t>(*bridge.ports[port].sectors /
                                                                               hvtest::kSectorsPer32MiB)),
                                     hvtest::metadataSector(level, static_cast<uint8_t>(port)));
        const int found = g_raidApi.scanControllers();
        g_raidApi.controllersPresent = found > 0 ? 1 : 0;
        return found;
    }
};

QStringList treeOf(HVRaidMgrDlg& window) {
    QStringList lines;
    for (const QString& line : pagetest::treeLines(window.informationPage()->treeWidget()))
        lines << line.section(QStringLiteral(" ["), 0, 0);
    return lines;
}

// A stripe of ports 0 and 1 and a disk on port 2 that still carries a JBOD
// sector from another bridge: the stripe stays whole and Normal, and the
// third disk is a free disk, as after a stripe of ports 0 and 1.
TEST_F(WindowVolumes, ALeftoverSectorOnPort2LeavesTheStripeWhole) {
    ASSERT_EQ(startWithSectors(bridgeOf({k20GiB, k20GiB, k10GiB}, 1), {{2, 3}}), 1);
    HVRaidMgrDlg window(MonitorPeriods{std::chrono::hours(1), std::chrono::hours(1), std::chrono::hours(1)});
    EXPECT_EQ(lines(treeOf(window)), lines({"Controller 1", "  Raid 0", "    M0 : HV TEST DISK 0",
                                            "    M1 : HV TEST DISK 1", "  P2 : HV TEST DISK 2"}));
    EXPECT_EQ(lines(informationOf(window, QStringLiteral("Raid"))),
              lines({"Mode=Stripe", "Status=Normal", "Capacity=40.00 GB", "Plugged Member(s)=0, 1"}));
    EXPECT_EQ(lines(informationOf(window, QStringLiteral("P2")).filter(QStringLiteral("legend"))),
              "legend Disk(Unused) - 10.00 GB");
    EXPECT_EQ(lines(configurationRow(window.configPage(), 0)), lines({"1.", "Stripe", "40.00 GB", "D0, D1"}));
    EXPECT_EQ(lines(configurationRow(window.configPage(), 1)), lines({"", "", "", ""}));
    savePages(window, "window-leftover-port2");
}

// A stripe sector on port 0 and a mirror sector on port 1: a Broken volume
// of the later member's level, with the capacity that level gives its
// disks, and no member larger than that.
TEST_F(WindowVolumes, MembersThatDisagreeShowACapacityOfTheLevelShown) {
    ASSERT_EQ(startWithSectors(bridgeOf({k20GiB, k20GiB}, std::nullopt), {{0, 1}, {1, 2}}), 1);
    HVRaidMgrDlg window(MonitorPeriods{std::chrono::hours(1), std::chrono::hours(1), std::chrono::hours(1)});
    EXPECT_EQ(lines(treeOf(window)),
              lines({"Controller 1", "  Raid 1", "    M0 : HV TEST DISK 0", "    M1 : HV TEST DISK 1"}));
    EXPECT_EQ(lines(informationOf(window, QStringLiteral("Raid"))),
              lines({"Mode=Mirror", "Status=Broken", "Capacity=20.00 GB", "Plugged Member(s)=0, 1"}));
    for (const char* member : {"M0", "M1"})
        EXPECT_EQ(lines(informationOf(window, QLatin1String(member)).filter(QStringLiteral("legend"))),
                  "legend Mirror - 20.00 GB")
            << member;
    EXPECT_EQ(lines(configurationRow(window.configPage(), 0)),
              lines({"1.", "Mirror (Broken)", "20.00 GB", "D0, D1"}));
    savePages(window, "window-mismatched-levels");
}

}  // namespace
