// hvraid-passthrough: the one program that may carry CAP_SYS_RAWIO. It
// runs as the user who started it, reads no environment, loads nothing,
// and sends only the library's own commands to disk and optical nodes that
// this user may open; its socket to the library is its standard input.
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "access/platform/linux/inherited_descriptors.h"
#include "access/platform/linux/passthrough_server.h"

namespace {

// Keeps CAP_SYS_RAWIO, when the file gave it, and nothing else.
bool keepOnlyRawio() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    const unsigned index = CAP_TO_INDEX(CAP_SYS_RAWIO);
    const uint32_t bit = CAP_TO_MASK(CAP_SYS_RAWIO);
    const bool held = (data[index].permitted & bit) != 0;
    __user_cap_data_struct kept[_LINUX_CAPABILITY_U32S_3]{};
    if (held) kept[index] = {bit, bit, 0};
    if (::syscall(SYS_capset, &header, kept) != 0) return false;
    return ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) == 0 || errno == EINVAL;
}

}  // namespace

int main() {
    ::clearenv();
    if (::getuid() != ::geteuid() || ::getgid() != ::getegid()) {
        std::fputs("hvraid-passthrough: must not be set-uid or set-gid; give it cap_sys_rawio with setcap\n",
                   stderr);
        return 2;
    }
    if (!keepOnlyRawio() || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        std::fputs("hvraid-passthrough: cannot drop the capabilities it does not need\n", stderr);
        return 2;
    }
    ::umask(077);
    std::signal(SIGPIPE, SIG_IGN);
    if (!hvplatform::linuxsys::closeDescriptorsFrom(3)) {
        std::fputs("hvraid-passthrough: cannot close the descriptors it inherited\n", stderr);
        return 2;
    }
    return hvplatform::linuxsys::serveRequests(STDIN_FILENO);
}
