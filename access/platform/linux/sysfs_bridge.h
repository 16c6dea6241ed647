// Which bridge a block device hangs from, read from sysfs alone (the
// pass-through helper links no libudev).
#pragma once

#include <sys/types.h>

#include <string>

namespace hvplatform::linuxsys {

// Whether the block device with this number hangs, as sysfs shows it now,
// below the device at `devpath` (below /sys), and that device's instance
// reads `instance`: "busnum:devnum" of a USB device, the guid of a 1394 node.
bool hangsFromBridge(dev_t number, const std::string& devpath, const std::string& instance);

// Whether sysfs below `sysfsRoot` shows a block device with this number
// that is a whole device, not a partition of one.
bool isWholeBlockDevice(dev_t number, const std::string& sysfsRoot = "/sys");

}  // namespace hvplatform::linuxsys
