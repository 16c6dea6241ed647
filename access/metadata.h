// The on-disk RAID metadata sector and applying a configuration.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// The sector that lies at last LBA - 14 of every member disk.
struct RaidMetadataSector {
    char Tag[2];         // "HV"
    uint8_t Level;       // 1 stripe, 2 mirror, 3 JBOD
    uint8_t MemberPort;  // the port of the disk that carries it
    uint8_t Zero1[4];
    uint32_t RaidSizeSectors;  // ports 0 and 1; 0 on port 2
    uint8_t Zero2[4];
    char PartnerSerial[20];  // ATA byte order
    char PartnerModel[40];   // ATA byte order
    uint8_t Marker[3];       // 01 00 00
    uint8_t Zero3[432];
    uint8_t EndMarker;  // 0x01
};

// The in-memory form of a sector; its first 79 bytes are sector bytes 0 to 78.
struct RaidMetadataRecord {
    char Magic[2];
    uint8_t Level;
    uint8_t MemberPort;
    uint8_t Zero1[4];
    uint32_t CapacitySectors;
    uint8_t Zero2[4];
    char PartnerSerial[20];
    char PartnerModel[40];
    int32_t Valid;
};
#pragma pack(pop)

static_assert(sizeof(RaidMetadataSector) == 512);
static_assert(offsetof(RaidMetadataSector, Level) == 2);
static_assert(offsetof(RaidMetadataSector, MemberPort) == 3);
static_assert(offsetof(RaidMetadataSector, RaidSizeSectors) == 8);
static_assert(offsetof(RaidMetadataSector, PartnerSerial) == 16);
static_assert(offsetof(RaidMetadataSector, PartnerModel) == 36);
static_assert(offsetof(RaidMetadataSector, Marker) == 76);
static_assert(offsetof(RaidMetadataSector, EndMarker) == 511);
static_assert(sizeof(RaidMetadataRecord) == 80);
static_assert(offsetof(RaidMetadataRecord, CapacitySectors) == 8);
static_assert(offsetof(RaidMetadataRecord, PartnerSerial) == 16);
static_assert(offsetof(RaidMetadataRecord, PartnerModel) == 36);
static_assert(offsetof(RaidMetadataRecord, Valid) == 76);

enum RaidMode : uint8_t { kModeStripe = 1, kModeMirror = 2, kModeJbod = 3, kModePlain = 4 };

inline constexpr uint32_t kMetadataSectorBack = 14;  // the sector lies at last LBA - 14
// Each disk gives a volume its sectors below the one under the metadata sector.
inline constexpr uint32_t kReservedTail = kMetadataSectorBack + 1;

// Whether a disk with this last LBA can carry a metadata sector: its sector
// count fits the format's 32 bits and the sector's address does not wrap.
constexpr bool holdsMetadataSector(uint64_t lastLba) {
    return lastLba >= kReservedTail && lastLba < UINT32_MAX;
}

void parseMetadata(const uint8_t sector[512], RaidMetadataRecord* record);
void buildMetadataRecord(RaidMetadataRecord* record, uint8_t level, uint8_t port);

// Writes the metadata sectors of the disks that make the volume and clears
// those of the other disks that carry the tag: true when every write
// succeeded. Mode 4 clears every disk that carries the tag, and answers true
// also when none does, so long as a disk was there. Nothing is written when
// a disk cannot be decided (its IDENTIFY or its sector's read failed, a
// volume disk's sector cannot be addressed) or the volume's size does not
// fit its field.
bool applyConfig(int32_t controller, uint8_t mode);
