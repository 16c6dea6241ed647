#include "access/platform/sim/raid_seed.h"

#include <algorithm>
#include <cstring>

#include "access/metadata.h"
#include "access/platform/sim/identify_data.h"

namespace hvplatform::sim {
namespace {

// What a controller reading holds for a port: its IDENTIFY data and last LBA,
// both zero for an empty port or one whose IDENTIFY fails.
struct PortReading {
    bool present = false;
    Sector identify{};
    uint32_t lastLba = 0;
};

PortReading readingOf(const BridgeSpec& bridge, int port) {
    PortReading reading;
    const PortSpec* spec = bridge.portSpec(port);
    if (spec == nullptr) return reading;
    reading.present = true;
    if (spec->failIdentify) return reading;
    reading.identify = identifyData(*spec);
    reading.lastLba = lastLbaOf(reading.identify);
    return reading;
}

// The RAID size in sectors from the last LBAs of ports 0 and 1. With both
// ports present the sizes wrap as 32-bit numbers; with one of them empty a
// size that would fall below zero is recorded as 0.
uint32_t raidSize(uint8_t mode, const PortReading& p0, const PortReading& p1) {
    const uint32_t l0 = p0.lastLba;
    const uint32_t l1 = p1.lastLba;
    const uint32_t m = std::min(l0, l1);
    const bool both = p0.present && p1.present;
    auto less = [&](uint64_t value, uint32_t reserve) -> uint32_t {
        if (!both && value < reserve) return 0;
        return static_cast<uint32_t>(value - reserve);
    };
    switch (mode) {
        case kModeStripe: return less(uint64_t{2} * m, 30);
        case kModeMirror: return less(m, 15);
        case kModeJbod: return less(uint64_t{l0} + l1, 30);
        default: return m;
    }
}

}  // namespace

std::optional<SeedSector> raidSeedSector(const BridgeSpec& bridge, const PortSpec& port) {
    if (!port.raid || port.packet) return std::nullopt;
    const PortReading p0 = readingOf(bridge, 0);
    const PortReading p1 = readingOf(bridge, 1);

    RaidMetadataSector sector{};
    std::memcpy(sector.Tag, "HV", 2);
    sector.Level = *port.raid;
    sector.MemberPort = static_cast<uint8_t>(port.port);
    if (port.port == 0 || port.port == 1) {
        const PortReading& partner = port.port == 0 ? p1 : p0;
        std::memcpy(sector.PartnerSerial, partner.identify.data() + 20, sizeof sector.PartnerSerial);
        std::memcpy(sector.PartnerModel, partner.identify.data() + 54, sizeof sector.PartnerModel);
        sector.RaidSizeSectors = raidSize(*port.raid, p0, p1);
    }
    sector.Marker[0] = 0x01;
    sector.EndMarker = 0x01;

    SeedSector seed;
    seed.lba = static_cast<uint32_t>(lastLbaOf(identifyData(port)) - kMetadataSectorBack);
    std::memcpy(seed.bytes.data(), &sector, sizeof sector);
    return seed;
}

}  // namespace hvplatform::sim
