/*
 * Builds the standard test machine's sysfs records through SysfsRecords and keeps the syspaths of
 * its four block devices, so tests can address them. Each controller or hub is recorded before the
 * devices placed under it.
 */
#include "tests/linux/support/standard_machine.h"

#include "tests/linux/support/sysfs_records.h"
#include "tests/linux/support/testbed.h"

namespace hvlinuxtest::machine {

Layout standardMachine() {
    SysfsRecords r;
    Layout layout;

    r.pciDevice(kAhci);
    // sda's node holds 512 bytes, all zero except the system-disk signature at offset 440.
    layout.systemDisk = r.sataDisk(kAhci, {"ATA     ", "SYSTEM SSD      ", "1.0 ", 0, 0},
                                   {"sda", 8, 0, nodeContents(512, 440, kSystemDiskSignature)});
    r.partition(layout.systemDisk, "sda1", 8, 1);

    r.pciDevice(kXhci);
    r.usbDevice(kRootHub2, {1, 1, 0x1d6b, 0x0002, true, 4, 480, "0000:00:14.0"});
    r.usbDevice(kExternalHub, {1, 2, 0x05e3, 0x0608, true, 4, 480, "HUB1"});
    // Bus 1, device 3 gives the usbfs name bus/usb/001/003, which is kDiskBridgeUsbfs, and char
    // minor 2.
    r.usbDevice(kDiskBridge, {1, 3, 0x1a2b, 0x0712, false, 0, 480, kDiskBridgeSerial});
    // Each storage bridge has its own SCSI host number (6, 7, 8), so their SCSI paths differ.
    layout.usbDisk =
        r.usbStorage(kDiskBridge, {"HVB71X  ", "RAID Disk       ", "0100", 6, 0}, {"sdb", 8, 16, ""});
    r.partition(layout.usbDisk, "sdb1", 8, 17);
    r.usbDevice(kKeyboard, {1, 4, 0x0a0b, 0x0c0d, false, 0, 12, ""});

    r.usbDevice(kRootHub3, {2, 1, 0x1d6b, 0x0003, true, 2, 5000, "0000:00:14.0"});
    // With an empty serial, no serial attribute is written for the optical bridge.
    r.usbDevice(kOpticalBridge, {2, 2, 0x1a2b, 0x0713, false, 0, 5000, ""});
    layout.usbOptical =
        r.usbStorage(kOpticalBridge, {"HVB71X  ", "RAID Optical    ", "0200", 7, 0}, {"sr0", 11, 0, ""});

    r.pciDevice(kFirewireHost);
    layout.firewireDisk =
        r.firewireStorage(kFirewireHost, "fw1", kFirewireGuid, "Acme Storage", "HV 1394 Bridge",
                          {"ACME    ", "HV1394 Disk     ", "0712", 8, 0}, {"sdc", 8, 32, ""});
    layout.records = r.text();
    return layout;
}

}  // namespace hvlinuxtest::machine
