// INQUIRY replies and the chip kind: the reply's status, length and bytes
// come from the input. Only a whole 40-byte reply names a chip, by bytes 36
// to 39, and only an h712 or h716 becomes a controller.
#include <cstring>

#include "access/bridge_table.h"
#include "access/commands.h"
#include "access/hvaccess.h"
#include "tests/fuzz/reply_platform.h"

namespace {

uint16_t kindOf(const uint8_t* text) {
    struct Known {
        const char* text;
        uint16_t kind;
    };
    static constexpr Known kKnown[] = {{"h765", kChipH765},
                                       {"h766", kChipH766},
                                       {"h769", kChipH769},
                                       {"h712", kChipH712},
                                       {"h716", kChipH716}};
    for (const Known& known : kKnown)
        if (std::memcmp(text, known.text, 4) == 0) return known.kind;
    return kChipUnknown;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // Byte 0: bit 7 a failed command; the rest is the reply, at most 40 bytes.
    const bool ok = (data[0] & 0x80) == 0;
    const std::vector<uint8_t> reply(data + 1, data + std::min<size_t>(size, 41));

    auto& platform = hvfuzz::ReplyPlatform::installed();
    platform.answer = [&](hvfuzz::Command command, const uint8_t*) -> std::optional<hvfuzz::Reply> {
        if (command != hvfuzz::Command::Inquiry) return std::nullopt;
        return hvfuzz::Reply{ok, reply};
    };

    const bool whole = ok && reply.size() == 40;
    const uint16_t expected = whole ? kindOf(reply.data() + 36) : kChipUnknown;

    ControllerStatusRecord records[4];
    const int32_t found = enumerateControllers(records);
    const bool controller = expected == kChipH712 || expected == kChipH716;
    hvfuzz::require(found == (controller ? 1 : 0), "a controller exactly for an h712 or h716");
    if (found == 1) hvfuzz::require(records[0].ChipId == expected, "the record's chip");
    // The bridge answers the memory probe, so a whole reply of any chip keeps it.
    hvfuzz::require(bridgeCount == (whole ? 1 : 0), "a bridge exactly for a whole reply");
    if (bridgeCount == 1) hvfuzz::require(chipKind(bridgeTable[0].Name) == expected, "the chip kind by name");
    return 0;
}
