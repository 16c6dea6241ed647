/*
 * Finds the whole disks below the block device that holds "/". It then gives either the MBR
 * signature of the one such disk or whether any of them hangs from a given bridge. rootDevice
 * starts from the st_dev of "/". When the major is 0, it turns instead to the last "/" mount in
 * /proc/self/mountinfo. wholeDisksUnder follows udev slaves links down through stacked layers to
 * the disks. Either way of failing to find the disk ends in the same notice, and each public call
 * raises it at most once, because a failed rootDevice stops the call before the disk search.
 */
#include "access/platform/linux/system_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <vector>

#include "access/platform/linux/udev_handles.h"
#include "access/platform/linux/udev_inventory.h"
#include "access/platform/linux/unique_fd.h"

namespace hvplatform::linuxsys {
namespace {

// Past either bound, wholeDisksUnder gives no answer at all rather than a partial list.
constexpr int kMaxLayers = 8;
constexpr std::size_t kMaxDisks = 64;
constexpr off_t kSignatureOffset = 440;

// Both ways of the guard rest on finding the disk, so this one line says
// what its absence means.
void reportRootDiskNotFound(FailureNotices& notices) {
    notices.report(Failure::SystemDiskUnreadable, "",
                   "the disk that holds the root file system cannot be found, so the system disk guard "
                   "cannot check whether a bridge holds it: mode changes are not refused on that ground");
}

std::vector<std::string> slavesOf(udev_device* device) {
    std::vector<std::string> names;
    std::error_code error;
    // The error_code overload makes a missing slaves directory give an empty list instead of
    // throwing. wholeDisksUnder treats such a device as a bottom layer.
    const std::filesystem::path dir = std::filesystem::path(udev_device_get_syspath(device)) / "slaves";
    for (const auto& entry : std::filesystem::directory_iterator(dir, error))
        names.push_back(entry.path().filename());
    return names;
}

// The fields of one line, split at blanks.
std::vector<std::string_view> fieldsOf(std::string_view line) {
    std::vector<std::string_view> fields;
    while (!line.empty()) {
        const auto start = line.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        line.remove_prefix(start);
        // Example: "  a  bc" gives "a" and then "bc". Runs of blanks yield no empty fields.
        const auto end = std::min(line.find(' '), line.size());
        fields.push_back(line.substr(0, end));
        line.remove_prefix(end);
    }
    return fields;
}

// The source of the last mount at "/": the one that is seen.
std::optional<std::string> rootMountSource(std::string_view mountinfo) {
    std::optional<std::string> source;
    while (!mountinfo.empty()) {
        const auto end = std::min(mountinfo.find('\n'), mountinfo.size());
        const std::vector<std::string_view> fields = fieldsOf(mountinfo.substr(0, end));
        // The min keeps the last line, when it has no newline, from stepping past the end.
        mountinfo.remove_prefix(std::min(end + 1, mountinfo.size()));
        // id parent major:minor root mount-point options [optional...] - type source options
        if (fields.size() < 5 || fields[4] != "/") continue;
        // The optional fields vary in number, so the search for "-" starts after the five fixed
        // ones. Example: "22 1 0:21 / / rw shared:1 - btrfs /dev/sda2 rw" puts "-" at index 7, so
        // the source is "/dev/sda2".
        const auto separator = std::find(fields.begin() + 5, fields.end(), "-");
        if (fields.end() - separator < 3) continue;
        // Later lines overwrite earlier ones, so the mount stacked last at "/" is the one
        // returned.
        source = std::string(separator[2]);
    }
    return source;
}

std::string readMountinfo() {
    const UniqueFd fd(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    std::string text;
    if (!fd) return text;
    char chunk[4096];
    ssize_t n;
    // A read cut short by EINTR is retried. Any other error keeps the text read so far, and an
    // open that fails yields "", which holds no "/" mount.
    while ((n = ::read(fd.get(), chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) text.append(chunk, static_cast<std::size_t>(n));
    return text;
}

// The MBR signature as udev's database keeps it: a dos partition table's
// identifier, the little-endian number at bytes 440 to 443 in hex.
std::optional<std::array<uint8_t, 4>> signatureFromUdev(udev& context, dev_t disk) {
    UdevDevice device(udev_device_new_from_devnum(&context, 'b', disk));
    if (!device) return std::nullopt;
    const char* type = udev_device_get_property_value(device.get(), "ID_PART_TABLE_TYPE");
    const char* id = udev_device_get_property_value(device.get(), "ID_PART_TABLE_UUID");
    if (!type || !id || std::strcmp(type, "dos") != 0) return std::nullopt;
    const std::string_view text(id);
    uint32_t value = 0;
    // base 16 takes no "0x" prefix. Example: "1a2b3c4d" becomes the bytes 4d 3c 2b 1a, least
    // significant first, as at bytes 440 to 443.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.size() != 8 || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return std::array<uint8_t, 4>{static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                  static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

std::optional<std::array<uint8_t, 4>> signatureFromNode(const char* node) {
    const UniqueFd fd(::open(node, O_RDONLY | O_CLOEXEC));
    std::array<uint8_t, 4> signature{};
    // The caller needs read access to the node. A short or failed pread gives nothing, and
    // diskSignatureOf then turns to udev.
    if (!fd || ::pread(fd.get(), signature.data(), signature.size(), kSignatureOffset) !=
                   static_cast<ssize_t>(signature.size()))
        return std::nullopt;
    return signature;
}

// The whole disks under `device`; none when sysfs does not lead to them.
std::vector<dev_t> foundDisksUnder(udev& context, dev_t device, FailureNotices& notices) {
    std::optional<std::vector<dev_t>> disks = wholeDisksUnder(context, device);
    // An absent or empty result both mean the disk is not found, and both raise the one notice.
    if (!disks || disks->empty()) {
        reportRootDiskNotFound(notices);
        return {};
    }
    return std::move(*disks);
}

// The block device that holds "/" now.
std::optional<dev_t> rootDevice(FailureNotices& notices) {
    struct stat root {};
    std::optional<dev_t> device;
    if (::stat("/", &root) == 0)
        device = rootBlockDevice(root.st_dev, major(root.st_dev) == 0 ? readMountinfo() : std::string());
    if (!device) reportRootDiskNotFound(notices);
    return device;
}

}  // namespace

std::optional<dev_t> rootBlockDevice(dev_t rootDevice, std::string_view mountinfo) {
    if (major(rootDevice) != 0) return rootDevice;
    const std::optional<std::string> source = rootMountSource(mountinfo);
    struct stat node {};
    // The source must be an absolute path to a block node. Names such as "rootfs", or a path that
    // is not a block device, give nothing. Example: "/dev/sda2" gives its st_rdev.
    if (!source || !source->starts_with('/') || ::stat(source->c_str(), &node) != 0 || !S_ISBLK(node.st_mode))
        return std::nullopt;
    return node.st_rdev;
}

std::optional<std::vector<dev_t>> wholeDisksUnder(udev& context, dev_t device) {
    // depth counts slaves steps from the starting device, so the starting device is 0.
    struct Layer {
        UdevDevice device;
        int depth;
    };
    std::vector<Layer> pending;
    // A number udev does not know gives a null handle here. That surfaces at the first pop as no
    // answer.
    pending.push_back({UdevDevice(udev_device_new_from_devnum(&context, 'b', device)), 0});
    std::vector<dev_t> disks;
    while (!pending.empty()) {
        Layer layer = std::move(pending.back());
        pending.pop_back();
        // One unresolvable slave, or a stack deeper than kMaxLayers, fails the whole walk, not
        // only that branch.
        if (!layer.device || layer.depth > kMaxLayers) return std::nullopt;
        const std::vector<std::string> below = slavesOf(layer.device.get());
        for (const std::string& name : below)
            pending.push_back(
                {UdevDevice(udev_device_new_from_subsystem_sysname(&context, "block", name.c_str())),
                 layer.depth + 1});
        // A device with slaves is a layer such as dm or md. Only leaves are mapped to disks.
        // Example: dm-0 over sda2 and sdb2 gives sda and sdb.
        if (!below.empty()) continue;
        udev_device* disk = layer.device.get();
        const char* type = udev_device_get_devtype(disk);
        if (type && std::strcmp(type, "partition") == 0)
            disk = udev_device_get_parent_with_subsystem_devtype(disk, "block", "disk");
        if (!disk) return std::nullopt;
        const dev_t number = udev_device_get_devnum(disk);
        // Two partitions of one disk, such as an md over sda1 and sda2, count once.
        if (std::find(disks.begin(), disks.end(), number) == disks.end()) disks.push_back(number);
        // The check comes after the push, so kMaxDisks + 1 distinct disks fail the walk.
        if (disks.size() > kMaxDisks) return std::nullopt;
    }
    return disks;
}

std::optional<std::array<uint8_t, 4>> diskSignatureOf(udev& context, dev_t device, FailureNotices& notices) {
    const std::vector<dev_t> disks = foundDisksUnder(context, device, notices);
    // Several disks, for example a mirror, give no signature. When no disk was found,
    // foundDisksUnder has already raised the notice.
    if (disks.size() != 1) return std::nullopt;  // no one signature; the bridge check still decides
    UdevDevice disk(udev_device_new_from_devnum(&context, 'b', disks.front()));
    const char* node = disk ? udev_device_get_devnode(disk.get()) : nullptr;
    // A user who may not read the node gets what udev read as root.
    if (node)
        if (std::optional<std::array<uint8_t, 4>> signature = signatureFromNode(node)) return signature;
    return signatureFromUdev(context, disks.front());
}

std::optional<bool> diskIsOnBridge(udev& context, dev_t device, const BridgeIdentity& bridge,
                                   FailureNotices& notices) {
    const std::vector<dev_t> disks = foundDisksUnder(context, device, notices);
    if (disks.empty()) return std::nullopt;
    // True when any disk under the device hangs from `bridge`. A disk with no bridge gives an
    // empty optional, which never equals `bridge`.
    return std::any_of(disks.begin(), disks.end(),
                       [&](dev_t disk) { return bridgeOfBlockDevice(context, disk) == bridge; });
}

std::optional<std::array<uint8_t, 4>> systemDiskSignature(udev& context, FailureNotices& notices) {
    const std::optional<dev_t> device = rootDevice(notices);
    return device ? diskSignatureOf(context, *device, notices) : std::nullopt;
}

std::optional<bool> systemDiskIsOnBridge(udev& context, const BridgeIdentity& bridge,
                                         FailureNotices& notices) {
    const std::optional<dev_t> device = rootDevice(notices);
    return device ? diskIsOnBridge(context, *device, bridge, notices) : std::nullopt;
}

}  // namespace hvplatform::linuxsys
