// The Linux backend: libudev for the device snapshot, SG_IO for commands,
// usbfs for descriptor requests, flock for the named mutex.
#pragma once

#include <memory>

#include "access/platform/platform.h"

namespace hvplatform {

namespace linuxsys {
class PassThroughHelper;
}

std::unique_ptr<Platform> makeLinuxPlatform();

// The backend with every command sent through `helper`, a started and
// greeted one, whatever this process may send itself.
std::unique_ptr<Platform> makeLinuxPlatform(std::unique_ptr<linuxsys::PassThroughHelper> helper);

}  // namespace hvplatform
