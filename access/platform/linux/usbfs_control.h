// One control request to a USB device through its usbfs node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "access/platform/linux/failure_notices.h"
#include "access/platform/platform.h"

namespace hvplatform::linuxsys {

inline constexpr uint32_t kUsbControlTimeoutMs = 5000;

// Sends `setup` to the device at `usbfsNode` (/dev/bus/usb/BBB/DDD) and
// copies `length` bytes of the answer to `out` (zero past what the device
// sent). Needs write access to the node.
bool usbControlRequest(const std::string& usbfsNode, const UsbSetupPacket& setup, uint8_t* out,
                       std::size_t length, FailureNotices& notices);

}  // namespace hvplatform::linuxsys
