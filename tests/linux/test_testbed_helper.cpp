// The pass-through helper's request handling on a testbed node, reached
// through the Linux backend as a user without CAP_SYS_RAWIO reaches it
// (tests/linux/support/testbed_helper.h). Before each sector command the
// helper asks the disk on the port itself, so a disk swapped behind the
// bridge since the library's IDENTIFY takes nothing meant for the disk
// before it, and a node without disk sequence numbers reads and writes.
// Its user may stop it: an answer, and a read-only flag, older than its
// bound at the command do not count, while a disk slow to answer its first
// IDENTIFY still reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "access/identify_sectors.h"
#include "access/platform/linux/linux_platform.h"
#include "access/platform/linux/passthrough_checks.h"
#include "access/platform/linux/passthrough_server.h"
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
using namespace std::chrono_literals;
using std::chrono::nanoseconds;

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
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes(in ? static_cast<std::size_t>(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

std::vector<uint8_t> sectorOf(const std::filesystem::path& image, uint32_t lba) {
    const std::vector<uint8_t> bytes = fileBytes(image);
    const std::size_t at = std::size_t{lba} * 512;
    if (bytes.size() < at + 512) return std::vector<uint8_t>(512);
    return {bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + 512)};
}

// A sector of 512 bytes that starts from `seed`, unlike a zero sector.
std::vector<uint8_t> patternOf(uint8_t seed) {
    std::vector<uint8_t> pattern(512);
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(seed ^ i);
    return pattern;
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

// No wait of these tests lasts longer when all goes well.
constexpr auto kLimit = 30s;

nanoseconds bootTime() { return linuxsys::bootTime().value(); }

// Returns once CLOCK_BOOTTIME, the helper's clock, shows more than the
// helper's bound past `since`.
void waitPastBound(nanoseconds since) {
    const nanoseconds until = since + linuxsys::kSectorCheckBound + 1ms;
    const timespec at = {static_cast<time_t>(until.count() / 1'000'000'000),
                         static_cast<long>(until.count() % 1'000'000'000)};
    while (bootTime() <= until) ::clock_nanosleep(CLOCK_BOOTTIME, TIMER_ABSTIME, &at, nullptr);
}

// Where the bridge holds the helper's sector check: at its IDENTIFY DEVICE
// of port 1, or at the read-only flag it reads after that IDENTIFY.
enum class HoldAt { Identify, ReadOnlyCheck };

// The bridge's hold on one request: once armed, the next one at that point
// is announced with the time it arrived, and answered only when let go.
class Hold {
public:
    void arm(HoldAt at) {
        const std::lock_guard lock(mutex_);
        armed_ = at;
        arrived_.reset();
        released_ = false;
    }
    // The bridge's side, with the answer ready.
    void arrive(HoldAt at, nanoseconds time) {
        std::unique_lock lock(mutex_);
        if (armed_ != at) return;
        armed_.reset();
        arrived_ = time;
        changed_.notify_all();
        changed_.wait_for(lock, kLimit, [this] { return released_; });
    }
    // When the request arrived; absent when none came.
    std::optional<nanoseconds> awaitArrival() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kLimit, [this] { return arrived_.has_value(); });
        return arrived_;
    }
    void release() {
        const std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<HoldAt> armed_;
    std::optional<nanoseconds> arrived_;
    bool released_ = false;
};

// A process stopped with SIGSTOP, as its user may stop it, and continued
// when this goes.
class StoppedProcess {
public:
    explicit StoppedProcess(pid_t pid) : pid_(pid) {
        if (::kill(pid_, SIGSTOP) != 0) return;
        siginfo_t info{};
        int waited;
        while ((waited = ::waitid(P_PID, pid_, &info, WSTOPPED)) != 0 && errno == EINTR) {
        }
        stopped_ = waited == 0 && info.si_code == CLD_STOPPED;
    }
    ~StoppedProcess() { ::kill(pid_, SIGCONT); }
    StoppedProcess(const StoppedProcess&) = delete;
    StoppedProcess& operator=(const StoppedProcess&) = delete;
    bool stopped() const { return stopped_; }

private:
    pid_t pid_;
    bool stopped_ = false;
};

// sdb of the standard machine, answered by a bridge whose port 1 holds
// the old disk until the test swaps in the new one; port 0's disk stays.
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
        helperPid_ = helper->pid();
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

    // Sends `cdb` while the bridge holds the helper's sector check `at`:
    // once that request has arrived the helper is stopped, `meanwhile`
    // runs, the bridge answers, and the helper goes on when its clock shows
    // more than its bound since the request arrived.
    PassThroughResult sendWithHelperHeld(HoldAt at, const std::vector<uint8_t>& cdb, bool out,
                                         uint8_t* buffer, const std::function<void()>& meanwhile) {
        identified_ = false;
        hold_.arm(at);
        std::future<PassThroughResult> sent =
            std::async(std::launch::async, [&] { return send(cdb, out, buffer, 512); });
        const std::optional<nanoseconds> arrived = hold_.awaitArrival();
        EXPECT_TRUE(arrived) << "the helper's request did not reach the bridge";
        if (arrived) {
            const StoppedProcess helper(helperPid_);
            EXPECT_TRUE(helper.stopped());
            meanwhile();
            hold_.release();
            waitPastBound(*arrived);
        }
        hold_.release();
        return sent.get();
    }

    std::filesystem::path image(const char* name) const { return dir_ / name; }

    // A pattern written to `lba` on `port` through the helper lands there
    // in `imageName` and reads back.
    void expectWritesAndReads(int port, uint32_t lba, const char* imageName, uint8_t seed) {
        std::vector<uint8_t> pattern = patternOf(seed);
        EXPECT_TRUE(send(sectorCdb(true, lba, port), true, pattern.data(), 512).ok);
        EXPECT_EQ(sectorOf(image(imageName), lba), pattern);
        std::vector<uint8_t> read(512);
        EXPECT_TRUE(send(sectorCdb(false, lba, port), false, read.data(), 512).ok);
        EXPECT_EQ(read, pattern);
    }

    static constexpr const char* kImages[] = {"p0.img", "old.img", "new.img"};
    std::vector<std::vector<uint8_t>> images() const {
        std::vector<std::vector<uint8_t>> bytes;
        for (const char* name : kImages) bytes.push_back(fileBytes(image(name)));
        return bytes;
    }
    // The names of the images that differ from `before`, one after the other.
    std::string changedSince(const std::vector<std::vector<uint8_t>>& before) const {
        const std::vector<std::vector<uint8_t>> now = images();
        std::string changed;
        for (std::size_t i = 0; i < now.size(); ++i)
            if (now[i] != before.at(i)) changed += std::string(changed.empty() ? "" : " ") + kImages[i];
        return changed;
    }

    hvtest::TempDir dir_;
    std::unique_ptr<sim::EmulatedBridge> before_, after_;
    std::atomic<bool> swapped_ = false;
    // What the bridge does with IDENTIFY DEVICE of port 1, the answer ready:
    std::atomic<bool> cfaWord0_ = false;   // answer word 0 as 848Ah
    std::atomic<int> slowIdentifies_ = 0;  // answer so many only past the helper's bound
    Hold hold_;
    std::atomic<bool> identified_ = false;  // an IDENTIFY of port 1 came since the hold was armed
    SgDevice disk_{[this](const SgRequest& r, uint8_t* data) {
                       const nanoseconds arrived = bootTime();
                       const SgReply reply = emulatedReply(swapped_ ? *after_ : *before_, r, data);
                       if (!isIdentifyOfPort1(r)) return reply;
                       if (cfaWord0_ && data) {
                           data[0] = 0x8A;
                           data[1] = 0x84;
                       }
                       if (slowIdentifies_ > 0) {
                           --slowIdentifies_;
                           waitPastBound(arrived);
                       }
                       identified_ = true;
                       hold_.arrive(HoldAt::Identify, arrived);
                       return reply;
                   },
                   [this] {
                       if (identified_) hold_.arrive(HoldAt::ReadOnlyCheck, bootTime());
                   }};
    Testbed bed_;
    std::unique_ptr<Platform> platform_;
    std::string path_;
    pid_t helperPid_ = 0;
};

TEST_F(TestbedHelper, ADiskSwappedSinceTheLibrarysIdentifyTakesNothingMeantForTheOneBefore) {
    uint8_t identify[kIdentifySize] = {};
    ASSERT_TRUE(send(identifyCdb(1), false, identify, sizeof identify).ok);
    ASSERT_EQ(lastLbaFromIdentify(identify), kOldSectors - 1) << "the old disk answered";
    swapped_ = true;

    const std::vector<std::vector<uint8_t>> before = images();
    const std::size_t sent = disk_.requests().size();
    std::vector<uint8_t> pattern = patternOf(0xA5);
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
    EXPECT_EQ(changedSince(before), "");

    // The new disk's own sector, with no IDENTIFY of the library's since the swap.
    EXPECT_TRUE(send(sectorCdb(true, kNewSector, 1), true, pattern.data(), 512).ok);
    EXPECT_EQ(sectorOf(image("new.img"), kNewSector), pattern);
    std::fill(read.begin(), read.end(), 0);
    EXPECT_TRUE(send(sectorCdb(false, kNewSector, 1), false, read.data(), 512).ok);
    EXPECT_EQ(read, pattern);
    EXPECT_EQ(changedSince(before), "new.img");
}

// The helper stopped while its own IDENTIFY is out, or while it reads the
// read-only flag after it, and held until its clock shows more than its
// bound: what changed meanwhile counts, the old disk's answer does not. A
// disk swapped in takes nothing meant for the old disk's metadata sector
// into its data, and a read-only flag set meanwhile stops the write.
struct HeldCase {
    const char* what;
    HoldAt at;
    bool swap;  // else the read-only flag is set
    const char* says;
};

void PrintTo(const HeldCase& c, std::ostream* out) { *out << c.what; }

class HeldHelper : public TestbedHelper, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(HeldHelper, WritesNothing) {
    const HeldCase& c = GetParam();
    std::vector<uint8_t> pattern = patternOf(0x5A);
    const std::vector<std::vector<uint8_t>> before = images();
    const std::size_t sent = disk_.requests().size();
    testing::internal::CaptureStderr();
    const PassThroughResult written =
        sendWithHelperHeld(c.at, sectorCdb(true, kOldSector, 1), true, pattern.data(), [&] {
            if (c.swap)
                swapped_ = true;
            else
                disk_.setReadOnly(true);
        });
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(written.ok);
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_EQ(changedSince(before), "");
    // The held IDENTIFY and the one asked again, nothing else.
    const std::vector<SgRequest> requests = disk_.requests();
    ASSERT_EQ(requests.size(), sent + 2);
    for (std::size_t i = sent; i < requests.size(); ++i) EXPECT_TRUE(isIdentifyOfPort1(requests[i]));
}

INSTANTIATE_TEST_SUITE_P(
    TestbedHelper, HeldHelper,
    ::testing::Values(
        HeldCase{
            "AtTheIdentifyTheDiskSwapped", HoldAt::Identify, true,
            "hvraid-passthrough refused a command for /dev/sdb: WRITE SECTOR(S) EXT of LBA 23985 on port 1 "
            "is not the metadata sector of the disk there (LBA 29985); nothing was sent"},
        HeldCase{
            "AtTheReadOnlyCheckTheDiskSwapped", HoldAt::ReadOnlyCheck, true,
            "hvraid-passthrough refused a command for /dev/sdb: WRITE SECTOR(S) EXT of LBA 23985 on port 1 "
            "is not the metadata sector of the disk there (LBA 29985); nothing was sent"},
        HeldCase{"AtTheIdentifyTheReadOnlyFlagSet", HoldAt::Identify, false,
                 "writing to /dev/sdb: its read-only flag is set (blockdev --setro); nothing was sent"}),
    [](const ::testing::TestParamInfo<HeldCase>& info) { return std::string(info.param.what); });

// A disk slow to answer its first IDENTIFY (waking up) still reads: the
// helper asks once more and the second answer counts. Two slow answers
// refuse the command.
TEST_F(TestbedHelper, ADiskSlowToAnswerItsFirstIdentifyStillReads) {
    std::vector<uint8_t> pattern = patternOf(0xC3);
    ASSERT_TRUE(send(sectorCdb(true, kOldSector, 1), true, pattern.data(), 512).ok);

    const struct {
        int slow;
        bool reads;
    } cases[] = {{1, true}, {2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.slow) + " slow");
        slowIdentifies_ = c.slow;
        const std::size_t sent = disk_.requests().size();
        std::vector<uint8_t> read(512);
        testing::internal::CaptureStderr();
        EXPECT_EQ(send(sectorCdb(false, kOldSector, 1), false, read.data(), 512).ok, c.reads);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(slowIdentifies_, 0);
        const std::vector<SgRequest> requests = disk_.requests();
        ASSERT_EQ(requests.size(), sent + (c.reads ? 3 : 2));
        EXPECT_TRUE(isIdentifyOfPort1(requests[sent]));
        EXPECT_TRUE(isIdentifyOfPort1(requests[sent + 1]));
        if (c.reads) {
            EXPECT_EQ(requests[sent + 2].cdb, sectorCdb(false, kOldSector, 1));
            EXPECT_EQ(read, pattern);
        } else {
            EXPECT_NE(
                said.find("hvraid-passthrough refused a command for /dev/sdb: READ SECTOR(S) EXT of LBA "
                          "23985 on port 1: twice more than 1 s passed from the helper's IDENTIFY DEVICE "
                          "of the disk there to the command"),
                std::string::npos)
                << said;
        }
    }
}

// A disk whose IDENTIFY DEVICE answer sets word 0 bit 15 (848Ah, as CFA
// devices answer) is a disk all the same: a packet device aborts IDENTIFY
// DEVICE. Its metadata sector reads and writes through the helper.
TEST_F(TestbedHelper, ADiskWhoseWord0Is848AhReadsAndWritesItsMetadataSector) {
    cfaWord0_ = true;
    uint8_t identify[kIdentifySize] = {};
    ASSERT_TRUE(send(identifyCdb(1), false, identify, sizeof identify).ok);
    ASSERT_EQ(identify[0] | identify[1] << 8, 0x848A);
    expectWritesAndReads(1, kOldSector, "old.img", 0x96);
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
    expectWritesAndReads(0, kPort0Sector, "p0.img", 0x3C);
}

}  // namespace
