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

// Indices into the application's RAID state names.
constexpr uint8_t kRaidStatusBroken = 0;
constexpr uint8_t kRaidStatusDegrade = 1;
constexpr uint8_t kRaidStatusNormal = 3;

// Volume names by on-disk level - 1. The first three are stored with their
// byte pairs swapped, as ATA strings are; the fourth in reading order.
constexpr char kLevelNames[4][20] = {"aRdi0 ", "aRdi1 ", "BJDO", "Multi-Lun"};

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

bool isLevelWithName(uint8_t level) { return level >= 1 && level <= 4; }

// A port's sector makes it a member only where the volume rule puts a disk
// of the volume: with disks on ports 0 and 1, a sector on port 2 is a
// leftover that the next configuration clears.
bool isMember(const ControllerEntry& entry, int port) {
    return entry.Metadata[port].Valid == 1 && makesVolume(portDisks(entry), port);
}

int memberCount(const ControllerEntry& entry) {
    int members = 0;
    for (int p = 0; p < 3; ++p) members += isMember(entry, p) ? 1 : 0;
    return members;
}

// The volume's capacity under `level` (on-disk numbering) over the members
// there are: a stripe the smaller disk once per member, a mirror the
// smaller disk, anything else the sum. A stripe that lost a member holds no
// more than the member left. A disk under 32 MiB counts with 0.
uint32_t capacityUnder(const ControllerEntry& entry, uint8_t level) {
    std::optional<uint32_t> smallest;
    uint32_t sum = 0;
    for (int p = 0; p < 3; ++p) {
        if (!isMember(entry, p)) continue;
        if (!smallest || entry.Capacity[p] < *smallest) smallest = entry.Capacity[p];
        sum += entry.Capacity[p];
    }
    if (level == kModeStripe) return static_cast<uint32_t>(memberCount(entry)) * smallest.value_or(0);
    if (level == kModeMirror) return smallest.value_or(0);
    return sum;
}

// The level of the last member in port order: the level the volume record
// shows. 0 when no port is a member.
uint8_t shownLevel(const ControllerEntry& entry) {
    uint8_t level = 0;
    for (int p = 0; p < 3; ++p)
        if (isMember(entry, p)) level = entry.Metadata[p].Level;
    return level;
}

// Members that agree on one level make the entry's level; members that
// disagree, or none, leave the JBOD of the sum.
void deriveRaidLevel(ControllerEntry& entry) {
    enum class Seen { None, One, Mismatched } seen = Seen::None;
    uint8_t level = 0;
    for (int p = 0; p < 3; ++p) {
        if (!isMember(entry, p)) continue;
        const uint8_t memberLevel = entry.Metadata[p].Level;
        if (seen == Seen::None) {
            seen = Seen::One;
            level = memberLevel;
        } else if (seen == Seen::One && level != memberLevel) {
            seen = Seen::Mismatched;
        }
    }
    entry.RaidLevel = seen == Seen::One ? level : uint8_t{kModeJbod};
    if (entry.RaidLevel >= kModeStripe && entry.RaidLevel <= kModeJbod)
        entry.RaidCapacity = capacityUnder(entry, static_cast<uint8_t>(entry.RaidLevel));
    // any other level keeps its capacity
}

// Members that disagree on the level are a configuration that stopped
// half-way. A stripe or a JBOD that one disk's metadata alone names has lost
// a disk it spans, a mirror one that it copies: configuring makes a volume of
// two disks or more.
uint8_t raidStatus(const ControllerEntry& entry) {
    int members = 0;
    uint8_t level = 0;
    for (int p = 0; p < 3; ++p) {
        if (!isMember(entry, p)) continue;
        const uint8_t memberLevel = entry.Metadata[p].Level;
        if (members > 0 && memberLevel != level) return kRaidStatusBroken;
        ++members;
        level = memberLevel;
    }
    if (members != 1) return kRaidStatusNormal;
    if (level == kModeStripe || level == kModeJbod) return kRaidStatusBroken;
    if (level == kModeMirror) return kRaidStatusDegrade;
    return kRaidStatusNormal;
}

// What the volume record shows: its capacity under the level it names, and
// each member's share of it, never more than the member's disk.
struct VolumeView {
    uint8_t level;
    uint32_t capacity;
};

VolumeView volumeView(const ControllerEntry& entry) {
    const uint8_t level = shownLevel(entry);
    // Members that agree keep the entry's capacity (a level without a volume
    // keeps whatever it held); members that disagree show the capacity of
    // the level the record names, not the sum of the entry's JBOD.
    const bool agree = entry.RaidLevel == level;
    return {level, agree ? entry.RaidCapacity : capacityUnder(entry, level)};
}

uint32_t memberShare(const ControllerEntry& entry, const VolumeView& volume, int port) {
    uint32_t share = entry.Capacity[port];
    if (volume.level == kModeStripe)
        share = volume.capacity / static_cast<uint32_t>(std::max(1, memberCount(entry)));
    if (volume.level == kModeMirror) share = volume.capacity;
    return std::min(share, entry.Capacity[port]);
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

    RAID_PORT& raid = out->Raid[0];
    const VolumeView volume = volumeView(entry);
    uint8_t member = 0;
    for (int p = 0; p < 3; ++p) {
        fillPortRecord(controller, p, &out->Sata[p]);
        if (!isMember(entry, p)) continue;

        out->Sata[p].Page0MemberIndex = member;
        raid.Capacity = volume.capacity;
        raid.PortState = 1;
        raid.RaidStatus = raidStatus(entry);
        raid.RaidLevel = static_cast<uint8_t>(volume.level - 1);
        // A level without a name (the sector was written by something else)
        // gets an empty name rather than the name of an earlier member.
        std::memset(raid.ModelName, 0, sizeof raid.ModelName);
        if (isLevelWithName(volume.level)) {
            std::memcpy(raid.ModelName, kLevelNames[volume.level - 1], sizeof kLevelNames[0]);
        }
        ++raid.RaidMemberCount;

        RaidMemberRecord& slot = raid.RaidMember[member];
        slot.Ready = 1;
        slot.SATAPage = 0;
        slot.SATAPort = static_cast<uint8_t>(p);
        slot.SATASize = memberShare(entry, volume, p);
        ++member;
    }
    return true;
}

int fillPortRecord(int32_t controller, int port, SataPortRecord* out) {
    if (!isValidController(controller) || port < 0 || port > 2) return 0;
    const ControllerEntry& entry = controllerTable[controller];
    if (entry.Ports[port].Present == 0) return 0;

    if (isMember(entry, port) && entry.Metadata[port].Level != kModePlain) {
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
    if (!isMember(entry, port) || entry.Metadata[port].Level == kModePlain) return true;

    const VolumeView volume = volumeView(entry);
    out->Capacity = volume.capacity;
    out->PortState = 1;
    out->RaidStatus = raidStatus(entry);
    out->RaidMemberCount = 0;
    out->RaidLevel = static_cast<uint8_t>(volume.level - 1);
    for (int k = 0; k < 3; ++k) {
        if (!isMember(entry, k)) continue;
        RaidMemberRecord& slot = out->RaidMember[out->RaidMemberCount];
        slot.Ready = 1;
        slot.SATAPage = 0;
        slot.SATAPort = static_cast<uint8_t>(k);
        slot.SATASize = entry.Capacity[k];
        ++out->RaidMemberCount;
    }
    return true;
}
