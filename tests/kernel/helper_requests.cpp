/*
 * Builds and sends pass-through helper requests for the guest's disk node and prints one line per
 * answer. bridgeOf walks sysfs to find the USB device a block device hangs from. request() fills a
 * HelperRequest from a node path, a device number, that USB device and a CDB. startHelperOnDisk
 * must succeed first, since it supplies the helper and the number, devpath and instance that every
 * request carries. sendHelperRequests then sends a fixed set of requests, each differing from the
 * first in one field.
 */
#include "tests/kernel/helper_requests.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "access/platform/linux/passthrough_client.h"

namespace hvkerneltest {
namespace {

using namespace hvplatform::linuxsys;

constexpr char kDisk[] = "/dev/sda";
constexpr char kLink[] = "/dev/hvlink";                     // the init script's symbolic link to kDisk
constexpr char kThroughFolderLink[] = "/dev/hvfolder/sda";  // hvfolder: the init script's link to /dev

// Returns an empty string when the file cannot be opened or is empty; getline drops the newline.
std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

// Resolves /sys/dev/block/MAJOR:MINOR (e.g. "8:0") to its real path, then climbs one directory at
// a time; the first ancestor with a readable busnum is the USB device nearest the disk. The loop
// stops once only "/sys" (four characters) is left, returning false with the outputs untouched.
bool bridgeOf(dev_t number, std::string& devpath, std::string& instance) {
    const std::string link =
        "/sys/dev/block/" + std::to_string(::major(number)) + ":" + std::to_string(::minor(number));
    char resolved[PATH_MAX];
    if (::realpath(link.c_str(), resolved) == nullptr) return false;
    std::string dir = resolved;
    while (dir.size() > 4) {
        dir = dir.substr(0, dir.rfind('/'));
        if (::access((dir + "/busnum").c_str(), R_OK) == 0) {
            devpath = dir.substr(4);  // below /sys
            instance = usbInstanceOf(devpath);
            return true;
        }
    }
    return false;
}

// A missing attribute file leaves its half empty, e.g. "3:" or ":".
std::string usbInstanceOf(const std::string& devpath) {
    return firstLine("/sys" + devpath + "/busnum") + ":" + firstLine("/sys" + devpath + "/devnum");
}

HelperRequest request(const char* node, dev_t number, const std::string& devpath, const std::string& instance,
                      const std::vector<uint8_t>& cdb, bool out, uint32_t length) {
    // Value-initialised, so every field not set below, and the unused tail of each text array, is
    // zero.
    HelperRequest r{};
    r.magic = kRequestMagic;
    r.version = kProtocolVersion;
    r.kind = static_cast<uint8_t>(RequestKind::Command);
    r.direction = out ? 1 : 0;
    // cdbLength and the copy both follow cdb.size(), e.g. 12 for identifyCdb and 16 for sectorCdb.
    r.cdbLength = static_cast<uint8_t>(cdb.size());
    std::memcpy(r.cdb, cdb.data(), cdb.size());
    r.length = length;
    r.timeoutSeconds = 10;
    r.deviceNumber = number;
    // snprintf cuts each text at its field's size and always ends it with a zero byte.
    std::snprintf(r.devnode, sizeof r.devnode, "%s", node);
    std::snprintf(r.bridgeDevpath, sizeof r.bridgeDevpath, "%s", devpath.c_str());
    std::snprintf(r.bridgeInstance, sizeof r.bridgeInstance, "%s", instance.c_str());
    return r;
}

// In the last branch, when the message holds no " (", find gives npos, which converts to -1; a
// negative precision prints the whole message.
void printReply(const char* what, const std::optional<HelperReply>& reply) {
    if (!reply)
        std::printf("helper %s: no answer\n", what);
    else if (reply->outcome == static_cast<uint8_t>(ReplyOutcome::Sent))
        std::printf("helper %s: sent, %s, %u bytes\n", what, reply->ok ? "good" : "failed",
                    reply->transferred);
    else if (reply->outcome == static_cast<uint8_t>(ReplyOutcome::Refused))
        std::printf("helper %s: refused: %s\n", what, reply->message);
    else  // up to the advice in parentheses, which is worded for the user
        std::printf("helper %s: failed: %.*s\n", what,
                    static_cast<int>(std::string_view(reply->message).find(" (")), reply->message);
}

bool sendPrinted(PassThroughHelper& helper, const char* what, const HelperRequest& request, uint8_t* data) {
    const std::optional<HelperReply> reply = helper.exchange(request, data);
    printReply(what, reply);
    // True only for a Sent reply whose command ended well; no answer, a refusal or a helper
    // failure all give false.
    return reply && reply->outcome == static_cast<uint8_t>(ReplyOutcome::Sent) && reply->ok;
}

std::array<uint8_t, 512> markedSector(uint8_t seed) {
    std::array<uint8_t, 512> bytes{};
    // The cast keeps 8 bits, so the pattern repeats every 256 bytes: with seed 0x5A, byte 0 is
    // 0x5A, byte 0x5A is 0 and byte 256 is 0x5A again.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(seed ^ i);
    return bytes;
}

std::optional<HelperOnDisk> startHelperOnDisk(const char* disk) {
    HelperOnDisk started;
    const std::optional<std::string> program = helperBesideProgram();
    // With no program beside the probe the helper stays null, and the check below reports it just
    // like a missing disk.
    if (program) started.helper = PassThroughHelper::start(*program);
    struct stat node {};
    if (!started.helper || ::stat(disk, &node) != 0 ||
        !bridgeOf(node.st_rdev, started.devpath, started.instance)) {
        std::printf("no helper or no disk\n");
        return std::nullopt;
    }
    // st_rdev is the number request() puts into deviceNumber.
    started.number = node.st_rdev;
    return started;
}

int sendHelperRequests() {
    std::optional<HelperOnDisk> target = startHelperOnDisk(kDisk);
    if (!target) return 1;
    // `helper` is the unique_ptr from HelperOnDisk, hence the -> below.
    const auto& [helper, number, devpath, instance] = *target;
    // The same bytes that identifyCdb(0) returns.
    const std::vector<uint8_t> identify = {0xDF, 0x10, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0xEC};
    // Differs from sectorCdb(true, 0, 0) only in byte 14 (0x35 against 0x34).
    const std::vector<uint8_t> writeDma = {0x85, 0x0B, 0x03, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x40, 0x35, 0};
    // All requests are built before any is sent. Each case changes one field from the first: the
    // node path, the instance "0:0" in place of the bridge's, or the command.
    const struct {
        const char* what;
        HelperRequest request;
    } cases[] = {
        {"IDENTIFY of port 0", request(kDisk, number, devpath, instance, identify, false, 512)},
        {"the same through a symbolic link", request(kLink, number, devpath, instance, identify, false, 512)},
        {"the same through a linked folder",
         request(kThroughFolderLink, number, devpath, instance, identify, false, 512)},
        {"the same naming another plug of the bridge",
         request(kDisk, number, devpath, "0:0", identify, false, 512)},
        {"WRITE DMA EXT", request(kDisk, number, devpath, instance, writeDma, true, 512)},
    };
    for (const auto& c : cases) {
        // Each request gets a fresh zeroed buffer of its own length; answers are only printed, so
        // the run returns 0 whatever the helper says.
        std::vector<uint8_t> data(c.request.length);
        printReply(c.what, helper->exchange(c.request, data.data()));
    }
    return 0;
}

}  // namespace hvkerneltest
