// The discovery entry, the path without administrator rights (candidates
// kept by their USB hub descriptor), and the mapping of bridges to hub ports.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "access/discovery.h"

namespace {

using hvplatform::DeviceSnapshot;
using hvplatform::DevNode;

// Printed to stdout when a hub port gives no connection information or no connection name; the
// mapping goes on in both cases.
constexpr const char* kNoConnectionInformation = " *** ERROR *** Node connection information not returned\n";
constexpr const char* kNoConnectionName = " *** ERROR *** Node connection name not returned\n";

// Chips named by a descriptor of type 0x80, index 2, as its first 4 bytes.
constexpr const char* kAcceptedChips[] = {"h766", "h769", "h765", "h749", "h712", "h713"};

// The four-iterator std::equal also compares lengths, so strings of different length are never
// equal; each byte is folded to lower case through unsigned char.
bool equalsNoCase(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

// Reads the snapshot on the first call and keeps it, so every later step of the same run sees the
// same reading; the reference lives as long as the run.
const DeviceSnapshot& DiscoveryRun::snapshot() {
    if (!snapshot_) snapshot_ = hvplatform::platform().snapshot();
    return *snapshot_;
}

int isUserAdmin() { return hvplatform::platform().isAdministrator() ? 1 : 0; }

// The capacity argument is not read: names receives one entry per kept bridge, at most
// kMaxBridges.
int32_t enumerateBridges(char names[][kBridgeNameListEntry], int32_t /*capacity*/) {
    DiscoveryRun run;
    std::memset(bridgeTable, 0, sizeof bridgeTable);
    bridgeCount = 0;

    // n goes into each walk as the room it may fill and comes back as the number of entries it
    // holds.
    int32_t n = kMaxBridges;
    bool admin = false;
    int walked = 0;
    {
        // The reading first, then the administrator test: both must speak of
        // the same moment (the simulated enclosure reads its file at the
        // reading). The disk walk runs under the same hold of the mutex.
        const AccessMutexLock lock;
        run.snapshot();
        admin = isUserAdmin() == 1;
        // With rights, candidates are tested by command and land in the device table directly;
        // without, they go untested into the scratch table, and keepBridgesByDescriptor later
        // copies the chosen ones across.
        walked = admin ? walkDiskInterfacesHeld(run, bridgeTable, &n, CandidateTest::ByCommand)
                       : walkDiskInterfacesHeld(run, scratchBridgeTable, &n, CandidateTest::None);
    }
    // Zero means the platform gave no disk interface list; the table is cleared again and
    // bridgeCount stays 0.
    if (walked == 0) {
        std::memset(bridgeTable, 0, sizeof bridgeTable);
        return -1;
    }
    if (admin) {
        // The optical walk appends after the n disk entries, so the hub mapping sees both kinds.
        walkOpticalInterfaces(run, bridgeTable, &n, CandidateTest::ByCommand);
        mapUsbHubPorts(run, bridgeTable, n);
    } else {
        n = keepBridgesByDescriptor(run, bridgeTable, kMaxBridges, n);
    }

    bridgeCount = n;
    for (int32_t i = 0; i < n; ++i) {
        // The merge keeps only names that fit the list.
        copyWhole(names[i], kBridgeNameListEntry, bridgeTable[i].Name);
    }
    return n;
}

// On entry *count is the room in table, on return the number kept; answers 0 only when the disk
// walk cannot run. walkDiskInterfaces takes the mutex itself.
int enumerateBridgesNoAdmin(DiscoveryRun& run, BridgeEntry* table, int32_t* count) {
    int32_t n = kMaxBridges;
    if (walkDiskInterfaces(run, scratchBridgeTable, &n, CandidateTest::None) == 0) return 0;
    *count = keepBridgesByDescriptor(run, table, *count, n);
    return 1;
}

int32_t keepBridgesByDescriptor(DiscoveryRun& run, BridgeEntry* table, int32_t capacity,
                                int32_t diskCandidates) {
    int32_t n = diskCandidates;
    walkOpticalInterfaces(run, scratchBridgeTable, &n, CandidateTest::None);
    // With no candidate of either kind it answers 0 before table is cleared.
    if (n == 0) return 0;
    mapUsbHubPorts(run, scratchBridgeTable, n);

    // Only the clamped capacity of entries is cleared and filled; candidates past it are dropped
    // in scratch order.
    capacity = std::clamp(capacity, 0, kMaxBridges);
    std::memset(table, 0, static_cast<std::size_t>(capacity) * sizeof(BridgeEntry));
    int32_t kept = 0;
    for (int32_t i = 0; i < n && kept < capacity; ++i) {
        const BridgeEntry& candidate = scratchBridgeTable[i];
        // Only USB candidates can pass, since the descriptor test goes through a hub port.
        if (candidate.Bus == kBusUsb && checkChipByDescriptor(candidate.HubPath, candidate.HubPort) == 1) {
            table[kept++] = candidate;
        }
    }
    return kept;
}

int enumerateBridgesNoAdmin(BridgeEntry* table, int32_t* count) {
    DiscoveryRun run;
    return enumerateBridgesNoAdmin(run, table, count);
}

int enumerateDiskBridgesNoProbe(BridgeEntry* table, int32_t* count) {
    DiscoveryRun run;
    return walkDiskInterfaces(run, table, count, CandidateTest::None);
}

int enumerateOpticalBridgesNoProbe(BridgeEntry* table, int32_t* count) {
    DiscoveryRun run;
    return walkOpticalInterfaces(run, table, count, CandidateTest::None);
}

// An entry whose HubId occurs in a hub's interface path takes that path; its HubPort becomes the
// first port (from 1) whose device instance id occurs in its Name. An entry with an empty HubId
// matches every hub.
void mapUsbHubPorts(DiscoveryRun& run, BridgeEntry* table, int32_t count) {
    if (count <= 0) return;
    const DeviceSnapshot& snapshot = run.snapshot();
    if (!snapshot.hubs) return;

    for (const hvplatform::Hub& hub : *snapshot.hubs) {
        if (hub.interfacePath.size() >= sizeof table[0].HubPath) {
            // Cut short it would name another hub; taken as a path that cannot be read.
            std::fprintf(stderr, "hvaccess: hub path too long, hub mapping ends: %s\n",
                         hub.interfacePath.c_str());
            return;
        }
        for (int32_t e = 0; e < count; ++e) {
            BridgeEntry& entry = table[e];
            if (hub.interfacePath.find(entry.HubId) == std::string::npos) continue;
            copyWhole(entry.HubPath, sizeof entry.HubPath, hub.interfacePath);
            // A hub that cannot be opened, or gives no port list, ends the whole mapping, not only
            // this hub.
            if (!hub.opens || !hub.ports) return;

            const std::vector<hvplatform::HubPort>& ports = *hub.ports;
            for (std::size_t p = 1; p <= ports.size(); ++p) {
                const hvplatform::HubPort& port = ports[p - 1];
                hvplatform::HubConnection connection;  // a failed query reads as nothing connected
                if (port.connection) {
                    connection = *port.connection;
                } else {
                    std::fputs(kNoConnectionInformation, stdout);
                }
                // A port with nothing connected, or with another hub on it, cannot be the bridge.
                if (!connection.connected || connection.isHub) continue;
                if (!port.connectionName) std::fputs(kNoConnectionName, stdout);

                const auto key = driverKeyName(hub, static_cast<int32_t>(p));
                if (!key) continue;
                auto id = deviceIdForDriverKey(snapshot, *key);
                if (!id) continue;
                // Lower-cased because Name comes from the class list in lower case, so the strstr
                // below compares like with like.
                std::transform(id->begin(), id->end(), id->begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                if (std::strstr(entry.Name, id->c_str()) != nullptr) {
                    entry.HubPort = static_cast<int32_t>(p);
                    // Ends only the port search for this entry; the next entry is still tried
                    // against the same hub.
                    break;
                }
            }
        }
    }
}

void mapUsbHubPorts(BridgeEntry* table, int32_t count) {
    DiscoveryRun run;
    mapUsbHubPorts(run, table, count);
}

std::optional<std::string> driverKeyName(const hvplatform::Hub& hub, int32_t port) {
    // Ports count from 1: port 0, or one past the list, gives none.
    if (!hub.ports || port < 1 || static_cast<std::size_t>(port) > hub.ports->size()) return std::nullopt;
    const auto& key = (*hub.ports)[static_cast<std::size_t>(port) - 1].driverKey;
    if (!key || key->empty()) return std::nullopt;
    return key;
}

std::optional<std::string> deviceIdForDriverKey(const DeviceSnapshot& snapshot, const std::string& key) {
    const std::size_t nodeCount = snapshot.nodes.size();
    if (nodeCount == 0) return std::nullopt;
    // Depth first: a node, then its children in order, then its next sibling.
    std::vector<DevNode> pending{0};
    std::vector<bool> visited(nodeCount, false);
    while (!pending.empty()) {
        const DevNode current = pending.back();
        pending.pop_back();
        // A child index outside the node list is skipped.
        if (current < 0 || static_cast<std::size_t>(current) >= nodeCount) continue;
        if (visited[static_cast<std::size_t>(current)]) continue;  // a malformed tree never loops
        visited[static_cast<std::size_t>(current)] = true;
        const hvplatform::DeviceNode& node = snapshot.nodes[static_cast<std::size_t>(current)];
        if (node.driverKey && equalsNoCase(*node.driverKey, key)) return node.instanceId;
        pending.insert(pending.end(), node.children.rbegin(), node.children.rend());
    }
    return std::nullopt;
}

int checkChipByDescriptor(const char* hubPath, int32_t port) {
    // A standard device-to-host GET_DESCRIPTOR request (0x80, 0x06) whose value 0x8002 asks for
    // descriptor type 0x80, index 2.
    const hvplatform::UsbSetupPacket setup{0x80, 0x06, 0x8002, 0x0000, 16};
    uint8_t answer[12] = {};
    // A negative port answers 0 before any request; a null hubPath is sent as an empty string.
    if (port < 0) return 0;
    if (!hvplatform::platform().usbDescriptorRequest(
            hubPath != nullptr ? hubPath : "", static_cast<uint32_t>(port), setup, answer, sizeof answer)) {
        return 0;
    }
    // Byte-exact, case-sensitive match of the answer's first 4 bytes against each accepted name.
    for (const char* chip : kAcceptedChips) {
        if (std::memcmp(answer, chip, 4) == 0) return 1;
    }
    return 0;
}
