// Disks of every size through the emulated bridge: the capacity read from
// IDENTIFY, what configure answers, and every byte of the disk images
// afterwards. A disk or a volume that the metadata's 32-bit fields cannot
// describe is refused whole: no sector is read at a wrapped address and no
// command writes anything.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "access/bridge_table.h"
#include "access/controller_table.h"
#include "access/hvaccess.h"
#include "tests/access/answering_platform.h"
#include "tests/access/controller_test_support.h"

namespace {

using hvtest::EnclosureBuilder;
using hvtest::SimBridge;
using hvtest::SimPort;
using Sector = std::array<uint8_t, 512>;
using SectorMap = std::map<uint64_t, Sector>;

constexpr uint64_t k2To32 = uint64_t{1} << 32;
constexpr uint64_t k4TB = 7'814'037'168;
constexpr uint64_t k2TB = 3'907'029'168;

std::string imageName(int port) { return "disk" + std::to_string(port) + ".img"; }

// The metadata LBA of a disk, and where a 32-bit reading of its count would put it.
uint64_t metadataLba(uint64_t sectors) { return sectors - 15; }
uint64_t wrappedMetadataLba(uint64_t sectors) { return static_cast<uint32_t>(sectors - 1) - 14u; }

// Every byte of a sparse image: the sectors of its data extents must be the
// map's (zero when not in it) and the map's sectors must read as given.
void expectImageHolds(const std::filesystem::path& image, const SectorMap& expected) {
    const int fd = ::open(image.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0) << image;
    auto readSector = [&](uint64_t lba) {
        Sector sector{};
        EXPECT_EQ(::pread(fd, sector.data(), sector.size(), static_cast<off_t>(lba * 512)), 512) << lba;
        return sector;
    };
    const off_t end = ::lseek(fd, 0, SEEK_END);
    for (off_t data = ::lseek(fd, 0, SEEK_DATA); data >= 0 && data < end;) {
        const off_t hole = ::lseek(fd, data, SEEK_HOLE);
        // A few sectors are written; an extent this large means the file
        // system does not report holes, and terabytes would be read.
        if (hole - data > (off_t{64} << 20)) {
            ADD_FAILURE() << image << ": the file system shows no holes in the sparse image";
            break;
        }
        for (uint64_t lba = static_cast<uint64_t>(data) / 512; lba * 512 < static_cast<uint64_t>(hole);
             ++lba) {
            const auto it = expected.find(lba);
            EXPECT_EQ(readSector(lba), it == expected.end() ? Sector{} : it->second)
                << image.filename() << " sector " << lba;
        }
        data = ::lseek(fd, hole, SEEK_DATA);
    }
    for (const auto& [lba, sector] : expected)
        EXPECT_EQ(readSector(lba), sector) << image.filename() << " sector " << lba;
    ::close(fd);
}

// The sector configure writes on `port` of a pair of disks.
Sector pairSector(uint8_t level, int port, uint32_t size, const SimPort& partner) {
    Sector sector = hvtest::metadataSector(level, static_cast<uint8_t>(port), size);
    std::memcpy(&sector[16], hvtest::ataString(*partner.serial, 20).data(), 20);
    std::memcpy(&sector[36], hvtest::ataString(*partner.model, 40).data(), 40);
    return sector;
}

bool isMetadataCommand(const hvtest::PassThroughCall& call) { return call.opcode() == 0x85; }
bool isWriteOrFlush(const hvtest::PassThroughCall& call) {
    return (isMetadataCommand(call) && call.cdb[14] == 0x34) || call.opcode() == 0xA1;
}
uint32_t commandLba(const hvtest::PassThroughCall& call) {
    const auto& c = call.cdb;
    return uint32_t{c[7]} << 24 | uint32_t{c[12]} << 16 | uint32_t{c[10]} << 8 | c[8];
}

TEST(BigDisks, CapacityAndConfigureByDiskSize) {
    struct Case {
        const char* what;
        uint64_t sectors[2];
        uint32_t units[2];  // Capacity, 32-MiB units
        uint8_t raidLevel;  // 0 stripe, 1 mirror, 2 JBOD, 3 plain disks
        bool written;
        uint32_t size;  // the size field of a written volume
    };
    const Case cases[] = {
        {"28-bit boundary", {0x0FFF'FFFF, 0x1000'0000}, {4095, 4096}, 0, true, 2 * (0x0FFF'FFFE - 15)},
        {"just under 2^32, mirror", {k2To32 - 1, k2To32 - 1}, {65535, 65535}, 1, true, 0xFFFF'FFFE - 15},
        {"just under 2^32, plain disks", {k2To32 - 1, 1'000'000}, {65535, 15}, 3, true, 0},
        {"just under 2^32, stripe too large for the size field",
         {k2To32 - 1, k2To32 - 1},
         {65535, 65535},
         0,
         false,
         0},
        {"just over 2^32 beside a small disk, mirror", {k2To32, 1'000'000}, {65536, 15}, 1, false, 0},
        // Its sector lies beyond 32 bits, so it carries no metadata to clear.
        {"just over 2^32 beside a small disk, plain disks", {1'000'000, k2To32 + 1}, {15, 65536}, 3, true, 0},
        {"4 TB, stripe", {k4TB, k4TB}, {119'232, 119'232}, 0, false, 0},
        {"4 TB, mirror", {k4TB, k4TB}, {119'232, 119'232}, 1, false, 0},
        {"4 TB, JBOD", {k4TB, k4TB}, {119'232, 119'232}, 2, false, 0},
        {"two 2 TB disks, stripe", {k2TB, k2TB}, {59'616, 59'616}, 0, false, 0},
        {"two 2 TB disks, JBOD", {k2TB, k2TB}, {59'616, 59'616}, 2, false, 0},
        {"two 2 TB disks, mirror", {k2TB, k2TB}, {59'616, 59'616}, 1, true, k2TB - 16},
        // Each disk gives its sectors below the metadata sector's tail of 16.
        {"a JBOD of exactly 0xFFFFFFFF sectors",
         {0x8000'0010, 0x8000'000F},
         {32'768, 32'768},
         2,
         true,
         0xFFFF'FFFF},
        {"a JBOD of one sector more", {0x8000'0010, 0x8000'0010}, {32'768, 32'768}, 2, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimPort disks[2];
        SimBridge bridge;
        for (int p = 0; p < 2; ++p) {
            disks[p] = hvtest::simDisk(p, c.sectors[p]);
            disks[p].image = imageName(p);
            bridge.ports.push_back(disks[p]);
        }
        hvtest::CommandEnclosure enclosure(EnclosureBuilder{}.add(bridge));

        // A pattern where a wrapped reading would put the metadata sector,
        // and at the disk's own metadata sector when it has none.
        SectorMap images[2];
        for (int p = 0; p < 2; ++p) {
            const uint64_t wrapped = wrappedMetadataLba(c.sectors[p]);
            if (wrapped != metadataLba(c.sectors[p]) && wrapped < c.sectors[p])
                images[p][wrapped] = hvtest::patternSector(0xA5);
            if (c.sectors[p] >= k2To32) images[p][metadataLba(c.sectors[p])] = hvtest::patternSector(0x5A);
            for (const auto& [lba, sector] : images[p])
                hvtest::writeImageSector(enclosure.dir() / imageName(p), lba, sector);
        }

        const auto found = hvtest::enumerate();
        ASSERT_EQ(found.count, 1);
        for (int p = 0; p < 2; ++p) {
            EXPECT_EQ(uint32_t{found.records[0].Sata[p].Capacity}, c.units[p]) << "port " << p;
            EXPECT_EQ(controllerTable[0].LastLba[p], c.sectors[p] - 1) << "port " << p;
            EXPECT_EQ(found.records[0].Sata[p].PortState, 1) << "port " << p << ": no volume";
        }
        for (const auto& call : enclosure.recorder().passThroughs()) {
            if (!isMetadataCommand(call)) continue;
            const int port = call.cdb[13] == 0x40 ? 0 : 1;
            EXPECT_LT(c.sectors[port], k2To32) << "a metadata read on port " << port;
            EXPECT_EQ(commandLba(call), metadataLba(c.sectors[port])) << "port " << port;
        }

        // Returning to plain disks clears metadata, so the disks that can
        // carry it get some, as an earlier configuration leaves it.
        const bool plain = c.raidLevel == 3;
        uint32_t writable = 0;
        for (int p = 0; p < 2; ++p) {
            if (c.sectors[p] >= k2To32) continue;
            ++writable;
            if (!plain) continue;
            images[p][metadataLba(c.sectors[p])] = hvtest::metadataSector(1, static_cast<uint8_t>(p));
            hvtest::writeImageSector(enclosure.dir() / imageName(p), metadataLba(c.sectors[p]),
                                     images[p][metadataLba(c.sectors[p])]);
        }

        enclosure.recorder().clear();
        RaidRequest request{};
        request.RaidLevel = c.raidLevel;
        request.MemberCount = 2;
        EXPECT_EQ(configure(0, 1, &request, 0, nullptr, 0), c.written);
        EXPECT_EQ(enclosure.recorder().commandCount(isWriteOrFlush), c.written ? 2 * writable : 0u);

        if (c.written) {
            for (int p = 0; p < 2; ++p) {
                if (c.sectors[p] >= k2To32) continue;
                images[p][metadataLba(c.sectors[p])] =
                    plain ? Sector{} : pairSector(c.raidLevel + 1, p, c.size, disks[1 - p]);
            }
        }
        for (int p = 0; p < 2; ++p) expectImageHolds(enclosure.dir() / imageName(p), images[p]);

        // Read back, the volume is there exactly when it was written.
        const auto again = hvtest::enumerate();
        ASSERT_EQ(again.count, 1);
        const bool volume = c.written && c.raidLevel != 3;
        EXPECT_EQ(again.records[0].Raid[0].PortState, volume ? 1 : 0);
        EXPECT_EQ(again.records[0].Raid[0].RaidMemberCount, volume ? 2 : 0);
        controllerCount = 0;
        bridgeCount = 0;
    }
}

// raidSizeFits answers what configure decides, from the exact sector
// counts that 32-MiB units round down (2^31 + 100 sectors read as 32,768
// units, the same as 2^31), and sends no command.
TEST(BigDisks, RaidSizeFitsAnswersAsConfigureDecides) {
    constexpr uint64_t k2To31 = uint64_t{1} << 31;
    struct Case {
        const char* what;
        uint64_t sectors[2];
        uint8_t raidLevel;
        bool fits;
    };
    const Case cases[] = {
        {"2^31 + 100 sectors each, stripe", {k2To31 + 100, k2To31 + 100}, 0, false},
        {"2^31 + 100 sectors each, JBOD", {k2To31 + 100, k2To31 + 100}, 2, false},
        {"2^31 + 100 sectors each, mirror", {k2To31 + 100, k2To31 + 100}, 1, true},
        {"the largest stripe", {k2To31 + 15, k2To31 + 15}, 0, true},
        {"one sector more, stripe", {k2To31 + 16, k2To31 + 16}, 0, false},
        {"the largest JBOD", {k2To31 + 16, k2To31 + 15}, 2, true},
        {"one sector more, JBOD", {k2To31 + 16, k2To31 + 16}, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimBridge bridge;
        for (int p = 0; p < 2; ++p) {
            SimPort disk = hvtest::simDisk(p, c.sectors[p]);
            disk.image = imageName(p);
            bridge.ports.push_back(disk);
        }
        hvtest::CommandEnclosure enclosure(EnclosureBuilder{}.add(bridge));
        ASSERT_EQ(hvtest::enumerate().count, 1);
        enclosure.recorder().clear();

        RaidRequest request{};
        request.RaidLevel = c.raidLevel;
        bool fits = !c.fits;
        EXPECT_TRUE(raidSizeFits(0, &request, &fits));
        EXPECT_EQ(fits, c.fits);
        EXPECT_TRUE(enclosure.recorder().passThroughs().empty());
        EXPECT_EQ(configure(0, 1, &request, 0, nullptr, 0), c.fits);
        EXPECT_EQ(enclosure.recorder().commandCount(isWriteOrFlush), c.fits ? 4u : 0u);

        // No controller, no request, no answer: nothing is said.
        fits = true;
        EXPECT_FALSE(raidSizeFits(1, &request, &fits));
        EXPECT_FALSE(raidSizeFits(-1, &request, &fits));
        EXPECT_TRUE(fits);
        EXPECT_FALSE(raidSizeFits(0, nullptr, &fits));
        EXPECT_FALSE(raidSizeFits(0, &request, nullptr));
        controllerCount = 0;
        bridgeCount = 0;
    }
}

// A 4 TB disk on port 2 beside the pair on ports 0 and 1 is not in the
// volume: it neither blocks the configuration nor gets a byte.
TEST(BigDisks, ABigDiskOutsideTheVolumeIsLeftAlone) {
    const uint64_t sectors[3] = {1'000'001, 2'000'001, k4TB};
    for (const uint8_t raidLevel : {uint8_t{0}, uint8_t{1}, uint8_t{2}, uint8_t{3}}) {
        SCOPED_TRACE("level " + std::to_string(raidLevel + 1));
        SimPort disks[3];
        SimBridge bridge;
        for (int p = 0; p < 3; ++p) {
            disks[p] = hvtest::simDisk(p, sectors[p]);
            disks[p].image = imageName(p);
            bridge.ports.push_back(disks[p]);
        }
        hvtest::CommandEnclosure enclosure(EnclosureBuilder{}.add(bridge));
        ASSERT_EQ(hvtest::enumerate().count, 1);
        const SectorMap big = {{metadataLba(k4TB), hvtest::patternSector(0x5A)},
                               {wrappedMetadataLba(k4TB), hvtest::patternSector(0xA5)}};
        for (const auto& [lba, sector] : big)
            hvtest::writeImageSector(enclosure.dir() / imageName(2), lba, sector);
        for (int p = 0; p < 2; ++p)
            hvtest::writeImageSector(enclosure.dir() / imageName(p), metadataLba(sectors[p]),
                                     hvtest::metadataSector(1, static_cast<uint8_t>(p)));

        RaidRequest request{};
        request.RaidLevel = raidLevel;
        EXPECT_TRUE(configure(0, 1, &request, 0, nullptr, 0));
        expectImageHolds(enclosure.dir() / imageName(2), big);
        for (const auto& call : enclosure.recorder().passThroughs())
            EXPECT_FALSE(isMetadataCommand(call) && call.cdb[13] == 0xC0) << "a metadata command to port 2";
        const uint32_t sizes[3] = {2 * (1'000'000 - 15), 1'000'000 - 15, 3'000'000 - 30};
        for (int p = 0; p < 2; ++p) {
            const Sector expected =
                raidLevel == 3 ? Sector{} : pairSector(raidLevel + 1, p, sizes[raidLevel], disks[1 - p]);
            expectImageHolds(enclosure.dir() / imageName(p), {{metadataLba(sectors[p]), expected}});
        }
        controllerCount = 0;
        bridgeCount = 0;
    }
}

}  // namespace
