// The library's command set through the Linux backend: every command block
// reaches the device node as the SG_IO request it must be, and an emulated
// bridge behind the node answers it.
#include <gtest/gtest.h>

#include <scsi/sg.h>

#include <cstring>
#include <functional>

#include "access/commands.h"
#include "access/platform/linux/linux_platform.h"
#include "access/platform/sim/enclosure_loader.h"
#include "tests/linux/support/emulated_device.h"
#include "tests/linux/support/standard_machine.h"
#include "tests/linux/support/testbed.h"
#include "tests/support/enclosure_builder.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace hvplatform;
using namespace hvlinuxtest;

// Size of each emulated disk; the bridge gets two of them, on ports 0 and 1.
constexpr uint64_t kSectors = 1'000'000;

class TestbedCommands : public ::testing::Test {
protected:
    // The enclosure is loaded first because disk_ reads enclosure_->bridges[0] on each request.
    // The testbed records and the /dev/sdb handler must be in place before makeLinuxPlatform takes
    // its snapshot. bridgeTable then gets the first disk interface path, so that the by-name
    // commands can find "bridge".
    void SetUp() override {
        if (!Testbed::active()) GTEST_SKIP() << "needs umockdev-wrapper";
        hvtest::EnclosureBuilder enclosure;
        hvtest::SimBridge bridge;
        bridge.serial = machine::kDiskBridgeSerial;
        bridge.ports = {hvtest::simDisk(0, kSectors), hvtest::simDisk(1, kSectors)};
        enclosure.add(bridge);
        const auto file = dir_.write("enclosure.json", enclosure.json());
        enclosure_ = sim::loadEnclosure(file);
        // The conditional keeps the failure message from dereferencing a null enclosure_.
        ASSERT_TRUE(enclosure_ && enclosure_->error.empty()) << (enclosure_ ? enclosure_->error : "");
        ASSERT_EQ(enclosure_->bridges.size(), 1u);

        bed_.add(machine::standardMachine().records);
        bed_.attach("/dev/sdb", disk_.handler());
        setPlatform(makeLinuxPlatform());
        const DeviceSnapshot snap = platform().snapshot();
        // Without a disk interface, bridgeTable would get no device path to open.
        ASSERT_TRUE(snap.diskInterfaces && !snap.diskInterfaces->empty());

        // Zeroing first leaves every byte after the strcpy'd name and path as NUL; bridgeCount 1
        // marks the single filled entry.
        std::memset(bridgeTable, 0, sizeof bridgeTable);
        std::strcpy(bridgeTable[0].Name, "bridge");
        std::strcpy(bridgeTable[0].Interface.DevicePath, snap.diskInterfaces->front().c_str());
        bridgeTable[0].Bus = kBusUsb;
        bridgeCount = 1;
    }

    // Resets the shared bridge table and uninstalls the platform, so no later test sees this
    // device node.
    void TearDown() override {
        bridgeCount = 0;
        setPlatform(nullptr);
    }

    hvtest::TempDir dir_;
    std::unique_ptr<sim::LoadedEnclosure> enclosure_;
    // Each SG_IO reaching /dev/sdb is passed to emulatedReply for the loaded bridge. The lambda
    // reads enclosure_ only when it is called, so disk_ can be built before SetUp fills
    // enclosure_.
    SgDevice disk_{[this](const SgRequest& r, uint8_t* data) {
        return emulatedReply(*enclosure_->bridges[0], r, data);
    }};
    Testbed bed_;
};

TEST_F(TestbedCommands, EveryCommandBlockAsTheDeviceNodeReceivesIt) {
    uint8_t buffer[512] = {};
    uint32_t reported = 0;
    // lastLba 999999: the metadata sector is LBA 999985 = 0x000F4231.
    const struct {
        const char* what;
        std::function<int()> send;
        std::optional<int> answer;  // absent: not looked at
        // The SG_DXFER constant expected in the request; direction and length are checked
        // together.
        int direction;
        std::vector<uint8_t> cdb;
        uint32_t length;
    } cases[] = {
        {"INQUIRY",
         [&] { return inquiryByName("bridge", buffer, 40); },
         1,
         SG_DXFER_FROM_DEV,
         {0x12, 0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0},
         40},
        {"IDENTIFY port 1",
         [&] { return identifyByName("bridge", buffer, 1, 0); },
         1,
         SG_DXFER_FROM_DEV,
         {0xDF, 0x10, 0, 2, 0, 0, 0, 0, 0, 0, 0x10, 0xEC},
         512},
        {"port status, 1 byte asked as 2",
         [&] { return readBridgeMemoryByName("bridge", buffer, 0x720F, 1); },
         1,
         SG_DXFER_FROM_DEV,
         {0xDF, 0x10, 0, 0, 1, 0, 0x72, 0x0F, 0, 0, 0, 0xFD},
         2},
        {"metadata read",
         [&] { return readMetadataSector("bridge", buffer, kSectors - 1, 0); },
         1,
         SG_DXFER_FROM_DEV,
         {0x85, 0x09, 0x0B, 0, 0, 0, 1, 0x00, 0x31, 0, 0x42, 0, 0x0F, 0x40, 0x24, 0},
         512},
        {"metadata write",
         [&] { return writeMetadataSector("bridge", buffer, kSectors - 1, 1); },
         1,
         SG_DXFER_TO_DEV,
         {0x85, 0x0B, 0x03, 0, 0, 0, 1, 0x00, 0x31, 0, 0x42, 0, 0x0F, 0x50, 0x34, 0},
         512},
        {"FLUSH CACHE port 1",
         [&] { return flushCache("bridge", 1); },
         1,
         SG_DXFER_NONE,
         {0xA1, 0x06, 0, 0, 0, 0, 0, 0, 0x50, 0xE7, 0, 0},
         0},
        {"READ(10) of sector 0",
         [&] { return readSectors("bridge", 0, buffer, 512); },
         1,
         SG_DXFER_FROM_DEV,
         {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0},
         512},
        {"information",
         [&] { return readInfoBlock("bridge", buffer, 16, &reported); },
         1,
         SG_DXFER_FROM_DEV,
         {0xE0, kInfoCodeBytes[0], kInfoCodeBytes[1], 0, 0, 0, 0, 0, 0, 0, 0, 0},
         16},
        {"mode command",
         [&] { return vendorModeCommand(&bridgeTable[0]); },
         std::nullopt,
         SG_DXFER_NONE,
         {0xFF, 0x04, kModeCommandBytes[0], kModeCommandBytes[1], kModeCommandBytes[2], 0, 0, 0, 0, 0, 0, 0},
         0},
        {"identifier query",
         [&] { return readVendorId("bridge"); },
         -1,
         SG_DXFER_FROM_DEV,
         {0xFF, 0x04, 0x3A, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0},
         512},
    };
    // The request count is taken before each send, so a command that issues none or several is
    // caught rather than checked against an older request.
    for (const auto& c : cases) {
        const std::size_t before = disk_.requests().size();
        const int answer = c.send();
        // The mode command's answer is not compared; the identifier query must answer -1 even
        // though its request still reaches the node.
        if (c.answer) {
            EXPECT_EQ(answer, *c.answer) << c.what;
        }
        const std::vector<SgRequest> seen = disk_.requests();
        ASSERT_EQ(seen.size(), before + 1) << c.what << ": one SG_IO per command";
        const SgRequest& r = seen.back();
        EXPECT_EQ(r.interfaceId, 'S') << c.what;
        EXPECT_EQ(r.direction, c.direction) << c.what;
        EXPECT_EQ(r.cdb, c.cdb) << c.what;
        EXPECT_EQ(r.dataLength, c.length) << c.what;
        // Every command is expected to carry a 10-second timeout.
        EXPECT_EQ(r.timeoutMs, 10000u) << c.what;
    }
}

// The bytes written to the metadata sector must arrive in the request's dataOut and come back
// unchanged on the read. INQUIRY through the table entry must return 40 bytes that name the chip.
TEST_F(TestbedCommands, DataCrossesTheNodeBothWays) {
    uint8_t written[512];
    // The pattern varies byte by byte and repeats every 256 bytes: byte 0 is 0x5A, byte 1 is 0x5B,
    // byte 255 is 0xA5, and byte 256 is 0x5A again.
    for (int i = 0; i < 512; ++i) written[i] = static_cast<uint8_t>(i ^ 0x5A);
    ASSERT_EQ(writeMetadataSector("bridge", written, kSectors - 1, 0), 1);
    EXPECT_EQ(disk_.requests().back().dataOut, std::vector<uint8_t>(written, written + 512));
    uint8_t read[512] = {};
    ASSERT_EQ(readMetadataSector("bridge", read, kSectors - 1, 0), 1);
    EXPECT_EQ(std::memcmp(read, written, 512), 0);

    uint8_t inquiryData[40] = {};
    uint32_t transferred = 0;
    ASSERT_EQ(inquiry(&bridgeTable[0], inquiryData, 40, &transferred), 1);
    EXPECT_EQ(transferred, 40u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiryData + 36), 4), "h712");
    EXPECT_EQ(isOurBridge(&bridgeTable[0]), 1);
    EXPECT_EQ(chipKind("bridge"), kChipH712);

    uint8_t status = 0;
    // The byte read from bridge memory must equal the status the emulated bridge reports for its
    // ports.
    ASSERT_EQ(readBridgeMemoryByName("bridge", &status, kPortStatusAddress, 1), 1);
    EXPECT_EQ(status, enclosure_->bridges[0]->portStatus());
}

// A command the device rejects answers 0, and a bridge name not in the table answers -1.
TEST_F(TestbedCommands, ACommandTheDeviceRejectsFails) {
    uint8_t buffer[512];
    // lastLba 13: the subtraction wraps to LBA 0xFFFFFFFF, past the disk's end.
    EXPECT_EQ(readMetadataSector("bridge", buffer, 13, 0), 0);
    // The LBA bytes sit at offsets 8, 10, 12 and 7, from low to high. 0x000F4231 gives 0x31, 0x42,
    // 0x0F and 0x00; wrapped, all four are 0xFF.
    EXPECT_EQ(disk_.requests().back().cdb, (std::vector<uint8_t>{0x85, 0x09, 0x0B, 0, 0, 0, 1, 0xFF, 0xFF, 0,
                                                                 0xFF, 0, 0xFF, 0x40, 0x24, 0}));
    // Only ports 0 and 1 have disks, so the emulated bridge refuses IDENTIFY on port 2.
    EXPECT_EQ(identifyByName("bridge", buffer, 2, 0), 0) << "no disk on port 2";
    EXPECT_EQ(inquiryByName("nobody", buffer, 40), -1);
}

}  // namespace
