// hvraid-passthrough's request loop in a process of its own on the
// testbed, spoken to as the library speaks to the helper. It is the
// helper's request handling whole, but for how it opens a node: umockdev
// sees open and stat, not the openat2 and fstat the helper calls, so the
// node is opened with open (O_NOFOLLOW) and looked at by its path.
#pragma once

#include <memory>

#include "access/platform/linux/passthrough_client.h"

namespace hvlinuxtest {

// Started and greeted; absent, after a line on standard error, when it
// does not start or answer.
std::unique_ptr<hvplatform::linuxsys::PassThroughHelper> startTestbedHelper();

}  // namespace hvlinuxtest
