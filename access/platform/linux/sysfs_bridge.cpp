#include "access/platform/linux/sysfs_bridge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

#include "access/platform/linux/unique_fd.h"

namespace hvplatform::linuxsys {
namespace {

// A short sysfs attribute without its line end; absent when it cannot be read.
std::optional<std::string> attribute(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return std::nullopt;
    char text[128];
    const ssize_t n = ::read(fd.get(), text, sizeof text);
    if (n < 0) return std::nullopt;
    std::string value(text, static_cast<std::size_t>(n));
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
    return value;
}

std::string numberName(dev_t number) {
    return std::to_string(::major(number)) + ":" + std::to_string(::minor(number));
}

}  // namespace

bool isWholeBlockDevice(dev_t number, const std::string& sysfsRoot) {
    const std::string entry = sysfsRoot + "/dev/block/" + numberName(number);
    if (attribute(entry + "/dev") != numberName(number)) return false;
    struct stat partition {};
    return ::lstat((entry + "/partition").c_str(), &partition) != 0 && errno == ENOENT;
}

bool hangsFromBridge(dev_t number, const std::string& devpath, const std::string& instance) {
    const std::string link = "/sys/dev/block/" + numberName(number);
    char resolved[PATH_MAX];
    if (::realpath(link.c_str(), resolved) == nullptr) return false;
    const std::string bridge = "/sys" + devpath;
    if (!std::string_view(resolved).starts_with(bridge + "/")) return false;
    const std::optional<std::string> busnum = attribute(bridge + "/busnum");
    if (busnum) {
        const std::optional<std::string> devnum = attribute(bridge + "/devnum");
        return devnum && *busnum + ":" + *devnum == instance;
    }
    const std::optional<std::string> guid = attribute(bridge + "/guid");
    return guid && *guid == instance;
}

}  // namespace hvplatform::linuxsys
