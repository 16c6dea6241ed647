// IDENTIFY data: each port's 512 bytes come from the input. The record gives
// the sector count in 32-MiB units and the model and serial bytes unchanged,
// and the metadata sector is sought at the last LBA the data names.
// Every reply is whole; short replies are the transfer tests' concern.
#include <cstring>
#include <optional>

#include "access/controller_table.h"
#include "access/hvaccess.h"
#include "tests/fuzz/reply_platform.h"

namespace {

uint32_t u32(const uint8_t* bytes) {
    uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

std::optional<uint32_t> sectorsOf(const std::vector<uint8_t>& identify) {
    const uint32_t words60 = u32(identify.data() + 120);
    if (words60 != 0x0FFFFFFF) return words60;
    const uint32_t words100 = u32(identify.data() + 200);
    if (words100 == 0xFFFFFFFF) return std::nullopt;
    return words100;
}

uint32_t lbaOf(const uint8_t* cdb) {
    return static_cast<uint32_t>(cdb[7]) << 24 | static_cast<uint32_t>(cdb[12]) << 16 |
           static_cast<uint32_t>(cdb[10]) << 8 | cdb[8];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto identify = hvfuzz::slices(data, size, 3, 512);
    std::optional<uint32_t> metadataLba[3];
    auto& platform = hvfuzz::ReplyPlatform::installed();
    platform.answer = [&](hvfuzz::Command command, const uint8_t* cdb) -> std::optional<hvfuzz::Reply> {
        const int port = hvfuzz::commandPort(command, cdb);
        if (port < 0) return std::nullopt;
        if (command == hvfuzz::Command::Identify) return hvfuzz::Reply{true, identify[port]};
        if (command == hvfuzz::Command::MetadataRead) metadataLba[port] = lbaOf(cdb);
        return std::nullopt;
    };

    ControllerStatusRecord records[4];
    hvfuzz::require(enumerateControllers(records) == 1, "the bridge is a controller");
    for (int p = 0; p < 3; ++p) {
        const SataPortRecord& port = records[0].Sata[p];
        const auto sectors = sectorsOf(identify[p]);
        hvfuzz::require(port.Capacity == (sectors ? *sectors >> 16 : 0), "capacity in 32-MiB units");
        hvfuzz::require(std::memcmp(port.ModelName, identify[p].data() + 54, 40) == 0, "model bytes");
        hvfuzz::require(std::memcmp(port.SerialNumber, identify[p].data() + 20, 20) == 0, "serial bytes");
        hvfuzz::require(port.PortState >= 1 && port.PortState <= 3, "a present port's state");
        const uint32_t lastLba = controllerTable[0].LastLba[p];
        hvfuzz::require(sectors ? lastLba == *sectors - 1 : lastLba == 0xFFFFFFFF, "last LBA");
        hvfuzz::require(metadataLba[p] && *metadataLba[p] == lastLba - 14,
                        "metadata sector at last LBA - 14");
    }
    return 0;
}
