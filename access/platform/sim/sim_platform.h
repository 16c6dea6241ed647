// The simulated enclosure: a JSON file of bridges and disk images, read
// again at every snapshot so that editing it is hot-plugging.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "access/platform/platform.h"

namespace hvplatform {

class NamedFileLock;

namespace sim {
struct LoadedEnclosure;
}

class SimPlatform : public Platform {
public:
    // Reads the enclosure file at once and again at every snapshot.
    explicit SimPlatform(std::string enclosureFile);
    ~SimPlatform() override;

    DeviceSnapshot snapshot() override;
    PassThroughResult scsiPassThrough(const std::string& path, Direction direction, const uint8_t* cdb,
                                      std::size_t cdbLength, uint8_t* buffer, uint32_t length,
                                      uint32_t timeoutSeconds) override;
    bool usbDescriptorRequest(const std::string& hubPath, uint32_t port, const UsbSetupPacket& setup,
                              uint8_t* out, std::size_t length) override;
    std::optional<uint32_t> storageDeviceNumber(const std::string& path) override;
    bool lockNamedMutex(const std::string& name) override;
    void unlockNamedMutex(const std::string& name) override;
    bool isAdministrator() override;
    std::optional<std::array<uint8_t, 4>> systemDiskSignature() override;
    std::optional<bool> holdsSystemDisk(const std::string& path) override;

    const std::string& enclosureFile() const { return file_; }
    // The error line of the last reading; empty when the file was read whole.
    std::string lastError() const;

private:
    std::shared_ptr<sim::LoadedEnclosure> current() const;
    void reload();

    const std::string file_;
    mutable std::mutex mutex_;  // guards enclosure_, reportedError_ and locks_
    std::shared_ptr<sim::LoadedEnclosure> enclosure_;
    std::string reportedError_;  // printed once, until the file changes
    std::map<std::string, std::unique_ptr<NamedFileLock>> locks_;
};

}  // namespace hvplatform
