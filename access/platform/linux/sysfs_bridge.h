// Which bridge a block device hangs from, read from sysfs alone (the
// pass-through helper links no libudev).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace hvplatform::linuxsys {

// The bridge a disk or optical drive hangs from, as sysfs shows it: a
// bridge unplugged and another plugged in differ here even where the new
// one takes the same node name, port and device number.
struct BridgeIdentity {
    std::string devpath;   // the USB device or 1394 node, below /sys
    std::string instance;  // "bus:device" of a USB device (new at each plug), the guid of a 1394 node
    bool operator==(const BridgeIdentity&) const = default;
};

// The bridge of the block device with this number as sysfs below
// `sysfsRoot` shows it now, found as discovery finds it: the nearest USB
// device above it, else the node of the nearest 1394 unit above it (the
// unit itself where no 1394 node holds it). Absent when the number leads
// to no device or the device hangs from neither.
std::optional<BridgeIdentity> sysfsBridgeOf(dev_t number, const std::string& sysfsRoot = "/sys");

// Whether sysfs below `sysfsRoot` shows a block device with this number
// that is a whole device, not a partition of one.
bool isWholeBlockDevice(dev_t number, const std::string& sysfsRoot = "/sys");

}  // namespace hvplatform::linuxsys
