// The lists that collectPorts and collectRaids fill: copies of a
// controller's port or RAID records with the number each was taken from.
#pragma once

#include <cstddef>
#include <cstdint>

#include "access/hvaccess.h"

#pragma pack(push, 1)

struct PortList {
    SataPortRecord Records[3];
    uint8_t Ports[3];
};
static_assert(sizeof(PortList) == 228);
static_assert(offsetof(PortList, Ports) == 225);

struct RaidList {
    RAID_PORT Records[1];
    uint8_t Raids[1];
};
static_assert(sizeof(RaidList) == 120);
static_assert(offsetof(RaidList, Raids) == 119);

#pragma pack(pop)
