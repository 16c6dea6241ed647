// Derived answers about controller records.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "app/hvraidapi.h"
#include "tests/app/support/tables.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/packed_field.h"

using namespace apptest;

namespace {

// `text` in ATA byte order, padded with `pad` to `width` bytes.
template <std::size_t Width>
void setAta(char (&field)[Width], const char* text, char pad = ' ') {
    // Pads the whole field first, then copies the text without its zero byte and swaps each byte
    // pair. For example, "AB" is stored as "BA". With an odd width the last byte stays in place.
    std::memset(field, pad, Width);
    std::memcpy(field, text, std::strlen(text));
    for (std::size_t i = 0; i + 1 < Width; i += 2) std::swap(field[i], field[i + 1]);
}

// One unit is 1/32 GB. So 1 unit is 0.03125, shown as "0.03 GB"; 64 units make 2.00; 65536 make
// 2048.00.
TEST(FormatCapacity, ThirtyTwoUnitsMakeAGigabyte) {
    EXPECT_EQ(CHVRaidAPI::formatCapacity(0), "0.00 GB");
    EXPECT_EQ(CHVRaidAPI::formatCapacity(1), "0.03 GB");
    EXPECT_EQ(CHVRaidAPI::formatCapacity(64), "2.00 GB");
    EXPECT_EQ(CHVRaidAPI::formatCapacity(65536), "2048.00 GB");
    // Single precision: 2^24 + 1 units round to 2^24 before scaling.
    EXPECT_EQ(CHVRaidAPI::formatCapacity(16777217), "524288.00 GB");
}

// The conversion swaps the pairs back, stops at the first zero byte and trims spaces at both ends,
// which is why the serial's leading spaces vanish. In "stopped", the 'x' at index 10 lies after
// the zero, so it is not read. The 40-character model has no zero at all, so all 40 bytes are
// read, and the check on full[0] shows the conversion works on a copy.
TEST(AtaStringToQString, SwapsPairsStopsAtZeroAndTrims) {
    char model[40];
    setAta(model, "WDC WD10EZEX-00BN5A0");
    EXPECT_EQ(CHVRaidAPI::ataStringToQString(model, 40), "WDC WD10EZEX-00BN5A0");

    char serial[20];
    setAta(serial, "    WD-WCC3F123");
    EXPECT_EQ(CHVRaidAPI::ataStringToQString(serial, 20), "WD-WCC3F123");

    char zeros[20]{};
    EXPECT_EQ(CHVRaidAPI::ataStringToQString(zeros, 20), "");

    char stopped[20];
    setAta(stopped, "AB", '\0');
    stopped[10] = 'x';  // after the zero: not part of the text
    EXPECT_EQ(CHVRaidAPI::ataStringToQString(stopped, 20), "AB");

    char full[40];
    setAta(full, "0123456789012345678901234567890123456789");
    EXPECT_EQ(CHVRaidAPI::ataStringToQString(full, 40), "0123456789012345678901234567890123456789");
    EXPECT_EQ(full[0], '1');  // the record itself stays in ATA order
}

// Ports 0 and 1 are taken first: port 0 is in state 1 and port 1 in state 2, and port 2 is never
// reached. The mirror sets both member sizes to the smaller disk, 80, with capacity 80. The stripe
// gives 2 × 80 = 160. JBOD keeps each disk's own size, 100 + 80 = 180. Had port 2 been used, the
// mirror would be 50.
TEST(BuildRaidRequest, PreviewsTheFirstTwoUsableDisks) {
    ControllerStatusRecord c{};
    c.Sata[0] = disk(1, 100);
    c.Sata[1] = disk(2, 80);
    c.Sata[2] = disk(1, 50);

    RaidRequest mirror;
    ASSERT_TRUE(CHVRaidAPI::buildRaidRequest(c, 1, mirror));
    EXPECT_EQ(mirror.RaidLevel, 1);
    EXPECT_EQ(mirror.MemberCount, 2);
    EXPECT_EQ(mirror.SATAPort[0], 0);
    EXPECT_EQ(mirror.SATAPort[1], 1);
    EXPECT_EQ(hvtest::packed(mirror.SATASize[0]), 80u);
    EXPECT_EQ(hvtest::packed(mirror.SATASize[1]), 80u);
    EXPECT_EQ(hvtest::packed(mirror.SATASize[2]), 0u);
    EXPECT_EQ(hvtest::packed(mirror.Capacity), 80u);

    RaidRequest stripe;
    ASSERT_TRUE(CHVRaidAPI::buildRaidRequest(c, 0, stripe));
    EXPECT_EQ(hvtest::packed(stripe.Capacity), 160u);

    RaidRequest jbod;
    ASSERT_TRUE(CHVRaidAPI::buildRaidRequest(c, 2, jbod));
    EXPECT_EQ(hvtest::packed(jbod.SATASize[0]), 100u);
    EXPECT_EQ(hvtest::packed(jbod.SATASize[1]), 80u);
    EXPECT_EQ(hvtest::packed(jbod.Capacity), 180u);

    // Everything else of the request is zero.
    RaidRequest expected{};
    expected.RaidLevel = 2;
    expected.Capacity = 180;
    expected.MemberCount = 2;
    expected.SATAPort[1] = 1;
    expected.SATASize[0] = 100;
    expected.SATASize[1] = 80;
    // The byte comparison also proves that SATAPort[0] is written as 0 and that every unused slot
    // and field stays zero.
    EXPECT_EQ(std::memcmp(&jbod, &expected, sizeof jbod), 0);
}

// A disk under 32 MiB counts with 0 units, as the library counts it: it is
// the smaller disk, not a size not yet known. Disks of 20,000 and 976,773,168
// sectors hold 0 and 14,904 units.
TEST(BuildRaidRequest, ADiskOfNoUnitIsTheSmallest) {
    // Two disks at the given ports with the given units, the level asked for, and the expected
    // member sizes and capacity.
    struct Case {
        uint8_t ports[2];
        uint32_t units[2];
        int level;
        uint32_t size[2];
        uint32_t capacity;
    };
    // Stripe and mirror take the smaller size, so a 0-unit disk makes every member 0 and the
    // volume 0 on either port. The third case leaves port 1 empty, so the pair is ports 0 and 2.
    // JBOD keeps each size, 0 + 14,904.
    const Case cases[] = {
        {{0, 1}, {0, 14'904}, 0, {0, 0}, 0},
        {{0, 1}, {14'904, 0}, 0, {0, 0}, 0},
        {{0, 2}, {0, 70}, 1, {0, 0}, 0},
        {{0, 1}, {0, 14'904}, 2, {0, 14'904}, 14'904},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "level " << c.level << ", " << c.units[0] << " and " << c.units[1]);
        ControllerStatusRecord record{};
        for (int k = 0; k < 2; ++k) record.Sata[c.ports[k]] = disk(1, c.units[k]);
        RaidRequest request;
        ASSERT_TRUE(CHVRaidAPI::buildRaidRequest(record, c.level, request));
        EXPECT_EQ(request.MemberCount, 2);
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(request.SATAPort[k], c.ports[k]);
            EXPECT_EQ(hvtest::packed(request.SATASize[k]), c.size[k]);
        }
        EXPECT_EQ(hvtest::packed(request.Capacity), c.capacity);
    }
}

// Filling the request with 0xAB shows that a refused level writes nothing into it. An empty
// controller at level 0 is still accepted, with no members and zero capacity.
TEST(BuildRaidRequest, RefusesOtherLevelsAndAcceptsNoDisk) {
    RaidRequest untouched;
    std::memset(&untouched, 0xAB, sizeof untouched);
    RaidRequest request = untouched;
    EXPECT_FALSE(CHVRaidAPI::buildRaidRequest(plainController(), 3, request));
    EXPECT_FALSE(CHVRaidAPI::buildRaidRequest(plainController(), -1, request));
    EXPECT_EQ(std::memcmp(&request, &untouched, sizeof request), 0);

    ASSERT_TRUE(CHVRaidAPI::buildRaidRequest(ControllerStatusRecord{}, 0, request));
    EXPECT_EQ(request.MemberCount, 0);
    EXPECT_EQ(hvtest::packed(request.Capacity), 0u);
}

// In stripeController, port 0's page 0 names volume 0, member 0, which lies on port 0, so 100 − 60
// = 40. A member index at or past RaidMemberCount is not counted, giving the full 100 once the
// count is 0. An empty record and port 3 both give 0. The two-page case subtracts both members,
// 100 − 60 − 30 = 10.
TEST(FreeCapacity, SubtractsTheMemberPagesOnThePort) {
    ControllerStatusRecord c = stripeController();
    c.Sata[0].Capacity = 100;
    c.Raid[0].RaidMember[0].SATASize = 60;
    EXPECT_EQ(CHVRaidAPI::freeCapacity(c, 0), 40u);
    EXPECT_EQ(CHVRaidAPI::freeCapacity(c, 2), 100u);  // plain disk

    // A volume that lost its other member still holds its part of this disk.
    ControllerStatusRecord lastMember = c;
    lastMember.Raid[0].RaidMemberCount = 1;
    EXPECT_EQ(CHVRaidAPI::freeCapacity(lastMember, 0), 40u);
    ControllerStatusRecord noMember = c;
    noMember.Raid[0].RaidMemberCount = 0;
    EXPECT_EQ(CHVRaidAPI::freeCapacity(noMember, 0), 100u);

    ControllerStatusRecord empty{};
    EXPECT_EQ(CHVRaidAPI::freeCapacity(empty, 1), 0u);
    EXPECT_EQ(CHVRaidAPI::freeCapacity(c, 3), 0u);

    // A page that names a member on another port does not count.
    ControllerStatusRecord other = c;
    other.Sata[0].Page0MemberIndex = 1;
    EXPECT_EQ(CHVRaidAPI::freeCapacity(other, 0), 100u);

    // Both pages of one disk used: page 1 is member 1 on this port, page 1.
    ControllerStatusRecord twoPages = c;
    twoPages.Raid[0].RaidMember[1].SATAPort = 0;
    twoPages.Raid[0].RaidMember[1].SATAPage = 1;
    twoPages.Raid[0].RaidMember[1].SATASize = 30;
    twoPages.Sata[0].Page1State = 1;
    twoPages.Sata[0].Page1MemberIndex = 1;
    EXPECT_EQ(CHVRaidAPI::freeCapacity(twoPages, 0), 10u);
}

// 0 − 60 clamps to 0 instead of wrapping around to a huge free size.
TEST(FreeCapacity, PagesLargerThanTheDiskLeaveNothing) {
    ControllerStatusRecord c = stripeController();
    c.Sata[0].Capacity = 0;  // under 32 MiB, while its member counts 60 units
    c.Raid[0].RaidMember[0].SATASize = 60;
    EXPECT_EQ(CHVRaidAPI::freeCapacity(c, 0), 0u);
}

// capacityBehind subtracts base plus size from the total. 100 − (30 + 50) = 20, and a total
// smaller than either end gives 0. percentOf gives 0 for a zero total instead of dividing by zero,
// and caps at 100. The last case truncates: 0xF0000000 × 100 / 0xFFFFFFFF is about 93.75, which
// gives 93.
TEST(CapacityArithmetic, NeverWrapsBelowZeroOrOverflows) {
    EXPECT_EQ(CHVRaidAPI::capacityLeft(100, 60), 40u);
    EXPECT_EQ(CHVRaidAPI::capacityLeft(60, 100), 0u);
    EXPECT_EQ(CHVRaidAPI::capacityLeft(0, 1), 0u);

    RaidMemberRecord member{};
    member.SATABase = 30;
    member.SATASize = 50;
    EXPECT_EQ(CHVRaidAPI::capacityBehind(100, member), 20u);
    EXPECT_EQ(CHVRaidAPI::capacityBehind(70, member), 0u);  // reaches past the end
    EXPECT_EQ(CHVRaidAPI::capacityBehind(20, member), 0u);  // starts past the end

    EXPECT_EQ(CHVRaidAPI::percentOf(50, 200), 25u);
    EXPECT_EQ(CHVRaidAPI::percentOf(5, 0), 0u);
    EXPECT_EQ(CHVRaidAPI::percentOf(300, 200), 100u);
    // 32-bit products would overflow here.
    EXPECT_EQ(CHVRaidAPI::percentOf(0xF0000000u, 0xFFFFFFFFu), 93u);
}

// Two records of one bridge differ in one thing each; only what names the
// bridge and its disks makes it another bridge.
TEST(SameBridge, NamesTheBridgeByItsDriveAndItsDisks) {
    // Port 2 is cleared so the bridge holds exactly two disks. Index 13 of "PhysicalDrive3" is the
    // digit, which the "another drive" case changes. Serials are set so a change to one can be
    // seen.
    ControllerStatusRecord seen = stripeController();
    seen.Sata[2] = SataPortRecord{};
    std::snprintf(seen.DriveName, sizeof seen.DriveName, "PhysicalDrive3");
    setAta(seen.Sata[0].SerialNumber, "SERIAL-A0");
    setAta(seen.Sata[1].SerialNumber, "SERIAL-A1");
    struct Case {
        const char* name;
        void (*change)(ControllerStatusRecord&);
        bool same;
    };
    const Case cases[] = {
        {"unchanged", [](ControllerStatusRecord&) {}, true},
        {"its volume is gone",
         [](ControllerStatusRecord& r) {
             // Removing the volume and turning its members from state 2 back to 1 still counts as
             // the same bridge: the volume layout is not part of its identity.
             r.Raid[0] = RAID_PORT{};
             for (SataPortRecord& p : r.Sata)
                 if (p.PortState == 2) p.PortState = 1;
         },
         true},
        {"another drive", [](ControllerStatusRecord& r) { r.DriveName[13] = '4'; }, false},
        {"another chip", [](ControllerStatusRecord& r) { ++r.ChipId; }, false},
        {"another disk serial", [](ControllerStatusRecord& r) { r.Sata[1].SerialNumber[0] ^= 1; }, false},
        {"another disk model", [](ControllerStatusRecord& r) { r.Sata[0].ModelName[0] ^= 1; }, false},
        {"another disk size", [](ControllerStatusRecord& r) { ++r.Sata[0].Capacity; }, false},
        {"a disk pulled", [](ControllerStatusRecord& r) { r.Sata[1] = SataPortRecord{}; }, false},
        {"a disk added", [](ControllerStatusRecord& r) { r.Sata[2].PortState = 1; }, false},
        {"a disk became a packet device", [](ControllerStatusRecord& r) { r.Sata[0].PortState = 3; }, false},
    };
    // Each case starts from a fresh copy of seen, so exactly one change is compared.
    for (const Case& c : cases) {
        ControllerStatusRecord now = seen;
        c.change(now);
        EXPECT_EQ(CHVRaidAPI::sameBridge(seen, now), c.same) << c.name;
    }
}

// Capacities in 32-MiB units: 65,536 units are 2^32 sectors. Whether a
// volume's size fits is the library's to say, from exact sector counts.
TEST(MetadataLimit, DisksOfTheVolumeBeyondThirtyTwoBitSectors) {
    struct Case {
        const char* name;
        uint8_t state[3];
        uint32_t capacity[3];
        int firstDiskOver;  // -1: none
    };
    // A 32-MiB unit is 65,536 sectors of 512 bytes, so 65,535 units stay below 2^32 sectors and
    // 65,536 reach it. A state-3 packet device is skipped whatever its size. The large port-2 disk
    // is reported when ports 0 and 1 hold no plain disk, but not beside disks on both.
    const Case cases[] = {
        {"two small disks", {1, 1, 0}, {30000, 30000, 0}, -1},
        {"just under 2^32 sectors", {1, 4, 0}, {65535, 65535, 0}, -1},
        {"2^32 sectors on port 1", {1, 1, 0}, {100, 65536, 0}, 1},
        {"a 4 TB disk on port 2 beside a packet device", {3, 0, 2}, {0, 0, 119232}, 2},
        {"a big packet device is never written", {3, 1, 0}, {70000, 100, 0}, -1},
        {"a 4 TB disk on port 2 beside ports 0 and 1", {1, 2, 1}, {100, 100, 119232}, -1},
    };
    for (const Case& c : cases) {
        ControllerStatusRecord r{};
        for (int p = 0; p < 3; ++p) {
            r.Sata[p].PortState = c.state[p];
            r.Sata[p].Capacity = c.capacity[p];
        }
        const std::optional<uint8_t> disk = CHVRaidAPI::diskBeyondMetadataLimit(r);
        EXPECT_EQ(disk ? int(*disk) : -1, c.firstDiskOver) << c.name;
    }
}

// Per-port state, capacity, capacity offset and Pairsafe support, and whether the controller is
// expected to allow Pairsafe.
struct PairsafeCase {
    const char* name;
    uint8_t state[3];
    uint32_t capacity[3];
    uint16_t offset[3];
    uint8_t support[3];
    bool usable;
};

TEST(CanUsePairsafe, KeepsThePortZeroDiskOnlyWhenItFits) {
    // The port-0 disk must be no larger than port 1's. Offsets are compared only when capacities
    // are equal: "port 0 smaller" passes with offset 9 against 0. Every disk needs support, a pair
    // on ports 0 and 2 is refused, and a lone disk passes only on port 1. With no usable disk, a
    // packet device included, the answer is true.
    const PairsafeCase cases[] = {
        {"no usable disk", {0, 3, 0}, {}, {}, {}, true},
        {"equal disks, equal offsets", {1, 1, 0}, {100, 100}, {5, 5}, {1, 1}, true},
        {"port 0 smaller", {1, 1, 0}, {99, 100}, {9, 0}, {1, 1}, true},
        {"port 0 larger", {1, 1, 0}, {101, 100}, {}, {1, 1}, false},
        {"equal disks, larger offset on port 0", {1, 1, 0}, {100, 100}, {6, 5}, {1, 1}, false},
        {"support missing on port 1", {1, 1, 0}, {100, 100}, {}, {1, 0}, false},
        {"disks on ports 0 and 2", {1, 0, 1}, {100, 0, 100}, {}, {1, 0, 1}, false},
        {"only disk on port 1", {0, 1, 0}, {0, 100}, {}, {0, 1}, true},
        {"only disk on port 2", {0, 0, 1}, {0, 0, 100}, {}, {0, 0, 1}, false},
        {"only disk without support", {1, 0, 0}, {100}, {}, {0}, false},
        {"as the library reports disks", {1, 1, 0}, {100, 100}, {}, {0, 0}, false},
    };
    for (const PairsafeCase& k : cases) {
        SCOPED_TRACE(k.name);
        ControllerStatusRecord c{};
        for (int p = 0; p < 3; ++p) {
            c.Sata[p].PortState = k.state[p];
            c.Sata[p].Capacity = k.capacity[p];
            c.Sata[p].CapacityOffset = k.offset[p];
            c.Sata[p].PairsafeSupport = k.support[p];
        }
        EXPECT_EQ(CHVRaidAPI::canUsePairsafe(c), k.usable);
    }
}

// Records are copied in the order the port numbers are given, so slot 0 holds port 2's record with
// capacity 77. Slot 1 holds port 0, a stripe member in state 2. Port 9 still takes a slot and is
// counted, but its record stays zero. collectRaids copies volume 0 with its capacity of 200.
TEST(CollectPorts, CopiesTheNamedRecordsAndIgnoresBadNumbers) {
    ControllerStatusRecord c = stripeController();
    c.Sata[2].Capacity = 77;
    const uint8_t ports[3] = {2, 0, 9};
    PortList list{};
    EXPECT_EQ(CHVRaidAPI::collectPorts(3, c, list, ports), 3);
    EXPECT_EQ(hvtest::packed(list.Records[0].Capacity), 77u);
    EXPECT_EQ(list.Ports[0], 2);
    EXPECT_EQ(list.Records[1].PortState, 2);
    EXPECT_EQ(list.Records[2].PortState, 0);  // port 9 names no record
    EXPECT_EQ(CHVRaidAPI::collectPorts(5, c, list, ports), 3);

    const uint8_t raids[1] = {0};
    RaidList raidList{};
    EXPECT_EQ(CHVRaidAPI::collectRaids(1, c, raidList, raids), 1);
    EXPECT_EQ(hvtest::packed(raidList.Records[0].Capacity), 200u);
    EXPECT_EQ(raidList.Raids[0], 0);
}

class SystemDisk : public hvtest::SimEnclosureTest {};

// With no system-disk signature on record, neither a blank sector nor one with nonzero bytes at
// offsets 440 and 441 matches. So the controller is not reported as holding the system disk on
// ports 0 and 1.
TEST_F(SystemDisk, UnreadableSignatureNeverMatches) {
    install(hvtest::EnclosureBuilder{});  // no system disk signature on record
    CHVRaidAPI api;
    uint8_t sector[512]{};
    EXPECT_FALSE(api.matchesSystemDiskSignature(sector));
    sector[440] = 0x78;
    sector[441] = 0x56;
    EXPECT_FALSE(api.matchesSystemDiskSignature(sector));
    const uint8_t ports[2] = {0, 1};
    EXPECT_FALSE(api.controllerHoldsSystemDisk(0, 2, ports));
}

}  // namespace
