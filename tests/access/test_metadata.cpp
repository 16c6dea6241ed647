// The metadata sector's record and the RAID size it carries.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>

#include "access/metadata.h"
#include "access/volume_rule.h"

namespace {

// Builds a 512-byte sector whose bytes follow i*7+3 mod 256, so almost every byte differs from the
// 0xEE fill the tests preset in the record. Only bytes 0 and 1 are then replaced by the two tag
// characters, so "HV" puts 'H' at byte 0 and 'V' at byte 1.
std::array<uint8_t, 512> sectorWith(const char* tag) {
    std::array<uint8_t, 512> sector{};
    for (std::size_t i = 0; i < sector.size(); ++i) sector[i] = static_cast<uint8_t>(i * 7 + 3);
    sector[0] = static_cast<uint8_t>(tag[0]);
    sector[1] = static_cast<uint8_t>(tag[1]);
    return sector;
}

TEST(ParseMetadata, TaggedSectorFillsTheRecordAndReplacesTheMarkerByValid) {
    auto sector = sectorWith("HV");
    sector[2] = 3;  // JBOD
    sector[3] = 2;  // port 2
    RaidMetadataRecord record;
    // Filling the record with 0xEE first shows which bytes parseMetadata writes, because any byte
    // it leaves alone still reads 0xEE afterwards.
    std::memset(&record, 0xEE, sizeof(record));
    parseMetadata(sector.data(), &record);

    // The first 76 bytes of the record must equal the sector byte for byte. That range covers the
    // tag and the level and port bytes set just above.
    EXPECT_EQ(std::memcmp(&record, sector.data(), 76), 0);
    EXPECT_EQ(record.Level, 3);
    EXPECT_EQ(record.MemberPort, 2);
    EXPECT_EQ(record.Valid, 1);  // bytes 76 to 79 are Valid, not the sector's bytes
}

TEST(ParseMetadata, UntaggedSectorClearsOnlyValid) {
    // Each tag misses "HV" in a different way: wrong case, one wrong letter, two zero bytes, or
    // the letters swapped. Together they show that only the exact two bytes mark a sector.
    for (const char* tag : {"hv", "HW", "\0\0", "VH"}) {
        const auto sector = sectorWith(tag);
        RaidMetadataRecord record;
        std::memset(&record, 0xEE, sizeof(record));
        parseMetadata(sector.data(), &record);
        EXPECT_EQ(record.Valid, 0) << tag;
        const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
        // Every byte before Valid must still be 0xEE. An untagged sector therefore sets Valid to 0
        // and leaves the rest of the record as the caller had it.
        for (std::size_t i = 0; i < offsetof(RaidMetadataRecord, Valid); ++i)
            ASSERT_EQ(bytes[i], 0xEE) << "byte " << i << " changed for tag " << tag;
    }
}

TEST(BuildMetadataRecord, FreshRecordForOnePort) {
    RaidMetadataRecord record;
    std::memset(&record, 0xEE, sizeof(record));
    // The 0xEE fill checks that the builder clears every byte, padding included. memcmp compares
    // the whole record against one value-initialized with {}, which is all zeros apart from the
    // fields set below.
    buildMetadataRecord(&record, kModeMirror, 1);

    RaidMetadataRecord expected{};
    expected.Magic[0] = 'H';
    expected.Magic[1] = 'V';
    // The builder stores level 2 for kModeMirror, and the member port is the port it was passed.
    expected.Level = 2;
    expected.MemberPort = 1;
    expected.Valid = 1;
    EXPECT_EQ(std::memcmp(&record, &expected, sizeof(record)), 0);
    // Written to disk, the low bytes of Valid give the 01 00 00 at offset 76.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    EXPECT_EQ(bytes[76], 0x01);
    EXPECT_EQ(bytes[77], 0x00);
    EXPECT_EQ(bytes[78], 0x00);
}

// The sizes follow from taking each disk's last LBA less 15. For last LBAs 1'000'000 and
// 2'000'000, mirror takes the smaller, 1'000'000 - 15 = 999'985. Stripe doubles that to 1'999'970.
// JBOD adds 999'985 + 1'999'985 = 2'999'970. Swapping the two disks leaves the stripe size
// unchanged.
TEST(RaidSizeSectors, DisksOnPortsZeroAndOne) {
    struct Case {
        uint8_t mode;
        uint64_t lastLba0, lastLba1;
        std::optional<uint32_t> size;
    };
    // The 32-bit cases work as follows. Two 2 TB disks stripe to 2 × 3'907'029'152 =
    // 7'814'058'304, which is past 0xFFFFFFFF, so the answer is none. 0x8000000E less 15 is
    // 0x7FFFFFFF, which doubles to 0xFFFFFFFE and still fits. One sector more doubles to
    // 0x100000000 and gives none.
    const Case cases[] = {
        {kModeStripe, 1'000'000, 2'000'000, 1'999'970},
        {kModeMirror, 1'000'000, 2'000'000, 999'985},
        {kModeJbod, 1'000'000, 2'000'000, 2'999'970},
        {kModeStripe, 2'000'000, 1'000'000, 1'999'970},
        {5, 1'000'000, 2'000'000, 1'000'000},  // an unknown mode records the smaller last LBA
        {kModePlain, 1'000'000, 2'000'000, 0},
        // Sizes past the sector's 32-bit field are none, never wrapped.
        {kModeJbod, 0xF000'0000u, 0x2000'0000u, std::nullopt},
        {kModeStripe, 3'907'029'167u, 3'907'029'167u, std::nullopt},  // two 2 TB disks
        {kModeMirror, 3'907'029'167u, 3'907'029'167u, 3'907'029'152u},
        {kModeStripe, 0x8000'000Eu, 0x8000'000Fu, 0xFFFF'FFFEu},  // the largest stripe that fits
        {kModeStripe, 0x8000'000Fu, 0x8000'0010u, std::nullopt},
    };
    // A disk on port 2 beside the pair counts for nothing.
    for (const Case& c : cases)
        for (const bool third : {false, true})
            EXPECT_EQ(raidSizeSectors(c.mode, {c.lastLba0, c.lastLba1, 5'000'000}, {true, true, third}),
                      c.size)
                << "mode " << int(c.mode) << " last LBAs " << c.lastLba0 << ", " << c.lastLba1 << " port 2 "
                << third;
}

// makesVolume answers true for port 0 or 1 when both of those ports hold a disk. Otherwise it
// answers true for any port that holds a disk. Port numbers outside 0 to 2 give false, as the last
// two checks show.
TEST(VolumeRule, PortsZeroAndOneWhenBothHoldADiskOtherwiseEveryDisk) {
    struct Case {
        PortDisks disks;
        std::array<bool, 3> members;
    };
    const Case cases[] = {
        {{true, true, true}, {true, true, false}},      {{true, true, false}, {true, true, false}},
        {{true, false, true}, {true, false, true}},     {{false, true, true}, {false, true, true}},
        {{true, false, false}, {true, false, false}},   {{false, false, true}, {false, false, true}},
        {{false, false, false}, {false, false, false}},
    };
    for (const Case& c : cases)
        for (int port = 0; port < 3; ++port)
            EXPECT_EQ(makesVolume(c.disks, port), c.members[port])
                << "disks " << c.disks[0] << c.disks[1] << c.disks[2] << " port " << port;
    EXPECT_FALSE(makesVolume({true, true, true}, 3));
    EXPECT_FALSE(makesVolume({true, true, true}, -1));
}

// Without the pair, only the present disks count. Ports 1 and 2 with last LBAs 1'000'000 and
// 3'000'000 stripe to 2 × 999'985 = 1'999'970 and join as JBOD to 999'985 + 2'999'985 = 3'999'970.
// An absent port is ignored whatever last LBA it carries. With the pair, the unknown mode 5 gives
// the smaller last LBA, but here the unknown mode 7 gives 0.
TEST(RaidSizeSectors, WithoutThePairTheSizeNeverExceedsTheDisks) {
    struct Case {
        uint8_t mode;
        uint64_t lastLba[3];
        bool present[3];
        std::optional<uint32_t> size;
    };
    const Case cases[] = {
        // Ports 1 and 2.
        {kModeStripe, {0, 1'000'000, 3'000'000}, {false, true, true}, 1'999'970},
        {kModeMirror, {0, 1'000'000, 3'000'000}, {false, true, true}, 999'985},
        {kModeJbod, {0, 1'000'000, 3'000'000}, {false, true, true}, 3'999'970},
        // Ports 0 and 2.
        {kModeMirror, {4'000'000, 0, 2'000'000}, {true, false, true}, 1'999'985},
        // One disk: its own sectors whatever the mode.
        {kModeStripe, {0, 1'000'000, 0}, {false, true, false}, 999'985},
        {kModeMirror, {1'000'000, 0, 0}, {true, false, false}, 999'985},
        {kModeJbod, {0, 0, 1'000'000}, {false, false, true}, 999'985},
        // Tiny disks and no disk saturate at 0.
        {kModeStripe, {0, 10, 20}, {false, true, true}, 0},
        {kModeJbod, {0, 0, 0}, {false, false, false}, 0},
        // Sizes past 32 bits are none.
        {kModeJbod, {0, 0xF000'0000u, 0xF000'0000u}, {false, true, true}, std::nullopt},
        {kModeStripe, {0xF000'0000u, 0, 0xF000'0000u}, {true, false, true}, std::nullopt},
        // A stale last LBA of an absent port counts for nothing.
        {kModeMirror, {500, 1'000'000, 0}, {false, true, false}, 999'985},
        {7, {0, 1'000'000, 2'000'000}, {false, true, true}, 0},
        {kModePlain, {0, 1'000'000, 2'000'000}, {false, true, true}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(raidSizeSectors(c.mode, {c.lastLba[0], c.lastLba[1], c.lastLba[2]},
                                  {c.present[0], c.present[1], c.present[2]}),
                  c.size)
            << "mode " << int(c.mode) << " present " << c.present[0] << c.present[1] << c.present[2];
}

}  // namespace
