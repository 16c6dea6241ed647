#include "access/platform/sim/raid_seed.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include "access/metadata.h"
#include "access/platform/sim/identify_data.h"

namespace hvplatform::sim {
namespace {

// What a controller reading holds for a port: its IDENTIFY data and last LBA,
// both zero for an empty port or one whose IDENTIFY fails.
struct PortReading {
    bool present = false;
    bool packet = false;
    Sector identify{};
    uint64_t lastLba = 0;
};

PortReading readingOf(const BridgeConfig& bridge, int port) {
    PortReading reading;
    const PortConfig* config = bridge.portConfig(port);
    if (config == nullptr) return reading;
    reading.present = true;
    reading.packet = config->packet;
    if (config->failIdentify) return reading;
    reading.identify = identifyData(*config);
    reading.lastLba = lastLbaOf(reading.identify);
    return reading;
}

// The RAID size in sectors as configuring records it: with disks on ports 0
// and 1 only those two count, otherwise the disks present do, each giving
// its sectors below the metadata sector. A packet device holds no sectors.
// None when the size does not fit the sector's 32-bit field. The bridge
// keeps its own copy of the rule: the platform layer never calls the library.
std::optional<uint32_t> raidSize(uint8_t mode, const std::array<PortReading, 3>& ports) {
    const auto disk = [&](int p) { return ports[p].present && !ports[p].packet; };
    const auto fits = [](uint64_t size) -> std::optional<uint32_t> {
        if (size > UINT32_MAX) return std::nullopt;
        return static_cast<uint32_t>(size);
    };
    const bool pair = disk(0) && disk(1);
    if (mode != kModeStripe && mode != kModeMirror && mode != kModeJbod)
        return pair ? fits(std::min(ports[0].lastLba, ports[1].lastLba)) : 0;
    uint64_t smallest = UINT64_MAX;
    uint64_t sum = 0;
    int disks = 0;
    for (int p = 0; p < 3; ++p) {
        if (!disk(p) || (pair && p == 2)) continue;
        const uint64_t usable = ports[p].lastLba > kReservedTail ? ports[p].lastLba - kReservedTail : 0;
        smallest = std::min(smallest, usable);
        sum += usable;
        ++disks;
    }
    if (disks == 0) return 0;
    uint64_t size = sum;  // JBOD, and a single disk whatever the mode
    if (disks > 1 && mode == kModeStripe) size = 2 * smallest;
    if (disks > 1 && mode == kModeMirror) size = smallest;
    return fits(size);
}

// Configuring writes no disk outside the volume.
bool makesVolume(const std::array<PortReading, 3>& ports, int port) {
    const auto disk = [&](int p) { return ports[p].present && !ports[p].packet; };
    const bool disks[3] = {disk(0), disk(1), disk(2)};
    return ::makesVolume(disks, port);
}

// Configuring writes nothing when a disk of the volume has its metadata
// sector beyond a 32-bit address.
bool everyVolumeDiskAddressable(const std::array<PortReading, 3>& ports) {
    for (int p = 0; p < 3; ++p)
        if (makesVolume(ports, p) && ports[p].lastLba != 0 && !holdsMetadataSector(ports[p].lastLba))
            return false;
    return true;
}

}  // namespace

std::optional<SeedSector> raidSeedSector(const BridgeConfig& bridge, const PortConfig& port) {
    if (!port.raid || port.packet) return std::nullopt;
    const std::array<PortReading, 3> readings = {readingOf(bridge, 0), readingOf(bridge, 1),
                                                 readingOf(bridge, 2)};
    const uint64_t lastLba = lastLbaOf(identifyData(port));
    const auto size = raidSize(*port.raid, readings);
    if (!makesVolume(readings, port.port) || !size || !holdsMetadataSector(lastLba) ||
        !everyVolumeDiskAddressable(readings))
        return std::nullopt;

    RaidMetadataSector sector{};
    std::memcpy(sector.Tag, "HV", 2);
    sector.Level = *port.raid;
    sector.MemberPort = static_cast<uint8_t>(port.port);
    if (port.port == 0 || port.port == 1) {
        const PortReading& partner = readings[port.port == 0 ? 1 : 0];
        std::memcpy(sector.PartnerSerial, partner.identify.data() + 20, sizeof sector.PartnerSerial);
        std::memcpy(sector.PartnerModel, partner.identify.data() + 54, sizeof sector.PartnerModel);
        sector.RaidSizeSectors = *size;
    }
    sector.Marker[0] = 0x01;
    sector.EndMarker = 0x01;

    SeedSector seed;
    seed.lba = lastLba - kMetadataSectorBack;
    std::memcpy(seed.bytes.data(), &sector, sizeof sector);
    return seed;
}

}  // namespace hvplatform::sim
