#include "access/platform/sim/raid_seed.h"

#include <algorithm>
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

// The RAID size in sectors as configuring records it. With disks on ports 0
// and 1 it comes from their last LBAs in 32-bit arithmetic; otherwise from
// the disks present, each giving its sectors below the metadata sector,
// saturating instead of wrapping. A packet device holds no sectors. The
// bridge keeps its own copy of the rule: the platform layer never calls the
// library.
uint32_t raidSize(uint8_t mode, const std::array<PortReading, 3>& ports) {
    constexpr uint32_t kTail = kMetadataSectorBack + 1;
    const auto disk = [&](int p) { return ports[p].present && !ports[p].packet; };
    const uint32_t l0 = ports[0].lastLba;
    const uint32_t l1 = ports[1].lastLba;
    if (disk(0) && disk(1)) {
        const uint32_t m = std::min(l0, l1);
        switch (mode) {
            case kModeStripe:
                return 2 * m - 2 * kTail;
            case kModeMirror:
                return m - kTail;
            case kModeJbod:
                return l0 + l1 - 2 * kTail;
            default:
                return m;
        }
    }
    uint64_t smallest = UINT32_MAX;
    uint64_t sum = 0;
    int disks = 0;
    for (int p = 0; p < 3; ++p) {
        if (!disk(p)) continue;
        const uint64_t usable = ports[p].lastLba > kTail ? ports[p].lastLba - kTail : 0;
        smallest = std::min(smallest, usable);
        sum += usable;
        ++disks;
    }
    if (disks == 0) return 0;
    uint64_t size = sum;  // JBOD, and a single disk whatever the mode
    if (disks > 1 && mode == kModeStripe) size = 2 * smallest;
    if (disks > 1 && mode == kModeMirror) size = smallest;
    return static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX));
}

}  // namespace

std::optional<SeedSector> raidSeedSector(const BridgeConfig& bridge, const PortConfig& port) {
    if (!port.raid || port.packet) return std::nullopt;
    const std::array<PortReading, 3> readings = {readingOf(bridge, 0), readingOf(bridge, 1),
                                                 readingOf(bridge, 2)};

    RaidMetadataSector sector{};
    std::memcpy(sector.Tag, "HV", 2);
    sector.Level = *port.raid;
    sector.MemberPort = static_cast<uint8_t>(port.port);
    if (port.port == 0 || port.port == 1) {
        const PortReading& partner = readings[port.port == 0 ? 1 : 0];
        std::memcpy(sector.PartnerSerial, partner.identify.data() + 20, sizeof sector.PartnerSerial);
        std::memcpy(sector.PartnerModel, partner.identify.data() + 54, sizeof sector.PartnerModel);
        sector.RaidSizeSectors = raidSize(*port.raid, readings);
    }
    sector.Marker[0] = 0x01;
    sector.EndMarker = 0x01;

    SeedSector seed;
    seed.lba = static_cast<uint32_t>(lastLbaOf(identifyData(port)) - kMetadataSectorBack);
    std::memcpy(seed.bytes.data(), &sector, sizeof sector);
    return seed;
}

}  // namespace hvplatform::sim
