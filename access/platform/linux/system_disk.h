// The disk that holds the root file system: its MBR disk signature, and
// whether it hangs from a bridge.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <libudev.h>

#include "access/platform/linux/device_inventory.h"
#include "access/platform/linux/failure_notices.h"

namespace hvplatform::linuxsys {

// The whole disks under the block device `device`: through device-mapper
// and md layers to every underlying device, and from a partition to its
// disk. Absent when sysfs does not lead down to disks.
std::optional<std::vector<dev_t>> wholeDisksUnder(udev& context, dev_t device);

// The block device that holds the root file system whose st_dev is
// `rootDevice`. File systems such as btrfs give themselves a device number
// of their own (major 0); then the source of the "/" mount in `mountinfo`
// (the text of /proc/self/mountinfo) names the device. Absent when none does.
std::optional<dev_t> rootBlockDevice(dev_t rootDevice, std::string_view mountinfo);

// Bytes 440 to 443 of sector 0 of the one whole disk under `device`: from
// its node, or, where that cannot be read, from the dos partition table
// identifier in udev's database.
std::optional<std::array<uint8_t, 4>> diskSignatureOf(udev& context, dev_t device, FailureNotices& notices);

// Whether a whole disk under `device` hangs from `bridge`, from sysfs alone.
std::optional<bool> diskIsOnBridge(udev& context, dev_t device, const BridgeIdentity& bridge,
                                   FailureNotices& notices);

// The same two for the disk that holds "/". When that disk cannot be found,
// one line says the guard cannot check.
std::optional<std::array<uint8_t, 4>> systemDiskSignature(udev& context, FailureNotices& notices);
std::optional<bool> systemDiskIsOnBridge(udev& context, const BridgeIdentity& bridge,
                                         FailureNotices& notices);

}  // namespace hvplatform::linuxsys
