/*
 * Reads a controller status record for the information page. diskMembership accepts a disk page
 * only when the page and the RAID member it names point at each other; raidStatusColour maps a
 * volume state code to a colour.
 */
#include "app/windows/info_page_records.h"

DiskMembership diskMembership(const ControllerStatusRecord& record, uint8_t port, uint8_t page) {
    if (port >= 3) return {};
    const SataPortRecord& disk = record.Sata[port];
    const uint8_t state = page == 0 ? disk.Page0State : disk.Page1State;
    const uint8_t raid = page == 0 ? disk.Page0RaidIndex : disk.Page1RaidIndex;
    const uint8_t member = page == 0 ? disk.Page0MemberIndex : disk.Page1MemberIndex;
    // A page whose state is 0, whose RAID index is not 0, or whose member index is out of range
    // names nothing.
    if (state == 0 || raid != 0 || member >= kMaxRaidMembers) return {};
    const RAID_PORT& volume = record.Raid[raid];
    if (!isRaidVolume(volume)) return {};
    const RaidMemberRecord& m = volume.RaidMember[member];
    // Port 1, page 0, naming member 2 is valid only if member 2 records port 1 and page 0 in
    // return.
    if (m.SATAPort != port || m.SATAPage != page) return {};
    return {true, raid, member};
}

Qt::GlobalColor raidStatusColour(uint8_t status) {
    switch (status) {
        case 0:
            return Qt::red;  // Broken
        case 1:
            return Qt::magenta;  // Degrade
        // States 2 and 5 share dark green.
        case 2:                  // Rebuilding
        case 5:
            return Qt::darkGreen;  // Backup
        case 3:
            return Qt::blue;  // Normal
        default:
            return Qt::transparent;
    }
}
