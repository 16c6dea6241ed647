// The port status register and the information reply: their status and
// bytes come from the input. A port is in the record exactly when its
// present bit is set; the information block carries the reply's bytes 4 to
// 7 only when the reply starts with the code; and a second reading of the
// same replies finds no change.
#include <algorithm>
#include <cstring>

#include "access/commands.h"
#include "access/controller_table.h"
#include "access/hvaccess.h"
#include "tests/fuzz/reply_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // Byte 0: bit 7 a failed status read, bit 6 a failed information reply;
    // byte 1 the register; the rest the information reply.
    const bool statusOk = (data[0] & 0x80) == 0;
    const bool infoOk = (data[0] & 0x40) == 0;
    const uint8_t status = data[1];
    const std::vector<uint8_t> info(data + 2, data + size);

    auto& platform = hvfuzz::ReplyPlatform::installed();
    platform.answer = [&](hvfuzz::Command command, const uint8_t*) -> std::optional<hvfuzz::Reply> {
        if (command == hvfuzz::Command::PortStatus) return hvfuzz::Reply{statusOk, {status}};
        if (command == hvfuzz::Command::Information) return hvfuzz::Reply{infoOk, info};
        return std::nullopt;
    };

    ControllerStatusRecord records[4];
    hvfuzz::require(enumerateControllers(records) == 1, "the bridge is a controller");
    constexpr uint8_t kPresent[3] = {PortStatusRegister::kPort0Present, PortStatusRegister::kPort1Present,
                                     PortStatusRegister::kPort2Present};
    constexpr uint8_t kPacket[3] = {PortStatusRegister::kPort0Packet, PortStatusRegister::kPort1Packet,
                                    PortStatusRegister::kPort2Packet};
    for (int p = 0; p < 3; ++p) {
        const bool present = statusOk && (status & kPresent[p]) != 0;
        const uint8_t state = records[0].Sata[p].PortState;
        hvfuzz::require((state != 0) == present, "a port exactly when present");
        if (present && (status & kPacket[p]) != 0) hvfuzz::require(state != 1, "a packet device is no disk");
    }

    uint8_t reply[16] = {};
    std::copy_n(info.begin(), std::min<size_t>(info.size(), sizeof reply), reply);
    const bool coded = infoOk && reply[0] == kInfoCodeBytes[0] && reply[1] == kInfoCodeBytes[1];
    ControllerInfoBlock block{};
    hvfuzz::require(readControllerInfo(0, &block) == coded, "information exactly for a coded reply");
    if (coded) {
        hvfuzz::require(block.InfoValue == reply[4] * 256u + reply[5], "information value");
        hvfuzz::require(block.InfoWord == static_cast<uint16_t>((reply[6] << 4) | reply[7]),
                        "information word");
    }
    uint8_t raw[16];
    uint32_t reported = 0;
    if (readInfoBlock(controllerTable[0].Name, raw, sizeof raw, &reported) == 1)
        hvfuzz::require(reported >= 12 && reported <= sizeof raw, "reported length in range");

    hvfuzz::require(!detectChanges(), "the same replies are no change");
    return 0;
}
