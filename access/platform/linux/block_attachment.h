// What the kernel tells of the block device that a descriptor holds open:
// which attachment of a disk it is, and whether writes to it are refused.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace hvplatform::linuxsys {

// The disk sequence number of the disk `fd` holds: the kernel gives every
// disk it attaches a new one and reuses none within a boot, where device
// numbers, node names and USB device numbers come back. Absent where the
// kernel has none (BLKGETDISKSEQ came with Linux 5.15) or cannot say.
std::optional<uint64_t> diskSequence(int fd);

// Whether the node's read-only flag is set (blockdev --setro): the kernel
// then refuses a plain write, whatever the node's mode. Absent, with
// errno, when it cannot be read.
std::optional<bool> readOnlyFlag(int fd);

// Whether a device number is one of an optical drive (sr), whose
// read-only flag the kernel sets by itself for a medium it cannot write.
bool isOpticalNumber(dev_t number);

}  // namespace hvplatform::linuxsys
