#include "access/platform/platform.h"

#include <cstdlib>

#include "access/platform/linux/linux_platform.h"
#include "access/platform/raised_privileges.h"
#include "access/platform/sim/sim_platform.h"

namespace hvplatform {
namespace {

std::unique_ptr<Platform>& current() {
    static std::unique_ptr<Platform> instance;
    return instance;
}

std::unique_ptr<Platform> makeDefaultPlatform() {
    // A program run with raised privileges talks to real bridges only: the
    // caller's environment must not pick the files it reads and writes.
    const char* enclosure = runsWithRaisedPrivileges() ? nullptr : std::getenv("HVRAID_SIMULATION");
    if (enclosure != nullptr && *enclosure != '\0') return std::make_unique<SimPlatform>(enclosure);
    return makeLinuxPlatform();
}

}  // namespace

Platform& platform() {
    auto& instance = current();
    if (!instance) instance = makeDefaultPlatform();
    return *instance;
}

void setPlatform(std::unique_ptr<Platform> replacement) { current() = std::move(replacement); }

}  // namespace hvplatform
