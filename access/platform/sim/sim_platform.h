// The simulated enclosure: a JSON file of bridges and disk images, read
// again at every snapshot so that editing it is hot-plugging.
#pragma once

#include <string>

#include "access/platform/platform.h"

namespace hvplatform {

class SimPlatform : public Platform {
public:
    explicit SimPlatform(std::string enclosureFile);
};

}  // namespace hvplatform
