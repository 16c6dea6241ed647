// A Platform that passes every call to another and records the commands:
// each pass-through (path, direction, command block, length, data, answer)
// and each USB descriptor request, for byte-exact checks and command counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "access/platform/platform.h"

namespace hvtest {

struct PassThroughCall {
    std::string path;
    hvplatform::Direction direction = hvplatform::Direction::In;
    std::vector<uint8_t> cdb;
    uint32_t length = 0;
    std::vector<uint8_t> data;  // Out: the bytes sent; In: the buffer after the call
    bool ok = false;
    uint32_t transferred = 0;

    uint8_t opcode() const { return cdb.empty() ? 0 : cdb[0]; }
};

// One sector sent to a disk.
inline bool isSectorWrite(const PassThroughCall& call) {
    return call.direction == hvplatform::Direction::Out && call.length == 512;
}

struct DescriptorCall {
    std::string hubPath;
    uint32_t port = 0;
    hvplatform::UsbSetupPacket setup;
    std::size_t length = 0;
    std::vector<uint8_t> answer;  // `length` bytes after the call
    bool ok = false;
};

class RecordingPlatform : public hvplatform::Platform {
public:
    explicit RecordingPlatform(std::unique_ptr<hvplatform::Platform> inner);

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
    bool isAdministrator() override;
    std::optional<std::array<uint8_t, 4>> systemDiskSignature() override;
    std::optional<bool> holdsSystemDisk(const std::string& path) override;

    // The log, oldest first.
    std::vector<PassThroughCall> passThroughs() const;
    std::vector<DescriptorCall> descriptorRequests() const;
    // Pass-throughs recorded, in all or of one operation code, or matching a test.
    std::size_t commandCount() const;
    std::size_t commandCount(uint8_t opcode) const;
    std::size_t commandCount(const std::function<bool(const PassThroughCall&)>& matches) const;
    std::size_t snapshotCount() const;
    std::size_t mutexLockCount() const;
    // Forgets everything recorded so far.
    void clear();

    hvplatform::Platform& inner() { return *inner_; }

private:
    std::unique_ptr<hvplatform::Platform> inner_;
    mutable std::mutex mutex_;
    std::vector<PassThroughCall> passThroughs_;
    std::vector<DescriptorCall> descriptors_;
    std::size_t snapshots_ = 0;
    std::size_t mutexLocks_ = 0;
};

}  // namespace hvtest
