// The metadata sector that seeds a new image of a port with a `raid` mode.
#pragma once

#include <optional>

#include "access/platform/sim/disk_image.h"
#include "access/platform/sim/enclosure_config.h"

namespace hvplatform::sim {

// Exactly the sector, and its LBA, that configuring the port's `raid` mode on
// this bridge would write to the port; absent when the port has no `raid`.
std::optional<SeedSector> raidSeedSector(const BridgeConfig& bridge, const PortConfig& port);

}  // namespace hvplatform::sim
