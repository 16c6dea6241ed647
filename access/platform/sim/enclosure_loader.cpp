#include "access/platform/sim/enclosure_loader.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "access/platform/sim/enclosure_parser.h"
#include "access/platform/sim/raid_seed.h"

namespace hvplatform::sim {
namespace {

bool readWhole(const std::filesystem::path& file, std::string& text, std::string& error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) {
        error = "cannot be read";
        return false;
    }
    text = content.str();
    return true;
}

std::unique_ptr<LoadedEnclosure> holdingNothing(const std::filesystem::path& file, const std::string& error) {
    auto enclosure = std::make_unique<LoadedEnclosure>();
    enclosure->world = emptyDeviceWorld();
    enclosure->error = file.string() + ": " + error;
    return enclosure;
}

}  // namespace

std::unique_ptr<EmulatedBridge> openEmulatedBridge(const BridgeConfig& bridge, std::size_t index,
                                                   std::string& error, ImagesInUse& inUse) {
    EmulatedBridge::Images images;
    for (std::size_t i = 0; i < bridge.ports.size(); ++i) {
        const PortConfig& port = bridge.ports[i];
        if (port.packet) continue;
        const std::string field = "bridges[" + std::to_string(index) + "].ports[" + std::to_string(i) + "]";
        auto opened = DiskImage::open(port.image, port.sectors, raidSeedSector(bridge, port));
        if (!opened.image) {
            error = field + ".image: " + opened.error;
            return nullptr;
        }
        const auto [owner, isNew] = inUse.emplace(opened.image->fileId(), field);
        if (!isNew) {
            error = field + ".image: " + port.image.string() + " is already the image of " + owner->second;
            return nullptr;
        }
        images[static_cast<std::size_t>(port.port)] = std::move(opened.image);
    }
    return std::make_unique<EmulatedBridge>(bridge, std::move(images));
}

std::unique_ptr<EmulatedBridge> openEmulatedBridge(const BridgeConfig& bridge, std::size_t index,
                                                   std::string& error) {
    ImagesInUse inUse;
    return openEmulatedBridge(bridge, index, error, inUse);
}

EmulatedBridge* LoadedEnclosure::bridgeAt(const std::string& path) const {
    for (std::size_t i = 0; i < bridges.size(); ++i)
        if (world.bridges[i].interfacePath == path) return bridges[i].get();
    return nullptr;
}

EmulatedBridge* LoadedEnclosure::bridgeOnHubPort(const std::string& hubPath, uint32_t port) const {
    for (std::size_t i = 0; i < bridges.size(); ++i) {
        const BridgeLocation& location = world.bridges[i];
        if (!location.hubPath.empty() && location.hubPath == hubPath && location.hubPort == port)
            return bridges[i].get();
    }
    return nullptr;
}

std::unique_ptr<LoadedEnclosure> loadEnclosure(const std::filesystem::path& file) {
    try {
        std::string text;
        std::string error;
        if (!readWhole(file, text, error)) return holdingNothing(file, error);
        ParsedEnclosure parsed = parseEnclosure(text, file);
        if (!parsed.config) return holdingNothing(file, parsed.error);

        auto enclosure = std::make_unique<LoadedEnclosure>();
        enclosure->config = std::move(*parsed.config);
        ImagesInUse inUse;
        for (std::size_t i = 0; i < enclosure->config.bridges.size(); ++i) {
            auto bridge = openEmulatedBridge(enclosure->config.bridges[i], i, error, inUse);
            if (!bridge) return holdingNothing(file, error);
            enclosure->bridges.push_back(std::move(bridge));
        }
        enclosure->world = buildDeviceWorld(enclosure->config);
        return enclosure;
    } catch (const std::exception& e) {
        try {
            return holdingNothing(file, std::string("cannot be read: ") + e.what());
        } catch (...) {
            return nullptr;
        }
    }
}

}  // namespace hvplatform::sim
