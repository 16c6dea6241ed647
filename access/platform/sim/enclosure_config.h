// The simulated enclosure as its file describes it, with every default filled
// in and every image path made absolute.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace hvplatform::sim {

enum class Bus { Usb, Ieee1394 };
enum class PresentsAs { Disk, Optical };

struct PortConfig {
    int port = 0;                 // SATA port 0 to 2
    std::string model;            // reading order, at most 40 characters
    std::string serial;           // reading order, at most 20 characters
    uint64_t sectors = 0;         // what IDENTIFY reports
    bool packet = false;          // an ATAPI device: no image, no metadata
    std::filesystem::path image;  // absolute; empty for a packet device
    std::optional<uint8_t> raid;  // 1 stripe, 2 mirror, 3 JBOD: seeds a new image
    bool failReads = false;
    bool failWrites = false;
    bool failIdentify = false;
};

struct BridgeConfig {
    std::string chip = "h712";  // INQUIRY bytes 36 to 39, exactly 4 characters
    Bus bus = Bus::Usb;
    PresentsAs presentsAs = PresentsAs::Disk;
    std::string serial;                    // names the bridge; for 1394 its GUID (hex digits)
    int hub = 0;                           // USB only: the hub it is plugged into...
    int hubPort = 0;                       // ...and the port (from 1)
    std::optional<uint32_t> deviceNumber;  // absent: cannot be read
    std::string descriptor;                // USB descriptor type 0x80, index 2
    std::array<uint8_t, 4> info{};         // bytes 4 to 7 of the information reply
    bool memoryProbe = true;               // false: the scratch memory does not hold what is written
    bool unresponsive = false;
    uint32_t latencyMs = 0;
    std::vector<PortConfig> ports;  // at most one entry per SATA port

    const PortConfig* portConfig(int port) const {
        for (const auto& p : ports)
            if (p.port == port) return &p;
        return nullptr;
    }
};

struct HubConfig {
    int ports = 8;
    int parent = -1;     // -1: a root hub
    int parentPort = 0;  // from 1
};

// Where the disk that holds the root file system is: the machine's own
// disk, a bridge (its index), or a place the platform cannot find.
inline constexpr int kOwnSystemDisk = -2;
inline constexpr int kSystemDiskNotFound = -1;

struct EnclosureConfig {
    bool admin = true;
    std::optional<std::array<uint8_t, 4>> systemDiskSignature;
    int systemDiskBridge = kOwnSystemDisk;
    std::vector<HubConfig> hubs;
    std::vector<BridgeConfig> bridges;
};

}  // namespace hvplatform::sim
