// The string forming of the Linux backend and the snapshot builder, on
// hand-made inventories.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>

#include "access/platform/linux/snapshot_builder.h"
#include "access/platform/linux/storage_number.h"
#include "access/platform/linux/udev_inventory.h"
#include "access/platform/linux/windows_ids.h"
#include "tests/linux/support/discovery_keys.h"

namespace {

using namespace hvplatform;
using namespace hvplatform::linuxids;
using namespace hvplatform::linuxsys;
using hvlinuxtest::deviceKey;
using hvlinuxtest::hubKey;

// Each field is upper-cased and trimmed, and every byte that cannot stand in an identifier becomes
// '_'. That covers inner spaces, '/', ',', '#', '\\', control bytes and each byte of a non-ASCII
// character. So "  Generic  Drive   " becomes "GENERIC__DRIVE", the two bytes of "é" and the 0x01
// give three underscores, and an all-space field is empty.
TEST(LinuxIds, FieldsTrimAndReplaceWhatBreaksAnIdentifier) {
    const struct {
        const char* raw;
        const char* field;
    } cases[] = {
        {"JMicron ", "JMICRON"}, {"  Generic  Drive   ", "GENERIC__DRIVE"}, {"SD/MMC", "SD_MMC"},
        {"A,B#C\\D", "A_B_C_D"}, {"caf\xC3\xA9\x01x", "CAF___X"},           {"1.00", "1.00"},
        {"        ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(idField(c.raw), c.field) << c.raw;
}

// serialPart keeps a usable serial upper-cased and otherwise answers substituteSerial of the
// device path. The substitute has 12 characters, starts "6&", ends "&0" and differs between paths,
// so two devices without serials on different ports still get distinct identifiers.
TEST(LinuxIds, SerialsThatCannotStandInAnIdentifierGetAStableSubstitute) {
    EXPECT_EQ(serialPart("na0a1234", "/devices/x/1-1"), "NA0A1234");
    const std::string substitute = serialPart("", "/devices/pci0000:00/0000:00:14.0/usb1/1-2");
    EXPECT_EQ(substitute, substituteSerial("/devices/pci0000:00/0000:00:14.0/usb1/1-2"));
    EXPECT_EQ(substitute.size(), 12u);
    EXPECT_TRUE(substitute.starts_with("6&") && substitute.ends_with("&0")) << substitute;
    EXPECT_NE(substitute, substituteSerial("/devices/pci0000:00/0000:00:14.0/usb1/1-3"));
    // One space, comma, slash, backslash, '#', DEL or non-ASCII byte is enough to replace the
    // whole serial, not just that character.
    for (const char* bad : {"AB CD", "AB,CD", "A/B", "A\\B", "A#B", "A\x7F", "\xC3\xA9"})
        EXPECT_EQ(serialPart(bad, "/p"), substituteSerial("/p")) << bad;
}

// The sysfs guid "0x" plus at most 16 hex digits becomes 16 upper-case digits, zero-padded on the
// left: "0x1234" gives twelve zeros then "1234". No digits, 17 digits or a non-hex digit give the
// empty string.
TEST(LinuxIds, FirewireGuids) {
    EXPECT_EQ(firewireGuid("0x0090a9123456789a"), "0090A9123456789A");
    EXPECT_EQ(firewireGuid("0x1234"), "0000000000001234");
    EXPECT_EQ(firewireGuid(""), "");
    EXPECT_EQ(firewireGuid("0x"), "");
    EXPECT_EQ(firewireGuid("0x00112233445566778"), "");
    EXPECT_EQ(firewireGuid("0xg0"), "");
}

// Vendor, model and revision pass through the field rules; the serial is followed by '&' and the
// LUN. Each interface path is the identifier lower-cased with backslashes turned to '#', behind
// "\\\\?\\" and ahead of '#' and the interface GUID of the storage kind.
TEST(LinuxIds, StorageIdentifiersAndTheirInterfacePaths) {
    const struct {
        StorageKind kind;
        const char* vendor;
        const char* model;
        const char* rev;
        const char* serial;
        uint32_t lun;
        const char* id;
        const char* path;
    } cases[] = {
        {StorageKind::Disk, "HVB71X  ", "RAID Disk       ", "0100", "HV0001", 0,
         "USBSTOR\\DISK&VEN_HVB71X&PROD_RAID_DISK&REV_0100\\HV0001&0",
         "\\\\?\\usbstor#disk&ven_hvb71x&prod_raid_disk&rev_0100#hv0001&0#{53f56307-b6bf-11d0-94f2-"
         "00a0c91efb8b}"},
        {StorageKind::Optical, "Generic-", "SD/MMC CD", "1.00", "6&0A1B2C3D&0", 1,
         "USBSTOR\\CDROM&VEN_GENERIC-&PROD_SD_MMC_CD&REV_1.00\\6&0A1B2C3D&0&1",
         "\\\\?\\usbstor#cdrom&ven_generic-&prod_sd_mmc_cd&rev_1.00#6&0a1b2c3d&0&1#{53f5630d-b6bf-11d0-94f2-"
         "00a0c91efb8b}"},
    };
    for (const auto& c : cases) {
        const std::string id = usbStorageId(c.kind, c.vendor, c.model, c.rev, c.serial, c.lun);
        EXPECT_EQ(id, c.id);
        const std::string path =
            interfacePath(id, c.kind == StorageKind::Disk ? kDiskInterfaceGuid : kCdromInterfaceGuid);
        EXPECT_EQ(path, c.path);
        // The key discovery derives from an identifier must occur in that identifier's interface
        // path.
        EXPECT_NE(path.find(deviceKey(id)), std::string::npos) << deviceKey(id);
    }
    // An SBP2 identifier joins vendor, model and "LUN" plus the number, with the FireWire guid as
    // its instance part.
    const std::string sbp2 = sbp2StorageId("Acme", "HV 1394 Disk", 0, "0090A9123456789A");
    EXPECT_EQ(sbp2, "SBP2\\ACME&HV_1394_DISK&LUN0\\0090A9123456789A");
    EXPECT_NE(interfacePath(sbp2, kDiskInterfaceGuid).find(deviceKey(sbp2)), std::string::npos);
    EXPECT_EQ(firewireDeviceId("Acme Storage", "HV 1394 Bridge", "0090A9123456789A"),
              "1394\\ACME_STORAGE&HV_1394_BRIDGE\\0090A9123456789A");
}

// Both root hub forms and a USB device identifier must give a path under "usb#" ending in the hub
// interface GUID and containing their hub key.
TEST(LinuxIds, HubIdentifiersOccurInTheirInterfacePaths) {
    for (const std::string& id : {rootHubId(false, "6&11111111&0"), rootHubId(true, "6&22222222&0"),
                                  usbDeviceId(0x05e3, 0x0608, "6&33333333&0")}) {
        const std::string path = interfacePath(id, kHubInterfaceGuid);
        EXPECT_TRUE(path.starts_with("\\\\?\\usb#")) << path;
        EXPECT_TRUE(path.ends_with("#{f18a0e88-c30c-11d0-8815-00a0c906bed8}")) << path;
        EXPECT_NE(path.find(hubKey(id)), std::string::npos) << path;
    }
    // true selects "ROOT_HUB30"; the instance part is taken as given.
    EXPECT_EQ(rootHubId(true, "X"), "USB\\ROOT_HUB30\\X");
    // Vendor and product ids are written as four upper-case hex digits, so 0x712 becomes "0712".
    EXPECT_EQ(usbDeviceId(0x1a2b, 0x712, "HV0001"), "USB\\VID_1A2B&PID_0712\\HV0001");
    // A driver key is the class GUID, a backslash and the index padded to four digits.
    EXPECT_EQ(driverKey(kUsbClassGuid, 7), "{36fc9e60-c465-11cf-8056-444553540000}\\0007");
}

// Letters after "sd" count in bijective base 26 from zero. So "sdz" is 25, "sdaa" is 26, "sdzz" is
// 26*27-1 = 701 and "sdaaa" is 702. Digits after "sr" are read as a decimal number. A missing
// suffix, a trailing partition number, upper case, another prefix, a stray letter or a sign give
// nothing.
TEST(LinuxIds, StorageNumbersFromKernelNames) {
    const struct {
        const char* name;
        std::optional<uint32_t> number;
    } cases[] = {
        {"sda", 0},
        {"sdb", 1},
        {"sdz", 25},
        {"sdaa", 26},
        {"sdba", 52},
        {"sdzz", 701},
        {"sdaaa", 702},
        {"sr0", 0},
        {"sr12", 12},
        {"sd", std::nullopt},
        {"sda1", std::nullopt},
        {"sdA", std::nullopt},
        {"vda", std::nullopt},
        {"sr", std::nullopt},
        {"sr1x", std::nullopt},
        {"sr-1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(storageNumberOf(c.name), c.number) << c.name;
}

// The port is the number after the last '.', or after the '-' when there is no dot, so "1-1.2.11"
// gives 11. A root hub name, an interface name (with ':') and a dangling '-' give 0.
TEST(LinuxIds, PortsFromUsbSysnames) {
    const struct {
        const char* sysname;
        uint32_t port;
    } cases[] = {{"1-1.3", 3}, {"2-4", 4}, {"1-1.2.11", 11}, {"usb1", 0}, {"1-1:1.0", 0}, {"1-", 0}};
    for (const auto& c : cases) EXPECT_EQ(portFromSysname(c.sysname), c.port) << c.sysname;
}

// Builds a USB device under a fixed PCI path. parent is an index into Inventory::usb, or kNone for
// a root hub. The hub flag picks one of two fixed vendor/product pairs.
UsbDevice usb(std::string sysname, int parent, uint32_t port, bool hub, uint32_t ports,
              std::string serial = "") {
    UsbDevice d;
    d.sysname = sysname;
    d.devpath = "/devices/pci0000:00/0000:00:14.0/" + sysname;
    d.parent = parent;
    d.port = port;
    d.vendorId = hub ? 0x05e3 : 0x1a2b;
    d.productId = hub ? 0x0608 : 0x0712;
    d.serial = std::move(serial);
    d.isHub = hub;
    d.portCount = ports;
    return d;
}

// A root hub whose port count read as 0, and a reader on its port 2 with serial R123 and two LUNs.
// The inventory lists them as sdc (LUN 1) before sdb (LUN 0). That gives five nodes: the tree
// root, the root hub, the reader and one node per LUN.
TEST(LinuxSnapshotBuilder, ACardReaderWithTwoLunsAndAHubThatUnderstatesItsPorts) {
    Inventory inv;
    inv.usb.push_back(usb("usb1", kNone, 0, true, 0));  // maxchild unreadable
    inv.usb.push_back(usb("1-2", 0, 2, false, 0, "R123"));
    StorageDevice disk;
    disk.kernelName = "sdc";
    disk.devnode = "/dev/sdc";
    disk.vendor = "Generic";
    disk.model = "Card Reader";
    disk.revision = "1.00";
    disk.usbDevice = 1;
    disk.lun = 1;
    inv.storage.push_back(disk);
    disk.kernelName = "sdb";
    disk.devnode = "/dev/sdb";
    disk.lun = 0;
    inv.storage.push_back(disk);

    const BuiltSnapshot built = buildSnapshot(inv);
    const DeviceSnapshot& snap = built.snapshot;
    ASSERT_EQ(snap.nodes.size(), 5u);
    EXPECT_EQ(snap.nodes[0].instanceId, "HTREE\\ROOT\\0");
    EXPECT_EQ(snap.nodes[2].instanceId, "USB\\VID_1A2B&PID_0712\\R123");
    // The reader's children follow LUN order, so node 3 is LUN 0 even though the inventory listed
    // LUN 1 first.
    EXPECT_EQ(snap.nodes[2].children, (std::vector<DevNode>{3, 4}));
    EXPECT_EQ(snap.nodes[3].instanceId, "USBSTOR\\DISK&VEN_GENERIC&PROD_CARD_READER&REV_1.00\\R123&0");
    EXPECT_EQ(snap.nodes[4].instanceId, "USBSTOR\\DISK&VEN_GENERIC&PROD_CARD_READER&REV_1.00\\R123&1");
    ASSERT_TRUE(snap.diskInterfaces && snap.diskDrives);
    ASSERT_EQ(snap.diskInterfaces->size(), 2u);
    // Drives and interfaces are ordered by storage number, so sdb's route comes first and sdc's
    // second.
    EXPECT_EQ(*snap.diskDrives, (std::vector<DevNode>{3, 4}));  // sdb before sdc
    EXPECT_EQ(built.routes.storage.at((*snap.diskInterfaces)[0]).devnode, "/dev/sdb");
    EXPECT_EQ(built.routes.storage.at((*snap.diskInterfaces)[1]).devnode, "/dev/sdc");

    ASSERT_TRUE(snap.hubs);
    ASSERT_EQ(snap.hubs->size(), 1u);
    const Hub& hub = snap.hubs->front();
    ASSERT_TRUE(hub.ports);
    // The hub claims no ports, yet its list is long enough to hold the child on port 2; port 1
    // stays empty.
    ASSERT_EQ(hub.ports->size(), 2u);
    EXPECT_FALSE((*hub.ports)[0].connection->connected);
    EXPECT_TRUE((*hub.ports)[1].connection->connected);
    // The connected port carries the reader's driver key, which ties the port to the device node.
    EXPECT_EQ((*hub.ports)[1].driverKey, snap.nodes[2].driverKey);

    // No driver key may appear twice; the tree root has none at all.
    std::set<std::string> keys;
    for (const DeviceNode& node : snap.nodes) {
        if (node.driverKey) {
            EXPECT_TRUE(keys.insert(*node.driverKey).second) << *node.driverKey;
        }
    }
    EXPECT_FALSE(snap.nodes[0].driverKey);
}

// A maxchild of UINT32_MAX is cut to 255. A child port beyond 255 is left off the port list and
// leaves the count at 4, while port 255 raises it to 255. In each case the root, the hub and the
// device stay as three nodes.
TEST(LinuxSnapshotBuilder, PortCountsNoHubCanHaveAreNotTakenAtTheirWord) {
    // maxchild and port numbers as odd sysfs content could give them: a hub
    // descriptor counts at most 255 ports.
    const struct {
        uint32_t maxchild;
        uint32_t childPort;
        std::size_t ports;
        bool childListed;
    } cases[] = {
        {UINT32_MAX, 2, 255, true},
        {4, UINT32_MAX, 4, false},
        {4, 255, 255, true},
        {4, 256, 4, false},
    };
    for (const auto& c : cases) {
        Inventory inv;
        inv.usb.push_back(usb("usb1", kNone, 0, true, c.maxchild));
        inv.usb.push_back(usb("1-x", 0, c.childPort, false, 0, "R1"));
        const BuiltSnapshot built = buildSnapshot(inv);
        ASSERT_TRUE(built.snapshot.hubs && built.snapshot.hubs->size() == 1)
            << c.maxchild << "/" << c.childPort;
        const auto& ports = *built.snapshot.hubs->front().ports;
        EXPECT_EQ(ports.size(), c.ports) << c.maxchild << "/" << c.childPort;
        const bool listed = std::any_of(ports.begin(), ports.end(), [](const HubPort& p) {
            return p.connection && p.connection->connected;
        });
        EXPECT_EQ(listed, c.childListed) << c.maxchild << "/" << c.childPort;
        EXPECT_EQ(built.snapshot.nodes.size(), 3u) << "the device stays in the tree";
    }
}

}  // namespace
