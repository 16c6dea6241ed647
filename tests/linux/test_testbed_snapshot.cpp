// The device snapshot that the Linux backend reads through libudev from a
// testbed sysfs tree.
#include <gtest/gtest.h>

#include <set>

#include "access/platform/linux/linux_platform.h"
#include "access/platform/linux/windows_ids.h"
#include "tests/linux/support/discovery_keys.h"
#include "tests/linux/support/standard_machine.h"
#include "tests/linux/support/testbed.h"

namespace {

using namespace hvplatform;
using namespace hvlinuxtest;
namespace ids = hvplatform::linuxids;

// Each test gets a fresh testbed filled with the standard machine's records and one snapshot taken
// in SetUp; tests read snap_ and take a new snapshot only to see a change.
class TestbedSnapshot : public ::testing::Test {
protected:
    void SetUp() override {
        // Skips rather than fails when the testbed is not active.
        if (!Testbed::active()) GTEST_SKIP() << "needs umockdev-wrapper";
        layout_ = machine::standardMachine();
        // Records go in before the platform is made and the snapshot taken, so the snapshot sees
        // them.
        bed_.add(layout_.records);
        platform_ = makeLinuxPlatform();
        snap_ = platform_->snapshot();
    }

    // Linear search by instance id; a miss adds a non-fatal failure and returns kNoNode, so the
    // test can go on.
    DevNode node(const std::string& id) const {
        for (DevNode i = 0; i < static_cast<DevNode>(snap_.nodes.size()); ++i)
            if (snap_.nodes[i].instanceId == id) return i;
        ADD_FAILURE() << "no node " << id;
        return kNoNode;
    }
    // at() throws on an out-of-range index such as kNoNode instead of reading past the end.
    const std::string& id(DevNode n) const { return snap_.nodes.at(n).instanceId; }
    // Hubs carry no instance id, so a hub is matched by the interface path built from its id and
    // the hub interface GUID.
    const Hub* hub(const std::string& hubId) const {
        for (const Hub& h : *snap_.hubs)
            if (h.interfacePath == ids::interfacePath(hubId, ids::kHubInterfaceGuid)) return &h;
        ADD_FAILURE() << "no hub " << hubId;
        return nullptr;
    }

    Testbed bed_;
    machine::Layout layout_;
    std::unique_ptr<Platform> platform_;
    DeviceSnapshot snap_;
};

// Expected instance ids in Windows form; most serials go through substituteSerial, while the disk
// bridge and its disk use fixed serials.
const std::string kRootHub2 = "USB\\ROOT_HUB20\\" + ids::substituteSerial(machine::kRootHub2);
const std::string kRootHub3 = "USB\\ROOT_HUB30\\" + ids::substituteSerial(machine::kRootHub3);
const std::string kExternalHub = "USB\\VID_05E3&PID_0608\\" + ids::substituteSerial(machine::kExternalHub);
const std::string kDiskBridge = "USB\\VID_1A2B&PID_0712\\HV0001";
const std::string kUsbDisk = "USBSTOR\\DISK&VEN_HVB71X&PROD_RAID_DISK&REV_0100\\HV0001&0";
const std::string kKeyboard = "USB\\VID_0A0B&PID_0C0D\\" + ids::substituteSerial(machine::kKeyboard);
const std::string kOpticalBridge =
    "USB\\VID_1A2B&PID_0713\\" + ids::substituteSerial(machine::kOpticalBridge);
const std::string kUsbOptical = "USBSTOR\\CDROM&VEN_HVB71X&PROD_RAID_OPTICAL&REV_0200\\" +
                                ids::substituteSerial(machine::kOpticalBridge) + "&0";
const std::string kFirewireHost = "1394BUS\\HOST\\" + ids::substituteSerial(machine::kFirewireHost);
const std::string kFirewireDevice = "1394\\ACME_STORAGE&HV_1394_BRIDGE\\0090A9123456789A";
const std::string kFirewireDisk = "SBP2\\ACME&HV1394_DISK&LUN0\\0090A9123456789A";

TEST_F(TestbedSnapshot, TheTreeInWindowsForm) {
    const struct {
        std::string id;
        std::string parent;
    } expected[] = {
        {kRootHub2, std::string(ids::kRootNodeId)},
        {kExternalHub, kRootHub2},
        {kDiskBridge, kExternalHub},
        {kUsbDisk, kDiskBridge},
        {kKeyboard, kRootHub2},
        {kRootHub3, std::string(ids::kRootNodeId)},
        {kOpticalBridge, kRootHub3},
        {kUsbOptical, kOpticalBridge},
        {kFirewireHost, std::string(ids::kRootNodeId)},
        {kFirewireDevice, kFirewireHost},
        {kFirewireDisk, kFirewireDevice},
    };
    // One node more than the expected list, for the root at index 0.
    ASSERT_EQ(snap_.nodes.size(), std::size(expected) + 1) << "the SATA disk and the partitions stay out";
    EXPECT_EQ(id(0), ids::kRootNodeId);
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        // Node i+1 must be expected[i], so this checks the order of nodes as well as their ids.
        EXPECT_EQ(id(static_cast<DevNode>(i + 1)), expected[i].id);
        const DevNode n = node(expected[i].id);
        // node() has already reported the miss; skipping avoids indexing with kNoNode.
        if (n == kNoNode) continue;
        const DevNode parent = snap_.nodes[n].parent;
        ASSERT_NE(parent, kNoNode);
        EXPECT_EQ(id(parent), expected[i].parent) << expected[i].id;
        const auto& siblings = snap_.nodes[parent].children;
        // Exactly once: the child link matches the parent link and holds no duplicate.
        EXPECT_EQ(std::count(siblings.begin(), siblings.end(), n), 1) << expected[i].id;
    }
    // Children in port order: the external hub (port 1) before the keyboard (port 2).
    EXPECT_EQ(snap_.nodes[node(kRootHub2)].children,
              (std::vector<DevNode>{node(kExternalHub), node(kKeyboard)}));

    // Every node except the root must have a driver key, and no two may share one; insert returns
    // false on a duplicate.
    std::set<std::string> keys;
    for (DevNode n = 1; n < static_cast<DevNode>(snap_.nodes.size()); ++n) {
        ASSERT_TRUE(snap_.nodes[n].driverKey) << id(n);
        EXPECT_TRUE(keys.insert(*snap_.nodes[n].driverKey).second) << *snap_.nodes[n].driverKey;
    }
}

TEST_F(TestbedSnapshot, InterfacesAndClassListsInDeviceNumberOrder) {
    // All four lists are optional and must be present before they are dereferenced.
    ASSERT_TRUE(snap_.diskInterfaces && snap_.cdromInterfaces && snap_.diskDrives && snap_.cdromDrives);
    // The USB disk comes before the FireWire disk, matching their device numbers 1 and 2.
    EXPECT_EQ(
        *snap_.diskInterfaces,
        (std::vector<std::string>{
            "\\\\?\\usbstor#disk&ven_hvb71x&prod_raid_disk&rev_0100#hv0001&0#"
            "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
            "\\\\?\\sbp2#acme&hv1394_disk&lun0#0090a9123456789a#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"}));
    EXPECT_EQ(*snap_.cdromInterfaces,
              (std::vector<std::string>{ids::interfacePath(kUsbOptical, ids::kCdromInterfaceGuid)}));
    EXPECT_EQ(*snap_.diskDrives, (std::vector<DevNode>{node(kUsbDisk), node(kFirewireDisk)}));
    EXPECT_EQ(*snap_.cdromDrives, (std::vector<DevNode>{node(kUsbOptical)}));

    // Each interface path carries its drive's device key, and answers with
    // the storage device number of its node: sdb 1, sdc 2, sr0 0.
    const struct {
        std::string path;
        DevNode drive;
        uint32_t number;
    } cases[] = {{(*snap_.diskInterfaces)[0], node(kUsbDisk), 1},
                 {(*snap_.diskInterfaces)[1], node(kFirewireDisk), 2},
                 {(*snap_.cdromInterfaces)[0], node(kUsbOptical), 0}};
    // For example, sr0 gives 0, so a lookup answering with 0 is a real number, not a failure.
    for (const auto& c : cases) {
        EXPECT_NE(c.path.find(deviceKey(id(c.drive))), std::string::npos) << c.path;
        EXPECT_EQ(platform_->storageDeviceNumber(c.path), c.number) << c.path;
    }
    // A path naming no known device yields nullopt.
    EXPECT_EQ(platform_->storageDeviceNumber("\\\\?\\usbstor#disk&ven_x#none#{53f56307}"), std::nullopt);
}

TEST_F(TestbedSnapshot, HubsWithTheirPortsAndTheKeysThatFindTheBridges) {
    ASSERT_TRUE(snap_.hubs);
    ASSERT_EQ(snap_.hubs->size(), 3u);
    const Hub* root2 = hub(kRootHub2);
    const Hub* external = hub(kExternalHub);
    const Hub* root3 = hub(kRootHub3);
    ASSERT_TRUE(root2 && external && root3);

    // Yields the node's optional driver key, for comparison with a port's key.
    const auto driverKeyOf = [&](const std::string& nodeId) { return snap_.nodes[node(nodeId)].driverKey; };
    // Ports are numbered from 1, so port n is (*h.ports)[n - 1]; a failing ASSERT inside the
    // lambda returns only from the lambda.
    const auto expectPort = [&](const Hub& h, uint32_t port, bool connected, bool isHub,
                                std::optional<std::string> key, const std::string& name) {
        ASSERT_TRUE(h.ports);
        ASSERT_LE(port, h.ports->size());
        const HubPort& p = (*h.ports)[port - 1];
        ASSERT_TRUE(p.connection) << h.interfacePath << " port " << port;
        EXPECT_EQ(p.connection->connected, connected) << h.interfacePath << " port " << port;
        EXPECT_EQ(p.connection->isHub, isHub) << h.interfacePath << " port " << port;
        EXPECT_EQ(p.driverKey, key) << h.interfacePath << " port " << port;
        EXPECT_EQ(p.connectionName, name) << h.interfacePath << " port " << port;
    };
    ASSERT_EQ(root2->ports->size(), 4u);
    // Only a port holding a hub has a connection name: the external hub's interface path without
    // its first four characters.
    expectPort(*root2, 1, true, true, driverKeyOf(kExternalHub), external->interfacePath.substr(4));
    expectPort(*root2, 2, true, false, driverKeyOf(kKeyboard), "");
    // An empty port is not connected and has no driver key.
    expectPort(*root2, 3, false, false, std::nullopt, "");
    ASSERT_EQ(external->ports->size(), 4u);
    expectPort(*external, 3, true, false, driverKeyOf(kDiskBridge), "");
    ASSERT_EQ(root3->ports->size(), 2u);
    expectPort(*root3, 1, true, false, driverKeyOf(kOpticalBridge), "");

    // A bridge's hub key (from its drive's grandparent) occurs in the path of
    // the hub it hangs on and of no other hub.
    const struct {
        std::string drive;
        const Hub* hub;
    } bridges[] = {{kUsbDisk, external}, {kUsbOptical, root3}};
    for (const auto& b : bridges) {
        // The drive's parent is its bridge and the bridge's parent is the hub node, whose hub key
        // is looked for in every hub path.
        const std::string key = hubKey(id(snap_.nodes[snap_.nodes[node(b.drive)].parent].parent));
        for (const Hub& h : *snap_.hubs)
            EXPECT_EQ(h.interfacePath.find(key) != std::string::npos, &h == b.hub)
                << key << " in " << h.interfacePath;
    }
}

TEST_F(TestbedSnapshot, HotPluggingShowsInTheNextSnapshot) {
    // Unplugs the disk bridge after snap_ was taken; snap_ keeps the old paths for the check
    // below.
    bed_.remove(machine::kDiskBridge);
    const DeviceSnapshot after = platform_->snapshot();
    ASSERT_TRUE(after.diskInterfaces);
    // Only the FireWire disk's interface remains.
    EXPECT_EQ(after.diskInterfaces->size(), 1u);
    for (const DeviceNode& n : after.nodes) EXPECT_NE(n.instanceId, kDiskBridge);
    // snap_'s first disk interface was the USB disk behind the removed bridge.
    EXPECT_EQ(platform_->storageDeviceNumber((*snap_.diskInterfaces)[0]), std::nullopt)
        << "the path of an unplugged disk leads nowhere";
}

}  // namespace
