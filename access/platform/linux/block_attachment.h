// What the kernel tells of the block device that a descriptor holds open:
// whether writes to it are refused, and whether it is an optical drive.
#pragma once

#include <sys/types.h>

#include <optional>

namespace hvplatform::linuxsys {

// Whether the node's read-only flag is set (blockdev --setro): the kernel
// then refuses a plain write, whatever the node's mode. Absent, with
// errno, when it cannot be read.
std::optional<bool> readOnlyFlag(int fd);

// Whether a device number is one of an optical drive (sr), whose
// read-only flag the kernel sets by itself for a medium it cannot write.
bool isOpticalNumber(dev_t number);

}  // namespace hvplatform::linuxsys
