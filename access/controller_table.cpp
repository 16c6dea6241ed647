// The controller table: built from the bridges discovery found, each entry
// read from its device (ports, IDENTIFY data, metadata), and the interface
// records filled from it.
#include "access/controller_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "access/commands.h"
#include "access/discovery.h"
#include "access/platform/platform.h"

namespace {

// Volume names by on-disk level - 1, stored with their byte pairs swapped,
// as ATA strings are. Level 4, the plain disks', makes no volume.
constexpr char kLevelNames[3][20] = {"aRdi0 ", "aRdi1 ", "BJDO"};
// A level this library does not know (a sector it did not write) reads
// as one unknown level everywhere: the record's level code lies beyond
// every level table, and its name is "Unknown" in ATA byte order.
constexpr uint8_t kUnknownLevelCode = 0xFF;
constexpr char kUnknownLevelName[20] = "nUnkwo n";

struct PortBits {
    uint8_t present;
    uint8_t packet;
};
constexpr PortBits kPortBits[3] = {
    {PortStatusRegister::kPort0Present, PortStatusRegister::kPort0Packet},
    {PortStatusRegister::kPort1Present, PortStatusRegister::kPort1Packet},
    {PortStatusRegister::kPort2Present, PortStatusRegister::kPort2Packet},
};
constexpr int kPortVisitOrder[3] = {2, 0, 1};

// The volume the entry's sectors describe, by the reading rule.
VolumeReading volumeOf(const ControllerEntry& entry) {
    PortReadings ports;
    for (int p = 0; p < 3; ++p) {
        ports[p].disk = holdsDisk(entry, p);
        ports[p].packet = entry.Ports[p].Present != 0 && entry.Ports[p].Packet != 0;
        ports[p].sector = &entry.Metadata[p];
        ports[p].identify = entry.Ports[p].Present != 0 ? entry.Identify[p] : nullptr;
        ports[p].lastLba = entry.LastLba[p];
    }
    return readVolume(ports);
}

// The volume's capacity under its level over its members: a stripe the
// smaller disk once per member, a mirror the smaller disk, a JBOD or a level
// this library does not know the sum. A stripe that lost a member holds no
// more than the member left. A disk under 32 MiB counts with 0.
uint32_t capacityUnder(const ControllerEntry& entry, const VolumeReading& volume, uint8_t level) {
    std::optional<uint32_t> smallest;
    uint32_t sum = 0;
    for (int p = 0; p < 3; ++p) {
        if (!volume.members[p]) continue;
        if (!smallest || entry.Capacity[p] < *smallest) smallest = entry.Capacity[p];
        sum += entry.Capacity[p];
    }
    const auto members = static_cast<uint32_t>(volume.memberCount);
    if (level == kModeStripe) return members * smallest.value_or(0);
    if (level == kModeMirror) return smallest.value_or(0);
    return sum;
}

uint32_t capacityOf(const ControllerEntry& entry, const VolumeReading& volume) {
    return capacityUnder(entry, volume, volume.level);
}

// Members that agree on one level make the entry's level; members that
// disagree, or none, leave the JBOD of the sum.
void deriveRaidLevel(ControllerEntry& entry) {
    const VolumeReading volume = volumeOf(entry);
    bool agree = volume.memberCount > 0;
    for (int p = 0; p < 3; ++p)
        if (volume.members[p] && entry.Metadata[p].Level != volume.level) agree = false;
    const uint8_t level = agree ? volume.level : uint8_t{kModeJbod};
    entry.RaidLevel = level;
    entry.RaidCapacity = capacityUnder(entry, volume, level);
}

// Each member's share of the volume, never more than the member's disk.
uint32_t memberShare(const ControllerEntry& entry, const VolumeReading& volume, uint32_t capacity, int port) {
    uint32_t share = entry.Capacity[port];
    if (volume.level == kModeStripe)
        share = capacity / static_cast<uint32_t>(std::max(1, volume.memberCount));
    if (volume.level == kModeMirror) share = capacity;
    return std::min(share, entry.Capacity[port]);
}

// The volume record: level, state, capacity and members; the level's name
// only where asked, as a refresh keeps the name the record has.
void fillVolumeRecord(const ControllerEntry& entry, const VolumeReading& volume, RAID_PORT& out,
                      bool withName) {
    const uint32_t capacity = capacityOf(entry, volume);
    out.Capacity = capacity;
    out.PortState = 1;
    out.RaidStatus = static_cast<uint8_t>(volume.state);
    const bool known = volume_reading::isKnownLevel(volume.level);
    out.RaidLevel = known ? static_cast<uint8_t>(volume.level - 1) : kUnknownLevelCode;
    if (withName) {
        std::memset(out.ModelName, 0, sizeof out.ModelName);
        std::memcpy(out.ModelName, known ? kLevelNames[volume.level - 1] : kUnknownLevelName,
                    sizeof kUnknownLevelName);
    }
    out.RaidMemberCount = 0;
    for (int p = 0; p < 3; ++p) {
        if (!volume.members[p]) continue;
        RaidMemberRecord& slot = out.RaidMember[out.RaidMemberCount];
        slot.Ready = 1;
        slot.SATAPage = 0;
        slot.SATAPort = static_cast<uint8_t>(p);
        slot.SATASize = memberShare(entry, volume, capacity, p);
        ++out.RaidMemberCount;
    }
}

void readPort(ControllerEntry& entry, int port) {
    uint8_t identify[kIdentifySize] = {};
    if (identifyByName(entry.Name, identify, port, entry.Ports[port].Packet) != 1) {
        entry.IdentifyFailed[port] = 1;  // its last LBA may be stale or 0: configure must not write there
        return;
    }
    entry.IdentifyFailed[port] = 0;
    std::memcpy(entry.Identify[port], identify, kIdentifySize);
    // Under 2^48 sectors, so the 32-MiB units fit in 32 bits.
    entry.Capacity[port] = static_cast<uint32_t>(capacityMiB(identify) >> 5);
    entry.LastLba[port] = lastLbaFromIdentify(identify);

    // A disk whose sector a 32-bit address cannot reach has no metadata:
    // reading at a wrapped address would read the user's data.
    uint8_t sector[512] = {};
    const bool addressable = holdsMetadataSector(entry.LastLba[port]);
    if (addressable &&
        readMetadataSector(entry.Name, sector, static_cast<uint32_t>(entry.LastLba[port]), port) == 1) {
        parseMetadata(sector, &entry.Metadata[port]);
    } else {
        entry.Metadata[port].Valid = 0;
    }
}

}  // namespace

int32_t physicalDriveByName(const char* name) {
    const BridgeEntry* entry = findBridgeByName(name);
    if (entry == nullptr) return -1;
    const auto number = hvplatform::platform().storageDeviceNumber(entry->Interface.DevicePath);
    if (!number || *number > static_cast<uint32_t>(INT32_MAX)) return -1;
    return static_cast<int32_t>(*number);
}

int32_t buildControllerTable(ControllerEntry table[kMaxControllers]) {
    auto names = std::make_unique<char[][kBridgeNameListEntry]>(kMaxBridges);
    const int32_t bridges = enumerateBridges(names.get(), kMaxBridges);
    std::memset(table, 0, kMaxControllers * sizeof(ControllerEntry));
    if (bridges <= 0) return 0;

    int32_t taken = 0;
    for (int32_t i = 0; i < bridges && taken < kMaxControllers; ++i) {
        const char* name = names[i];
        const uint16_t kind = chipKind(name);
        if (kind != kChipH712 && kind != kChipH716) continue;
        const bool alreadyTaken = std::any_of(table, table + taken, [name](const ControllerEntry& entry) {
            return std::strcmp(entry.Name, name) == 0;
        });
        if (alreadyTaken) continue;
        copyWhole(table[taken].Name, sizeof table[taken].Name, name);
        ++taken;
    }
    return taken;
}

int fillControllerEntry(int32_t index, ControllerEntry table[kMaxControllers]) {
    ControllerEntry& entry = table[index];
    entry.ChipKind = chipKind(entry.Name);
    entry.PhysicalDrive = physicalDriveByName(entry.Name);

    uint8_t status = 0;
    if (readBridgeMemoryByName(entry.Name, &status, kPortStatusAddress, 1) != 1) return 1;

    for (const int port : kPortVisitOrder) {
        if ((status & kPortBits[port].present) == 0) continue;
        entry.Ports[port].Present = 1;
        if ((status & kPortBits[port].packet) != 0) entry.Ports[port].Packet = 1;
        readPort(entry, port);
    }
    deriveRaidLevel(entry);
    return 1;
}

int32_t enumerateControllers(ControllerStatusRecord out[4]) {
    controllerCount = buildControllerTable(controllerTable);
    std::memset(out, 0, 4 * sizeof(ControllerStatusRecord));
    const int32_t filled = std::min(controllerCount, 4);
    for (int32_t i = 0; i < filled; ++i) getControllerRecord(i, &out[i]);
    // Controllers past the fourth get no record but are read all the same:
    // change detection compares every entry with a fresh reading, and an
    // entry never read would differ from it at every poll.
    for (int32_t i = filled; i < controllerCount; ++i) fillControllerEntry(i, controllerTable);
    return filled;
}

bool getControllerRecord(int32_t controller, ControllerStatusRecord* out) {
    if (!isValidController(controller)) return false;
    fillControllerEntry(controller, controllerTable);
    const ControllerEntry& entry = controllerTable[controller];

    out->ChipId = entry.ChipKind;
    out->ParentCtlIdx = 0;
    if (entry.PhysicalDrive >= 0) {
        std::snprintf(out->DriveName, sizeof out->DriveName, "PhysicalDrive%d", entry.PhysicalDrive);
    }

    const VolumeReading volume = volumeOf(entry);
    uint8_t member = 0;
    for (int p = 0; p < 3; ++p) {
        fillPortRecord(controller, p, &out->Sata[p]);
        if (volume.members[p]) out->Sata[p].Page0MemberIndex = member++;
    }
    if (volume.memberCount > 0) fillVolumeRecord(entry, volume, out->Raid[0], true);
    return true;
}

int fillPortRecord(int32_t controller, int port, SataPortRecord* out) {
    if (!isValidController(controller) || port < 0 || port > 2) return 0;
    const ControllerEntry& entry = controllerTable[controller];
    if (entry.Ports[port].Present == 0) return 0;

    if (volumeOf(entry).members[port]) {
        out->PortState = 2;
        out->Page0State = 1;
        out->Page0RaidIndex = 0;
    } else {
        out->PortState = entry.Ports[port].Packet == 1 ? 3 : 1;
    }
    out->Capacity = entry.Capacity[port];
    std::memcpy(out->ModelName, entry.Identify[port] + 54, sizeof out->ModelName);
    std::memcpy(out->SerialNumber, entry.Identify[port] + 20, sizeof out->SerialNumber);
    return 1;
}

bool refreshRaidRecord(int32_t controller, uint8_t port, RAID_PORT* out) {
    if (!isValidController(controller)) return false;
    if (port > 2) return true;  // no such port, so no record gives a level
    const ControllerEntry& entry = controllerTable[controller];
    const VolumeReading volume = volumeOf(entry);
    if (volume.members[port]) fillVolumeRecord(entry, volume, *out, false);
    return true;
}
