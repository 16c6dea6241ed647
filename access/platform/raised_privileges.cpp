/*
 * Decides whether the process runs with raised privileges. Secure execution from the auxiliary
 * vector counts first. Then real uid 0 counts as not raised. For any other user, a permitted or
 * effective capability counts as raised, and so does a failed capget.
 */
#include "access/platform/raised_privileges.h"

#include <linux/capability.h>
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace hvplatform {

bool runsWithRaisedPrivileges() {
    if (::getauxval(AT_SECURE) != 0) return true;
    if (::getuid() == 0) return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, sets) != 0) return true;
    // The kernel keeps the ambient set inside the permitted one.
    for (const auto& set : sets)
        if (set.permitted != 0 || set.effective != 0) return true;
    return false;
}

}  // namespace hvplatform
