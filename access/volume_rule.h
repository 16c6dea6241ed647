// Which disks a configuration makes a volume of and how many sectors it
// records, and which disks make the volume that the sectors describe: the
// rules for writing a configuration and for reading one back. A header of
// the format alone, so the simulated bridge that seeds volumes uses it
// without calling into the library.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "access/metadata.h"

// Per port: it holds a disk (present, not a packet device).
using PortDisks = std::array<bool, 3>;
// Per port: the disk's last LBA (48-bit).
using PortLastLbas = std::array<uint64_t, 3>;

// The disks a configuration writes: with disks on ports 0 and 1 those two
// make the volume, otherwise every disk does.
constexpr bool makesVolume(const PortDisks& disks, int port) {
    return port >= 0 && port < 3 && disks[port] && (port < 2 || !(disks[0] && disks[1]));
}

// The RAID size in sectors that a configuration in `mode` records: each
// disk of the volume gives its sectors below the metadata sector; a stripe
// twice the smaller disk, a mirror the smaller disk, a JBOD the sum, a
// single disk its own whatever the mode. Plain disks record 0; a mode
// without a volume records the smaller last LBA of ports 0 and 1 when both
// hold a disk. None when the size does not fit the sector's 32-bit field.
constexpr std::optional<uint32_t> raidSizeSectors(uint8_t mode, const PortLastLbas& lastLba,
                                                  const PortDisks& disks) {
    const auto sizeField = [](uint64_t sectors) -> std::optional<uint32_t> {
        if (sectors > UINT32_MAX) return std::nullopt;
        return static_cast<uint32_t>(sectors);
    };
    if (mode == kModePlain) return 0;
    if (mode != kModeStripe && mode != kModeMirror && mode != kModeJbod)
        return disks[0] && disks[1] ? sizeField(std::min(lastLba[0], lastLba[1])) : 0;
    uint64_t smallest = UINT64_MAX;
    uint64_t sum = 0;
    int members = 0;
    for (int port = 0; port < 3; ++port) {
        if (!makesVolume(disks, port)) continue;
        const uint64_t usable = lastLba[port] > kReservedTail ? lastLba[port] - kReservedTail : 0;
        smallest = std::min(smallest, usable);
        sum += usable;
        ++members;
    }
    if (members == 0) return 0;
    uint64_t size = sum;
    if (members > 1 && mode == kModeStripe) size = 2 * smallest;
    if (members > 1 && mode == kModeMirror) size = smallest;
    return sizeField(size);
}

// How a controller's disks read: what a port's sector and the disks say.
struct PortReading {
    bool disk = false;    // a disk (present, not a packet device)
    bool packet = false;  // a packet device: present, never a member
    const RaidMetadataRecord* sector = nullptr;
    const uint8_t* identify = nullptr;  // its IDENTIFY data; none for an empty port
    uint64_t lastLba = 0;               // the disk's, from its IDENTIFY data
};
using PortReadings = std::array<PortReading, 3>;

enum class VolumeState : uint8_t { Broken = 0, Degrade = 1, Normal = 3 };  // the record's codes

struct VolumeReading {
    std::array<bool, 3> members{};
    int memberCount = 0;
    uint8_t level = 0;  // on-disk level of the last member in port order; 0 without members
    VolumeState state = VolumeState::Normal;
};

namespace volume_reading {

inline constexpr std::size_t kSerialAt = 20;  // IDENTIFY words 10 to 19
inline constexpr std::size_t kModelAt = 54;   // IDENTIFY words 27 to 46

constexpr bool isKnownLevel(uint8_t level) { return level >= kModeStripe && level <= kModeJbod; }

// A tagged sector of a volume's level on a disk; a level-4 sector is a plain disk's.
constexpr bool volumeSector(const PortReading& port) {
    return port.disk && port.sector != nullptr && port.sector->Valid == 1 && port.sector->Level != kModePlain;
}

constexpr bool allZero(const char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

constexpr bool sameBytes(const char* a, const uint8_t* b, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        if (static_cast<uint8_t>(a[i]) != b[i]) return false;
    return true;
}

// Whether a sector's partner fields name the device on `port`.
constexpr bool names(const RaidMetadataRecord& sector, const PortReading& port) {
    return port.identify != nullptr &&
           sameBytes(sector.PartnerSerial, port.identify + kSerialAt, sizeof sector.PartnerSerial) &&
           sameBytes(sector.PartnerModel, port.identify + kModelAt, sizeof sector.PartnerModel);
}

constexpr bool namesAnyone(const RaidMetadataRecord& sector) {
    return !allZero(sector.PartnerSerial, sizeof sector.PartnerSerial) ||
           !allZero(sector.PartnerModel, sizeof sector.PartnerModel);
}

inline constexpr int kNamesNobody = -1;
inline constexpr int kNamesAbsentDisk = -2;

// The port of the disk a sector names as its partner. Nobody: zero partner
// fields, or the name of a packet device that is there (a volume written
// beside one by an earlier version copied its identity). Absent: a name no
// disk here answers to.
constexpr int namedPort(const PortReadings& ports, int port) {
    const RaidMetadataRecord& sector = *ports[port].sector;
    if (!namesAnyone(sector)) return kNamesNobody;
    for (int other = 0; other < 3; ++other)
        if (other != port && ports[other].packet && names(sector, ports[other])) return kNamesNobody;
    for (int other = 0; other < 3; ++other)
        if (other != port && ports[other].disk && names(sector, ports[other])) return other;
    return kNamesAbsentDisk;
}

// Whether a sector of port 0 or 1 that names nobody and a sector of port 2
// were written together: same level, and the two disks give the size the
// first records. A level this library does not know records no size it
// could check, so its level alone decides.
constexpr bool writtenBesidePort2(const PortReadings& ports, int beside, int port2) {
    const RaidMetadataRecord& first = *ports[beside].sector;
    if (first.Level != ports[port2].sector->Level) return false;
    if (!isKnownLevel(first.Level)) return true;
    PortLastLbas lastLba{};
    PortDisks disks{};
    lastLba[first.MemberPort] = ports[beside].lastLba;
    lastLba[2] = ports[port2].lastLba;
    disks[first.MemberPort] = true;
    disks[2] = true;
    const std::optional<uint32_t> size = raidSizeSectors(first.Level, lastLba, disks);
    return size && *size == first.CapacitySectors;
}

// What the sectors say of each disk that carries one of a volume.
struct SectorGroups {
    std::array<bool, 3> pair{};       // written together, both here
    std::array<bool, 3> unclear{};    // the sectors cannot say which volume it belongs to
    std::array<bool, 3> lost{};       // its volume lost a disk, or it is a volume of one
    std::array<bool, 3> lonePort2{};  // a port-2 sector that no other sector claims
};

constexpr SectorGroups groupSectors(const PortReadings& ports) {
    SectorGroups groups;
    std::array<bool, 3> candidate{};
    std::array<int, 3> named{kNamesNobody, kNamesNobody, kNamesNobody};
    for (int p = 0; p < 3; ++p) {
        candidate[p] = volumeSector(ports[p]);
        if (candidate[p]) named[p] = namedPort(ports, p);
    }
    // Two sectors that name each other's disk, wherever those disks are now.
    for (int p = 0; p < 3; ++p) {
        const int q = named[p];
        if (candidate[p] && q >= 0 && candidate[q] && named[q] == p) groups.pair[p] = true;
    }
    // A sector of port 0 or 1 that names nobody, and port-2 sectors free to join it.
    const auto besideEmpty = [&](int p) {
        return candidate[p] && !groups.pair[p] && named[p] == kNamesNobody && ports[p].sector->MemberPort < 2;
    };
    const auto port2Sector = [&](int p) {
        return candidate[p] && !groups.pair[p] && named[p] == kNamesNobody &&
               ports[p].sector->MemberPort == 2;
    };
    std::array<std::array<bool, 3>, 3> fit{};
    std::array<int, 3> fits{};
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < 3; ++r) {
            fit[p][r] = besideEmpty(p) && port2Sector(r) && writtenBesidePort2(ports, p, r);
            fits[p] += fit[p][r];
            fits[r] += fit[p][r];
        }
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < 3; ++r) {
            if (!fit[p][r]) continue;
            const bool alone = fits[p] == 1 && fits[r] == 1;
            (alone ? groups.pair : groups.unclear)[p] = true;
            (alone ? groups.pair : groups.unclear)[r] = true;
        }
    for (int p = 0; p < 3; ++p) {
        if (!candidate[p] || groups.pair[p] || groups.unclear[p]) continue;
        (port2Sector(p) ? groups.lonePort2 : groups.lost)[p] = true;
    }
    return groups;
}

// The disks of `set` on ports 0 and 1, or, without any, the one on port 2.
constexpr std::array<bool, 3> preferringPorts01(const std::array<bool, 3>& set) {
    if (set[0] || set[1]) return {set[0], set[1], false};
    return set;
}

constexpr bool any(const std::array<bool, 3>& set) { return set[0] || set[1] || set[2]; }

}  // namespace volume_reading

// Which disks make the volume, read from what their sectors say, as
// configure writes them: ports 0 and 1 name each other, a volume written
// beside an empty port or a packet device names no partner, port 2's names
// none. The volume shown, in this order:
// - the two disks one configuration wrote: sectors that name each other, or
//   a sector of port 0 or 1 that names nobody with the port-2 sector whose
//   disk gives the size it records;
// - where two such sectors fit one port-2 sector, every disk of them: the
//   sectors cannot say which volume each belongs to;
// - a volume that lost a disk (a sector that names an absent disk, or one
//   that does not name it back), or a volume of one; two of those on ports 0
//   and 1 make one Broken volume;
// - a port-2 sector that no other sector claims, where nothing above is.
// Any other sector is a leftover, which the next configuration clears.
constexpr VolumeReading readVolume(const PortReadings& ports) {
    using namespace volume_reading;
    const SectorGroups groups = groupSectors(ports);
    VolumeReading volume;
    // Disks that no one configuration wrote together are never Normal.
    const bool together = any(groups.pair);
    if (together) {
        volume.members = groups.pair;
    } else if (any(groups.unclear)) {
        volume.members = groups.unclear;
    } else if (groups.lost[0] || groups.lost[1]) {
        volume.members = {groups.lost[0], groups.lost[1], false};
    } else {
        // A port-2 sector that no other sector claims counts where ports 0
        // and 1 hold no volume's sector.
        std::array<bool, 3> rest{};
        for (int p = 0; p < 3; ++p) rest[p] = groups.lost[p] || groups.lonePort2[p];
        volume.members = preferringPorts01(rest);
    }

    bool broken = false;
    int first = -1;
    for (int p = 0; p < 3; ++p) {
        if (!volume.members[p]) continue;
        const RaidMetadataRecord& sector = *ports[p].sector;
        if (first >= 0 && sector.Level != ports[first].sector->Level) broken = true;
        if (sector.MemberPort != p || !isKnownLevel(sector.Level)) broken = true;
        if (first < 0) first = p;
        volume.level = sector.Level;
        ++volume.memberCount;
    }
    if (volume.memberCount > 1 && !together) broken = true;
    if (broken) {
        volume.state = VolumeState::Broken;
    } else if (volume.memberCount == 1) {
        volume.state = volume.level == kModeMirror ? VolumeState::Degrade : VolumeState::Broken;
    }
    return volume;
}
