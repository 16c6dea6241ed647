// The metadata sector: each port's sector comes from the input. A sector is a
// member's exactly when it starts with the tag and the volume rule puts its
// disk in the volume; the record keeps its first 79 bytes and a sector
// rebuilt from them reads as the same record; the controller record counts
// one member per such sector and never more than its three slots. Every reply is whole; short replies are the transfer
// tests' concern.
#include <cstring>

#include "access/controller_table.h"
#include "access/hvaccess.h"
#include "access/metadata.h"
#include "tests/fuzz/reply_platform.h"

namespace {

constexpr std::size_t kKept = offsetof(RaidMetadataRecord, Valid) + 3;

bool tagged(const std::vector<uint8_t>& sector) { return sector[0] == 'H' && sector[1] == 'V'; }

void checkParse(const std::vector<uint8_t>& sector) {
    RaidMetadataRecord record{};
    parseMetadata(sector.data(), &record);
    hvfuzz::require(record.Valid == (tagged(sector) ? 1 : 0), "valid exactly when tagged");
    if (record.Valid != 1) return;
    hvfuzz::require(std::memcmp(&record, sector.data(), offsetof(RaidMetadataRecord, Valid)) == 0,
                    "the record is the sector's first bytes");

    uint8_t rebuilt[512] = {};
    std::memcpy(rebuilt, &record, kKept);
    RaidMetadataRecord again{};
    parseMetadata(rebuilt, &again);
    hvfuzz::require(std::memcmp(&again, &record, sizeof record) == 0, "parse and rebuild agree");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto sectors = hvfuzz::slices(data, size, 3, 512);
    for (const auto& sector : sectors) checkParse(sector);

    auto& platform = hvfuzz::ReplyPlatform::installed();
    platform.answer = [&](hvfuzz::Command command, const uint8_t* cdb) -> std::optional<hvfuzz::Reply> {
        if (command != hvfuzz::Command::MetadataRead) return std::nullopt;
        const int port = hvfuzz::commandPort(command, cdb);
        if (port < 0) return std::nullopt;
        return hvfuzz::Reply{true, sectors[port]};
    };

    ControllerStatusRecord records[4];
    hvfuzz::require(enumerateControllers(records) == 1, "the bridge is a controller");
    const ControllerStatusRecord& record = records[0];
    const PortDisks disks = portDisks(controllerTable[0]);
    int members = 0;
    for (int p = 0; p < 3; ++p) {
        const bool member = tagged(sectors[p]) && makesVolume(disks, p);
        members += member ? 1 : 0;
        const uint8_t state = record.Sata[p].PortState;
        hvfuzz::require(state == (member && sectors[p][2] != kModePlain ? 2 : 1), "port state");
        RaidMetadataRecord parsed{};
        parseMetadata(sectors[p].data(), &parsed);
        hvfuzz::require(std::memcmp(&controllerTable[0].Metadata[p], &parsed, sizeof parsed) == 0,
                        "the table holds the parsed sector");
    }
    const RAID_PORT& raid = record.Raid[0];
    hvfuzz::require(raid.RaidMemberCount == members, "one member per tagged sector of the volume's disks");
    hvfuzz::require(std::memchr(raid.ModelName, 0, sizeof raid.ModelName) != nullptr,
                    "a terminated level name");
    for (int m = 0; m < members; ++m) {
        hvfuzz::require(raid.RaidMember[m].Ready == 1 && raid.RaidMember[m].SATAPort < 3, "member slots");
    }

    for (uint8_t p = 0; p < 4; ++p) {
        RAID_PORT refreshed{};
        hvfuzz::require(refreshRaidRecord(0, p, &refreshed), "a known controller");
        hvfuzz::require(refreshed.RaidMemberCount <= 3, "at most three members");
    }
    return 0;
}
