// What sysfs tells about the devices the backend cares for, before it is
// turned into the Windows-shaped snapshot. Filled by the udev reader,
// consumed by the snapshot builder; tests fill it by hand.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "access/platform/linux/sysfs_bridge.h"
#include "access/platform/linux/windows_ids.h"

namespace hvplatform::linuxsys {

inline constexpr int kNone = -1;

// A USB device (usb_device), hubs and root hubs included.
struct UsbDevice {
    std::string sysname;  // "usb1", "1-1.3"
    std::string devpath;  // sysfs path below /sys: the basis of serial substitutes
    int parent = kNone;   // index of the hub it hangs on; kNone for a root hub
    uint32_t port = 0;    // port on that hub, from 1; 0 for a root hub
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string serial;  // empty when the device has none
    bool isHub = false;
    bool superSpeed = false;  // 5 Gbit/s or faster
    uint32_t portCount = 0;   // downstream ports of a hub
    uint32_t busnum = 0;
    uint32_t devnum = 0;
};

// An IEEE 1394 node that carries a storage unit.
struct FirewireDevice {
    std::string devpath;
    std::string hostDevpath;  // the controller it hangs on
    std::string guid;         // the guid attribute as sysfs gives it
    std::string vendorName;
    std::string modelName;
};

// A whole disk (sd*) or optical drive (sr*) behind a USB or 1394 bridge.
struct StorageDevice {
    linuxids::StorageKind kind = linuxids::StorageKind::Disk;
    std::string kernelName;  // "sdb", "sr0"
    std::string devnode;     // "/dev/sdb"
    dev_t number = 0;        // the node's device number
    BridgeIdentity bridge;
    std::string vendor;  // SCSI INQUIRY strings as sysfs gives them
    std::string model;
    std::string revision;
    uint32_t lun = 0;
    int usbDevice = kNone;       // index into Inventory::usb
    int firewireDevice = kNone;  // index into Inventory::firewire
};

struct Inventory {
    std::vector<UsbDevice> usb;
    std::vector<FirewireDevice> firewire;
    std::vector<StorageDevice> storage;
};

}  // namespace hvplatform::linuxsys
