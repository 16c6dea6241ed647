// The USB hub descriptor that keeps a bridge found without administrator
// rights: its status and bytes come from the input. The bridge is kept
// exactly when the answer's first four bytes name an accepted chip.
#include <algorithm>
#include <cstring>

#include "access/bridge_table.h"
#include "access/discovery.h"
#include "access/hvaccess.h"
#include "tests/fuzz/reply_platform.h"

namespace {

bool accepted(const uint8_t* text) {
    for (const char* chip : {"h766", "h769", "h765", "h749", "h712", "h713"})
        if (std::memcmp(text, chip, 4) == 0) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // Byte 0: bit 7 a failed request; the rest is the answer.
    const bool ok = (data[0] & 0x80) == 0;
    const std::vector<uint8_t> answer(data + 1, data + size);
    uint8_t padded[4] = {};
    std::copy_n(answer.begin(), std::min<size_t>(answer.size(), 4), padded);
    const bool keep = ok && accepted(padded);

    auto& platform = hvfuzz::ReplyPlatform::installed();
    platform.administrator = false;
    platform.descriptor = [&]() -> std::optional<hvfuzz::Reply> { return hvfuzz::Reply{ok, answer}; };

    hvfuzz::require(checkChipByDescriptor("hub", 1) == (keep ? 1 : 0), "the chip test by descriptor");
    ControllerStatusRecord records[4];
    const int32_t found = enumerateControllers(records);
    hvfuzz::require(bridgeCount == (keep ? 1 : 0), "the bridge kept exactly for an accepted chip");
    hvfuzz::require(found == (keep ? 1 : 0), "and it is a controller");
    if (keep) hvfuzz::require(bridgeTable[0].HubPort >= 1, "on a hub port");
    return 0;
}
