// The command blocks the library sends to a bridge, as the pass-through
// helper accepts them: opcode, block length, direction, data length and,
// for the ATA commands, the ATA command itself. Nothing else goes out
// through the helper.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "access/platform/platform.h"

namespace hvplatform::linuxsys {

// The longest transfer of any command of the set.
inline constexpr uint32_t kLongestTransfer = 64 * 1024;

// Empty when the block is one of the library's; otherwise why it is not.
std::string commandRefusal(const uint8_t* cdb, std::size_t cdbLength, Direction direction, uint32_t length);

// Commands that send data or change the device's state need write access
// to the node, as a plain write would.
inline bool needsWriteAccess(Direction direction) { return direction == Direction::Out; }

}  // namespace hvplatform::linuxsys
