// The Linux backend's I/O on testbed device nodes: SG_IO requests as the
// node receives them, the success test, platform failures, usbfs control
// requests, the system disk signature and the administrator test.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <scsi/sg.h>
#include <signal.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "access/platform/linux/failure_notices.h"
#include "access/platform/linux/linux_platform.h"
#include "access/platform/linux/system_disk.h"
#include "access/platform/linux/udev_handles.h"
#include "access/platform/linux/udev_inventory.h"
#include "access/platform/linux/windows_ids.h"
#include "tests/linux/support/as_other_user.h"
#include "tests/linux/support/ioctl_handlers.h"
#include "tests/linux/support/standard_machine.h"
#include "tests/linux/support/sysfs_records.h"
#include "tests/linux/support/testbed.h"

namespace {

using namespace hvplatform;
using namespace hvlinuxtest;
namespace ids = hvplatform::linuxids;

// Fixture for the backend's I/O on the testbed. It puts the standard machine's records in place,
// hangs an emulated SG device on /dev/sdb and a USB control device on the bridge's usbfs node, and
// then builds a backend and takes its snapshot. Tests change what either device answers through
// answerWith and answerUsbWith, and read back what each device received through its requests().
class TestbedIo : public ::testing::Test {
protected:
    void SetUp() override {
        // Without the wrapper there is no testbed to attach nodes to, so the whole test is skipped
        // rather than failed.
        if (!Testbed::active()) GTEST_SKIP() << "needs umockdev-wrapper";
        layout_ = machine::standardMachine();
        // The records go in before the nodes are attached and before the backend exists, so the
        // snapshot below is taken of a complete machine.
        bed_.add(layout_.records);
        bed_.attach("/dev/sdb", disk_.handler());
        bed_.attach(machine::kDiskBridgeUsbfs, bridgeUsb_.handler());
        platform_ = makeLinuxPlatform();
        snap_ = platform_->snapshot();
        // Every test sends through usbDiskPath_, so the first disk interface must be the USB
        // storage one that stands for /dev/sdb; otherwise the test stops here.
        ASSERT_TRUE(snap_.diskInterfaces && !snap_.diskInterfaces->empty());
        usbDiskPath_ = snap_.diskInterfaces->front();
        ASSERT_NE(usbDiskPath_.find("usbstor"), std::string::npos);
    }

    // Takes mutex_, the same lock disk_'s handler holds while it answers, so a swap never overlaps
    // a request being answered.
    void answerWith(SgDevice::Responder responder) {
        const std::lock_guard lock(mutex_);
        responder_ = std::move(responder);
    }
    // Same as answerWith, for the usbfs control device.
    void answerUsbWith(UsbControlDevice::Responder responder) {
        const std::lock_guard lock(mutex_);
        usbResponder_ = std::move(responder);
    }

    // The CDB length is taken from the vector. The 10 s default reaches the node as 10000 ms,
    // because the node sees the time-out in milliseconds.
    PassThroughResult send(Direction direction, const std::vector<uint8_t>& cdb, uint8_t* buffer,
                           uint32_t length, uint32_t timeoutSeconds = 10) {
        return platform_->scsiPassThrough(usbDiskPath_, direction, cdb.data(), cdb.size(), buffer, length,
                                          timeoutSeconds);
    }

    // The interface path of the external hub, built from its VID/PID and substituted serial with
    // the hub interface GUID. The descriptor tests address port 3 of this hub, and bridgeUsb_
    // receives what goes there.
    std::string externalHubPath() const {
        return ids::interfacePath("USB\\VID_05E3&PID_0608\\" + ids::substituteSerial(machine::kExternalHub),
                                  ids::kHubInterfaceGuid);
    }

    // Guards responder_ and usbResponder_, which tests replace while the devices' handlers call
    // them.
    std::mutex mutex_;
    // By default every SG request gets a default-constructed reply, which the success test counts
    // as GOOD. Every control request gets -EPIPE, which the descriptor test treats as a stall.
    SgDevice::Responder responder_ = [](const SgRequest&, uint8_t*) { return SgReply{}; };
    UsbControlDevice::Responder usbResponder_ = [](const UsbControlRequest&, uint8_t*) { return -EPIPE; };
    // Forwards each request to whichever responder is current, under the lock, and records the
    // request for requests().
    SgDevice disk_{[this](const SgRequest& r, uint8_t* data) {
        const std::lock_guard lock(mutex_);
        return responder_(r, data);
    }};
    UsbControlDevice bridgeUsb_{[this](const UsbControlRequest& r, uint8_t* data) {
        const std::lock_guard lock(mutex_);
        return usbResponder_(r, data);
    }};
    // Declared after both devices, so it is destroyed before the handlers it was given.
    Testbed bed_;
    // Kept for the record paths (usbDisk, systemDisk) that tests remove or link to.
    machine::Layout layout_;
    std::unique_ptr<Platform> platform_;
    DeviceSnapshot snap_;
    std::string usbDiskPath_;
};

// The children of the cases below, run as the unprivileged user in a new
// process on the same testbed. Each starts the backend as root, as the
// fixture does, before it drops to the user.
struct ChildCommand {
    // In commands are treated as reads; Out commands, even with no data, need write access to the
    // node.
    Direction direction;
    std::vector<uint8_t> cdb;
    // Bytes to transfer. It must not exceed the 40-byte buffer the send child uses.
    uint32_t length;
};
// Looked up with at(), so an unknown name throws in the child instead of sending something else.
const std::map<std::string, ChildCommand> kChildCommands = {
    {"inquiry", {Direction::In, {0x12, 0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0}, 40}},
    {"flush", {Direction::Out, {0xA1, 0x06, 0, 0, 0, 0, 0, 0, 0x40, 0xE7, 0, 0}, 0}},
};

// Args: the command's name and how many times to send it. Exit 1 when the
// last one was sent, 0 when it failed, 2 when the user counts as an
// administrator.
const ChildBodyRegistration kSendAsUser("send", [](const std::vector<std::string>& args) -> UnprivilegedPart {
    // Runs before the drop. The disk path stays empty when the snapshot finds no disk interface.
    std::shared_ptr<Platform> platform = makeLinuxPlatform();
    const DeviceSnapshot snap = platform->snapshot();
    const std::string disk =
        snap.diskInterfaces && !snap.diskInterfaces->empty() ? snap.diskInterfaces->front() : "";
    const ChildCommand command = kChildCommands.at(args.at(0));
    const int rounds = std::stoi(args.at(1));
    // Captured by value, because this part runs later as the user.
    return [=] {
        bool ok = false;
        for (int round = 0; round < rounds; ++round) {
            // Checked every round, so exit 1 or 0 also means the user never counted as an
            // administrator.
            if (platform->isAdministrator()) return 2;
            uint8_t buffer[40] = {};
            // ok keeps only the last round's result, as the exit code documents.
            ok = platform
                     ->scsiPassThrough(disk, command.direction, command.cdb.data(), command.cdb.size(),
                                       buffer, command.length, 10)
                     .ok;
        }
        return ok ? 1 : 0;
    };
});

// Exit 1 when the dropped user counts as an administrator, 0 otherwise.
const ChildBodyRegistration kAdministratorAsUser("administrator", [](const std::vector<std::string>&) {
    std::shared_ptr<Platform> platform = makeLinuxPlatform();
    return UnprivilegedPart([platform] { return platform->isAdministrator() ? 1 : 0; });
});

// Arg: the hub's interface path. Exit 1 when port 3's descriptor was read.
const ChildBodyRegistration kDescriptorAsUser("descriptor", [](const std::vector<std::string>& args) {
    std::shared_ptr<Platform> platform = makeLinuxPlatform();
    // The snapshot is taken as root and its result discarded; the request made as the user goes by
    // the hub path passed in.
    platform->snapshot();
    const std::string hub = args.at(0);
    return UnprivilegedPart([platform, hub] {
        uint8_t out[4] = {};
        // Four bytes asked for and four taken, from port 3 of the given hub.
        return platform->usbDescriptorRequest(hub, 3, {0x80, 0x06, 0x8002, 0, 4}, out, 4) ? 1 : 0;
    });
});

// Each case is sent once, and the request the node saw last is compared field by field. The
// direction maps In to SG_DXFER_FROM_DEV, Out with data to SG_DXFER_TO_DEV, and Out with zero
// length to SG_DXFER_NONE.
TEST_F(TestbedIo, RequestsReachTheNodeByteForByte) {
    std::vector<uint8_t> out(512);
    // Bytes that differ from their neighbours, truncated to 8 bits: out[40] is 280 mod 256 = 24.
    // This lets a shifted or cut-off copy show up.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7);
    const struct {
        const char* what;
        Direction direction;
        std::vector<uint8_t> cdb;
        uint32_t length;
        uint32_t timeoutSeconds;
        int sgDirection;
    } cases[] = {
        {"INQUIRY", Direction::In, {0x12, 0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0}, 40, 10, SG_DXFER_FROM_DEV},
        {"IDENTIFY port 1",
         Direction::In,
         {0xDF, 0x10, 0, 2, 0, 0, 0, 0, 0, 0, 0x10, 0xEC},
         512,
         10,
         SG_DXFER_FROM_DEV},
        {"metadata write",
         Direction::Out,
         {0x85, 0x0B, 0x03, 0, 0, 0, 1, 0x12, 0x78, 0, 0x56, 0, 0x34, 0x40, 0x34, 0},
         512,
         10,
         SG_DXFER_TO_DEV},
        {"1-byte memory read as 2",
         Direction::In,
         {0xDF, 0x10, 0, 0, 1, 0, 0x72, 0x0F, 0, 0, 0, 0xFD},
         2,
         10,
         SG_DXFER_FROM_DEV},
        {"FLUSH CACHE",
         Direction::Out,
         {0xA1, 0x06, 0, 0, 0, 0, 0, 0, 0x50, 0xE7, 0, 0},
         0,
         10,
         SG_DXFER_NONE},
        {"mode command, long time-out",
         Direction::Out,
         {0xFF, 0x04, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0},
         0,
         30,
         SG_DXFER_NONE},
    };
    // Fills an In buffer with 0xA0 + i. For the 512-byte IDENTIFY the last byte is (160 + 511) mod
    // 256 = 0x9F, which the end-of-buffer check below recomputes.
    answerWith([](const SgRequest& r, uint8_t* data) {
        if (r.direction == SG_DXFER_FROM_DEV)
            for (uint32_t i = 0; i < r.dataLength; ++i) data[i] = static_cast<uint8_t>(0xA0 + i);
        return SgReply{};
    });
    for (const auto& c : cases) {
        // An Out buffer is the first `length` bytes of the pattern; a zero-length case passes
        // nullptr instead of an empty vector's data.
        std::vector<uint8_t> buffer = c.direction == Direction::Out
                                          ? std::vector<uint8_t>(out.begin(), out.begin() + c.length)
                                          : std::vector<uint8_t>(c.length);
        const PassThroughResult result =
            send(c.direction, c.cdb, c.length ? buffer.data() : nullptr, c.length, c.timeoutSeconds);
        EXPECT_TRUE(result.ok) << c.what;
        EXPECT_EQ(result.transferred, c.length) << c.what;
        // Only the newest request matters per case; the count check after the loop confirms that
        // each case sent exactly one.
        const std::vector<SgRequest> seen = disk_.requests();
        ASSERT_FALSE(seen.empty());
        const SgRequest& r = seen.back();
        // 'S' is the interface id that sg_io_hdr requires.
        EXPECT_EQ(r.interfaceId, 'S') << c.what;
        EXPECT_EQ(r.direction, c.sgDirection) << c.what;
        EXPECT_EQ(r.cdb, c.cdb) << c.what;
        EXPECT_EQ(r.dataLength, c.length) << c.what;
        EXPECT_EQ(r.timeoutMs, c.timeoutSeconds * 1000) << c.what;
        // The backend always offers a sense buffer, even where the reply carries no sense.
        EXPECT_GT(r.senseCapacity, 0u) << c.what;
        if (c.direction == Direction::Out) {
            EXPECT_EQ(r.dataOut, buffer) << c.what;
        }
        if (c.direction == Direction::In && c.length > 0) {
            EXPECT_EQ(buffer[0], 0xA0) << c.what;
            EXPECT_EQ(buffer[c.length - 1], static_cast<uint8_t>(0xA0 + c.length - 1)) << c.what;
        }
    }
    // One request per case: nothing was retried and nothing extra was sent.
    EXPECT_EQ(disk_.requests().size(), std::size(cases));
}

TEST_F(TestbedIo, TransferredIsTheLengthLessTheResidue) {
    // The sixth field, 4, is taken as the residue: 40 asked for less 4 gives the 36 transferred.
    answerWith([](const SgRequest&, uint8_t*) { return SgReply{0, 0, 0, 0, 0, 4, {}}; });
    std::vector<uint8_t> buffer(40);
    const PassThroughResult result =
        send(Direction::In, {0x12, 0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0}, buffer.data(), 40);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.transferred, 36u);
}

// A nonzero status, host or driver field fails the command, except that a driver value of 0x08
// with status 0 (GOOD with sense data only) still succeeds while 0x06 does not.
TEST_F(TestbedIo, OnlyGoodStatusWithoutHostOrDriverErrorSucceeds) {
    // The same sense bytes are used under CHECK CONDITION and under GOOD, so the status alone
    // decides.
    const std::vector<uint8_t> senseInvalidOpcode = {0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x20, 0x00};
    const struct {
        const char* what;
        SgReply reply;
        bool ok;
    } cases[] = {
        {"CHECK CONDITION with sense", {0, 0x02, 0x01, 0, 0x08, 0, senseInvalidOpcode}, false},
        {"BUSY", {0, 0x08, 0x04, 0, 0, 0, {}}, false},
        {"host error (no connection)", {0, 0, 0, 0x01, 0, 0, {}}, false},
        {"driver error (time-out)", {0, 0, 0, 0, 0x06, 0, {}}, false},
        {"GOOD with sense data only", {0, 0, 0, 0, 0x08, 0, senseInvalidOpcode}, true},
        {"GOOD", {}, true},
    };
    for (const auto& c : cases) {
        // c outlives each send, so capturing it by reference is enough.
        answerWith([&](const SgRequest&, uint8_t*) { return c.reply; });
        uint8_t buffer[8] = {};
        testing::internal::CaptureStderr();
        const PassThroughResult result =
            send(Direction::In, {0xE0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, buffer, 8);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result.ok, c.ok) << c.what;
        // Only replies with a nonzero status are checked for silence: the device's refusal is a
        // normal answer, not something to report.
        if (c.reply.status != 0) {
            EXPECT_EQ(said, "") << "a rejected command is no platform failure: " << c.what;
        }
    }
}

TEST_F(TestbedIo, PlatformFailuresFailTheCommandWithOneLineEachKind) {
    // An EPERM in the first field makes SG_IO itself fail with that error, as the expected message
    // shows.
    answerWith([](const SgRequest&, uint8_t*) { return SgReply{EPERM, 0, 0, 0, 0, 0, {}}; });
    uint8_t buffer[40];
    const std::vector<uint8_t> inquiry = {0x12, 0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0};

    testing::internal::CaptureStderr();
    // Sent twice, but exactly one line may come out.
    EXPECT_FALSE(send(Direction::In, inquiry, buffer, 40).ok);
    EXPECT_FALSE(send(Direction::In, inquiry, buffer, 40).ok);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("hvaccess: SG_IO on /dev/sdb: Operation not permitted"), std::string::npos) << said;
    // The node did open, so the hint must be the missing capability and not node access.
    EXPECT_NE(said.find("only with CAP_SYS_RAWIO"), std::string::npos) << "the node opened: " << said;
    EXPECT_EQ(said.find("read-write access"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;

    // The bridge is unplugged between discovery and the command.
    bed_.detach("/dev/sdb");
    bed_.remove(layout_.usbDisk);
    bed_.remove(machine::kDiskBridge);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(send(Direction::In, inquiry, buffer, 40).ok);
    EXPECT_FALSE(send(Direction::In, inquiry, buffer, 40).ok);
    said = testing::internal::GetCapturedStderr();
    // Again two sends and one line, which says the node is gone.
    EXPECT_NE(said.find("cannot open /dev/sdb"), std::string::npos) << said;
    EXPECT_NE(said.find("gone"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;

    testing::internal::CaptureStderr();
    // A path the snapshot never reported has no node at all.
    EXPECT_FALSE(platform_
                     ->scsiPassThrough("\\\\?\\usbstor#nothing", Direction::In, inquiry.data(),
                                       inquiry.size(), buffer, 40, 10)
                     .ok);
    said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("no device node stands for \\\\?\\usbstor#nothing"), std::string::npos) << said;

    // Command blocks the transport cannot carry never reach the device.
    const std::size_t before = disk_.requests().size();
    EXPECT_FALSE(
        platform_->scsiPassThrough(usbDiskPath_, Direction::In, inquiry.data(), 0, buffer, 40, 10).ok);
    const std::vector<uint8_t> tooLong(17, 0);
    EXPECT_FALSE(
        platform_->scsiPassThrough(usbDiskPath_, Direction::In, tooLong.data(), 17, buffer, 40, 10).ok);
    EXPECT_EQ(disk_.requests().size(), before);
}

// Failure lines are keyed by device and kind. Three polls of EPERM on sdb give one line, three on
// sdc one more, and then a host error on sdb a third. The exact text below fixes that order.
TEST_F(TestbedIo, EachDeviceReportsEachKindOfFailureOnce) {
    // A poller meets the same failure again and again; a second device that
    // fails later, and another kind of failure on the first, still speak.
    SgDevice firewireDisk([](const SgRequest&, uint8_t*) { return SgReply{EPERM, 0, 0, 0, 0, 0, {}}; });
    // sdc's records are already in the standard machine, so the snapshot from SetUp lists its
    // path, found below by "sbp2".
    bed_.attach("/dev/sdc", firewireDisk.handler());
    std::string firewirePath;
    for (const std::string& path : *snap_.diskInterfaces)
        if (path.find("sbp2") != std::string::npos) firewirePath = path;
    ASSERT_NE(firewirePath, "");
    answerWith([](const SgRequest&, uint8_t*) { return SgReply{EPERM, 0, 0, 0, 0, 0, {}}; });
    const std::vector<uint8_t> inquiry = {0x12, 0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0};
    uint8_t buffer[40];
    const auto sendTo = [&](const std::string& path) {
        return platform_->scsiPassThrough(path, Direction::In, inquiry.data(), inquiry.size(), buffer, 40, 10)
            .ok;
    };

    testing::internal::CaptureStderr();
    for (int poll = 0; poll < 3; ++poll) EXPECT_FALSE(sendTo(usbDiskPath_));
    for (int poll = 0; poll < 3; ++poll) EXPECT_FALSE(sendTo(firewirePath));
    answerWith([](const SgRequest&, uint8_t*) { return SgReply{0, 0, 0, 0x01, 0, 0, {}}; });
    for (int poll = 0; poll < 3; ++poll) EXPECT_FALSE(sendTo(usbDiskPath_));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(
        said,
        "hvaccess: SG_IO on /dev/sdb: Operation not permitted (the kernel passes vendor and ATA commands "
        "only with CAP_SYS_RAWIO)\n"
        "hvaccess: SG_IO on /dev/sdc: Operation not permitted (the kernel passes vendor and ATA commands "
        "only with CAP_SYS_RAWIO)\n"
        "hvaccess: command to /dev/sdb failed in transport (host 0x01, driver 0x00)\n");
    // Detached while firewireDisk, a local, still exists.
    bed_.detach("/dev/sdc");
}

// A write that discovery's device accepted first. Each newcomer then takes over the node name and
// must receive nothing, and all three refusals print one line between them.
TEST_F(TestbedIo, ACommandNeverReachesADeviceThatTookOverTheNodeName) {
    const std::vector<uint8_t> write = {0x85, 0x0B, 0x03, 0, 0,    0,    1,    0x12,
                                        0x78, 0,    0x56, 0, 0x34, 0x40, 0x34, 0};
    std::vector<uint8_t> sector(512, 0x5A);
    // Proves the path and command work before the takeover, so the later refusals come from the
    // takeover alone.
    ASSERT_TRUE(send(Direction::Out, write, sector.data(), 512).ok) << "the snapshot's own device";
    bed_.detach("/dev/sdb");
    bed_.remove(layout_.usbDisk);
    bed_.remove(machine::kDiskBridge);

    // After the bridge is pulled, what becomes sdb (8:16) under the old
    // interface path: an unrelated stick on another port, the bridge itself
    // plugged in again (a new USB device until the next discovery), and the
    // bridge's USB device with a disk of another device number.
    const struct {
        const char* what;
        std::string usbPath;
        UsbConfig usb;
        ScsiConfig scsi;
        BlockConfig block;
    } cases[] = {
        {"a stick on another port",
         machine::kExternalHub + "/1-1.4",
         {1, 5, 0x0a0b, 0x0e0f, false, 0, 480, "STICK1"},
         {"ACME    ", "Stick           ", "1.00", 9, 0},
         {"sdb", 8, 16, ""}},
        {"the bridge plugged in again",
         machine::kDiskBridge,
         {1, 6, 0x1a2b, 0x0712, false, 0, 480, machine::kDiskBridgeSerial},
         {"HVB71X  ", "RAID Disk       ", "0100", 10, 0},
         {"sdb", 8, 16, ""}},
        {"another device number on the same USB device",
         machine::kDiskBridge,
         {1, 3, 0x1a2b, 0x0712, false, 0, 480, machine::kDiskBridgeSerial},
         {"HVB71X  ", "RAID Disk       ", "0100", 6, 0},
         {"sdb", 8, 48, ""}},
    };
    testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        // Records for the newcomer's USB device and its storage. usbStorage returns the block
        // record's path for removal after the case.
        SysfsRecords records;
        records.usbDevice(c.usbPath, c.usb);
        const std::string block = records.usbStorage(c.usbPath, c.scsi, c.block);
        bed_.add(records.text());
        SgDevice newcomer([](const SgRequest&, uint8_t*) { return SgReply{}; });
        // A fresh handler per case, so its empty requests() belongs to that newcomer alone.
        bed_.attach("/dev/sdb", newcomer.handler());
        EXPECT_FALSE(send(Direction::Out, write, sector.data(), 512).ok) << c.what;
        EXPECT_TRUE(newcomer.requests().empty()) << c.what;
        bed_.detach("/dev/sdb");
        // The block record goes before its USB device, the reverse of how they were added.
        bed_.remove(block);
        bed_.remove(c.usbPath);
    }
    const std::string said = testing::internal::GetCapturedStderr();
    // A single line for the three cases, since each kind of failure on a node is reported once.
    EXPECT_EQ(said,
              "hvaccess: /dev/sdb is no longer the device discovery found there; the command was not sent\n");
}

// A child that never ends, all signals blocked as a child stuck on a lock
// had them: the parent kills it after the bound and fails the case with
// what it printed.
const ChildBodyRegistration kStuckChild("stuck", [](const std::vector<std::string>&) {
    // Blocks every signal it can. SIGKILL cannot be blocked, so the parent's kill still ends it.
    return UnprivilegedPart([] {
        sigset_t all;
        ::sigfillset(&all);
        ::sigprocmask(SIG_BLOCK, &all, nullptr);
        std::fputs("waiting for good\n", stderr);
        // The return after the endless loop is never reached; it gives the lambda its int return
        // type.
        for (;;) ::pause();
        return 0;
    });
});

// A plain test, not the fixture, so it runs without the testbed. It needs root only to drop to the
// user.
TEST(AsOtherUser, AChildThatDoesNotEndIsKilledAndFailsTheCase) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
    const auto started = std::chrono::steady_clock::now();
    // The 2 s bound is passed explicitly; the failure must quote what the child printed before it
    // was killed.
    EXPECT_NONFATAL_FAILURE(runAsUnprivilegedUser("stuck", {}, std::nullopt, std::chrono::seconds(2)),
                            "had not ended after 2 s and was killed; it printed:\nwaiting for good\n");
    // Generous against the 2 s bound, yet it catches a kill that never comes.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST_F(TestbedIo, ANodeTheUserMayNotOpenFailsTheCommand) {
    // The node is not opened to other users here, so the open fails. A nullopt child means no drop
    // was possible.
    const std::optional<ChildOutcome> child = runAsUnprivilegedUser("send", {"inquiry", "1"});
    if (!child) GTEST_SKIP() << "needs root to drop to another user";
    // Exit 0 means the command failed, as kSendAsUser defines.
    EXPECT_EQ(child->exitCode, 0) << child->errorText;
    EXPECT_NE(child->errorText.find("cannot open /dev/sdb: Permission denied (commands need read access to "
                                    "this node"),
              std::string::npos)
        << child->errorText;
    // The refusal happened at open, so the node received nothing.
    EXPECT_TRUE(disk_.requests().empty());
}

// A refused node is described as it is: its own group and mode, and what
// of them this user lacks, whatever group the system gives such nodes.
TEST_F(TestbedIo, ARefusalNamesTheNodesGroupAndWhatItsModeLacks) {
    // The node is opened to all users first, then handed to a group named in no group file, so the
    // message must give the number and not a name.
    bed_.openToAllUsers();
    const std::string node = bed_.rootDir() + "/dev/sdb";
    constexpr gid_t kGroup = 4242;  // named in no group file
    ASSERT_EQ(::chown(node.c_str(), 0, kGroup), 0);
    const struct {
        const char* what;
        unsigned mode;
        bool member;
        const char* command;
        const char* line;
    } cases[] = {
        {"a user outside the node's group", 0660, false, "inquiry",
         "hvaccess: cannot open /dev/sdb: Permission denied (commands need read access to this node, which "
         "belongs to group 4242 with mode 0660, and this user is not in group 4242; this node is not one "
         "that the bridges' udev rule gives to group hvraid)\n"},
        {"a member of a group that may only read", 0640, true, "flush",
         "hvaccess: writing to /dev/sdb: Permission denied (configuring needs write access to this node, "
         "which belongs to group 4242 with mode 0640, and its mode does not let group 4242 write it; "
         "nothing was sent)\n"},
        {"a node only its owner may open", 0600, false, "inquiry",
         "hvaccess: cannot open /dev/sdb: Permission denied (commands need read access to this node, which "
         "belongs to group 4242 with mode 0600, and its mode lets neither group 4242 nor others read it)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Bit by bit, as above: the testbed marks a block device in the mode.
        namespace fs = std::filesystem;
        // Clearing 0666 and then adding the case's bits keeps whatever else the testbed put in the
        // mode.
        fs::permissions(node, fs::perms(0666), fs::perm_options::remove);
        fs::permissions(node, fs::perms(c.mode), fs::perm_options::add);
        const std::optional<ChildOutcome> child =
            runAsUnprivilegedUser("send", {c.command, "1"}, c.member ? std::optional(kGroup) : std::nullopt);
        if (!child) GTEST_SKIP() << "needs root to drop to another user";
        EXPECT_EQ(child->exitCode, 0) << child->errorText;
        EXPECT_NE(child->errorText.find(c.line), std::string::npos) << child->errorText;
        // The message names the node's own group, never a group the system might usually give such
        // nodes.
        EXPECT_EQ(child->errorText.find("group disk"), std::string::npos) << child->errorText;
    }
    // No case got as far as the node.
    EXPECT_TRUE(disk_.requests().empty());
}

// Reads go out on a node the user may only read; a command that sends data
// or changes the device needs write access to it, and nothing is sent without.
TEST_F(TestbedIo, OutCommandsNeedWriteAccessToTheNodeReadsDoNot) {
    // Reads are answered with GOOD, so exit 1 means the command reached the node and succeeded.
    answerWith([](const SgRequest&, uint8_t*) { return SgReply{}; });
    bed_.openToAllUsers();
    const std::string node = bed_.rootDir() + "/dev/sdb";
    namespace fs = std::filesystem;
    const fs::perms writable = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    const fs::perms readable = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const struct {
        const char* what;
        bool writableNode;
        const char* command;
        bool sent;
    } cases[] = {
        {"INQUIRY on a read-only node", false, "inquiry", true},
        {"FLUSH CACHE on a read-only node", false, "flush", false},
        {"FLUSH CACHE on a writable node", true, "flush", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Added and removed bit by bit: the testbed marks a block device in the mode.
        fs::permissions(node, readable, fs::perm_options::add);
        // Readable for everyone in every case; the write bits are added or removed per case.
        fs::permissions(node, writable, c.writableNode ? fs::perm_options::add : fs::perm_options::remove);
        const std::size_t before = disk_.requests().size();
        const std::optional<ChildOutcome> child = runAsUnprivilegedUser("send", {c.command, "1"});
        if (!child) GTEST_SKIP() << "needs root to drop to another user";
        // Exit 1 and one more request go together, and exit 0 goes with none, so a refusal is
        // proven to send nothing.
        EXPECT_EQ(child->exitCode, c.sent ? 1 : 0) << child->errorText;
        EXPECT_EQ(disk_.requests().size(), before + (c.sent ? 1 : 0));
        if (!c.sent) {
            EXPECT_NE(child->errorText.find("writing to /dev/sdb: Permission denied (configuring needs write "
                                            "access to this node"),
                      std::string::npos)
                << child->errorText;
        }
    }
}

// Where a disk node's read-only flag is set (blockdev --setro), or cannot
// be read, nothing that writes goes out, as a plain write would be
// refused, root's included; reads still do, and the flag cleared lets
// writes through again. An optical drive's flag, which the kernel sets for
// its medium, does not stop the vendor commands of a bridge presenting
// itself as one.
TEST_F(TestbedIo, NothingThatWritesGoesToANodeWhoseReadOnlyFlagIsSet) {
    // Cases run in order on the same node, and the last clears the flag. An empty `says` passes
    // trivially, since find("") returns 0, so FLUSH and INQUIRY are checked only by result and
    // request count.
    answerWith([](const SgRequest&, uint8_t*) { return SgReply{}; });
    const std::vector<uint8_t> inquiry = {0x12, 0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> flush = {0xA1, 0x06, 0, 0, 0, 0, 0, 0, 0x40, 0xE7, 0, 0};
    const std::vector<uint8_t> metadataWrite = {0x85, 0x0B, 0x03, 0, 0,    0,    1,    0x12,
                                                0x78, 0,    0x56, 0, 0x34, 0x40, 0x34, 0};
    uint8_t buffer[512] = {};
    const struct {
        const char* what;
        std::optional<bool> readOnly;  // absent: the node does not answer BLKROGET
        Direction direction;
        const std::vector<uint8_t>* cdb;
        uint32_t length;
        bool sent;
        const char* says = "";
    } cases[] = {
        {"metadata write", true, Direction::Out, &metadataWrite, 512, false,
         "writing to /dev/sdb: its read-only flag is set (blockdev --setro); nothing was sent"},
        {"FLUSH CACHE", true, Direction::Out, &flush, 0, false},
        {"INQUIRY", true, Direction::In, &inquiry, 40, true},
        {"metadata write where the flag cannot be read", std::nullopt, Direction::Out, &metadataWrite, 512,
         false,
         "writing to /dev/sdb: its read-only flag cannot be read: Inappropriate ioctl for device; nothing "
         "was "
         "sent"},
        {"metadata write once the flag is cleared", false, Direction::Out, &metadataWrite, 512, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new backend each time: one reports each kind of failure once per node.
        platform_ = makeLinuxPlatform();
        platform_->snapshot();
        // Set before the send; nullopt makes the node fail BLKROGET, as the case's message
        // expects.
        disk_.setReadOnly(c.readOnly);
        const std::size_t before = disk_.requests().size();
        testing::internal::CaptureStderr();
        EXPECT_EQ(send(c.direction, *c.cdb, buffer, c.length).ok, c.sent);
        const std::string said = testing::internal::GetCapturedStderr();
        // Exactly one request when sent, none when refused.
        EXPECT_EQ(disk_.requests().size(), before + (c.sent ? 1 : 0));
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }

    // A read-only flag on an optical node, set after the loop, against the platform of the last
    // case.
    SgDevice optical([](const SgRequest&, uint8_t*) { return SgReply{}; });
    optical.setReadOnly(true);
    bed_.attach("/dev/sr0", optical.handler());
    ASSERT_TRUE(snap_.cdromInterfaces && !snap_.cdromInterfaces->empty());
    const std::vector<uint8_t> mode = {0xFF, 0x04, 0x4D, 0x4F, 0x44, 0, 0, 0, 0, 0, 0, 0};
    // An Out command with no data goes through despite the flag; the single request below shows it
    // reached the drive.
    EXPECT_TRUE(platform_
                    ->scsiPassThrough(snap_.cdromInterfaces->front(), Direction::Out, mode.data(),
                                      mode.size(), nullptr, 0, 10)
                    .ok);
    EXPECT_EQ(optical.requests().size(), 1u);
}

TEST_F(TestbedIo, TheDescriptorRequestNeedsWriteAccessToTheUsbfsNode) {
    // Any control request is answered in full with filler bytes and its own length.
    answerUsbWith([](const UsbControlRequest& r, uint8_t* data) {
        std::fill_n(data, r.length, uint8_t{'h'});
        return static_cast<int>(r.length);
    });
    bed_.openToAllUsers();
    const std::string node = bed_.rootDir() + machine::kDiskBridgeUsbfs;
    const struct {
        const char* what;
        std::filesystem::perms mode;
        // Also the number of requests the device should receive in that case.
        int exitCode;  // 1: the request was answered
    } cases[] = {
        {"0664 root, as a desktop leaves it", std::filesystem::perms(0664), 0},
        {"0666, as a rule that grants write access", std::filesystem::perms(0666), 1},
    };
    for (const auto& c : cases) {
        // Replaces the whole mode, unlike the bit-by-bit changes above.
        std::filesystem::permissions(node, c.mode);
        const std::size_t before = bridgeUsb_.requests().size();
        // The child as user: 0664 leaves it no write access to the usbfs node, while 0666 does.
        const std::optional<ChildOutcome> child = runAsUnprivilegedUser("descriptor", {externalHubPath()});
        if (!child) GTEST_SKIP() << "needs root to drop to another user";
        EXPECT_EQ(child->exitCode, c.exitCode) << c.what << ": " << child->errorText;
        EXPECT_EQ(bridgeUsb_.requests().size(), before + c.exitCode) << c.what;
        if (c.exitCode == 0) {
            // The node failed to open, so the hint is about the node and not about the capability
            // the SG_IO message would name.
            EXPECT_NE(
                child->errorText.find("cannot open " + machine::kDiskBridgeUsbfs + ": Permission denied"),
                std::string::npos)
                << child->errorText;
            // Group root is no group to tell the user to join.
            EXPECT_NE(child->errorText.find("needs write access to this node, which belongs to group root "
                                            "with mode 0664, and its mode does not let others write it)"),
                      std::string::npos)
                << child->errorText;
            EXPECT_EQ(child->errorText.find("CAP_SYS_RAWIO"), std::string::npos) << child->errorText;
        } else {
            // A successful request prints nothing at all.
            EXPECT_EQ(child->errorText, "") << c.what;
        }
    }
}

TEST_F(TestbedIo, WithoutAHelperBesideItOneLineSaysWhereItWasLookedFor) {
    // The folder holding the running test binary, where the helper would be looked for.
    const std::string folder = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    ASSERT_FALSE(std::filesystem::exists(folder + "/hvraid-passthrough"));
    // Two sends, so the check below can require that the line appears only once.
    const std::optional<ChildOutcome> child = runAsUnprivilegedUser("send", {"inquiry", "2"});
    if (!child) GTEST_SKIP() << "needs root to drop to another user";
    EXPECT_EQ(child->exitCode, 0) << child->errorText;
    const std::string line =
        "hvaccess: no hvraid-passthrough in " + folder + ", the folder of this program: ";
    const std::size_t first = child->errorText.find(line);
    EXPECT_NE(first, std::string::npos) << child->errorText;
    // Searching again from just past the first hit must find nothing.
    EXPECT_EQ(child->errorText.find(line, first + 1), std::string::npos) << child->errorText;
}

TEST_F(TestbedIo, TheAdministratorTestFollowsTheRightToSendRawCommands) {
    // Only a root run can check the positive side; the child covers the user.
    if (geteuid() == 0) {
        EXPECT_TRUE(platform_->isAdministrator());
    }
    const std::optional<ChildOutcome> child = runAsUnprivilegedUser("administrator");
    if (!child) GTEST_SKIP() << "needs root to drop to another user";
    // Exit 0 from the administrator child means it did not count as one.
    EXPECT_EQ(child->exitCode, 0) << "an unprivileged user without CAP_SYS_RAWIO is no administrator";
}

TEST_F(TestbedIo, DescriptorRequestGoesToTheDeviceOnTheHubPort) {
    // Answers with the first 16 bytes of the text, or fewer if asked for fewer.
    answerUsbWith([](const UsbControlRequest& r, uint8_t* data) {
        const char reply[] = "h712 RAID bridge";
        std::copy_n(reply, std::min<std::size_t>(r.length, 16), data);
        return static_cast<int>(r.length);
    });
    const UsbSetupPacket setup{0x80, 0x06, 0x8002, 0x0000, 16};
    uint8_t out[12] = {};
    // The device is asked for 16 bytes, but only 12 fit the caller's buffer, so out holds "h712
    // RAID br".
    ASSERT_TRUE(platform_->usbDescriptorRequest(externalHubPath(), 3, setup, out, sizeof out));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), sizeof out), "h712 RAID br");
    const std::vector<UsbControlRequest> seen = bridgeUsb_.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].requestType, 0x80);
    EXPECT_EQ(seen[0].request, 0x06);
    EXPECT_EQ(seen[0].value, 0x8002);
    EXPECT_EQ(seen[0].index, 0);
    EXPECT_EQ(seen[0].length, 16);
    EXPECT_GT(seen[0].timeoutMs, 0u);

    // No device on the port, port 0 (a bridge the hub mapping did not
    // find), a hub path no hub has, a device that stalls: false, and only
    // what sends nothing stays quiet.
    testing::internal::CaptureStderr();
    // Port 4 has no device, port 0 and an empty hub path resolve to nothing, and the stalled
    // request fails. None of the four prints.
    EXPECT_FALSE(platform_->usbDescriptorRequest(externalHubPath(), 4, setup, out, sizeof out));
    EXPECT_FALSE(platform_->usbDescriptorRequest(externalHubPath(), 0, setup, out, sizeof out));
    EXPECT_FALSE(platform_->usbDescriptorRequest("", 3, setup, out, sizeof out));
    answerUsbWith([](const UsbControlRequest&, uint8_t*) { return -EPIPE; });
    EXPECT_FALSE(platform_->usbDescriptorRequest(externalHubPath(), 3, setup, out, sizeof out));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Two requests in all: the successful one and the stalled one. The other three never sent
    // anything.
    EXPECT_EQ(bridgeUsb_.requests().size(), 2u);
}

TEST_F(TestbedIo, TheSystemDiskSignatureComesFromTheWholeDiskUnderTheRootDevice) {
    // A fresh udev context reads the testbed's records directly, apart from any backend.
    const linuxsys::UdevContext context(udev_new());
    ASSERT_TRUE(context);
    linuxsys::FailureNotices notices;
    const std::array<uint8_t, 4> expected = {0x78, 0x56, 0x34, 0x12};
    using Disks = std::optional<std::vector<dev_t>>;
    // Partition 8:1 resolves to its whole disk 8:0, and the signature is the same from either.
    EXPECT_EQ(linuxsys::wholeDisksUnder(*context, makedev(8, 1)), Disks(std::vector<dev_t>{makedev(8, 0)}));
    EXPECT_EQ(linuxsys::diskSignatureOf(*context, makedev(8, 1), notices), expected) << "from the partition";
    EXPECT_EQ(linuxsys::diskSignatureOf(*context, makedev(8, 0), notices), expected) << "from the disk";
    // A root file system on device-mapper: through its one underlying partition.
    bed_.add(
        "P: /devices/virtual/block/dm-0\nN: dm-0\nE: SUBSYSTEM=block\nE: DEVTYPE=disk\n"
        "E: DEVNAME=/dev/dm-0\nE: MAJOR=254\nE: MINOR=0\nA: dev=254:0\n"
        "L: slaves/sda1=../../../../" +
        layout_.systemDisk.substr(1) + "/sda1\n");
    // dm-0's only slave is sda1, so the device-mapper root resolves to sda's whole disk.
    EXPECT_EQ(linuxsys::wholeDisksUnder(*context, makedev(254, 0)), Disks(std::vector<dev_t>{makedev(8, 0)}));
    // Spread over two disks: both, and no one signature.
    bed_.add(
        "P: /devices/virtual/block/dm-1\nN: dm-1\nE: SUBSYSTEM=block\nE: DEVTYPE=disk\n"
        "E: DEVNAME=/dev/dm-1\nE: MAJOR=254\nE: MINOR=1\nA: dev=254:1\n"
        "L: slaves/sda1=../../../../" +
        layout_.systemDisk.substr(1) +
        "/sda1\n"
        "L: slaves/sdb1=../../../../" +
        layout_.usbDisk.substr(1) + "/sdb1\n");
    const Disks both = linuxsys::wholeDisksUnder(*context, makedev(254, 1));
    ASSERT_TRUE(both);
    EXPECT_EQ(std::set<dev_t>(both->begin(), both->end()), std::set<dev_t>({makedev(8, 0), makedev(8, 16)}));
    // With two whole disks under dm-1 there is no one disk to read, so there is no signature.
    EXPECT_EQ(linuxsys::diskSignatureOf(*context, makedev(254, 1), notices), std::nullopt);
    // Disks that are not named sdX: the partition's disk is its sysfs parent,
    // not its name less the trailing digits.
    const std::string nvme = "/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1";
    const std::string mmc = "/devices/platform/mmc0/mmc_host/mmc0/mmc0:0001/block/mmcblk0";
    // One udev record per block device. The trailing blank line separates records when several are
    // joined.
    const auto blockRecord = [](const std::string& path, const std::string& name, int major, int minor,
                                const char* type) {
        const std::string numbers = std::to_string(major) + ":" + std::to_string(minor);
        return "P: " + path + "\nN: " + name + "\nE: SUBSYSTEM=block\nE: DEVTYPE=" + type +
               "\nE: DEVNAME=/dev/" + name + "\nE: MAJOR=" + std::to_string(major) +
               "\nE: MINOR=" + std::to_string(minor) + "\nA: dev=" + numbers + "\n\n";
    };
    // dm-2's slave link points at the nvme partition, so it should resolve to nvme0n1 (259:0).
    bed_.add(blockRecord(nvme, "nvme0n1", 259, 0, "disk") +
             blockRecord(nvme + "/nvme0n1p2", "nvme0n1p2", 259, 2, "partition") +
             blockRecord(mmc, "mmcblk0", 179, 0, "disk") +
             blockRecord(mmc + "/mmcblk0p1", "mmcblk0p1", 179, 1, "partition") +
             "P: /devices/virtual/block/dm-2\nN: dm-2\nE: SUBSYSTEM=block\nE: DEVTYPE=disk\n"
             "E: DEVNAME=/dev/dm-2\nE: MAJOR=254\nE: MINOR=2\nA: dev=254:2\n"
             "L: slaves/nvme0n1p2=../../../.." +
             nvme + "/nvme0n1p2\n");
    const struct {
        dev_t device;
        dev_t disk;
    } named[] = {
        {makedev(259, 2), makedev(259, 0)},
        {makedev(259, 0), makedev(259, 0)},
        {makedev(179, 1), makedev(179, 0)},
        {makedev(254, 2), makedev(259, 0)},
    };
    // The testbed files a block device under /sys/dev/block only when its
    // path holds "/block/"; the kernel files nvme disks there too.
    for (const char* number : {"259:0", "259:2"})
        std::filesystem::create_symlink(
            std::filesystem::read_symlink(bed_.rootDir() + "/sys/dev/char/" + number),
            bed_.rootDir() + "/sys/dev/block/" + number);
    // Each case expects the sysfs parent: nvme0n1p2 gives nvme0n1, mmcblk0p1 gives mmcblk0, a
    // whole disk gives itself, and dm-2 goes through its slave. Cutting trailing digits would give
    // "nvme0n1p" and "mmcblk0p", which match nothing.
    for (const auto& c : named)
        EXPECT_EQ(linuxsys::wholeDisksUnder(*context, c.device), Disks(std::vector<dev_t>{c.disk}))
            << major(c.device) << ":" << minor(c.device);

    // A root file system with a device number of its own (btrfs): the
    // source of the "/" mount names the device, the last mount at "/" wins.
    const std::string mountinfo =
        "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
        "25 1 0:35 / / rw,relatime shared:1 - btrfs /dev/sdb1 rw,ssd\n"
        "26 25 0:35 / / rw,relatime shared:1 master:2 - btrfs /dev/sda1 rw,ssd,subvol=/root\n"
        "27 26 0:36 /home /home rw - btrfs /dev/sdb1 rw\n";
    const struct {
        dev_t root;
        std::string mountinfo;
        std::optional<dev_t> device;
    } roots[] = {
        {makedev(8, 1), "", makedev(8, 1)},
        {makedev(0, 35), mountinfo, makedev(8, 1)},
        {makedev(0, 35), "25 1 0:35 / / rw - overlay overlay rw\n", std::nullopt},
        {makedev(0, 35), "25 1 0:35 / / rw - tmpfs /dev/null rw\n", std::nullopt},
        {makedev(0, 35), "25 1 0:35 / /mnt rw - btrfs /dev/sda1 rw\n25 1 0:35 / / rw -\n", std::nullopt},
        {makedev(0, 35), "", std::nullopt},
    };
    // A device number that already names a block device is returned as it is. For 0:35 the last
    // "/" line wins, giving sda1 (8:1) over the earlier sdb1. A source that is no block device, a
    // "/" line without a source, or no "/" line at all gives none.
    for (const auto& c : roots)
        EXPECT_EQ(linuxsys::rootBlockDevice(c.root, c.mountinfo), c.device) << c.mountinfo;

    // No such device: one line says what that means for the guard, once.
    testing::internal::CaptureStderr();
    // Both calls share `notices`, so the missing root disk is reported once for the two.
    EXPECT_EQ(linuxsys::diskSignatureOf(*context, makedev(250, 3), notices), std::nullopt);
    EXPECT_EQ(linuxsys::diskIsOnBridge(*context, makedev(250, 3), {}, notices), std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "hvaccess: the disk that holds the root file system cannot be found, so the system disk guard "
              "cannot check whether a bridge holds it: mode changes are not refused on that ground\n");
}

// A whole disk of its own with what udev's database holds of its partition
// table; its node holds `contents` (empty: nothing to read).
std::string diskWithTable(const std::string& name, int minor, const std::string& table,
                          const std::string& contents = "") {
    // Minor numbers sit under major 8, like sdX. "N: name=contents" gives the node those bytes.
    const std::string number = "8:" + std::to_string(minor);
    // The table lines go between MINOR and the dev attribute; an empty table adds nothing.
    return "P: /devices/virtual/block/" + name + "\nN: " + name + (contents.empty() ? "" : "=" + contents) +
           "\nE: SUBSYSTEM=block\nE: DEVTYPE=disk\nE: DEVNAME=/dev/" + name +
           "\nE: MAJOR=8\nE: MINOR=" + std::to_string(minor) + "\n" + table + "A: dev=" + number + "\n\n";
}

// Arg: the node of sdk (8:160), which must be closed to the user. Exit 1
// when udev gives its signature 78563412.
const ChildBodyRegistration kSignatureAsUser("signature", [](const std::vector<std::string>& args) {
    // Exit 2 when the user can read the node at all, since then udev would not have been needed.
    const std::string node = args.at(0);
    return UnprivilegedPart([node] {
        if (::access(node.c_str(), R_OK) == 0) return 2;
        const linuxsys::UdevContext own(udev_new());
        linuxsys::FailureNotices quiet;
        const std::array<uint8_t, 4> expected = {0x78, 0x56, 0x34, 0x12};
        // A context of its own, opened as the user, with notices nobody reads.
        return own && linuxsys::diskSignatureOf(*own, makedev(8, 160), quiet) == expected ? 1 : 0;
    });
});

// The signature is taken from the dos table id: "a1b2c3d4" gives d4 c3 b2 a1. A gpt table, seven
// digits, a non-hex digit, a missing type or no table at all give none, and none of them prints.
TEST_F(TestbedIo, WhereTheNodeCannotBeReadTheSignatureIsTheDosTableIdOfUdev) {
    const struct {
        const char* name;
        int minor;
        const char* table;
        std::optional<std::array<uint8_t, 4>> signature;
    } cases[] = {
        // The id is the little-endian number at bytes 440 to 443.
        {"sdd", 48, "E: ID_PART_TABLE_TYPE=dos\nE: ID_PART_TABLE_UUID=12345678\n",
         std::array<uint8_t, 4>{0x78, 0x56, 0x34, 0x12}},
        {"sde", 64, "E: ID_PART_TABLE_TYPE=dos\nE: ID_PART_TABLE_UUID=a1b2c3d4\n",
         std::array<uint8_t, 4>{0xd4, 0xc3, 0xb2, 0xa1}},
        {"sdf", 80, "E: ID_PART_TABLE_TYPE=gpt\nE: ID_PART_TABLE_UUID=12345678-9abc-def0-1234-56789abcdef0\n",
         std::nullopt},
        {"sdg", 96, "E: ID_PART_TABLE_TYPE=dos\nE: ID_PART_TABLE_UUID=1234567\n", std::nullopt},
        {"sdh", 112, "E: ID_PART_TABLE_TYPE=dos\nE: ID_PART_TABLE_UUID=1234567z\n", std::nullopt},
        {"sdi", 128, "E: ID_PART_TABLE_UUID=12345678\n", std::nullopt},
        {"sdj", 144, "", std::nullopt},
    };
    std::string records;
    for (const auto& c : cases) records += diskWithTable(c.name, c.minor, c.table);
    bed_.add(records);
    const linuxsys::UdevContext context(udev_new());
    ASSERT_TRUE(context);
    linuxsys::FailureNotices notices;
    testing::internal::CaptureStderr();
    for (const auto& c : cases)
        EXPECT_EQ(linuxsys::diskSignatureOf(*context, makedev(8, c.minor), notices), c.signature) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the bridge check still decides";

    // Root reads the node; a user who may not gets the same from udev.
    const std::array<uint8_t, 4> expected = {0x78, 0x56, 0x34, 0x12};
    // sdk holds a real signature in its node and the same id in udev, so root's read and the
    // user's fallback must agree.
    bed_.add(diskWithTable("sdk", 160, "E: ID_PART_TABLE_TYPE=dos\nE: ID_PART_TABLE_UUID=12345678\n",
                           nodeContents(512, 440, machine::kSystemDiskSignature)));
    bed_.openToAllUsers();
    // Only the owner, root, may read it now.
    std::filesystem::permissions(bed_.rootDir() + "/dev/sdk", std::filesystem::perms::owner_read);
    EXPECT_EQ(linuxsys::diskSignatureOf(*context, makedev(8, 160), notices), expected);
    const std::optional<ChildOutcome> child =
        runAsUnprivilegedUser("signature", {bed_.rootDir() + "/dev/sdk"});
    if (!child) GTEST_SKIP() << "needs root to drop to another user";
    // Exit 1: the user, shut out of the node, got the same signature from udev.
    EXPECT_EQ(child->exitCode, 1) << child->errorText;
}

TEST_F(TestbedIo, TheSystemDiskIsOnABridgeWhenAnyDiskUnderItHangsFromThatBridge) {
    const linuxsys::UdevContext context(udev_new());
    ASSERT_TRUE(context);
    // The bridge identities are taken from the USB disk (8:16) and the 1394 disk (8:32).
    const std::optional<linuxsys::BridgeIdentity> usb =
        linuxsys::bridgeOfBlockDevice(*context, makedev(8, 16));
    const std::optional<linuxsys::BridgeIdentity> firewire =
        linuxsys::bridgeOfBlockDevice(*context, makedev(8, 32));
    ASSERT_TRUE(usb && firewire);
    // dm-0 spans the SATA partition and the USB disk's partition.
    bed_.add(
        "P: /devices/virtual/block/dm-0\nN: dm-0\nE: SUBSYSTEM=block\nE: DEVTYPE=disk\n"
        "E: DEVNAME=/dev/dm-0\nE: MAJOR=254\nE: MINOR=0\nA: dev=254:0\n"
        "L: slaves/sda1=../../../../" +
        layout_.systemDisk.substr(1) +
        "/sda1\n"
        "L: slaves/sdb1=../../../../" +
        layout_.usbDisk.substr(1) + "/sdb1\n");
    const struct {
        const char* what;
        dev_t root;
        bool onUsb, onFirewire;
    } cases[] = {
        {"the SATA system disk's partition", makedev(8, 1), false, false},
        {"a partition of the USB bridge's disk", makedev(8, 17), true, false},
        {"the USB bridge's whole disk", makedev(8, 16), true, false},
        {"the 1394 bridge's disk", makedev(8, 32), false, true},
        {"device-mapper over the SATA and the USB disk", makedev(254, 0), true, false},
    };
    linuxsys::FailureNotices notices;
    testing::internal::CaptureStderr();
    // A root counts as on a bridge when any whole disk under it hangs from that bridge. A
    // partition counts through its disk, and dm-0 counts for the USB bridge through sdb1.
    for (const auto& c : cases) {
        EXPECT_EQ(linuxsys::diskIsOnBridge(*context, c.root, *usb, notices), c.onUsb) << c.what;
        EXPECT_EQ(linuxsys::diskIsOnBridge(*context, c.root, *firewire, notices), c.onFirewire) << c.what;
    }
    // Every device here resolves, so no notice is printed.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
