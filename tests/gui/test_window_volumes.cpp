// What both pages of the window show of a controller's volume, read from the
// disks of a simulated enclosure: a RAID sector left on a disk outside the
// volume, members whose sectors disagree on the level, and volumes read
// from what their sectors say of level, port and partner.
#include <QTreeWidget>
#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config_page_rig.h"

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

// A sector as a test writes it behind the library's back: its level, the
// port byte, and the partner it names.
struct WrittenSector {
    int port;
    uint8_t level;
    int memberPort = -1;  // -1: the port it lies on
    int partner = -1;     // -1: none; 0 to 2: the disk on that port; 9: a disk of another bridge
};

struct SectorCase {
    const char* name;
    std::vector<uint32_t> units;  // per port 0, 1, 2; 0: no disk
    std::vector<WrittenSector> sectors;
    QStringList tree;
    QStringList volume;  // the information page's table on the volume; empty: no volume
    QStringList row;     // the configuration page's first row
    QString freePort{};  // a free disk's item, and its pie's legend
    QString freeLegend{};
};

class WindowSectors : public WindowVolumes {
protected:
    // The size a configuration records on port 0 or 1: with the partner it
    // names, or beside an empty port with the disk on port 2.
    static uint32_t sizeRecorded(const SectorCase& c, const WrittenSector& w, int memberPort) {
        if (memberPort > 1 || w.level < 1 || w.level > 3) return 0;
        PortLastLbas lastLba{};
        PortDisks disks{};
        const auto take = [&](int slot, int port) {
            lastLba[slot] = c.units[port] * hvtest::kSectorsPer32MiB - 1;
            disks[slot] = true;
        };
        take(memberPort, w.port);
        if (w.partner >= 0 && w.partner < 3) take(1 - memberPort, w.partner);
        if (w.partner < 0 && c.units[2] != 0) take(2, 2);
        return raidSizeSectors(w.level, lastLba, disks).value_or(0);
    }
    int startWith(const SectorCase& c) {
        std::vector<hvtest::SimPort> ports;
        for (int p = 0; p < 3; ++p)
            if (c.units[p] != 0)
                ports.push_back(hvtest::diskOf(p, c.units[p], "disk" + std::to_string(p) + ".img"));
        install(EnclosureBuilder{}.add(hvtest::controllerOf("0001", ports)));
        for (const WrittenSector& w : c.sectors) {
            const int memberPort = w.memberPort < 0 ? w.port : w.memberPort;
            auto sector = hvtest::metadataSector(w.level, static_cast<uint8_t>(memberPort),
                                                 sizeRecorded(c, w, memberPort));
            if (w.partner == 9) sector = hvtest::namingPartner(sector, "OTHER DISK", "OTHER-1");
            if (w.partner >= 0 && w.partner < 3) {
                const hvtest::SimPort partner = hvtest::diskOf(w.partner, c.units[w.partner], "");
                sector = hvtest::namingPartner(sector, *partner.model, *partner.serial);
            }
            hvtest::writeImageSector(dir().path() / ("disk" + std::to_string(w.port) + ".img"),
                                     hvtest::metadataLba(c.units[w.port]), sector);
        }
        const int found = g_raidApi.scanControllers();
        g_raidApi.controllersPresent = found > 0 ? 1 : 0;
        return found;
    }
};

// Both pages read each layout as its sectors say: a volume written beside an
// empty port keeps the disk plugged there out; disks of different volumes
// make no healthy volume, and a member moved to another port stays a member
// of a Broken one; a plain disk's sector makes a free disk and no member.
TEST_F(WindowSectors, BothPagesShowWhatTheSectorsSay) {
    const SectorCase cases[] = {
        {"a mirror of ports 0 and 2, a blank disk plugged on port 1",
         {k20GiB, k10GiB, k20GiB},
         {{0, 2}, {2, 2}},
         {"Controller 1", "  Raid 1", "    M0 : HV TEST DISK 0", "    M1 : HV TEST DISK 2",
          "  P1 : HV TEST DISK 1"},
         {"Mode=Mirror", "Status=Normal", "Capacity=20.00 GB", "Plugged Member(s)=0, 1"},
         {"1.", "Mirror", "20.00 GB", "D0, D2"},
         "P1",
         "legend Disk(Unused) - 10.00 GB"},
        {"disks of two different mirrors",
         {k20GiB, k20GiB, 0},
         {{0, 2, -1, 9}, {1, 2, -1, 9}},
         {"Controller 1", "  Raid 1", "    M0 : HV TEST DISK 0", "    M1 : HV TEST DISK 1"},
         {"Mode=Mirror", "Status=Broken", "Capacity=20.00 GB", "Plugged Member(s)=0, 1"},
         {"1.", "Mirror (Broken)", "20.00 GB", "D0, D1"}},
        {"a JBOD's port-1 member moved to port 2",
         {k20GiB, 0, k20GiB},
         {{0, 3, -1, 2}, {2, 3, 1, 0}},
         {"Controller 1", "  JBOD", "    M0 : HV TEST DISK 0", "    M1 : HV TEST DISK 2"},
         {"Mode=JBOD", "Status=Broken", "Capacity=40.00 GB", "Plugged Member(s)=0, 1"},
         {"1.", "JBOD (Broken)", "40.00 GB", "D0, D2"}},
        {"a stripe's port 0 beside a plain disk's sector on port 1",
         {k20GiB, k20GiB, 0},
         {{0, 1, -1, 1}, {1, 4}},
         {"Controller 1", "  Raid 0", "    M0 : HV TEST DISK 0", "  P1 : HV TEST DISK 1"},
         {"Mode=Stripe", "Status=Broken", "Capacity=20.00 GB", "Plugged Member(s)=0"},
         {"1.", "Stripe (Broken)", "20.00 GB", "D0"},
         "P1",
         "legend Disk(Unused) - 20.00 GB"},
        {"plain disks' sectors on ports 0 and 1",
         {k20GiB, k20GiB, 0},
         {{0, 4}, {1, 4}},
         {"Controller 1", "  P0 : HV TEST DISK 0", "  P1 : HV TEST DISK 1"},
         {},
         {"", "No Setup!", "", ""},
         "P1",
         "legend Disk(Unused) - 20.00 GB"},
    };
    int n = 0;
    for (const SectorCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(startWith(c), 1);
        HVRaidMgrDlg window(
            MonitorPeriods{std::chrono::hours(1), std::chrono::hours(1), std::chrono::hours(1)});
        EXPECT_EQ(lines(treeOf(window)), lines(c.tree));
        if (!c.volume.isEmpty()) {
            EXPECT_EQ(lines(informationOf(window, c.tree[1].trimmed())), lines(c.volume));
        }
        if (!c.freePort.isEmpty()) {
            EXPECT_EQ(lines(informationOf(window, c.freePort).filter(QStringLiteral("legend"))),
                      c.freeLegend.toStdString());
        }
        EXPECT_EQ(lines(configurationRow(window.configPage(), 0)), lines(c.row));
        savePages(window, "window-sectors-" + std::to_string(++n));
        window.close();
    }
}

// A volume configured through the library, then changed on the bridge as a
// user would: both pages show the disks that configuration wrote.
struct ConfiguredCase {
    const char* name;
    std::vector<hvtest::SimPort> before;
    uint8_t raidLevel;
    std::vector<hvtest::SimPort> after;
    QStringList tree;
    QStringList volume;
    QStringList row;
    QString freePort{};
    QString freeLegend{};
};

hvtest::SimPort diskOn(int port, uint32_t units, const std::string& image) {
    return hvtest::diskOf(port, units, image);
}

// The same disk, image and identity, on another port.
hvtest::SimPort movedTo(hvtest::SimPort disk, int port) {
    disk.port = port;
    return disk;
}

TEST_F(WindowSectors, AConfiguredVolumeStaysWhatItsConfigurationWrote) {
    const hvtest::SimPort d0 = diskOn(0, k20GiB, "c0.img");
    const hvtest::SimPort d1 = diskOn(1, k20GiB, "c1.img");
    const hvtest::SimPort d2 = diskOn(2, k20GiB, "c2.img");
    const hvtest::SimPort blank1 = diskOn(1, k10GiB, "blank1.img");
    const hvtest::SimPort other1 = diskOn(1, k10GiB, "other1.img");
    const QStringList mirror02Tree = {"Controller 1", "  Raid 1", "    M0 : HV TEST DISK 0",
                                      "    M1 : HV TEST DISK 2", "  P1 : HV TEST DISK 1"};
    const QStringList mirror02 = {"Mode=Mirror", "Status=Normal", "Capacity=20.00 GB",
                                  "Plugged Member(s)=0, 1"};
    const QStringList mirror02Row = {"1.", "Mirror", "20.00 GB", "D0, D2"};
    const ConfiguredCase cases[] = {
        {"a mirror of ports 0 and 2 written beside an optical drive, the drive unplugged",
         {d0, hvtest::opticalOf(1), d2},
         1,
         {d0, d2},
         {"Controller 1", "  Raid 1", "    M0 : HV TEST DISK 0", "    M1 : HV TEST DISK 2"},
         mirror02,
         mirror02Row},
        {"a mirror of ports 0 and 2 written beside an optical drive, a blank disk in its place",
         {d0, hvtest::opticalOf(1), d2},
         1,
         {d0, blank1, d2},
         mirror02Tree,
         mirror02,
         mirror02Row,
         "P1",
         "legend Disk(Unused) - 10.00 GB"},
        {"a mirror of ports 0 and 2, a disk of another mirror plugged on port 1",
         {d0, d2},
         1,
         {d0, other1, d2},
         mirror02Tree,
         mirror02,
         mirror02Row,
         "P1",
         "legend Disk(Unused) - 10.00 GB"},
        {"a JBOD of ports 0 and 1, port 1's disk moved to port 2",
         {d0, d1},
         2,
         {d0, movedTo(d1, 2)},
         {"Controller 1", "  JBOD", "    M0 : HV TEST DISK 0", "    M1 : HV TEST DISK 1"},
         {"Mode=JBOD", "Status=Broken", "Capacity=40.00 GB", "Plugged Member(s)=0, 1"},
         {"1.", "JBOD (Broken)", "40.00 GB", "D0, D2"}},
    };
    int n = 0;
    for (const ConfiguredCase& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        for (const char* image : {"c0.img", "c1.img", "c2.img", "blank1.img", "other1.img"})
            std::filesystem::remove(dir().path() / image);
        install(EnclosureBuilder{}.add(hvtest::controllerOf("0001", c.before)));
        ASSERT_EQ(g_raidApi.scanControllers(), 1);
        RaidRequest request{};
        request.RaidLevel = c.raidLevel;
        ASSERT_TRUE(configure(0, 1, &request, 0, nullptr, 0));
        install(EnclosureBuilder{}.add(hvtest::controllerOf("0001", c.after)));
        // The disk of another mirror: a sector of port 1 naming a disk not here.
        const bool withOther = std::any_of(c.after.begin(), c.after.end(),
                                           [](const hvtest::SimPort& p) { return p.image == "other1.img"; });
        if (withOther) {
            hvtest::writeImageSector(
                dir().path() / "other1.img", hvtest::metadataLba(k10GiB),
                hvtest::namingPartner(hvtest::metadataSector(2, 1, 600 * hvtest::kSectorsPer32MiB),
                                      "OTHER DISK", "OTHER-1"));
        }
        const int found = g_raidApi.scanControllers();
        g_raidApi.controllersPresent = found > 0 ? 1 : 0;
        ASSERT_EQ(found, 1);
        HVRaidMgrDlg window(
            MonitorPeriods{std::chrono::hours(1), std::chrono::hours(1), std::chrono::hours(1)});
        EXPECT_EQ(lines(treeOf(window)), lines(c.tree));
        EXPECT_EQ(lines(informationOf(window, c.tree[1].trimmed())), lines(c.volume));
        if (!c.freePort.isEmpty()) {
            EXPECT_EQ(lines(informationOf(window, c.freePort).filter(QStringLiteral("legend"))),
                      c.freeLegend.toStdString());
        }
        EXPECT_EQ(lines(configurationRow(window.configPage(), 0)), lines(c.row));
        EXPECT_EQ(lines(configurationRow(window.configPage(), 1)), lines({"", "", "", ""}));
        savePages(window, "window-configured-" + std::to_string(n));
        window.close();
    }
}

// A level this library does not know, on both disks of a pair: a Broken
// volume of both disks' sum on both pages, and Normal clears both sectors.
TEST_F(WindowSectors, AnUnknownLevelIsABrokenVolumeThatNormalClears) {
    const SectorCase c{"level 5", {k20GiB, k20GiB, 0}, {{0, 5, -1, 1}, {1, 5, -1, 0}}, {}, {}, {}};
    ASSERT_EQ(startWith(c), 1);
    HVRaidMgrDlg window(MonitorPeriods{std::chrono::hours(1), std::chrono::hours(1), std::chrono::hours(1)});
    EXPECT_EQ(lines(treeOf(window)),
              lines({"Controller 1", "  Unknown", "    M0 : HV TEST DISK 0", "    M1 : HV TEST DISK 1"}));
    EXPECT_EQ(lines(informationOf(window, QStringLiteral("Unknown"))),
              lines({"Mode=Unknown", "Status=Broken", "Capacity=40.00 GB", "Plugged Member(s)=0, 1"}));
    ConfigurationPage* config = window.configPage();
    EXPECT_EQ(lines(configurationRow(config, 0)), lines({"1.", "Unknown (Broken)", "40.00 GB", "D0, D1"}));
    savePages(window, "window-sectors-unknown-level");

    ASSERT_TRUE(pageButton(config, QStringLiteral("modeButton4"))->isEnabled());
    cfgtest::ModalAnswerer answerer;
    cfgtest::PageRig::click(pageButton(config, QStringLiteral("modeButton4")));
    cfgtest::PageRig::click(pageButton(config, QStringLiteral("applyButton")));
    processEventsUntil(
        [&] { return answerer.boxes.size() >= 2 && !config->isConfiguring() && !g_raidApi.isBusy(); },
        std::chrono::seconds(20));
    ASSERT_EQ(answerer.boxes.size(), 2u) << lines(answerer.texts());
    EXPECT_EQ(answerer.boxes[1].text.toStdString(), "Success to config. RAID!");
    for (int p = 0; p < 2; ++p) {
        std::ifstream image(dir().path() / ("disk" + std::to_string(p) + ".img"), std::ios::binary);
        image.seekg(static_cast<std::streamoff>(hvtest::metadataLba(k20GiB) * 512));
        cfgtest::Sector sector{};
        image.read(reinterpret_cast<char*>(sector.data()), sector.size());
        EXPECT_EQ(sector, cfgtest::Sector{}) << "port " << p;
    }
    EXPECT_EQ(lines(treeOf(window)),
              lines({"Controller 1", "  P0 : HV TEST DISK 0", "  P1 : HV TEST DISK 1"}));
    savePages(window, "window-sectors-unknown-level-cleared");
}

}  // namespace
