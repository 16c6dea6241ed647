/*
 * Builds a umockdev testbed from an enclosure file: a fixed SATA system disk, the enclosure's hubs
 * under an xHCI controller, and each bridge as a USB or FireWire storage device with its block
 * node. Sysfs records are gathered and added in one text, then each block node, and each USB
 * bridge's usbfs node, is attached to a handler answering with that emulated bridge. PlacedBridge
 * keeps each bridge's paths so unplug can detach and remove them; commands gathers what every SG
 * handler received.
 */
#include "tests/linux/support/enclosure_testbed.h"

#include <cstdio>
#include <set>

#include "tests/linux/support/emulated_device.h"
#include "tests/linux/support/sysfs_records.h"

namespace hvlinuxtest {
namespace {

using hvplatform::sim::Bus;
using hvplatform::sim::PresentsAs;

const std::string kXhci = "/devices/pci0000:00/0000:00:14.0";
const std::string kFirewireHost = "/devices/pci0000:00/0000:00:1e.0/0000:05:00.0";

struct PlacedHub {
    std::string path;
    std::string sysname;
    uint32_t busnum = 0;
};

// Root hubs name their ports bus-port, other hubs append .port to their own name: port 3 of usb1
// is 1-3, and port 2 of that hub is 1-3.2.
std::string childName(const PlacedHub& hub, int port) {
    return hub.sysname.starts_with("usb") ? std::to_string(hub.busnum) + "-" + std::to_string(port)
                                          : hub.sysname + "." + std::to_string(port);
}

}  // namespace

// Bijective base 26: 0 gives a, 25 gives z, 26 gives aa. For 26, n is 27: letter a, n becomes 1;
// then letter a, n becomes 0. Widening keeps number + 1 from overflowing.
std::string EnclosureTestbed::diskLetters(uint32_t number) {
    std::string letters;
    uint64_t n = uint64_t{number} + 1;
    while (n > 0) {
        letters.insert(letters.begin(), static_cast<char>('a' + (n - 1) % 26));
        n = (n - 1) / 26;
    }
    return letters;
}

EnclosureTestbed::EnclosureTestbed(const std::filesystem::path& enclosureFile)
    : enclosure_(hvplatform::sim::loadEnclosure(enclosureFile)) {
    if (!enclosure_) {
        error_ = enclosureFile.string() + ": cannot be read";
        return;
    }
    error_ = enclosure_->error;
    build();
}

EnclosureTestbed::~EnclosureTestbed() = default;

void EnclosureTestbed::build() {
    const auto& config = enclosure_->config;
    SysfsRecords r;
    r.pciDevice("/devices/pci0000:00/0000:00:17.0");
    r.sataDisk("/devices/pci0000:00/0000:00:17.0", {"ATA     ", "SYSTEM SSD      ", "1.0 ", 0, 0},
               {"sda", 8, 0, nodeContents(512, 0, "")});

    // Hubs come parents first in the file's order; devnums count per bus.
    r.pciDevice(kXhci);
    std::vector<PlacedHub> hubs(config.hubs.size());
    // Indexed by bus number; slot 0 stays unused, and each new root hub appends its bus with
    // devnum 1, which the hub itself takes.
    std::vector<uint32_t> nextDevnum(1, 0);
    for (std::size_t i = 0; i < config.hubs.size(); ++i) {
        const auto& hub = config.hubs[i];
        PlacedHub& placed = hubs[i];
        if (hub.parent < 0) {
            placed.busnum = static_cast<uint32_t>(nextDevnum.size());
            nextDevnum.push_back(1);
            placed.sysname = "usb" + std::to_string(placed.busnum);
            placed.path = kXhci + "/" + placed.sysname;
        } else {
            const PlacedHub& parent = hubs[static_cast<std::size_t>(hub.parent)];
            placed.busnum = parent.busnum;
            placed.sysname = childName(parent, hub.parentPort);
            placed.path = parent.path + "/" + placed.sysname;
        }
        const uint32_t devnum = nextDevnum[placed.busnum]++;
        r.usbDevice(placed.path,
                    {placed.busnum, devnum, static_cast<uint16_t>(hub.parent < 0 ? 0x1d6b : 0x05e3),
                     static_cast<uint16_t>(hub.parent < 0 ? 0x0002 : 0x0608), true,
                     static_cast<uint32_t>(hub.ports), 480, ""});
    }

    // Disks take the names of their device numbers; a bridge without one
    // takes the next free name.
    std::set<uint32_t> diskNumbers = {0}, opticalNumbers;
    // Numbers the file fixes are reserved before any are handed out, so a bridge without one never
    // takes a number a later bridge names; disk 0 stays reserved for sda, the system disk.
    for (const auto& bridge : config.bridges)
        if (bridge.deviceNumber)
            (bridge.presentsAs == PresentsAs::Disk ? diskNumbers : opticalNumbers)
                .insert(*bridge.deviceNumber);
    const auto freeNumber = [](std::set<uint32_t>& used) {
        uint32_t n = 0;
        while (used.count(n)) ++n;
        used.insert(n);
        return n;
    };

    bool firewireHost = false;
    uint32_t scsiHost = 6;
    uint32_t firewireNode = 1;
    std::vector<std::pair<std::string, UMockdevIoctlBase*>> attachments;
    for (std::size_t b = 0; b < config.bridges.size(); ++b) {
        const auto& bridge = config.bridges[b];
        hvplatform::sim::EmulatedBridge* emulated = enclosure_->bridges[b].get();
        const bool disk = bridge.presentsAs == PresentsAs::Disk;
        const uint32_t number =
            bridge.deviceNumber ? *bridge.deviceNumber : freeNumber(disk ? diskNumbers : opticalNumbers);
        BlockConfig block;
        block.name = disk ? "sd" + diskLetters(number) : "sr" + std::to_string(number);
        block.major = disk ? 8 : 11;
        // Disk minors step by 16, so sdb is 8:16; sr minors equal the number.
        block.minor = disk ? 16 * number : number;
        const ScsiConfig scsi{"HVB71X  ", disk ? "RAID Disk       " : "RAID Optical    ", "0100", scsiHost++,
                              0};
        // The entry is added before the bus check, so bridges_ stays indexed like the file's
        // bridges even for a USB bridge with no valid hub, which gets no records.
        PlacedBridge& placed = bridges_.emplace_back();
        placed.node = "/dev/" + block.name;

        if (bridge.bus == Bus::Usb) {
            if (bridge.hub < 0 || static_cast<std::size_t>(bridge.hub) >= hubs.size()) continue;
            const PlacedHub& hub = hubs[static_cast<std::size_t>(bridge.hub)];
            placed.devicePath = hub.path + "/" + childName(hub, bridge.hubPort);
            // The bridge takes the next device number on its hub's bus, the counter the hubs used,
            // which also names its usbfs node: bus 1 device 3 is /dev/bus/usb/001/003.
            const uint32_t devnum = nextDevnum[hub.busnum]++;
            r.usbDevice(placed.devicePath,
                        {hub.busnum, devnum, 0x1a2b, 0x0712, false, 0, 480, bridge.serial});
            placed.blockPath = r.usbStorage(placed.devicePath, scsi, block);
            char usbfs[32];
            std::snprintf(usbfs, sizeof usbfs, "/dev/bus/usb/%03u/%03u", hub.busnum, devnum);
            usb_.push_back(std::make_unique<UsbControlDevice>(
                [emulated](const UsbControlRequest& request, uint8_t* data) {
                    return emulatedDescriptor(*emulated, request, data);
                }));
            placed.attached.push_back(usbfs);
            attachments.emplace_back(usbfs, usb_.back()->handler());
        } else {
            // The FireWire controller is recorded once, with the first FireWire bridge; nodes
            // count fw1, fw2 in order.
            if (!firewireHost) r.pciDevice(kFirewireHost);
            firewireHost = true;
            const std::string node = "fw" + std::to_string(firewireNode++);
            placed.devicePath = kFirewireHost + "/" + node;
            placed.blockPath = r.firewireStorage(kFirewireHost, node, "0x" + bridge.serial, "Acme",
                                                 "HV Bridge", scsi, block);
        }
        scsi_.push_back(std::make_unique<SgDevice>([emulated](const SgRequest& request, uint8_t* data) {
            return emulatedReply(*emulated, request, data);
        }));
        placed.attached.push_back(placed.node);
        attachments.emplace_back(placed.node, scsi_.back()->handler());
    }
    bed_.add(r.text());
    for (const auto& [node, handler] : attachments) bed_.attach(node, handler);
}

std::vector<SgRequest> EnclosureTestbed::commands() const {
    std::vector<SgRequest> all;
    for (const auto& node : scsi_) {
        // The result is grouped by node in bridge order, not in the order the requests arrived.
        const std::vector<SgRequest> received = node->requests();
        all.insert(all.end(), received.begin(), received.end());
    }
    return all;
}

void EnclosureTestbed::clearCommands() {
    for (const auto& node : scsi_) node->clearRequests();
}

// Detaches every attached node, then removes the block record before the device record; clearing
// the paths makes a second unplug of the same bridge do nothing. An index out of range throws
// through at().
void EnclosureTestbed::unplug(std::size_t bridge) {
    PlacedBridge& placed = bridges_.at(bridge);
    for (const std::string& node : placed.attached) bed_.detach(node);
    placed.attached.clear();
    if (!placed.blockPath.empty()) bed_.remove(placed.blockPath);
    if (!placed.devicePath.empty()) bed_.remove(placed.devicePath);
    placed.blockPath.clear();
    placed.devicePath.clear();
}

}  // namespace hvlinuxtest
