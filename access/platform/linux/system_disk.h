// The MBR disk signature of the disk that holds the root file system.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <libudev.h>

#include "access/platform/linux/failure_notices.h"

namespace hvplatform::linuxsys {

// The device node of the whole disk under the block device `device`:
// through device-mapper layers (one underlying device each) and from a
// partition to its disk. Absent when sysfs does not lead to one disk.
std::optional<std::string> wholeDiskNodeOf(udev& context, dev_t device);

// The block device that holds the root file system whose st_dev is
// `rootDevice`. File systems such as btrfs give themselves a device number
// of their own (major 0); then the source of the "/" mount in `mountinfo`
// (the text of /proc/self/mountinfo) names the device. Absent when none does.
std::optional<dev_t> rootBlockDevice(dev_t rootDevice, std::string_view mountinfo);

// Bytes 440 to 443 of sector 0 of the whole disk under `device`.
std::optional<std::array<uint8_t, 4>> diskSignatureOf(udev& context, dev_t device, FailureNotices& notices);

// The same for the disk that holds "/".
std::optional<std::array<uint8_t, 4>> systemDiskSignature(udev& context, FailureNotices& notices);

}  // namespace hvplatform::linuxsys
