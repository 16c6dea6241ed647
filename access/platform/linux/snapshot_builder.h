// Turns the sysfs inventory into the device snapshot in the Windows shape,
// and remembers which device node each interface path stands for.
#pragma once

#include <map>
#include <string>

#include "access/platform/linux/device_inventory.h"
#include "access/platform/platform.h"

namespace hvplatform::linuxsys {

struct StorageRoute {
    std::string devnode;     // "/dev/sdb"
    std::string kernelName;  // "sdb"
    dev_t number = 0;        // what the node stood for at the snapshot
    BridgeIdentity bridge;
};

// Where the I/O for a path of the snapshot goes.
struct DeviceRoutes {
    std::map<std::string, StorageRoute> storage;  // by disk or optical interface path
    std::map<std::string, std::string> hubs;      // hub interface path → the hub's sysfs name
};

struct BuiltSnapshot {
    DeviceSnapshot snapshot;
    DeviceRoutes routes;
};

// Tree: the root node, under it the USB root hubs (by bus number) with
// their devices by port, each USB storage node under its USB device; then
// the 1394 controllers with their devices and the SBP2 storage nodes.
// Interface lists are in storage device number order.
BuiltSnapshot buildSnapshot(const Inventory& inventory);

}  // namespace hvplatform::linuxsys
