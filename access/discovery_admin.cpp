// Discovery with administrator rights: the walks over the disk and optical
// interfaces, the class lists that give each bridge its name, and their merge.
// The same walks, without their commands, serve the path without rights.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "access/commands.h"
#include "access/discovery.h"

namespace {

using hvplatform::DeviceSnapshot;
using hvplatform::DevNode;

constexpr const char* kAccessMutexName = "HVUSBAcess";
constexpr std::size_t kMaxClassRecords = 256;

// A present disk-drive or CD-ROM class device on a USB or IEEE 1394 storage
// bus. The texts are kept whole; what must fit a fixed field is checked
// where it is copied into a bridge entry.
struct ClassDeviceRecord {
    std::string ParentId;   // instance id of the parent, lower case
    std::string DeviceKey;  // how the device's interface path is recognised
    std::string HubId;      // instance id of the grandparent, from its fifth character
};

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

void replaceFirst(std::string& text, char from, char to) {
    const auto at = text.find(from);
    if (at != std::string::npos) text[at] = to;
}

DevNode parentOf(const DeviceSnapshot& snapshot, DevNode node) {
    if (node < 0 || static_cast<std::size_t>(node) >= snapshot.nodes.size()) return hvplatform::kNoNode;
    return snapshot.nodes[static_cast<std::size_t>(node)].parent;
}

std::string instanceIdOf(const DeviceSnapshot& snapshot, DevNode node) {
    if (node < 0 || static_cast<std::size_t>(node) >= snapshot.nodes.size()) return {};
    return snapshot.nodes[static_cast<std::size_t>(node)].instanceId;
}

std::vector<ClassDeviceRecord> listClassDevices(const DeviceSnapshot& snapshot,
                                                const std::optional<std::vector<DevNode>>& devices) {
    std::vector<ClassDeviceRecord> records;
    if (!devices) return records;
    for (const DevNode device : *devices) {
        if (records.size() == kMaxClassRecords) break;
        const std::string id = instanceIdOf(snapshot, device);
        std::size_t prefix = 0;
        if (id.starts_with("USBSTOR")) {
            prefix = 8;  // the bus name and its backslash
        } else if (id.starts_with("SBP2")) {
            prefix = 5;
        } else {
            continue;
        }
        ClassDeviceRecord record;
        record.DeviceKey = id.size() > prefix ? lowerCase(id.substr(prefix)) : std::string();
        replaceFirst(record.DeviceKey, '\\', '#');
        replaceFirst(record.DeviceKey, '/', '#');
        const DevNode parent = parentOf(snapshot, device);
        record.ParentId = lowerCase(instanceIdOf(snapshot, parent));
        const std::string hub = lowerCase(instanceIdOf(snapshot, parentOf(snapshot, parent)));
        record.HubId = hub.size() > 4 ? hub.substr(4) : std::string();
        replaceFirst(record.HubId, '\\', '#');
        records.push_back(std::move(record));
    }
    return records;
}

// Names entries [0, count) from a class list: the last record whose key
// occurs in an entry's device path gives its Name and HubId; an entry that
// no record matches keeps an empty Name. A name that does not fit the
// 64-byte name list (or a hub id its field) would be cut into another name,
// so that bridge is left out. Answers how many entries stay, packed at the front.
int32_t mergeClassList(const std::vector<ClassDeviceRecord>& records, BridgeEntry* entries, int32_t count,
                       CandidateTest test) {
    std::vector<std::string> keys;
    keys.reserve(records.size());
    for (const ClassDeviceRecord& record : records) {
        std::string key = record.DeviceKey;
        if (test == CandidateTest::None) std::replace(key.begin(), key.end(), '/', '#');
        keys.push_back(std::move(key));
    }

    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i) {
        BridgeEntry& entry = entries[i];
        const ClassDeviceRecord* match = nullptr;
        for (std::size_t r = 0; r < records.size(); ++r) {
            if (std::strstr(entry.Interface.DevicePath, keys[r].c_str()) != nullptr) match = &records[r];
        }
        if (match != nullptr) {
            if (match->ParentId.size() >= kBridgeNameListEntry || match->HubId.size() >= sizeof entry.HubId) {
                std::fprintf(stderr, "hvaccess: bridge %s left out: its name %s or hub %s is too long\n",
                             entry.Interface.DevicePath, match->ParentId.c_str(), match->HubId.c_str());
                continue;
            }
            copyWhole(entry.Name, sizeof entry.Name, match->ParentId);
            copyWhole(entry.HubId, sizeof entry.HubId, match->HubId);
        }
        if (kept != i) entries[kept] = entry;
        ++kept;
    }
    std::memset(entries + kept, 0, static_cast<std::size_t>(count - kept) * sizeof(BridgeEntry));
    return kept;
}

bool isCandidatePath(const std::string& path) {
    return containsNoCase(path.c_str(), "usbstor") == 1 || containsNoCase(path.c_str(), "sbp2") == 1;
}

// Starts a fresh entry for a candidate interface. A path that does not fit
// the entry would send every command elsewhere, so the candidate is skipped.
bool takeInterface(BridgeEntry& entry, const std::string& path) {
    std::memset(&entry, 0, sizeof entry);
    if (!copyWhole(entry.Interface.DevicePath, sizeof entry.Interface.DevicePath, path)) {
        std::fprintf(stderr, "hvaccess: interface path too long, skipped: %s\n", path.c_str());
        return false;
    }
    entry.Interface.Size = sizeof entry.Interface;
    entry.Bus = containsNoCase(path.c_str(), "usbstor") == 1 ? kBusUsb : kBusIeee1394;
    return true;
}

}  // namespace

int walkDiskInterfacesHeld(DiscoveryRun& run, BridgeEntry* table, int32_t* count, CandidateTest test) {
    const int32_t capacity = std::clamp(*count, 0, kMaxBridges);
    std::memset(table, 0, static_cast<std::size_t>(capacity) * sizeof(BridgeEntry));
    const DeviceSnapshot& snapshot = run.snapshot();
    if (!snapshot.diskInterfaces) return 0;

    int32_t kept = 0;
    for (const std::string& path : *snapshot.diskInterfaces) {
        if (kept >= capacity) break;
        if (!isCandidatePath(path)) continue;
        BridgeEntry& entry = table[kept];
        if (!takeInterface(entry, path)) continue;
        if (test == CandidateTest::ByCommand && isOurBridge(&entry) != 1) {
            std::memset(&entry, 0, sizeof entry);
            continue;
        }
        ++kept;
    }
    if (kept > 0) kept = mergeClassList(listClassDevices(snapshot, snapshot.diskDrives), table, kept, test);
    *count = kept;
    return 1;
}

AccessMutexLock::AccessMutexLock() : locked_(hvplatform::platform().lockNamedMutex(kAccessMutexName)) {}

AccessMutexLock::~AccessMutexLock() {
    if (locked_) hvplatform::platform().unlockNamedMutex(kAccessMutexName);
}

int containsNoCase(const char* text, const char* part) {
    if (text == nullptr || part == nullptr) return 0;
    const std::size_t textLength = std::strlen(text);
    const std::size_t partLength = std::strlen(part);
    if (partLength > textLength) return 0;
    for (std::size_t i = 0; i + partLength <= textLength; ++i) {
        std::size_t k = 0;
        while (k < partLength && std::tolower(static_cast<unsigned char>(text[i + k])) ==
                                     std::tolower(static_cast<unsigned char>(part[k]))) {
            ++k;
        }
        if (k == partLength) return 1;
    }
    return 0;
}

int walkDiskInterfaces(DiscoveryRun& run, BridgeEntry* table, int32_t* count, CandidateTest test) {
    const AccessMutexLock lock;
    return walkDiskInterfacesHeld(run, table, count, test);
}

int walkOpticalInterfaces(DiscoveryRun& run, BridgeEntry* table, int32_t* count, CandidateTest test) {
    const int32_t start = std::clamp(*count, 0, kMaxBridges);
    const DeviceSnapshot& snapshot = run.snapshot();
    if (!snapshot.cdromInterfaces) return 0;

    int32_t kept = 0;
    for (const std::string& path : *snapshot.cdromInterfaces) {
        if (start + kept >= kMaxBridges) break;
        if (!isCandidatePath(path)) continue;
        BridgeEntry& entry = table[start + kept];
        if (!takeInterface(entry, path)) continue;
        if (test == CandidateTest::ByCommand) {
            vendorModeCommand(&entry);
            if (isOurBridge(&entry) != 1) {
                std::memset(&entry, 0, sizeof entry);
                continue;
            }
        }
        ++kept;
    }
    if (kept > 0) {
        kept = mergeClassList(listClassDevices(snapshot, snapshot.cdromDrives), table + start, kept, test);
    }
    *count = start + kept;
    return 1;
}

int enumerateDiskBridges(BridgeEntry* table, int32_t* count) {
    DiscoveryRun run;
    return walkDiskInterfaces(run, table, count, CandidateTest::ByCommand);
}

int enumerateOpticalBridges(BridgeEntry* table, int32_t* count) {
    DiscoveryRun run;
    return walkOpticalInterfaces(run, table, count, CandidateTest::ByCommand);
}
