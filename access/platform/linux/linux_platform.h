// The Linux backend: libudev for the device snapshot, SG_IO for commands,
// usbfs for descriptor requests, flock for the named mutex.
#pragma once

#include <memory>

#include "access/platform/platform.h"

namespace hvplatform {

std::unique_ptr<Platform> makeLinuxPlatform();

}  // namespace hvplatform
