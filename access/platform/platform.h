// What the access library needs of the operating system. The discovery,
// command and query code is written once over this interface; a backend
// only builds the device snapshot and does the I/O.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hvplatform {

using DevNode = int32_t;  // index into DeviceSnapshot::nodes
inline constexpr DevNode kNoNode = -1;

// One node of the device tree, with its identifiers in the Windows form
// ("USBSTOR\DISK&VEN_...\serial&0", "USB\VID_xxxx&PID_xxxx\serial", ...).
struct DeviceNode {
    std::string instanceId;
    DevNode parent = kNoNode;
    std::vector<DevNode> children;         // in enumeration order
    std::optional<std::string> driverKey;  // absent: the property cannot be read
};

// What a hub reports about the device on one of its ports.
struct HubConnection {
    bool connected = false;  // a device is connected
    bool isHub = false;      // that device is a hub
};

// One port of a hub (ports are numbered from 1; entry 0 is port 1).
// An absent field is a hub query that fails.
struct HubPort {
    std::optional<HubConnection> connection;
    std::optional<std::string> connectionName;
    std::optional<std::string> driverKey;
};

// A USB hub interface.
struct Hub {
    std::string interfacePath;                  // carries the hub's own identifier
    bool opens = true;                          // false: the hub cannot be opened
    std::optional<std::vector<HubPort>> ports;  // absent: node information fails
};

// The device world as discovery sees it at one moment. An absent list is
// one the platform cannot give.
struct DeviceSnapshot {
    std::vector<DeviceNode> nodes;                            // nodes[0] is the root of the device tree
    std::optional<std::vector<std::string>> diskInterfaces;   // disk interface paths
    std::optional<std::vector<std::string>> cdromInterfaces;  // optical interface paths
    std::optional<std::vector<Hub>> hubs;                     // USB hub interfaces
    std::optional<std::vector<DevNode>> diskDrives;           // present disk-drive class devices
    std::optional<std::vector<DevNode>> cdromDrives;          // present CD-ROM class devices
};

enum class Direction { In, Out };

struct PassThroughResult {
    bool ok = false;           // GOOD status, no host or driver error
    uint32_t transferred = 0;  // bytes actually transferred
};

// The 8-byte USB setup packet of a control request.
struct UsbSetupPacket {
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
};

class Platform {
public:
    virtual ~Platform() = default;

    // A fresh reading of the device world.
    virtual DeviceSnapshot snapshot() = 0;

    // One SCSI command block to the device at an interface path. `length`
    // bytes flow from the device (In) or to it (Out); 0 means no data.
    virtual PassThroughResult scsiPassThrough(const std::string& path, Direction direction,
                                              const uint8_t* cdb, std::size_t cdbLength, uint8_t* buffer,
                                              uint32_t length, uint32_t timeoutSeconds) = 0;

    // A control request to the device on a hub port; `length` bytes of the
    // answer go to `out`.
    virtual bool usbDescriptorRequest(const std::string& hubPath, uint32_t port, const UsbSetupPacket& setup,
                                      uint8_t* out, std::size_t length) = 0;

    // The storage device number of an interface path; absent when it cannot be read.
    virtual std::optional<uint32_t> storageDeviceNumber(const std::string& path) = 0;

    // The named inter-process mutex, opened or created on first use and kept.
    // lock waits without limit; it answers false when the mutex cannot be had.
    virtual bool lockNamedMutex(const std::string& name) = 0;
    virtual void unlockNamedMutex(const std::string& name) = 0;

    // May the calling process send raw commands to storage devices?
    virtual bool isAdministrator() = 0;

    // Bytes 440 to 443 of sector 0 of the system disk, in disk order.
    virtual std::optional<std::array<uint8_t, 4>> systemDiskSignature() = 0;

    // Whether the system disk (the disk that holds the root file system)
    // is the device at an interface path or another disk of its bridge;
    // absent when the platform cannot tell. Needs no access to any disk.
    virtual std::optional<bool> holdsSystemDisk(const std::string& path) = 0;
};

// The backend in use: the simulated enclosure when HVRAID_SIMULATION names
// an enclosure file, else the Linux backend. Chosen on first use.
Platform& platform();

// Replaces the backend (tests, benchmarks); nullptr returns to the default choice.
void setPlatform(std::unique_ptr<Platform> replacement);

}  // namespace hvplatform
