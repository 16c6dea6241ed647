// The pass-through helper's request loop on the testbed that the
// environment names (tests/linux/support/testbed_helper.h); its socket is
// its standard input.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "access/platform/linux/passthrough_server.h"

namespace {

using hvplatform::linuxsys::OpenedNode;
using hvplatform::linuxsys::UniqueFd;

// What umockdev's stat shows of the path (a testbed node is a block device
// there), taken only when it is the file the descriptor holds.
OpenedNode openOnTestbed(const char* path, int flags) {
    OpenedNode node;
    node.fd = UniqueFd(::open(path, flags));
    node.error = node.fd ? 0 : errno;
    struct stat named {};
    struct stat held {};
    if (node.fd && ::stat(path, &named) == 0 && ::fstat(node.fd.get(), &held) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino)
        node.status = named;
    return node;
}

}  // namespace

int main() { return hvplatform::linuxsys::serveRequests(STDIN_FILENO, openOnTestbed); }
