#include "access/platform/linux/metadata_sectors.h"

#include "access/metadata.h"

namespace hvplatform::linuxsys {
namespace {

// Word 0 bit 15: the device speaks the PACKET command set.
bool packetDevice(const IdentifyAnswer& identify) { return (identify[1] & 0x80) != 0; }

}  // namespace

std::string metadataSectorRefusal(const SectorOfPort& sector, const std::optional<IdentifyAnswer>& identify) {
    const std::string what = std::string(sector.write ? "WRITE" : "READ") + " SECTOR(S) EXT of LBA " +
                             std::to_string(sector.lba) + " on port " + std::to_string(sector.port);
    if (!identify)
        return what + ": the disk there gave no IDENTIFY DEVICE answer, so its metadata sector is unknown";
    if (packetDevice(*identify))
        return what + ": the device there is a packet device, which has no metadata sector";
    const uint64_t lastLba = lastLbaFromIdentify(identify->data());
    if (!holdsMetadataSector(lastLba))
        return what + ": the disk there (last LBA " + std::to_string(lastLba) +
               ") has no metadata sector that the library addresses";
    const uint64_t metadataLba = lastLba - kMetadataSectorBack;
    if (sector.lba != metadataLba)
        return what + " is not the metadata sector of the disk there (LBA " + std::to_string(metadataLba) +
               ")";
    return "";
}

}  // namespace hvplatform::linuxsys
