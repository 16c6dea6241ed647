// The machine most testbed tests run on: a SATA system disk, a USB 2 root
// hub with an external hub (whose serial hub names do not use) carrying a
// disk bridge, and a keyboard beside it,
// a USB 3 root hub with an optical bridge without a serial, and an IEEE
// 1394 controller with a disk bridge.
#pragma once

#include <string>

namespace hvlinuxtest::machine {

inline const std::string kXhci = "/devices/pci0000:00/0000:00:14.0";
inline const std::string kRootHub2 = kXhci + "/usb1";
inline const std::string kExternalHub = kRootHub2 + "/1-1";
inline const std::string kDiskBridge = kExternalHub + "/1-1.3";
inline const std::string kKeyboard = kRootHub2 + "/1-2";
inline const std::string kRootHub3 = kXhci + "/usb2";
inline const std::string kOpticalBridge = kRootHub3 + "/2-1";
inline const std::string kFirewireHost = "/devices/pci0000:00/0000:00:1e.0/0000:05:00.0";
inline const std::string kFirewireNode = kFirewireHost + "/fw1";
inline const std::string kAhci = "/devices/pci0000:00/0000:00:17.0";

inline const std::string kDiskBridgeUsbfs = "/dev/bus/usb/001/003";
inline const std::string kDiskBridgeSerial = "HV0001";
inline const std::string kFirewireGuid = "0x0090a9123456789a";

// The system disk (sda) holds these bytes at offset 440 of sector 0.
inline const std::string kSystemDiskSignature = "\x78\x56\x34\x12";

// Records of the whole machine; the block devices' paths are returned too.
struct Layout {
    std::string records;
    std::string systemDisk;    // sda, with partition sda1
    std::string usbDisk;       // sdb, with partition sdb1
    std::string firewireDisk;  // sdc
    std::string usbOptical;    // sr0
};
Layout standardMachine();

}  // namespace hvlinuxtest::machine
