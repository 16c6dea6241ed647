// A platform for the command tests: a test answers chosen pass-throughs
// itself (a short INQUIRY, a failing memory read) and every other call goes
// on to an inner platform, the emulated enclosure. Installed under a
// RecordingPlatform, so the recording shows every command the library sent.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "access/platform/platform.h"
#include "access/platform/sim/sim_platform.h"
#include "tests/support/enclosure_builder.h"
#include "tests/support/recording_platform.h"
#include "tests/support/temp_dir.h"

namespace hvtest {

class AnsweringPlatform final : public hvplatform::Platform {
public:
    // The command as the library sent it; `buffer` is the one the platform got.
    struct Command {
        const std::string& path;
        hvplatform::Direction direction;
        std::vector<uint8_t> cdb;
        uint8_t* buffer;
        uint32_t length;
        uint32_t timeoutSeconds;
    };
    using Answer = std::function<std::optional<hvplatform::PassThroughResult>(const Command&)>;

    // Without an inner platform every command not answered succeeds with no data.
    explicit AnsweringPlatform(std::unique_ptr<hvplatform::Platform> inner = nullptr)
        : inner_(std::move(inner)) {}

    // Asked first for every command; no answer passes the command on.
    Answer answer;

    hvplatform::PassThroughResult scsiPassThrough(const std::string& path, hvplatform::Direction direction,
                                                  const uint8_t* cdb, std::size_t cdbLength, uint8_t* buffer,
                                                  uint32_t length, uint32_t timeoutSeconds) override {
        if (answer)
            if (auto own =
                    answer(Command{path, direction, {cdb, cdb + cdbLength}, buffer, length, timeoutSeconds}))
                return *own;
        if (!inner_) return {true, 0};
        return inner_->scsiPassThrough(path, direction, cdb, cdbLength, buffer, length, timeoutSeconds);
    }

    hvplatform::DeviceSnapshot snapshot() override {
        return inner_ ? inner_->snapshot() : hvplatform::DeviceSnapshot{};
    }
    bool usbDescriptorRequest(const std::string& hubPath, uint32_t port,
                              const hvplatform::UsbSetupPacket& setup, uint8_t* out,
                              std::size_t length) override {
        return inner_ && inner_->usbDescriptorRequest(hubPath, port, setup, out, length);
    }
    std::optional<uint32_t> storageDeviceNumber(const std::string& path) override {
        return inner_ ? inner_->storageDeviceNumber(path) : std::nullopt;
    }
    bool lockNamedMutex(const std::string& name) override { return !inner_ || inner_->lockNamedMutex(name); }
    void unlockNamedMutex(const std::string& name) override {
        if (inner_) inner_->unlockNamedMutex(name);
    }
    bool isAdministrator() override { return !inner_ || inner_->isAdministrator(); }
    std::optional<std::array<uint8_t, 4>> systemDiskSignature() override {
        return inner_ ? inner_->systemDiskSignature() : std::nullopt;
    }
    std::optional<bool> holdsSystemDisk(const std::string& path) override {
        return inner_ ? inner_->holdsSystemDisk(path) : std::nullopt;
    }

private:
    std::unique_ptr<hvplatform::Platform> inner_;
};

// For the life of a test the platform is a RecordingPlatform over an
// AnsweringPlatform over `inner`.
class ScopedCommandPlatform {
public:
    explicit ScopedCommandPlatform(std::unique_ptr<hvplatform::Platform> inner = nullptr) {
        auto answering = std::make_unique<AnsweringPlatform>(std::move(inner));
        answering_ = answering.get();
        auto recorder = std::make_unique<RecordingPlatform>(std::move(answering));
        recorder_ = recorder.get();
        hvplatform::setPlatform(std::move(recorder));
    }
    ~ScopedCommandPlatform() { hvplatform::setPlatform(nullptr); }
    ScopedCommandPlatform(const ScopedCommandPlatform&) = delete;
    ScopedCommandPlatform& operator=(const ScopedCommandPlatform&) = delete;

    RecordingPlatform& recorder() const { return *recorder_; }
    AnsweringPlatform& answering() const { return *answering_; }

private:
    RecordingPlatform* recorder_;   // owned by the installed platform
    AnsweringPlatform* answering_;  // owned by the recorder
};

// An enclosure file in a folder of its own, installed as the platform under
// the answering and recording layers.
class CommandEnclosure {
public:
    explicit CommandEnclosure(const EnclosureBuilder& enclosure)
        : file_(dir_.write("enclosure.json", enclosure.json())),
          platform_(std::make_unique<hvplatform::SimPlatform>(file_.string())) {}

    const TempDir& dir() const { return dir_; }
    RecordingPlatform& recorder() const { return platform_.recorder(); }
    AnsweringPlatform& answering() const { return platform_.answering(); }
    // The interface path of the n-th bridge that presents itself as a disk
    // (the machine's own disk is listed too, and is not one).
    std::string diskInterface(std::size_t n) const {
        const auto interfaces = hvplatform::platform().snapshot().diskInterfaces;
        if (!interfaces) return {};
        for (const std::string& path : *interfaces) {
            const bool bridge =
                path.find("usbstor#") != std::string::npos || path.find("sbp2#") != std::string::npos;
            if (bridge && n-- == 0) return path;
        }
        return {};
    }

private:
    TempDir dir_;
    std::filesystem::path file_;
    ScopedCommandPlatform platform_;
};

}  // namespace hvtest
