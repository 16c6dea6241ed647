// The monitor's notice record and the controller event types as the
// application reads them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "access/hvaccess.h"

inline constexpr int kEventsPerNotice = 10;

#pragma pack(push, 1)

// One controller's notice: its state and up to ten events.
struct HVB74X_EVENTINFO {
    ControllerStatusRecord Status;
    ControllerEvent Events[kEventsPerNotice];
    uint8_t Reserved[3];
    int32_t EventCount;
};
static_assert(sizeof(HVB74X_EVENTINFO) == 552);
static_assert(offsetof(HVB74X_EVENTINFO, Status) == 0);
static_assert(offsetof(HVB74X_EVENTINFO, Events) == 475);
static_assert(offsetof(HVB74X_EVENTINFO, Reserved) == 545);
static_assert(offsetof(HVB74X_EVENTINFO, EventCount) == 548);

#pragma pack(pop)

// The values of ControllerEvent::Type. 16 and 17 have no name; for 17 to 19
// the event's RaidOrFlags byte is a flags byte (bit 0: page 0, bit 1: page
// 1), else a RAID index.
enum ControllerEventType : int32_t {
    ControllerPlugged = 1,
    ControllerUnplugged = 2,
    MemberPluggedNormal = 3,
    RebuildFinished = 4,
    MemberPluggedBroken = 5,
    MemberUnpluggedBroken = 6,
    MemberUnpluggedBrokenSuspended = 7,
    MemberPluggedDegraded = 8,
    MemberUnpluggedDegraded = 9,
    MemberUnpluggedDegradedSuspended = 10,
    MemberPluggedRebuilding = 11,
    MemberUnpluggedRebuilding = 12,
    RebuildProgress = 13,
    DiskPlugged = 14,
    DiskUnplugged = 15,
    RaidCreated = 18,
    RaidDeleted = 19,
    ControllerSetChanged = 20,
    MemberPluggedBackup = 21,
};
