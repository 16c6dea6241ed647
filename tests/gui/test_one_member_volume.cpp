// A volume that has one member left, through the main window on simulated
// enclosures: a mirror whose port-0 disk fails reads, a stripe whose port-1
// disk fails IDENTIFY, a JBOD with one member pulled. Both pages show the
// volume with its level, state and member; Normal is offered for it and
// clears the remaining disk's sector where every disk can be read. Pictures
// of both pages go to build/screens/.
#include "config_page_rig.h"
#include "page_inspection.h"
#include "support/window_pages.h"
#include "support/window_test_support.h"

#include <QStackedWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/windows/main_window.h"

using namespace std::chrono_literals;
using namespace hvtest;
using namespace windowtest;
using Clock = std::chrono::steady_clock;

namespace {

// What the configuration thread handed the library's configure: the build
// links this program with --wrap for that entry.
struct SeenConfigure {
    int32_t requestCount = 0;
    RaidRequest request{};
    int32_t deleteCount = 0;
    uint8_t flag = 0;
};
std::mutex seenMutex;
std::vector<SeenConfigure> seenConfigures;

}  // namespace

extern "C" bool __real__Z9configureiiPK11RaidRequestiS1_h(int32_t controller, int32_t requestCount,
                                                          const RaidRequest* requests, int32_t deleteCount,
                                                          const RaidRequest* deletes, uint8_t flag);
extern "C" bool __wrap__Z9configureiiPK11RaidRequestiS1_h(int32_t controller, int32_t requestCount,
                                                          const RaidRequest* requests, int32_t deleteCount,
                                                          const RaidRequest* deletes, uint8_t flag) {
    {
        const std::lock_guard lock(seenMutex);
        SeenConfigure seen{requestCount, requests ? requests[0] : RaidRequest{}, deleteCount, flag};
        seenConfigures.push_back(seen);
    }
    return __real__Z9configureiiPK11RaidRequestiS1_h(controller, requestCount, requests, deleteCount, deletes,
                                                     flag);
}

namespace {

constexpr MonitorPeriods kStill{1h, 1h, 1h};
constexpr uint64_t kSectors0 = 20ull << 21;  // 20 GiB
constexpr uint64_t kSectors1 = 30ull << 21;  // 30 GiB

std::string imageOf(const std::string& volume, int port) {
    return volume + "-port" + std::to_string(port) + ".img";
}

// Disks of 20 and 30 GiB on ports 0 and 1, each seeded with `raid`'s sector;
// images of their own for each volume.
std::vector<SimPort> volumeDisks(const std::string& volume, int raid) {
    std::vector<SimPort> disks = {simDisk(0, kSectors0), simDisk(1, kSectors1)};
    for (SimPort& d : disks) {
        d.image = imageOf(volume, d.port);
        d.raid = raid;
    }
    return disks;
}

EnclosureBuilder enclosureOf(std::vector<SimPort> ports) {
    SimBridge bridge;
    bridge.serial = "0001";
    bridge.deviceNumber = 3;
    bridge.ports = std::move(ports);
    return EnclosureBuilder{}.add(bridge);
}

// The metadata sector of an image: it lies at last LBA - 14.
cfgtest::Sector metadataSector(const std::filesystem::path& image, uint64_t sectors) {
    cfgtest::Sector s{};
    std::ifstream in(image, std::ios::binary);
    in.seekg(static_cast<std::streamoff>((sectors - 1 - 14) * 512));
    in.read(reinterpret_cast<char*>(s.data()), s.size());
    return s;
}

// The tree item with `key`, made current as a user's click makes it.
void select(HVRaidMgrDlg& window, const QByteArray& key) {
    QTreeWidgetItem* item = pagetest::findItem(window.informationPage()->treeWidget(), key);
    ASSERT_NE(item, nullptr) << pagetest::keyText(key).toStdString();
    window.informationPage()->treeWidget()->setCurrentItem(item);
}

struct Case {
    const char* name;
    std::string volume;       // names its images
    EnclosureBuilder seeded;  // both members, as the volume was made
    EnclosureBuilder now;     // what the controller holds when the window starts
    uint8_t memberPort;       // the one member left
    uint64_t memberSectors;
    QString treeName;  // the record's name in the tree
    QString level;     // the level as the tables name it
    QString state;
    QString capacity;
    QString memberSize;
    QStringList freeDiskLines;  // the tree's other disk, plain
    bool clearable;             // every disk reads, so Normal can decide
};

class OneMemberVolume : public WindowTest {};

TEST_F(OneMemberVolume, BothPagesShowItAndNormalReturnsTheDisk) {
    const std::vector<SimPort> mirror = volumeDisks("mirror", 2);
    std::vector<SimPort> mirrorUnreadable = mirror;
    mirrorUnreadable[0].failReads = true;
    const std::vector<SimPort> stripe = volumeDisks("stripe", 1);
    std::vector<SimPort> stripeNoIdentify = stripe;
    stripeNoIdentify[1].failIdentify = true;
    const std::vector<SimPort> jbod = volumeDisks("jbod", 3);
    const std::vector<SimPort> jbodPulled = {jbod[0]};

    const Case cases[] = {
        {"mirror_port0_unreadable",
         "mirror",
         enclosureOf(mirror),
         enclosureOf(mirrorUnreadable),
         1,
         kSectors1,
         "Raid 1",
         "Mirror",
         "Degrade",
         "30.00 GB",
         "30.00 GB",
         {"  P0 : HV TEST DISK 0 [05 00 7f 7f 7f 00]"},
         false},
        {"stripe_port1_no_identify",
         "stripe",
         enclosureOf(stripe),
         enclosureOf(stripeNoIdentify),
         0,
         kSectors0,
         "Raid 0",
         "Stripe",
         "Broken",
         "20.00 GB",  // a stripe holds no more than the member left
         "20.00 GB",
         {"  P1 :  [05 00 7f 7f 7f 01]"},
         false},
        {"jbod_member_pulled",
         "jbod",
         enclosureOf(jbod),
         enclosureOf(jbodPulled),
         0,
         kSectors0,
         "JBOD",
         "JBOD",
         "Broken",
         "20.00 GB",
         "20.00 GB",
         {},
         true},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shot = std::string("one_member_") + c.name;
        // The images are made, and seeded, while both members are plugged.
        install(c.seeded);
        ASSERT_EQ(g_raidApi.scanControllers(), 1);
        ASSERT_EQ(startOn(c.now), 1);
        const std::string image = imageOf(c.volume, c.memberPort);
        const cfgtest::Sector seededSector = metadataSector(dir() / image, c.memberSectors);
        ASSERT_EQ(seededSector[511], 0x01) << "the member's sector is tagged";

        HVRaidMgrDlg window(kStill);
        window.move(0, 0);
        window.show();
        QApplication::processEvents();
        RaidDiskPage* info = window.informationPage();
        ConfigurationPage* config = window.configPage();

        // The window starts on the volume, as it does on a healthy one.
        const QByteArray volumeKey = makeSelectionKey(kSelectRaidVolume, 0, 0);
        EXPECT_EQ(window.currentSelection(), volumeKey);
        const QByteArray memberKey = makeSelectionKey(kSelectMemberDisk, 0, 0, 0, 0, c.memberPort);
        QStringList tree = {"Controller 1 [01 00 7f 7f 7f 7f]", "  " + c.treeName + " [02 00 00 7f 7f 7f]",
                            QStringLiteral("    M0 : HV TEST DISK %1 [%2]")
                                .arg(c.memberPort)
                                .arg(pagetest::keyText(memberKey))};
        tree << c.freeDiskLines;
        EXPECT_EQ(lines(pagetest::treeLines(info->treeWidget())), lines(tree));

        select(window, volumeKey);
        EXPECT_EQ(lines(pagetest::tableLines(info->tableWidget())),
                  lines({"1.|Mode|" + c.level + "|blue",
                         "2.|Status|" + c.state + "|" + (c.state == "Broken" ? "red" : "magenta"),
                         "3.|Capacity|" + c.capacity + "|blue", "4.|Plugged Member(s)|0|blue"}));
        const QString selectedPart =
            QStringLiteral("288,130,110|%1\n(M0) %2|#8b0000/3").arg(c.treeName, c.memberSize);
        EXPECT_TRUE(pagetest::barLines(*info).contains(selectedPart)) << lines(pagetest::barLines(*info));
        savePage(window, 0, shot + "-information_volume");

        // The member disk: its part of the volume and what is left.
        select(window, memberKey);
        const QStringList memberLines = pagetest::tableLines(info->tableWidget());
        ASSERT_EQ(memberLines.size(), 4);
        // Each member left fills its disk.
        EXPECT_EQ(memberLines[3].toStdString(), "4.|Unused Space|0.00 GB (0%)|blue");
        EXPECT_NE(pagetest::pieText(*info), "hidden");
        ASSERT_FALSE(pagetest::legendLines(*info).isEmpty());
        EXPECT_EQ(pagetest::legendLines(*info)[0], "153|" + c.level + " - " + c.memberSize);
        savePage(window, 0, shot + "-information_member");

        // The controller's bars give the member disk its part.
        select(window, makeSelectionKey(kSelectController, 0));
        const QString memberBar = QStringLiteral("288,%1,110|%2\n(M0) %3|#483d8b/2")
                                      .arg(c.memberPort == 0 || c.freeDiskLines.isEmpty() ? 130 : 175)
                                      .arg(c.treeName, c.memberSize);
        EXPECT_TRUE(pagetest::barLines(*info).contains(memberBar)) << lines(pagetest::barLines(*info));
        savePage(window, 0, shot + "-information_controller");

        // The configuration page: the volume's row with its state, Normal on.
        EXPECT_EQ(lines(configurationRow(config)), lines({"1.", c.level + " (" + c.state + ")", c.capacity,
                                                          QStringLiteral("D%1").arg(c.memberPort)}));
        EXPECT_TRUE(pageButton(config, QStringLiteral("modeButton4"))->isEnabled());
        savePage(window, 1, shot + "-configuration");

        // Change Password takes the volume as both pages show it.
        {
            cfgtest::ModalAnswerer answerer;
            answerer.onDialog = cfgtest::typeAndOk({"", "new", "new"});
            cfgtest::PageRig::click(pageButton(config, QStringLiteral("changePasswordButton")));
            EXPECT_EQ(answerer.dialogsSeen, 1);
            EXPECT_EQ(lines(answerer.texts()), "Change the password for the current setup successfully!");
        }

        cfgtest::ModalAnswerer answerer;
        {
            const std::lock_guard lock(seenMutex);
            seenConfigures.clear();
        }
        cfgtest::PageRig::click(pageButton(config, QStringLiteral("modeButton4")));
        ASSERT_TRUE(pageButton(config, QStringLiteral("applyButton"))->isEnabled());
        savePage(window, 1, shot + "-configuration_normal");
        cfgtest::PageRig::click(pageButton(config, QStringLiteral("applyButton")));
        processEventsUntil([&] { return answerer.boxes.size() >= 2; }, 20s);
        processEventsUntil([&] { return !config->isConfiguring() && !g_raidApi.isBusy(); });
        ASSERT_EQ(answerer.boxes.size(), 2u) << lines(answerer.texts());
        EXPECT_EQ(answerer.boxes[0].icon, QMessageBox::Information);
        EXPECT_TRUE(answerer.boxes[0].buttons.testFlag(QMessageBox::Yes));

        // One request returns the member left to a plain disk; nothing is deleted.
        {
            const std::lock_guard lock(seenMutex);
            ASSERT_EQ(seenConfigures.size(), 1u);
            const SeenConfigure& seen = seenConfigures[0];
            EXPECT_EQ(seen.requestCount, 1);
            EXPECT_EQ(seen.deleteCount, 0);
            EXPECT_EQ(seen.flag, 2);
            EXPECT_EQ(seen.request.RaidLevel, 3);
            EXPECT_EQ(seen.request.MemberCount, 1);
            EXPECT_EQ(seen.request.SATAPort[0], c.memberPort);
            EXPECT_EQ(seen.request.SATAPage[0], 0);
        }
        const cfgtest::Sector after = metadataSector(dir() / image, c.memberSectors);
        if (c.clearable) {
            EXPECT_EQ(answerer.boxes[1].text, "Success to config. RAID!");
            EXPECT_EQ(after, cfgtest::Sector{});
            EXPECT_EQ(lines(configurationRow(config)), lines({"", "No Setup!", "", ""}));
            EXPECT_FALSE(pageButton(config, QStringLiteral("modeButton4"))->isEnabled());
            EXPECT_EQ(
                lines(pagetest::treeLines(info->treeWidget())),
                lines({"Controller 1 [01 00 7f 7f 7f 7f]",
                       QStringLiteral("  P%1 : HV TEST DISK %1 [05 00 7f 7f 7f 0%1]").arg(c.memberPort)}));
        } else {
            // Another disk of the controller cannot be read, so whether it
            // holds a sector cannot be decided: nothing is written.
            EXPECT_EQ(answerer.boxes[1].text, "Fail to config. RAID!");
            EXPECT_EQ(after, seededSector);
            EXPECT_EQ(configurationRow(config)[1], c.level + " (" + c.state + ")");
        }
        savePage(window, 1, shot + "-configuration_after_normal");
        window.close();
        QApplication::processEvents();
    }
}

}  // namespace
