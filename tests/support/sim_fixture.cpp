#include "tests/support/sim_fixture.h"

#include <filesystem>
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

// Written aside and renamed over the file: a monitor reading it meanwhile
// sees the old enclosure or the new one, never a file cut short.
void SimEnclosureTest::rewrite(const std::string& json) {
    std::filesystem::rename(dir_.write("enclosure.json.new", json), enclosureFile());
}

}  // namespace hvtest
