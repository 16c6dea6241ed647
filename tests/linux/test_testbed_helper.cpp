// The pass-through helper's request handling on a testbed node, reached
// through the Linux backend as a user without CAP_SYS_RAWIO reaches it
// (tests/linux/support/testbed_helper.h). Before each sector command the
// helper asks the disk on the port itself, so a disk swapped behind the
// bridge since the library's IDENTIFY takes nothing meant for the disk
// before it, and a node without disk sequence numbers reads and writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "access/identify_sectors.h"
#include "access/platform/linux/linux_platform.h"
#include "access/platform/sim/enclosure_loader.h"
#include "tests/linux/support/emulated_device.h"
#include "tests/linux/support/ioctl_handlers.h"
#include "tests/linux/support/standard_machine.h"
#include "tests/linux/support/testbed.h"
#include "tests/linux/support/testbed_helper.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace hvplatform;
using namespace hvlinuxtest;

constexpr uint64_t kPort0Sectors = 20000;
constexpr uint64_t kOldSectors = 24000;  // port 1 before the swap
constexpr uint64_t kNewSectors = 30000;  // and after it
constexpr uint32_t kPort0Sector = kPort0Sectors - 15;
constexpr uint32_t kOldSector = kOldSectors - 15;
constexpr uint32_t kNewSector = kNewSectors - 15;

sim::BridgeConfig bridgeConfig(const hvtest::TempDir& dir, uint64_t port1Sectors, const char* port1Image) {
    sim::BridgeConfig config;
    config.serial = machine::kDiskBridgeSerial;
    config.descriptor = "h712";
    const auto disk = [&](int port, uint64_t sectors, const std::string& imageName) {
        sim::PortConfig disk;
        disk.port = port;
        disk.model = "DISK " + std::to_string(port);
        disk.serial = imageName;
        disk.sectors = sectors;
        disk.image = dir / imageName;
        return disk;
    };
    config.ports = {disk(0, kPort0Sectors, "p0.img"), disk(1, port1Sectors, port1Image)};
    return config;
}

std::unique_ptr<sim::EmulatedBridge> openBridge(const sim::BridgeConfig& config) {
    std::string error;
    auto bridge = sim::openEmulatedBridge(config, 0, error);
    EXPECT_TRUE(bridge) << error;
    return bridge;
}

std::vector<uint8_t> fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> sectorOf(const std::filesystem::path& image, uint32_t lba) {
    const std::vector<uint8_t> bytes = fileBytes(image);
    const std::size_t at = std::size_t{lba} * 512;
    if (bytes.size() < at + 512) return std::vector<uint8_t>(512);
    return {bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + 512)};
}

bool isIdentifyOfPort1(const SgRequest& r) {
    return r.cdb.size() == 12 && r.cdb[0] == 0xDF && r.cdb[10] == 0x10 && r.cdb[11] == 0xEC;
}

std::vector<uint8_t> identifyCdb(int port) {
    const uint8_t device[] = {0x00, 0x10, 0x80};
    return {0xDF, 0x10, 0, 2, 0, 0, 0, 0, 0, 0, device[port], 0xEC};
}

// READ or WRITE SECTOR(S) EXT of one sector, as the library lays out the LBA.
std::vector<uint8_t> sectorCdb(bool write, uint32_t lba, int port) {
    const uint8_t device[] = {0x40, 0x50, 0xC0};
    std::vector<uint8_t> cdb = {0x85, 0x09, 0x0B, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, device[port], 0x24, 0};
    if (write) {
        cdb[1] = 0x0B;
        cdb[2] = 0x03;
        cdb[14] = 0x34;
    }
    cdb[7] = static_cast<uint8_t>(lba >> 24);
    cdb[8] = static_cast<uint8_t>(lba);
    cdb[10] = static_cast<uint8_t>(lba >> 8);
    cdb[12] = static_cast<uint8_t>(lba >> 16);
    return cdb;
}

// sdb of the standard machine, answered by a bridge whose port 1 holds
// the old disk until the first IDENTIFY DEVICE of that port has been
// answered, and the new disk from then on; port 0's disk stays.
class TestbedHelper : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Testbed::active()) GTEST_SKIP() << "needs umockdev-wrapper";
        before_ = openBridge(bridgeConfig(dir_, kOldSectors, "old.img"));
        after_ = openBridge(bridgeConfig(dir_, kNewSectors, "new.img"));
        ASSERT_TRUE(before_ && after_);
        bed_.add(machine::standardMachine().records);
        bed_.attach("/dev/sdb", disk_.handler());
        std::unique_ptr<linuxsys::PassThroughHelper> helper = startTestbedHelper();
        ASSERT_TRUE(helper);
        platform_ = makeLinuxPlatform(std::move(helper));
        const DeviceSnapshot snap = platform_->snapshot();
        ASSERT_TRUE(snap.diskInterfaces && !snap.diskInterfaces->empty());
        path_ = snap.diskInterfaces->front();
        ASSERT_NE(path_.find("usbstor"), std::string::npos);
    }

    PassThroughResult send(const std::vector<uint8_t>& cdb, bool out, uint8_t* buffer, uint32_t length) {
        return platform_->scsiPassThrough(path_, out ? Direction::Out : Direction::In, cdb.data(), cdb.size(),
                                          buffer, length, 10);
    }

    std::filesystem::path image(const char* name) const { return dir_ / name; }

    hvtest::TempDir dir_;
    std::unique_ptr<sim::EmulatedBridge> before_, after_;
    std::atomic<bool> swapped_ = false;
    SgDevice disk_{[this](const SgRequest& r, uint8_t* data) {
        const bool swapsNow = isIdentifyOfPort1(r) && !swapped_;
        const SgReply reply = emulatedReply(swapped_ ? *after_ : *before_, r, data);
        if (swapsNow) swapped_ = true;
        return reply;
    }};
    Testbed bed_;
    std::unique_ptr<Platform> platform_;
    std::string path_;
};

TEST_F(TestbedHelper, ADiskSwappedSinceTheLibrarysIdentifyTakesNothingMeantForTheOneBefore) {
    uint8_t identify[kIdentifySize] = {};
    ASSERT_TRUE(send(identifyCdb(1), false, identify, sizeof identify).ok);
    ASSERT_EQ(lastLbaFromIdentify(identify), kOldSectors - 1) << "the old disk answered";
    ASSERT_TRUE(swapped_);

    const std::vector<std::vector<uint8_t>> images = {fileBytes(image("p0.img")), fileBytes(image("old.img")),
                                                      fileBytes(image("new.img"))};
    const std::size_t sent = disk_.requests().size();
    std::vector<uint8_t> pattern(512);
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(0xA5 ^ i);
    std::vector<uint8_t> read(512);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(send(sectorCdb(true, kOldSector, 1), true, pattern.data(), 512).ok);
    EXPECT_FALSE(send(sectorCdb(false, kOldSector, 1), false, read.data(), 512).ok);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(
        said.find("hvraid-passthrough refused a command for /dev/sdb: WRITE SECTOR(S) EXT of LBA 23985 on "
                  "port 1 is not the metadata sector of the disk there (LBA 29985); nothing was sent"),
        std::string::npos)
        << said;

    // The node saw the helper's own IDENTIFYs and nothing else; no image changed.
    const std::vector<SgRequest> requests = disk_.requests();
    ASSERT_EQ(requests.size(), sent + 2);
    for (std::size_t i = sent; i < requests.size(); ++i) EXPECT_TRUE(isIdentifyOfPort1(requests[i]));
    EXPECT_EQ(fileBytes(image("p0.img")), images[0]);
    EXPECT_EQ(fileBytes(image("old.img")), images[1]);
    EXPECT_EQ(fileBytes(image("new.img")), images[2]);

    // The new disk's own sector, with no IDENTIFY of the library's since the swap.
    EXPECT_TRUE(send(sectorCdb(true, kNewSector, 1), true, pattern.data(), 512).ok);
    EXPECT_EQ(sectorOf(image("new.img"), kNewSector), pattern);
    std::fill(read.begin(), read.end(), 0);
    EXPECT_TRUE(send(sectorCdb(false, kNewSector, 1), false, read.data(), 512).ok);
    EXPECT_EQ(read, pattern);
    EXPECT_EQ(fileBytes(image("old.img")), images[1]);
}

// The kernel numbers no disk sequence on this node (BLKGETDISKSEQ fails,
// as before Linux 5.15): the helper reads and writes its sectors all the same.
TEST_F(TestbedHelper, ANodeWithoutDiskSequenceNumbersReadsAndWritesItsMetadataSectors) {
    {
        const int fd = ::open("/dev/sdb", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        uint64_t sequence = 0;
        EXPECT_NE(::ioctl(fd, BLKGETDISKSEQ, &sequence), 0) << "the testbed node numbers its disk";
        ::close(fd);
    }
    std::vector<uint8_t> pattern(512);
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(0x3C ^ i);
    EXPECT_TRUE(send(sectorCdb(true, kPort0Sector, 0), true, pattern.data(), 512).ok);
    EXPECT_EQ(sectorOf(image("p0.img"), kPort0Sector), pattern);
    std::vector<uint8_t> read(512);
    EXPECT_TRUE(send(sectorCdb(false, kPort0Sector, 0), false, read.data(), 512).ok);
    EXPECT_EQ(read, pattern);
}

}  // namespace
