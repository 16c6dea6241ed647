/*
 * Decides whether this process may send raw commands: an effective uid of 0 always may; otherwise
 * capget reads this process's capability sets and the effective CAP_SYS_RAWIO bit decides.
 */
#include "access/platform/linux/admin_check.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace hvplatform::linuxsys {

bool maySendRawCommands() {
    if (::geteuid() == 0) return true;
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    return (data[CAP_TO_INDEX(CAP_SYS_RAWIO)].effective & CAP_TO_MASK(CAP_SYS_RAWIO)) != 0;
}

}  // namespace hvplatform::linuxsys
