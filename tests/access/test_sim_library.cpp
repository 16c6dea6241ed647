// The library's command layer against emulated bridges: the bridge answers
// what the library expects, and a seeded image holds exactly the sector
// that configuring the same mode writes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "access/bridge_table.h"
#include "access/commands.h"
#include "access/controller_table.h"
#include "access/hvaccess.h"
#include "access/platform/sim/disk_image.h"
#include "access/platform/sim/identify_data.h"
#include "access/platform/sim/sim_platform.h"
#include "tests/support/enclosure_builder.h"
#include "tests/support/sim_fixture.h"

namespace {

using hvtest::EnclosureBuilder;
using hvtest::SimBridge;
using hvtest::simDisk;
using hvtest::SimPort;

// Every name-based call below finds bridge table entry 0 by this string, and it is also the name
// copied into that entry's Name field.
constexpr const char* kName = "usb\\vid_4856&pid_0710\\0001";

// Reads the 512-byte sector at byte offset lba * 512. EXPECT rather than ASSERT lets the caller
// continue, and a failed read leaves the vector's zero fill, so the caller's comparison fails
// instead of crashing.
std::vector<uint8_t> fileSector(const std::filesystem::path& file, uint64_t lba) {
    std::vector<uint8_t> bytes(512);
    const int fd = ::open(file.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << file;
    EXPECT_EQ(::pread(fd, bytes.data(), 512, static_cast<off_t>(lba * 512)), 512);
    ::close(fd);
    return bytes;
}

// Fixture that puts one enclosure in place and points the library's global bridge table at it.
class SimWithLibrary : public hvtest::SimEnclosureTest {
protected:
    // Device table entry 0 names the first bridge of the installed enclosure.
    void installWithTable(const EnclosureBuilder& enclosure) {
        // install must come first, because the device path below is read from the recorder
        // snapshot it produces.
        install(enclosure);
        const auto snapshot = recorder().snapshot();
        // Clears entries left by an earlier install, since one test can call this several times in
        // a loop.
        std::memset(bridgeTable, 0, sizeof bridgeTable);
        std::strcpy(bridgeTable[0].Name, kName);
        std::strcpy(bridgeTable[0].Interface.DevicePath, (*snapshot.diskInterfaces)[1].c_str());
        bridgeCount = 1;
    }
    // Resets the library's global counts before the base teardown so the next test starts with
    // empty tables.
    void TearDown() override {
        bridgeCount = 0;
        controllerCount = 0;
        SimEnclosureTest::TearDown();
    }
};

TEST_F(SimWithLibrary, IdentityTestAndChipKindFollowTheChipAndProbe) {
    struct Case {
        const char* chip;
        bool memoryProbe;
        int ours;
        int probe;
        uint16_t kind;
    };
    // The h749 row shows that a probe answer makes a bridge ours while chipKind still returns
    // kChipUnknown for it. The x123 rows show that without a probe only the chip name decides.
    const Case cases[] = {
        {"h712", true, 1, 1, kChipH712},    {"h716", false, 1, 0, kChipH716},
        {"x123", true, 1, 1, kChipUnknown}, {"x123", false, 0, 0, kChipUnknown},
        {"h749", true, 1, 1, kChipUnknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + (c.memoryProbe ? " probe" : ""));
        EnclosureBuilder e;
        e.add(
            SimBridge{.chip = c.chip, .serial = "0001", .memoryProbe = c.memoryProbe, .ports = {simDisk(0)}});
        installWithTable(e);
        EXPECT_EQ(isOurBridge(&bridgeTable[0]), c.ours);
        EXPECT_EQ(memoryProbe(&bridgeTable[0]), c.probe);
        EXPECT_EQ(chipKind(kName), c.kind);
        // Expects 1 when the bridge answers the memory probe or the chip name starts with 'h'. So
        // "h716" without a probe expects 1 and "x123" without one expects 0.
        EXPECT_EQ(vendorModeCommand(&bridgeTable[0]), c.memoryProbe || c.chip[0] == 'h' ? 1 : 0);
    }
}

TEST_F(SimWithLibrary, PortReadsAndQueriesAnswerAsTheLibraryExpects) {
    EnclosureBuilder e;
    // Port 2 holds a packet device, which the status register reports with its own bit next to the
    // present bit.
    SimPort packet{.port = 2, .packet = true};
    e.add(SimBridge{.serial = "0001",
                    .info = std::array<uint8_t, 4>{0x12, 0x34, 0x0A, 0x05},
                    .ports = {simDisk(1, 2'000'001), packet}});
    installWithTable(e);
    uint8_t status[1] = {};
    ASSERT_EQ(readBridgeMemoryByName(kName, status, kPortStatusAddress, 1), 1);
    EXPECT_EQ(status[0], PortStatusRegister::kPort1Present | PortStatusRegister::kPort2Present |
                             PortStatusRegister::kPort2Packet);
    uint8_t identify[512];
    // Port 1 identifies with last argument 0, the packet device on port 2 needs 1, and empty port
    // 0 fails.
    EXPECT_EQ(identifyByName(kName, identify, 1, 0), 1);
    EXPECT_EQ(identifyByName(kName, identify, 2, 1), 1);
    EXPECT_EQ(identifyByName(kName, identify, 0, 0), 0);
    uint8_t sector[512];
    // The port 1 disk has 2,000,001 sectors, so LBA 2,000,000 is its last readable sector.
    EXPECT_EQ(readMetadataSector(kName, sector, 2'000'000, 1), 1);
    EXPECT_EQ(readMetadataSector(kName, sector, 2'000'015, 1), 0);  // past the disk's end
    EXPECT_EQ(flushCache(kName, 1), 1);
    // Flushing empty port 0 fails just as identify did.
    EXPECT_EQ(flushCache(kName, 0), 0);
    EXPECT_EQ(readSectors(kName, 0, sector, 512), 1);
    uint8_t info[16];
    uint32_t reported = 0;
    ASSERT_EQ(readInfoBlock(kName, info, 16, &reported), 1);
    EXPECT_EQ(info[0], kInfoCodeBytes[0]);
    EXPECT_EQ(info[1], kInfoCodeBytes[1]);
    EXPECT_EQ(std::vector<uint8_t>(info + 4, info + 8), (std::vector<uint8_t>{0x12, 0x34, 0x0A, 0x05}));
    // A bridge whose info block carries these bytes still reports no vendor id.
    EXPECT_EQ(readVendorId(kName), -1);
    // Exactly one pass-through with opcode 0xFF was recorded, and the last pass-through succeeded.
    EXPECT_EQ(recorder().commandCount([](const hvtest::PassThroughCall& c) { return c.opcode() == 0xFF; }),
              1u);
    EXPECT_TRUE(recorder().passThroughs().back().ok);
}

struct ConfigureCase {
    const char* name;
    std::vector<int> ports;
    // The seeded images store this value as their raid field, and configure receives it minus one
    // as RaidLevel.
    int mode;
    bool written = true;  // false: the volume's size does not fit the sector, nothing is written
};

class SeedMatchesConfigure : public hvtest::SimEnclosureTest,
                             public ::testing::WithParamInterface<ConfigureCase> {
protected:
    void TearDown() override {
        bridgeCount = 0;
        controllerCount = 0;
        SimEnclosureTest::TearDown();
    }
};

TEST_P(SeedMatchesConfigure, SectorForSector) {
    // Indexed by port number, so each port keeps a fixed disk size in every case.
    const uint64_t sectors[3] = {3'907'029'168ull, 1'953'525'168ull, 500'001};
    auto bridgeOf = [&](bool seeded, const char* stem) {
        SimBridge bridge{.serial = "0001"};
        for (int port : GetParam().ports) {
            SimPort disk = simDisk(port, sectors[port]);
            disk.image = std::string(stem) + std::to_string(port) + ".img";
            // Only the seeded images carry the mode. The configured ones start blank and get
            // theirs from configure.
            if (seeded) disk.raid = GetParam().mode;
            bridge.ports.push_back(disk);
        }
        EnclosureBuilder e;
        e.add(bridge);
        return e;
    };
    // The seeded images come into being when an enclosure naming them is read.
    hvplatform::SimPlatform seeded(dir().write("seeded.json", bridgeOf(true, "seeded").json()).string());
    ASSERT_EQ(seeded.lastError(), "");

    install(bridgeOf(false, "configured"));
    const auto snapshot = recorder().snapshot();
    std::memset(bridgeTable, 0, sizeof bridgeTable);
    std::strcpy(bridgeTable[0].Name, kName);
    std::strcpy(bridgeTable[0].Interface.DevicePath, (*snapshot.diskInterfaces)[1].c_str());
    bridgeCount = 1;
    // Controller entry 0 is filled the way configure reads it: presence, identify data and the
    // last LBA taken from that identify data.
    ControllerEntry& entry = controllerTable[0];
    std::memset(&entry, 0, sizeof entry);
    std::strcpy(entry.Name, kName);
    for (int port : GetParam().ports) {
        entry.Ports[port].Present = 1;
        ASSERT_EQ(identifyByName(kName, entry.Identify[port], port, 0), 1);
        hvplatform::sim::Sector identify;
        std::memcpy(identify.data(), entry.Identify[port], 512);
        entry.LastLba[port] = hvplatform::sim::lastLbaOf(identify);
    }
    controllerCount = 1;
    RaidRequest request{};
    // For example, mode 2 (mirror) is sent as RaidLevel 1.
    request.RaidLevel = static_cast<uint8_t>(GetParam().mode - 1);
    // Returns 0 for the JBOD case beside a plain disk, and the sector checks then expect zeros
    // everywhere.
    ASSERT_EQ(configure(0, 1, &request, 0, nullptr, 0), GetParam().written);

    // A disk on port 2 beside the pair on ports 0 and 1 is not in the volume.
    const bool pair = GetParam().ports.size() == 3;
    for (int port : GetParam().ports) {
        SCOPED_TRACE(port);
        // For example, if LastLba is 500,000, the sector read is 499,986.
        const uint64_t lba = entry.LastLba[port] - 14u;
        const auto written = fileSector(dir() / ("configured" + std::to_string(port) + ".img"), lba);
        // A written sector starts with 'H'. The plain disk on port 2 in the three-port layouts
        // stays zero.
        EXPECT_EQ(written[0], GetParam().written && !(pair && port == 2) ? 'H' : 0);
        // Seeded and configured images must match byte for byte, including where both are still
        // zero.
        EXPECT_EQ(fileSector(dir() / ("seeded" + std::to_string(port) + ".img"), lba), written);
    }
}

// Each case's name becomes its test name suffix. JbodWithoutPort1 is expected to write, unlike
// JbodBesideAPlainDisk.
INSTANTIATE_TEST_SUITE_P(Layouts, SeedMatchesConfigure,
                         ::testing::Values(ConfigureCase{"StripeBesideAPlainDisk", {0, 1, 2}, 1},
                                           ConfigureCase{"MirrorBesideAPlainDisk", {0, 1, 2}, 2},
                                           ConfigureCase{"JbodBesideAPlainDisk", {0, 1, 2}, 3, false},
                                           ConfigureCase{"MirrorAlone", {0}, 2},
                                           ConfigureCase{"StripeWithoutPort0", {1, 2}, 1},
                                           ConfigureCase{"JbodWithoutPort1", {0, 2}, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
