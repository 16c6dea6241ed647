// What the information page reads from a controller record: the codes of
// its states, the colour of a volume's state, and which RAID volume part,
// if any, a disk's first or second page holds.
#pragma once

#include <Qt>
#include <cstdint>

#include "access/hvaccess.h"
#include "app/raid_volume.h"

// Codes of the records the information page reads.
inline constexpr uint8_t kPlainDisk = 1;   // SataPortRecord::PortState: in no volume
inline constexpr uint8_t kRaidMember = 2;  // SataPortRecord::PortState: a volume's member
inline constexpr int kMaxRaidMembers = 3;  // entries of RAID_PORT::RaidMember

struct DiskMembership {
    bool valid = false;
    uint8_t raid = 0;
    uint8_t member = 0;
};

// Valid when the port's page names a member of a RAID volume (not a
// single-disk volume) that points back at this port and page. A record
// holds one volume, so only RAID index 0 can be valid.
DiskMembership diskMembership(const ControllerStatusRecord& record, uint8_t port, uint8_t page);

// The member that a valid membership names.
inline const RaidMemberRecord& memberOf(const ControllerStatusRecord& record, const DiskMembership& m) {
    return record.Raid[m.raid].RaidMember[m.member];
}

// The colour a volume's state is shown in; Qt::transparent for the style's
// text colour.
Qt::GlobalColor raidStatusColour(uint8_t status);
