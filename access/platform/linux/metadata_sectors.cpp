#include "access/platform/linux/metadata_sectors.h"

#include "access/identify_sectors.h"
#include "access/metadata.h"
#include "access/platform/linux/command_set.h"

namespace hvplatform::linuxsys {

void MetadataSectors::sent(const NodeIdentity& node, const uint8_t* cdb, std::size_t cdbLength, bool ok,
                           uint32_t transferred, const uint8_t* data) {
    const std::optional<IdentifyOfPort> identify = identifyOfPort(cdb, cdbLength);
    if (!identify) return;
    const std::pair key{node.deviceNumber, identify->port};
    known_.erase(key);
    if (!node.diskSequence || identify->packet || !ok || transferred < kIdentifySize || data == nullptr)
        return;
    known_[key] = Known{*node.diskSequence, lastLbaFromIdentify(data)};
}

std::string MetadataSectors::refusal(const NodeIdentity& node, const uint8_t* cdb,
                                     std::size_t cdbLength) const {
    const std::optional<SectorOfPort> sector = sectorOfPort(cdb, cdbLength);
    if (!sector) return "";
    const std::string what = std::string(sector->write ? "WRITE" : "READ") + " SECTOR(S) EXT of LBA " +
                             std::to_string(sector->lba) + " on port " + std::to_string(sector->port);
    if (!node.diskSequence)
        return what +
               ": this kernel gives the disk no sequence number (Linux 5.15 and later do), so a disk that "
               "took the node since an IDENTIFY cannot be told from the one it described";
    const auto found = known_.find({node.deviceNumber, sector->port});
    if (found == known_.end() || found->second.diskSequence != *node.diskSequence)
        return what + ": no IDENTIFY of the disk there has passed, so its metadata sector is unknown";
    const uint64_t lastLba = found->second.lastLba;
    if (!holdsMetadataSector(lastLba))
        return what + ": the disk there (last LBA " + std::to_string(lastLba) +
               ") has no metadata sector that the library addresses";
    const uint64_t metadataLba = lastLba - kMetadataSectorBack;
    if (sector->lba != metadataLba)
        return what + " is not the metadata sector of the disk there (LBA " + std::to_string(metadataLba) +
               ")";
    return "";
}

}  // namespace hvplatform::linuxsys
