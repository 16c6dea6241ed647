#include "access/platform/linux/system_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "access/platform/linux/udev_handles.h"
#include "access/platform/linux/unique_fd.h"

namespace hvplatform::linuxsys {
namespace {

constexpr int kMaxLayers = 8;
constexpr off_t kSignatureOffset = 440;

std::vector<std::string> slavesOf(udev_device* device) {
    std::vector<std::string> names;
    std::error_code error;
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
        mountinfo.remove_prefix(std::min(end + 1, mountinfo.size()));
        // id parent major:minor root mount-point options [optional...] - type source options
        if (fields.size() < 5 || fields[4] != "/") continue;
        const auto separator = std::find(fields.begin() + 5, fields.end(), "-");
        if (fields.end() - separator < 3) continue;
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
    while ((n = ::read(fd.get(), chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) text.append(chunk, static_cast<std::size_t>(n));
    return text;
}

}  // namespace

std::optional<dev_t> rootBlockDevice(dev_t rootDevice, std::string_view mountinfo) {
    if (major(rootDevice) != 0) return rootDevice;
    const std::optional<std::string> source = rootMountSource(mountinfo);
    struct stat node {};
    if (!source || !source->starts_with('/') || ::stat(source->c_str(), &node) != 0 || !S_ISBLK(node.st_mode))
        return std::nullopt;
    return node.st_rdev;
}

std::optional<std::string> wholeDiskNodeOf(udev& context, dev_t device) {
    UdevDevice current(udev_device_new_from_devnum(&context, 'b', device));
    for (int layer = 0; current && layer < kMaxLayers; ++layer) {
        const std::vector<std::string> below = slavesOf(current.get());
        if (below.empty()) break;
        if (below.size() > 1) return std::nullopt;  // spread over several disks
        current.reset(udev_device_new_from_subsystem_sysname(&context, "block", below.front().c_str()));
    }
    if (!current) return std::nullopt;
    udev_device* disk = current.get();
    const char* type = udev_device_get_devtype(disk);
    if (type && std::strcmp(type, "partition") == 0)
        disk = udev_device_get_parent_with_subsystem_devtype(disk, "block", "disk");
    const char* node = disk ? udev_device_get_devnode(disk) : nullptr;
    if (!node) return std::nullopt;
    return std::string(node);
}

std::optional<std::array<uint8_t, 4>> diskSignatureOf(udev& context, dev_t device, FailureNotices& notices) {
    const std::optional<std::string> node = wholeDiskNodeOf(context, device);
    if (!node) {
        notices.report(Failure::SystemDiskUnreadable, "",
                       "the disk that holds the root file system cannot be found");
        return std::nullopt;
    }
    const UniqueFd fd(::open(node->c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        const int error = errno;  // before the message text is built
        notices.reportErrno(Failure::SystemDiskUnreadable, *node, "cannot open the system disk " + *node,
                            error, "reading its sector 0 needs read access to this node");
        return std::nullopt;
    }
    std::array<uint8_t, 4> signature{};
    if (::pread(fd.get(), signature.data(), signature.size(), kSignatureOffset) !=
        static_cast<ssize_t>(signature.size())) {
        notices.report(Failure::SystemDiskUnreadable, *node,
                       "cannot read sector 0 of the system disk " + *node);
        return std::nullopt;
    }
    return signature;
}

std::optional<std::array<uint8_t, 4>> systemDiskSignature(udev& context, FailureNotices& notices) {
    struct stat root {};
    if (::stat("/", &root) != 0) return std::nullopt;
    const std::optional<dev_t> device =
        rootBlockDevice(root.st_dev, major(root.st_dev) == 0 ? readMountinfo() : std::string());
    if (!device) {
        notices.report(Failure::SystemDiskUnreadable, "",
                       "the disk that holds the root file system cannot be found");
        return std::nullopt;
    }
    return diskSignatureOf(context, *device, notices);
}

}  // namespace hvplatform::linuxsys
