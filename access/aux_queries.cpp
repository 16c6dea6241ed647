// The queries beside the controller records: the vendor information, sector 0
// of a controller's disk, the system disk's signature and whether a
// controller holds the system disk, and the three entry points this library
// answers without real data (events, per-port request, rebuild progress).
#include <array>
#include <cstring>
#include <optional>

#include "access/commands.h"
#include "access/controller_table.h"
#include "access/hvaccess.h"
#include "access/platform/platform.h"

namespace {
constexpr uint32_t kInfoReplyLength = 16;
constexpr uint32_t kSectorSize = 512;
}  // namespace

bool readControllerInfo(int32_t controller, ControllerInfoBlock* out) {
    if (!isValidController(controller)) return false;
    uint8_t reply[kInfoReplyLength];
    uint32_t reported = 0;
    if (readInfoBlock(controllerTable[controller].Name, reply, sizeof reply, &reported) != 1) return false;
    if (reply[0] != kInfoCodeBytes[0] || reply[1] != kInfoCodeBytes[1]) return false;
    out->InfoValue = static_cast<uint32_t>(reply[4]) * 256u + reply[5];
    out->InfoWord = static_cast<uint16_t>((reply[6] << 4) | reply[7]);
    return true;
}

int32_t readSectorZero(int32_t controller, SectorZeroRecord out[3]) {
    if (!isValidController(controller)) return 0;
    // Read aside so that a failed read leaves the caller's record untouched.
    uint8_t sector[kSectorSize] = {};
    if (readSectors(controllerTable[controller].Name, 0, sector, sizeof sector) != 1) return 0;
    std::memcpy(out[0].Sector0A, sector, sizeof sector);
    return 1;
}

bool systemDriveSignature(uint32_t* signature) {
    if (signature == nullptr) return false;
    const auto bytes = hvplatform::platform().systemDiskSignature();
    // Zeros are what a GPT, a file system on the whole disk and every new
    // disk carry there: they identify no disk.
    if (!bytes || *bytes == std::array<uint8_t, 4>{}) return false;
    std::memcpy(signature, bytes->data(), bytes->size());  // disk order, as the bytes lie in memory
    return true;
}

bool controllerHoldsSystemDrive(int32_t controller, bool* holds) {
    if (!isValidController(controller) || holds == nullptr) return false;
    const BridgeEntry* bridge = findBridgeByName(controllerTable[controller].Name);
    if (bridge == nullptr) return false;
    const std::optional<bool> answer = hvplatform::platform().holdsSystemDisk(bridge->Interface.DevicePath);
    if (!answer) return false;
    *holds = *answer;
    return true;
}

int32_t getRebuildProgress(int32_t controller, int32_t /*raid*/) {
    if (!isValidController(controller)) return 0;
    readVendorId(controllerTable[controller].Name);
    return -1;
}

int32_t getControllerEvents(int32_t controller, ControllerStatusRecord* /*info*/, ControllerEvent* /*events*/,
                            int32_t* count) {
    if (isValidController(controller) && count != nullptr) *count = 0;
    return 0;
}

bool portRequest(int32_t controller, uint8_t /*index*/, void* /*buffer*/) {
    return isValidController(controller);
}
