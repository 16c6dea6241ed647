// A child that another user runs with CAP_SYS_RAWIO as an ambient
// capability: the exec hands it on without secure execution, as
// `capsh --addamb` or a service's ambient capabilities would.
#pragma once

#include <sys/types.h>

#include <string>

namespace hvtest {

// Why this process cannot hand CAP_SYS_RAWIO to another user; empty when it can.
std::string whyNoAmbientRawio();

// Between fork and exec, as root: becomes `user` and `group` with no other
// groups, keeping CAP_SYS_RAWIO as its only capability, ambient. System
// calls only, so it is safe after a fork; false when a step failed.
bool becomeUserWithAmbientRawio(uid_t user, gid_t group);

}  // namespace hvtest
