/*
 * Builds the text that refuses a sector command: it names the command, then checks the disk's
 * IDENTIFY answer in three steps (no answer, a last LBA that holdsMetadataSector rejects, an LBA
 * other than last LBA minus kMetadataSectorBack), each failing step giving its own reason.
 */
#include "access/platform/linux/metadata_sectors.h"

#include "access/metadata.h"

namespace hvplatform::linuxsys {

std::string sectorCommandName(const SectorOfPort& sector) {
    return std::string(sector.write ? "WRITE" : "READ") + " SECTOR(S) EXT of LBA " +
           std::to_string(sector.lba) + " on port " + std::to_string(sector.port);
}

std::string metadataSectorRefusal(const SectorOfPort& sector, const std::optional<IdentifyAnswer>& identify) {
    const std::string what = sectorCommandName(sector);
    if (!identify)
        return what + ": the disk there gave no IDENTIFY DEVICE answer, so its metadata sector is unknown";
    const uint64_t lastLba = lastLbaFromIdentify(identify->data());
    if (!holdsMetadataSector(lastLba))
        return what + ": the disk there (last LBA " + std::to_string(lastLba) +
               ") has no metadata sector that the library addresses";
    // Reached only once holdsMetadataSector has accepted lastLba.
    const uint64_t metadataLba = lastLba - kMetadataSectorBack;
    if (sector.lba != metadataLba)
        return what + " is not the metadata sector of the disk there (LBA " + std::to_string(metadataLba) +
               ")";
    // Empty means the command may go; every refusal above begins with the command's name.
    return "";
}

}  // namespace hvplatform::linuxsys
