// The controller table on simulated enclosures: which bridges become
// controllers, how their ports are read, and the records filled from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "access/commands.h"
#include "access/controller_table.h"
#include "access/hvaccess.h"
#include "tests/access/answering_platform.h"
#include "tests/access/controller_test_support.h"
#include "tests/support/packed_field.h"

namespace {

using hvtest::controllerOf;
using hvtest::diskOf;
using hvtest::EnclosureBuilder;

// Fixture for the table tests: install sets up the simulated enclosure, rewrite changes its
// devices, and dir and recorder give the image folder and the commands sent. rewriteNow lets a
// test change the devices under a table built earlier, so that a following getControllerRecord
// re-read can be compared with what hvtest::enumerate found before.
class ControllerTable : public hvtest::SimEnclosureTest {
protected:
    // The enclosure is read again at a snapshot; this takes one without a discovery.
    void rewriteNow(const EnclosureBuilder& enclosure) {
        // The devices are rewritten first so that the snapshot taken next reflects the changed
        // ports rather than the old ones.
        rewrite(enclosure);
        hvplatform::platform().snapshot();
    }
};

// Five controllers, but the enumerate call returns four records while controllerCount reaches 5.
// The fifth stays reachable by index 4, and index 5 is refused.
TEST_F(ControllerTable, FiveControllersFillFourRecordsAndKeepTheFifth) {
    EnclosureBuilder enclosure;
    for (uint32_t i = 0; i < 5; ++i) {
        // Each controller holds one disk of 100 + i units. Controller 1 uses chip "h716" (ChipId
        // 7), the rest "h712" (ChipId 5).
        auto bridge =
            controllerOf("C" + std::to_string(i), {diskOf(0, 100 + i, "c" + std::to_string(i) + ".img")},
                         i == 1 ? "h716" : "h712");
        // Controller 2 gets no device number, so its DriveName must stay all zero. The others
        // expect "PhysicalDrive" followed by 10 + i.
        if (i != 2) bridge.deviceNumber = 10 + i;
        enclosure.add(bridge);
    }
    install(enclosure);

    // found.count is 4 and controllerCount is 5: the record array is filled up to four entries,
    // while the table keeps all five controllers.
    const auto found = hvtest::enumerate();
    ASSERT_EQ(found.count, 4);
    EXPECT_EQ(controllerCount, 5);
    for (int i = 0; i < 4; ++i) {
        const ControllerStatusRecord& rec = found.records[i];
        EXPECT_EQ(hvtest::packed(rec.ChipId), i == 1 ? 7 : 5);
        EXPECT_EQ(rec.ParentCtlIdx, 0);
        EXPECT_EQ(hvtest::packed(rec.Sata[0].Capacity), 100u + i);
        if (i == 2) {
            EXPECT_TRUE(hvtest::allZero(rec.DriveName, sizeof rec.DriveName))
                << "no device number: never written";
        } else {
            EXPECT_STREQ(rec.DriveName, ("PhysicalDrive" + std::to_string(10 + i)).c_str());
        }
    }

    // The fifth controller (index 4) is still read by index, with its own capacity of 104 units
    // and drive name "PhysicalDrive14".
    ControllerStatusRecord fifth{};
    ASSERT_TRUE(getControllerRecord(4, &fifth));
    EXPECT_EQ(hvtest::packed(fifth.Sata[0].Capacity), 104u);
    EXPECT_STREQ(fifth.DriveName, "PhysicalDrive14");
    RAID_PORT raid{};
    // refreshRaidRecord answers true for index 4 even though that controller has a single plain
    // disk and no volume.
    EXPECT_TRUE(refreshRaidRecord(4, 0, &raid));
    ControllerInfoBlock info{};
    // Index 5 equals controllerCount, so both calls refuse it.
    EXPECT_FALSE(getControllerRecord(5, &fifth));
    EXPECT_FALSE(readControllerInfo(5, &info));
}

// Of four bridges, only two become controllers. The "h766" chip is not taken, and the second
// bridge named "B1" adds no entry, yet bridgeCount counts all four.
TEST_F(ControllerTable, OnlyControllerChipsAreTakenAndANameOnlyOnce) {
    EnclosureBuilder enclosure;
    enclosure.add(
        controllerOf("A1", {diskOf(0, 100, "a.img")}, "h766"));  // of the family, not a RAID controller
    enclosure.add(controllerOf("B1", {diskOf(0, 110, "b1.img")}));
    enclosure.add(controllerOf("B1", {diskOf(0, 120, "b2.img")}));  // the same name
    enclosure.add(controllerOf("C1", {diskOf(0, 130, "c.img")}));
    install(enclosure);

    // Two controllers: the first "B1" and "C1", in the order the bridges were added.
    const auto found = hvtest::enumerate();
    ASSERT_EQ(found.count, 2);
    EXPECT_EQ(bridgeCount, 4);
    EXPECT_STREQ(controllerTable[0].Name, hvtest::usbBridgeName("B1").c_str());
    EXPECT_STREQ(controllerTable[1].Name, hvtest::usbBridgeName("C1").c_str());
    // The 110-unit capacity is the first "B1" disk's, not the second's 120, because by-name
    // commands reach the first bridge of that name.
    EXPECT_EQ(hvtest::packed(found.records[0].Sata[0].Capacity), 110u)
        << "by-name commands go to the first bridge of a name";
    EXPECT_EQ(hvtest::packed(found.records[1].Sata[0].Capacity), 130u);
}

// IDENTIFY goes out for port 2 first, then port 0, then port 1.
TEST_F(ControllerTable, PortsAreReadInTheOrderTwoZeroOne) {
    install(EnclosureBuilder{}.add(
        controllerOf("P3", {diskOf(0, 100, "p0.img"), diskOf(1, 110, "p1.img"), diskOf(2, 120, "p2.img")})));
    ASSERT_EQ(hvtest::enumerate().count, 1);

    // Collects the device byte (cdb[10]) of each IDENTIFY DEVICE in the order sent. 0x80, 0x00 and
    // 0x10 are the bytes for ports 2, 0 and 1, as PortStatusRegister below maps them.
    std::vector<uint8_t> devices;
    for (const auto& call : recorder().passThroughs())
        if (hvtest::isTaskFile(call, 0xEC)) devices.push_back(call.cdb[10]);
    EXPECT_EQ(devices, (std::vector<uint8_t>{0x80, 0x00, 0x10}));
}

// With a disk on port 1 alone, the port 0 and port 2 records and the volume record stay zero, and
// port 1 is a free disk (PortState 1).
TEST_F(ControllerTable, DiskOnPortOneOnlyLeavesTheOtherEntriesZero) {
    install(EnclosureBuilder{}.add(controllerOf("P1", {diskOf(1, 100, "p1.img")})));
    const auto found = hvtest::enumerate();
    ASSERT_EQ(found.count, 1);
    const ControllerStatusRecord& rec = found.records[0];
    EXPECT_TRUE(hvtest::allZero(&rec.Sata[0], sizeof rec.Sata[0]));
    EXPECT_TRUE(hvtest::allZero(&rec.Sata[2], sizeof rec.Sata[2]));
    EXPECT_EQ(rec.Sata[1].PortState, 1);
    EXPECT_EQ(hvtest::packed(rec.Sata[1].Capacity), 100u);
    // Model and serial are compared as IDENTIFY text: blank-padded and word-swapped. The expected
    // serial is built from the disk's sector count, 100 × 65,536 = 6,553,600.
    EXPECT_EQ(std::string(rec.Sata[1].ModelName, 40), hvtest::ataString("HV TEST DISK 1", 40));
    EXPECT_EQ(std::string(rec.Sata[1].SerialNumber, 20),
              hvtest::ataString("TST1-" + std::to_string(100 * 65536), 20));
    EXPECT_TRUE(hvtest::allZero(&rec.Raid[0], sizeof rec.Raid[0]));
    // With no volume the entry still reads RaidLevel 3, but RaidCapacity is 0. With a JBOD volume
    // it would also be 3, but with the members' sum.
    EXPECT_EQ(controllerTable[0].RaidLevel, 3);
    EXPECT_EQ(controllerTable[0].RaidCapacity, 0u);
}

// capacityMiB and lastLbaFromIdentify take words 60–61 unless they hold 0x0FFFFFFF; only then do
// they use the 48-bit count in words 100–103. In the third case, 0x0FFFFFFE wins over a nonzero
// words 100, giving a last LBA of 0x0FFFFFFD. With no count at all, the last LBA is 0 − 1 in 32
// bits, which is 0xFFFFFFFF, and the MiB figure is 0.
TEST(SectorCount, FromWordsSixtyOrOneHundred) {
    struct Case {
        uint32_t words60;
        uint64_t words100;  // words 100 to 103
        uint64_t mib;
        uint64_t lastLba;
    };
    // Worked numbers: 1,048,576 sectors >> 11 (2,048 sectors per MiB) gives 512 MiB, and the last
    // LBA is 1,048,575. A 48-bit count of 7,814,037,168 keeps all its bits, so the last LBA is
    // 7,814,037,167, not a value cut to 32 bits.
    const Case cases[] = {
        {1'048'576, 0, 512, 1'048'575},
        {0x0FFFFFFF, 0x7470C06C, 0x7470C06C >> 11, 0x7470C06B},
        {0x0FFFFFFE, 0x12345678, 0x0FFFFFFE >> 11, 0x0FFFFFFD},
        {0, 0, 0, 0xFFFFFFFF},
        // Past 32 bits the count is all 48 bits, never its low 32.
        {0x0FFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF >> 11, 0xFFFFFFFE},
        {0x0FFFFFFF, 7'814'037'168, 7'814'037'168 >> 11, 7'814'037'167},
        {0x0FFFFFFF, 0xFFFF'FFFF'FFFEull, 0xFFFF'FFFF'FFFEull >> 11, 0xFFFF'FFFF'FFFDull},
        // All ones, or more than 48 bits: no count.
        {0x0FFFFFFF, 0xFFFF'FFFF'FFFFull, 0, 0xFFFFFFFF},
        {0x0FFFFFFF, 0xFFFF'FFFF'FFFF'FFFFull, 0, 0xFFFFFFFF},
        {0x0FFFFFFF, 0x0001'0000'0000'0000ull, 0, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        uint8_t identify[512] = {};
        // Word 60 starts at byte 120 and word 100 at byte 200, because each IDENTIFY word is two
        // bytes.
        std::memcpy(identify + 120, &c.words60, 4);
        std::memcpy(identify + 200, &c.words100, 8);
        EXPECT_EQ(capacityMiB(identify), c.mib) << std::hex << c.words60;
        EXPECT_EQ(lastLbaFromIdentify(identify), c.lastLba) << std::hex << c.words60;
    }
}

// The 16-unit disk has 16 × 65,536 = 1,048,576 sectors and a last LBA of 1,048,575. The large
// disk's 1,953,525,168 sectors exceed the 28-bit 0x0FFFFFFF, so its count comes from words
// 100–103. That gives Capacity 1,953,525,168 / 65,536 = 29,808 units and a last LBA of
// 1,953,525,167.
TEST_F(ControllerTable, CapacityAndLastLbaOfSmallAndLargeDisks) {
    auto large = hvtest::simDisk(1, 1'953'525'168);  // beyond 28 bits: words 100 to 103
    large.image = "large.img";
    install(EnclosureBuilder{}.add(controllerOf("S1", {diskOf(0, 16, "small.img"), large})));
    const auto found = hvtest::enumerate();
    ASSERT_EQ(found.count, 1);
    EXPECT_EQ(hvtest::packed(found.records[0].Sata[0].Capacity), 16u);
    EXPECT_EQ(controllerTable[0].LastLba[0], 1'048'575u);
    EXPECT_EQ(hvtest::packed(found.records[0].Sata[1].Capacity), 1'953'525'168u / 65'536);
    EXPECT_EQ(controllerTable[0].LastLba[1], 1'953'525'167u);
}

// Both disks carry metadata of level c.raid (1 stripe, 2 mirror, 3 JBOD). For 100 and 120 units, a
// stripe holds 2 × 100 = 200 with 100 per member, a mirror 100, and a JBOD 100 + 120 = 220 with
// each member its own size. Swapping the ports does not change the result. The last case has 4,096
// sectors, less than one 65,536-sector unit, so the smaller disk counts 0 units and the stripe is
// 0.
TEST_F(ControllerTable, VolumeOfTwoDisksByLevel) {
    struct Case {
        int raid;
        uint64_t sectors0, sectors1;
        int32_t entryLevel;
        uint32_t capacity;
        uint32_t size0, size1;
        const char* name;
    };
    // Converts units to sectors, so units(100) is a 100-unit disk.
    constexpr auto units = [](uint64_t n) { return n * hvtest::kSectorsPer32MiB; };
    // The smaller disk on either port: the smallest is taken, not the first,
    // also when it holds less than one unit.
    const Case cases[] = {
        {1, units(100), units(120), 1, 200, 100, 100, "aRdi0 "},
        {1, units(120), units(100), 1, 200, 100, 100, "aRdi0 "},
        {2, units(100), units(120), 2, 100, 100, 100, "aRdi1 "},
        {2, units(120), units(100), 2, 100, 100, 100, "aRdi1 "},
        {3, units(100), units(120), 3, 220, 100, 120, "BJDO"},
        {1, 4'096, 2'000'000, 1, 0, 0, 0, "aRdi0 "},
    };
    for (const Case& c : cases) {
        const std::string tag = std::to_string(c.raid) + "-" + std::to_string(c.sectors0);
        SCOPED_TRACE(tag);
        // Image names carry the level and the first disk's size, so no case reads another's
        // images. d.raid gives both disks metadata of the case's level.
        auto disk = [&](int port, uint64_t sectors) {
            auto d = hvtest::simDisk(port, sectors);
            d.image = "v" + std::to_string(port) + "-" + tag + ".img";
            d.raid = c.raid;
            return d;
        };
        install(EnclosureBuilder{}.add(
            controllerOf("V" + std::to_string(c.raid), {disk(0, c.sectors0), disk(1, c.sectors1)})));
        const auto found = hvtest::enumerate();
        ASSERT_EQ(found.count, 1);
        EXPECT_EQ(controllerTable[0].RaidLevel, c.entryLevel);
        EXPECT_EQ(controllerTable[0].RaidCapacity, c.capacity);

        const ControllerStatusRecord& rec = found.records[0];
        const RAID_PORT& volume = rec.Raid[0];
        // The record's level code is one below the metadata level: 0 stripe, 1 mirror, 2 JBOD, the
        // same numbering as RaidRequest.RaidLevel.
        EXPECT_EQ(volume.RaidLevel, c.raid - 1);
        EXPECT_EQ(hvtest::packed(volume.Capacity), c.capacity);
        EXPECT_EQ(volume.PortState, 1);
        EXPECT_EQ(volume.RaidStatus, 3);
        EXPECT_STREQ(volume.ModelName, c.name);
        ASSERT_EQ(volume.RaidMemberCount, 2);
        EXPECT_EQ(hvtest::packed(volume.RaidMember[0].SATASize), c.size0);
        EXPECT_EQ(hvtest::packed(volume.RaidMember[1].SATASize), c.size1);
        for (uint8_t m = 0; m < 2; ++m) {
            EXPECT_EQ(volume.RaidMember[m].Ready, 1);
            EXPECT_EQ(volume.RaidMember[m].SATAPort, m);
            // A member disk shows PortState 2 and names its place in the volume through Page0State
            // and Page0MemberIndex.
            EXPECT_EQ(rec.Sata[m].PortState, 2);
            EXPECT_EQ(rec.Sata[m].Page0State, 1);
            EXPECT_EQ(rec.Sata[m].Page0MemberIndex, m);
        }
        // A whole two-member volume counts as one listed RAID.
        EXPECT_EQ(listRaids(&rec, nullptr), 1);

        // From the table alone: the members as the record gives them, the
        // count counted afresh, the name and every other field left as they were.
        RAID_PORT refreshed;
        // Fills the record with 0xEE so that every byte refreshRaidRecord leaves alone stays 0xEE
        // and can be compared with `before`.
        std::memset(&refreshed, 0xEE, sizeof refreshed);
        const RAID_PORT before = refreshed;
        ASSERT_TRUE(refreshRaidRecord(0, 1, &refreshed));
        EXPECT_EQ(hvtest::packed(refreshed.Capacity), c.capacity);
        EXPECT_EQ(refreshed.PortState, 1);
        EXPECT_EQ(refreshed.RaidStatus, 3);
        EXPECT_EQ(refreshed.RaidLevel, c.raid - 1);
        ASSERT_EQ(refreshed.RaidMemberCount, 2);
        for (uint8_t m = 0; m < 2; ++m) {
            EXPECT_EQ(refreshed.RaidMember[m].Ready, 1);
            EXPECT_EQ(refreshed.RaidMember[m].SATAPage, 0);
            EXPECT_EQ(refreshed.RaidMember[m].SATAPort, m);
        }
        EXPECT_EQ(hvtest::packed(refreshed.RaidMember[0].SATASize), c.size0);
        EXPECT_EQ(hvtest::packed(refreshed.RaidMember[1].SATASize), c.size1);
        // Bytes from the start of the record up to Capacity must match `before`. So must the span
        // from Password up to RaidMemberCount and the third member slot: refreshRaidRecord writes
        // only the state, level, capacity, count and the two members.
        EXPECT_EQ(std::memcmp(refreshed.ModelName, before.ModelName, offsetof(RAID_PORT, Capacity)), 0)
            << "name, serial number and pairsafe flag untouched";
        EXPECT_EQ(std::memcmp(refreshed.Password, before.Password,
                              offsetof(RAID_PORT, RaidMemberCount) - offsetof(RAID_PORT, Password)),
                  0);
        EXPECT_EQ(std::memcmp(&refreshed.RaidMember[2], &before.RaidMember[2], sizeof(RaidMemberRecord)), 0);
    }
}

// A configuration that stopped half-way: the entry takes the sum, the volume
// the last port's level with the capacity of that level, and the volume is
// Broken with no member larger than its disk.
TEST_F(ControllerTable, MismatchedLevelsMakeABrokenVolume) {
    // Disks whose metadata levels differ. The entry takes level 3 and the sum of the units. The
    // volume takes port 1's level and that level's capacity, with RaidStatus 0 (Broken). Examples:
    // levels 1 and 2 on 100 and 120 units give a mirror of 100; levels 2 and 1 give a stripe of 2
    // × 100 = 200; levels 2 and 3 give a JBOD of 220.
    struct Case {
        uint32_t units[2];
        int raid[2];
        uint32_t capacity;
        uint32_t size[2];
        const char* name;
    };
    // The second case uses the large disk's 29,808 units beside half of that, 14,904. The mirror
    // is the smaller, 14,904, and neither member is sized above its own disk.
    const Case cases[] = {
        {{100, 120}, {1, 2}, 100, {100, 100}, "aRdi1 "},
        {{29'808, 14'904}, {1, 2}, 14'904, {14'904, 14'904}, "aRdi1 "},
        {{100, 120}, {2, 1}, 200, {100, 100}, "aRdi0 "},
        {{100, 120}, {2, 3}, 220, {100, 120}, "BJDO"},
    };
    for (const Case& c : cases) {
        const std::string tag = std::to_string(c.units[0]) + "-" + std::to_string(c.raid[1]);
        SCOPED_TRACE(tag);
        install(EnclosureBuilder{}.add(
            controllerOf("M1", {diskOf(0, c.units[0], "m0-" + tag + ".img", c.raid[0]),
                                diskOf(1, c.units[1], "m1-" + tag + ".img", c.raid[1])})));
        const auto found = hvtest::enumerate();
        ASSERT_EQ(found.count, 1);
        EXPECT_EQ(controllerTable[0].RaidLevel, 3);
        EXPECT_EQ(controllerTable[0].RaidCapacity, c.units[0] + c.units[1]);
        const RAID_PORT& volume = found.records[0].Raid[0];
        EXPECT_EQ(volume.RaidLevel, c.raid[1] - 1);
        EXPECT_STREQ(volume.ModelName, c.name);
        EXPECT_EQ(volume.RaidStatus, 0);
        EXPECT_EQ(hvtest::packed(volume.Capacity), c.capacity);
        ASSERT_EQ(volume.RaidMemberCount, 2);
        for (int m = 0; m < 2; ++m) EXPECT_EQ(hvtest::packed(volume.RaidMember[m].SATASize), c.size[m]) << m;
        // A refresh from either member port gives the level and capacity the reading built, taken
        // from the table.
        for (const uint8_t port : {uint8_t{0}, uint8_t{1}}) {
            RAID_PORT refreshed{};
            ASSERT_TRUE(refreshRaidRecord(0, port, &refreshed));
            EXPECT_EQ(refreshed.RaidStatus, 0);
            EXPECT_EQ(refreshed.RaidLevel, volume.RaidLevel) << "refreshed from port " << int(port);
            EXPECT_EQ(hvtest::packed(refreshed.Capacity), c.capacity) << "refreshed from port " << int(port);
        }
    }
}

// Only port 0 carries a stripe record. The volume has one member and is not counted by listRaids,
// and port 1 stays free.
TEST_F(ControllerTable, OneValidRecordIsAVolumeOfOneMemberNotListed) {
    install(
        EnclosureBuilder{}.add(controllerOf("O1", {diskOf(0, 100, "o0.img", 1), diskOf(1, 120, "o1.img")})));
    const auto found = hvtest::enumerate();
    ASSERT_EQ(found.count, 1);
    const ControllerStatusRecord& rec = found.records[0];
    EXPECT_EQ(rec.Raid[0].PortState, 1);
    EXPECT_EQ(rec.Raid[0].RaidMemberCount, 1);
    EXPECT_EQ(rec.Sata[0].PortState, 2);
    EXPECT_EQ(rec.Sata[1].PortState, 1);
    EXPECT_EQ(listRaids(&rec, nullptr), 0);
    // A stripe that lost a member holds no more than the disk left.
    EXPECT_EQ(controllerTable[0].RaidCapacity, 100u);
    EXPECT_EQ(hvtest::packed(rec.Raid[0].Capacity), 100u);
    EXPECT_EQ(hvtest::packed(rec.Raid[0].RaidMember[0].SATASize), 100u);
}

// Each case first reads both members of a whole volume, then installs again with only the disks in
// `left`. The status depends on the level: a mirror with one member is Degrade (1), a stripe or
// JBOD is Broken (0).
TEST_F(ControllerTable, AVolumeMissingAMemberIsBrokenOrDegraded) {
    struct Case {
        const char* what;
        int raid;
        std::vector<int> left;  // the ports whose disk stays
        uint8_t status;         // 0 Broken, 1 Degrade, 3 Normal
    };
    const Case cases[] = {
        {"whole stripe", 1, {0, 1}, 3},       {"whole mirror", 2, {0, 1}, 3},
        {"whole JBOD", 3, {0, 1}, 3},         {"stripe without port 1", 1, {0}, 0},
        {"mirror without port 1", 2, {0}, 1}, {"mirror without port 0", 2, {1}, 1},
        {"JBOD without port 1", 3, {0}, 0},   {"JBOD without port 0", 3, {1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Tag of level, number of disks left and first port left, so every case uses its own
        // images.
        const std::string tag =
            std::to_string(c.raid) + "-" + std::to_string(c.left.size()) + std::to_string(c.left[0]);
        // The same SimPort values are reinstalled for the second reading, so the disks that stay
        // are the ones written for the first.
        const hvtest::SimPort disks[2] = {diskOf(0, 100, "d0-" + tag + ".img", c.raid),
                                          diskOf(1, 100, "d1-" + tag + ".img", c.raid)};
        install(EnclosureBuilder{}.add(controllerOf("D1", {disks[0], disks[1]})));
        ASSERT_EQ(hvtest::enumerate().records[0].Raid[0].RaidStatus, 3) << "both members there";

        // The disks that stay, as a fresh start finds them.
        std::vector<hvtest::SimPort> left;
        for (const int port : c.left) left.push_back(disks[port]);
        install(EnclosureBuilder{}.add(controllerOf("D1", left)));
        const auto found = hvtest::enumerate();
        ASSERT_EQ(found.count, 1);
        const RAID_PORT& volume = found.records[0].Raid[0];
        EXPECT_EQ(volume.RaidMemberCount, c.left.size());
        EXPECT_EQ(volume.RaidLevel, c.raid - 1);
        EXPECT_EQ(volume.RaidStatus, c.status);
        RAID_PORT refreshed{};
        // The refresh is taken from a port that still holds a member and must report the same
        // status as the reading.
        ASSERT_TRUE(refreshRaidRecord(0, static_cast<uint8_t>(c.left[0]), &refreshed));
        EXPECT_EQ(refreshed.RaidStatus, c.status);
    }
}

// A packet device on port 0 shows PortState 3 and keeps its model. It is asked IDENTIFY PACKET
// DEVICE (0xA1) once and IDENTIFY DEVICE (0xEC) never, while the disk on port 1 is free.
TEST_F(ControllerTable, PacketDeviceOnPortZero) {
    hvtest::SimPort optical;
    optical.port = 0;
    optical.packet = true;
    optical.model = "HV OPTICAL";
    install(EnclosureBuilder{}.add(controllerOf("K1", {optical, diskOf(1, 100, "k1.img")})));
    const auto found = hvtest::enumerate();
    ASSERT_EQ(found.count, 1);
    EXPECT_EQ(found.records[0].Sata[0].PortState, 3);
    EXPECT_EQ(std::string(found.records[0].Sata[0].ModelName, 40), hvtest::ataString("HV OPTICAL", 40));
    EXPECT_EQ(found.records[0].Sata[1].PortState, 1);
    EXPECT_EQ(recorder().commandCount([](const hvtest::PassThroughCall& c) {
        return hvtest::isTaskFile(c, 0xA1) && c.cdb[10] == 0x00;
    }),
              1u);
    EXPECT_EQ(recorder().commandCount([](const hvtest::PassThroughCall& c) {
        return hvtest::isTaskFile(c, 0xEC) && c.cdb[10] == 0x00;
    }),
              0u);
}

// Metadata of level 4 on both disks reads as plain disks: both free, a zero volume record, and the
// entry at level 3. refreshRaidRecord then leaves its output zero.
TEST_F(ControllerTable, PlainDisksLevelAndLevelsWithoutAName) {
    install(EnclosureBuilder{}.add(controllerOf("L1", {diskOf(0, 100, "l0.img"), diskOf(1, 120, "l1.img")})));
    ASSERT_EQ(hvtest::enumerate().count, 1);

    // Level 4 is the plain disks' level: each disk a free disk, no volume.
    hvtest::writeImageSector(dir() / "l0.img", hvtest::metadataLba(100), hvtest::metadataSector(4, 0));
    // The sectors are written after the first enumerate so that the second reading finds them.
    hvtest::writeImageSector(dir() / "l1.img", hvtest::metadataLba(120), hvtest::metadataSector(4, 1));
    auto found = hvtest::enumerate();
    ASSERT_EQ(found.count, 1);
    EXPECT_EQ(found.records[0].Sata[0].PortState, 1);
    EXPECT_EQ(found.records[0].Sata[1].PortState, 1);
    EXPECT_TRUE(hvtest::allZero(&found.records[0].Raid[0], sizeof(RAID_PORT)));
    EXPECT_EQ(controllerTable[0].RaidLevel, 3);
    RAID_PORT untouched{};
    ASSERT_TRUE(refreshRaidRecord(0, 0, &untouched));
    EXPECT_TRUE(hvtest::allZero(&untouched, sizeof untouched));

    // A level this library does not know, after one it knows: "Unknown".
    hvtest::writeImageSector(dir() / "l0.img", hvtest::metadataLba(100), hvtest::metadataSector(1, 0));
    // Port 1 holds level 9 beside port 0's level 1. The volume takes code 0xFF, the word-swapped
    // name "Unknown", two members, Broken, and the members' sum 100 + 120 = 220 as capacity.
    hvtest::writeImageSector(dir() / "l1.img", hvtest::metadataLba(120), hvtest::metadataSector(9, 1));
    found = hvtest::enumerate();
    ASSERT_EQ(found.count, 1);
    EXPECT_EQ(found.records[0].Raid[0].RaidLevel, 0xFF);
    EXPECT_EQ(std::string(found.records[0].Raid[0].ModelName), hvtest::ataString("Unknown", 8));
    EXPECT_EQ(found.records[0].Raid[0].RaidMemberCount, 2);
    EXPECT_EQ(found.records[0].Raid[0].RaidStatus, 0);
    EXPECT_EQ(hvtest::packed(found.records[0].Raid[0].Capacity), 220u) << "the members' sum, never 0";
    EXPECT_EQ(found.records[0].Sata[1].PortState, 2);
}

// Which disks make the volume is read from what their sectors say, as
// configure writes them: ports 0 and 1 name each other, a volume written
// beside an empty port names no partner, port 2's sector names none; the
// sectors of ports 0 and 1 record the volume's size. Every row is one layout
// in each level it applies to.
namespace reading {

// Ports hold 100, 120 and 140 units, so each pair has different sizes. For example, kPair02 is a
// stripe of 2 × 100 = 200, a mirror of 100, or a JBOD of 100 + 140 = 240. kThree for all three
// ports is 300, 100 or 360.
constexpr uint32_t kUnits[3] = {100, 120, 140};
// Marks a sector whose partner fields stay empty.
constexpr int kNoPartner = -1;
// A partner outside the controller: sectorOf names it with fixed "OTHER DISK" strings, and
// sizeRecorded sizes it as a 200-unit disk.
constexpr int kForeign = 9;  // a disk this controller does not hold
// Used in writtenWithUnits: the recorded size counts the sector's own disk only.
constexpr int kOwnSize = -1;

// One metadata sector written to the disk on `port`. level 0 takes the row's level. partner names
// the port whose IDENTIFY strings fill the partner fields. memberPort is the port the sector
// claims to be. writtenWithUnits chooses the port-2 disk included in the recorded size.
struct SectorOnDisk {
    int port;
    int level = 0;  // 0: the row's level
    int partner = kNoPartner;
    int memberPort = -1;  // -1: its own port
    // The disk of `units` it was written with on port 2, for a sector of
    // port 0 or 1 that names no partner; 0: the disk on the port of the
    // row's port-2 sector, or none; kOwnSize: none.
    int writtenWithUnits = 0;
};

// Per level 1 stripe, 2 mirror, 3 JBOD, and any other.
struct ByLevel {
    // Expected values for levels 1–3, in that order.
    uint32_t values[3];
    // The value for any level outside 1–3, such as 0, 5 or 9.
    uint32_t other = 0;
    uint32_t operator()(int level) const { return level >= 1 && level <= 3 ? values[level - 1] : other; }
};

// One layout: the ports with disks, the sectors written to them, and the expected member ports,
// state, capacity and free ports. The layout is run once per entry of `levels`. packetPort places
// a packet device, and shares gives member sizes where they are checked.
struct Row {
    const char* what;
    std::vector<int> disks;
    std::vector<SectorOnDisk> sectors;
    std::vector<int> members;
    ByLevel state;  // 0 Broken, 1 Degrade, 3 Normal
    ByLevel capacity;
    std::vector<int> free;
    std::vector<int> levels = {1, 2, 3};
    int packetPort = -1;
    std::vector<ByLevel> shares = {};  // each member's size, where the row states it
};

// Expected state per level: kNormal for whole volumes, kBroken for volumes whose sectors disagree.
constexpr ByLevel kNormal{{3, 3, 3}};
constexpr ByLevel kBroken{{0, 0, 0}};
constexpr ByLevel kOneLeft{{0, 1, 0}};  // a mirror is Degrade, a stripe or a JBOD Broken
constexpr ByLevel kPair01{{200, 100, 220}};
constexpr ByLevel kPair02{{200, 100, 240}};
constexpr ByLevel kPair12{{240, 120, 260}};
constexpr ByLevel kThree{{300, 100, 360}};
constexpr ByLevel kPort0{{100, 100, 100}};
constexpr ByLevel kPort1{{120, 120, 120}};
constexpr ByLevel kPort2{{140, 140, 140}};

// Each row is read at each of its levels. For example, "a pair of ports 0 and 2" writes sectors
// naming no partner on the 100- and 140-unit disks. The expected member sizes are 100 each for a
// stripe or mirror, and 100 and 140 for a JBOD.
const Row kRows[] = {
    {"a pair of ports 0 and 1", {0, 1}, {{0, 0, 1}, {1, 0, 0}}, {0, 1}, kNormal, kPair01, {}},
    {"a pair, a leftover sector of each level on port 2",
     {0, 1, 2},
     {{0, 0, 1}, {1, 0, 0}, {2}},
     {0, 1},
     kNormal,
     kPair01,
     {2}},
    {"a pair of ports 0 and 2",
     {0, 2},
     {{0}, {2}},
     {0, 2},
     kNormal,
     kPair02,
     {},
     {1, 2, 3},
     -1,
     {{{100, 100, 100}}, {{100, 100, 140}}}},
    {"a pair of ports 0 and 2, a blank disk on port 1", {0, 1, 2}, {{0}, {2}}, {0, 2}, kNormal, kPair02, {1}},
    {"a pair of ports 1 and 2, a blank disk on port 0",
     {0, 1, 2},
     {{1}, {2}},
     {1, 2},
     kNormal,
     kPair12,
     {0},
     {1, 2, 3},
     -1,
     {{{120, 120, 120}}, {{120, 120, 140}}}},
    {"a pair of ports 0 and 2, a disk of another volume plugged on port 1",
     {0, 1, 2},
     {{0}, {2}, {1, 0, kForeign}},
     {0, 2},
     kNormal,
     kPair02,
     {1}},
    {"a pair of ports 1 and 2, a disk of a volume that named no partner plugged on port 0",
     {0, 1, 2},
     {{1}, {2}, {0, 0, kNoPartner, -1, 50}},
     {1, 2},
     kNormal,
     kPair12,
     {0}},
    {"a pair of ports 0 and 2, a sector on port 1 that names nobody and fits port 2's as well",
     {0, 1, 2},
     {{0}, {2}, {1}},
     {0, 1, 2},
     kBroken,
     kThree,
     {}},
    {"a pair of ports 0 and 2 beside a packet device on port 1, which it names",
     {0, 2},
     {{0, 0, 1}, {2}},
     {0, 2},
     kNormal,
     kPair02,
     {},
     {1, 2, 3},
     1},
    {"a pair of ports 0 and 1 that lost port 1, an old JBOD sector on port 2",
     {0, 2},
     {{0, 0, 1}, {2, 3}},
     {0},
     kOneLeft,
     kPort0,
     {2}},
    {"a pair of ports 0 and 1 that lost port 0, a blank disk on port 2",
     {1, 2},
     {{1, 0, 0}},
     {1},
     kOneLeft,
     kPort1,
     {2}},
    {"a pair of ports 0 and 2 that lost port 2",
     {0},
     {{0}},
     {0},
     kOneLeft,
     kPort0,
     {},
     {1, 2, 3},
     -1,
     {{{100, 100, 100}}}},
    {"a pair of ports 0 and 2 that lost port 2, another volume's port-2 disk whose size does not fit",
     {0, 2},
     {{0, 0, kNoPartner, -1, 50}, {2}},
     {0},
     kOneLeft,
     kPort0,
     {2}},
    {"port 2's sector alone, blank disks on ports 0 and 1",
     {0, 1, 2},
     {{2}},
     {2},
     kOneLeft,
     kPort2,
     {0, 1},
     {1, 2, 3},
     -1,
     {{{140, 140, 140}}}},
    {"disks of two other pairs", {0, 1}, {{0, 0, kForeign}, {1, 0, kForeign}}, {0, 1}, kBroken, kPair01, {}},
    {"port 0's disk from another pair", {0, 1}, {{0, 0, kForeign}, {1, 0, 0}}, {0, 1}, kBroken, kPair01, {}},
    {"disks of two volumes, port 0's written beside an empty port",
     {0, 1},
     {{0, 0, kNoPartner, -1, kOwnSize}, {1, 0, kForeign}},
     {0, 1},
     kBroken,
     kPair01,
     {}},
    {"ports 0 and 1 swapped", {0, 1}, {{0, 0, 1, 1}, {1, 0, 0, 0}}, {0, 1}, kBroken, kPair01, {}},
    {"port 1's member moved to port 2", {0, 2}, {{0, 0, 2}, {2, 0, 0, 1}}, {0, 2}, kBroken, kPair02, {}},
    {"port 2's member of a pair of ports 0 and 2 moved to port 1",
     {0, 1},
     {{0}, {1, 0, kNoPartner, 2}},
     {0, 1},
     kBroken,
     kPair01,
     {}},
    {"a stripe's port 0 beside a plain disk's sector on port 1",
     {0, 1},
     {{0, 1, 1}, {1, 4}},
     {0},
     kBroken,
     kPort0,
     {1},
     {1}},
    {"plain disks' sectors on ports 0 and 1",
     {0, 1},
     {{0, 4}, {1, 4}},
     {},
     kNormal,
     {{0, 0, 0}},
     {0, 1},
     {4}},
    {"a level this library does not know, on a pair",
     {0, 1},
     {{0, 0, 1}, {1, 0, 0}},
     {0, 1},
     kBroken,
     {{0, 0, 0}, 220},
     {},
     {0, 5, 9}},
};

// The packet port gets an optical device. Any other port gets a disk of its kUnits size backed by
// `image`.
hvtest::SimPort deviceOn(int port, const Row& row, const std::string& image) {
    if (port == row.packetPort) return hvtest::opticalOf(port);
    return diskOf(port, kUnits[port], image);
}

// Last LBA of a disk of `units` 65,536-sector units, so 100 units give 6,553,599.
uint64_t lastLbaOf(uint32_t units) { return units * hvtest::kSectorsPer32MiB - 1; }

// The size configure records in a sector of port 0 or 1: with its partner on
// the other of those ports, or with the port-2 disk it was written beside.
uint32_t sizeRecorded(const SectorOnDisk& sector, int level, int memberPort, const Row& row) {
    // Only sectors claiming port 0 or 1 record a size. A port-2 sector records 0, as configure
    // writes it.
    if (memberPort > 1) return 0;
    PortLastLbas lastLba{};
    PortDisks disks{};
    // The sector's own disk is placed at the port it claims, which may differ from where it is
    // written.
    lastLba[memberPort] = lastLbaOf(kUnits[sector.port]);
    disks[memberPort] = true;
    // A partner on the other of ports 0 and 1 joins the sizing. A packet partner is skipped
    // because it adds nothing to the size.
    if (sector.partner != kNoPartner && sector.partner != row.packetPort) {
        const int other = 1 - memberPort;
        lastLba[other] = lastLbaOf(sector.partner == kForeign ? 200 : kUnits[sector.partner]);
        disks[other] = true;
    } else if (sector.writtenWithUnits > 0) {  // beside an empty port or a packet device
        lastLba[2] = lastLbaOf(static_cast<uint32_t>(sector.writtenWithUnits));
        disks[2] = true;
    } else if (sector.writtenWithUnits == 0) {
        for (const SectorOnDisk& other : row.sectors)
            if ((other.memberPort < 0 ? other.port : other.memberPort) == 2) {
                lastLba[2] = lastLbaOf(kUnits[other.port]);
                disks[2] = true;
            }
    }
    // Levels outside 1–3 are sized as a stripe, and a size raidSizeSectors cannot give becomes 0.
    const uint8_t mode = level >= 1 && level <= 3 ? static_cast<uint8_t>(level) : uint8_t{kModeStripe};
    return raidSizeSectors(mode, lastLba, disks).value_or(0);
}

// The sector configure writes (or a row's variation of it): the partner
// fields hold that device's IDENTIFY strings.
std::array<uint8_t, 512> sectorOf(const SectorOnDisk& sector, int rowLevel, const Row& row) {
    // The claimed port defaults to the port written, and the level defaults to the row's.
    const int memberPort = sector.memberPort < 0 ? sector.port : sector.memberPort;
    const int level = sector.level != 0 ? sector.level : rowLevel;
    auto bytes = hvtest::metadataSector(static_cast<uint8_t>(level), static_cast<uint8_t>(memberPort),
                                        sizeRecorded(sector, level, memberPort, row));
    // Without a partner the sector keeps empty partner fields. Otherwise namingPartner fills them
    // with the partner device's model and serial, or with the fixed strings for a foreign partner.
    if (sector.partner == kNoPartner) return bytes;
    std::string model = "OTHER DISK";
    std::string serial = "OTHER-1";
    if (sector.partner != kForeign) {
        // The device is built only for its strings, so it needs no image name.
        const hvtest::SimPort device = deviceOn(sector.partner, row, "");
        model = device.model.value_or("");
        serial = device.serial.value_or("");
    }
    return hvtest::namingPartner(bytes, model, serial);
}

}  // namespace reading

namespace reading {

// Member ports in the order of the record. At most three slots are read whatever RaidMemberCount
// says.
std::vector<int> membersOf(const RAID_PORT& volume) {
    std::vector<int> members;
    for (int m = 0; m < volume.RaidMemberCount && m < 3; ++m)
        members.push_back(volume.RaidMember[m].SATAPort);
    return members;
}

// The volume a reading shows: its members, the free disks, its level code,
// state and capacity; every port gives the same record from the table, or none.
void expectVolume(const ControllerStatusRecord& rec, const std::vector<int>& members,
                  const std::vector<int>& freeDisks, int level, uint32_t state, uint32_t capacity) {
    // Free ports are those with PortState 1, and member ports must show 2. When there are no
    // members, only PortState 0 of the volume is checked.
    const RAID_PORT& volume = rec.Raid[0];
    EXPECT_EQ(membersOf(volume), members);
    std::vector<int> free;
    for (int p = 0; p < 3; ++p)
        if (rec.Sata[p].PortState == 1) free.push_back(p);
    EXPECT_EQ(free, freeDisks);
    for (const int p : members) EXPECT_EQ(rec.Sata[p].PortState, 2) << "member port " << p;
    if (members.empty()) {
        EXPECT_EQ(volume.PortState, 0) << "no volume";
        return;
    }
    EXPECT_EQ(volume.PortState, 1);
    // A level this library does not know has one code, beyond every level table.
    EXPECT_EQ(volume.RaidLevel, level >= 1 && level <= 3 ? level - 1 : 0xFF);
    EXPECT_EQ(volume.RaidStatus, state);
    EXPECT_EQ(hvtest::packed(volume.Capacity), capacity);

    // Each port is refreshed from the table. A member port returns the reading's status, level,
    // capacity and member slots; any other port leaves the zeroed output zero.
    for (uint8_t p = 0; p < 3; ++p) {
        RAID_PORT refreshed{};
        ASSERT_TRUE(refreshRaidRecord(0, p, &refreshed));
        const bool member = std::count(members.begin(), members.end(), p) != 0;
        if (!member) {
            EXPECT_TRUE(hvtest::allZero(&refreshed, sizeof refreshed)) << "port " << int(p);
            continue;
        }
        EXPECT_EQ(refreshed.RaidStatus, volume.RaidStatus);
        EXPECT_EQ(refreshed.RaidLevel, volume.RaidLevel);
        EXPECT_EQ(hvtest::packed(refreshed.Capacity), hvtest::packed(volume.Capacity));
        EXPECT_EQ(std::memcmp(refreshed.RaidMember, volume.RaidMember, sizeof volume.RaidMember), 0);
    }
}

}  // namespace reading

// For each row and level, the enclosure is read once with blank disks. The row's sectors are then
// written at each disk's metadata LBA, and a second reading must show the expected volume.
TEST_F(ControllerTable, TheSectorsSayWhichDisksMakeTheVolume) {
    using namespace reading;
    int n = 0;
    for (const Row& row : kRows) {
        for (const int level : row.levels) {
            SCOPED_TRACE(std::string(row.what) + ", level " + std::to_string(level));
            std::vector<hvtest::SimPort> ports;
            std::string images[3];
            std::vector<int> devices = row.disks;
            // A packet device needs a slot in `images` and the port list, but takes no sector.
            if (row.packetPort >= 0) devices.push_back(row.packetPort);
            for (const int p : devices) {
                // The counter n gives every run fresh image files, so sectors from an earlier row
                // cannot carry over.
                images[p] = "r" + std::to_string(n) + "-" + std::to_string(p) + ".img";
                ports.push_back(deviceOn(p, row, images[p]));
            }
            ++n;
            install(EnclosureBuilder{}.add(controllerOf("R1", ports)));
            ASSERT_EQ(hvtest::enumerate().count, 1);
            for (const SectorOnDisk& sector : row.sectors)
                hvtest::writeImageSector(dir() / images[sector.port],
                                         hvtest::metadataLba(kUnits[sector.port]),
                                         sectorOf(sector, level, row));

            const auto found = hvtest::enumerate();
            ASSERT_EQ(found.count, 1);
            expectVolume(found.records[0], row.members, row.free, level, row.state(level),
                         row.capacity(level));
            // Member sizes are checked only for rows that list `shares`.
            for (std::size_t m = 0; m < row.shares.size(); ++m)
                EXPECT_EQ(hvtest::packed(found.records[0].Raid[0].RaidMember[m].SATASize),
                          row.shares[m](level))
                    << "member " << m;
        }
    }
}

// What a configuration writes reads back as the volume it wrote, Normal, in
// every layout: with a packet device beside it, with a third disk. A packet
// device is never a partner: the volume stays whole when it is unplugged or
// a blank disk takes its place.
TEST_F(ControllerTable, EveryConfigurationReadsBackAsTheVolumeItWrote) {
    using namespace reading;
    // A layout of disks, with an optional packet device, that configure turns into a volume.
    // `members` are the ports expected in it.
    struct Layout {
        const char* what;
        std::vector<int> disks;
        int packetPort;
        std::vector<int> members;
        ByLevel capacity;
    };
    // With three disks, ports 0 and 1 form the pair and port 2 stays free. A packet device is
    // never a member.
    const Layout layouts[] = {
        {"ports 0 and 1", {0, 1}, -1, {0, 1}, kPair01},
        {"ports 0, 1 and 2", {0, 1, 2}, -1, {0, 1}, kPair01},
        {"ports 0 and 2", {0, 2}, -1, {0, 2}, kPair02},
        {"ports 1 and 2", {1, 2}, -1, {1, 2}, kPair12},
        {"ports 0 and 2, a packet device on port 1", {0, 2}, 1, {0, 2}, kPair02},
        {"ports 1 and 2, a packet device on port 0", {1, 2}, 0, {1, 2}, kPair12},
    };
    int n = 0;
    for (const Layout& layout : layouts) {
        for (const uint8_t raidLevel : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
            SCOPED_TRACE(std::string(layout.what) + ", RaidLevel " + std::to_string(raidLevel));
            const int level = raidLevel + 1;
            std::vector<hvtest::SimPort> disks;
            for (const int p : layout.disks)
                disks.push_back(diskOf(p, kUnits[p], "w" + std::to_string(n) + std::to_string(p) + ".img"));
            std::vector<hvtest::SimPort> ports = disks;
            if (layout.packetPort >= 0) ports.push_back(hvtest::opticalOf(layout.packetPort));
            ++n;
            install(EnclosureBuilder{}.add(controllerOf("W1", ports)));
            ASSERT_EQ(hvtest::enumerate().count, 1);
            RaidRequest request{};
            request.RaidLevel = raidLevel;
            // configure writes the metadata chosen from what the first reading found. The next
            // enumerate must read the same volume back as Normal (3).
            ASSERT_TRUE(configure(0, 1, &request, 0, nullptr, 0));

            // Free ports are the disks outside the volume. The packet device is not a disk, so it
            // is not listed.
            std::vector<int> free;
            for (const int p : layout.disks)
                if (std::count(layout.members.begin(), layout.members.end(), p) == 0) free.push_back(p);
            auto found = hvtest::enumerate();
            ASSERT_EQ(found.count, 1);
            expectVolume(found.records[0], layout.members, free, level, 3, layout.capacity(level));
            if (layout.packetPort < 0) continue;

            {
                SCOPED_TRACE("the packet device unplugged");
                // Unplugging the packet device: the same disks and images without it.
                rewrite(EnclosureBuilder{}.add(controllerOf("W1", disks)));
                found = hvtest::enumerate();
                ASSERT_EQ(found.count, 1);
                expectVolume(found.records[0], layout.members, free, level, 3, layout.capacity(level));
            }
            {
                SCOPED_TRACE("a blank disk in its place");
                // A blank disk of the packet port's size joins the free list. The list is sorted
                // because expectVolume gathers free ports in ascending order.
                std::vector<hvtest::SimPort> withBlank = disks;
                withBlank.push_back(diskOf(layout.packetPort, kUnits[layout.packetPort],
                                           "w" + std::to_string(n) + "-blank.img"));
                rewrite(EnclosureBuilder{}.add(controllerOf("W1", withBlank)));
                found = hvtest::enumerate();
                ASSERT_EQ(found.count, 1);
                std::vector<int> alsoFree = free;
                alsoFree.push_back(layout.packetPort);
                std::sort(alsoFree.begin(), alsoFree.end());
                expectVolume(found.records[0], layout.members, alsoFree, level, 3, layout.capacity(level));
            }
        }
    }
}

// The port status byte maps as follows: 0x04, 0x40 and 0x08 mark ports 0, 1 and 2 present; 0x01,
// 0x10 and 0x02 mark them as packet devices. A packet bit without its present bit counts for
// nothing. Each present port gets exactly one IDENTIFY, the kind chosen by its packet flag, and an
// absent port gets none.
TEST(PortStatusRegister, PresentAndPacketBitsOfEachPort) {
    struct Case {
        uint8_t status;
        PortFlags flags[3];
    };
    const Case cases[] = {
        {0x04, {{1, 0}, {0, 0}, {0, 0}}}, {0x05, {{1, 1}, {0, 0}, {0, 0}}}, {0x40, {{0, 0}, {1, 0}, {0, 0}}},
        {0x50, {{0, 0}, {1, 1}, {0, 0}}}, {0x08, {{0, 0}, {0, 0}, {1, 0}}}, {0x0A, {{0, 0}, {0, 0}, {1, 1}}},
        {0x13, {{0, 0}, {0, 0}, {0, 0}}},  // packet bits without a present bit
        {0xA0, {{0, 0}, {0, 0}, {0, 0}}},  // bits that name no port
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        // A controller with no simulated disks, so the status byte from the hook alone decides the
        // ports.
        hvtest::CommandEnclosure enclosure(EnclosureBuilder{}.add(controllerOf("S1", {})));
        enclosure.answering().answer = [&](const hvtest::AnsweringPlatform::Command& command)
            -> std::optional<hvplatform::PassThroughResult> {
            const auto& cdb = command.cdb;
            // Only the 12-byte port status read is answered here, with the case's byte and a
            // transfer of 1. Returning nullopt leaves every other command to the simulation.
            if (cdb.size() != 12 || cdb[0] != 0xDF || cdb[11] != 0xFD || cdb[6] != 0x72 || cdb[7] != 0x0F)
                return std::nullopt;
            command.buffer[0] = c.status;
            return hvplatform::PassThroughResult{true, 1};
        };
        ASSERT_EQ(hvtest::enumerate().count, 1);
        for (int p = 0; p < 3; ++p) {
            SCOPED_TRACE(p);
            EXPECT_EQ(controllerTable[0].Ports[p].Present, c.flags[p].Present);
            EXPECT_EQ(controllerTable[0].Ports[p].Packet, c.flags[p].Packet);
            // Device bytes by port, used to count the IDENTIFY commands each port received.
            const uint8_t device = p == 0 ? 0x00 : p == 1 ? 0x10 : 0x80;
            const uint8_t wanted = c.flags[p].Packet == 1 ? 0xA1 : 0xEC;
            EXPECT_EQ(enclosure.recorder().commandCount([&](const hvtest::PassThroughCall& call) {
                return (hvtest::isTaskFile(call, 0xEC) || hvtest::isTaskFile(call, 0xA1)) &&
                       call.cdb[10] == device;
            }),
                      c.flags[p].Present == 1 ? 1u : 0u);
            if (c.flags[p].Present == 1) {
                EXPECT_EQ(enclosure.recorder().commandCount([&](const hvtest::PassThroughCall& call) {
                    return hvtest::isTaskFile(call, wanted) && call.cdb[10] == device;
                }),
                          1u);
            }
        }
    }
}

// A re-read keeps the Present and Packet flags of the last rebuild. Port 1 still counts as present
// and keeps its earlier record without an IDENTIFY. Port 2 is still asked IDENTIFY PACKET DEVICE
// and shows PortState 3. Only the next enumerate starts from zero and sees the plain 140-unit
// disk.
TEST_F(ControllerTable, PortFlagsStaySetUntilTheNextRebuild) {
    hvtest::SimPort optical;
    optical.port = 2;
    optical.packet = true;
    EnclosureBuilder enclosure;
    enclosure.add(controllerOf("G1", {diskOf(0, 100, "g0.img", 1), diskOf(1, 120, "g1.img", 1), optical}));
    install(enclosure);
    const auto first = hvtest::enumerate();
    ASSERT_EQ(first.count, 1);

    // The disk on port 1 goes away and a plain disk takes the optical drive's place.
    enclosure.bridges[0].ports = {diskOf(0, 100, "g0.img", 1), diskOf(2, 140, "g2.img")};
    rewriteNow(enclosure);
    recorder().clear();
    ControllerStatusRecord again{};
    ASSERT_TRUE(getControllerRecord(0, &again));
    EXPECT_EQ(controllerTable[0].Ports[1].Present, 1);
    EXPECT_EQ(controllerTable[0].Ports[2].Packet, 1);
    EXPECT_EQ(std::memcmp(&again.Sata[1], &first.records[0].Sata[1], sizeof again.Sata[1]), 0);
    EXPECT_EQ(again.Sata[2].PortState, 3);
    EXPECT_EQ(
        recorder().commandCount([](const hvtest::PassThroughCall& c) { return hvtest::isTaskFile(c, 0xA1); }),
        1u)
        << "the packet flag still chooses IDENTIFY PACKET DEVICE for port 2";
    EXPECT_EQ(recorder().commandCount([](const hvtest::PassThroughCall& c) {
        return hvtest::isTaskFile(c, 0xEC) && c.cdb[10] == 0x10;
    }),
              0u);

    // A rebuild starts from zero.
    const auto rebuilt = hvtest::enumerate();
    ASSERT_EQ(rebuilt.count, 1);
    EXPECT_EQ(controllerTable[0].Ports[1].Present, 0);
    EXPECT_EQ(rebuilt.records[0].Sata[2].PortState, 1);
    EXPECT_EQ(hvtest::packed(rebuilt.records[0].Sata[2].Capacity), 140u);
}

// Three phases. A failed IDENTIFY on a re-read leaves the record byte-for-byte as before. An
// unresponsive bridge still yields the table's record, but ChipId is 0 and readControllerInfo
// fails. On a fresh reading, failures leave ports present without data or membership.
TEST_F(ControllerTable, FailingDevicesLeaveTheTableSound) {
    EnclosureBuilder enclosure;
    enclosure.add(controllerOf("F1", {diskOf(0, 100, "f0.img", 1), diskOf(1, 120, "f1.img", 1)}));
    install(enclosure);
    const auto first = hvtest::enumerate();
    ASSERT_EQ(first.count, 1);
    ASSERT_EQ(first.records[0].Raid[0].RaidMemberCount, 2);

    // A disk whose IDENTIFY now fails keeps what the table read of it before.
    enclosure.bridges[0].ports[1].failIdentify = true;
    rewriteNow(enclosure);
    recorder().clear();
    ControllerStatusRecord again{};
    ASSERT_TRUE(getControllerRecord(0, &again));
    EXPECT_EQ(recorder().commandCount([](const hvtest::PassThroughCall& c) {
        return hvtest::isTaskFile(c, 0xEC) && c.cdb[10] == 0x10 && !c.ok;
    }),
              1u);
    // The whole record matches the first reading, so the failed IDENTIFY changed nothing.
    EXPECT_EQ(std::memcmp(&again, &first.records[0], sizeof again), 0);

    // A controller that stops answering: still true, the record what the table holds.
    enclosure.bridges[0].ports[1].failIdentify = false;
    enclosure.bridges[0].unresponsive = true;
    rewriteNow(enclosure);
    ControllerStatusRecord silent{};
    ASSERT_TRUE(getControllerRecord(0, &silent));
    EXPECT_EQ(std::memcmp(silent.Sata, first.records[0].Sata, sizeof silent.Sata), 0);
    EXPECT_EQ(std::memcmp(silent.Raid, first.records[0].Raid, sizeof silent.Raid), 0);
    EXPECT_EQ(hvtest::packed(silent.ChipId), 0) << "the chip identification failed at this read";
    ControllerInfoBlock info{};
    EXPECT_FALSE(readControllerInfo(0, &info));

    // Fresh reads: a failed IDENTIFY leaves a present port without data, a
    // failed metadata read a disk without membership.
    enclosure.bridges[0].unresponsive = false;
    // Port 0's metadata read fails, so it is a free disk with its capacity. Port 1's IDENTIFY
    // fails, so it is present with capacity 0 and no model. Neither becomes a member, and the
    // volume record is zero.
    enclosure.bridges[0].ports[0].failReads = true;
    enclosure.bridges[0].ports[1].failIdentify = true;
    rewrite(enclosure);
    const auto fresh = hvtest::enumerate();
    ASSERT_EQ(fresh.count, 1);
    EXPECT_EQ(fresh.records[0].Sata[0].PortState, 1);
    EXPECT_EQ(hvtest::packed(fresh.records[0].Sata[0].Capacity), 100u);
    EXPECT_EQ(fresh.records[0].Sata[1].PortState, 1);
    EXPECT_EQ(hvtest::packed(fresh.records[0].Sata[1].Capacity), 0u);
    EXPECT_TRUE(hvtest::allZero(fresh.records[0].Sata[1].ModelName, 40));
    EXPECT_TRUE(hvtest::allZero(&fresh.records[0].Raid[0], sizeof(RAID_PORT)));
}

// Port 2 is read first and holds a valid sector. Port 0's metadata read and port 1's IDENTIFY
// answer GOOD with half the bytes, so their results must not count. Port 0 has no sector and port
// 1 has no last LBA, which leaves a volume of port 2 alone.
TEST(ShortTransfers, AReadCountsOnlyWhenItSentWhatWasAsked) {
    // A bridge that answers GOOD with fewer bytes than asked: nothing that
    // the buffer held before (another port's data) may reach the table.
    hvtest::CommandEnclosure enclosure(EnclosureBuilder{}.add(controllerOf(
        "T1", {diskOf(0, 100, "t0.img"), diskOf(1, 120, "t1.img", 1), diskOf(2, 140, "t2.img")})));
    // Port 2 outside the pair is never seeded: its sector is written as another program would.
    hvtest::writeImageSector(enclosure.dir() / "t2.img", hvtest::metadataLba(140),
                             hvtest::metadataSector(1, 2));
    enclosure.answering().answer =
        [](const hvtest::AnsweringPlatform::Command& c) -> std::optional<hvplatform::PassThroughResult> {
        const auto& cdb = c.cdb;
        const bool port0Metadata = cdb[0] == 0x85 && cdb[14] == 0x24 && cdb[13] == 0x40;
        const bool port1Identify = cdb[0] == 0xDF && cdb[11] == 0xEC && cdb[10] == 0x10;
        // A transfer of half the requested length, reported as success.
        if (port0Metadata || port1Identify) return hvplatform::PassThroughResult{true, c.length / 2};
        // READ(10) answered with no bytes, so readSectorZero below fails.
        if (cdb[0] == 0x28) return hvplatform::PassThroughResult{true, 0};  // sector 0
        return std::nullopt;
    };
    const auto found = hvtest::enumerate();
    ASSERT_EQ(found.count, 1);
    const ControllerStatusRecord& rec = found.records[0];
    EXPECT_EQ(controllerTable[0].Metadata[2].Valid, 1) << "port 2, read first, holds its sector";
    EXPECT_EQ(rec.Sata[2].PortState, 2) << "no sector read on ports 0 and 1: a volume of port 2 alone";
    EXPECT_EQ(rec.Sata[0].PortState, 1) << "port 0's short metadata read is no sector at all";
    EXPECT_EQ(uint32_t{rec.Sata[0].Capacity}, 100u);
    EXPECT_EQ(rec.Sata[1].PortState, 1) << "present, but its IDENTIFY did not count";
    EXPECT_EQ(uint32_t{rec.Sata[1].Capacity}, 0u);
    EXPECT_TRUE(hvtest::allZero(rec.Sata[1].ModelName, sizeof rec.Sata[1].ModelName));
    EXPECT_EQ(controllerTable[0].LastLba[1], 0u);
    EXPECT_EQ(controllerTable[0].Metadata[0].Valid, 0);
    ASSERT_EQ(rec.Raid[0].RaidMemberCount, 1);
    EXPECT_EQ(rec.Raid[0].RaidMember[0].SATAPort, 2);

    // The output is preset to 0xEE so any write by the failed read would show.
    SectorZeroRecord sectors[3];
    std::memset(sectors, 0xEE, sizeof sectors);
    EXPECT_EQ(readSectorZero(0, sectors), 0);
    EXPECT_EQ(sectors[0].Sector0A[0], 0xEE) << "a failed read writes nothing";
}

// The status read reports 0 bytes while the buffer holds 0x4C, whose bits would mark ports 0, 1
// and 2 present. A re-read keeps the table's records and leaves port 2 absent. A fresh reading
// finds no port and sends no IDENTIFY to port 2.
TEST(ShortTransfers, APortStatusWithoutItsByteChangesNoPort) {
    // The status read answers GOOD without its byte; the buffer holds bits
    // of three present ports, which only one port is.
    hvtest::CommandEnclosure enclosure(EnclosureBuilder{}.add(
        controllerOf("T2", {diskOf(0, 100, "s0.img", 2), diskOf(1, 100, "s1.img", 2)})));
    const auto whole = hvtest::enumerate();
    ASSERT_EQ(whole.count, 1);
    ASSERT_EQ(whole.records[0].Raid[0].RaidMemberCount, 2);
    enclosure.answering().answer =
        [](const hvtest::AnsweringPlatform::Command& c) -> std::optional<hvplatform::PassThroughResult> {
        const bool status = c.cdb[0] == 0xDF && c.cdb[11] == 0xFD && c.cdb[6] == 0x72 && c.cdb[7] == 0x0F;
        if (!status) return std::nullopt;
        c.buffer[0] = 0x4C;
        return hvplatform::PassThroughResult{true, 0};
    };

    // A re-read keeps what the table held; a fresh reading finds no port.
    ControllerStatusRecord again{};
    ASSERT_TRUE(getControllerRecord(0, &again));
    EXPECT_EQ(std::memcmp(again.Sata, whole.records[0].Sata, sizeof again.Sata), 0);
    EXPECT_EQ(controllerTable[0].Ports[2].Present, 0);
    const auto fresh = hvtest::enumerate();
    ASSERT_EQ(fresh.count, 1);
    for (int p = 0; p < 3; ++p) EXPECT_EQ(fresh.records[0].Sata[p].PortState, 0) << "port " << p;
    EXPECT_EQ(enclosure.recorder().commandCount([](const hvtest::PassThroughCall& c) {
        return hvtest::isTaskFile(c, 0xEC) && c.cdb[10] == 0x80;
    }),
              0u)
        << "the empty port 2 is never asked";
}

// Indices −1, 1 (one past the single controller), 256 and INT32_MIN are each refused by every
// entry point. Outputs are preset (0xEE bytes, 77 counters) so that any write shows, and no
// command may reach a device.
TEST_F(ControllerTable, EveryIndexTakingEntryPointRefusesAnIndexOutsideTheTable) {
    install(EnclosureBuilder{}.add(
        controllerOf("I1", {diskOf(0, 100, "i0.img", 1), diskOf(1, 100, "i1.img", 1)})));
    ASSERT_EQ(hvtest::enumerate().count, 1);
    recorder().clear();

    for (const int32_t bad : {-1, 1, 256, INT32_MIN}) {
        SCOPED_TRACE(bad);
        ControllerStatusRecord rec;
        RAID_PORT raid;
        ControllerInfoBlock info;
        SectorZeroRecord sectors[3];
        ControllerEvent events[10];
        int32_t count = 77;
        int32_t kind = 77;
        std::memset(&rec, 0xEE, sizeof rec);
        std::memset(&raid, 0xEE, sizeof raid);
        std::memset(&info, 0xEE, sizeof info);
        std::memset(sectors, 0xEE, sizeof sectors);
        const ControllerStatusRecord recBefore = rec;
        const RAID_PORT raidBefore = raid;
        const ControllerInfoBlock infoBefore = info;

        EXPECT_FALSE(getControllerRecord(bad, &rec));
        EXPECT_FALSE(refreshRaidRecord(bad, 0, &raid));
        EXPECT_FALSE(readControllerInfo(bad, &info));
        EXPECT_EQ(readSectorZero(bad, sectors), 0);
        EXPECT_EQ(getRebuildProgress(bad, 0), 0);
        EXPECT_FALSE(isControllerChanged(bad, &kind));
        EXPECT_EQ(getControllerEvents(bad, &rec, events, &count), 0);
        EXPECT_FALSE(portRequest(bad, 0, &info));
        EXPECT_FALSE(configure(bad, 0, nullptr, 0, nullptr, 0));
        EXPECT_EQ(fillPortRecord(bad, 0, &rec.Sata[0]), 0);

        EXPECT_EQ(kind, 77);
        EXPECT_EQ(count, 77);
        EXPECT_EQ(std::memcmp(&rec, &recBefore, sizeof rec), 0);
        EXPECT_EQ(std::memcmp(&raid, &raidBefore, sizeof raid), 0);
        EXPECT_EQ(std::memcmp(&info, &infoBefore, sizeof info), 0);
        EXPECT_EQ(sectors[0].Sector0A[0], 0xEE);
    }
    EXPECT_EQ(recorder().commandCount(), 0u) << "nothing reaches a device for a bad index";
}

// After a reading finds no controller, the records are all zero and index 0, valid before, is
// refused.
TEST_F(ControllerTable, NothingFoundMakesEveryIndexInvalid) {
    install(EnclosureBuilder{}.add(controllerOf("N1", {diskOf(0, 100, "n0.img")})));
    ASSERT_EQ(hvtest::enumerate().count, 1);
    install(EnclosureBuilder{});
    const auto found = hvtest::enumerate();
    EXPECT_EQ(found.count, 0);
    EXPECT_TRUE(hvtest::allZero(found.records, sizeof found.records));
    ControllerStatusRecord rec{};
    EXPECT_FALSE(getControllerRecord(0, &rec));
}

}  // namespace
