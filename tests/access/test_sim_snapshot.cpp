// The device world of a simulated enclosure, checked against the string
// rules by which discovery finds bridges, names them and maps them to hub
// ports; descriptor requests and the other platform answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "access/bridge_table.h"
#include "access/discovery.h"
#include "tests/support/enclosure_builder.h"
#include "tests/support/sim_fixture.h"

namespace {

using hvplatform::DeviceSnapshot;
using hvplatform::DevNode;
using hvplatform::Direction;
using hvplatform::UsbSetupPacket;
using hvtest::EnclosureBuilder;
using hvtest::SimBridge;
using hvtest::simDisk;
using hvtest::SimHub;

std::string lower(std::string text) {
    // Casting through unsigned char keeps tolower defined for bytes above 127.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Only the first occurrence is replaced. Text without the character comes back unchanged.
std::string replaceFirst(std::string text, char from, char to) {
    const auto at = text.find(from);
    if (at != std::string::npos) text[at] = to;
    return text;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A class device as discovery records it.
struct ClassRecord {
    // This is the parent's instance id, lowercased. The tests below use it as the bridge's name.
    std::string parentId;
    // The device key must occur in exactly one interface path of the device's class.
    std::string deviceKey;
    // This part of the grandparent's id is searched for in the hub interface paths.
    std::string hubId;
    bool usb = false;
};

// Only USBSTOR and SBP2 devices are kept. For an id such as USBSTOR\DISK&VEN_X\0001, the key drops
// the 8-character "USBSTOR\" prefix (or "SBP2\", 5 characters), lowercases the rest, then turns
// the first backslash and then the first slash into '#', giving disk&ven_x#0001.
std::vector<ClassRecord> classRecords(const DeviceSnapshot& s, const std::vector<DevNode>& devices) {
    std::vector<ClassRecord> records;
    for (DevNode device : devices) {
        const auto& node = s.nodes[static_cast<std::size_t>(device)];
        const bool usb = node.instanceId.rfind("USBSTOR", 0) == 0;
        const bool sbp2 = node.instanceId.rfind("SBP2", 0) == 0;
        if (!usb && !sbp2) continue;
        ClassRecord r;
        r.usb = usb;
        r.deviceKey =
            replaceFirst(replaceFirst(lower(node.instanceId).substr(usb ? 8 : 5), '\\', '#'), '/', '#');
        const auto& parent = s.nodes[static_cast<std::size_t>(node.parent)];
        r.parentId = lower(parent.instanceId);
        // The grandparent is the hub the bridge hangs from. Dropping its first four characters
        // removes a "usb\" prefix before the first backslash becomes '#'.
        r.hubId = replaceFirst(lower(s.nodes[static_cast<std::size_t>(parent.parent)].instanceId).substr(4),
                               '\\', '#');
        records.push_back(r);
    }
    return records;
}

// The depth-first walk from the root for the node with a driver key.
std::optional<std::string> deviceIdForDriverKey(const DeviceSnapshot& s, const std::string& key) {
    // An explicit stack starting at root node 0 replaces recursion, so a very deep hub chain costs
    // no call depth. Children are pushed in reverse, so the first child is visited first and the
    // earliest node in tree order wins. Driver keys are compared case-insensitively.
    std::vector<DevNode> stack = {0};
    while (!stack.empty()) {
        const auto& node = s.nodes[static_cast<std::size_t>(stack.back())];
        stack.pop_back();
        if (node.driverKey && lower(*node.driverKey) == lower(key)) return node.instanceId;
        for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) stack.push_back(*it);
    }
    return std::nullopt;
}

std::vector<std::string> pathsContaining(const std::vector<std::string>& paths, const std::string& part) {
    std::vector<std::string> found;
    for (const auto& p : paths)
        if (contains(p, part)) found.push_back(p);
    return found;
}

class DeviceWorldTest : public hvtest::SimEnclosureTest {
protected:
    // A failed INQUIRY yields an empty name, which would then break the comparison of chip sets.
    std::string inquiryChip(const std::string& path) {
        const uint8_t cdb[12] = {0x12, 0, 0, 0, 40};
        uint8_t reply[40] = {};
        // Going through the recorder also logs the INQUIRY like any other pass-through.
        if (!recorder().scsiPassThrough(path, Direction::In, cdb, 12, reply, 40, 10).ok) return "";
        return std::string(reinterpret_cast<char*>(reply + 36), 4);
    }
};

// Root hub, an external hub on its port 2, USB and 1394 bridges presenting
// disks and optical drives, and two bridges sharing one serial.
EnclosureBuilder mixedEnclosure() {
    EnclosureBuilder e;
    // Hub 1 hangs on port 2 of hub 0.
    e.hubs = std::vector<SimHub>{{.ports = 4}, {.ports = 4, .parent = 0, .parentPort = 2}};
    // h712 and h769 share serial 0001, and h713's 00011 starts with it. Lookups by serial must
    // keep all three apart.
    e.add(SimBridge{.chip = "h712", .serial = "0001", .hub = 0, .hubPort = 1, .ports = {simDisk(0)}});
    e.add(SimBridge{.chip = "h716",
                    .presentsAs = "optical",
                    .serial = "0002",
                    .hub = 1,
                    .hubPort = 3,
                    .ports = {simDisk(1)}});
    // The 1394 bridges have no hub position, so their records must match no hub path.
    e.add(SimBridge{.chip = "h765", .bus = "1394", .serial = "ab12", .ports = {simDisk(0)}});
    e.add(SimBridge{.chip = "h766", .bus = "1394", .presentsAs = "optical", .serial = "cd34", .ports = {}});
    e.add(SimBridge{.chip = "h769", .serial = "0001", .hub = 0, .hubPort = 4, .ports = {}});
    e.add(SimBridge{.chip = "h713", .serial = "00011", .hub = 1, .hubPort = 1, .ports = {}});
    return e;
}

// For each class, every device key must match exactly one interface path. That path must be
// lowercase, name its bus and end in the class GUID. The chips answering through the matched paths
// must be exactly the bridges presenting that class.
TEST_F(DeviceWorldTest, DeviceKeysFindTheirOwnInterfaceOnly) {
    install(mixedEnclosure());
    const auto s = recorder().snapshot();
    struct List {
        const std::vector<DevNode>& devices;
        const std::vector<std::string>& paths;
        const char* classGuid;
        std::set<std::string> chips;
    };
    const List lists[] = {
        {*s.diskDrives,
         *s.diskInterfaces,
         "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
         {"h712", "h765", "h769", "h713"}},
        {*s.cdromDrives, *s.cdromInterfaces, "{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}", {"h716", "h766"}}};
    for (const auto& list : lists) {
        std::set<std::string> chips;
        for (const auto& record : classRecords(s, list.devices)) {
            const auto matches = pathsContaining(list.paths, record.deviceKey);
            // Even the two bridges sharing serial 0001 must each find only their own path.
            ASSERT_EQ(matches.size(), 1u) << record.deviceKey;
            const std::string& path = matches[0];
            EXPECT_EQ(path, lower(path));
            EXPECT_TRUE(contains(path, record.usb ? "usbstor" : "sbp2")) << path;
            EXPECT_TRUE(path.ends_with(list.classGuid)) << path;
            chips.insert(inquiryChip(path));
        }
        EXPECT_EQ(chips, list.chips);
    }
}

// This retraces discovery's mapping: from a hub id to one hub path, then over its ports by driver
// key back to a device id the bridge's parent id contains.
TEST_F(DeviceWorldTest, HubIdsAndDriverKeysLeadToTheBridgesPorts) {
    install(mixedEnclosure());
    const auto s = recorder().snapshot();
    std::vector<ClassRecord> records = classRecords(s, *s.diskDrives);
    const auto optical = classRecords(s, *s.cdromDrives);
    records.insert(records.end(), optical.begin(), optical.end());

    std::vector<std::string> hubPaths;
    for (const auto& hub : *s.hubs) hubPaths.push_back(hub.interfacePath);

    struct Found {
        std::size_t hub;
        int port;
    };
    std::vector<std::pair<std::string, Found>> mapped;  // bridge name -> port the walk finds
    for (const auto& record : records) {
        const auto hubs = pathsContaining(hubPaths, record.hubId);
        if (!record.usb) {
            EXPECT_TRUE(hubs.empty()) << record.hubId;
            continue;
        }
        ASSERT_EQ(hubs.size(), 1u) << record.hubId;
        const std::size_t h =
            static_cast<std::size_t>(std::find(hubPaths.begin(), hubPaths.end(), hubs[0]) - hubPaths.begin());
        const auto& ports = *(*s.hubs)[h].ports;
        int found = 0;
        // Ports are scanned in order, and the first connected, non-hub port with a driver key
        // leading into the parent id wins. Ports are numbered from 1, and 0 means none found.
        for (std::size_t p = 0; p < ports.size() && found == 0; ++p) {
            const auto& port = ports[p];
            if (!port.connection->connected || port.connection->isHub || !port.driverKey) continue;
            const auto id = deviceIdForDriverKey(s, *port.driverKey);
            ASSERT_TRUE(id);
            // The parent id is already lowercase, so the found id is lowered before the substring
            // test.
            if (contains(record.parentId, lower(*id))) found = static_cast<int>(p + 1);
        }
        mapped.push_back({record.parentId, Found{h, found}});
    }
    // Names are the parents' identifiers; the two bridges of serial 0001
    // share one, so the walk maps both to the first port bearing it.
    auto portOf = [&](const std::string& serialPart) {
        std::vector<std::pair<std::size_t, int>> out;
        for (const auto& [name, found] : mapped)
            if (name.ends_with("\\" + serialPart)) out.push_back({found.hub, found.port});
        return out;
    };
    // Both serial-0001 bridges map to hub 0 port 1, although h769 sits on port 4, because the
    // first matching port wins.
    EXPECT_EQ(portOf("0001"), (std::vector<std::pair<std::size_t, int>>{{0, 1}, {0, 1}}));
    EXPECT_EQ(portOf("0002"), (std::vector<std::pair<std::size_t, int>>{{1, 3}}));
    EXPECT_EQ(portOf("00011"), (std::vector<std::pair<std::size_t, int>>{{1, 1}}));
}

TEST_F(DeviceWorldTest, TreeIsConsistentAndHubPortsCarryTheAttachedDriverKey) {
    install(mixedEnclosure());
    const auto s = recorder().snapshot();
    ASSERT_FALSE(s.nodes.empty());
    // Node 0 is the root and has no parent. Every child's parent link must point back at the node
    // listing it.
    EXPECT_EQ(s.nodes[0].parent, hvplatform::kNoNode);
    std::set<std::string> keys;
    for (std::size_t i = 0; i < s.nodes.size(); ++i) {
        for (DevNode child : s.nodes[i].children)
            EXPECT_EQ(s.nodes[static_cast<std::size_t>(child)].parent, DevNode(i));
        // Every node except the root carries a driver key, and no two keys are the same.
        if (i > 0) {
            ASSERT_TRUE(s.nodes[i].driverKey) << s.nodes[i].instanceId;
            EXPECT_TRUE(keys.insert(*s.nodes[i].driverKey).second) << "duplicate " << *s.nodes[i].driverKey;
        }
    }
    // Hub 0's port 2 holds the external hub, whose connection names it.
    const auto& root = *(*s.hubs)[0].ports;
    ASSERT_EQ(root.size(), 4u);
    EXPECT_TRUE(root[1].connection->connected && root[1].connection->isHub);
    // The connection name lacks the "\\?\" prefix that the interface path carries, so the prefix
    // is added before comparing.
    EXPECT_TRUE(contains("\\\\?\\" + *root[1].connectionName, "vid_05e3&pid_0608"));
    EXPECT_EQ("\\\\?\\" + *root[1].connectionName, (*s.hubs)[1].interfacePath);
    // The third port of hub 0 holds nothing in mixedEnclosure, so it has no connection and no
    // driver key.
    EXPECT_FALSE(root[2].connection->connected);
    EXPECT_FALSE(root[2].driverKey);
    for (const auto& hub : *s.hubs) {
        for (const auto& port : *hub.ports) {
            if (!port.connection->connected) continue;
            const auto id = deviceIdForDriverKey(s, *port.driverKey);
            ASSERT_TRUE(id);
            // A port holding a hub must lead to the external hub's id. A port holding a bridge
            // must lead to some USB VID_ id.
            EXPECT_TRUE(id->rfind(port.connection->isHub ? "USB\\VID_05E3&PID_0608\\" : "USB\\VID_", 0) == 0)
                << *id;
        }
    }
}

TEST_F(DeviceWorldTest, AChainOfTwentyThousandHubsIsBuiltAndMapped) {
    // Hub i on port 1 of hub i - 1, the bridge on the last one: as deep as
    // the file makes it, the tree costs no call depth and each hub is placed
    // without searching every hub.
    constexpr int kHubs = 20'000;
    EnclosureBuilder e;
    e.admin = false;
    e.hubs = std::vector<SimHub>{{.ports = 1}};
    // Hub i hangs on port 1 of hub i - 1, so the chain is as deep as the hub count.
    for (int i = 1; i < kHubs; ++i) e.hubs->push_back({.ports = 1, .parent = i - 1, .parentPort = 1});
    e.add(SimBridge{.serial = "DEEP", .hub = kHubs - 1, .hubPort = 1, .ports = {simDisk(0)}});
    install(e);
    const auto s = recorder().snapshot();
    ASSERT_EQ(s.hubs->size(), static_cast<std::size_t>(kHubs));
    for (int i = 0; i + 1 < kHubs; ++i) {
        const auto& port = (*(*s.hubs)[static_cast<std::size_t>(i)].ports)[0];
        ASSERT_TRUE(port.connection->connected && port.connection->isHub) << "hub " << i;
    }

    char names[kMaxBridges][kBridgeNameListEntry] = {};
    // enumerateBridges has to walk down the full chain to find the single bridge.
    ASSERT_EQ(enumerateBridges(names, kMaxBridges), 1) << "found through its hub's descriptor";
    EXPECT_EQ(bridgeTable[0].HubPath, s.hubs->back().interfacePath);
    EXPECT_EQ(bridgeTable[0].HubPort, 1);
    // Resetting the global count keeps this bridge table from carrying into later tests.
    bridgeCount = 0;
}

TEST_F(DeviceWorldTest, DescriptorRequestAnswersTheBridgeOnThatPort) {
    EnclosureBuilder e;
    e.hubs = std::vector<SimHub>{{.ports = 4}, {.ports = 4, .parent = 0, .parentPort = 3}};
    e.add(SimBridge{.chip = "h712", .hubPort = 1, .ports = {}});
    // A bridge's descriptor field overrides the answer its chip name would give.
    e.add(SimBridge{.chip = "x999", .hub = 1, .hubPort = 2, .descriptor = "h713-custom", .ports = {}});
    e.add(SimBridge{.chip = "h716", .hubPort = 2, .unresponsive = true, .ports = {}});
    install(e);
    const auto s = recorder().snapshot();
    const std::string root = (*s.hubs)[0].interfacePath;
    const std::string external = (*s.hubs)[1].interfacePath;
    // Among the setups used below, this one is the only kind a bridge answers. The
    // device-descriptor setup in the cases fails.
    const UsbSetupPacket chip{0x80, 6, 0x8002, 0, 16};

    struct Case {
        std::string hub;
        uint32_t port;
        UsbSetupPacket setup;
        bool ok;
        std::string answer;  // the first bytes; the rest of the 12 are zero
    };
    const Case cases[] = {
        {root, 1, chip, true, "h712"},
        {external, 2, chip, true, "h713-custom"},
        {root, 2, chip, false, ""},                                    // unresponsive
        {root, 3, chip, false, ""},                                    // a hub, not a bridge
        {root, 4, chip, false, ""},                                    // nothing plugged in
        {root, 1, UsbSetupPacket{0x80, 6, 0x0100, 0, 18}, false, ""},  // the device descriptor
        {external, 1, chip, false, ""},
        {"\\\\?\\usb#nowhere", 1, chip, false, ""},
        {root, 1, UsbSetupPacket{0x80, 6, 0x8002, 0, 2}, true, "h7"},  // cut to the setup's length
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hub + " port " + std::to_string(c.port));
        // Filling with 0xEE makes any byte a reply leaves untouched show up against the zeroed
        // expectation.
        std::vector<uint8_t> out(12, 0xEE);
        EXPECT_EQ(recorder().usbDescriptorRequest(c.hub, c.port, c.setup, out.data(), out.size()), c.ok);
        if (!c.ok) continue;
        std::vector<uint8_t> expected(12, 0);
        // The expected buffer holds the answer's bytes, then zeros. For example, the two-byte
        // request expects 'h', '7' and ten zeros.
        std::copy(c.answer.begin(), c.answer.begin() + std::min<std::size_t>(c.answer.size(), 12),
                  expected.begin());
        EXPECT_EQ(out, expected);
    }
    // Every request is logged, failed ones included.
    EXPECT_EQ(recorder().descriptorRequests().size(), std::size(cases));
}

TEST_F(DeviceWorldTest, DeviceNumbersAdminAndSignature) {
    EnclosureBuilder e;
    e.admin = false;
    e.systemDiskSignature = "a1b2c3d4";
    e.add(SimBridge{.deviceNumber = 3, .ports = {}});
    e.add(SimBridge{.ports = {}});
    install(e);
    const auto s = recorder().snapshot();
    // The three interfaces are the machine's own disk plus the two bridges.
    ASSERT_EQ(s.diskInterfaces->size(), 3u);
    EXPECT_EQ(recorder().storageDeviceNumber((*s.diskInterfaces)[0]), 0u);  // the machine's own disk
    EXPECT_EQ(recorder().storageDeviceNumber((*s.diskInterfaces)[1]), 3u);
    // A bridge given no device number reports none.
    EXPECT_FALSE(recorder().storageDeviceNumber((*s.diskInterfaces)[2]));
    EXPECT_FALSE(recorder().storageDeviceNumber("\\\\?\\usbstor#elsewhere"));
    EXPECT_FALSE(recorder().isAdministrator());
    // The hex string becomes four bytes in the order written.
    const std::array<uint8_t, 4> signature = {0xA1, 0xB2, 0xC3, 0xD4};
    EXPECT_EQ(recorder().systemDiskSignature(), signature);
    // The machine's own disk takes no command.
    const uint8_t cdb[12] = {0x12, 0, 0, 0, 40};
    uint8_t reply[40];
    EXPECT_FALSE(
        recorder().scsiPassThrough((*s.diskInterfaces)[0], Direction::In, cdb, 12, reply, 40, 10).ok);
}

}  // namespace
