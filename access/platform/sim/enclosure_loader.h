// One reading of an enclosure file: its description, the device world it
// makes and its emulated bridges with their images open.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "access/platform/sim/device_world.h"
#include "access/platform/sim/emulated_bridge.h"
#include "access/platform/sim/enclosure_config.h"

namespace hvplatform::sim {

struct LoadedEnclosure {
    EnclosureConfig config;
    DeviceWorld world;
    std::vector<std::unique_ptr<EmulatedBridge>> bridges;  // by bridge index
    std::string error;  // "<file>: <field>: <what is wrong>"; empty when read whole

    // The bridge whose disk or CD-ROM interface is `path`, or nullptr.
    EmulatedBridge* bridgeAt(const std::string& path) const;
    // The USB bridge on port `port` of the hub at `hubPath`, or nullptr.
    EmulatedBridge* bridgeOnHubPort(const std::string& hubPath, uint32_t port) const;
};

// The image files one reading has opened, by the field that named each, so
// that no file serves two ports (they would overwrite each other's sectors).
using ImagesInUse = std::map<DiskImage::FileId, std::string>;

// An emulated bridge with the images of its disks open, each created (and
// seeded by its port's `raid`) when missing; nullptr with `error` naming the
// port's image field when one cannot be opened or is in use already. `index`
// is the bridge's position in the file, for the message.
std::unique_ptr<EmulatedBridge> openEmulatedBridge(const BridgeConfig& bridge, std::size_t index,
                                                   std::string& error, ImagesInUse& inUse);
std::unique_ptr<EmulatedBridge> openEmulatedBridge(const BridgeConfig& bridge, std::size_t index,
                                                   std::string& error);

// Reads the file, creates missing images and opens them. A malformed file or
// image gives an enclosure that holds nothing, with `error` set. Never throws.
std::unique_ptr<LoadedEnclosure> loadEnclosure(const std::filesystem::path& file);

}  // namespace hvplatform::sim
