// hvraid-passthrough: which requests it refuses (a pure check over the
// request and what open and fstat gave), that every command the library
// sends on the simulated enclosure is one it accepts, and the real helper
// binary answering over its socket.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "access/hvaccess.h"
#include "access/platform/linux/command_set.h"
#include "access/platform/linux/passthrough_checks.h"
#include "access/platform/linux/passthrough_client.h"
#include "access/platform/linux/sysfs_bridge.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace hvplatform;
using namespace hvplatform::linuxsys;

const dev_t kSdb = makedev(8, 16);

HelperRequest commandRequest(std::vector<uint8_t> cdb, Direction direction, uint32_t length) {
    HelperRequest r{};
    r.magic = kRequestMagic;
    r.version = kProtocolVersion;
    r.kind = static_cast<uint8_t>(RequestKind::Command);
    r.direction = direction == Direction::In ? 0 : 1;
    r.cdbLength = static_cast<uint8_t>(cdb.size());
    std::memcpy(r.cdb, cdb.data(), std::min(cdb.size(), sizeof r.cdb));
    r.length = length;
    r.timeoutSeconds = 10;
    r.deviceNumber = kSdb;
    std::strcpy(r.devnode, "/dev/sdb");
    std::strcpy(r.bridgeDevpath, "/devices/pci0000:00/0000:00:14.0/usb2/2-1");
    std::strcpy(r.bridgeInstance, "2:3");
    return r;
}

// A bridge memory read of `bytes` at `address`, a 1-byte read asked as 2.
HelperRequest memoryRead(uint16_t address, uint32_t bytes) {
    const auto byte = [](uint32_t v) { return static_cast<uint8_t>(v); };
    return commandRequest({0xDF, 0x10, byte(bytes >> 16), byte(bytes >> 8), byte(bytes), 0,
                           byte(address >> 8), byte(address), 0, 0, 0, 0xFD},
                          Direction::In, bytes == 1 ? 2 : bytes);
}

HelperRequest read10(uint8_t lba, uint8_t blocks) {
    return commandRequest({0x28, 0, 0, 0, 0, lba, 0, 0, blocks, 0, 0, 0}, Direction::In, blocks * 512u);
}

// The library's own forms.
const std::vector<uint8_t> kIdentifyPort1 = {0xDF, 0x10, 0, 2, 0, 0, 0, 0, 0, 0, 0x10, 0xEC};
const std::vector<uint8_t> kMetadataWrite = {0x85, 0x0B, 0x03, 0, 0,    0,    1,    0x12,
                                             0x78, 0,    0x56, 0, 0x34, 0x40, 0x34, 0};
const std::vector<uint8_t> kProbeWrite = {0xDF, 0, 0, 0, 4, 0, 0x19, 0x80, 0, 0, 0, 0xFE};

struct stat blockNode(dev_t number) {
    struct stat st {};
    st.st_mode = S_IFBLK | 0660;
    st.st_rdev = number;
    return st;
}

TEST(PassThroughChecks, RefusesEveryRequestTheLibraryDoesNotSend) {
    struct stat regular {};
    regular.st_mode = S_IFREG | 0644;
    struct stat devNull {};
    devNull.st_mode = S_IFCHR | 0666;
    devNull.st_rdev = makedev(1, 3);

    HelperRequest badMagic = commandRequest(kIdentifyPort1, Direction::In, 512);
    badMagic.magic ^= 1;
    HelperRequest longBlock = commandRequest(kIdentifyPort1, Direction::In, 512);
    longBlock.cdbLength = 17;
    HelperRequest unterminated = commandRequest(kIdentifyPort1, Direction::In, 512);
    std::memset(unterminated.devnode, 'a', sizeof unterminated.devnode);
    HelperRequest tooMuchData =
        commandRequest({0x28, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0, 0, 0}, Direction::In, 256 * 512);
    HelperRequest greetingWithData{};
    greetingWithData.magic = kRequestMagic;
    greetingWithData.version = kProtocolVersion;
    greetingWithData.kind = static_cast<uint8_t>(RequestKind::Hello);
    greetingWithData.length = 0xFFFFFFFF;
    HelperRequest outsideDev = commandRequest(kIdentifyPort1, Direction::In, 512);
    std::strcpy(outsideDev.devnode, "/tmp/sdb");
    HelperRequest climbsOut = commandRequest(kIdentifyPort1, Direction::In, 512);
    std::strcpy(climbsOut.devnode, "/dev/../tmp/sdb");
    HelperRequest loopNumber = commandRequest(kIdentifyPort1, Direction::In, 512);
    loopNumber.deviceNumber = makedev(7, 0);
    HelperRequest partition = commandRequest(kIdentifyPort1, Direction::In, 512);
    partition.deviceNumber = makedev(8, 17);

    const struct {
        const char* what;
        HelperRequest request;
        int openError;
        struct stat opened;
        ReplyOutcome outcome;
        const char* says;
        bool wholeDevice = true;
    } cases[] = {
        {"WRITE(10)", commandRequest({0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, Direction::Out, 512), 0,
         blockNode(kSdb), ReplyOutcome::Refused, "opcode 0x2a"},
        {"6-byte INQUIRY", commandRequest({0x12, 0, 0, 0, 36, 0}, Direction::In, 36), 0, blockNode(kSdb),
         ReplyOutcome::Refused, "6 bytes"},
        {"ATA WRITE DMA EXT in PASS-THROUGH(16)",
         commandRequest({0x85, 0x0B, 0x03, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x40, 0x35, 0}, Direction::Out, 512),
         0, blockNode(kSdb), ReplyOutcome::Refused, "ATA command 0x35"},
        {"ATA SECURITY ERASE UNIT in PASS-THROUGH(12)",
         commandRequest({0xA1, 0x06, 0, 0, 0, 0, 0, 0, 0x40, 0xF4, 0, 0}, Direction::Out, 0), 0,
         blockNode(kSdb), ReplyOutcome::Refused, "ATA command 0xf4"},
        {"ATA DOWNLOAD MICROCODE in the task file",
         commandRequest({0xDF, 0, 0, 2, 0, 0, 1, 0, 0, 0, 0, 0x92}, Direction::Out, 512), 0, blockNode(kSdb),
         ReplyOutcome::Refused, "ATA command 0x92"},
        {"metadata write of 8 sectors",
         commandRequest({0x85, 0x0B, 0x03, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x40, 0x34, 0}, Direction::Out,
                        4096),
         0, blockNode(kSdb), ReplyOutcome::Refused, "form of this ATA command 0x34"},
        {"metadata write sent as a read", commandRequest(kMetadataWrite, Direction::In, 512), 0,
         blockNode(kSdb), ReplyOutcome::Refused, "form of this ATA command 0x34"},
        {"bridge memory write elsewhere than the probe's location",
         commandRequest({0xDF, 0, 0, 0, 4, 0, 0x72, 0x0F, 0, 0, 0, 0xFE}, Direction::Out, 4), 0,
         blockNode(kSdb), ReplyOutcome::Refused, "task-file command 0xfe"},
        {"bridge memory read elsewhere than the port status or the probe's location", memoryRead(0x7000, 4),
         0, blockNode(kSdb), ReplyOutcome::Refused, "task-file command 0xfd"},
        {"port status read of more than its byte", memoryRead(0x720F, 4), 0, blockNode(kSdb),
         ReplyOutcome::Refused, "task-file command 0xfd"},
        {"probe scratch read of 512 bytes", memoryRead(0x1980, 512), 0, blockNode(kSdb),
         ReplyOutcome::Refused, "task-file command 0xfd"},
        {"READ(10) of another sector than 0", read10(1, 1), 0, blockNode(kSdb), ReplyOutcome::Refused,
         "READ(10)"},
        {"READ(10) of two blocks", read10(0, 2), 0, blockNode(kSdb), ReplyOutcome::Refused, "READ(10)"},
        {"vendor information of 512 bytes",
         commandRequest({0xE0, 0x48, 0x56, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Direction::In, 512), 0,
         blockNode(kSdb), ReplyOutcome::Refused, "vendor information"},
        {"a regular file", commandRequest(kIdentifyPort1, Direction::In, 512), 0, regular,
         ReplyOutcome::Refused, "not a block device"},
        {"/dev/null", commandRequest(kIdentifyPort1, Direction::In, 512), 0, devNull, ReplyOutcome::Refused,
         "not a block device"},
        {"a loop device", commandRequest(kIdentifyPort1, Direction::In, 512), 0, blockNode(makedev(7, 0)),
         ReplyOutcome::Refused, "neither a disk nor an optical drive"},
        {"a symbolic link to a disk node",
         commandRequest(kIdentifyPort1, Direction::In, 512),
         ELOOP,
         {},
         ReplyOutcome::Refused,
         "symbolic link"},
        {"a kernel that cannot open without following links",
         commandRequest(kIdentifyPort1, Direction::In, 512),
         ENOSYS,
         {},
         ReplyOutcome::Refused,
         "without following symbolic links"},
        {"another disk than the one named", commandRequest(kIdentifyPort1, Direction::In, 512), 0,
         blockNode(makedev(8, 32)), ReplyOutcome::Failed, "no longer the device discovery found"},
        {"a node the user may not open",
         commandRequest(kIdentifyPort1, Direction::In, 512),
         EACCES,
         {},
         ReplyOutcome::Failed,
         "Permission denied"},
        {"a malformed header", badMagic, 0, blockNode(kSdb), ReplyOutcome::Refused, "malformed"},
        {"a 17-byte command block", longBlock, 0, blockNode(kSdb), ReplyOutcome::Refused, "malformed"},
        {"an unterminated node name", unterminated, 0, blockNode(kSdb), ReplyOutcome::Refused, "malformed"},
        {"more data than any command", tooMuchData, 0, blockNode(kSdb), ReplyOutcome::Refused, "malformed"},
        {"a greeting that claims data", greetingWithData, 0, blockNode(kSdb), ReplyOutcome::Refused,
         "malformed"},
        {"a node outside /dev", outsideDev, 0, blockNode(kSdb), ReplyOutcome::Refused, "under /dev"},
        {"a path that climbs out of /dev", climbsOut, 0, blockNode(kSdb), ReplyOutcome::Refused,
         "under /dev"},
        {"a device number of no disk", loopNumber, 0, blockNode(makedev(7, 0)), ReplyOutcome::Refused,
         "device number"},
        {"a partition", partition, 0, blockNode(makedev(8, 17)), ReplyOutcome::Refused, "a partition", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<NodeVerdict> verdict;
        if (const std::optional<Notice> refusal = requestRefusal(c.request))
            verdict = NodeVerdict{ReplyOutcome::Refused, *refusal};
        else
            verdict = nodeRefusal(c.request, c.openError, c.opened, c.wholeDevice);
        ASSERT_TRUE(verdict);
        EXPECT_EQ(verdict->outcome, c.outcome);
        EXPECT_NE(verdict->notice.text.find(c.says), std::string::npos) << verdict->notice.text;
    }
}

TEST(PassThroughChecks, AcceptsTheLibrarysFormsOnTheNamedDisk) {
    const struct {
        const char* what;
        HelperRequest request;
        dev_t opened;
    } cases[] = {
        {"IDENTIFY of port 1", commandRequest(kIdentifyPort1, Direction::In, 512), kSdb},
        {"metadata write", commandRequest(kMetadataWrite, Direction::Out, 512), kSdb},
        {"probe write", commandRequest(kProbeWrite, Direction::Out, 4), kSdb},
        {"1-byte port status read asked as 2", memoryRead(0x720F, 1), kSdb},
        {"probe scratch read", memoryRead(0x1980, 4), kSdb},
        {"sector 0", read10(0, 1), kSdb},
        {"vendor information",
         commandRequest({0xE0, 0x48, 0x56, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Direction::In, 16), kSdb},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<Notice> refusal = requestRefusal(c.request);
        EXPECT_FALSE(refusal) << refusal->text;
        EXPECT_FALSE(nodeRefusal(c.request, 0, blockNode(c.opened), true));
    }
    HelperRequest optical = commandRequest({0x12, 0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0}, Direction::In, 40);
    optical.deviceNumber = makedev(11, 0);
    EXPECT_FALSE(requestRefusal(optical));
    EXPECT_FALSE(nodeRefusal(optical, 0, blockNode(makedev(11, 0)), true));
}

// Sysfs shows a partition by its "partition" attribute.
TEST(PassThroughChecks, OnlyAWholeDeviceSysfsShowsCountsAsWhole) {
    const hvtest::TempDir sysfs;
    namespace fs = std::filesystem;
    const fs::path block = sysfs / "devices/pci0000:00/usb2/2-1/host6/target6:0:0/6:0:0:0/block";
    const struct {
        const char* number;
        const char* device;
        bool partition;
    } nodes[] = {{"8:16", "sdb", false}, {"8:17", "sdb/sdb1", true}, {"11:0", "sr0", false}};
    fs::create_directories(sysfs / "dev/block");
    for (const auto& node : nodes) {
        const fs::path dir = block / node.device;
        fs::create_directories(dir);
        std::ofstream(dir / "dev") << node.number << "\n";
        if (node.partition) std::ofstream(dir / "partition") << "1\n";
        fs::create_directory_symlink(fs::relative(dir, sysfs / "dev/block"),
                                     sysfs / "dev/block" / node.number);
    }
    // A number whose entry names another device.
    fs::create_directory_symlink(fs::relative(block / "sdb", sysfs / "dev/block"), sysfs / "dev/block/8:32");

    const struct {
        dev_t number;
        bool whole;
    } cases[] = {{makedev(8, 16), true},
                 {makedev(8, 17), false},
                 {makedev(11, 0), true},
                 {makedev(8, 32), false},
                 {makedev(8, 48), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(::major(c.number)) + ":" + std::to_string(::minor(c.number)));
        EXPECT_EQ(isWholeBlockDevice(c.number, sysfs.path().string()), c.whole);
    }
}

// Every command the library sends while it discovers, polls, reads and
// configures is one the helper lets through.
class LibraryCommandSet : public hvtest::SimEnclosureTest {};

TEST_F(LibraryCommandSet, EveryCommandTheLibrarySendsPassesTheHelpersCheck) {
    hvtest::EnclosureBuilder enclosure;
    hvtest::SimBridge family;
    family.ports = {{.port = 0, .sectors = 200000}, {.port = 1, .sectors = 240000}};
    hvtest::SimBridge withPacketDevice;
    withPacketDevice.ports = {{.port = 0, .sectors = 100000}, {.port = 2, .packet = true}};
    hvtest::SimBridge other;
    other.chip = "ab12";  // not "h7": the memory probe decides
    other.ports = {{.port = 0, .sectors = 100000}};
    hvtest::SimBridge optical;
    optical.presentsAs = "optical";
    optical.ports = {{.port = 0, .sectors = 100000}};
    enclosure.add(family).add(withPacketDevice).add(other).add(optical);
    install(enclosure);

    ControllerStatusRecord records[4] = {};
    const int32_t count = enumerateControllers(records);
    ASSERT_GE(count, 2);
    detectChanges();
    ControllerInfoBlock info{};
    readControllerInfo(0, &info);
    SectorZeroRecord sectors[3] = {};
    readSectorZero(0, sectors);
    getRebuildProgress(0, 0);
    for (uint8_t level : {0, 1, 2, 3}) {
        RaidRequest request{};
        request.RaidLevel = level;
        request.MemberCount = 2;
        EXPECT_TRUE(configure(0, 1, &request, 0, nullptr, 0)) << "level " << int(level);
    }

    std::set<std::pair<uint8_t, std::size_t>> kinds;
    for (const hvtest::PassThroughCall& call : recorder().passThroughs()) {
        kinds.emplace(call.opcode(), call.cdb.size());
        const std::string refusal =
            commandRefusal(call.cdb.data(), call.cdb.size(), call.direction, call.length);
        EXPECT_EQ(refusal, "") << "opcode " << int(call.opcode()) << " length " << call.length;
    }
    // The run reached each kind of command of the set.
    const std::set<std::pair<uint8_t, std::size_t>> expected = {
        {0x12, 12}, {0xDF, 12}, {0x85, 16}, {0xA1, 12}, {0x28, 12}, {0xE0, 12}, {0xFF, 12}};
    EXPECT_EQ(kinds, expected);
}

// The real helper binary, spoken to as the library speaks to it.
class HelperBinary : public ::testing::Test {
protected:
    void SetUp() override {
        helper_ = PassThroughHelper::start(HVRAID_PASSTHROUGH_PATH);
        ASSERT_TRUE(helper_) << "the helper starts and answers its greeting";
        std::error_code error;
        std::filesystem::create_directories(shm_, error);
        if (error) GTEST_SKIP() << "needs a folder under /dev/shm";
    }
    void TearDown() override { std::filesystem::remove_all(shm_); }

    HelperReply exchange(const HelperRequest& request) {
        const uint32_t length = request.length;  // a packed field, read by value
        std::vector<uint8_t> data(std::max<uint32_t>(length, 1));
        const std::optional<HelperReply> reply = helper_->exchange(request, data.data());
        EXPECT_TRUE(reply) << "the helper answers";
        return reply.value_or(HelperReply{});
    }

    HelperRequest identifyOf(const std::string& node) {
        HelperRequest r = commandRequest(kIdentifyPort1, Direction::In, 512);
        std::strcpy(r.devnode, node.c_str());
        return r;
    }

    std::unique_ptr<PassThroughHelper> helper_;
    std::filesystem::path shm_ = "/dev/shm/hvraid-test-" + std::to_string(::getpid());
};

TEST_F(HelperBinary, RefusesOverItsSocketAndKeepsAnsweringUntilAMalformedRequest) {
    const std::string file = (shm_ / "file").string();
    std::ofstream(file) << "not a disk";
    const std::string link = (shm_ / "link").string();
    std::filesystem::create_symlink("/dev/null", link);
    // Every component of the path is checked, not only the last.
    const std::filesystem::path linkedFolder = shm_ / "folder";
    std::filesystem::create_directory_symlink("/dev", linkedFolder);

    const struct {
        const char* what;
        HelperRequest request;
        const char* says;
    } cases[] = {
        {"an opcode outside the set",
         commandRequest({0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, Direction::Out, 512), "opcode 0x2a"},
        {"a regular file", identifyOf(file), "not a block device"},
        {"/dev/null", identifyOf("/dev/null"), "not a block device"},
        {"a symbolic link", identifyOf(link), "symbolic link"},
        {"a path through a linked folder", identifyOf((linkedFolder / "null").string()), "symbolic link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const HelperReply reply = exchange(c.request);
        EXPECT_EQ(reply.outcome, static_cast<uint8_t>(ReplyOutcome::Refused));
        EXPECT_EQ(reply.length, 0u) << "no data comes back";
        EXPECT_NE(std::string(reply.message).find(c.says), std::string::npos) << reply.message;
    }

    HelperRequest malformed = identifyOf("/dev/null");
    malformed.version = 99;
    const HelperReply refusal = exchange(malformed);
    EXPECT_EQ(refusal.outcome, static_cast<uint8_t>(ReplyOutcome::Refused));
    EXPECT_NE(std::string(refusal.message).find("malformed"), std::string::npos) << refusal.message;
    EXPECT_FALSE(helper_->exchange(identifyOf("/dev/null"), nullptr)) << "the helper has stopped";
}

TEST_F(HelperBinary, AnOutCommandsDataIsConsumedWithItsRefusal) {
    // A refused out-command's bytes must not be read as the next request.
    HelperRequest write = commandRequest({0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, Direction::Out, 512);
    std::vector<uint8_t> data(512);
    HelperRequest inner = identifyOf("/dev/null");
    std::memcpy(data.data(), &inner, sizeof inner);
    ASSERT_TRUE(helper_->exchange(write, data.data()));
    const HelperReply next = exchange(identifyOf("/dev/null"));
    EXPECT_EQ(next.outcome, static_cast<uint8_t>(ReplyOutcome::Refused));
    EXPECT_NE(std::string(next.message).find("not a block device"), std::string::npos) << next.message;
}

// Set-uid, the helper would open nodes with its owner's permissions, not
// the caller's: it must not start.
TEST(HelperBinaryInstall, ASetUidCopyDoesNotStart) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the copy another owner";
    const hvtest::TempDir dir;
    struct statvfs mount {};
    if (::statvfs(dir.path().c_str(), &mount) != 0 || (mount.f_flag & ST_NOSUID) != 0)
        GTEST_SKIP() << "the temporary folder ignores set-uid bits";
    const std::filesystem::path copy = dir / kHelperName;
    std::filesystem::copy_file(HVRAID_PASSTHROUGH_PATH, copy);
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    constexpr uid_t kNobody = 65534;
    ASSERT_EQ(::chown(copy.c_str(), kNobody, 0), 0);
    ASSERT_EQ(::chmod(copy.c_str(), 04755), 0);
    EXPECT_FALSE(PassThroughHelper::start(copy.string()));

    ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
    EXPECT_TRUE(PassThroughHelper::start(copy.string())) << "the same copy without the bit starts";
}

}  // namespace
