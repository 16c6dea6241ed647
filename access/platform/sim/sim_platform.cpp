/*
 * Answers the Platform calls from an enclosure file loaded by sim::loadEnclosure. snapshot reloads
 * the file. Every other call works on the shared_ptr that current() hands out, so a reload during
 * a command leaves that command's enclosure alive. Commands are routed to the EmulatedBridge that
 * a path or hub port maps to, and the bridge's latencyMs is imitated by sleeping. Named mutexes
 * are NamedFileLock objects made on the first lock of a name and kept in locks_.
 */
#include "access/platform/sim/sim_platform.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "access/platform/named_file_lock.h"
#include "access/platform/sim/enclosure_loader.h"

namespace hvplatform {
namespace {

// GET_DESCRIPTOR, standard, device to host: the vendor descriptor type 0x80, index 2.
constexpr uint8_t kDeviceToHost = 0x80;
constexpr uint8_t kGetDescriptor = 6;
constexpr uint16_t kChipDescriptor = 0x8002;

}  // namespace

// reload always stores a non-null enclosure, so current() never returns null after construction.
SimPlatform::SimPlatform(std::string enclosureFile) : file_(std::move(enclosureFile)) { reload(); }

SimPlatform::~SimPlatform() = default;

void SimPlatform::reload() {
    std::shared_ptr<sim::LoadedEnclosure> fresh = sim::loadEnclosure(file_);
    // The fallback has an empty device world, so later lookups find no bridge.
    if (!fresh) {  // not even the error could be built
        fresh = std::make_shared<sim::LoadedEnclosure>();
        fresh->world = sim::emptyDeviceWorld();
        fresh->error = file_ + ": cannot be read";
    }
    // Loading runs before this lock, so only the swap and the error check hold mutex_.
    std::lock_guard guard(mutex_);
    // One line per fault, not one per reading: the file is read every few seconds.
    if (!fresh->error.empty() && fresh->error != reportedError_)
        std::fprintf(stderr, "%s\n", fresh->error.c_str());
    // An empty error is stored too, so a fault that clears and later returns is printed again.
    reportedError_ = fresh->error;
    enclosure_ = std::move(fresh);
}

// Returns a copy of the pointer; the caller's enclosure stays alive even if reload swaps it out.
std::shared_ptr<sim::LoadedEnclosure> SimPlatform::current() const {
    std::lock_guard guard(mutex_);
    return enclosure_;
}

std::string SimPlatform::lastError() const { return current()->error; }

DeviceSnapshot SimPlatform::snapshot() {
    reload();
    return current()->world.snapshot;
}

PassThroughResult SimPlatform::scsiPassThrough(const std::string& path, Direction direction,
                                               const uint8_t* cdb, std::size_t cdbLength, uint8_t* buffer,
                                               uint32_t length, uint32_t timeoutSeconds) {
    const auto enclosure = current();
    sim::EmulatedBridge* bridge = enclosure->bridgeAt(path);
    // A path with no bridge gets a default-constructed result.
    if (bridge == nullptr) return {};
    // A bridge slower than the time-out: the command is abandoned when it runs out.
    const uint64_t timeoutMs = uint64_t{timeoutSeconds} * 1000;
    // A timeoutSeconds of 0 sets no limit. With 5 s and a latency of 8000 ms, the call sleeps 5000
    // ms and returns a default result.
    if (timeoutSeconds > 0 && bridge->config().latencyMs > timeoutMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return {};
    }
    return bridge->execute(cdb, cdbLength, direction, buffer, length);
}

bool SimPlatform::usbDescriptorRequest(const std::string& hubPath, uint32_t port, const UsbSetupPacket& setup,
                                       uint8_t* out, std::size_t length) {
    const auto enclosure = current();
    sim::EmulatedBridge* bridge = enclosure->bridgeOnHubPort(hubPath, port);
    if (bridge == nullptr) return false;
    const auto& config = bridge->config();
    // The latency is slept even for an unresponsive bridge, before it fails.
    if (config.latencyMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(config.latencyMs));
    if (config.unresponsive) return false;
    if (setup.requestType != kDeviceToHost || setup.request != kGetDescriptor ||
        setup.value != kChipDescriptor || setup.index != 0)
        return false;
    if (length > 0 && out == nullptr) return false;
    // The device answers at most the setup's length; the rest stays zero.
    const std::size_t answered = std::min({config.descriptor.size(), std::size_t{setup.length}, length});
    if (length > 0) std::memset(out, 0, length);
    if (answered > 0) std::memcpy(out, config.descriptor.data(), answered);
    return true;
}

std::optional<uint32_t> SimPlatform::storageDeviceNumber(const std::string& path) {
    const auto enclosure = current();
    // The system disk's path is checked before any bridge and gets kSystemDiskNumber.
    if (path == enclosure->world.systemDiskPath) return sim::kSystemDiskNumber;
    sim::EmulatedBridge* bridge = enclosure->bridgeAt(path);
    if (bridge == nullptr) return std::nullopt;
    return bridge->config().deviceNumber;
}

bool SimPlatform::lockNamedMutex(const std::string& name) {
    NamedFileLock* lock = nullptr;
    {
        std::lock_guard guard(mutex_);
        // operator[] inserts an empty slot the first time a name is seen. Entries are not erased,
        // so the raw pointer stays valid after mutex_ is released.
        auto& slot = locks_[name];
        if (!slot) slot = std::make_unique<NamedFileLock>(name);
        lock = slot.get();
    }
    return lock->lock();  // outside mutex_: this may wait without limit
}

void SimPlatform::unlockNamedMutex(const std::string& name) {
    NamedFileLock* lock = nullptr;
    {
        std::lock_guard guard(mutex_);
        auto it = locks_.find(name);
        // Unlocking a name that was never locked does nothing.
        if (it == locks_.end()) return;
        lock = it->second.get();
    }
    lock->unlock();
}

bool SimPlatform::isAdministrator() { return current()->config.admin; }

std::optional<std::array<uint8_t, 4>> SimPlatform::systemDiskSignature() {
    return current()->config.systemDiskSignature;
}

std::optional<bool> SimPlatform::holdsSystemDisk(const std::string& path) {
    const auto enclosure = current();
    const int holder = enclosure->config.systemDiskBridge;
    // systemDiskBridge is either a bridge index, kOwnSystemDisk for the system disk's own path, or
    // kSystemDiskNotFound.
    if (holder == sim::kSystemDiskNotFound) return std::nullopt;
    if (path == enclosure->world.systemDiskPath) return holder == sim::kOwnSystemDisk;
    const auto& bridges = enclosure->world.bridges;
    // The position in world.bridges is the index compared with systemDiskBridge.
    for (std::size_t i = 0; i < bridges.size(); ++i)
        if (bridges[i].interfacePath == path) return static_cast<int>(i) == holder;
    return std::nullopt;  // no device stands for the path
}

}  // namespace hvplatform
