// The transport and the bridge command set.
#pragma once

#include <cstdint>

#include "access/bridge_table.h"

struct TaskFile {
    int32_t DataIn;
    int32_t Length;
    uint16_t Features;
    uint16_t SectorCount;
    uint16_t LbaLow;
    uint16_t LbaMid;
    uint16_t LbaHigh;
    uint8_t Device;
    uint8_t Command;
};

enum ChipKind : uint16_t {
    kChipUnknown = 0,
    kChipH765 = 1,
    kChipH766 = 2,
    kChipH769 = 3,
    kChipH712 = 5,
    kChipH716 = 7,
};

// Bridge memory locations.
inline constexpr uint16_t kPortStatusAddress = 0x720F;
inline constexpr uint16_t kProbeScratchAddress = 0x1980;

// PortStatusRegister bits.
namespace PortStatusRegister {
inline constexpr uint8_t kPort0Packet = 1u << 0;
inline constexpr uint8_t kPort2Packet = 1u << 1;
inline constexpr uint8_t kPort0Present = 1u << 2;
inline constexpr uint8_t kPort2Present = 1u << 3;
inline constexpr uint8_t kPort1Packet = 1u << 4;
inline constexpr uint8_t kPort1Present = 1u << 6;
}  // namespace PortStatusRegister

// Fixed bytes of the vendor commands, shared with the emulated bridge.
inline constexpr uint8_t kInfoCodeBytes[2] = {0x48, 0x56};
inline constexpr uint8_t kModeCommandBytes[3] = {0x4D, 0x4F, 0x44};
inline constexpr uint8_t kProbePattern[4] = {0x5A, 0xA5, 0x3C, 0xC3};
inline constexpr uint32_t kCommandTimeoutSeconds = 10;

// Transport: 1 on success, 0 on failure.
int scsiPassThroughIn(const char* path, const uint8_t* cdb, int cdbLength, uint8_t* buffer, uint32_t length,
                      uint32_t* transferred);
int scsiPassThroughOut(const char* path, const uint8_t* cdb, int cdbLength, const uint8_t* buffer,
                       uint32_t length, uint32_t* transferred);

// Direct commands on a device-table entry: 1 / 0. A memory read counts only
// when every byte arrived; its buffer is zeroed first.
int ataTaskFile(const BridgeEntry* entry, const TaskFile* taskFile, uint8_t* buffer, uint32_t length);
int readBridgeMemory(const BridgeEntry* entry, uint8_t* buffer, uint16_t address, uint32_t length);
int writeBridgeMemory(const BridgeEntry* entry, const uint8_t* buffer, uint16_t address, uint32_t length);
int inquiry(const BridgeEntry* entry, uint8_t* buffer, uint32_t length, uint32_t* transferred);
int memoryProbe(const BridgeEntry* entry);
int isOurBridge(const BridgeEntry* entry);
int vendorModeCommand(const BridgeEntry* entry);

// By-name commands: 1 success, -2 the command failed, -1 no such name.
int ataTaskFileByName(const char* name, const TaskFile* taskFile, uint8_t* buffer, uint32_t length);
int inquiryByName(const char* name, uint8_t* buffer, uint32_t length);
int sendCdbByName(const char* name, int dataIn, const uint8_t* cdb, int cdbLength, uint8_t* buffer,
                  uint32_t length);

// By-name commands: 1 / 0. The memory read, IDENTIFY, the metadata read and
// READ(10) count only when the device sent every byte asked for; their buffer
// is zeroed first.
int readBridgeMemoryByName(const char* name, uint8_t* buffer, uint16_t address, uint32_t length);
int identifyByName(const char* name, uint8_t* buffer, int port, int packet);
uint16_t chipKind(const char* name);
int readMetadataSector(const char* name, uint8_t* buffer, uint32_t lastLba, int port);
int writeMetadataSector(const char* name, const uint8_t* buffer, uint32_t lastLba, int port);
int flushCache(const char* name, int port);
int readSectors(const char* name, uint32_t lba, uint8_t* buffer, uint32_t length);
int readInfoBlock(const char* name, uint8_t* buffer, uint32_t length, uint32_t* reportedLength);
int readVendorId(const char* name);  // always -1

// The entry of the device table that bears `name`, or nullptr.
const BridgeEntry* findBridgeByName(const char* name);
