// What hvraid-passthrough has learned of the disks behind each bridge: the
// metadata sector of the disk on each port, from the last IDENTIFY DEVICE
// it passed there. A READ or WRITE SECTOR(S) EXT goes out only at that
// sector, as the library sends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace hvplatform::linuxsys {

// The node as the helper opened it: its device number, and the disk
// sequence number of the attachment it holds (absent where the kernel
// numbers none). Names the request gives count for nothing here: a replug
// attaches the disk anew, so what was learned before it no longer matches,
// even where the node name, the device number and the bridge's USB
// device number come back.
struct NodeIdentity {
    uint64_t deviceNumber = 0;
    std::optional<uint64_t> diskSequence;
};

class MetadataSectors {
public:
    // Every command the helper sent, with its outcome (`ok` only when the
    // platform and the device both reported success) and an in-command's
    // data. An IDENTIFY of a port replaces what was known of it: a whole
    // IDENTIFY DEVICE answer on a numbered attachment gives the disk's
    // last LBA, anything else (a packet device, a failure, a short
    // answer, no disk sequence number) leaves nothing known.
    void sent(const NodeIdentity& node, const uint8_t* cdb, std::size_t cdbLength, bool ok,
              uint32_t transferred, const uint8_t* data);

    // Empty when the block is no sector command, or one at the metadata
    // sector of the disk on its port: that disk's IDENTIFY passed on this
    // attachment of the node, it has fewer than 2^32 sectors, and its
    // sector lies at its last LBA - 14. Otherwise why it is refused.
    std::string refusal(const NodeIdentity& node, const uint8_t* cdb, std::size_t cdbLength) const;

private:
    struct Known {
        uint64_t diskSequence;
        uint64_t lastLba;
    };
    // By device number and port: a new IDENTIFY there replaces the old one.
    std::map<std::pair<uint64_t, int>, Known> known_;
};

}  // namespace hvplatform::linuxsys
