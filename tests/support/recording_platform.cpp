/*
 * Wraps another Platform, forwards every call to it, and logs pass-throughs and USB descriptor
 * requests plus counts of snapshots and named-mutex locks. One mutex guards the log and counters
 * only; each inner call runs outside it, so the recorder does not serialize callers. Readers
 * return copies, so a test can inspect the log while other threads keep recording.
 */
#include "tests/support/recording_platform.h"

#include <algorithm>

namespace hvtest {

using hvplatform::Direction;

RecordingPlatform::RecordingPlatform(std::unique_ptr<hvplatform::Platform> inner)
    : inner_(std::move(inner)) {}

hvplatform::DeviceSnapshot RecordingPlatform::snapshot() {
    {
        // The count is taken under the lock, which is released before forwarding so a slow
        // snapshot blocks no reader.
        std::lock_guard guard(mutex_);
        ++snapshots_;
    }
    return inner_->snapshot();
}

hvplatform::PassThroughResult RecordingPlatform::scsiPassThrough(const std::string& path, Direction direction,
                                                                 const uint8_t* cdb, std::size_t cdbLength,
                                                                 uint8_t* buffer, uint32_t length,
                                                                 uint32_t timeoutSeconds) {
    PassThroughCall call;
    call.path = path;
    call.direction = direction;
    // A null command block leaves `cdb` empty, so opcode() reports 0 for it.
    if (cdb != nullptr) call.cdb.assign(cdb, cdb + cdbLength);
    call.length = length;
    // Outgoing bytes are captured before the call, as they were sent.
    if (direction == Direction::Out && buffer != nullptr) call.data.assign(buffer, buffer + length);
    const auto result =
        inner_->scsiPassThrough(path, direction, cdb, cdbLength, buffer, length, timeoutSeconds);
    // Incoming data is copied after the call, all `length` bytes regardless of how many were
    // transferred.
    if (direction == Direction::In && buffer != nullptr) call.data.assign(buffer, buffer + length);
    call.ok = result.ok;
    call.transferred = result.transferred;
    // Entries are appended when the inner call returns, so the log is in completion order, which
    // may differ from start order across threads.
    std::lock_guard guard(mutex_);
    passThroughs_.push_back(std::move(call));
    return result;
}

bool RecordingPlatform::usbDescriptorRequest(const std::string& hubPath, uint32_t port,
                                             const hvplatform::UsbSetupPacket& setup, uint8_t* out,
                                             std::size_t length) {
    // The answer is copied even when the request failed, holding whatever `out` contains then.
    DescriptorCall call{hubPath, port, setup, length, {}, false};
    const bool ok = inner_->usbDescriptorRequest(hubPath, port, setup, out, length);
    call.ok = ok;
    if (out != nullptr) call.answer.assign(out, out + length);
    std::lock_guard guard(mutex_);
    descriptors_.push_back(std::move(call));
    return ok;
}

// These calls are forwarded without being recorded.
std::optional<uint32_t> RecordingPlatform::storageDeviceNumber(const std::string& path) {
    return inner_->storageDeviceNumber(path);
}

bool RecordingPlatform::lockNamedMutex(const std::string& name) {
    {
        std::lock_guard guard(mutex_);
        // Counted before forwarding, so failed lock attempts are counted too; unlocks are not
        // counted.
        ++mutexLocks_;
    }
    return inner_->lockNamedMutex(name);
}

void RecordingPlatform::unlockNamedMutex(const std::string& name) { inner_->unlockNamedMutex(name); }

bool RecordingPlatform::isAdministrator() { return inner_->isAdministrator(); }

std::optional<std::array<uint8_t, 4>> RecordingPlatform::systemDiskSignature() {
    return inner_->systemDiskSignature();
}

std::optional<bool> RecordingPlatform::holdsSystemDisk(const std::string& path) {
    return inner_->holdsSystemDisk(path);
}

std::vector<PassThroughCall> RecordingPlatform::passThroughs() const {
    std::lock_guard guard(mutex_);
    return passThroughs_;
}

std::vector<DescriptorCall> RecordingPlatform::descriptorRequests() const {
    std::lock_guard guard(mutex_);
    return descriptors_;
}

std::size_t RecordingPlatform::commandCount() const {
    std::lock_guard guard(mutex_);
    return passThroughs_.size();
}

std::size_t RecordingPlatform::commandCount(uint8_t opcode) const {
    // Calls recorded without a command block count as opcode 0.
    return commandCount([opcode](const PassThroughCall& call) { return call.opcode() == opcode; });
}

std::size_t RecordingPlatform::commandCount(
    const std::function<bool(const PassThroughCall&)>& matches) const {
    std::lock_guard guard(mutex_);
    return static_cast<std::size_t>(std::count_if(passThroughs_.begin(), passThroughs_.end(), matches));
}

std::size_t RecordingPlatform::snapshotCount() const {
    std::lock_guard guard(mutex_);
    return snapshots_;
}

std::size_t RecordingPlatform::mutexLockCount() const {
    std::lock_guard guard(mutex_);
    return mutexLocks_;
}

// Only the log and counters reset; the inner platform keeps its state.
void RecordingPlatform::clear() {
    std::lock_guard guard(mutex_);
    passThroughs_.clear();
    descriptors_.clear();
    snapshots_ = 0;
    mutexLocks_ = 0;
}

}  // namespace hvtest
