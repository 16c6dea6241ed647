/*
 * Turns an enclosure file into a LoadedEnclosure. readWhole reads the file within a size bound,
 * parseEnclosure makes the config, openEmulatedBridge opens each bridge's disk images, and
 * buildDeviceWorld lays out the device world. A failure at any step, a thrown exception included,
 * gives an enclosure with an empty world and an error naming the file. One ImagesInUse map spans
 * every bridge of a load, so a file cannot be the image of two ports.
 */
#include "access/platform/sim/enclosure_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "access/platform/sim/enclosure_parser.h"
#include "access/platform/sim/raid_seed.h"

namespace hvplatform::sim {
namespace {

// An enclosure file is a few kilobytes; this bounds what a device or a
// mistaken name could make the reader hold.
constexpr std::size_t kEnclosureFileLimit = 1u << 20;

// A regular file of at most kEnclosureFileLimit bytes, read without
// blocking: a FIFO or a device in its place is refused, never read.
bool readOpened(int fd, std::string& text, std::string& error) {
    // Records the reason and returns false, so each failure below is a single return.
    const auto unreadable = [&error](const std::string& why) {
        error = "cannot be read: " + why;
        return false;
    };
    struct stat info {};
    if (::fstat(fd, &info) != 0) return unreadable(std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return unreadable("not a regular file");
    // The size seen by fstat already refuses a large file before any byte is read.
    if (static_cast<std::uintmax_t>(info.st_size) > kEnclosureFileLimit)
        return unreadable("larger than 1 MiB");

    // Read to its end, which may lie past the size seen (it is being
    // edited), but never more than one byte past the limit.
    std::string content;
    content.reserve(static_cast<std::size_t>(info.st_size) + 1);
    char chunk[16384];
    // Reading may go one byte past the limit, which is enough to prove a file too large. A file
    // that grows from 1 KiB to 2 MiB during the read stops at 1 MiB plus one byte and is refused.
    while (content.size() <= kEnclosureFileLimit) {
        const std::size_t wanted = std::min(sizeof chunk, kEnclosureFileLimit + 1 - content.size());
        const ssize_t got = ::read(fd, chunk, wanted);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return unreadable(std::strerror(errno));
        if (got == 0) break;
        content.append(chunk, static_cast<std::size_t>(got));
    }
    if (content.size() > kEnclosureFileLimit) return unreadable("larger than 1 MiB");
    text = std::move(content);
    return true;
}

bool readWhole(const std::filesystem::path& file, std::string& text, std::string& error) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and O_NOCTTY keeps a terminal
    // from becoming the controlling terminal. readOpened then refuses both as not regular files.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    const bool read = readOpened(fd, text, error);
    ::close(fd);
    return read;
}

std::unique_ptr<LoadedEnclosure> holdingNothing(const std::filesystem::path& file, const std::string& error) {
    auto enclosure = std::make_unique<LoadedEnclosure>();
    // The result has a default config, no bridges and an empty world, and its error is the path
    // followed by the reason.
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
        // The field names the config entry, for example bridges[0].ports[1], in every error from
        // this port.
        const std::string field = "bridges[" + std::to_string(index) + "].ports[" + std::to_string(i) + "]";
        // A missing image file is created, with a RAID seed sector when one applies; an existing
        // file is used as found.
        auto opened = DiskImage::open(port.image, port.sectors, raidSeedSector(bridge, port));
        if (!opened.image) {
            error = field + ".image: " + opened.error;
            return nullptr;
        }
        // The map is keyed by device and inode, so a second path that reaches the same file is
        // caught, and the error names the port that holds it first.
        const auto [owner, isNew] = inUse.emplace(opened.image->fileId(), field);
        if (!isNew) {
            error = field + ".image: " + port.image.string() + " is already the image of " + owner->second;
            return nullptr;
        }
        // Images are indexed by SATA port number, not by the position of the entry in the port
        // list.
        images[static_cast<std::size_t>(port.port)] = std::move(opened.image);
    }
    // On an early return, the images already opened are destroyed with the local array, which
    // closes their files.
    return std::make_unique<EmulatedBridge>(bridge, std::move(images));
}

std::unique_ptr<EmulatedBridge> openEmulatedBridge(const BridgeConfig& bridge, std::size_t index,
                                                   std::string& error) {
    // A fresh map, so only duplicate images within this one bridge are caught.
    ImagesInUse inUse;
    return openEmulatedBridge(bridge, index, error, inUse);
}

EmulatedBridge* LoadedEnclosure::bridgeAt(const std::string& path) const {
    // Pairs bridges[i] with world.bridges[i] by index and returns the first whose interface path
    // matches, or null when none does.
    for (std::size_t i = 0; i < bridges.size(); ++i)
        if (world.bridges[i].interfacePath == path) return bridges[i].get();
    return nullptr;
}

EmulatedBridge* LoadedEnclosure::bridgeOnHubPort(const std::string& hubPath, uint32_t port) const {
    for (std::size_t i = 0; i < bridges.size(); ++i) {
        const BridgeLocation& location = world.bridges[i];
        // A location with an empty hub path never matches, even when the query is for an empty
        // path.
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
        // The world is built only once every bridge has opened its images.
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
