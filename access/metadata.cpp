// The RAID metadata sector: reading it into a record, building a fresh one,
// and the RAID size it records.
#include "access/metadata.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Each disk gives a volume its sectors from LBA 0 up to one sector below the
// metadata sector.
constexpr uint32_t kReservedTail = kMetadataSectorBack + 1;

uint32_t usableSectors(uint32_t lastLba) { return lastLba > kReservedTail ? lastLba - kReservedTail : 0; }

// Both disks of the pair are present: sizes in unsigned 32-bit arithmetic.
uint32_t pairSize(uint8_t mode, uint32_t lastLba0, uint32_t lastLba1) {
    const uint32_t smaller = std::min(lastLba0, lastLba1);
    switch (mode) {
        case kModeStripe:
            return 2 * smaller - 2 * kReservedTail;
        case kModeMirror:
            return smaller - kReservedTail;
        case kModeJbod:
            return lastLba0 + lastLba1 - 2 * kReservedTail;
        default:
            return smaller;
    }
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

uint32_t raidSizeSectors(uint8_t mode, uint32_t lastLba0, uint32_t lastLba1, bool present0, bool present1,
                         uint32_t lastLba2, bool present2) {
    if (mode == kModePlain) return 0;
    if (present0 && present1) return pairSize(mode, lastLba0, lastLba1);
    // Without the pair of ports 0 and 1, the size comes from the disks that
    // are there, saturating instead of wrapping.
    if (mode != kModeStripe && mode != kModeMirror && mode != kModeJbod) return 0;
    const std::pair<uint32_t, bool> ports[] = {
        {lastLba0, present0}, {lastLba1, present1}, {lastLba2, present2}};
    uint64_t smallest = UINT32_MAX;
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
    return static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX));
}
