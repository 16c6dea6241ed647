/*
 * Checks whether this root process can give CAP_SYS_RAWIO to another user as an ambient
 * capability, and performs that handover in a forked child before exec. Both functions read or
 * write capability sets through raw capget and capset system calls with a version 3 header whose
 * pid of 0 names the calling thread. whyNoAmbientRawio returns an empty string only when every
 * check passes.
 */
#include "tests/support/ambient_capability.h"

#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace hvtest {
namespace {

// Version 3 holds each set in two 32-bit words, so `data` must have _LINUX_CAPABILITY_U32S_3
// entries; `write` selects capset over capget.
bool capabilitySets(__user_cap_data_struct (&data)[_LINUX_CAPABILITY_U32S_3], bool write) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(write ? SYS_capset : SYS_capget, &header, data) == 0;
}

}  // namespace

std::string whyNoAmbientRawio() {
    if (::geteuid() != 0) return "only root can hand a capability to another user";
    // The IS_SET query fails with a negative result where the kernel has no ambient capabilities;
    // whether the bit is set is ignored.
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, CAP_SYS_RAWIO, 0, 0) < 0)
        return "the kernel keeps no ambient capabilities";
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    // CAP_SYS_RAWIO is below 32, so its bit lives in the first word of the permitted set.
    if (!capabilitySets(data, false) || (data[0].permitted & CAP_TO_MASK(CAP_SYS_RAWIO)) == 0)
        return "this root does not hold CAP_SYS_RAWIO";
    return {};
}

bool becomeUserWithAmbientRawio(uid_t user, gid_t group) {
    // Keeps the permitted set across the change of user; the effective set
    // is cleared by it and raised again below.
    if (::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) return false;
    // Supplementary groups and the group ids change before the user id, because once the process
    // is no longer root it could not change them.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(group, group, group) != 0 ||
        ::setresuid(user, user, user) != 0)
        return false;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    // Raising an ambient capability needs it in both the permitted and inheritable sets; every
    // other bit is zero, so all other capabilities are dropped.
    data[0].effective = data[0].permitted = data[0].inheritable = CAP_TO_MASK(CAP_SYS_RAWIO);
    return capabilitySets(data, true) &&
           ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_SYS_RAWIO, 0, 0) == 0;
}

}  // namespace hvtest
