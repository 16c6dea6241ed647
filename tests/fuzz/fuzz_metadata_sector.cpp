// The metadata sector: each port's sector comes from the input. The record
// keeps its first 79 bytes and a sector rebuilt from them reads as the same
// record. The volume is stated here from the sector bytes and the disks'
// identities: two sectors that name each other, or a sector of port 0 or 1
// that names nobody with a port-2 sector whose disk gives its size, were
// written together; such a pair is the volume (Normal when both lie at their
// ports with one known level), several pairs sharing a disk make one Broken
// volume of their disks, and without a pair the disks on ports 0 and 1 whose
// sector is no unclaimed port-2 sector make it (else any one), Broken, or
// Degrade for a mirror's disk alone at its port. Every reply is whole; short
// replies are the transfer tests' concern.
#include <array>
#include <cstring>
#include <vector>

#include "access/controller_table.h"
#include "access/hvaccess.h"
#include "access/metadata.h"
#include "access/volume_rule.h"
#include "tests/fuzz/reply_platform.h"

namespace {

constexpr std::size_t kKept = offsetof(RaidMetadataRecord, Valid) + 3;
using Sectors = std::vector<std::vector<uint8_t>>;
using PortSet = std::array<bool, 3>;

bool tagged(const std::vector<uint8_t>& sector) { return sector[0] == 'H' && sector[1] == 'V'; }

bool ofVolume(const std::vector<uint8_t>& sector) { return tagged(sector) && sector[2] != kModePlain; }

bool knownLevel(uint8_t level) { return level >= kModeStripe && level <= kModeJbod; }

// Bytes 16 to 75: the partner's serial number and model.
bool namesNobody(const std::vector<uint8_t>& sector) {
    for (std::size_t i = 16; i < 76; ++i)
        if (sector[i] != 0) return false;
    return true;
}

bool namesDiskOn(const std::vector<uint8_t>& sector, int port) {
    const uint8_t* identify = controllerTable[0].Identify[port];
    return std::memcmp(&sector[16], identify + 20, 20) == 0 &&
           std::memcmp(&sector[36], identify + 54, 40) == 0;
}

uint32_t recordedSize(const std::vector<uint8_t>& sector) {
    uint32_t size = 0;
    std::memcpy(&size, &sector[8], sizeof size);
    return size;
}

bool writtenTogether(const Sectors& sectors, int p, int q) {
    const auto& a = sectors[p];
    const auto& b = sectors[q];
    if (!ofVolume(a) || !ofVolume(b)) return false;
    if (namesDiskOn(a, q) && namesDiskOn(b, p)) return true;
    if (!namesNobody(a) || !namesNobody(b) || a[3] > 1 || b[3] != 2 || a[2] != b[2]) return false;
    if (!knownLevel(a[2])) return true;
    PortLastLbas lastLba{};
    PortDisks disks{};
    lastLba[a[3]] = controllerTable[0].LastLba[p];
    lastLba[2] = controllerTable[0].LastLba[q];
    disks[a[3]] = disks[2] = true;
    return raidSizeSectors(a[2], lastLba, disks) == recordedSize(a);
}

struct Expected {
    PortSet members{};
    uint8_t state = 0;
};

Expected expectedVolume(const Sectors& sectors) {
    Expected expected;
    std::vector<std::array<int, 2>> pairs;
    for (int p = 0; p < 3; ++p)
        for (int q = 0; q < 3; ++q)
            if (p != q && writtenTogether(sectors, p, q) && (p < q || !writtenTogether(sectors, q, p)))
                pairs.push_back({p, q});
    for (const auto& pair : pairs) expected.members[pair[0]] = expected.members[pair[1]] = true;
    if (pairs.size() == 1) {
        const auto& a = sectors[pairs[0][0]];
        const auto& b = sectors[pairs[0][1]];
        const bool sound = a[2] == b[2] && knownLevel(a[2]) && a[3] == pairs[0][0] && b[3] == pairs[0][1];
        expected.state = sound ? 3 : 0;
        return expected;
    }
    if (!pairs.empty()) return expected;  // pairs that share a disk: the sectors cannot say which

    PortSet lost{};
    PortSet rest{};
    for (int p = 0; p < 3; ++p) {
        rest[p] = ofVolume(sectors[p]);
        lost[p] = rest[p] && !(namesNobody(sectors[p]) && sectors[p][3] == 2);
    }
    const PortSet& from = lost[0] || lost[1] ? lost : rest;
    expected.members = from[0] || from[1] ? PortSet{from[0], from[1], false} : from;
    int count = 0;
    int alone = -1;
    for (int p = 0; p < 3; ++p)
        if (expected.members[p]) {
            ++count;
            alone = p;
        }
    if (count == 1 && sectors[alone][2] == kModeMirror && sectors[alone][3] == alone) expected.state = 1;
    return expected;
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
    const Expected expected = expectedVolume(sectors);
    std::vector<int> members;
    for (int p = 0; p < 3; ++p) {
        if (expected.members[p]) members.push_back(p);
        hvfuzz::require(record.Sata[p].PortState == (expected.members[p] ? 2 : 1), "port state");
        RaidMetadataRecord parsed{};
        parseMetadata(sectors[p].data(), &parsed);
        hvfuzz::require(std::memcmp(&controllerTable[0].Metadata[p], &parsed, sizeof parsed) == 0,
                        "the table holds the parsed sector");
    }
    const RAID_PORT& raid = record.Raid[0];
    hvfuzz::require(raid.RaidMemberCount == members.size(), "one member per disk of the volume");
    hvfuzz::require(std::memchr(raid.ModelName, 0, sizeof raid.ModelName) != nullptr,
                    "a terminated level name");
    for (std::size_t m = 0; m < members.size(); ++m) {
        hvfuzz::require(raid.RaidMember[m].Ready == 1 && raid.RaidMember[m].SATAPort == members[m],
                        "member slots in port order");
    }
    if (!members.empty()) {
        const auto& last = sectors[members.back()];
        hvfuzz::require(raid.RaidLevel == (knownLevel(last[2]) ? last[2] - 1 : 0xFF),
                        "the later member's level, or unknown");
        hvfuzz::require(raid.RaidStatus == expected.state, "the volume's state");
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
