// What hvraid-passthrough has learned of the disks behind each bridge: the
// metadata sector of the disk on each port, from the last IDENTIFY DEVICE
// it passed there. A READ or WRITE SECTOR(S) EXT goes out only at that
// sector, as the library sends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace hvplatform::linuxsys {

// The node and the bridge a request names, which the helper checks against
// the opened node and sysfs before it sends anything. A replug gives the
// bridge another instance, so what was learned before it no longer matches.
struct NodeIdentity {
    uint64_t deviceNumber = 0;
    std::string bridgeDevpath;
    std::string bridgeInstance;
    bool operator==(const NodeIdentity&) const = default;
};

class MetadataSectors {
public:
    // Every command the helper sent, with its outcome (`ok` only when the
    // platform and the device both reported success) and an in-command's
    // data. An IDENTIFY of a port replaces what was known of it: a whole
    // IDENTIFY DEVICE answer gives the disk's last LBA, anything else
    // (a packet device, a failure, a short answer) leaves nothing known.
    void sent(const NodeIdentity& node, const uint8_t* cdb, std::size_t cdbLength, bool ok,
              uint32_t transferred, const uint8_t* data);

    // Empty when the block is no sector command, or one at the metadata
    // sector of the disk on its port: that disk's IDENTIFY passed on this
    // node and bridge, it has fewer than 2^32 sectors, and its sector
    // lies at its last LBA - 14. Otherwise why it is refused.
    std::string refusal(const NodeIdentity& node, const uint8_t* cdb, std::size_t cdbLength) const;

private:
    struct Known {
        NodeIdentity node;
        uint64_t lastLba;
    };
    // By device number and port: a new IDENTIFY there replaces the old one.
    std::map<std::pair<uint64_t, int>, Known> known_;
};

}  // namespace hvplatform::linuxsys
