#include "tests/support/sim_fixture.h"

#include <memory>

namespace hvtest {

ScopedSimPlatform::ScopedSimPlatform(const std::filesystem::path& enclosureFile) {
    auto sim = std::make_unique<hvplatform::SimPlatform>(enclosureFile.string());
    sim_ = sim.get();
    auto recorder = std::make_unique<RecordingPlatform>(std::move(sim));
    recorder_ = recorder.get();
    hvplatform::setPlatform(std::move(recorder));
}

ScopedSimPlatform::~ScopedSimPlatform() { hvplatform::setPlatform(nullptr); }

void SimEnclosureTest::install(const std::string& json) {
    platform_.reset();
    dir_.write("enclosure.json", json);
    platform_ = std::make_unique<ScopedSimPlatform>(enclosureFile());
}

void SimEnclosureTest::rewrite(const std::string& json) { dir_.write("enclosure.json", json); }

}  // namespace hvtest
