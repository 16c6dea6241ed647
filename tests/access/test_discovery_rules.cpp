// The string and tree rules of discovery on hand-built device worlds: what
// the enclosure file cannot express (failing hub queries, long names, odd
// identifiers, the order of the device-tree walk, the mutex).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "access/bridge_table.h"
#include "access/discovery.h"
#include "access/platform/platform.h"

namespace {

using hvplatform::DeviceSnapshot;
using hvplatform::DevNode;

constexpr const char* kDiskClassGuid = "#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
constexpr const char* kHubClassGuid = "#{f18a0e88-c30c-11d0-8815-00a0c906bed8}";

// A platform over a fixed snapshot: every storage device answers INQUIRY as
// an h712 bridge and nothing else; hub ports answer the descriptors given to them.
class WorldPlatform : public hvplatform::Platform {
public:
    DeviceSnapshot world;
    bool admin = false;
    std::map<std::pair<std::string, uint32_t>, std::string> descriptors;
    std::vector<std::string> log;  // "snapshot", "lock NAME", "unlock NAME", "descriptor PATH PORT"
    std::vector<hvplatform::UsbSetupPacket> setups;

    DeviceSnapshot snapshot() override {
        log.push_back("snapshot");
        return world;
    }
    hvplatform::PassThroughResult scsiPassThrough(const std::string&, hvplatform::Direction,
                                                  const uint8_t* cdb, std::size_t, uint8_t* buffer,
                                                  uint32_t length, uint32_t) override {
        log.push_back("command");
        if (cdb[0] != 0x12 || length < 40) return {};
        std::memset(buffer, 0, length);
        std::memcpy(buffer + 36, "h712", 4);
        return {true, 40};
    }
    bool usbDescriptorRequest(const std::string& hubPath, uint32_t port,
                              const hvplatform::UsbSetupPacket& setup, uint8_t* out,
                              std::size_t length) override {
        log.push_back("descriptor " + hubPath + " " + std::to_string(port));
        setups.push_back(setup);
        const auto it = descriptors.find({hubPath, port});
        if (it == descriptors.end()) return false;
        std::memset(out, 0, length);
        std::memcpy(out, it->second.data(), std::min(length, it->second.size()));
        return true;
    }
    std::optional<uint32_t> storageDeviceNumber(const std::string&) override { return std::nullopt; }
    bool lockNamedMutex(const std::string& name) override {
        log.push_back("lock " + name);
        return true;
    }
    void unlockNamedMutex(const std::string& name) override { log.push_back("unlock " + name); }
    bool isAdministrator() override { return admin; }
    std::optional<std::array<uint8_t, 4>> systemDiskSignature() override { return std::nullopt; }
    std::optional<bool> holdsSystemDisk(const std::string&) override { return std::nullopt; }
};

// Builds a world of root hubs and USB storage bridges in the Windows shape.
class WorldBuilder {
public:
    WorldBuilder() {
        world_.nodes.push_back({"HTREE\\ROOT\\0", hvplatform::kNoNode, {}, std::nullopt});
        world_.diskInterfaces.emplace();
        world_.cdromInterfaces.emplace();
        world_.hubs.emplace();
        world_.diskDrives.emplace();
        world_.cdromDrives.emplace();
    }

    DevNode node(const std::string& id, DevNode parent, std::optional<std::string> driverKey = std::nullopt) {
        const auto index = static_cast<DevNode>(world_.nodes.size());
        world_.nodes.push_back({id, parent, {}, std::move(driverKey)});
        if (parent != hvplatform::kNoNode)
            world_.nodes[static_cast<std::size_t>(parent)].children.push_back(index);
        return index;
    }

    // A root hub with `ports` empty ports; answers its index in the hub list.
    std::size_t rootHub(const std::string& id, int ports) {
        const DevNode hubNode = node(id, 0, "{hub}\\" + id);
        std::string path = lower(id);
        std::replace(path.begin(), path.end(), '\\', '#');
        hvplatform::Hub hub;
        hub.interfacePath = "\\\\?\\" + path + kHubClassGuid;
        hub.ports.emplace(static_cast<std::size_t>(ports));
        for (auto& port : *hub.ports) {
            port.connection = hvplatform::HubConnection{};
            port.connectionName = "";
        }
        world_.hubs->push_back(hub);
        hubNodes_.push_back(hubNode);
        return world_.hubs->size() - 1;
    }

    // A USB bridge on a hub port whose disk has the given instance id tail.
    void usbDisk(std::size_t hub, int port, const std::string& usbId, const std::string& diskId) {
        const std::string key = "{36fc9e60-c465-11cf-8056-444553540000}\\" + std::to_string(nextKey_++);
        const DevNode bridge = node(usbId, hubNodes_[hub], key);
        const DevNode disk = node(diskId, bridge);
        world_.diskDrives->push_back(disk);
        std::string path = lower(diskId);
        std::replace(path.begin(), path.end(), '\\', '#');
        std::replace(path.begin(), path.end(), '/', '#');
        world_.diskInterfaces->push_back("\\\\?\\" + path + kDiskClassGuid);
        auto& hubPort = (*world_.hubs)[hub].ports->at(static_cast<std::size_t>(port - 1));
        hubPort.connection = hvplatform::HubConnection{true, false};
        hubPort.driverKey = key;
    }

    hvplatform::HubPort& port(std::size_t hub, int port) {
        return (*world_.hubs)[hub].ports->at(static_cast<std::size_t>(port - 1));
    }
    DeviceSnapshot& world() { return world_; }
    const std::string& hubPath(std::size_t hub) const { return (*world_.hubs)[hub].interfacePath; }

private:
    static std::string lower(std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }
    DeviceSnapshot world_;
    std::vector<DevNode> hubNodes_;
    int nextKey_ = 1;
};

class DiscoveryRules : public ::testing::Test {
protected:
    void install(WorldBuilder& builder, bool admin = false) {
        auto owned = std::make_unique<WorldPlatform>();
        owned->world = builder.world();
        owned->admin = admin;
        platform_ = owned.get();
        hvplatform::setPlatform(std::move(owned));
    }
    void TearDown() override { hvplatform::setPlatform(nullptr); }

    int32_t discover() { return enumerateBridges(names_, kMaxBridges); }

    WorldPlatform* platform_ = nullptr;
    char names_[kMaxBridges][kBridgeNameListEntry] = {};
};

TEST(ContainsNoCase, ComparesWithoutCaseAtEveryPosition) {
    struct Case {
        const char* text;
        const char* part;
        int answer;
    };
    const Case cases[] = {
        {"\\\\?\\USBSTOR#Disk", "usbstor", 1},
        {"\\\\?\\sbp2#x", "SBP2", 1},
        {"abc", "", 1},
        {"", "", 1},
        {"ab", "abc", 0},
        {"usbsto", "usbstor", 0},
        {"xxsbp2", "sbp2", 1},
        {"\\\\?\\scsi#disk", "usbstor", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(containsNoCase(c.text, c.part), c.answer) << c.text << " / " << c.part;
}

TEST(DeviceIdForDriverKey, WalksDepthFirstAndComparesWithoutCase) {
    WorldBuilder b;
    const DevNode first = b.node("PCI\\A", 0);
    const DevNode deep = b.node("PCI\\A\\DEEP", first);
    b.node("PCI\\A\\DEEP\\LEAF", deep, "{key}\\0007");
    b.node("PCI\\B", 0, "{KEY}\\0007");  // a shallower node later in the walk
    b.node("PCI\\C", 0, "{other}\\0001");
    const DeviceSnapshot& world = b.world();

    EXPECT_EQ(deviceIdForDriverKey(world, "{Key}\\0007"), "PCI\\A\\DEEP\\LEAF");
    EXPECT_EQ(deviceIdForDriverKey(world, "{other}\\0001"), "PCI\\C");
    EXPECT_EQ(deviceIdForDriverKey(world, "{missing}\\0001"), std::nullopt);
    EXPECT_EQ(deviceIdForDriverKey(DeviceSnapshot{}, "{key}\\0007"), std::nullopt);

    DeviceSnapshot looped = world;
    looped.nodes[static_cast<std::size_t>(deep)].children.push_back(first);  // a malformed tree
    EXPECT_EQ(deviceIdForDriverKey(looped, "{missing}"), std::nullopt);
}

TEST_F(DiscoveryRules, NoAdminKeepsAcceptedDescriptorsOnly) {
    const char* chips[] = {"h766", "h769", "h765", "h749", "h712", "h713", "h716", "H712", "x712"};
    WorldBuilder b;
    const std::size_t hub = b.rootHub("USB\\ROOT_HUB30\\4&2F3B1A&0&0", 10);
    for (int i = 0; i < 9; ++i) {
        const std::string serial = "000" + std::to_string(i);
        b.usbDisk(hub, i + 1, "USB\\VID_1A2B&PID_0712\\" + serial,
                  "USBSTOR\\DISK&VEN_HV&PROD_BRIDGE&REV_0100\\" + serial + "&0");
    }
    install(b);
    for (int i = 0; i < 9; ++i)
        platform_->descriptors[{b.hubPath(hub), static_cast<uint32_t>(i + 1)}] = chips[i];

    ASSERT_EQ(discover(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_STREQ(names_[i], ("usb\\vid_1a2b&pid_0712\\000" + std::to_string(i)).c_str());
        EXPECT_EQ(bridgeTable[i].HubPort, i + 1);
        EXPECT_EQ(bridgeTable[i].Bus, kBusUsb);
        EXPECT_STREQ(bridgeTable[i].HubId, "root_hub30#4&2f3b1a&0&0");
        EXPECT_STREQ(bridgeTable[i].HubPath, b.hubPath(hub).c_str());
    }
    EXPECT_EQ(bridgeCount, 6);
    for (const auto& setup : platform_->setups) {
        EXPECT_EQ(setup.requestType, 0x80);
        EXPECT_EQ(setup.request, 0x06);
        EXPECT_EQ(setup.value, 0x8002);
        EXPECT_EQ(setup.index, 0);
        EXPECT_EQ(setup.length, 16);
    }
    for (const auto& entry : platform_->log) EXPECT_NE(entry, "command") << "no command without rights";
}

TEST_F(DiscoveryRules, OneSnapshotPerRunTakenUnderTheMutex) {
    WorldBuilder b;
    const std::size_t hub = b.rootHub("USB\\ROOT_HUB30\\4&1&0&0", 2);
    b.usbDisk(hub, 1, "USB\\VID_1A2B&PID_0712\\0001", "USBSTOR\\DISK&VEN_HV&PROD_B&REV_1\\0001&0");
    install(b);
    platform_->descriptors[{b.hubPath(hub), 1}] = "h712";

    ASSERT_EQ(discover(), 1);
    const std::vector<std::string> head(platform_->log.begin(), platform_->log.begin() + 3);
    EXPECT_EQ(head, (std::vector<std::string>{"lock HVUSBAcess", "snapshot", "unlock HVUSBAcess"}));
    EXPECT_EQ(std::count(platform_->log.begin(), platform_->log.end(), "snapshot"), 1);

    // Without a disk interface list the walk cannot run, and still lets the mutex go.
    platform_->world.diskInterfaces.reset();
    platform_->log.clear();
    EXPECT_EQ(discover(), -1);
    EXPECT_EQ(bridgeCount, 0);
    EXPECT_EQ(platform_->log, (std::vector<std::string>{"lock HVUSBAcess", "snapshot", "unlock HVUSBAcess"}));
}

TEST_F(DiscoveryRules, FailingPortQueriesPrintAndTheMappingGoesOn) {
    WorldBuilder b;
    const std::size_t hub = b.rootHub("USB\\ROOT_HUB30\\4&1&0&0", 5);
    b.usbDisk(hub, 4, "USB\\VID_1A2B&PID_0712\\0001", "USBSTOR\\DISK&VEN_HV&PROD_B&REV_1\\0001&0");
    b.port(hub, 1).connection.reset();                                   // connection information fails
    b.port(hub, 2).connection = hvplatform::HubConnection{true, false};  // no driver key
    b.port(hub, 3).connection = hvplatform::HubConnection{true, false};
    b.port(hub, 3).driverKey = "{no-such-node}\\0001";  // a key no node carries
    b.port(hub, 4).connectionName.reset();              // the bridge's connection name fails
    // Port 5 holds a device whose id also occurs in the bridge's name: the
    // port loop has ended at the bridge's own port before it.
    const std::string laterKey = "{36fc9e60-c465-11cf-8056-444553540000}\\0099";
    b.node("USB\\VID_1A2B&PID_0712\\000", 1, laterKey);
    b.port(hub, 5).connection = hvplatform::HubConnection{true, false};
    b.port(hub, 5).driverKey = laterKey;
    install(b);
    platform_->descriptors[{b.hubPath(hub), 4}] = "h712";

    testing::internal::CaptureStdout();
    const int32_t found = discover();
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(found, 1);
    EXPECT_EQ(bridgeTable[0].HubPort, 4);
    EXPECT_EQ(printed,
              " *** ERROR *** Node connection information not returned\n"
              " *** ERROR *** Node connection name not returned\n");
}

TEST_F(DiscoveryRules, HubThatCannotBeOpenedOrQueriedEndsTheWholeMapping) {
    struct Case {
        const char* what;
        void (*fail)(hvplatform::Hub&);
    };
    const Case cases[] = {
        {"cannot be opened", [](hvplatform::Hub& h) { h.opens = false; }},
        {"no node information", [](hvplatform::Hub& h) { h.ports.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorldBuilder b;
        const std::size_t first = b.rootHub("USB\\ROOT_HUB30\\4&1&0&0", 2);
        const std::size_t second = b.rootHub("USB\\ROOT_HUB30\\4&2&0&0", 2);
        b.usbDisk(first, 2, "USB\\VID_1A2B&PID_0712\\0001", "USBSTOR\\DISK&VEN_HV&PROD_B&REV_1\\0001&0");
        b.usbDisk(second, 1, "USB\\VID_1A2B&PID_0712\\0002", "USBSTOR\\DISK&VEN_HV&PROD_B&REV_1\\0002&0");
        c.fail(b.world().hubs->at(first));
        install(b);
        platform_->descriptors[{b.hubPath(first), 2}] = "h712";
        platform_->descriptors[{b.hubPath(second), 1}] = "h712";

        // Neither bridge is mapped, not even the one on the sound hub: the
        // first asks port 0 of its hub, the second port 0 of no hub at all.
        EXPECT_EQ(discover(), 0);
        std::vector<std::string> asked;
        for (const auto& entry : platform_->log)
            if (entry.starts_with("descriptor ")) asked.push_back(entry);
        EXPECT_EQ(asked,
                  (std::vector<std::string>{"descriptor " + b.hubPath(first) + " 0", "descriptor  0"}));
    }
}

TEST_F(DiscoveryRules, EverySlashOfTheKeyIsReplacedWithoutRights) {
    WorldBuilder b;
    const std::size_t hub = b.rootHub("USB\\ROOT_HUB30\\4&1&0&0", 2);
    // An identifier with two slashes: its interface path carries '#' for both.
    b.usbDisk(hub, 1, "USB\\VID_1A2B&PID_0712\\0001", "USBSTOR\\DISK&VEN_A/B&PROD_C/D&REV_1\\0001&0");
    install(b);
    platform_->descriptors[{b.hubPath(hub), 1}] = "h712";

    ASSERT_EQ(discover(), 1);
    EXPECT_STREQ(names_[0], "usb\\vid_1a2b&pid_0712\\0001");
    EXPECT_EQ(bridgeTable[0].HubPort, 1);
}

TEST_F(DiscoveryRules, NameThatDoesNotFitTheListLeavesTheBridgeOut) {
    WorldBuilder b;
    const std::size_t hub = b.rootHub("USB\\ROOT_HUB30\\4&1&0&0", 3);
    const std::string longSerial(50, 'S');  // "usb\vid_1a2b&pid_0712\" + 50: 72 characters
    const std::string fitting(41, 'F');     // 63 characters: fits with its terminator
    b.usbDisk(hub, 1, "USB\\VID_1A2B&PID_0712\\" + longSerial, "USBSTOR\\DISK&VEN_HV&PROD_B&REV_1\\L&0");
    b.usbDisk(hub, 2, "USB\\VID_1A2B&PID_0712\\" + fitting, "USBSTOR\\DISK&VEN_HV&PROD_B&REV_1\\F&0");
    install(b);
    platform_->descriptors[{b.hubPath(hub), 1}] = "h712";
    platform_->descriptors[{b.hubPath(hub), 2}] = "h712";

    testing::internal::CaptureStderr();
    const int32_t found = discover();
    const std::string warned = testing::internal::GetCapturedStderr();
    ASSERT_EQ(found, 1);
    EXPECT_EQ(std::string(names_[0]), "usb\\vid_1a2b&pid_0712\\" + std::string(41, 'f'));
    EXPECT_EQ(std::strlen(names_[0]), 63u);
    EXPECT_NE(warned.find("left out"), std::string::npos);
    EXPECT_NE(warned.find(std::string(50, 's')), std::string::npos) << "the line names the whole identifier";
}

TEST_F(DiscoveryRules, WithRightsAFirstSlashOnlyKeyMatchesNoPath) {
    WorldBuilder b;
    const std::size_t hub = b.rootHub("USB\\ROOT_HUB30\\4&1&0&0", 2);
    b.usbDisk(hub, 1, "USB\\VID_1A2B&PID_0712\\0001", "USBSTOR\\DISK&VEN_A/B&PROD_C/D&REV_1\\0001&0");
    b.usbDisk(hub, 2, "USB\\VID_1A2B&PID_0712\\0002", "USBSTOR\\DISK&VEN_HV&PROD_B&REV_1\\0002&0");
    install(b, /*admin=*/true);

    // The second slash stays in the class record's key, so the first bridge
    // matches no record: it is kept, with an empty name.
    ASSERT_EQ(discover(), 2);
    EXPECT_STREQ(names_[0], "");
    EXPECT_STREQ(bridgeTable[0].HubId, "");
    EXPECT_STREQ(names_[1], "usb\\vid_1a2b&pid_0712\\0002");
    EXPECT_EQ(bridgeTable[1].HubPort, 2);
    EXPECT_TRUE(platform_->setups.empty()) << "no descriptor test with rights";
}

TEST_F(DiscoveryRules, ClassListsNameTheBridgesWithRights) {
    WorldBuilder b;
    const std::size_t hub = b.rootHub("USB\\ROOT_HUB30\\4&1&0&0", 4);
    // 0: two class records match its path; the later one names it.
    b.usbDisk(hub, 1, "USB\\VID_1A2B&PID_0712\\0001", "USBSTOR\\DISK&VEN_HV&PROD_B&REV_1\\0001&0");
    const DevNode other = b.node("USB\\VID_1A2B&PID_0712\\9999", 1);
    b.world().diskDrives->push_back(b.node("USBSTOR\\DISK&VEN_HV&PROD_B&REV_1\\0001", other));
    // 1: the bus name in upper case in the path is still a USB candidate.
    b.usbDisk(hub, 2, "USB\\VID_1A2B&PID_0712\\0002", "USBSTOR\\DISK&VEN_HV&PROD_B&REV_1\\0002&0");
    std::string& upper = b.world().diskInterfaces->back();
    upper.replace(upper.find("usbstor"), 7, "USBSTOR");
    // 2: a class identifier whose bus prefix is in lower case is no record.
    b.usbDisk(hub, 3, "USB\\VID_1A2B&PID_0712\\0003", "usbstor\\disk&ven_hv&prod_b&rev_1\\0003&0");
    // 3: an IEEE 1394 bridge, its path's bus name in upper case.
    const DevNode host = b.node("PCI\\VEN_104C&DEV_8023\\4&1F2E&0&10F0", 0);
    const DevNode unit = b.node("1394\\0001A2B3C4D5E6F7", host);
    b.world().diskDrives->push_back(b.node("SBP2\\HV&BRIDGE&LUN0\\1394_0001A2B3C4D5E6F7", unit));
    b.world().diskInterfaces->push_back(std::string("\\\\?\\SBP2#hv&bridge&lun0#1394_0001a2b3c4d5e6f7") +
                                        kDiskClassGuid);
    install(b, /*admin=*/true);

    ASSERT_EQ(discover(), 4);
    struct Expected {
        const char* name;
        const char* hubId;
        int32_t bus;
    };
    const Expected expected[] = {
        {"usb\\vid_1a2b&pid_0712\\9999", "root_hub30#4&1&0&0", kBusUsb},
        {"usb\\vid_1a2b&pid_0712\\0002", "root_hub30#4&1&0&0", kBusUsb},
        {"", "", kBusUsb},
        {"1394\\0001a2b3c4d5e6f7", "ven_104c&dev_8023#4&1f2e&0&10f0", kBusIeee1394},
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(names_[i], expected[i].name);
        EXPECT_STREQ(bridgeTable[i].HubId, expected[i].hubId);
        EXPECT_EQ(bridgeTable[i].Bus, expected[i].bus);
    }
}

TEST_F(DiscoveryRules, PortsWithAHubOrWithoutADeviceAreSkipped) {
    const hvplatform::HubConnection skipped[] = {{true, true}, {false, false}};
    for (const auto& connection : skipped) {
        WorldBuilder b;
        const std::size_t hub = b.rootHub("USB\\ROOT_HUB30\\4&1&0&0", 3);
        b.usbDisk(hub, 3, "USB\\VID_1A2B&PID_0712\\0001", "USBSTOR\\DISK&VEN_HV&PROD_B&REV_1\\0001&0");
        // Port 1 carries the bridge's own driver key: only the skip keeps it from matching.
        b.port(hub, 1).connection = connection;
        b.port(hub, 1).driverKey = b.port(hub, 3).driverKey;
        install(b, /*admin=*/true);

        ASSERT_EQ(discover(), 1);
        EXPECT_EQ(bridgeTable[0].HubPort, 3)
            << "hub " << connection.isHub << ", connected " << connection.connected;
    }
}

}  // namespace
