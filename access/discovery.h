// Discovery: fills the device table with the bridges the machine can reach.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "access/bridge_table.h"
#include "access/platform/platform.h"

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

// The device world as one discovery run sees it. It is read once, on first
// use, so that the disk walk reads it under the named mutex and every later
// step of the same run works on the same reading.
class DiscoveryRun {
public:
    const hvplatform::DeviceSnapshot& snapshot();

private:
    std::optional<hvplatform::DeviceSnapshot> snapshot_;
};

// How a walk tests its candidates: by command (administrator rights), or not
// at all (then the merge with the class list replaces every '/' of a key).
enum class CandidateTest { ByCommand, None };

// Holds the named mutex that orders the disk walks of all processes. A
// mutex that cannot be had does not stop the walk.
class AccessMutexLock {
public:
    AccessMutexLock();
    ~AccessMutexLock();
    AccessMutexLock(const AccessMutexLock&) = delete;
    AccessMutexLock& operator=(const AccessMutexLock&) = delete;

private:
    bool locked_;
};

// The disk walk under the mutex; the Held form for a caller that holds it.
int walkDiskInterfaces(DiscoveryRun& run, BridgeEntry* table, int32_t* count, CandidateTest test);
int walkDiskInterfacesHeld(DiscoveryRun& run, BridgeEntry* table, int32_t* count, CandidateTest test);
int walkOpticalInterfaces(DiscoveryRun& run, BridgeEntry* table, int32_t* count, CandidateTest test);
int enumerateBridgesNoAdmin(DiscoveryRun& run, BridgeEntry* table, int32_t* count);
// The path without rights after its disk walk, whose `diskCandidates` fill the
// scratch table: appends the optical candidates, maps the hub ports and copies
// into `table` the USB bridges whose descriptor names a chip; answers how many.
int32_t keepBridgesByDescriptor(DiscoveryRun& run, BridgeEntry* table, int32_t capacity,
                                int32_t diskCandidates);
void mapUsbHubPorts(DiscoveryRun& run, BridgeEntry* table, int32_t count);

// The driver key of the device on a hub port (from 1); none when the hub
// gives none or an empty one.
std::optional<std::string> driverKeyName(const hvplatform::Hub& hub, int32_t port);
// The instance identifier of the first node, depth first from the root,
// whose driver key equals `key` without regard to case.
std::optional<std::string> deviceIdForDriverKey(const hvplatform::DeviceSnapshot& snapshot,
                                                const std::string& key);

// Copies `text` with its terminator into a field of `size` bytes; false, and
// nothing written, when it does not fit whole.
inline bool copyWhole(char* field, std::size_t size, std::string_view text) {
    if (text.size() >= size) return false;
    std::memcpy(field, text.data(), text.size());
    field[text.size()] = '\0';
    return true;
}
