#include "access/platform/sim/raid_seed.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include "access/metadata.h"
#include "access/volume_rule.h"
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

PortDisks disksOf(const std::array<PortReading, 3>& ports) {
    const auto disk = [&](int p) { return ports[p].present && !ports[p].packet; };
    return {disk(0), disk(1), disk(2)};
}

// Configuring writes nothing when a disk of the volume has its metadata
// sector beyond a 32-bit address.
bool everyVolumeDiskAddressable(const std::array<PortReading, 3>& ports) {
    for (int p = 0; p < 3; ++p)
        if (makesVolume(disksOf(ports), p) && ports[p].lastLba != 0 && !holdsMetadataSector(ports[p].lastLba))
            return false;
    return true;
}

}  // namespace

std::optional<SeedSector> raidSeedSector(const BridgeConfig& bridge, const PortConfig& port) {
    if (!port.raid || port.packet) return std::nullopt;
    const std::array<PortReading, 3> readings = {readingOf(bridge, 0), readingOf(bridge, 1),
                                                 readingOf(bridge, 2)};
    const uint64_t lastLba = lastLbaOf(identifyData(port));
    const auto size = raidSizeSectors(
        *port.raid, {readings[0].lastLba, readings[1].lastLba, readings[2].lastLba}, disksOf(readings));
    if (!makesVolume(disksOf(readings), port.port) || !size || !holdsMetadataSector(lastLba) ||
        !everyVolumeDiskAddressable(readings))
        return std::nullopt;

    RaidMetadataSector sector{};
    std::memcpy(sector.Tag, "HV", 2);
    sector.Level = *port.raid;
    sector.MemberPort = static_cast<uint8_t>(port.port);
    if (port.port == 0 || port.port == 1) {
        // Beside an empty port or a packet device the partner fields stay zero.
        const PortReading& partner = readings[port.port == 0 ? 1 : 0];
        if (partner.present && !partner.packet) {
            std::memcpy(sector.PartnerSerial, partner.identify.data() + 20, sizeof sector.PartnerSerial);
            std::memcpy(sector.PartnerModel, partner.identify.data() + 54, sizeof sector.PartnerModel);
        }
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
