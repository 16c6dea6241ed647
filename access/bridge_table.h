// The device table: the candidate bridges that discovery kept.
#pragma once

#include <cstdint>

inline constexpr int kMaxBridges = 256;

enum BridgeBus : int32_t { kBusUsb = 3, kBusIeee1394 = 4 };

#pragma pack(push, 1)
// The interface detail record: a size field, then the device path.
struct InterfaceDetail {
    uint32_t Size;
    char DevicePath[260];
};
#pragma pack(pop)
static_assert(sizeof(InterfaceDetail) == 264);

struct BridgeEntry {
    char Name[256];  // instance id of the parent of its disk or optical device, lower case
    InterfaceDetail Interface;
    char HubId[128];
    char HubPath[256];
    int32_t HubPort;  // from 1; 0 when not found
    int32_t Bus;      // BridgeBus
};

extern BridgeEntry bridgeTable[kMaxBridges];
extern int32_t bridgeCount;
