/*
 * Builds the Inventory through libudev. It first takes every USB device, then each sd* or sr*
 * whole disk that sits below a SCSI device and below a USB device or 1394 unit. Reader maps sysfs
 * paths to indices, so each USB device or 1394 node enters once. A hub is added before the device
 * under it, so a parent index always points earlier in the list. The free functions answer single
 * questions about sysfs as it is now: the bridge of a block device, the port in a sysname, and the
 * usbfs node on a hub port.
 */
#include "access/platform/linux/udev_inventory.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>

#include "access/platform/linux/udev_handles.h"

namespace hvplatform::linuxsys {
namespace {

// An attribute that is missing becomes "", which parseNumber turns into 0.
std::string attribute(udev_device* device, const char* name) {
    const char* value = udev_device_get_sysattr_value(device, name);
    return value ? value : "";
}

template <typename Number>
Number parseNumber(std::string_view text, int base) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    if (base == 16 && (text.starts_with("0x") || text.starts_with("0X"))) text.remove_prefix(2);
    Number value{};
    // Parse errors are ignored. Unparsable text stays 0, and parsing stops at trailing text.
    // Example: "0781\n" in base 16 gives 0x0781.
    std::from_chars(text.data(), text.data() + text.size(), value, base);
    return value;
}

bool hasType(udev_device* device, const char* subsystem, const char* devtype) {
    const char* s = udev_device_get_subsystem(device);
    const char* t = udev_device_get_devtype(device);
    // A null devtype matches any device of the subsystem.
    return s && std::strcmp(s, subsystem) == 0 && (!devtype || (t && std::strcmp(t, devtype) == 0));
}

udev_device* firewireNodeOf(udev_device* unit) {
    // The unit (fw1.0) hangs on its node (fw1), which carries the guid.
    if (udev_device* parent = udev_device_get_parent(unit); parent && hasType(parent, "firewire", nullptr))
        return parent;
    return unit;
}

std::optional<BridgeIdentity> bridgeOf(udev_device* block) {
    // The nearest USB device is chosen ahead of 1394, the same order addStorage uses.
    // busnum:devnum changes with each plug.
    if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(block, "usb", "usb_device"))
        return BridgeIdentity{udev_device_get_devpath(usb),
                              attribute(usb, "busnum") + ":" + attribute(usb, "devnum")};
    if (udev_device* unit = udev_device_get_parent_with_subsystem_devtype(block, "firewire", nullptr)) {
        udev_device* node = firewireNodeOf(unit);
        return BridgeIdentity{udev_device_get_devpath(node), attribute(node, "guid")};
    }
    return std::nullopt;
}

class Reader {
public:
    explicit Reader(udev& context) : context_(context) {}

    bool read() {
        // The usb subsystem also lists interfaces; hasType keeps only usb_device entries.
        UdevEnumerate usb(udev_enumerate_new(&context_));
        if (!usb || udev_enumerate_add_match_subsystem(usb.get(), "usb") < 0 ||
            udev_enumerate_scan_devices(usb.get()) < 0)
            return false;
        for (const std::string& path : listed(usb.get())) {
            UdevDevice device(udev_device_new_from_syspath(&context_, path.c_str()));
            if (device && hasType(device.get(), "usb", "usb_device")) addUsb(device.get());
        }

        UdevEnumerate block(udev_enumerate_new(&context_));
        if (!block || udev_enumerate_add_match_subsystem(block.get(), "block") < 0 ||
            udev_enumerate_scan_devices(block.get()) < 0)
            return false;
        for (const std::string& path : listed(block.get())) {
            UdevDevice device(udev_device_new_from_syspath(&context_, path.c_str()));
            // read fails only when an enumeration fails. Devices that cannot be opened, or that do
            // not qualify, are skipped.
            if (device) addStorage(device.get());
        }
        return true;
    }

    Inventory take() { return std::move(inventory_); }

private:
    static std::vector<std::string> listed(udev_enumerate* enumerate) {
        std::vector<std::string> paths;
        udev_list_entry* entry;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
            paths.emplace_back(udev_list_entry_get_name(entry));
        }
        return paths;
    }

    // Adds a USB device and the hubs above it once each; answers its index.
    int addUsb(udev_device* device) {
        const std::string syspath = udev_device_get_syspath(device);
        // A hub above many devices is returned from here after its first visit, so it appears
        // once.
        if (const auto known = usbIndex_.find(syspath); known != usbIndex_.end()) return known->second;

        UsbDevice usb;
        usb.sysname = udev_device_get_sysname(device);
        usb.devpath = udev_device_get_devpath(device);
        udev_device* hub = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
        // The recursion climbs to the root hub. The root hub has no usb_device above it, so it
        // gets kNone and port 0.
        usb.parent = hub ? addUsb(hub) : kNone;
        usb.port = hub ? portFromSysname(usb.sysname) : 0;
        usb.vendorId = parseNumber<uint16_t>(attribute(device, "idVendor"), 16);
        usb.productId = parseNumber<uint16_t>(attribute(device, "idProduct"), 16);
        usb.serial = attribute(device, "serial");
        // Class 0x09 is the USB hub class.
        usb.isHub = parseNumber<unsigned>(attribute(device, "bDeviceClass"), 16) == 9;
        usb.portCount = parseNumber<uint32_t>(attribute(device, "maxchild"), 10);
        // The speed attribute is in Mbit/s; 5000 and above is SuperSpeed.
        usb.superSpeed = parseNumber<uint32_t>(attribute(device, "speed"), 10) >= 5000;
        usb.busnum = parseNumber<uint32_t>(attribute(device, "busnum"), 10);
        usb.devnum = parseNumber<uint32_t>(attribute(device, "devnum"), 10);

        // The size taken before push_back is the new element's position.
        const int index = static_cast<int>(inventory_.usb.size());
        inventory_.usb.push_back(std::move(usb));
        usbIndex_.emplace(syspath, index);
        return index;
    }

    int addFirewire(udev_device* unit) {
        udev_device* node = firewireNodeOf(unit);
        // The key is the node's path, so several units of one node share one entry.
        const std::string syspath = udev_device_get_syspath(node);
        if (const auto known = firewireIndex_.find(syspath); known != firewireIndex_.end())
            return known->second;

        FirewireDevice fw;
        fw.devpath = udev_device_get_devpath(node);
        udev_device* host = udev_device_get_parent(node);
        fw.hostDevpath = host ? udev_device_get_devpath(host) : "";
        fw.guid = attribute(node, "guid");
        fw.vendorName = attribute(node, "vendor_name");
        // The unit's model name is preferred; the node's is used only when the unit's is empty.
        fw.modelName = attribute(unit, "model_name");
        if (fw.modelName.empty()) fw.modelName = attribute(node, "model_name");

        const int index = static_cast<int>(inventory_.firewire.size());
        inventory_.firewire.push_back(std::move(fw));
        firewireIndex_.emplace(syspath, index);
        return index;
    }

    void addStorage(udev_device* device) {
        const std::string_view name = udev_device_get_sysname(device);
        const char* devnode = udev_device_get_devnode(device);
        // Partitions, whose devtype is "partition", and devices without a node are skipped.
        if (!devnode || !hasType(device, "block", "disk")) return;
        StorageDevice disk;
        if (name.starts_with("sd"))
            disk.kind = linuxids::StorageKind::Disk;
        else if (name.starts_with("sr"))
            disk.kind = linuxids::StorageKind::Optical;
        else
            return;
        // A SCSI device above the disk is required; its sysname supplies the LUN below.
        udev_device* scsi = udev_device_get_parent_with_subsystem_devtype(device, "scsi", "scsi_device");
        if (!scsi) return;

        // USB is checked before 1394, as in bridgeOf, so the bridge matches the device index set
        // here.
        if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device"))
            disk.usbDevice = addUsb(usb);
        else if (udev_device* unit =
                     udev_device_get_parent_with_subsystem_devtype(device, "firewire", nullptr))
            disk.firewireDevice = addFirewire(unit);
        else
            return;

        disk.kernelName = name;
        disk.devnode = devnode;
        disk.number = udev_device_get_devnum(device);
        disk.bridge = *bridgeOf(device);  // one of the two parents above is there
        disk.vendor = attribute(scsi, "vendor");
        disk.model = attribute(scsi, "model");
        disk.revision = attribute(scsi, "rev");
        // The SCSI address is host:channel:target:lun.
        const std::string_view address = udev_device_get_sysname(scsi);
        // Example: "6:0:0:2" gives LUN 2. A name without ':' leaves the LUN unset.
        if (const auto colon = address.rfind(':'); colon != std::string_view::npos)
            disk.lun = parseNumber<uint32_t>(address.substr(colon + 1), 10);
        inventory_.storage.push_back(std::move(disk));
    }

    udev& context_;
    Inventory inventory_;
    std::map<std::string, int> usbIndex_;
    std::map<std::string, int> firewireIndex_;
};

}  // namespace

uint32_t portFromSysname(const std::string& sysname) {
    const auto cut = sysname.find_last_of("-.");
    // A ':' marks an interface such as "1-1.3:1.0", which gets 0. "usb1" has neither '-' nor '.',
    // so it also gets 0.
    if (cut == std::string::npos || sysname.find(':') != std::string::npos) return 0;
    uint32_t port = 0;
    const char* first = sysname.data() + cut + 1;
    const char* last = sysname.data() + sysname.size();
    const auto [end, error] = std::from_chars(first, last, port);
    // Example: "1-1.3" is cut at '.' and "3" gives 3. Digits followed by other text give 0.
    return error == std::errc{} && end == last ? port : 0;
}

std::optional<Inventory> readInventory(udev& context) {
    Reader reader(context);
    if (!reader.read()) return std::nullopt;
    return reader.take();
}

std::optional<BridgeIdentity> bridgeOfBlockDevice(udev& context, dev_t number) {
    UdevDevice device(udev_device_new_from_devnum(&context, 'b', number));
    if (!device) return std::nullopt;
    return bridgeOf(device.get());
}

std::optional<std::string> usbfsNodeOnPort(udev& context, const std::string& hubSysname, uint32_t port) {
    // Ports count from 1, so 0 finds nothing.
    if (port == 0) return std::nullopt;
    std::string child;
    // Example: hub "usb2", port 3 gives "2-3". Hub "2-3", port 1 gives "2-3.1".
    if (hubSysname.starts_with("usb"))
        child = hubSysname.substr(3) + "-" + std::to_string(port);  // usb1 → 1-<port>
    else
        child = hubSysname + "." + std::to_string(port);  // 1-1 → 1-1.<port>
    UdevDevice device(udev_device_new_from_subsystem_sysname(&context, "usb", child.c_str()));
    if (!device || !hasType(device.get(), "usb", "usb_device")) return std::nullopt;
    const auto busnum = parseNumber<uint32_t>(attribute(device.get(), "busnum"), 10);
    const auto devnum = parseNumber<uint32_t>(attribute(device.get(), "devnum"), 10);
    // 0 means the attribute was missing or unparsable, so there is no node to name.
    if (busnum == 0 || devnum == 0) return std::nullopt;
    char node[40];
    // Example: bus 1, device 5 gives "/dev/bus/usb/001/005".
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", busnum, devnum);
    return std::string(node);
}

}  // namespace hvplatform::linuxsys
