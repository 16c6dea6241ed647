// The RAID metadata sector: reading it into a record and building a fresh one.
#include "access/metadata.h"

#include <cstring>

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
