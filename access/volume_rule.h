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

// A sector names a partner disk when its partner fields are not zero.
// Configuring beside a packet device on port 0 or 1 copied that device's
// identity, and a packet device holds no member: that names no disk.
constexpr bool namesPartnerDisk(const PortReadings& ports, int port) {
    const RaidMetadataRecord& sector = *ports[port].sector;
    if (port < 2 && ports[1 - port].packet && names(sector, ports[1 - port])) return false;
    return namesAnyone(sector);
}

}  // namespace volume_reading

// Which disks make the volume, read from what their sectors say, as
// configure writes them: ports 0 and 1 name each other, a sector written
// beside an empty port names no partner, port 2's names none.
// - sectors on ports 0 and 1: those two are the volume;
// - a sector on port 0 or 1 alone that names a partner lost that partner;
// - one that names none takes port 2's sector as its other member;
// - without either, port 2's sector is a volume of one member.
// Any other sector is a leftover, which the next configuration clears.
constexpr VolumeReading readVolume(const PortReadings& ports) {
    using namespace volume_reading;
    VolumeReading volume;
    const bool on0 = volumeSector(ports[0]);
    const bool on1 = volumeSector(ports[1]);
    volume.members[0] = on0;
    volume.members[1] = on1;
    if (on0 != on1) {
        const int alone = on0 ? 0 : 1;
        volume.members[2] = !namesPartnerDisk(ports, alone) && volumeSector(ports[2]);
    } else if (!on0) {
        volume.members[2] = volumeSector(ports[2]);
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
    // Two members name each other, or nobody.
    if (volume.memberCount == 2) {
        const int second = volume.members[1] && first == 0 ? 1 : 2;
        const auto namesOther = [&](int port, int other) {
            return !namesPartnerDisk(ports, port) || names(*ports[port].sector, ports[other]);
        };
        if (!namesOther(first, second) || !namesOther(second, first)) broken = true;
    }
    if (broken) {
        volume.state = VolumeState::Broken;
    } else if (volume.memberCount == 1) {
        volume.state = volume.level == kModeMirror ? VolumeState::Degrade : VolumeState::Broken;
    }
    return volume;
}
