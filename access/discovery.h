// Discovery: fills the device table with the bridges the machine can reach.
#pragma once

#include <cstdint>

#include "access/bridge_table.h"

inline constexpr int kBridgeNameListEntry = 64;

extern BridgeEntry scratchBridgeTable[kMaxBridges];

// Fills the device table and `names` (entries of 64 bytes); answers the
// number of bridges, or -1 when the walk cannot run.
int32_t enumerateBridges(char names[][kBridgeNameListEntry], int32_t capacity);

int isUserAdmin();
int containsNoCase(const char* text, const char* part);

// The administrator walks.
int enumerateDiskBridges(BridgeEntry* table, int32_t* count);
int enumerateOpticalBridges(BridgeEntry* table, int32_t* count);

// The walks without commands, the hub mapping and the chip test by descriptor.
int enumerateBridgesNoAdmin(BridgeEntry* table, int32_t* count);
int enumerateDiskBridgesNoProbe(BridgeEntry* table, int32_t* count);
int enumerateOpticalBridgesNoProbe(BridgeEntry* table, int32_t* count);
void mapUsbHubPorts(BridgeEntry* table, int32_t count);
int checkChipByDescriptor(const char* hubPath, int32_t port);
