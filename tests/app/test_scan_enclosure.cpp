// Scanning simulated enclosures into the RAID API object's table.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/hvraidapi.h"
#include "tests/app/support/tables.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/packed_field.h"

using namespace hvtest;
using apptest::allZero;

namespace {

// A bridge whose ports 0 and 1 hold a two-disk stripe and port 2 a plain disk.
SimBridge stripeBridge() {
    // The scanned entry's DriveName is expected to read PhysicalDrive3, matching this device
    // number.
    SimBridge bridge;
    bridge.serial = "0001";
    bridge.deviceNumber = 3;
    bridge.info = std::array<uint8_t, 4>{1, 2, 0, 5};
    for (int port = 0; port < 3; ++port) {
        // Each port gets its own image file; port0.img is the one the system-disk tests write a
        // signature into.
        SimPort disk = simDisk(port, 4'000'000);
        disk.image = "port" + std::to_string(port) + ".img";
        // Ports 0 and 1 marked raid = 1 come out as port state 2 under a two-member Raid[0]; port
        // 2 stays a plain disk with state 1.
        if (port < 2) disk.raid = 1;
        bridge.ports.push_back(disk);
    }
    return bridge;
}

// A bridge of another chip with plain disks on ports 0 and 1.
SimBridge plainBridge() {
    SimBridge bridge;
    // The two-bridge test expects ChipId 7 for the entry of this bridge.
    bridge.chip = "h716";
    bridge.serial = "0002";
    bridge.ports = {simDisk(0), simDisk(1)};
    return bridge;
}

class ScanEnclosure : public SimEnclosureTest {};

TEST_F(ScanEnclosure, ATwoDiskStripeFillsOneEntry) {
    install(EnclosureBuilder{}.add(stripeBridge()));
    CHVRaidAPI api;
    ASSERT_EQ(api.scanControllers(), 1);

    const ControllerTable table = api.copyControllers();
    ASSERT_EQ(table.count, 1);
    const ControllerRecord& entry = table.controllers[0];
    EXPECT_EQ(hvtest::packed(entry.Status.ChipId), 5);
    EXPECT_STREQ(entry.Status.DriveName, "PhysicalDrive3");
    EXPECT_EQ(entry.Status.Sata[0].PortState, 2);
    EXPECT_EQ(entry.Status.Sata[1].PortState, 2);
    EXPECT_EQ(entry.Status.Sata[2].PortState, 1);
    EXPECT_EQ(entry.Status.Raid[0].PortState, 1);
    EXPECT_EQ(entry.Status.Raid[0].RaidLevel, 0);
    EXPECT_EQ(entry.Status.Raid[0].RaidMemberCount, 2);
    // Info must not stay zero after the scan, which fills it through readControllerInfo, as a
    // later test shows.
    EXPECT_NE(hvtest::packed(entry.Info.InfoWord) | hvtest::packed(entry.Info.InfoValue), 0u);
    EXPECT_TRUE(allZero(entry.PortPages, sizeof entry.PortPages));  // the library fills no page
    // Entries 1 to 3, the three records past the only controller, stay zero.
    EXPECT_TRUE(allZero(&table.controllers[1], 3 * sizeof(ControllerRecord)));

    // The 40-byte ModelName field decodes to the simulated disk's model string.
    EXPECT_EQ(CHVRaidAPI::ataStringToQString(entry.Status.Sata[0].ModelName, 40), "HV TEST DISK 0");
    // Port 2, the disk outside the stripe, reports its whole capacity as free.
    EXPECT_EQ(CHVRaidAPI::freeCapacity(entry.Status, 2), hvtest::packed(entry.Status.Sata[2].Capacity));

    // The dump goes to test.log in the fixture directory; for this one-controller table it holds
    // exactly 66 newline characters, so changing the dump's layout changes this count.
    const QString dump = QString::fromStdString((dir() / "test.log").string());
    ASSERT_TRUE(writeControllerDump(table, dump));
    QFile file(dump);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().count('\n'), 66);

    // A refresh rewrites the whole entry: pages left from before are zeroed.
    api.withLibrary([](ControllerTable& t) {
        std::memset(t.controllers[0].PortPages, 0x5A, sizeof t.controllers[0].PortPages);
    });
    ASSERT_TRUE(api.refreshController(0));
    const ControllerRecord refreshed = api.copyControllers().controllers[0];
    // Byte-for-byte equality with the scanned entry shows that the pattern was cleared and nothing
    // else in the entry moved.
    EXPECT_EQ(std::memcmp(&refreshed, &entry, sizeof refreshed), 0);
    const char password[8] = {'n', 'e', 'w'};
    // Controller 0 exists after the scan, so its request is accepted; index 1 has no entry and is
    // refused.
    EXPECT_TRUE(api.passwordRequest(0, 0, password));
    EXPECT_FALSE(api.passwordRequest(1, 0, password));
}

TEST_F(ScanEnclosure, UnusedEntriesStayZeroAndAVanishedControllerIsNotRefreshed) {
    install(EnclosureBuilder{}.add(stripeBridge()).add(plainBridge()));
    CHVRaidAPI api;
    // With two bridges, entry 1 is expected to carry ChipId 7 and entries 2 and 3 stay zero.
    ASSERT_EQ(api.scanControllers(), 2);
    const ControllerTable table = api.copyControllers();
    EXPECT_EQ(hvtest::packed(table.controllers[1].Status.ChipId), 7);
    EXPECT_TRUE(allZero(&table.controllers[2], 2 * sizeof(ControllerRecord)));

    // rewrite swaps the enclosure for one with only the stripe bridge, so the rescan counts one
    // controller.
    rewrite(EnclosureBuilder{}.add(stripeBridge()));
    ASSERT_EQ(api.scanControllers(), 1);
    const ControllerTable afterUnplug = api.copyControllers();
    // Index 1 is now past the count, so the refresh is refused and leaves the table exactly as the
    // rescan left it.
    EXPECT_FALSE(api.refreshController(1));
    const ControllerTable now = api.copyControllers();
    EXPECT_EQ(std::memcmp(&now, &afterUnplug, sizeof now), 0);
}

TEST_F(ScanEnclosure, ModeChangeRefusedOnTheSystemDisk) {
    // Sector 0 of the bridge's device (its lowest disk) carries the signature.
    {
        // The image is written before install, so the signed sector is already in place for the
        // system-disk check.
        std::ofstream image(dir() / "port0.img", std::ios::binary);
        char sector[512]{};
        const char signature[4] = {0x78, 0x56, 0x34, 0x12};
        std::memcpy(sector + 440, signature, 4);
        image.write(sector, sizeof sector);
    }
    EnclosureBuilder enclosure;
    // The configured signature names the same four bytes written above, so controller 0 counts as
    // holding the system disk.
    enclosure.systemDiskSignature = "78563412";
    install(enclosure.add(stripeBridge()));
    CHVRaidAPI api;
    ASSERT_EQ(api.scanControllers(), 1);

    const uint8_t ports[2] = {0, 1};
    EXPECT_TRUE(api.controllerHoldsSystemDisk(0, 2, ports));
    const uint8_t otherPort[1] = {2};
    EXPECT_TRUE(api.controllerHoldsSystemDisk(0, 1, otherPort));  // the one sector stands for every port
    // With a port count of 0 the answer is false even though the device matches.
    EXPECT_FALSE(api.controllerHoldsSystemDisk(0, 0, ports));
    EXPECT_FALSE(api.controllerHoldsSystemDisk(1, 2, ports));  // no such controller

    // A signature that differs from the sector's bytes ends the refusal after a rescan.
    enclosure.systemDiskSignature = "00000001";
    install(enclosure);
    ASSERT_EQ(api.scanControllers(), 1);
    EXPECT_FALSE(api.controllerHoldsSystemDisk(0, 2, ports));

    enclosure.systemDiskSignature.reset();  // the system drive's signature cannot be read
    install(enclosure);
    ASSERT_EQ(api.scanControllers(), 1);
    EXPECT_FALSE(api.controllerHoldsSystemDisk(0, 2, ports));
}

// The platform places the system disk, and the signature is a second way:
// either refuses, and a zero signature identifies nothing.
TEST_F(ScanEnclosure, SystemDiskFoundByPlaceOrBySignature) {
    // Each case sets the configured signature, the bridge the platform reports as holding the
    // system disk, and whether bridge 0's sector carries the matching bytes; refused is the
    // expected answer for controller 0's ports 0 and 1.
    const struct {
        const char* what;
        std::optional<std::string> signature;
        std::optional<int> systemDiskBridge;  // absent: the machine's own disk
        bool signedSectorZero;                // bridge 0's sector 0 carries 78 56 34 12
        bool refused;
    } cases[] = {
        {"zero signature, blank disks", "00000000", std::nullopt, false, false},
        {"root file system behind this bridge", std::nullopt, 0, false, true},
        {"behind this bridge, zero signature", "00000000", 0, false, true},
        {"behind the other bridge", std::nullopt, 1, false, false},
        {"behind the other bridge, its signature here", "78563412", 1, true, true},
        {"place unknown, signature unknown", std::nullopt, -1, false, false},
        {"place unknown, signature here", "78563412", -1, true, true},
    };
    const uint8_t ports[2] = {0, 1};
    // Read from the table: bridge 0 as the reported place refuses on its own, even with a zero
    // signature; otherwise only a nonzero signature matching bridge 0's sector refuses, and a zero
    // signature over blank disks refuses nothing.
    for (const auto& c : cases) {
        EnclosureBuilder enclosure;
        enclosure.systemDiskSignature = c.signature;
        enclosure.systemDiskBridge = c.systemDiskBridge;
        install(enclosure.add(stripeBridge()).add(plainBridge()));
        {
            // Opening with in | out keeps the existing image, so only the four bytes at offset 440
            // change; image.good() covers both the open and the write.
            std::fstream image(dir() / "port0.img", std::ios::binary | std::ios::in | std::ios::out);
            const char signature[4] = {0x78, 0x56, 0x34, 0x12};
            const char zeros[4] = {};
            image.seekp(440);
            // Zeros are written for unsigned cases so every case sets those four bytes itself.
            image.write(c.signedSectorZero ? signature : zeros, 4);
            ASSERT_TRUE(image.good()) << c.what;
        }
        CHVRaidAPI api;
        ASSERT_EQ(api.scanControllers(), 2) << c.what;
        EXPECT_EQ(api.controllerHoldsSystemDisk(0, 2, ports), c.refused) << c.what;
    }
}

TEST_F(ScanEnclosure, ScanAndRefreshSendWhatTheLibraryCallsSendInOrder) {
    install(EnclosureBuilder{}.add(stripeBridge()).add(plainBridge()));
    CHVRaidAPI api;
    ASSERT_EQ(api.scanControllers(), 2);
    // Each call returns the path and CDB of every pass-through recorded since the last clear, then
    // clears the recorder.
    const auto commands = [&] {
        std::vector<std::pair<std::string, std::vector<uint8_t>>> sent;
        for (const PassThroughCall& call : recorder().passThroughs()) sent.emplace_back(call.path, call.cdb);
        recorder().clear();
        return sent;
    };

    // A scan: enumerateControllers, then readControllerInfo controller by
    // controller; a refresh: getControllerRecord, then readControllerInfo.
    recorder().clear();
    // From here the library is called directly, replaying a scan of both controllers and a refresh
    // of controller 0 into expected and refreshed.
    ControllerTable expected;
    ControllerStatusRecord found[4]{};
    expected.count = enumerateControllers(found);
    ASSERT_EQ(expected.count, 2);
    for (int32_t i = 0; i < expected.count; ++i) {
        expected.controllers[i].Status = found[i];
        readControllerInfo(i, &expected.controllers[i].Info);
    }
    ControllerRecord refreshed{};
    ASSERT_TRUE(getControllerRecord(0, &refreshed.Status));
    readControllerInfo(0, &refreshed.Info);
    // direct holds only the commands of these direct calls, since the recorder was cleared just
    // before them.
    const auto direct = commands();
    ASSERT_FALSE(direct.empty());

    ASSERT_EQ(api.scanControllers(), 2);
    const ControllerTable scanned = api.copyControllers();
    ASSERT_TRUE(api.refreshController(0));
    // The API must send the same commands, to the same paths, in the same order as the direct
    // calls.
    EXPECT_EQ(commands(), direct);
    // Its scanned table must also equal, byte for byte, the whole table built from the direct
    // calls.
    EXPECT_EQ(std::memcmp(&scanned, &expected, sizeof scanned), 0);
    const ControllerTable afterRefresh = api.copyControllers();
    EXPECT_EQ(std::memcmp(&afterRefresh.controllers[0], &refreshed, sizeof refreshed), 0);
}

// One row of the port-page test: state, first-page state and first-page volume index for ports 0
// to 2, plus Raid[0]'s state and member count.
struct PortPageCase {
    const char* name;
    uint8_t portState[3];
    uint8_t page0State[3];
    uint8_t page0Raid[3];
    uint8_t raidState;
    uint8_t memberCount;
    bool asked;  // at least one port request went to the library
};

TEST_F(ScanEnclosure, PortPagesAreAskedOnlyForMembersOutsideASingleDiskVolume) {
    // Traced from the rows: nothing is asked when no port has state 2, or when each port in state
    // 2 has first-page state 1 naming volume 0 and that volume has state 0x81 and one member; rows
    // 1 and 4 to 6 each break at least one of these and make a request.
    const PortPageCase cases[] = {
        {"members of a RAID volume", {2, 2, 1}, {1, 1, 0}, {0, 0, 0}, 1, 2, true},
        {"no RAID member", {1, 1, 3}, {1, 1, 1}, {0, 0, 0}, 1, 2, false},
        {"members naming a single-disk volume", {2, 2, 0}, {1, 1, 0}, {0, 0, 0}, 0x81, 1, false},
        {"member with its first page unused", {2, 2, 0}, {1, 0, 0}, {0, 0, 0}, 0x81, 1, true},
        {"member naming another volume", {2, 0, 0}, {1, 0, 0}, {1, 0, 0}, 0x81, 1, true},
        {"single-disk state with two members", {2, 0, 0}, {1, 0, 0}, {0, 0, 0}, 0x81, 2, true},
    };
    install(EnclosureBuilder{}.add(stripeBridge()));
    CHVRaidAPI api;
    ASSERT_EQ(api.scanControllers(), 1);

    // One api object serves every row; each row rewrites entry 0 through withLibrary before its
    // refresh.
    for (const PortPageCase& k : cases) {
        SCOPED_TRACE(k.name);
        api.withLibrary([&](ControllerTable& table) {
            ControllerRecord& entry = table.controllers[0];
            // The 0x5A fill lets the check below see that refreshPortPages leaves the pages zero
            // whether or not it asked the library.
            std::memset(entry.PortPages, 0x5A, sizeof entry.PortPages);
            for (int p = 0; p < 3; ++p) {
                entry.Status.Sata[p].PortState = k.portState[p];
                entry.Status.Sata[p].Page0State = k.page0State[p];
                entry.Status.Sata[p].Page0RaidIndex = k.page0Raid[p];
            }
            entry.Status.Raid[0].PortState = k.raidState;
            entry.Status.Raid[0].RaidMemberCount = k.memberCount;
        });
        EXPECT_EQ(api.refreshPortPages(0), k.asked);
        const ControllerRecord entry = api.copyControllers().controllers[0];
        EXPECT_TRUE(allZero(entry.PortPages, sizeof entry.PortPages));
    }
}

}  // namespace
