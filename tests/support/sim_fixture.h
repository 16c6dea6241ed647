// Installs a simulated enclosure as the platform for the length of a test.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "access/platform/sim/sim_platform.h"
#include "tests/support/enclosure_builder.h"
#include "tests/support/recording_platform.h"
#include "tests/support/temp_dir.h"

namespace hvtest {

// While it lives, the platform is a RecordingPlatform over a SimPlatform on
// `enclosureFile`; afterwards the default choice returns.
class ScopedSimPlatform {
public:
    explicit ScopedSimPlatform(const std::filesystem::path& enclosureFile);
    ~ScopedSimPlatform();
    ScopedSimPlatform(const ScopedSimPlatform&) = delete;
    ScopedSimPlatform& operator=(const ScopedSimPlatform&) = delete;

    RecordingPlatform& recorder() { return *recorder_; }
    hvplatform::SimPlatform& sim() { return *sim_; }

private:
    RecordingPlatform* recorder_;  // owned by the installed platform
    hvplatform::SimPlatform* sim_;
};

// A test with a folder of its own, an enclosure file in it and the
// enclosure installed as the platform.
class SimEnclosureTest : public ::testing::Test {
protected:
    // Writes the enclosure file and installs a platform on it.
    void install(const EnclosureBuilder& enclosure) { install(enclosure.json()); }
    void install(const std::string& json);
    // Replaces the file whole: the next snapshot sees the change.
    void rewrite(const EnclosureBuilder& enclosure) { rewrite(enclosure.json()); }
    void rewrite(const std::string& json);

    RecordingPlatform& recorder() { return platform_->recorder(); }
    hvplatform::SimPlatform& sim() { return platform_->sim(); }
    const TempDir& dir() const { return dir_; }
    std::filesystem::path enclosureFile() const { return dir_ / "enclosure.json"; }

    void TearDown() override { platform_.reset(); }

private:
    TempDir dir_;
    std::unique_ptr<ScopedSimPlatform> platform_;
};

}  // namespace hvtest
