// The command blocks the library sends to a bridge, as the pass-through
// helper accepts them: opcode, block length, direction, data length and,
// for the ATA commands, the ATA command itself. Nothing else goes out
// through the helper.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "access/platform/platform.h"

namespace hvplatform::linuxsys {

// The longest transfer of any command of the set.
inline constexpr uint32_t kLongestTransfer = 64 * 1024;

// Empty when the block is one of the library's; otherwise why it is not.
std::string commandRefusal(const uint8_t* cdb, std::size_t cdbLength, Direction direction, uint32_t length);

// What an IDENTIFY DEVICE or IDENTIFY PACKET DEVICE of the set asks of a
// SATA port (0 to 2), and what a READ or WRITE SECTOR(S) EXT of the set
// does there. Both read blocks that commandRefusal passed; none for any
// other command.
struct IdentifyOfPort {
    int port;
    bool packet;
};
std::optional<IdentifyOfPort> identifyOfPort(const uint8_t* cdb, std::size_t cdbLength);

struct SectorOfPort {
    int port;
    uint32_t lba;
    bool write;
};
std::optional<SectorOfPort> sectorOfPort(const uint8_t* cdb, std::size_t cdbLength);

// The IDENTIFY DEVICE of a port (0 to 2) in the library's own form: what
// the helper asks the disk there before a sector command.
std::array<uint8_t, 12> identifyDeviceCdb(int port);

// Commands that send data or change the device's state need write access
// to the node, as a plain write would.
inline bool needsWriteAccess(Direction direction) { return direction == Direction::Out; }

}  // namespace hvplatform::linuxsys
