#include "access/platform/sim/raid_seed.h"

#include <array>
#include <cstdint>
#include <cstring>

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
    uint32_t lastLba = 0;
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

}  // namespace

std::optional<SeedSector> raidSeedSector(const BridgeConfig& bridge, const PortConfig& port) {
    if (!port.raid || port.packet) return std::nullopt;
    const std::array<PortReading, 3> readings = {readingOf(bridge, 0), readingOf(bridge, 1), readingOf(bridge, 2)};

    RaidMetadataSector sector{};
    std::memcpy(sector.Tag, "HV", 2);
    sector.Level = *port.raid;
    sector.MemberPort = static_cast<uint8_t>(port.port);
    if (port.port == 0 || port.port == 1) {
        const PortReading& partner = readings[port.port == 0 ? 1 : 0];
        std::memcpy(sector.PartnerSerial, partner.identify.data() + 20, sizeof sector.PartnerSerial);
        std::memcpy(sector.PartnerModel, partner.identify.data() + 54, sizeof sector.PartnerModel);
        // Sized as configuring sizes it: a packet device holds no sectors.
        const auto disk = [&](int p) { return readings[p].present && !readings[p].packet; };
        sector.RaidSizeSectors = raidSizeSectors(*port.raid, readings[0].lastLba, readings[1].lastLba, disk(0),
                                                 disk(1), readings[2].lastLba, disk(2));
    }
    sector.Marker[0] = 0x01;
    sector.EndMarker = 0x01;

    SeedSector seed;
    seed.lba = static_cast<uint32_t>(lastLbaOf(identifyData(port)) - kMetadataSectorBack);
    std::memcpy(seed.bytes.data(), &sector, sizeof sector);
    return seed;
}

}  // namespace hvplatform::sim
