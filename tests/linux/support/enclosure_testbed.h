// The simulated enclosure of an enclosure file laid out as a testbed
// machine: its hubs and bridges in sysfs, each bridge's device node
// answered by its emulated bridge, each USB bridge's usbfs node by its
// descriptor. The Linux backend on this testbed sees what the simulated
// backend shows of the same file.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "access/platform/sim/enclosure_loader.h"
#include "tests/linux/support/ioctl_handlers.h"
#include "tests/linux/support/testbed.h"

namespace hvlinuxtest {

class EnclosureTestbed {
public:
    explicit EnclosureTestbed(const std::filesystem::path& enclosureFile);
    ~EnclosureTestbed();

    // Empty when the enclosure was read whole.
    const std::string& error() const { return error_; }
    // The device node of a bridge ("/dev/sdb", "/dev/sr0").
    const std::string& bridgeNode(std::size_t bridge) const { return bridges_.at(bridge).node; }
    Testbed& testbed() { return bed_; }
    // Unplugs a bridge: its nodes and sysfs entries go.
    void unplug(std::size_t bridge);
    // The SG_IO requests the bridges' nodes received, in the order of the
    // bridges, since the start or the last clearCommands.
    std::vector<SgRequest> commands() const;
    void clearCommands();

    // "a" for 0, "z" for 25, "aa" for 26: the letters of a disk name.
    static std::string diskLetters(uint32_t number);

private:
    void build();

    std::unique_ptr<hvplatform::sim::LoadedEnclosure> enclosure_;
    std::string error_;
    struct PlacedBridge {
        std::string node;                   // its block or optical node
        std::string blockPath;              // sysfs path of that node's device
        std::string devicePath;             // its USB device or 1394 node
        std::vector<std::string> attached;  // nodes with an ioctl handler
    };
    std::vector<PlacedBridge> bridges_;
    std::vector<std::unique_ptr<SgDevice>> scsi_;
    std::vector<std::unique_ptr<UsbControlDevice>> usb_;
    Testbed bed_;  // last: torn down before the handlers it calls
};

}  // namespace hvlinuxtest
