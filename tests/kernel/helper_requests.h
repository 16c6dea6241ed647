// Requests sent straight to the pass-through helper beside the probe, on
// the guest's first disk: one the library sends, and refusals that need a
// real disk node (a symbolic link to it, another bridge named, an ATA
// command outside the set).
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "access/platform/linux/passthrough_client.h"
#include "access/platform/linux/passthrough_protocol.h"

namespace hvkerneltest {

// Prints one line per request; answers 1 when there is no helper or no disk.
int sendHelperRequests();

// The helper beside the probe, started, and the guest's first disk with the
// USB device it hangs from.
struct HelperOnDisk {
    std::unique_ptr<hvplatform::linuxsys::PassThroughHelper> helper;
    dev_t number = 0;
    std::string devpath;
    std::string instance;
};

// Absent, after the line "no helper or no disk", when either is missing.
std::optional<HelperOnDisk> startHelperOnDisk(const char* disk);

// The USB device a disk hangs from, as sysfs shows it: its path below /sys
// and "busnum:devnum".
bool bridgeOf(dev_t number, std::string& devpath, std::string& instance);

// "busnum:devnum" of the USB device at `devpath` (below /sys).
std::string usbInstanceOf(const std::string& devpath);

// A command request for `node` as the library forms it.
hvplatform::linuxsys::HelperRequest request(const char* node, dev_t number, const std::string& devpath,
                                            const std::string& instance, const std::vector<uint8_t>& cdb,
                                            bool out, uint32_t length);

// One line for a request's answer: "helper WHAT: sent, ...", "refused: ..."
// or "failed: ...".
void printReply(const char* what, const std::optional<hvplatform::linuxsys::HelperReply>& reply);

// Sends `request` (`data` its out-data or room for its in-data) and prints
// the answer's line; true when the command went out and ended well.
bool sendPrinted(hvplatform::linuxsys::PassThroughHelper& helper, const char* what,
                 const hvplatform::linuxsys::HelperRequest& request, uint8_t* data);

// 512 bytes that no configuration writes, so that one landing shows in the
// images: byte i is `seed` ^ i.
std::array<uint8_t, 512> markedSector(uint8_t seed);

}  // namespace hvkerneltest
