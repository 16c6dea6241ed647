// hvraid-passthrough: which requests it refuses (a pure check over the
// request and what open and fstat gave), that every command the library
// sends on the simulated enclosure is one it accepts, and the real helper
// binary answering over its socket.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "access/hvaccess.h"
#include "access/platform/linux/command_set.h"
#include "access/platform/linux/inherited_descriptors.h"
#include "access/platform/linux/passthrough_checks.h"
#include "access/platform/linux/passthrough_client.h"
#include "access/platform/linux/sysfs_bridge.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace hvplatform;
using namespace hvplatform::linuxsys;

// Major 8, minor 16: the whole-disk node sdb that every request names, unless a case changes it.
const dev_t kSdb = makedev(8, 16);
// The USB device above sdb that requests name as their bridge; its instance "2:3" is bus and
// device number, as the sysfs test below shows.
constexpr char kBridge[] = "/devices/pci0000:00/0000:00:14.0/usb2/2-1";

// Builds a request the checks pass unless a case changes something. It sets the protocol magic and
// version, a copy of the CDB cut to the size of the cdb field, direction 0 for in and 1 for out,
// and the library's 10 s time-out. cdbLength keeps the real size.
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
    std::strcpy(r.bridgeDevpath, kBridge);
    std::strcpy(r.bridgeInstance, "2:3");
    return r;
}

// A bridge memory read of `bytes` at `address`, a 1-byte read asked as 2.
HelperRequest memoryRead(uint16_t address, uint32_t bytes) {
    // Keeps the low 8 bits. The length goes big-endian into bytes 2-4 and the address into bytes
    // 6-7.
    const auto byte = [](uint32_t v) { return static_cast<uint8_t>(v); };
    return commandRequest({0xDF, 0x10, byte(bytes >> 16), byte(bytes >> 8), byte(bytes), 0,
                           byte(address >> 8), byte(address), 0, 0, 0, 0xFD},
                          Direction::In, bytes == 1 ? 2 : bytes);
}

// The LBA's low byte goes in byte 5 and the block count in byte 8; 512 bytes of data per block.
HelperRequest read10(uint8_t lba, uint8_t blocks) {
    return commandRequest({0x28, 0, 0, 0, 0, lba, 0, 0, blocks, 0, 0, 0}, Direction::In, blocks * 512u);
}

// The library's own forms.
const std::vector<uint8_t> kIdentifyPort1 = {0xDF, 0x10, 0, 2, 0, 0, 0, 0, 0, 0, 0x10, 0xEC};
// An ATA PASS-THROUGH(16) of ATA command 0x34, laid out as sectorCommand lays it out. Bytes 7, 8,
// 10 and 12 give LBA 0x12345678, and device byte 0x40 selects port 0.
const std::vector<uint8_t> kMetadataWrite = {0x85, 0x0B, 0x03, 0, 0,    0,    1,    0x12,
                                             0x78, 0,    0x56, 0, 0x34, 0x40, 0x34, 0};
// A 4-byte bridge memory write at 0x1980, the probe's location; memoryRead(0x1980, 4) reads it
// back.
const std::vector<uint8_t> kProbeWrite = {0xDF, 0, 0, 0, 4, 0, 0x19, 0x80, 0, 0, 0, 0xFE};

// READ or WRITE SECTOR(S) EXT of one sector at `lba` on `port`.
HelperRequest sectorCommand(bool write, uint32_t lba, int port) {
    // Bits 24-31 of the LBA go in byte 7, bits 0-7 in byte 8, bits 8-15 in byte 10 and bits 16-23
    // in byte 12. port indexes the device bytes, so only 0 to 2 are valid. A write carries ATA
    // command 0x34 and a read 0x24.
    const auto byte = [lba](int shift) { return static_cast<uint8_t>(lba >> shift); };
    const uint8_t device[] = {0x40, 0x50, 0xC0};
    return commandRequest(
        {0x85, uint8_t(write ? 0x0B : 0x09), uint8_t(write ? 0x03 : 0x0B), 0, 0, 0, 1, byte(24), byte(0), 0,
         byte(8), 0, byte(16), device[port], uint8_t(write ? 0x34 : 0x24), 0},
        write ? Direction::Out : Direction::In, 512);
}

// IDENTIFY DEVICE data of a disk of `sectors` sectors, as a disk gives it:
// words 60-61, or 0x0FFFFFFF there and the count in words 100-103.
IdentifyAnswer identifyData(uint64_t sectors) {
    // Words 60-61 are bytes 120-123 and words 100-103 are bytes 200-207, both little-endian.
    // 240000 fits both places. 300000000 exceeds 0x0FFFFFFF, so words 60-61 hold 0x0FFFFFFF and
    // only words 100-103 hold the count.
    IdentifyAnswer data{};
    const uint64_t words60 = sectors < 0x0FFFFFFF ? sectors : 0x0FFFFFFF;
    for (int i = 0; i < 4; ++i) data[120 + i] = static_cast<uint8_t>(words60 >> (8 * i));
    for (int i = 0; i < 8; ++i) data[200 + i] = static_cast<uint8_t>(sectors >> (8 * i));
    return data;
}

// The sector refusal of a request as the helper decides it, where the
// disk on the request's port gives `identify` to the helper's own IDENTIFY.
std::optional<Notice> sectorCheck(const HelperRequest& request,
                                  const std::optional<IdentifyAnswer>& identify) {
    // Commands that sectorOfPort does not see as a sector command of a port pass without a sector
    // check.
    const std::optional<SectorOfPort> sector = sectorOfPort(request.cdb, request.cdbLength);
    return sector ? sectorRefusal(request, *sector, identify) : std::nullopt;
}

// The metadata sector of a disk of fewer than 2^32 sectors.
uint32_t metadataLba(uint64_t diskSectors) { return static_cast<uint32_t>(diskSectors - 1 - 14); }

// What fstat gives for a block node of that number, with mode 0660; the owner stays 0.
struct stat blockNode(dev_t number) {
    struct stat st {};
    st.st_mode = S_IFBLK | 0660;
    st.st_rdev = number;
    return st;
}

// Each case runs the checks in the helper's order, and the first that objects decides. The case
// then expects that check's outcome and a phrase of its notice. Requests are refused, while a node
// that changed or cannot be opened fails.
TEST(PassThroughChecks, RefusesEveryRequestTheLibraryDoesNotSend) {
    struct stat regular {};
    regular.st_mode = S_IFREG | 0644;
    struct stat devNull {};
    devNull.st_mode = S_IFCHR | 0666;
    devNull.st_rdev = makedev(1, 3);

    // Each variant below breaks one field of an otherwise accepted IDENTIFY request.
    HelperRequest badMagic = commandRequest(kIdentifyPort1, Direction::In, 512);
    badMagic.magic ^= 1;
    HelperRequest longBlock = commandRequest(kIdentifyPort1, Direction::In, 512);
    longBlock.cdbLength = 17;
    HelperRequest unterminated = commandRequest(kIdentifyPort1, Direction::In, 512);
    std::memset(unterminated.devnode, 'a', sizeof unterminated.devnode);
    // READ(10) of 0x0100 = 256 blocks, 131072 bytes, more data than any command the library sends.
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
    HelperRequest longTimeout = commandRequest(kIdentifyPort1, Direction::In, 512);
    // 4294967 s is about 49.7 days, against the library's 10 s.
    longTimeout.timeoutSeconds = 4294967;

    // The disks that answer the helper's IDENTIFY on sdb: 200,000 and
    // 240,000 sectors on ports 0 and 1, 2^32 on port 2.
    const uint64_t diskSectors[] = {200000, 240000, uint64_t{1} << 32};
    // What sysfs shows above sdb: the bridge the requests name, on hub 2-1
    // of root hub usb2 where a request names another device.
    const BridgeIdentity behindHub{std::string(kBridge) + "/2-1.3", "2:5"};
    HelperRequest rootHub = sectorCommand(true, metadataLba(240000), 1);
    std::strcpy(rootHub.bridgeDevpath, "/devices/pci0000:00/0000:00:14.0/usb2");
    std::strcpy(rootHub.bridgeInstance, "2:1");
    HelperRequest otherBridge = commandRequest(kIdentifyPort1, Direction::In, 512);
    std::strcpy(otherBridge.bridgeDevpath, "/devices/pci0000:00/0000:00:14.0/usb2/2-2");
    // Same devpath, but sysfs shows instance "2:3". The case expects Failed rather than Refused,
    // because the device at that path is no longer the one discovery found.
    HelperRequest afterReplug = sectorCommand(true, metadataLba(240000), 1);
    std::strcpy(afterReplug.bridgeInstance, "2:4");

    // Fields left out default to a whole device and to sysfs finding exactly the bridge the
    // request names.
    const struct {
        const char* what;
        HelperRequest request;
        int openError;
        struct stat opened;
        ReplyOutcome outcome;
        const char* says;
        bool wholeDevice = true;
        std::optional<BridgeIdentity> found = BridgeIdentity{kBridge, "2:3"};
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
        {"a time-out of 49 days", longTimeout, 0, blockNode(kSdb), ReplyOutcome::Refused,
         "time-out of 4294967 s is not the library's 10 s"},
        {"a WRITE at LBA 0", sectorCommand(true, 0, 0), 0, blockNode(kSdb), ReplyOutcome::Refused,
         "LBA 0 on port 0 is not the metadata sector of the disk there (LBA 199985)"},
        {"a WRITE at LBA 1000", sectorCommand(true, 1000, 1), 0, blockNode(kSdb), ReplyOutcome::Refused,
         "WRITE SECTOR(S) EXT of LBA 1000 on port 1 is not the metadata sector"},
        {"a READ at LBA 1000", sectorCommand(false, 1000, 1), 0, blockNode(kSdb), ReplyOutcome::Refused,
         "READ SECTOR(S) EXT of LBA 1000 on port 1 is not the metadata sector"},
        {"a WRITE one sector past the metadata sector", sectorCommand(true, metadataLba(240000) + 1, 1), 0,
         blockNode(kSdb), ReplyOutcome::Refused, "is not the metadata sector"},
        {"another port's metadata sector", sectorCommand(true, metadataLba(200000), 1), 0, blockNode(kSdb),
         ReplyOutcome::Refused, "is not the metadata sector of the disk there (LBA 239985)"},
        {"a disk of 2^32 sectors", sectorCommand(true, metadataLba(uint64_t{1} << 32), 2), 0, blockNode(kSdb),
         ReplyOutcome::Refused, "(last LBA 4294967295) has no metadata sector"},
        {"the root hub named as the bridge", rootHub, 0, blockNode(kSdb), ReplyOutcome::Refused,
         "the bridge named, /devices/pci0000:00/0000:00:14.0/usb2, is not the nearest USB device or 1394 "
         "unit above the node (/devices/pci0000:00/0000:00:14.0/usb2/2-1)"},
        {"the hub a bridge hangs on named as the bridge", commandRequest(kIdentifyPort1, Direction::In, 512),
         0, blockNode(kSdb), ReplyOutcome::Refused,
         "is not the nearest USB device or 1394 unit above the node", true, behindHub},
        {"another bridge named", otherBridge, 0, blockNode(kSdb), ReplyOutcome::Refused,
         "is not the nearest USB device or 1394 unit above the node"},
        {"a node that hangs from no bridge", commandRequest(kIdentifyPort1, Direction::In, 512), 0,
         blockNode(kSdb), ReplyOutcome::Refused, "no USB device or 1394 unit above the node", true,
         std::nullopt},
        {"the bridge's path with the number of a plug before", afterReplug, 0, blockNode(kSdb),
         ReplyOutcome::Failed, "no longer the device discovery found"},
    };
    // In the helper's order: the request, the node it opened, the bridge
    // above that node, the sector of the disk that answers there.
    for (const auto& c : cases) {
        // The label is attached to every failure inside this iteration.
        SCOPED_TRACE(c.what);
        std::optional<NodeVerdict> verdict;
        if (const std::optional<Notice> refusal = requestRefusal(c.request))
            verdict = NodeVerdict{ReplyOutcome::Refused, *refusal};
        // nodeRefusal answers a whole verdict because it chooses between Refused and Failed.
        // EACCES and another disk's number fail; a link or a non-block node is refused.
        if (!verdict) verdict = nodeRefusal(c.request, c.openError, c.opened, c.wholeDevice);
        if (!verdict) verdict = bridgeRefusal(c.request, c.found);
        // The sector check runs last, and only when no earlier check objected. It uses the
        // IDENTIFY answer of the disk on the port the command names.
        const std::optional<SectorOfPort> sector = sectorOfPort(c.request.cdb, c.request.cdbLength);
        if (!verdict && sector)
            if (const std::optional<Notice> off =
                    sectorRefusal(c.request, *sector, identifyData(diskSectors[sector->port])))
                verdict = NodeVerdict{ReplyOutcome::Refused, *off};
        // Every case must be stopped by some check; a request that passes all of them fails the
        // test here.
        ASSERT_TRUE(verdict);
        EXPECT_EQ(verdict->outcome, c.outcome);
        EXPECT_NE(verdict->notice.text.find(c.says), std::string::npos) << verdict->notice.text;
    }
}

// Each case must pass all four checks against sdb and its bridge. The optical and FireWire cases
// below cover the other device kinds.
TEST(PassThroughChecks, AcceptsTheLibrarysFormsOnTheNamedDisk) {
    // kMetadataWrite's disk on port 0 counts beyond 28 bits (words 100-103);
    // the one on port 2 is the largest whose sector a 32-bit LBA reaches.
    const uint64_t diskSectors[] = {0x12345678 + 15, 240000, 0xFFFFFFFF};
    const struct {
        const char* what;
        HelperRequest request;
        dev_t opened;
    } cases[] = {
        {"IDENTIFY of port 1", commandRequest(kIdentifyPort1, Direction::In, 512), kSdb},
        {"metadata write", commandRequest(kMetadataWrite, Direction::Out, 512), kSdb},
        {"metadata read of port 1", sectorCommand(false, metadataLba(240000), 1), kSdb},
        {"metadata write of a disk of 2^32 - 1 sectors", sectorCommand(true, metadataLba(0xFFFFFFFF), 2),
         kSdb},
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
        // The streamed text is evaluated only when the expectation fails, so it reads a refusal
        // that is present.
        EXPECT_FALSE(refusal) << refusal->text;
        EXPECT_FALSE(nodeRefusal(c.request, 0, blockNode(c.opened), true));
        EXPECT_FALSE(bridgeRefusal(c.request, BridgeIdentity{kBridge, "2:3"}));
        const std::optional<SectorOfPort> sector = sectorOfPort(c.request.cdb, c.request.cdbLength);
        // Only sector commands go on to the metadata-sector check.
        if (!sector) continue;
        const std::optional<Notice> offSector =
            sectorRefusal(c.request, *sector, identifyData(diskSectors[sector->port]));
        EXPECT_FALSE(offSector) << offSector->text;
    }
    // A 12-byte INQUIRY of 40 bytes aimed at 11:0, a whole optical drive, passes the request and
    // node checks.
    HelperRequest optical = commandRequest({0x12, 0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0}, Direction::In, 40);
    optical.deviceNumber = makedev(11, 0);
    EXPECT_FALSE(requestRefusal(optical));
    EXPECT_FALSE(nodeRefusal(optical, 0, blockNode(makedev(11, 0)), true));
    // A 1394 bridge is named by its node and guid.
    HelperRequest firewire = commandRequest(kIdentifyPort1, Direction::In, 512);
    // The devpath is the fw node, not its unit, and the instance is the guid as sysfs writes it.
    std::strcpy(firewire.bridgeDevpath, "/devices/pci0000:00/0000:00:1e.0/0000:05:00.0/fw1");
    std::strcpy(firewire.bridgeInstance, "0x0090a9000012ab34");
    EXPECT_FALSE(bridgeRefusal(firewire, BridgeIdentity{firewire.bridgeDevpath, firewire.bridgeInstance}));
}

// The answer the disk gives the helper's IDENTIFY right before the sector
// command decides alone: nothing an earlier answer said counts, and a port
// that gives no whole answer has no sector to read or write. A device that
// answers IDENTIFY DEVICE is a disk whatever word 0 says (a packet device
// aborts it).
TEST(PassThroughChecks, TheDisksAnswerRightBeforeTheCommandGivesItsSector) {
    // Word 0 is little-endian, so bytes 8A 84 give 848Ah; bit 15 is set, and the answer still
    // counts as a disk.
    IdentifyAnswer cfa = identifyData(240000);
    cfa[0] = 0x8A;  // word 0 848Ah, bit 15 set, as CFA devices answer
    cfa[1] = 0x84;
    // All zeros: a count of 0, whose last LBA wraps to 4294967295.
    IdentifyAnswer noCount{};
    // 0x0FFFFFFF in words 60-61 points to words 100-103, and those are all ones, a count too large
    // for any 32-bit metadata sector.
    IdentifyAnswer allOnes48 = identifyData(0);
    std::fill_n(allOnes48.begin() + 120, 4, 0xFF);
    allOnes48[123] = 0x0F;
    std::fill_n(allOnes48.begin() + 200, 8, 0xFF);
    const struct {
        const char* what;
        std::optional<IdentifyAnswer> identify;
        uint32_t lba;
        const char* says;  // empty: the command goes out
    } cases[] = {
        {"the disk's own sector", identifyData(240000), metadataLba(240000), ""},
        {"a sector the disk counts in words 100-103", identifyData(0x12345678 + 15), 0x12345678, ""},
        {"the sector of the disk there before", identifyData(300000), metadataLba(240000),
         "is not the metadata sector of the disk there (LBA 299985)"},
        {"no answer", std::nullopt, metadataLba(240000), "gave no IDENTIFY DEVICE answer"},
        {"a disk whose word 0 is 848Ah", cfa, metadataLba(240000), ""},
        {"a disk that counts no sectors", noCount, metadataLba(240000),
         "(last LBA 4294967295) has no metadata"},
        {"words 100-103 all ones", allOnes48, metadataLba(240000), "(last LBA 4294967295) has no metadata"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both the read and the write of the sector on port 1 must get the same verdict.
        for (const bool write : {false, true}) {
            const std::optional<Notice> refusal = sectorCheck(sectorCommand(write, c.lba, 1), c.identify);
            // An empty phrase means the command must go out.
            if (*c.says == '\0') {
                EXPECT_FALSE(refusal) << refusal->text;
                continue;
            }
            ASSERT_TRUE(refusal);
            // A sector refusal counts as a helper refusal, not as a failure of the disk.
            EXPECT_EQ(refusal->kind, Failure::HelperRefused);
            EXPECT_NE(refusal->text.find(c.says), std::string::npos) << refusal->text;
        }
    }
}

// Sysfs shows a partition by its "partition" attribute.
TEST(PassThroughChecks, OnlyAWholeDeviceSysfsShowsCountsAsWhole) {
    // A scratch folder stands for the sysfs root.
    const hvtest::TempDir sysfs;
    namespace fs = std::filesystem;
    const fs::path block = sysfs / "devices/pci0000:00/usb2/2-1/host6/target6:0:0/6:0:0:0/block";
    const struct {
        const char* number;
        const char* device;
        bool partition;
    } nodes[] = {{"8:16", "sdb", false}, {"8:17", "sdb/sdb1", true}, {"11:0", "sr0", false}};
    // /dev/block/<major:minor> links to each device folder, whose dev file holds the same number.
    // A partition also gets a "partition" file.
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

    // 8:48 has no entry at all, so it cannot count as whole.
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

// Sysfs as the kernel lays it out: each device a folder with its link
// "subsystem" and its uevent, the block devices under /dev/block by number.
class SysfsTree {
public:
    explicit SysfsTree(const std::filesystem::path& root) : root_(root) {}

    std::filesystem::path device(const std::string& devpath, const std::string& subsystem,
                                 const std::string& devtype,
                                 const std::vector<std::pair<std::string, std::string>>& attributes = {}) {
        namespace fs = std::filesystem;
        // A devpath begins with '/', which is dropped so the path joins under the root instead of
        // replacing it.
        const fs::path dir = root_ / devpath.substr(1);
        fs::create_directories(dir);
        fs::create_directories(root_ / "bus" / subsystem);
        // Like the kernel's, the subsystem link is relative and points into bus/<subsystem>.
        fs::create_directory_symlink(fs::relative(root_ / "bus" / subsystem, dir), dir / "subsystem");
        // Every uevent gets the same MAJOR line; DEVTYPE is written only when one is given.
        std::ofstream(dir / "uevent") << "MAJOR=189\n"
                                      << (devtype.empty() ? "" : "DEVTYPE=" + devtype + "\n");
        // Each attribute is a file holding its value and a newline.
        for (const auto& [name, value] : attributes) std::ofstream(dir / name) << value << "\n";
        return dir;
    }

    // A disk under `parent` by the SCSI chain a storage driver lays there.
    void disk(const std::string& parent, const std::string& name, const std::string& number) {
        namespace fs = std::filesystem;
        // The fixed host, target and LUN names mean one disk per parent; a second disk under the
        // same parent would reuse the SCSI folders.
        const std::string scsi = parent + "/host6/target6:0:0/6:0:0:0";
        device(parent + "/host6", "scsi", "scsi_host");
        device(scsi, "scsi", "scsi_device");
        const fs::path block = device(scsi + "/block/" + name, "block", "disk", {{"dev", number}});
        fs::create_directories(root_ / "dev/block");
        // The number entry lets a lookup go from a device number to the disk's folder and then up
        // the chain.
        fs::create_directory_symlink(fs::relative(block, root_ / "dev/block"), root_ / "dev/block" / number);
    }

private:
    std::filesystem::path root_;
};

// The bridge is what discovery names: the nearest USB device above the
// disk (not its interface, the hub it hangs on or the root hub), or the
// node of a 1394 unit; nothing for a disk on neither bus.
TEST(PassThroughChecks, TheBridgeIsTheNearestUsbDeviceOr1394NodeAboveTheDisk) {
    // The root hub usb2 (2:1) has hub 2-1 (2:3), and bridge 2-1.3 (2:5) hangs on the hub; sdb sits
    // under the bridge's interface. sde sits under the hub's own interface. sdc sits under
    // FireWire unit fw1.0 of fw1, and sda under an ATA port with neither bus above it. 8:48 has no
    // entry.
    const hvtest::TempDir sysfs;
    SysfsTree tree(sysfs.path());
    const std::string rootHub = "/devices/pci0000:00/0000:00:14.0/usb2";
    const auto usb = [](const char* busnum, const char* devnum) {
        return std::vector<std::pair<std::string, std::string>>{{"busnum", busnum}, {"devnum", devnum}};
    };
    // busnum and devnum give the instance "bus:dev" that a USB bridge is named by.
    tree.device(rootHub, "usb", "usb_device", usb("2", "1"));
    tree.device(rootHub + "/2-1", "usb", "usb_device", usb("2", "3"));
    tree.device(rootHub + "/2-1/2-1.3", "usb", "usb_device", usb("2", "5"));
    tree.device(rootHub + "/2-1/2-1.3/2-1.3:1.0", "usb", "usb_interface");
    tree.disk(rootHub + "/2-1/2-1.3/2-1.3:1.0", "sdb", "8:16");
    // A disk on the hub's own interface path: its nearest USB device is the hub.
    tree.device(rootHub + "/2-1/2-1:1.0", "usb", "usb_interface");
    tree.disk(rootHub + "/2-1/2-1:1.0", "sde", "8:64");

    const std::string card = "/devices/pci0000:00/0000:00:1e.0/0000:05:00.0";
    // fw0 is a second FireWire node with a guid of its own; the lookup for sdc must not answer it.
    tree.device(card + "/fw0", "firewire", "", {{"guid", "0x0090a90000000001"}});
    tree.device(card + "/fw1", "firewire", "", {{"guid", "0x0090a9000012ab34"}});
    tree.device(card + "/fw1/fw1.0", "firewire", "");
    tree.disk(card + "/fw1/fw1.0", "sdc", "8:32");
    tree.device("/devices/pci0000:00/0000:00:17.0/ata1", "scsi", "");
    tree.disk("/devices/pci0000:00/0000:00:17.0/ata1", "sda", "8:0");

    const struct {
        dev_t number;
        std::optional<BridgeIdentity> bridge;
    } cases[] = {
        {makedev(8, 16), BridgeIdentity{rootHub + "/2-1/2-1.3", "2:5"}},
        {makedev(8, 64), BridgeIdentity{rootHub + "/2-1", "2:3"}},
        {makedev(8, 32), BridgeIdentity{card + "/fw1", "0x0090a9000012ab34"}},
        {makedev(8, 0), std::nullopt},
        {makedev(8, 48), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(::major(c.number)) + ":" + std::to_string(::minor(c.number)));
        const std::optional<BridgeIdentity> found = sysfsBridgeOf(c.number, sysfs.path().string());
        ASSERT_EQ(found.has_value(), c.bridge.has_value()) << (found ? found->devpath : "none");
        if (found) {
            EXPECT_EQ(found->devpath, c.bridge->devpath);
            EXPECT_EQ(found->instance, c.bridge->instance);
        }
    }
}

// Every command the library sends while it discovers, polls, reads and
// configures is one the helper lets through, down to the sector.
class LibraryCommandSet : public hvtest::SimEnclosureTest {};

// Four bridges: one whose port-1 disk counts past 28 bits, one with a packet device on port 2, one
// whose chip id leaves the choice to the memory probe, and one that presents as optical. The
// library then discovers, polls, reads and configures every RAID level while the recorder keeps
// each pass-through.
TEST_F(LibraryCommandSet, EveryCommandTheLibrarySendsPassesTheHelpersCheck) {
    hvtest::EnclosureBuilder enclosure;
    hvtest::SimBridge family;
    // Port 1 counts its sectors in IDENTIFY words 100-103.
    family.ports = {{.port = 0, .sectors = 200000}, {.port = 1, .sectors = 300000000}};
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
    // At least two controllers must be found for the calls on controller 0 to exercise the command
    // set.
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

    // Each sector command is checked as the helper checks it, against what
    // the disk on its port answers IDENTIFY DEVICE (the disks here stay
    // put, so the library's last answer is the disk's); every IDENTIFY
    // DEVICE the library sends is in the form the helper sends its own.
    std::map<std::pair<std::string, int>, IdentifyAnswer> answers;
    std::set<std::pair<uint8_t, std::size_t>> kinds;
    for (const hvtest::PassThroughCall& call : recorder().passThroughs()) {
        kinds.emplace(call.opcode(), call.cdb.size());
        // An empty string means the helper's command check accepts the CDB, direction and length.
        const std::string refusal =
            commandRefusal(call.cdb.data(), call.cdb.size(), call.direction, call.length);
        EXPECT_EQ(refusal, "") << "opcode " << int(call.opcode()) << " length " << call.length;
        if (const std::optional<SectorOfPort> sector = sectorOfPort(call.cdb.data(), call.cdb.size())) {
            const auto answer = answers.find({call.path, sector->port});
            // The helper sends its own IDENTIFY before each sector command, so the library must
            // have asked first as well, or there is no answer to check against.
            ASSERT_TRUE(answer != answers.end()) << "a sector command before the library knew the disk";
            EXPECT_EQ(metadataSectorRefusal(*sector, answer->second), "");
        }
        const std::optional<IdentifyOfPort> identify = identifyOfPort(call.cdb.data(), call.cdb.size());
        // A packet device's IDENTIFY is skipped: it has no sector and no form to match against the
        // helper's.
        if (!identify || identify->packet) continue;
        const std::array<uint8_t, 12> helpersOwn = identifyDeviceCdb(identify->port);
        EXPECT_EQ(call.cdb, std::vector<uint8_t>(helpersOwn.begin(), helpersOwn.end()));
        // Only a complete answer is recorded, and a later one replaces an earlier one, so the
        // disk's latest answer decides.
        if (call.ok && call.transferred == kIdentifySize && call.data.size() >= kIdentifySize)
            std::copy_n(call.data.begin(), kIdentifySize, answers[{call.path, identify->port}].begin());
    }
    // The run reached each kind of command of the set.
    const std::set<std::pair<uint8_t, std::size_t>> expected = {
        {0x12, 12}, {0xDF, 12}, {0x85, 16}, {0xA1, 12}, {0x28, 12}, {0xE0, 12}, {0xFF, 12}};
    EXPECT_EQ(kinds, expected);
}

// The real helper binary, spoken to as the library speaks to it.
class HelperBinary : public ::testing::Test {
protected:
    // The helper refuses nodes outside /dev, so the test files live under /dev/shm to reach the
    // node checks. Without that folder the test is skipped.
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
        // At least one byte, so data() points into a buffer even for a request without data.
        std::vector<uint8_t> data(std::max<uint32_t>(length, 1));
        const std::optional<HelperReply> reply = helper_->exchange(request, data.data());
        EXPECT_TRUE(reply) << "the helper answers";
        // A missing reply becomes a default one, so the caller's checks fail instead of reading an
        // empty optional.
        return reply.value_or(HelperReply{});
    }

    // The node name must fit devnode with its terminator, because strcpy does not check.
    HelperRequest identifyOf(const std::string& node) {
        HelperRequest r = commandRequest(kIdentifyPort1, Direction::In, 512);
        std::strcpy(r.devnode, node.c_str());
        return r;
    }

    std::unique_ptr<PassThroughHelper> helper_;
    // The pid keeps parallel runs apart.
    std::filesystem::path shm_ = "/dev/shm/hvraid-test-" + std::to_string(::getpid());
};

TEST_F(HelperBinary, RefusesOverItsSocketAndKeepsAnsweringUntilAMalformedRequest) {
    const std::string file = (shm_ / "file").string();
    std::ofstream(file) << "not a disk";
    const std::string link = (shm_ / "link").string();
    std::filesystem::create_symlink("/dev/null", link);
    // Every component of the path is checked, not only the last.
    const std::filesystem::path linkedFolder = shm_ / "folder";
    // folder/null reaches /dev/null through a linked folder, so only a check of every component
    // catches it.
    std::filesystem::create_directory_symlink("/dev", linkedFolder);

    // The time-out is refused before the node is opened.
    HelperRequest longTimeout = identifyOf("/dev/null");
    longTimeout.timeoutSeconds = 4294967;

    const struct {
        const char* what;
        HelperRequest request;
        const char* says;
    } cases[] = {
        {"an opcode outside the set",
         commandRequest({0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, Direction::Out, 512), "opcode 0x2a"},
        {"a time-out of 49 days", longTimeout, "time-out"},
        {"a regular file", identifyOf(file), "not a block device"},
        {"/dev/null", identifyOf("/dev/null"), "not a block device"},
        {"a symbolic link", identifyOf(link), "symbolic link"},
        {"a path through a linked folder", identifyOf((linkedFolder / "null").string()), "symbolic link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const HelperReply reply = exchange(c.request);
        EXPECT_EQ(reply.outcome, static_cast<uint8_t>(ReplyOutcome::Refused));
        // A refusal sends no data, whatever length the request asked for.
        EXPECT_EQ(reply.length, 0u) << "no data comes back";
        EXPECT_NE(std::string(reply.message).find(c.says), std::string::npos) << reply.message;
    }

    HelperRequest malformed = identifyOf("/dev/null");
    // After answering this refusal the helper stops, so a following exchange gets no reply.
    malformed.version = 99;
    const HelperReply refusal = exchange(malformed);
    EXPECT_EQ(refusal.outcome, static_cast<uint8_t>(ReplyOutcome::Refused));
    EXPECT_NE(std::string(refusal.message).find("malformed"), std::string::npos) << refusal.message;
    EXPECT_FALSE(helper_->exchange(identifyOf("/dev/null"), nullptr)) << "the helper has stopped";
}

TEST_F(HelperBinary, AnOutCommandsDataIsConsumedWithItsRefusal) {
    // A refused out-command's bytes must not be read as the next request.
    HelperRequest write = commandRequest({0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, Direction::Out, 512);
    // The data holds a whole request, so a helper that left these bytes unread would take them as
    // its next request.
    std::vector<uint8_t> data(512);
    HelperRequest inner = identifyOf("/dev/null");
    std::memcpy(data.data(), &inner, sizeof inner);
    ASSERT_TRUE(helper_->exchange(write, data.data()));
    const HelperReply next = exchange(identifyOf("/dev/null"));
    // The refusal expected is the one for the request sent next, which shows the helper is still
    // in step.
    EXPECT_EQ(next.outcome, static_cast<uint8_t>(ReplyOutcome::Refused));
    EXPECT_NE(std::string(next.message).find("not a block device"), std::string::npos) << next.message;
}

// `close` from 3 up in a child, whose descriptors it may close, under
// `filter` when one is given; answers the child's exit code, -1 when it did
// not exit. The child runs no other thread's code and gives up after 20 s.
constexpr const char* kChildCodes =
    "0 all closed, 3 no descriptors to inherit, 4 the answer was false, 5 one stayed open, "
    "6 a standard one was closed, 8 no seccomp filter, 9 close_range still ran";
// The child moves the pipe ends to the sparse descriptors 200 and 900, optionally installs the
// seccomp filter, calls close(3), and checks that every inherited descriptor is gone while 0-2
// remain. _exit skips the parent's exit handlers. The parent answers -1 when waitpid fails or the
// child was killed, for instance by the 20 s alarm.
int closeInChild(bool (*close)(int), const sock_fprog* filter) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        ::alarm(20);
        int ends[2];
        // Each early exit uses a code from kChildCodes, so a failure tells which step went wrong.
        if (::pipe(ends) != 0 || ::dup2(ends[0], 200) < 0 || ::dup2(ends[1], 900) < 0) ::_exit(3);
        // A seccomp filter needs no_new_privs when installed without privilege.
        if (filter) {
            if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, filter) != 0)
                ::_exit(8);
            // The range 1000-1000 names no open descriptor, so the probe closes nothing even if
            // close_range ran; it must answer ENOSYS under the filter.
            if (::syscall(__NR_close_range, 1000U, 1000U, 0U) != -1 || errno != ENOSYS) ::_exit(9);
        }
        const int inherited[] = {ends[0], ends[1], 200, 900};
        if (!close(3)) ::_exit(4);
        for (const int fd : inherited)
            if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) ::_exit(5);
        for (const int fd : {0, 1, 2})
            if (::fcntl(fd, F_GETFD) == -1) ::_exit(6);
        ::_exit(0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Where close_range is missing (kernels before 5.9) the helper closes what
// it inherited one by one.
TEST(HelperDescriptors, TheOneByOneWayClosesEveryInheritedDescriptor) {
    // Without a filter the one-by-one way must still close 200 and 900 as well as the pipe's own
    // numbers.
    EXPECT_EQ(closeInChild(closeListedDescriptorsFrom, nullptr), 0) << kChildCodes;
}

// A kernel without close_range, as a seccomp filter makes it: the helper
// still closes every inherited descriptor, and answers false where
// /proc/self/fd cannot be read either.
TEST(HelperDescriptors, WithoutCloseRangeEveryDescriptorIsClosedOrTheAnswerIsFalse) {
#if defined(__x86_64__)
    constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
    // GTEST_SKIP returns, so the zero below only lets the code compile.
    GTEST_SKIP() << "no seccomp architecture number for this machine";
    constexpr uint32_t kArch = 0;
#endif
    const struct {
        const char* what;
        bool listingFails;
        int code;
    } cases[] = {
        {"close_range missing", false, 0},
        {"close_range missing and /proc/self/fd closed", true, 4},
    };
    for (const auto& c : cases) {
        // close_range fails ENOSYS; every open fails EACCES where the
        // listing must fail too.
        const uint32_t openAnswer = c.listingFails ? SECCOMP_RET_ERRNO | EACCES : SECCOMP_RET_ALLOW;
        // A syscall of another architecture is allowed without looking at its number. close_range
        // answers ENOSYS, openat answers openAnswer, and anything else is allowed. Each jump falls
        // to the next statement on a match and skips one statement otherwise.
        sock_filter program[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, openAnswer),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
        EXPECT_EQ(closeInChild(closeDescriptorsFrom, &filter), c.code) << c.what << "; " << kChildCodes;
    }
}

// Set-uid, the helper would open nodes with its owner's permissions, not
// the caller's: it must not start.
TEST(HelperBinaryInstall, ASetUidCopyDoesNotStart) {
    // Only root can give the copy an owner other than itself.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the copy another owner";
    const hvtest::TempDir dir;
    struct statvfs mount {};
    // On a nosuid mount the set-uid bit would have no effect, and the refusal would not be tested.
    if (::statvfs(dir.path().c_str(), &mount) != 0 || (mount.f_flag & ST_NOSUID) != 0)
        GTEST_SKIP() << "the temporary folder ignores set-uid bits";
    const std::filesystem::path copy = dir / kHelperName;
    std::filesystem::copy_file(HVRAID_PASSTHROUGH_PATH, copy);
    // The folder is opened to others so that a copy owned by another user is reachable.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    // The copy is owned by uid 65534 and group 0, so the set-uid bit would give it an owner other
    // than the caller.
    constexpr uid_t kNobody = 65534;
    ASSERT_EQ(::chown(copy.c_str(), kNobody, 0), 0);
    ASSERT_EQ(::chmod(copy.c_str(), 04755), 0);
    // With the bit set, the copy must not start or must not answer its greeting.
    EXPECT_FALSE(PassThroughHelper::start(copy.string()));

    // Clearing only the bit shows that the set-uid bit alone stopped it.
    ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
    EXPECT_TRUE(PassThroughHelper::start(copy.string())) << "the same copy without the bit starts";
}

}  // namespace
