// Where hvraid-passthrough lets a READ or WRITE SECTOR(S) EXT go: the
// metadata sector of the disk on its port, as that disk's IDENTIFY DEVICE
// answer gives it. The helper asks the disk on the same descriptor right
// before the sector command and keeps nothing between requests, so no
// replug, swapped disk or recycled number carries an answer over.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "access/identify_sectors.h"
#include "access/platform/linux/command_set.h"

namespace hvplatform::linuxsys {

using IdentifyAnswer = std::array<uint8_t, kIdentifySize>;

// "WRITE SECTOR(S) EXT of LBA 23985 on port 1": how a refusal names the command.
std::string sectorCommandName(const SectorOfPort& sector);

// Empty when `sector` lies at the metadata sector of the disk whose
// IDENTIFY DEVICE answer is `identify`: a disk of fewer than 2^32 sectors,
// its sector at last LBA - 14. Otherwise why the command is refused; absent
// `identify` (no whole answer came) refuses it. Whatever word 0 says, a
// device that answers IDENTIFY DEVICE is a disk (848Ah, as CFA devices
// answer, sets bit 15): a packet device aborts it.
std::string metadataSectorRefusal(const SectorOfPort& sector, const std::optional<IdentifyAnswer>& identify);

}  // namespace hvplatform::linuxsys
