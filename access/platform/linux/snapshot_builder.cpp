/*
 * Turns an inventory of USB devices, FireWire devices and storage devices into a snapshot tree of
 * device nodes, plus the routes that lead its storage and hub interface paths back to device nodes
 * and sysfs names. Builder::build adds nodes in a fixed order: the root, then each USB tree
 * depth-first from roots sorted by bus, then FireWire hosts with their devices and units, and last
 * the storage and hub lists, which read the nodes already added. A node's index is its place in
 * the snapshot's node vector, so every parent precedes its children. Driver keys come from
 * per-class counters in insertion order, so changing the order of the adds changes the keys.
 */
#include "access/platform/linux/snapshot_builder.h"

#include <algorithm>
#include <tuple>

#include "access/platform/linux/storage_number.h"

namespace hvplatform::linuxsys {
namespace {

using linuxids::StorageKind;

// A hub descriptor counts its ports in one byte; a larger count or port in
// sysfs is not a real one.
constexpr uint32_t kMaxHubPorts = 255;

class Builder {
public:
    // Every USB entry starts at kNoNode; one never reached from a root keeps it, and listHubs
    // skips it.
    explicit Builder(const Inventory& inventory) : inv_(inventory), usbNode_(inventory.usb.size(), kNoNode) {}

    BuiltSnapshot build() {
        // The root goes first so it takes index 0, which addFirewire uses as the parent of every
        // host; with no class it gets no driver key.
        addNode(std::string(linuxids::kRootNodeId), kNoNode, {});
        for (int root : usbRootsByBus()) addUsbDevice(root, 0);
        addFirewire();
        listStorageInterfaces();
        // Both list steps run last because they read instance ids and driver keys of nodes the
        // earlier steps added.
        listHubs();
        return std::move(out_);
    }

private:
    struct StorageNode {
        int storage;
        DevNode node;
    };

    // Appends a node and links it under its parent. Each class has its own counter starting at
    // zero, so the first two USB nodes get counts 0 and 1 and the first disk node count 0,
    // whatever came between them.
    DevNode addNode(std::string id, DevNode parent, std::string_view driverClass) {
        auto& nodes = out_.snapshot.nodes;
        const auto index = static_cast<DevNode>(nodes.size());
        DeviceNode node;
        node.instanceId = std::move(id);
        node.parent = parent;
        if (!driverClass.empty())
            node.driverKey = linuxids::driverKey(driverClass, classCount_[std::string(driverClass)]++);
        nodes.push_back(std::move(node));
        if (parent != kNoNode) nodes[parent].children.push_back(index);
        return index;
    }

    std::vector<int> usbRootsByBus() const {
        std::vector<int> roots;
        for (int i = 0; i < static_cast<int>(inv_.usb.size()); ++i)
            if (inv_.usb[i].parent == kNone) roots.push_back(i);
        // Ties on bus number fall back to the sysname, so the order does not hang on the
        // inventory's order.
        std::sort(roots.begin(), roots.end(), [&](int a, int b) {
            return std::tie(inv_.usb[a].busnum, inv_.usb[a].sysname) <
                   std::tie(inv_.usb[b].busnum, inv_.usb[b].sysname);
        });
        return roots;
    }

    std::vector<int> usbChildrenByPort(int hub) const {
        std::vector<int> children;
        for (int i = 0; i < static_cast<int>(inv_.usb.size()); ++i)
            if (inv_.usb[i].parent == hub) children.push_back(i);
        // Children are visited in port order, which sets their node indices and USB driver keys.
        std::sort(children.begin(), children.end(),
                  [&](int a, int b) { return inv_.usb[a].port < inv_.usb[b].port; });
        return children;
    }

    // The storage devices of one bridge, by LUN.
    std::vector<int> storageOf(int StorageDevice::*owner, int index) const {
        std::vector<int> found;
        for (int i = 0; i < static_cast<int>(inv_.storage.size()); ++i)
            if (inv_.storage[i].*owner == index) found.push_back(i);
        // Ties on LUN fall back to the kernel name.
        std::sort(found.begin(), found.end(), [&](int a, int b) {
            return std::tie(inv_.storage[a].lun, inv_.storage[a].kernelName) <
                   std::tie(inv_.storage[b].lun, inv_.storage[b].kernelName);
        });
        return found;
    }

    // Any kind other than Disk is filed under the CD-ROM class.
    static std::string_view storageClass(StorageKind kind) {
        return kind == StorageKind::Disk ? linuxids::kDiskClassGuid : linuxids::kCdromClassGuid;
    }

    void addUsbDevice(int index, DevNode parent) {
        const UsbDevice& usb = inv_.usb[index];
        // Hubs are named by their place in sysfs: root hubs share their
        // controller's address as serial, and a fixed-length name keeps one
        // hub's identifier from being a prefix of another's.
        const std::string serial = usb.isHub || usb.parent == kNone
                                       ? linuxids::substituteSerial(usb.devpath)
                                       : linuxids::serialPart(usb.serial, usb.devpath);
        const std::string id = usb.parent == kNone
                                   ? linuxids::rootHubId(usb.superSpeed, serial)
                                   : linuxids::usbDeviceId(usb.vendorId, usb.productId, serial);
        const DevNode node = addNode(id, parent, linuxids::kUsbClassGuid);
        // Recorded before the storage and child recursion, which depend only on the returned node.
        usbNode_[index] = node;
        // A device's storage units are added right under it before its child devices, so they take
        // lower indices than anything behind it.
        for (int s : storageOf(&StorageDevice::usbDevice, index)) {
            const StorageDevice& disk = inv_.storage[s];
            const std::string diskId =
                linuxids::usbStorageId(disk.kind, disk.vendor, disk.model, disk.revision, serial, disk.lun);
            storageNodes_.push_back({s, addNode(diskId, node, storageClass(disk.kind))});
        }
        for (int child : usbChildrenByPort(index)) addUsbDevice(child, node);
    }

    void addFirewire() {
        // Devices are sorted by host path then device path, so one host's devices are handled
        // together.
        std::vector<int> order(inv_.firewire.size());
        for (int i = 0; i < static_cast<int>(order.size()); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](int a, int b) {
            return std::tie(inv_.firewire[a].hostDevpath, inv_.firewire[a].devpath) <
                   std::tie(inv_.firewire[b].hostDevpath, inv_.firewire[b].devpath);
        });
        std::map<std::string, DevNode> hosts;
        for (int f : order) {
            const FirewireDevice& fw = inv_.firewire[f];
            const std::vector<int> units = storageOf(&StorageDevice::firewireDevice, f);
            // A device without storage units adds no node, and a host gets its node only when its
            // first device with units is met.
            if (units.empty()) continue;
            auto host = hosts.find(fw.hostDevpath);
            if (host == hosts.end()) {
                // Hosts hang directly from node 0, the root.
                const DevNode hostNode =
                    addNode(linuxids::firewireHostId(linuxids::substituteSerial(fw.hostDevpath)), 0,
                            linuxids::k1394ClassGuid);
                host = hosts.emplace(fw.hostDevpath, hostNode).first;
            }
            std::string guid = linuxids::firewireGuid(fw.guid);
            // When firewireGuid yields nothing, the identifier uses a name made from the device's
            // own sysfs path instead.
            if (guid.empty()) guid = linuxids::substituteSerial(fw.devpath);
            const StorageDevice& first = inv_.storage[units.front()];
            // Vendor and model come from the FireWire device unless idField makes them empty; then
            // they come from its first storage unit, the one with the lowest LUN.
            const std::string vendor =
                linuxids::idField(fw.vendorName).empty() ? first.vendor : fw.vendorName;
            const std::string model = linuxids::idField(fw.modelName).empty() ? first.model : fw.modelName;
            const DevNode node = addNode(linuxids::firewireDeviceId(vendor, model, guid), host->second,
                                         linuxids::k1394ClassGuid);
            for (int s : units) {
                const StorageDevice& disk = inv_.storage[s];
                const std::string id = linuxids::sbp2StorageId(disk.vendor, disk.model, disk.lun, guid);
                storageNodes_.push_back({s, addNode(id, node, storageClass(disk.kind))});
            }
        }
    }

    void listStorageInterfaces() {
        // Storage entries are listed by the number storageNumberOf finds in the kernel name; names
        // without one sort after all others, and equal numbers fall back to the name.
        std::sort(storageNodes_.begin(), storageNodes_.end(),
                  [&](const StorageNode& a, const StorageNode& b) {
                      const auto number = [&](int s) {
                          return storageNumberOf(inv_.storage[s].kernelName).value_or(UINT32_MAX);
                      };
                      return std::make_tuple(number(a.storage), inv_.storage[a.storage].kernelName) <
                             std::make_tuple(number(b.storage), inv_.storage[b.storage].kernelName);
                  });
        auto& snap = out_.snapshot;
        // The four lists are created even when nothing is added, so an inventory without storage
        // yields empty lists rather than absent ones.
        snap.diskInterfaces.emplace();
        snap.cdromInterfaces.emplace();
        snap.diskDrives.emplace();
        snap.cdromDrives.emplace();
        for (const StorageNode& entry : storageNodes_) {
            const StorageDevice& disk = inv_.storage[entry.storage];
            const bool isDisk = disk.kind == StorageKind::Disk;
            std::string path = linuxids::interfacePath(
                snap.nodes[entry.node].instanceId,
                isDisk ? linuxids::kDiskInterfaceGuid : linuxids::kCdromInterfaceGuid);
            (isDisk ? *snap.diskDrives : *snap.cdromDrives).push_back(entry.node);
            // The route is keyed by the interface path; emplace keeps the first route if two
            // entries ever give the same path.
            out_.routes.storage.emplace(
                path, StorageRoute{disk.devnode, disk.kernelName, disk.number, disk.bridge});
            (isDisk ? *snap.diskInterfaces : *snap.cdromInterfaces).push_back(std::move(path));
        }
    }

    std::string hubPath(int usb) const {
        return linuxids::interfacePath(out_.snapshot.nodes[usbNode_[usb]].instanceId,
                                       linuxids::kHubInterfaceGuid);
    }

    void listHubs() {
        auto& hubs = out_.snapshot.hubs.emplace();
        std::vector<int> inNodeOrder;
        for (int i = 0; i < static_cast<int>(inv_.usb.size()); ++i)
            if (inv_.usb[i].isHub && usbNode_[i] != kNoNode) inNodeOrder.push_back(i);
        // Hubs are listed in node order, the order of the depth-first USB walk.
        std::sort(inNodeOrder.begin(), inNodeOrder.end(),
                  [&](int a, int b) { return usbNode_[a] < usbNode_[b]; });
        for (int index : inNodeOrder) {
            const std::vector<int> children = usbChildrenByPort(index);
            // The port count is the hub's own count capped at 255, raised to the highest in-range
            // port a child uses: a hub reporting 4 ports with a child on port 7 gets 7 entries.
            uint32_t portCount = std::min(inv_.usb[index].portCount, kMaxHubPorts);
            for (int child : children)
                if (inv_.usb[child].port <= kMaxHubPorts)
                    portCount = std::max(portCount, inv_.usb[child].port);
            std::vector<HubPort> ports(portCount);
            // Every port starts unconnected, with no name and no driver key.
            for (HubPort& port : ports) port = {HubConnection{}, std::string(), std::nullopt};
            for (int child : children) {
                const UsbDevice& device = inv_.usb[child];
                // Port 0 and ports above 255 have no entry; port n fills ports[n - 1].
                if (device.port == 0 || device.port > kMaxHubPorts) continue;
                HubPort& port = ports[device.port - 1];
                port.connection = HubConnection{true, device.isHub};
                // A child hub's connection name is its interface path without the first four
                // characters.
                if (device.isHub) port.connectionName = hubPath(child).substr(4);
                port.driverKey = out_.snapshot.nodes[usbNode_[child]].driverKey;
            }
            Hub hub;
            hub.interfacePath = hubPath(index);
            hub.ports = std::move(ports);
            // Maps the hub's interface path to its sysname for the routes.
            out_.routes.hubs.emplace(hub.interfacePath, inv_.usb[index].sysname);
            hubs.push_back(std::move(hub));
        }
    }

    const Inventory& inv_;
    BuiltSnapshot out_;
    // Node of each USB inventory entry, by inventory index.
    std::vector<DevNode> usbNode_;
    // Every storage node added, with its inventory index, for listStorageInterfaces to sort.
    std::vector<StorageNode> storageNodes_;
    // Next driver-key count for each class, keyed by the class string.
    std::map<std::string, uint32_t> classCount_;
};

}  // namespace

// A fresh Builder for each call, so the class counters start at zero every time.
BuiltSnapshot buildSnapshot(const Inventory& inventory) { return Builder(inventory).build(); }

}  // namespace hvplatform::linuxsys
