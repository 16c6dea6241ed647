/*
 * Writes umockdev records as text. Each public method appends paragraphs for a device and for the
 * nodes its driver creates beneath it, then returns a syspath that the caller passes to later
 * calls as a parent. The storage helpers share scsiChain, which lays down the SCSI host, target,
 * device and block device under whatever transport node they recorded. Paths are not checked, so
 * the caller must pass parents' paths in the right order. text() returns everything appended so
 * far.
 */
#include "tests/linux/support/sysfs_records.h"

#include <cstdio>

namespace hvlinuxtest {
namespace {

// Four lower-case hex digits: 0x1d6b gives "1d6b".
std::string hex4(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

// Zero-padded to three digits, as the usbfs directory names are: 3 gives "003".
std::string three(uint32_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%03u", value);
    return text;
}

// N: names the /dev entry and gets "=contents" only when there are bytes for it; dev joins the
// numbers, e.g. "8:16".
std::string nodeLines(const std::string& devname, uint32_t major, uint32_t minor,
                      const std::string& contents) {
    const std::string numbers = std::to_string(major) + ":" + std::to_string(minor);
    return "N: " + devname + (contents.empty() ? "" : "=" + contents) + "\nE: DEVNAME=/dev/" + devname +
           "\nE: MAJOR=" + std::to_string(major) + "\nE: MINOR=" + std::to_string(minor) +
           "\nA: dev=" + numbers + "\n";
}

}  // namespace

// The extra newline leaves a blank line, which ends the paragraph and separates it from the next
// record.
void SysfsRecords::paragraph(const std::string& lines) { text_ += lines + "\n"; }

std::string SysfsRecords::pciDevice(const std::string& path) {
    paragraph("P: " + path + "\nE: SUBSYSTEM=pci\n");
    return path;
}

std::string SysfsRecords::usbDevice(const std::string& path, const UsbConfig& config) {
    // The usb char node is major 189 with minor (busnum-1)*128 + devnum-1, so bus 2, device 2
    // gives 129.
    const std::string devname = "bus/usb/" + three(config.busnum) + "/" + three(config.devnum);
    std::string lines =
        "P: " + path + "\n" + nodeLines(devname, 189, (config.busnum - 1) * 128 + config.devnum - 1, "") +
        "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n"
        "A: idVendor=" +
        hex4(config.vendorId) + "\nA: idProduct=" + hex4(config.productId) +
        "\nA: bDeviceClass=" + (config.hub ? "09" : "00") + "\nA: maxchild=" + std::to_string(config.ports) +
        "\nA: speed=" + std::to_string(config.speed) + "\nA: busnum=" + std::to_string(config.busnum) +
        "\nA: devnum=" + std::to_string(config.devnum) + "\n";
    if (!config.serial.empty()) lines += "A: serial=" + config.serial + "\n";
    paragraph(lines);
    return path;
}

std::string SysfsRecords::scsiChain(const std::string& parentPath, const ScsiConfig& scsi,
                                    const BlockConfig& block) {
    // Every SCSI path uses channel 0 and target 0, and only the host number and LUN vary: host 6,
    // LUN 0 gives host6/target6:0:0/6:0:0:0.
    const std::string h = std::to_string(scsi.host);
    const std::string host = parentPath + "/host" + h;
    const std::string target = host + "/target" + h + ":0:0";
    const std::string device = target + "/" + h + ":0:0:" + std::to_string(scsi.lun);
    paragraph("P: " + host + "\nE: SUBSYSTEM=scsi\nE: DEVTYPE=scsi_host\n");
    paragraph("P: " + target + "\nE: SUBSYSTEM=scsi\nE: DEVTYPE=scsi_target\n");
    paragraph("P: " + device + "\nE: SUBSYSTEM=scsi\nE: DEVTYPE=scsi_device\nA: vendor=" + scsi.vendor +
              "\nA: model=" + scsi.model + "\nA: rev=" + scsi.revision + "\n");
    // The block device sits under the SCSI device's block directory as a disk; partition() records
    // partitions below this path.
    const std::string path = device + "/block/" + block.name;
    paragraph("P: " + path + "\n" + nodeLines(block.name, block.major, block.minor, block.contents) +
              "E: SUBSYSTEM=block\nE: DEVTYPE=disk\n");
    return path;
}

std::string SysfsRecords::usbStorage(const std::string& usbPath, const ScsiConfig& scsi,
                                     const BlockConfig& block) {
    // The interface takes its name from the USB device's last path component: 1-1.3 gives
    // 1-1.3:1.0.
    const std::string name = usbPath.substr(usbPath.rfind('/') + 1);
    const std::string interface = usbPath + "/" + name + ":1.0";
    paragraph("P: " + interface + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceClass=08\n");
    return scsiChain(interface, scsi, block);
}

std::string SysfsRecords::firewireStorage(const std::string& hostPath, const std::string& node,
                                          const std::string& guid, const std::string& vendorName,
                                          const std::string& modelName, const ScsiConfig& scsi,
                                          const BlockConfig& block) {
    const std::string nodePath = hostPath + "/" + node;
    // The unit is the node name plus ".0", e.g. fw1.0, the single unit this records.
    const std::string unitPath = nodePath + "/" + node + ".0";
    // The node's vendor as firewire-core prints the config ROM's immediate
    // value; udev rules match it.
    paragraph("P: " + nodePath + "\nE: SUBSYSTEM=firewire\nA: guid=" + guid + "\nA: vendor=" +
              kFirewireVendor + "\nA: vendor_name=" + vendorName + "\nA: model_name=" + modelName + "\n");
    paragraph("P: " + unitPath + "\nE: SUBSYSTEM=firewire\nA: specifier_id=0x00609e\nA: version=0x010483\n");
    return scsiChain(unitPath, scsi, block);
}

std::string SysfsRecords::sataDisk(const std::string& hostPath, const ScsiConfig& scsi,
                                   const BlockConfig& block) {
    // The port is always ata1, so a second disk on the same host path would get the same port
    // path.
    const std::string port = hostPath + "/ata1";
    paragraph("P: " + port + "\nE: SUBSYSTEM=ata_port\n");
    return scsiChain(port, scsi, block);
}

std::string SysfsRecords::partition(const std::string& diskPath, const std::string& name, uint32_t major,
                                    uint32_t minor) {
    // A partition's syspath sits directly under its disk's, e.g. .../block/sdb/sdb1, with node
    // numbers the caller gives.
    const std::string path = diskPath + "/" + name;
    paragraph("P: " + path + "\n" + nodeLines(name, major, minor, "") +
              "E: SUBSYSTEM=block\nE: DEVTYPE=partition\n");
    return path;
}

}  // namespace hvlinuxtest
