/*
 * Runs one replug test against /dev/sda through the pass-through helper. It reads port 0's
 * metadata sector number by an IDENTIFY naming the bridge, then IDENTIFYs naming the root hub
 * above it, and then calls `replug`. After that it finds the bridge again from the node and sends
 * writes of the old sector, naming the new bridge and then the old hub. Every request goes through
 * the `send` lambda, so each one carries the device number taken at the start. The run returns 1
 * only when there is no helper or disk, the first IDENTIFY fails, the replug fails or no disk is
 * found after it; any other answer is only printed.
 */
#include "tests/kernel/helper_replug.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "access/controller_table.h"
#include "access/metadata.h"
#include "tests/kernel/helper_requests.h"
#include "tests/kernel/helper_sectors.h"

namespace hvkerneltest {

using namespace hvplatform::linuxsys;

namespace {

constexpr char kDisk[] = "/dev/sda";

// A USB device as a request names it: its sysfs path below /sys and its "busnum:devnum" from
// usbInstanceOf.
struct Named {
    std::string devpath;
    std::string instance;
};

// The USB device the bridge hangs on: the root hub of vhci-hcd's bus.
Named hubAbove(const std::string& bridgeDevpath) {
    // Drops the last path component, e.g. "/devices/x/usb1/1-1" gives "/devices/x/usb1"; a path
    // with no '/' comes back whole, since rfind gives npos.
    const std::string devpath = bridgeDevpath.substr(0, bridgeDevpath.rfind('/'));
    return {devpath, usbInstanceOf(devpath)};
}

}  // namespace

int sendAcrossReplug(const std::function<bool()>& replug) {
    std::optional<HelperOnDisk> target = startHelperOnDisk(kDisk);
    if (!target) return 1;
    PassThroughHelper& helper = *target->helper;
    Named bridge{target->devpath, target->instance};
    // Resolved once, before the replug, and never read again, so the later hub-named write still
    // carries the old hub's busnum:devnum.
    const Named hub = hubAbove(bridge.devpath);
    // target->number is never refreshed, so every request, including those after the replug, names
    // the device number that stat gave at the start.
    const auto send = [&](const char* what, const Named& named, const std::vector<uint8_t>& cdb, bool out,
                          uint8_t* data, uint32_t length) {
        return sendPrinted(helper, what,
                           request(kDisk, target->number, named.devpath, named.instance, cdb, out, length),
                           data);
    };
    // Captures `bridge` by reference, so once `bridge = now` runs it names the replugged bridge;
    // the cast keeps the low 32 bits of the difference.
    const auto metadataSectorOf = [&](const char* what) -> std::optional<uint32_t> {
        uint8_t identify[kIdentifySize] = {};
        if (!send(what, bridge, identifyCdb(0), false, identify, sizeof identify)) return std::nullopt;
        const auto sector = static_cast<uint32_t>(lastLbaFromIdentify(identify) - kMetadataSectorBack);
        std::printf("port 0 metadata sector %u\n", sector);
        return sector;
    };
    uint8_t sector[512] = {};
    std::array<uint8_t, 512> marked = markedSector(0x5A);
    uint8_t* const pattern = marked.data();

    const std::optional<uint32_t> before = metadataSectorOf("IDENTIFY of port 0 naming the bridge");
    if (!before) return 1;
    send("READ of port 0's metadata sector naming the bridge", bridge, sectorCdb(false, *before, 0), false,
         sector, sizeof sector);
    uint8_t identify[kIdentifySize] = {};
    send("IDENTIFY of port 0 naming the root hub", hub, identifyCdb(0), false, identify, sizeof identify);
    // Flushes every output stream so that all lines so far come before anything the replug script
    // prints.
    std::fflush(nullptr);

    if (!replug()) {
        std::printf("the replug failed\n");
        return 1;
    }
    struct stat node {};
    Named now;
    // The node is looked up again because the new disk may hold another device number; bridgeOf
    // then gives the USB device it now hangs from.
    if (::stat(kDisk, &node) != 0 || !bridgeOf(node.st_rdev, now.devpath, now.instance)) {
        std::printf("no disk after the replug\n");
        return 1;
    }
    // The bridge's USB device number is new here; one that came back after
    // many plugs would look the same as this request.
    std::printf("after the replug: the node's device number %s, the bridge's path %s, its USB device %s\n",
                node.st_rdev == target->number ? "the same" : "another",
                now.devpath == bridge.devpath ? "the same" : "another",
                now.instance == bridge.instance ? "the same" : "a new one");
    bridge = now;
    // Both writes reuse the sector number from the old disk's IDENTIFY, not from the new disk's.
    send("WRITE of the old disk's metadata sector naming the bridge", bridge, sectorCdb(true, *before, 0),
         true, pattern, marked.size());
    send("WRITE of the old disk's metadata sector naming the root hub", hub, sectorCdb(true, *before, 0),
         true, pattern, marked.size());
    // The new disk's own sector, as its IDENTIFY gives it.
    const std::optional<uint32_t> after =
        metadataSectorOf("IDENTIFY of the new disk's port 0 naming the bridge");
    // A failed IDENTIFY here only skips the read; the run still returns 0.
    if (after)
        send("READ of the new disk's metadata sector naming the bridge", bridge, sectorCdb(false, *after, 0),
             false, sector, sizeof sector);
    return 0;
}

}  // namespace hvkerneltest
