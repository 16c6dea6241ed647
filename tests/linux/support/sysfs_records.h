// Builds umockdev device records for a sysfs tree of USB hubs, USB and
// IEEE 1394 storage bridges and their disks, as the kernel lays them out.
#pragma once

#include <cstdint>
#include <string>

namespace hvlinuxtest {

// The vendor of every recorded 1394 node.
inline constexpr char kFirewireVendor[] = "0x0090a9";

struct UsbConfig {
    uint32_t busnum = 1;
    uint32_t devnum = 1;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    bool hub = false;
    uint32_t ports = 0;    // maxchild
    uint32_t speed = 480;  // Mbit/s
    std::string serial;    // none when empty
};

struct ScsiConfig {
    std::string vendor = "HVB71X  ";
    std::string model = "RAID Bridge     ";
    std::string revision = "0100";
    uint32_t host = 6;
    uint32_t lun = 0;
};

struct BlockConfig {
    std::string name;  // "sdb", "sr0"
    uint32_t major = 8;
    uint32_t minor = 0;
    std::string contents;  // hex for N:; empty: a node without contents
};

class SysfsRecords {
public:
    // Answers the device's syspath below /sys.
    std::string pciDevice(const std::string& path);
    std::string usbDevice(const std::string& path, const UsbConfig& config);
    // Interface, SCSI host, target and device under a USB device, then the
    // block device; answers the block device's path.
    std::string usbStorage(const std::string& usbPath, const ScsiConfig& scsi, const BlockConfig& block);
    // A 1394 node with one SBP2 unit under the controller at `hostPath`.
    std::string firewireStorage(const std::string& hostPath, const std::string& node, const std::string& guid,
                                const std::string& vendorName, const std::string& modelName,
                                const ScsiConfig& scsi, const BlockConfig& block);
    // A SATA disk on an AHCI port.
    std::string sataDisk(const std::string& hostPath, const ScsiConfig& scsi, const BlockConfig& block);
    std::string partition(const std::string& diskPath, const std::string& name, uint32_t major,
                          uint32_t minor);

    const std::string& text() const { return text_; }

private:
    std::string scsiChain(const std::string& parentPath, const ScsiConfig& scsi, const BlockConfig& block);
    void paragraph(const std::string& lines);

    std::string text_;
};

}  // namespace hvlinuxtest
