// Controller tables written by hand for the information page tests, and
// publishing one as the RAID API object's table.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "app/hvraidapi.h"

namespace pagetest {

// Writes `text` into an ATA string field: byte pairs swapped, zero padded.
inline void setAta(char* field, std::size_t size, const char* text) {
    std::memset(field, 0, size);
    std::memcpy(field, text, std::min(std::strlen(text), size));
    for (std::size_t i = 0; i + 1 < size; i += 2) std::swap(field[i], field[i + 1]);
}

inline SataPortRecord disk(uint8_t state, const char* model, const char* serial, uint32_t capacity) {
    SataPortRecord port{};
    port.PortState = state;
    setAta(port.ModelName, sizeof port.ModelName, model);
    setAta(port.SerialNumber, sizeof port.SerialNumber, serial);
    port.Capacity = capacity;
    return port;
}

// A RAID record of `level` named `name`, in the state Normal, no members yet.
inline RAID_PORT volume(uint8_t portState, uint8_t level, const char* name, uint32_t capacity) {
    RAID_PORT raid{};
    raid.PortState = portState;
    raid.RaidLevel = level;
    raid.RaidStatus = 3;
    raid.Capacity = capacity;
    setAta(raid.ModelName, sizeof raid.ModelName, name);
    return raid;
}

// Makes the disk on `port` a ready member of the controller's volume, on
// `page` of the disk, and answers the member index.
inline uint8_t join(ControllerStatusRecord& c, uint8_t port, uint8_t page, uint32_t base, uint32_t size) {
    RAID_PORT& raid = c.Raid[0];
    const uint8_t member = raid.RaidMemberCount++;
    RaidMemberRecord& m = raid.RaidMember[member];
    m.Ready = 1;
    m.SATAPage = page;
    m.SATAPort = port;
    m.SATABase = base;
    m.SATASize = size;
    SataPortRecord& d = c.Sata[port];
    d.PortState = 2;
    if (page == 0) {
        d.Page0State = 1;
        d.Page0RaidIndex = 0;
        d.Page0MemberIndex = member;
    } else {
        d.Page1State = 1;
        d.Page1RaidIndex = 0;
        d.Page1MemberIndex = member;
    }
    return member;
}

inline constexpr uint32_t kDiskUnits = 29808;  // 931.50 GB

// A mirror of two disks (port 0 half used, port 1 all but 160 units used)
// and a free disk on port 2.
inline ControllerStatusRecord mirrorController() {
    ControllerStatusRecord c{};
    c.ChipId = 5;
    c.Sata[0] = disk(2, "DISK MODEL ZERO", "SERIAL0", kDiskUnits);
    c.Sata[1] = disk(2, "DISK MODEL ONE", "SERIAL1", kDiskUnits);
    c.Sata[2] = disk(1, "DISK MODEL TWO", "SERIAL2", kDiskUnits);
    c.Raid[0] = volume(1, 1, "Mirror", 14904);
    join(c, 0, 0, 0, 14904);
    join(c, 1, 0, 0, kDiskUnits - 160);
    return c;
}

// A single-disk volume on port 1 and nothing else.
inline ControllerStatusRecord singleDiskController() {
    ControllerStatusRecord c{};
    c.ChipId = 5;
    c.Sata[1] = disk(2, "LONE DISK", "SERIALL", 1000);
    c.Raid[0] = volume(0x81, 2, "JBOD", 1000);
    join(c, 1, 0, 0, 1000);
    return c;
}

// One disk on port 0 that holds two parts of the volume, one on each page,
// with a gap between them and space after them; port 1 holds its partner.
inline ControllerStatusRecord twoPageController() {
    ControllerStatusRecord c{};
    c.ChipId = 5;
    c.Sata[0] = disk(2, "SHARED DISK", "SERIALS", kDiskUnits);
    c.Sata[1] = disk(2, "PARTNER DISK", "SERIALP", kDiskUnits);
    c.Raid[0] = volume(1, 2, "JBOD", 30000);
    join(c, 0, 0, 0, 10000);
    join(c, 0, 1, 12000, 10000);
    join(c, 1, 0, 0, 10000);
    return c;
}

// Parts larger than what holds them, as a library reading can give: a stripe
// member bigger than its disk of less than 32 MiB (0 units), and on port 1 a
// second-page part whose base lies inside the first part.
inline ControllerStatusRecord oversizedPartsController() {
    ControllerStatusRecord c{};
    c.ChipId = 5;
    c.Sata[0] = disk(2, "SMALL DISK", "SERIALS", 0);
    c.Sata[1] = disk(2, "BIG DISK", "SERIALB", 96);
    c.Raid[0] = volume(1, 0, "Stripe", 122);
    join(c, 0, 0, 0, 61);
    join(c, 1, 0, 0, 61);
    join(c, 1, 1, 40, 10);
    return c;
}

// Port 0's first page is free and its second holds member 0, which starts
// at 12,000 units; port 1 holds member 1 from its start.
inline ControllerStatusRecord secondPageOnlyController() {
    ControllerStatusRecord c{};
    c.ChipId = 5;
    c.Sata[0] = disk(2, "SHARED DISK", "SERIALS", kDiskUnits);
    c.Sata[1] = disk(2, "PARTNER DISK", "SERIALP", kDiskUnits);
    c.Raid[0] = volume(1, 2, "JBOD", 20000);
    join(c, 0, 1, 12000, 10000);
    join(c, 1, 0, 0, 10000);
    return c;
}

inline ControllerTable tableOf(std::initializer_list<ControllerStatusRecord> controllers) {
    ControllerTable table;
    for (const ControllerStatusRecord& c : controllers) table.controllers[table.count++].Status = c;
    return table;
}

// Makes `table` the RAID API object's table, as a scan would.
inline void publish(const ControllerTable& table) {
    g_raidApi.withLibrary([&](ControllerTable& t) { t = table; });
    g_raidApi.controllersPresent = table.count > 0 ? 1 : 0;
}

}  // namespace pagetest
