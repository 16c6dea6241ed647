// The device world that an enclosure makes, in the shape a Windows machine
// gives it: the device tree with instance identifiers and driver keys, the
// disk, CD-ROM and USB hub interfaces, the class device lists and the hubs'
// ports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "access/platform/platform.h"
#include "access/platform/sim/enclosure_config.h"

namespace hvplatform::sim {

inline constexpr const char* kDiskInterfaceGuid = "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
inline constexpr const char* kCdromInterfaceGuid = "{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}";
inline constexpr const char* kHubInterfaceGuid = "{f18a0e88-c30c-11d0-8815-00a0c906bed8}";

// Where one bridge appears.
struct BridgeLocation {
    std::string interfacePath;      // its disk or CD-ROM interface
    std::string hubPath;            // USB: the interface path of its hub
    uint32_t hubPort = 0;           // USB: the port it is plugged into, from 1
    DevNode storageNode = kNoNode;  // its disk or CD-ROM device node
};

struct DeviceWorld {
    DeviceSnapshot snapshot;
    std::vector<BridgeLocation> bridges;  // by bridge index
    std::string systemDiskPath;           // the machine's own disk, which no command reaches
};

inline constexpr uint32_t kSystemDiskNumber = 0;

// Every list present and holding nothing but the root of the device tree.
DeviceWorld emptyDeviceWorld();

DeviceWorld buildDeviceWorld(const EnclosureConfig& config);

}  // namespace hvplatform::sim
