// The metadata sector: each port's sector comes from the input. The record
// keeps its first 79 bytes and a sector rebuilt from them reads as the same
// record. The members are what the sectors say: a tagged sector of a level
// other than the plain disks' 4 on port 0 or 1 is a member; port 2's joins
// where neither of them has one, or where the one there names no partner.
// A Normal volume has two members of one known level at their own ports, a
// Degrade one a mirror member alone. Every reply is whole; short replies are
// the transfer tests' concern.
#include <array>
#include <cstring>
#include <vector>

#include "access/controller_table.h"
#include "access/hvaccess.h"
#include "access/metadata.h"
#include "tests/fuzz/reply_platform.h"

namespace {

constexpr std::size_t kKept = offsetof(RaidMetadataRecord, Valid) + 3;

bool tagged(const std::vector<uint8_t>& sector) { return sector[0] == 'H' && sector[1] == 'V'; }

bool ofVolume(const std::vector<uint8_t>& sector) { return tagged(sector) && sector[2] != kModePlain; }

// Bytes 16 to 75: the partner's serial number and model.
bool namesPartner(const std::vector<uint8_t>& sector) {
    for (std::size_t i = 16; i < 76; ++i)
        if (sector[i] != 0) return true;
    return false;
}

std::array<bool, 3> expectedMembers(const std::vector<std::vector<uint8_t>>& sectors) {
    const bool on0 = ofVolume(sectors[0]);
    const bool on1 = ofVolume(sectors[1]);
    bool on2 = ofVolume(sectors[2]);
    if (on0 && on1) on2 = false;
    if (on0 != on1 && namesPartner(sectors[on0 ? 0 : 1])) on2 = false;
    return {on0, on1, on2};
}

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
    const std::array<bool, 3> expected = expectedMembers(sectors);
    std::vector<int> members;
    for (int p = 0; p < 3; ++p) {
        if (expected[p]) members.push_back(p);
        hvfuzz::require(record.Sata[p].PortState == (expected[p] ? 2 : 1), "port state");
        RaidMetadataRecord parsed{};
        parseMetadata(sectors[p].data(), &parsed);
        hvfuzz::require(std::memcmp(&controllerTable[0].Metadata[p], &parsed, sizeof parsed) == 0,
                        "the table holds the parsed sector");
    }
    const RAID_PORT& raid = record.Raid[0];
    hvfuzz::require(raid.RaidMemberCount == members.size(), "one member per sector of the volume");
    hvfuzz::require(std::memchr(raid.ModelName, 0, sizeof raid.ModelName) != nullptr,
                    "a terminated level name");
    for (std::size_t m = 0; m < members.size(); ++m) {
        hvfuzz::require(raid.RaidMember[m].Ready == 1 && raid.RaidMember[m].SATAPort == members[m],
                        "member slots in port order");
    }
    if (!members.empty()) {
        const auto& last = sectors[members.back()];
        const bool known = last[2] >= kModeStripe && last[2] <= kModeJbod;
        hvfuzz::require(raid.RaidLevel == (known ? last[2] - 1 : 0xFF),
                        "the later member's level, or unknown");
        bool sound = true;
        for (const int p : members) sound = sound && sectors[p][2] == last[2] && sectors[p][3] == p && known;
        if (raid.RaidStatus == 3)
            hvfuzz::require(sound && members.size() == 2, "Normal: two members of one known level");
        if (raid.RaidStatus == 1)
            hvfuzz::require(sound && members.size() == 1 && last[2] == kModeMirror,
                            "Degrade: a mirror's member alone");
        hvfuzz::require(raid.RaidStatus == 0 || raid.RaidStatus == 1 || raid.RaidStatus == 3,
                        "a known state");
        hvfuzz::require(sound || raid.RaidStatus == 0, "members that disagree make a Broken volume");
    } else {
        hvfuzz::require(raid.PortState == 0, "no volume without members");
    }

    for (uint8_t p = 0; p < 4; ++p) {
        RAID_PORT refreshed{};
        hvfuzz::require(refreshRaidRecord(0, p, &refreshed), "a known controller");
        hvfuzz::require(refreshed.RaidMemberCount <= 3, "at most three members");
    }
    return 0;
}
