// IDENTIFY data: each port's 512 bytes come from the input. The record gives
// the sector count in 32-MiB units and the model and serial bytes unchanged,
// and the metadata sector is sought at the last LBA the data names, only
// when a 32-bit address reaches it without wrapping.
// Every reply is whole; short replies are the transfer tests' concern.
#include <cstring>
#include <optional>

#include "access/controller_table.h"
#include "access/hvaccess.h"
#include "tests/fuzz/reply_platform.h"

namespace {

uint64_t littleEndian(const uint8_t* bytes, std::size_t width) {
    uint64_t value = 0;
    std::memcpy(&value, bytes, width);
    return value;
}

std::optional<uint64_t> sectorsOf(const std::vector<uint8_t>& identify) {
    const uint64_t words60 = littleEndian(identify.data() + 120, 4);
    if (words60 != 0x0FFFFFFF) return words60;
    const uint64_t words100 = littleEndian(identify.data() + 200, 8);
    if (words100 >= (uint64_t{1} << 48) - 1) return std::nullopt;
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
        const uint64_t lastLba = controllerTable[0].LastLba[p];
        hvfuzz::require(sectors && *sectors > 0 ? lastLba == *sectors - 1 : lastLba == 0xFFFFFFFF,
                        "last LBA");
        const bool addressable = lastLba >= 15 && lastLba < 0xFFFFFFFF;
        hvfuzz::require(addressable ? metadataLba[p] && *metadataLba[p] == lastLba - 14 : !metadataLba[p],
                        "metadata sector at last LBA - 14, and none past 32 bits");
    }
    return 0;
}
