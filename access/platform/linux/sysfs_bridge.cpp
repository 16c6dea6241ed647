/*
 * Finds the USB device or 1394 node that a block device hangs from, using sysfs files and links
 * alone, and tells whether a device number is a whole disk. sysfsBridgeOf resolves
 * /sys/dev/block/MAJ:MIN to its real place under devices. It then climbs one directory at a time,
 * reading each directory's subsystem link and its uevent DEVTYPE. The first USB device met wins;
 * failing that, the nearest firewire directory, or its firewire parent, gives the node. The
 * helpers read a bounded number of bytes and give nothing, or an empty string, where a file or
 * link is missing.
 */
#include "access/platform/linux/sysfs_bridge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "access/platform/linux/unique_fd.h"

namespace hvplatform::linuxsys {
namespace {

// The first `limit` bytes of a sysfs file; absent when it cannot be read.
std::optional<std::string> fileText(const std::string& path, std::size_t limit) {
    // O_NOFOLLOW makes a symlink at the attribute path fail the open rather than be followed. Only
    // one read is made, so text past `limit` bytes, or past what that read returns, is dropped.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return std::nullopt;
    std::string text(limit, '\0');
    const ssize_t n = ::read(fd.get(), text.data(), text.size());
    if (n < 0) return std::nullopt;
    text.resize(static_cast<std::size_t>(n));
    return text;
}

// A short sysfs attribute without its line end; absent when it cannot be read.
std::optional<std::string> attribute(const std::string& path) {
    std::optional<std::string> value = fileText(path, 128);
    while (value && !value->empty() && (value->back() == '\n' || value->back() == ' ')) value->pop_back();
    return value;
}

std::string numberName(dev_t number) {
    // Example: major 8, minor 16 gives "8:16", the name of the entry under /sys/dev/block.
    return std::to_string(::major(number)) + ":" + std::to_string(::minor(number));
}

std::optional<std::string> resolvedPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
    return std::string(resolved);
}

// The bus or class of a sysfs device: the last component of its link "subsystem".
std::string subsystemOf(const std::string& dir) {
    char target[PATH_MAX];
    // One byte is kept spare so n never fills the buffer. A missing link gives n <= 0 and so "".
    // Example: "../../../bus/usb" gives "usb".
    const ssize_t n = ::readlink((dir + "/subsystem").c_str(), target, sizeof target - 1);
    if (n <= 0) return "";
    const std::string_view link(target, static_cast<std::size_t>(n));
    return std::string(link.substr(link.rfind('/') + 1));
}

// The DEVTYPE its uevent file gives a sysfs device ("usb_device", "usb_interface").
std::string devtypeOf(const std::string& dir) {
    const std::string uevent = fileText(dir + "/uevent", 4096).value_or("");
    constexpr std::string_view kKey = "DEVTYPE=";
    for (std::size_t at = 0; at < uevent.size();) {
        const std::size_t end = std::min(uevent.find('\n', at), uevent.size());
        const std::string_view line = std::string_view(uevent).substr(at, end - at);
        // Example: the line "DEVTYPE=usb_device" gives "usb_device". A uevent without that key, or
        // unreadable, gives "".
        if (line.starts_with(kKey)) return std::string(line.substr(kKey.size()));
        at = end + 1;
    }
    return "";
}

// Example: "/sys/devices/pci0/usb1/1-1" gives "/sys/devices/pci0/usb1".
std::string parentOf(const std::string& dir) { return dir.substr(0, dir.rfind('/')); }

}  // namespace

std::optional<BridgeIdentity> sysfsBridgeOf(dev_t number, const std::string& sysfsRoot) {
    const std::optional<std::string> root = resolvedPath(sysfsRoot);
    // realpath follows the /sys/dev/block link into the devices tree, so the walk below climbs
    // real parent directories.
    const std::optional<std::string> device = resolvedPath(sysfsRoot + "/dev/block/" + numberName(number));
    if (!root || !device) return std::nullopt;
    const std::string top = *root + "/devices";
    // A device that resolves outside devices is refused, so every directory the walk visits lies
    // below `top`.
    if (!device->starts_with(top + "/")) return std::nullopt;
    // Strips the resolved root, so a devpath reads "/devices/..." whatever `sysfsRoot` was.
    const auto below = [&](const std::string& dir) { return dir.substr(root->size()); };

    std::optional<std::string> unit;  // the nearest 1394 device, should no USB device come
    // The walk starts at the block device's parent and stops before `top` itself.
    for (std::string dir = parentOf(*device); dir.size() > top.size(); dir = parentOf(dir)) {
        const std::string subsystem = subsystemOf(dir);
        // USB interfaces also report subsystem "usb", so DEVTYPE is what singles out the device.
        if (subsystem == "usb" && devtypeOf(dir) == "usb_device") {
            const std::optional<std::string> busnum = attribute(dir + "/busnum");
            const std::optional<std::string> devnum = attribute(dir + "/devnum");
            // The instance is left empty when busnum or devnum cannot be read.
            return BridgeIdentity{below(dir), busnum && devnum ? *busnum + ":" + *devnum : ""};
        }
        // Only the first firewire directory met, the nearest, is kept.
        if (subsystem == "firewire" && !unit) unit = dir;
    }
    if (!unit) return std::nullopt;
    // The unit (fw1.0) hangs on its node (fw1), which carries the guid.
    const std::string parent = parentOf(*unit);
    // The parent is taken as the node only if it is still below `top` and is itself firewire;
    // otherwise the unit stands in.
    const std::string node = parent.size() > top.size() && subsystemOf(parent) == "firewire" ? parent : *unit;
    return BridgeIdentity{below(node), attribute(node + "/guid").value_or("")};
}

bool isWholeBlockDevice(dev_t number, const std::string& sysfsRoot) {
    const std::string entry = sysfsRoot + "/dev/block/" + numberName(number);
    // The entry's dev attribute must spell this very number. An unreadable attribute compares
    // unequal, which gives false.
    if (attribute(entry + "/dev") != numberName(number)) return false;
    struct stat partition {};
    // A whole device is one whose partition attribute is absent, meaning lstat fails with ENOENT.
    // Any other lstat failure counts as not whole.
    return ::lstat((entry + "/partition").c_str(), &partition) != 0 && errno == ENOENT;
}

}  // namespace hvplatform::linuxsys
