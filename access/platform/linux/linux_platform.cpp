// Until the Linux backend is built, the machine offers no device lists and
// every command fails.
#include "access/platform/linux/linux_platform.h"

#include <cstdio>

namespace hvplatform {
namespace {

class UnavailablePlatform final : public Platform {
public:
    UnavailablePlatform() { std::fprintf(stderr, "hvaccess: real bridges are not supported by this build\n"); }
    DeviceSnapshot snapshot() override { return {}; }
    PassThroughResult scsiPassThrough(const std::string&, Direction, const uint8_t*, std::size_t, uint8_t*,
                                      uint32_t, uint32_t) override {
        return {};
    }
    bool usbDescriptorRequest(const std::string&, uint32_t, const UsbSetupPacket&, uint8_t*, std::size_t) override {
        return false;
    }
    std::optional<uint32_t> storageDeviceNumber(const std::string&) override { return std::nullopt; }
    bool lockNamedMutex(const std::string&) override { return false; }
    void unlockNamedMutex(const std::string&) override {}
    bool isAdministrator() override { return false; }
    std::optional<std::array<uint8_t, 4>> systemDiskSignature() override { return std::nullopt; }
};

}  // namespace

std::unique_ptr<Platform> makeLinuxPlatform() { return std::make_unique<UnavailablePlatform>(); }

}  // namespace hvplatform
