// The one road to a bridge: a SCSI command block with an optional data
// buffer, sent through the platform's pass-through. The platform opens and
// closes the device for every command; nothing stays open in between.
#include <cstring>

#include "access/commands.h"
#include "access/platform/platform.h"

namespace {

constexpr int kMaxCdbLength = 16;
// Transfers shorter than this go through a 4-byte buffer of the transport's
// own, and a 1-byte transfer is asked of the device as 2 bytes.
constexpr uint32_t kSmallTransfer = 4;

uint32_t smallTransferLength(uint32_t length) { return length == 1 ? 2 : length; }

bool validRequest(const char* path, const uint8_t* cdb, int cdbLength, const void* buffer, uint32_t length) {
    if (path == nullptr || cdb == nullptr) return false;
    if (cdbLength <= 0 || cdbLength > kMaxCdbLength) return false;
    return buffer != nullptr || length == 0;
}

}  // namespace

int scsiPassThroughIn(const char* path, const uint8_t* cdb, int cdbLength, uint8_t* buffer, uint32_t length,
                      uint32_t* transferred) {
    if (!validRequest(path, cdb, cdbLength, buffer, length)) {
        if (transferred != nullptr) *transferred = 0;
        return 0;
    }
    uint8_t small[kSmallTransfer] = {};
    const bool viaSmall = length < kSmallTransfer;
    const auto result = hvplatform::platform().scsiPassThrough(
        path, hvplatform::Direction::In, cdb, static_cast<std::size_t>(cdbLength), viaSmall ? small : buffer,
        viaSmall ? smallTransferLength(length) : length, kCommandTimeoutSeconds);
    if (viaSmall && length > 0) std::memcpy(buffer, small, length);
    if (transferred != nullptr) *transferred = result.transferred;
    return result.ok ? 1 : 0;
}

int scsiPassThroughOut(const char* path, const uint8_t* cdb, int cdbLength, const uint8_t* buffer,
                       uint32_t length, uint32_t* transferred) {
    if (!validRequest(path, cdb, cdbLength, buffer, length)) return 0;
    uint8_t small[kSmallTransfer] = {};
    const bool viaSmall = length < kSmallTransfer;
    if (viaSmall && length > 0) std::memcpy(small, buffer, length);
    // The platform takes one buffer type for both directions; it only reads
    // the buffer of an out-command.
    uint8_t* data = viaSmall ? small : const_cast<uint8_t*>(buffer);
    const auto result = hvplatform::platform().scsiPassThrough(
        path, hvplatform::Direction::Out, cdb, static_cast<std::size_t>(cdbLength), data,
        viaSmall ? smallTransferLength(length) : length, kCommandTimeoutSeconds);
    if (!result.ok) return 0;
    if (transferred != nullptr) *transferred = result.transferred;
    return 1;
}
