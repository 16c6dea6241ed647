// Which disks make a controller's volume and how many sectors it records:
// the one rule for writing a configuration and for reading one back. A
// header of the format alone, so the simulated bridge that seeds volumes
// uses it without calling into the library.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "access/metadata.h"

// Per port: it holds a disk (present, not a packet device).
using PortDisks = std::array<bool, 3>;
// Per port: the disk's last LBA (48-bit).
using PortLastLbas = std::array<uint64_t, 3>;

// With disks on ports 0 and 1 those two make the volume, otherwise every
// disk does. A sector on any other disk is a leftover: it makes no member,
// and the next configuration clears it.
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
