// The controller table: one entry per bridge whose chip is a RAID controller.
#pragma once

#include <cstdint>

#include "access/hvaccess.h"
#include "access/identify_sectors.h"
#include "access/metadata.h"
#include "access/volume_rule.h"

inline constexpr int kMaxControllers = 256;
inline constexpr int kControllerNameSize = 64;

struct PortFlags {
    int32_t Present;
    int32_t Packet;
};

struct ControllerEntry {
    char Name[kControllerNameSize];
    PortFlags Ports[3];
    uint8_t Identify[3][kIdentifySize];
    uint32_t Capacity[3];  // 32-MiB units
    uint64_t LastLba[3];   // 48-bit; 0xFFFFFFFF when IDENTIFY gave no sector count
    RaidMetadataRecord Metadata[3];
    int32_t IdentifyFailed[3];  // per port: the last IDENTIFY failed, so its data may be stale
    int32_t RaidLevel;          // on-disk numbering
    uint32_t RaidCapacity;      // 32-MiB units
    uint16_t ChipKind;
    int32_t PhysicalDrive;  // -1 when it cannot be read
};

extern ControllerEntry controllerTable[kMaxControllers];
extern int32_t controllerCount;

inline bool isValidController(int32_t controller) { return controller >= 0 && controller < controllerCount; }

// A packet device is present but holds no sectors of a volume.
inline bool holdsDisk(const ControllerEntry& entry, int port) {
    return entry.Ports[port].Present != 0 && entry.Ports[port].Packet == 0;
}

inline PortDisks portDisks(const ControllerEntry& entry) {
    return {holdsDisk(entry, 0), holdsDisk(entry, 1), holdsDisk(entry, 2)};
}

int32_t buildControllerTable(ControllerEntry table[kMaxControllers]);
int fillControllerEntry(int32_t index, ControllerEntry table[kMaxControllers]);
int fillPortRecord(int32_t controller, int port, SataPortRecord* out);
int32_t physicalDriveByName(const char* name);
