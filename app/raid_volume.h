// What the window counts as a controller's RAID volume, decided here once
// for every page, the selection key and the requests of the configuration.
#pragma once

#include <cstdint>

#include "access/hvaccess.h"

inline constexpr uint8_t kRaidVolume = 1;           // RAID_PORT::PortState: a RAID volume
inline constexpr uint8_t kSingleDiskVolume = 0x81;  // RAID_PORT::PortState: one disk alone

// A RAID volume with at least one member. A stripe, mirror or JBOD that has
// lost all but one disk stays a volume: its last member still carries the
// sector, and the user must see it to return that disk to a plain disk.
inline bool isRaidVolume(const RAID_PORT& raid) {
    return raid.PortState == kRaidVolume && raid.RaidMemberCount >= 1;
}

// A volume of one disk by design, which is not a RAID volume.
inline bool isSingleDiskVolume(const RAID_PORT& raid) {
    return raid.PortState == kSingleDiskVolume && raid.RaidMemberCount == 1;
}

// The RAID indices of the record's RAID volumes (a record holds one, index
// 0), as the library's listRaids gives them but counting a volume of one
// member too; answers their number.
inline int32_t listRaidVolumes(const ControllerStatusRecord& record, uint8_t* raids) {
    if (!isRaidVolume(record.Raid[0])) return 0;
    if (raids != nullptr) raids[0] = 0;
    return 1;
}
