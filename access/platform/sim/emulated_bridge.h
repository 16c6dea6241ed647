// One emulated bridge of the family: answers SCSI command blocks from its
// description and the images of its disks, as the real bridge would. It
// knows nothing of how commands reach it, so any transport can drive it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "access/platform/platform.h"
#include "access/platform/sim/disk_image.h"
#include "access/platform/sim/enclosure_config.h"

namespace hvplatform::sim {

class EmulatedBridge {
public:
    // images[p] holds the sectors of port p's disk; empty for an empty port
    // and for a packet device.
    using Images = std::array<std::optional<DiskImage>, 3>;

    static constexpr uint32_t kInquirySize = 56;
    static constexpr uint32_t kIdentifierQuerySize = 512;
    static constexpr uint32_t kInfoReplyLimit = 512;
    static constexpr std::size_t kMemorySize = 0x10000;

    EmulatedBridge(BridgeConfig config, Images images);
    EmulatedBridge(const EmulatedBridge&) = delete;
    EmulatedBridge& operator=(const EmulatedBridge&) = delete;

    // Executes one command block. `length` bytes flow from the bridge (In)
    // into `buffer` or from `buffer` to it (Out). A command the bridge
    // rejects answers {false, 0}, as a CHECK CONDITION does.
    PassThroughResult execute(const uint8_t* cdb, std::size_t cdbLength, Direction direction, uint8_t* buffer,
                              uint32_t length);

    const BridgeConfig& config() const { return config_; }

    // The port status register as the ports make it.
    uint8_t portStatus() const;

    // `length` bytes of bridge memory at `address` as a memory read answers them.
    std::vector<uint8_t> memory(uint16_t address, std::size_t length) const;

private:
    struct Command;

    PassThroughResult inquiry(const Command& c) const;
    PassThroughResult taskFile(const Command& c);
    PassThroughResult identify(const Command& c, uint8_t ataCommand) const;
    PassThroughResult readMemory(const Command& c, uint16_t address, uint32_t count) const;
    PassThroughResult writeMemory(const Command& c, uint16_t address, uint32_t count);
    PassThroughResult ataPassThrough16(const Command& c);
    PassThroughResult ataPassThrough12(const Command& c) const;
    PassThroughResult read10(const Command& c) const;
    PassThroughResult information(const Command& c) const;
    PassThroughResult vendorQuery(const Command& c) const;

    bool answersVendorCommands() const;
    uint8_t memoryByte(std::size_t address) const;
    const PortConfig* diskPort(int port) const;  // a port holding a disk with an image

    const BridgeConfig config_;
    Images images_;
    std::vector<uint8_t> memory_;
    mutable std::mutex mutex_;  // one command at a time, as on the real bridge
};

}  // namespace hvplatform::sim
