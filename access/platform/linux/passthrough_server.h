// The request loop of hvraid-passthrough: one request after the other on a
// stream socket, each checked before anything is opened or sent, none
// leaving anything behind for the next.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <optional>

#include "access/platform/linux/unique_fd.h"

namespace hvplatform::linuxsys {

// The node a request names as the helper opened it: the descriptor and
// its fstat, or the errno of the open.
struct OpenedNode {
    UniqueFd fd{-1};
    int error = 0;
    struct stat status {};
};

// Opens `path` with `flags` so that no component of it may be a symbolic
// link (ELOOP; ENOSYS where the kernel has no openat2), and fstats it.
OpenedNode openWithoutLinks(const char* path, int flags);

// CLOCK_BOOTTIME, the clock that bounds a sector check: it runs on while
// the process is stopped and while the machine sleeps. Absent when it
// cannot be read; a check it bounds then does not pass.
std::optional<std::chrono::nanoseconds> bootTime();

using NodeOpener = OpenedNode (*)(const char* path, int flags);

// Serves requests on `fd` until the library closes it (answers 0) or a
// request is malformed (answers 1, after refusing it). `open` opens each
// request's node; the helper's is openWithoutLinks.
int serveRequests(int fd, NodeOpener open = openWithoutLinks);

}  // namespace hvplatform::linuxsys
