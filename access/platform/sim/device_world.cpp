/*
 * Builds a simulated DeviceSnapshot from an EnclosureConfig. The tree is a root node, a PCI bus, a
 * fixed system disk, then the USB tree of hubs and bridges and, when any bridge is on 1394, a 1394
 * controller with its bridges. TreeBuilder appends nodes, links each into its parent's children
 * and numbers driver keys per setup class. WorldBuilder walks the config, fills the hub port
 * tables and the interface and drive lists, and records in world_.bridges where each bridge
 * landed. emptyDeviceWorld gives the same shape with only the root node and every list present but
 * empty.
 */
#include "access/platform/sim/device_world.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <optional>

#include "access/platform/sim/bridge_identity.h"

namespace hvplatform::sim {
namespace {

// Device setup classes, which name the driver keys.
constexpr const char* kSystemClass = "{4d36e97d-e325-11ce-bfc1-08002be10318}";
constexpr const char* kStorageControllerClass = "{4d36e96a-e325-11ce-bfc1-08002be10318}";
constexpr const char* kUsbClass = "{36fc9e60-c465-11cf-8056-444553540000}";
constexpr const char* kIeee1394Class = "{6bdd1fc1-810f-11d0-bec7-08002be2092f}";
constexpr const char* kDiskDriveClass = "{4d36e967-e325-11ce-bfc1-08002be10318}";
constexpr const char* kCdromClass = "{4d36e965-e325-11ce-bfc1-08002be10318}";

// The bridge's serial is appended after the trailing backslash.
constexpr const char* kBridgeUsbId = "USB\\VID_4856&PID_0710\\";
constexpr const char* kExternalHubId = "USB\\VID_05E3&PID_0608\\";
constexpr const char* kIeee1394Model = "HV&RAID_BRIDGE";

// The cast to unsigned char keeps negative chars out of tolower and toupper.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// The interface path Windows gives a device instance: "\\?\" and the
// identifier in lower case with every '\' turned into '#', then the class.
std::string interfacePath(const std::string& instanceId, const char* interfaceGuid) {
    std::string path = lower(instanceId);
    std::replace(path.begin(), path.end(), '\\', '#');
    return "\\\\?\\" + path + "#" + interfaceGuid;
}

// A product text as a device identifier carries it.
std::string identifierText(const std::string& text) {
    // Every non-alphanumeric character, blanks included, becomes '_', so "H712 RAID" gives
    // "H712_RAID".
    std::string id = upper(text);
    for (char& c : id)
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
    return id;
}

std::string hexNumber(uint32_t value) {
    char buffer[16];
    // Lower-case hex with no padding.
    std::snprintf(buffer, sizeof buffer, "%x", value);
    return buffer;
}

// A per-hub number for the hub identifiers; each is followed by '&', so no
// hub's identifier is a prefix of another's.
std::string hubInstance(std::size_t hub) { return hexNumber(0x2b1c3d40u + static_cast<uint32_t>(hub)); }

class TreeBuilder {
public:
    explicit TreeBuilder(DeviceSnapshot& snapshot) : snapshot_(snapshot) {}

    // Driver keys are counted separately for each setup class, from 0000 upward in the order nodes
    // are added. The first USB-class node gets "<class>\0000" and the next "<class>\0001". Nodes
    // without a class get no key.
    DevNode add(std::string instanceId, DevNode parent, std::optional<std::string> setupClass) {
        DeviceNode node;
        node.instanceId = std::move(instanceId);
        node.parent = parent;
        if (setupClass) {
            char number[8];
            std::snprintf(number, sizeof number, "%04u", counters_[*setupClass]++);
            node.driverKey = *setupClass + "\\" + number;
        }
        // The index is read before push_back, so it is the new node's position.
        const auto index = static_cast<DevNode>(snapshot_.nodes.size());
        snapshot_.nodes.push_back(std::move(node));
        // The parent must already have been added; a child always follows its parent in the list.
        if (parent != kNoNode) snapshot_.nodes[static_cast<std::size_t>(parent)].children.push_back(index);
        return index;
    }

    // The reference is good only until the next add, because push_back may reallocate; callers
    // copy from it at once.
    const DeviceNode& node(DevNode index) const { return snapshot_.nodes[static_cast<std::size_t>(index)]; }

private:
    DeviceSnapshot& snapshot_;
    std::map<std::string, unsigned> counters_;
};

struct HubNodes {
    std::vector<DevNode> nodes;      // by hub index
    std::vector<std::string> paths;  // by hub index
};

class WorldBuilder {
public:
    // Every optional list is made present, so the simulation always reports each list as
    // available, even when it is empty. world_.bridges gets one location per config bridge, at the
    // same index.
    explicit WorldBuilder(const EnclosureConfig& config) : config_(config), tree_(world_.snapshot) {
        world_.snapshot.diskInterfaces.emplace();
        world_.snapshot.cdromInterfaces.emplace();
        world_.snapshot.hubs.emplace();
        world_.snapshot.diskDrives.emplace();
        world_.snapshot.cdromDrives.emplace();
        world_.bridges.resize(config.bridges.size());
    }

    DeviceWorld build() {
        // Added first, the root is node 0, which is why the PCI bus names parent 0.
        tree_.add("HTREE\\ROOT\\0", kNoNode, std::nullopt);
        const DevNode pciBus = tree_.add("ACPI\\PNP0A08\\0", 0, kSystemClass);
        addSystemDisk(pciBus);
        // Without hubs no USB controller exists, and USB bridges keep a default location.
        if (!config_.hubs.empty()) addUsb(pciBus);
        if (std::any_of(config_.bridges.begin(), config_.bridges.end(),
                        [](const BridgeConfig& b) { return b.bus == Bus::Ieee1394; }))
            add1394(pciBus);
        return std::move(world_);
    }

private:
    void addSystemDisk(DevNode pciBus) {
        const DevNode controller = tree_.add("PCI\\VEN_4856&DEV_0010&SUBSYS_00000000&REV_00\\3&11583659&0&FA",
                                             pciBus, kStorageControllerClass);
        const std::string id = "SCSI\\DISK&VEN_ATA&PROD_SIMULATED_SYSTEM\\4&2c1e5f0a&0&000000";
        const DevNode disk = tree_.add(id, controller, kDiskDriveClass);
        world_.systemDiskPath = interfacePath(id, kDiskInterfaceGuid);
        world_.snapshot.diskInterfaces->push_back(world_.systemDiskPath);
        world_.snapshot.diskDrives->push_back(disk);
    }

    // The host controller, the root hub, and everything on the hubs' ports,
    // depth first in port order. The walk keeps its own stack, so a chain of
    // hubs as deep as the file makes it costs no call depth.
    void addUsb(DevNode pciBus) {
        const DevNode controller =
            tree_.add("PCI\\VEN_4856&DEV_0020&SUBSYS_00000000&REV_00\\3&11583659&0&E8", pciBus, kUsbClass);
        // A hub that cannot be reached from hub 0 keeps kNoNode, and its Hub entry keeps no path
        // and no port table.
        hubs_.nodes.assign(config_.hubs.size(), kNoNode);
        hubs_.paths.assign(config_.hubs.size(), {});
        world_.snapshot.hubs->resize(config_.hubs.size());
        const std::vector<std::vector<Attached>> attached = attachments();

        struct Visit {
            std::size_t hub;
            int nextPort;
        };
        std::vector<Visit> pending;
        // Hub 0 is the root hub; external hubs use "5&" where it uses "4&".
        addHub(0, "USB\\ROOT_HUB20\\4&" + hubInstance(0) + "&0", controller);
        pending.push_back({0, 1});
        while (!pending.empty()) {
            // `visit` refers into `pending`, which the push_back below may reallocate. That is why
            // the hub is copied and the port advanced before it.
            Visit& visit = pending.back();
            const std::size_t hub = visit.hub;
            if (visit.nextPort > config_.hubs[hub].ports) {
                pending.pop_back();
                continue;
            }
            const int port = visit.nextPort++;
            // Port tables have ports+1 entries, so a port number indexes them directly.
            const Attached& on = attached[hub][static_cast<std::size_t>(port)];
            // A hub on a port hides a bridge that names the same port.
            if (on.hub != kNothing) {
                const std::string id =
                    kExternalHubId + ("5&" + hubInstance(on.hub) + "&0&" + std::to_string(port));
                addHub(on.hub, id, hubs_.nodes[hub]);
                HubPort& slot = portSlot(hub, port);
                slot.connection = HubConnection{true, true};
                // substr(4) removes the four characters of the "\\?\" prefix.
                slot.connectionName = hubs_.paths[on.hub].substr(4);  // without "\\?\"
                slot.driverKey = tree_.node(hubs_.nodes[on.hub]).driverKey;
                // The child hub's ports are walked before this hub's remaining ports. Each hub
                // index fills at most one slot and hub 0 fills none, so each hub is added at most
                // once and hubs in a cycle are never reached.
                pending.push_back({on.hub, 1});  // `visit` is not used after this
            } else if (on.bridge != kNothing) {
                addUsbBridge(hub, port, on.bridge);
            }
        }
    }

    static constexpr std::size_t kNothing = static_cast<std::size_t>(-1);
    // What is plugged into one hub port: a hub, a bridge, or nothing.
    struct Attached {
        std::size_t hub = kNothing;
        std::size_t bridge = kNothing;
    };

    // [hub][port] -> what is plugged in, found in one pass over the file.
    std::vector<std::vector<Attached>> attachments() const {
        std::vector<std::vector<Attached>> attached(config_.hubs.size());
        for (std::size_t h = 0; h < config_.hubs.size(); ++h)
            attached[h].resize(static_cast<std::size_t>(config_.hubs[h].ports) + 1);
        const auto slot = [&](int hub, int port) -> Attached* {
            // A hub or port number out of range is ignored.
            if (hub < 0 || static_cast<std::size_t>(hub) >= attached.size()) return nullptr;
            auto& ports = attached[static_cast<std::size_t>(hub)];
            if (port < 1 || static_cast<std::size_t>(port) >= ports.size()) return nullptr;
            return &ports[static_cast<std::size_t>(port)];
        };
        // Hub 0's own parent fields are never read. The first claimant of a slot wins; a later hub
        // or bridge naming the same slot is left out.
        for (std::size_t i = 1; i < config_.hubs.size(); ++i)
            if (Attached* a = slot(config_.hubs[i].parent, config_.hubs[i].parentPort);
                a && a->hub == kNothing)
                a->hub = i;
        for (std::size_t b = 0; b < config_.bridges.size(); ++b) {
            const BridgeConfig& bridge = config_.bridges[b];
            if (bridge.bus != Bus::Usb) continue;
            if (Attached* a = slot(bridge.hub, bridge.hubPort); a && a->bridge == kNothing) a->bridge = b;
        }
        return attached;
    }

    void addHub(std::size_t hub, const std::string& id, DevNode parent) {
        hubs_.nodes[hub] = tree_.add(id, parent, kUsbClass);
        hubs_.paths[hub] = interfacePath(id, kHubInterfaceGuid);
        Hub& entry = (*world_.snapshot.hubs)[hub];
        entry.interfacePath = hubs_.paths[hub];
        entry.ports.emplace(static_cast<std::size_t>(config_.hubs[hub].ports));
        // Every port starts as empty with an empty name and no driver key, until a hub or bridge
        // fills it.
        for (auto& port : *entry.ports) {
            port.connection = HubConnection{};
            port.connectionName = "";
        }
    }

    void addUsbBridge(std::size_t hub, int port, std::size_t b) {
        const BridgeConfig& bridge = config_.bridges[b];
        // The USB device node comes first and the storage node goes under it.
        const DevNode device = tree_.add(kBridgeUsbId + bridge.serial, hubs_.nodes[hub], kUsbClass);
        HubPort& slot = portSlot(hub, port);
        slot.connection = HubConnection{true, false};
        slot.driverKey = tree_.node(device).driverKey;
        BridgeLocation& location = world_.bridges[b];
        location.hubPath = hubs_.paths[hub];
        location.hubPort = static_cast<uint32_t>(port);
        const std::string kind = bridge.presentsAs == PresentsAs::Optical ? "CDROM" : "DISK";
        // Only the vendor, product and revision pass through identifierText; the serial goes in as
        // given. For example, chip h712 with serial "ab" as unit 0 gives
        // "USBSTOR\DISK&VEN_HV&PROD_H712_RAID&REV_0100\ab&0".
        const std::string id = "USBSTOR\\" + kind + "&VEN_" + identifierText(kInquiryVendor) + "&PROD_" +
                               identifierText(inquiryProduct(bridge.chip)) + "&REV_" +
                               identifierText(kInquiryRevision) + "\\" + bridge.serial + "&" +
                               std::to_string(unitNumber(b));
        addStorage(b, id, device);
    }

    void add1394(DevNode pciBus) {
        const DevNode controller = tree_.add("PCI\\VEN_4856&DEV_0030&SUBSYS_00000000&REV_00\\3&11583659&0&F0",
                                             pciBus, kIeee1394Class);
        for (std::size_t b = 0; b < config_.bridges.size(); ++b) {
            const BridgeConfig& bridge = config_.bridges[b];
            if (bridge.bus != Bus::Ieee1394) continue;
            const std::string guid = guidText(bridge.serial);
            const DevNode device =
                tree_.add(std::string("1394\\") + kIeee1394Model + "\\" + guid, controller, kIeee1394Class);
            const std::string id =
                std::string("SBP2\\") + kIeee1394Model + "&LUN" + std::to_string(unitNumber(b)) + "\\" + guid;
            addStorage(b, id, device);
        }
    }

    void addStorage(std::size_t b, const std::string& id, DevNode parent) {
        const bool optical = config_.bridges[b].presentsAs == PresentsAs::Optical;
        const DevNode node = tree_.add(id, parent, optical ? kCdromClass : kDiskDriveClass);
        BridgeLocation& location = world_.bridges[b];
        location.storageNode = node;
        location.interfacePath = interfacePath(id, optical ? kCdromInterfaceGuid : kDiskInterfaceGuid);
        (optical ? *world_.snapshot.cdromInterfaces : *world_.snapshot.diskInterfaces)
            .push_back(location.interfacePath);
        (optical ? *world_.snapshot.cdromDrives : *world_.snapshot.diskDrives).push_back(node);
    }

    // Bridges that share a name on one bus are units of one device: the
    // first is unit 0, the next unit 1, and so on, so their paths differ.
    unsigned unitNumber(std::size_t b) const {
        const BridgeConfig& bridge = config_.bridges[b];
        unsigned unit = 0;
        // Counts earlier bridges on the same bus with the same name, so USB serials "AB", "ab" and
        // "cd" give units 0, 1 and 0.
        for (std::size_t i = 0; i < b; ++i)
            if (config_.bridges[i].bus == bridge.bus && deviceName(config_.bridges[i]) == deviceName(bridge))
                ++unit;
        return unit;
    }

    // What names a bridge's device: a USB serial without regard to case, a
    // 1394 GUID as a number ("1" and "0001" are one GUID).
    static std::string deviceName(const BridgeConfig& bridge) {
        return bridge.bus == Bus::Ieee1394 ? guidText(bridge.serial) : lower(bridge.serial);
    }

    // A 1394 GUID: 16 hexadecimal digits.
    static std::string guidText(const std::string& serial) {
        // A short serial is zero-padded to 16 digits, so "1a" gives "000000000000001A". A longer
        // one keeps all its characters, and none is checked to be hex.
        return std::string(16 - std::min<std::size_t>(serial.size(), 16), '0') + upper(serial);
    }

    HubPort& portSlot(std::size_t hub, int port) {
        // Ports are numbered from 1 and entries from 0. The hub's port table must already exist.
        return (*(*world_.snapshot.hubs)[hub].ports)[static_cast<std::size_t>(port - 1)];
    }

    const EnclosureConfig& config_;
    DeviceWorld world_;
    // Declared after world_, so it is built after the snapshot it refers to. build() moves world_
    // out, so one builder serves one build.
    TreeBuilder tree_;
    HubNodes hubs_;
};

}  // namespace

DeviceWorld emptyDeviceWorld() {
    DeviceWorld world;
    DeviceSnapshot& s = world.snapshot;
    // The root node has no parent, no children and no driver key.
    s.nodes.push_back(DeviceNode{"HTREE\\ROOT\\0", kNoNode, {}, std::nullopt});
    s.diskInterfaces.emplace();
    s.cdromInterfaces.emplace();
    s.hubs.emplace();
    s.diskDrives.emplace();
    s.cdromDrives.emplace();
    return world;
}

// The temporary builder holds a reference to `config`, which outlives it for the length of this
// call.
DeviceWorld buildDeviceWorld(const EnclosureConfig& config) { return WorldBuilder(config).build(); }

}  // namespace hvplatform::sim
