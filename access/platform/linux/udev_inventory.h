// Reads the inventory of USB and IEEE 1394 storage bridges from sysfs
// through libudev.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <libudev.h>

#include "access/platform/linux/device_inventory.h"

namespace hvplatform::linuxsys {

// Every USB device, and the whole disks (sd*) and optical drives (sr*) that
// hang on a USB device or a 1394 unit with the devices above them. Absent
// when udev cannot enumerate.
std::optional<Inventory> readInventory(udev& context);

// The usbfs node (/dev/bus/usb/BBB/DDD) of the device on a port (from 1)
// of the hub with that sysfs name, as sysfs shows it now; absent when no
// device is there.
std::optional<std::string> usbfsNodeOnPort(udev& context, const std::string& hubSysname, uint32_t port);

// The bridge that the block device with this number hangs from now;
// absent when there is no such device or it hangs on no USB or 1394 bridge.
std::optional<BridgeIdentity> bridgeOfBlockDevice(udev& context, dev_t number);

// The port on its parent hub from a USB device's sysfs name: "1-1.3" → 3,
// "2-4" → 4; 0 for a root hub ("usb1") or any other name.
uint32_t portFromSysname(const std::string& sysname);

}  // namespace hvplatform::linuxsys
