// A platform for the fuzz targets: one simulated h712 bridge with a disk on
// each port, whose replies to chosen commands a target gives itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "access/platform/platform.h"

namespace hvfuzz {

// What a command is, as the library sends it.
enum class Command { Inquiry, PortStatus, Identify, MetadataRead, Information, Other };

Command classify(const uint8_t* cdb, std::size_t cdbLength);
// The SATA port an IDENTIFY or metadata command selects, or -1.
int commandPort(Command command, const uint8_t* cdb);

// A reply: GOOD status and the bytes that arrive (at most the length asked).
struct Reply {
    bool ok = true;
    std::vector<uint8_t> bytes;
};

class ReplyPlatform final : public hvplatform::Platform {
public:
    // Answers the command itself, or nothing to let the bridge answer.
    using Answer = std::function<std::optional<Reply>(Command, const uint8_t* cdb)>;
    // The hub descriptor request's answer, or nothing to let the bridge answer.
    using DescriptorAnswer = std::function<std::optional<Reply>()>;

    Answer answer;
    DescriptorAnswer descriptor;
    bool administrator = true;

    hvplatform::DeviceSnapshot snapshot() override;
    hvplatform::PassThroughResult scsiPassThrough(const std::string& path, hvplatform::Direction direction,
                                                  const uint8_t* cdb, std::size_t cdbLength, uint8_t* buffer,
                                                  uint32_t length, uint32_t timeoutSeconds) override;
    bool usbDescriptorRequest(const std::string& hubPath, uint32_t port,
                              const hvplatform::UsbSetupPacket& setup, uint8_t* out,
                              std::size_t length) override;
    std::optional<uint32_t> storageDeviceNumber(const std::string& path) override;
    bool lockNamedMutex(const std::string& name) override;
    void unlockNamedMutex(const std::string& name) override;
    bool isAdministrator() override { return administrator; }
    std::optional<std::array<uint8_t, 4>> systemDiskSignature() override;
    std::optional<bool> holdsSystemDisk(const std::string& path) override;

    // The platform of the process, made on first use; every call resets its
    // answers.
    static ReplyPlatform& installed();

    explicit ReplyPlatform(std::unique_ptr<hvplatform::Platform> bridge);

private:
    std::unique_ptr<hvplatform::Platform> bridge_;
};

// Cuts the input into `count` pieces of `size` bytes, zero-padded.
std::vector<std::vector<uint8_t>> slices(const uint8_t* data, std::size_t size, std::size_t count,
                                         std::size_t sliceSize);

// Stops the process with a message naming what did not hold.
[[noreturn]] void fail(const char* what);
inline void require(bool holds, const char* what) {
    if (!holds) fail(what);
}

}  // namespace hvfuzz
