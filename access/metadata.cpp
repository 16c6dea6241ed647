// The RAID metadata sector: reading it into a record, building a fresh one,
// and the RAID size it records.
#include "access/metadata.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

uint64_t usableSectors(uint64_t lastLba) { return lastLba > kReservedTail ? lastLba - kReservedTail : 0; }

bool isVolumeMode(uint8_t mode) { return mode == kModeStripe || mode == kModeMirror || mode == kModeJbod; }

// A size the metadata's 32-bit field can hold, or none.
std::optional<uint32_t> sizeField(uint64_t sectors) {
    if (sectors > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(sectors);
}

}  // namespace

void parseMetadata(const uint8_t sector[512], RaidMetadataRecord* record) {
    if (sector[0] != 'H' || sector[1] != 'V') {
        record->Valid = 0;
        return;
    }
    std::memcpy(record, sector, offsetof(RaidMetadataRecord, Valid) + 3);
    record->Valid = 1;
}

void buildMetadataRecord(RaidMetadataRecord* record, uint8_t level, uint8_t port) {
    std::memset(record, 0, sizeof(*record));
    record->Magic[0] = 'H';
    record->Magic[1] = 'V';
    record->Level = level;
    record->MemberPort = port;
    record->Valid = 1;
}

std::optional<uint32_t> raidSizeSectors(uint8_t mode, uint64_t lastLba0, uint64_t lastLba1, bool present0,
                                        bool present1, uint64_t lastLba2, bool present2) {
    if (mode == kModePlain) return 0;
    // With disks on ports 0 and 1 only those two count; otherwise the disks
    // that are there do.
    const bool pair = present0 && present1;
    // Any other mode records the smaller last LBA of the pair.
    if (!isVolumeMode(mode)) return pair ? sizeField(std::min(lastLba0, lastLba1)) : 0;
    const std::pair<uint64_t, bool> ports[] = {
        {lastLba0, present0}, {lastLba1, present1}, {lastLba2, present2 && !pair}};
    uint64_t smallest = UINT64_MAX;
    uint64_t sum = 0;
    int disks = 0;
    for (const auto& [lastLba, present] : ports) {
        if (!present) continue;
        const uint64_t usable = usableSectors(lastLba);
        smallest = std::min(smallest, usable);
        sum += usable;
        ++disks;
    }
    if (disks == 0) return 0;
    uint64_t size = sum;  // JBOD, and a single disk whatever the mode
    if (disks > 1 && mode == kModeStripe) size = 2 * smallest;
    if (disks > 1 && mode == kModeMirror) size = smallest;
    return sizeField(size);
}
