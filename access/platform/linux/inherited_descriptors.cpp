#include "access/platform/linux/inherited_descriptors.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace hvplatform::linuxsys {
namespace {

// The open descriptors from `first` up, but the listing's own; false when
// /proc/self/fd cannot be read.
bool listDescriptorsFrom(int first, std::vector<int>& out) {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return false;
    const int own = ::dirfd(dir);
    out.clear();
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0') continue;  // "." and ".."
        if (fd >= first && fd != own) out.push_back(static_cast<int>(fd));
    }
    ::closedir(dir);
    return true;
}

}  // namespace

bool closeListedDescriptorsFrom(int first) {
    std::vector<int> open;
    if (!listDescriptorsFrom(first, open)) return false;
    for (const int fd : open) ::close(fd);
    // A second listing shows that nothing was missed.
    return listDescriptorsFrom(first, open) && open.empty();
}

bool closeDescriptorsFrom(int first) {
    if (::close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return true;
    return closeListedDescriptorsFrom(first);
}

}  // namespace hvplatform::linuxsys
