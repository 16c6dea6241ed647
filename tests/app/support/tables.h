// Controller tables for the application tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "app/controller_record.h"

namespace apptest {

inline bool allZero(const void* bytes, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    return std::all_of(p, p + size, [](unsigned char b) { return b == 0; });
}

// A port record holding a disk in `state` with `capacity` units.
inline SataPortRecord disk(uint8_t state, uint32_t capacity = 100) {
    SataPortRecord port{};
    port.PortState = state;
    port.Capacity = capacity;
    return port;
}

// A RAID volume of `level` over the given ports, each a ready member of
// page 0 with `size` units.
inline RAID_PORT volume(uint8_t portState, uint8_t level, std::initializer_list<uint8_t> ports,
                        uint32_t size = 100) {
    RAID_PORT raid{};
    raid.PortState = portState;
    raid.RaidLevel = level;
    raid.RaidStatus = 3;
    for (uint8_t port : ports) {
        RaidMemberRecord& m = raid.RaidMember[raid.RaidMemberCount++];
        m.Ready = 1;
        m.SATAPort = port;
        m.SATASize = size;
    }
    return raid;
}

// Controller with a two-disk stripe on ports 0 and 1 and a plain disk on port 2.
inline ControllerStatusRecord stripeController() {
    ControllerStatusRecord c{};
    c.ChipId = 5;
    c.Sata[0] = disk(2);
    c.Sata[0].Page0State = 1;
    c.Sata[0].Page0MemberIndex = 0;
    c.Sata[1] = disk(2);
    c.Sata[1].Page0State = 1;
    c.Sata[1].Page0MemberIndex = 1;
    c.Sata[2] = disk(1);
    c.Raid[0] = volume(1, 0, {0, 1});
    c.Raid[0].Capacity = 200;
    return c;
}

// Controller with plain disks on ports 0 and 1.
inline ControllerStatusRecord plainController() {
    ControllerStatusRecord c{};
    c.ChipId = 7;
    c.Sata[0] = disk(1);
    c.Sata[1] = disk(1);
    return c;
}

inline ControllerTable tableOf(std::initializer_list<ControllerStatusRecord> controllers) {
    ControllerTable table;
    for (const ControllerStatusRecord& c : controllers) table.controllers[table.count++].Status = c;
    return table;
}

}  // namespace apptest
