// The library's process-wide tables.
#include "access/bridge_table.h"
#include "access/controller_table.h"
#include "access/discovery.h"

// Static storage shared by the whole process; both counts start at zero.
BridgeEntry bridgeTable[kMaxBridges];
int32_t bridgeCount = 0;
BridgeEntry scratchBridgeTable[kMaxBridges];
ControllerEntry controllerTable[kMaxControllers];
int32_t controllerCount = 0;
