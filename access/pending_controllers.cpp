// Entry points of the controller table, discovery and change detection,
// answering as for an empty controller table until those are built.
#include <cstring>

#include "access/controller_table.h"
#include "access/hvaccess.h"

int32_t enumerateControllers(ControllerStatusRecord out[4]) {
    std::memset(out, 0, 4 * sizeof(ControllerStatusRecord));
    controllerCount = 0;
    return 0;
}
bool getControllerRecord(int32_t controller, ControllerStatusRecord*) { return isValidController(controller); }
bool refreshRaidRecord(int32_t controller, uint8_t, RAID_PORT*) { return isValidController(controller); }
bool readControllerInfo(int32_t, ControllerInfoBlock*) { return false; }
int32_t getRebuildProgress(int32_t, int32_t) { return 0; }
bool detectChanges() { return false; }
bool isControllerChanged(int32_t, int32_t*) { return false; }
int32_t getControllerEvents(int32_t, ControllerStatusRecord*, ControllerEvent*, int32_t*) { return 0; }
bool portRequest(int32_t controller, uint8_t, void*) { return isValidController(controller); }
int32_t readSectorZero(int32_t, SectorZeroRecord*) { return 0; }
bool systemDriveSignature(uint32_t*) { return false; }
