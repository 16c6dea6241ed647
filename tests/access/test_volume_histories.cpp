// Histories of one bridge: a layout of three ports configured in each mode,
// then every physical event that applies to the state, one and two deep.
// What each history must read as is worked out here from what the history
// wrote where (which configuration last wrote each disk, on which port,
// with which level and size), never from the library's reading rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "access/hvaccess.h"
#include "access/metadata.h"
#include "access/volume_rule.h"
#include "tests/access/controller_test_support.h"
#include "tests/support/packed_field.h"

namespace {

using hvtest::EnclosureBuilder;
using hvtest::SimPort;
using SectorBytes = std::array<uint8_t, 512>;

constexpr int kPorts = 3;
constexpr int kEmpty = -1;
constexpr int kPacket = -2;
constexpr int kNoDisk = -1;

constexpr uint8_t kBroken = 0;
constexpr uint8_t kDegrade = 1;
constexpr uint8_t kNormal = 3;

// RaidRequest level codes 0 to 3 are on-disk modes 1 to 4.
constexpr const char* kModeNames[] = {"stripe", "mirror", "JBOD", "plain"};

// Every disk a history may see. A disk keeps its model, serial and image
// wherever it goes. The foreign disks were written by configurations on a
// scratch bridge; the scratch disks stayed behind there and never come here.
enum class Role { Home, Blank, Foreign, Scratch };
struct DiskSpec {
    const char* name;
    uint32_t units;  // 32 MiB each
    Role role;
};
constexpr DiskSpec kDisks[] = {
    {"D0", 10, Role::Home},    {"D1", 20, Role::Home},    {"D2", 10, Role::Home},
    {"K1", 30, Role::Blank},   {"K2", 20, Role::Blank},   {"F1", 20, Role::Foreign},
    {"F2", 30, Role::Foreign}, {"G4", 30, Role::Scratch}, {"F4", 20, Role::Foreign},
    {"H3", 10, Role::Scratch}, {"F3", 10, Role::Foreign},
};
constexpr int kDiskCount = static_cast<int>(std::size(kDisks));

int diskNamed(const std::string& name) {
    for (int d = 0; d < kDiskCount; ++d)
        if (name == kDisks[d].name) return d;
    return kNoDisk;
}

// The scratch configurations that wrote the foreign disks: a mirror whose
// two disks are both at hand, a stripe whose port-0 disk stayed behind, a
// mirror of ports 0 and 2 beside an empty port 1 whose port-0 disk stayed
// behind.
struct ScratchConfiguration {
    std::array<const char*, kPorts> ports;  // nullptr: empty
    uint8_t raidLevel;
};
const ScratchConfiguration kScratch[] = {
    {{"F1", "F2", nullptr}, 1},
    {{"G4", "F4", nullptr}, 0},
    {{"H3", nullptr, "F3"}, 1},
};

uint64_t lastLbaOf(int disk) { return uint64_t{kDisks[disk].units} * hvtest::kSectorsPer32MiB - 1; }
std::string modelOf(int disk) { return std::string("HV HISTORY DISK ") + kDisks[disk].name; }
std::string serialOf(int disk) { return std::string("HIST-") + kDisks[disk].name; }
std::string imageOf(int disk) { return std::string(kDisks[disk].name) + ".img"; }

// What a configuration wrote on one disk.
struct Written {
    int config = 0;
    uint8_t level = 0;
    int port = 0;           // the port it was written on
    uint32_t size = 0;      // the RAID size it records (0 on port 2)
    int partner = kNoDisk;  // the disk it names (ports 0 and 1 beside a disk)
};

struct DiskState {
    std::optional<Written> sector;
    bool failReads = false;
    bool plugged = false;  // has been on this bridge
};

struct Configuration {
    uint8_t level;
    std::vector<int> disks;  // the disks it wrote
};

// The history as the test knows it.
struct History {
    std::string layout;                                     // e.g. "D.P"
    std::array<int, kPorts> ports{kEmpty, kEmpty, kEmpty};  // a disk, kEmpty or kPacket
    std::array<DiskState, kDiskCount> disks{};
    std::vector<Configuration> configs;
    std::vector<int> pulled;  // disks pulled from this bridge, in order
    std::vector<std::string> steps;
    std::vector<std::string> kinds;

    int portOf(int disk) const {
        for (int p = 0; p < kPorts; ++p)
            if (ports[p] == disk) return p;
        return -1;
    }
    bool readable(int disk) const { return portOf(disk) >= 0 && !disks[disk].failReads; }
    bool carries(int disk, int config) const {
        return disks[disk].sector && disks[disk].sector->config == config;
    }
    // Still carries the configuration's sector, here and readable.
    bool holds(int disk, int config) const { return readable(disk) && carries(disk, config); }
    bool whole(int config) const {
        const auto& wrote = configs[config].disks;
        return std::all_of(wrote.begin(), wrote.end(), [&](int d) { return holds(d, config); });
    }
    std::string text() const {
        std::string out = "layout " + layout + ":";
        for (const auto& step : steps) out += " " + step + ";";
        return out;
    }
};

std::string portsText(const History& h) {
    std::string out;
    for (int p = 0; p < kPorts; ++p) {
        if (p > 0) out += ' ';
        out += h.ports[p] == kEmpty ? "." : h.ports[p] == kPacket ? "P" : kDisks[h.ports[p]].name;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Configuring, as the history knows it: a volume mode writes ports 0 and 1
// when both hold a disk, else every disk; a disk outside the volume loses a
// sector it carries; plain clears every sector. A disk whose sector must
// be read first (one outside the volume) and cannot be read stops it.

struct ConfigureOutcome {
    bool ok = false;
    std::set<int> written;  // ports that get a sector or zeros
};

ConfigureOutcome configureModel(History& h, int raidLevel) {
    ConfigureOutcome outcome;
    std::array<bool, kPorts> disk{};
    for (int p = 0; p < kPorts; ++p) disk[p] = h.ports[p] >= 0;
    if (std::none_of(disk.begin(), disk.end(), [](bool b) { return b; })) return outcome;
    const auto level = static_cast<uint8_t>(raidLevel + 1);
    std::array<bool, kPorts> member{};
    if (level != kModePlain)
        for (int p = 0; p < kPorts; ++p) member[p] = disk[p] && (p < 2 || !(disk[0] && disk[1]));
    for (int p = 0; p < kPorts; ++p)
        if (disk[p] && !member[p] && h.disks[h.ports[p]].failReads) return outcome;

    PortLastLbas lastLbas{};
    for (int p = 0; p < kPorts; ++p)
        if (disk[p]) lastLbas[p] = lastLbaOf(h.ports[p]);
    const uint32_t size = raidSizeSectors(level, lastLbas, {disk[0], disk[1], disk[2]}).value_or(0);

    const int config = static_cast<int>(h.configs.size());
    Configuration made{level, {}};
    for (int p = 0; p < kPorts; ++p) {
        if (!disk[p]) continue;
        DiskState& state = h.disks[h.ports[p]];
        if (member[p]) {
            Written w{config, level, p, p < 2 ? size : 0, kNoDisk};
            if (p < 2 && disk[1 - p]) w.partner = h.ports[1 - p];
            state.sector = w;
            made.disks.push_back(h.ports[p]);
            outcome.written.insert(p);
        } else if (state.sector) {
            state.sector.reset();
            outcome.written.insert(p);
        }
    }
    if (!made.disks.empty()) h.configs.push_back(made);
    outcome.ok = true;
    return outcome;
}

// ---------------------------------------------------------------------------
// The picture a bridge shows: per port 0 none, 1 free disk, 2 member,
// 3 packet device; the volume's members (ports), status, level code,
// capacity and member sizes.

struct Picture {
    std::array<int, kPorts> portStates{};
    std::vector<int> members;
    int status = 0;
    int levelCode = 0;
    uint32_t capacity = 0;
    std::vector<uint32_t> sizes;
    bool operator==(const Picture&) const = default;
};

std::string describe(const Picture& picture) {
    std::ostringstream out;
    out << "ports";
    for (const int s : picture.portStates) out << ' ' << "-fMp?"[std::clamp(s, 0, 4)];
    if (picture.members.empty()) return out.str() + ", no volume";
    const char* status = picture.status == kNormal    ? "Normal"
                         : picture.status == kDegrade ? "Degrade"
                         : picture.status == kBroken  ? "Broken"
                                                      : "?";
    out << ", "
        << (picture.levelCode >= 0 && picture.levelCode < 3 ? kModeNames[picture.levelCode] : "level?") << ' '
        << status << " cap " << picture.capacity << " members";
    for (std::size_t m = 0; m < picture.members.size(); ++m)
        out << ' ' << picture.members[m] << ':' << (m < picture.sizes.size() ? picture.sizes[m] : 0);
    return out.str();
}

// A volume of these members under `level`: a stripe the smaller disk once
// per member, a mirror the smaller disk, a JBOD the sum; each member's share
// of it, never more than its disk.
void fillVolume(const History& h, const std::vector<int>& members, uint8_t level, int status,
                Picture& picture) {
    uint32_t smallest = UINT32_MAX;
    uint32_t sum = 0;
    for (const int p : members) {
        smallest = std::min(smallest, kDisks[h.ports[p]].units);
        sum += kDisks[h.ports[p]].units;
    }
    const auto count = static_cast<uint32_t>(members.size());
    picture.members = members;
    picture.status = status;
    picture.levelCode = level - 1;
    picture.capacity = level == kModeStripe ? count * smallest : level == kModeMirror ? smallest : sum;
    for (const int p : members) {
        const uint32_t own = kDisks[h.ports[p]].units;
        uint32_t share = own;
        if (level == kModeStripe) share = picture.capacity / count;
        if (level == kModeMirror) share = picture.capacity;
        picture.sizes.push_back(std::min(share, own));
        picture.portStates[p] = 2;
    }
}

struct Expectation {
    Picture picture;
    std::string rule;
    // The sectors cannot tell which disks go together: only these ports
    // must hold members, and a Normal volume has two (a lone sector that
    // fits another volume's port-2 disk reads as a pair with it).
    bool onlySafety = false;
    std::vector<int> mustBeMembers;
};

// A sector of port 0 or 1 that names no partner disk goes with a port-2
// sector of its level whose disk gives the size it records.
bool fits(const History& h, int x, int y) {
    const Written& wx = *h.disks[x].sector;
    const Written& wy = *h.disks[y].sector;
    if (wx.level != wy.level) return false;
    PortLastLbas lastLbas{};
    PortDisks disks{};
    lastLbas[wx.port] = lastLbaOf(x);
    disks[wx.port] = true;
    lastLbas[2] = lastLbaOf(y);
    disks[2] = true;
    const auto size = raidSizeSectors(wx.level, lastLbas, disks);
    return size && *size == wx.size;
}

// The configurations whose disks the sectors cannot tell apart: a lone
// port-0/1 sector that fits a port-2 disk of another configuration, or two
// that fit the same port-2 disk.
std::set<int> confusedConfigs(const History& h, const std::vector<int>& readingDisks) {
    std::vector<int> lone;
    std::vector<int> second;
    for (const int d : readingDisks) {
        const Written& w = *h.disks[d].sector;
        if (w.port < 2 && w.partner == kNoDisk) lone.push_back(d);
        if (w.port == 2) second.push_back(d);
    }
    std::set<int> confused;
    for (const int y : second) {
        std::vector<int> fitting;
        for (const int x : lone)
            if (fits(h, x, y)) fitting.push_back(x);
        for (const int x : fitting) {
            if (fitting.size() < 2 && h.disks[x].sector->config == h.disks[y].sector->config) continue;
            confused.insert(h.disks[x].sector->config);
            confused.insert(h.disks[y].sector->config);
        }
    }
    return confused;
}

Expectation expect(const History& h) {
    Expectation e;
    for (int p = 0; p < kPorts; ++p)
        e.picture.portStates[p] = h.ports[p] == kEmpty ? 0 : h.ports[p] == kPacket ? 3 : 1;

    std::vector<int> reading;  // present, readable disks that carry a sector
    for (int p = 0; p < kPorts; ++p)
        if (h.ports[p] >= 0 && h.readable(h.ports[p]) && h.disks[h.ports[p]].sector)
            reading.push_back(h.ports[p]);

    // A configuration of two disks that is whole is the volume.
    std::optional<int> wholePair;
    for (int c = 0; c < static_cast<int>(h.configs.size()); ++c)
        if (h.configs[c].disks.size() == 2 && h.whole(c)) wholePair = c;

    const std::set<int> confused = confusedConfigs(h, reading);
    if (wholePair) {
        std::vector<int> members;
        bool home = true;
        for (const int d : h.configs[*wholePair].disks) {
            members.push_back(h.portOf(d));
            home = home && h.portOf(d) == h.disks[d].sector->port;
        }
        std::sort(members.begin(), members.end());
        fillVolume(h, members, h.configs[*wholePair].level, home ? kNormal : kBroken, e.picture);
        e.rule = home ? "whole pair at home" : "whole pair moved";
        if (confused.empty()) return e;
    }
    if (!confused.empty()) {
        e.onlySafety = true;
        e.rule = "sectors cannot tell";
        for (const int d : reading)
            if (confused.count(h.disks[d].sector->config) != 0) e.mustBeMembers.push_back(h.portOf(d));
        std::sort(e.mustBeMembers.begin(), e.mustBeMembers.end());
        return e;
    }

    // No pair is whole: every disk that carries a sector belongs to a
    // configuration that lost a disk or to one of a single disk, and a disk
    // written on port 2 was written alone there or lost its partner. Such a
    // disk counts only when no other disk on ports 0 and 1 does.
    std::array<bool, kPorts> counted{};
    std::array<bool, kPorts> alone2{};
    for (const int d : reading) (h.disks[d].sector->port == 2 ? alone2 : counted)[h.portOf(d)] = true;
    const bool onPair = counted[0] || counted[1];
    for (int p = 0; p < kPorts; ++p) counted[p] = counted[p] || (alone2[p] && !onPair);

    std::vector<int> members;
    if (counted[0] && counted[1]) {
        members = {0, 1};
    } else if (counted[0] || counted[1]) {
        members = {counted[0] ? 0 : 1};
    } else if (counted[2]) {
        members = {2};
    }
    if (members.empty()) {
        e.rule = "no sector";
        return e;
    }
    // Members that disagree on the level read as the later one's.
    const Written& last = *h.disks[h.ports[members.back()]].sector;
    int status = kBroken;
    if (members.size() == 1 && last.level == kModeMirror && last.port == members[0]) status = kDegrade;
    fillVolume(h, members, last.level, status, e.picture);
    e.rule = members.size() == 2  ? "lost disks, a pair of ports 0 and 1"
             : members[0] == 2    ? "lost disks, port 2 alone"
             : alone2[members[0]] ? "lost disks, a port-2 sector alone on port 0/1"
                                  : "lost disks, one of ports 0 and 1";
    return e;
}

Picture pictureOf(const ControllerStatusRecord& rec) {
    Picture picture;
    for (int p = 0; p < kPorts; ++p) picture.portStates[p] = rec.Sata[p].PortState;
    const RAID_PORT& volume = rec.Raid[0];
    if (volume.PortState == 0 && volume.RaidMemberCount == 0) return picture;
    picture.status = volume.RaidStatus;
    picture.levelCode = volume.RaidLevel;
    picture.capacity = hvtest::packed(volume.Capacity);
    for (int m = 0; m < volume.RaidMemberCount && m < 3; ++m) {
        picture.members.push_back(volume.RaidMember[m].SATAPort);
        picture.sizes.push_back(hvtest::packed(volume.RaidMember[m].SATASize));
    }
    if (picture.members.empty()) picture.members.push_back(-1);  // a volume record without members
    return picture;
}

// ---------------------------------------------------------------------------
// Events: every one that applies to the state.

enum class Kind {
    Configure,
    Pull,
    PlugBlank,
    PlugForeign,
    Move,
    Swap,
    PutBack,
    FailReads,
    PacketToDisk,
    PullPacket
};
constexpr const char* kKindNames[] = {"configure", "pull",     "plug blank", "plug foreign",   "move",
                                      "swap",      "put back", "fail reads", "packet to disk", "pull packet"};

struct Event {
    Kind kind;
    int a = -1;  // a port, a disk or a mode
    int b = -1;
};

std::optional<int> nextBlank(const History& h) {
    for (int d = 0; d < kDiskCount; ++d)
        if (kDisks[d].role == Role::Blank && !h.disks[d].plugged) return d;
    return std::nullopt;
}

std::vector<Event> eventsOf(const History& h) {
    std::vector<Event> events;
    std::vector<int> empty;
    std::vector<int> disks;
    for (int p = 0; p < kPorts; ++p) {
        if (h.ports[p] == kEmpty) empty.push_back(p);
        if (h.ports[p] >= 0) disks.push_back(p);
    }
    for (const int p : disks) events.push_back({Kind::Pull, p});
    for (const int e : empty) {
        if (nextBlank(h)) events.push_back({Kind::PlugBlank, e});
        for (int d = 0; d < kDiskCount; ++d)
            if (kDisks[d].role == Role::Foreign && !h.disks[d].plugged)
                events.push_back({Kind::PlugForeign, e, d});
        for (const int p : disks) events.push_back({Kind::Move, p, e});
        for (const int d : h.pulled) events.push_back({Kind::PutBack, e, d});
    }
    for (std::size_t i = 0; i < disks.size(); ++i)
        for (std::size_t j = i + 1; j < disks.size(); ++j) events.push_back({Kind::Swap, disks[i], disks[j]});
    for (const int p : disks)
        if (!h.disks[h.ports[p]].failReads) events.push_back({Kind::FailReads, p});
    for (int p = 0; p < kPorts; ++p) {
        if (h.ports[p] != kPacket) continue;
        if (nextBlank(h)) events.push_back({Kind::PacketToDisk, p});
        events.push_back({Kind::PullPacket, p});
    }
    for (int mode = 0; mode < 4; ++mode) events.push_back({Kind::Configure, mode});
    return events;
}

void plug(History& h, int port, int disk) {
    h.ports[port] = disk;
    h.disks[disk].plugged = true;
    h.pulled.erase(std::remove(h.pulled.begin(), h.pulled.end(), disk), h.pulled.end());
}

// Applies a physical event to the model and says what happened. A
// configuration is applied by the caller, which also runs it.
std::string applyModel(History& h, const Event& e) {
    const auto name = [&](int port) { return std::string(kDisks[h.ports[port]].name); };
    const auto on = [](int port) { return " on " + std::to_string(port); };
    std::string step = kKindNames[static_cast<int>(e.kind)];
    switch (e.kind) {
        case Kind::Configure:
            return std::string("configure ") + kModeNames[e.a];
        case Kind::Pull:
            step += " " + name(e.a) + " from " + std::to_string(e.a);
            h.pulled.push_back(h.ports[e.a]);
            h.ports[e.a] = kEmpty;
            return step;
        case Kind::PlugBlank:
        case Kind::PacketToDisk: {
            const int blank = *nextBlank(h);
            plug(h, e.a, blank);
            return step + " " + kDisks[blank].name + on(e.a);
        }
        case Kind::PlugForeign:
        case Kind::PutBack:
            plug(h, e.a, e.b);
            return step + " " + kDisks[e.b].name + on(e.a);
        case Kind::Move:
            step += " " + name(e.a) + " from " + std::to_string(e.a) + " to " + std::to_string(e.b);
            h.ports[e.b] = h.ports[e.a];
            h.ports[e.a] = kEmpty;
            return step;
        case Kind::Swap:
            step += " " + name(e.a) + " and " + name(e.b);
            std::swap(h.ports[e.a], h.ports[e.b]);
            return step;
        case Kind::FailReads:
            h.disks[h.ports[e.a]].failReads = true;
            return step + " " + name(e.a) + on(e.a);
        case Kind::PullPacket:
            h.ports[e.a] = kEmpty;
            return step + " from " + std::to_string(e.a);
    }
    return step;
}

// ---------------------------------------------------------------------------

// Failures by group: each group prints its first few and counts the rest.
class FailureTally {
public:
    static constexpr int kPrinted = 10;
    void add(const std::string& group, const std::string& message) {
        int& count = counts_[group];
        if (++count <= kPrinted) ADD_FAILURE() << "[" << group << "] " << message;
        if (count == 1) examples_[group] = message;
    }
    std::string summary() const {
        std::ostringstream out;
        for (const auto& [group, count] : counts_)
            out << "  " << count << "  " << group << "\n      e.g. " << examples_.at(group) << "\n";
        return out.str();
    }
    bool empty() const { return counts_.empty(); }

private:
    std::map<std::string, int> counts_;
    std::map<std::string, std::string> examples_;
};

class VolumeHistories : public hvtest::SimEnclosureTest {
protected:
    void SetUp() override {
        // Every image exists from the start, so its sector can be set.
        for (int d = 0; d < kDiskCount; ++d) {
            std::ofstream(dir() / imageOf(d)).close();
            std::filesystem::resize_file(dir() / imageOf(d), (lastLbaOf(d) + 1) * 512);
        }
        enclosureJson_ = enclosureOf(History{}).json();
        install(enclosureJson_);
    }

    std::filesystem::path image(int disk) const { return dir() / imageOf(disk); }

    SectorBytes readSector(int disk) const {
        SectorBytes bytes{};
        std::ifstream in(image(disk), std::ios::binary);
        in.seekg(static_cast<std::streamoff>(hvtest::metadataLba(kDisks[disk].units) * 512));
        in.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
        return bytes;
    }
    using Sectors = std::array<SectorBytes, kDiskCount>;
    Sectors readSectors() const {
        Sectors all;
        for (int d = 0; d < kDiskCount; ++d) all[d] = readSector(d);
        return all;
    }
    // Sets every disk's sector as `sectors` holds it.
    void restore(const Sectors& sectors) {
        for (int d = 0; d < kDiskCount; ++d)
            hvtest::writeImageSector(image(d), hvtest::metadataLba(kDisks[d].units), sectors[d]);
    }
    // The enclosure file names the history's devices; it is written only
    // when that changes, and in place: a rename over it waits for the disk
    // on some file systems, and no other thread reads the file meanwhile.
    void plugAs(const History& h) {
        std::string json = enclosureOf(h).json();
        if (json == enclosureJson_) return;
        {
            std::fstream file(enclosureFile(), std::ios::in | std::ios::out | std::ios::binary);
            file.write(json.data(), static_cast<std::streamsize>(json.size()));
            ASSERT_TRUE(file.good()) << enclosureFile();
        }
        std::filesystem::resize_file(enclosureFile(), json.size());
        enclosureJson_ = std::move(json);
    }

    static EnclosureBuilder enclosureOf(const History& h) {
        std::vector<SimPort> ports;
        for (int p = 0; p < kPorts; ++p) {
            SimPort port;
            port.port = p;
            if (h.ports[p] == kPacket) {
                port.packet = true;
                port.model = "HV HISTORY OPTICAL";
                port.serial = "OPT-" + std::to_string(p);
            } else if (h.ports[p] >= 0) {
                const int d = h.ports[p];
                port = hvtest::diskOf(p, kDisks[d].units, imageOf(d));
                port.model = modelOf(d);
                port.serial = serialOf(d);
                port.failReads = h.disks[d].failReads;
            } else {
                continue;
            }
            ports.push_back(port);
        }
        return EnclosureBuilder{}.add(hvtest::controllerOf("HIST", ports));
    }

    // Runs one configuration on the bridge as it is now and checks what it
    // wrote against what the history says it writes: the ports it writes,
    // each disk's sector after it, and no byte of a disk off the bridge.
    void configureNow(History& h, int raidLevel) {
        const Sectors before = readSectors();
        const ConfigureOutcome predicted = configureModel(h, raidLevel);
        if (hvtest::enumerate().count != 1) {
            tally.add("bridge not found", h.text());
            return;
        }
        recorder().clear();
        RaidRequest request{};
        request.RaidLevel = static_cast<uint8_t>(raidLevel);
        const bool ok = configure(0, 1, &request, 0, nullptr, 0);
        std::set<int> written;
        for (const auto& call : recorder().passThroughs()) {
            if (!hvtest::isSectorWrite(call)) continue;
            const uint8_t device = call.cdb[13];
            written.insert(device == 0x40 ? 0 : device == 0x50 ? 1 : 2);
        }
        const std::string where = h.text() + " (ports " + portsText(h) + ")";
        if (ok != predicted.ok)
            tally.add("configure answer", where + ": answered " + (ok ? "true" : "false"));
        if (written != predicted.written) {
            std::string ports;
            for (const int p : written) ports += std::to_string(p);
            tally.add("configure wrote other ports", where + ": wrote ports [" + ports + "]");
        }
        for (int d = 0; d < kDiskCount; ++d) {
            const int port = h.portOf(d);
            const SectorBytes bytes = readSector(d);
            if (port < 0) {
                if (bytes != before[d])
                    tally.add("configure wrote off the bridge", where + ": " + kDisks[d].name);
                continue;
            }
            if (!sectorAsWritten(bytes, h.disks[d].sector))
                tally.add("configure wrote other sectors", where + ": port " + std::to_string(port));
        }
    }

    // The sector bytes of what the history says the disk carries; zeros
    // for none.
    static bool sectorAsWritten(const SectorBytes& bytes, const std::optional<Written>& sector) {
        if (!sector) return bytes == SectorBytes{};
        uint32_t size = 0;
        std::memcpy(&size, &bytes[8], sizeof size);
        bool right = bytes[0] == 'H' && bytes[1] == 'V' && bytes[2] == sector->level &&
                     bytes[3] == sector->port && size == sector->size;
        if (sector->partner != kNoDisk)
            right = right &&
                    std::memcmp(&bytes[16], hvtest::ataString(serialOf(sector->partner), 20).data(), 20) == 0;
        return right;
    }

    // The picture the library gives now against the history's, and each
    // port's refresh against the record.
    void check(const History& h) {
        ++histories;
        const auto found = hvtest::enumerate();
        if (found.count != 1) {
            tally.add("bridge not found", h.text());
            return;
        }
        const ControllerStatusRecord& rec = found.records[0];
        const Picture got = pictureOf(rec);
        const Expectation e = expect(h);
        ++rulesSeen[e.rule];
        // Grouped by the rule that decides and the events after the first configuration.
        std::string group = e.rule + " |";
        for (const auto& kind : h.kinds) group += (group.back() == '|' ? " " : " > ") + kind;
        if (h.kinds.empty()) group += " configured only";
        std::string expected = describe(e.picture);
        if (e.onlySafety) {
            expected = "members at least on ports";
            for (const int p : e.mustBeMembers) expected += " " + std::to_string(p);
            expected += ", Normal only as a pair";
        }
        const std::string message = h.text() + "\n    ports " + portsText(h) + "\n    expected " + expected +
                                    "\n    got      " + describe(got);
        if (e.onlySafety) {
            bool safe = !got.members.empty() && (got.status != kNormal || got.members.size() == 2);
            for (const int p : e.mustBeMembers) safe = safe && got.portStates[p] == 2;
            if (!safe) tally.add(group, message);
        } else if (!(got == e.picture)) {
            tally.add(group, message);
        }
        checkRefresh(h, rec);
    }

    void checkRefresh(const History& h, const ControllerStatusRecord& rec) {
        const RAID_PORT& volume = rec.Raid[0];
        for (uint8_t p = 0; p < kPorts; ++p) {
            RAID_PORT refreshed;
            std::memset(&refreshed, 0xEE, sizeof refreshed);
            const RAID_PORT untouched = refreshed;
            const bool answered = refreshRaidRecord(0, p, &refreshed);
            bool same = answered;
            if (rec.Sata[p].PortState == 2) {
                same = same && refreshed.RaidStatus == volume.RaidStatus &&
                       refreshed.RaidLevel == volume.RaidLevel &&
                       hvtest::packed(refreshed.Capacity) == hvtest::packed(volume.Capacity) &&
                       refreshed.PortState == volume.PortState &&
                       refreshed.RaidMemberCount == volume.RaidMemberCount;
                for (int m = 0; same && m < volume.RaidMemberCount && m < 3; ++m) {
                    const RaidMemberRecord& a = refreshed.RaidMember[m];
                    const RaidMemberRecord& b = volume.RaidMember[m];
                    same = a.Ready == b.Ready && a.SATAPage == b.SATAPage && a.SATAPort == b.SATAPort &&
                           hvtest::packed(a.SATASize) == hvtest::packed(b.SATASize);
                }
            } else {
                same = same && std::memcmp(&refreshed, &untouched, sizeof refreshed) == 0;
            }
            if (!same) tally.add("refresh differs from the record", h.text() + ": port " + std::to_string(p));
        }
    }

    // One event after the state `h` (whose sectors are `sectors`), then
    // every event after it while `depth` lasts.
    void explore(const History& h, const Sectors& sectors, int depth) {
        for (const Event& e : eventsOf(h)) {
            restore(sectors);
            History next = h;
            const std::string step = applyModel(next, e);
            next.steps.push_back(step);
            next.kinds.push_back(kKindNames[static_cast<int>(e.kind)]);
            plugAs(next);
            if (e.kind == Kind::Configure) configureNow(next, e.a);
            check(next);
            if (depth > 1) explore(next, readSectors(), depth - 1);
        }
    }

    // The foreign disks, written by configurations on a scratch bridge.
    History scratchHistory() {
        History base;
        base.layout = "scratch";
        for (const ScratchConfiguration& scratch : kScratch) {
            for (int p = 0; p < kPorts; ++p) {
                base.ports[p] = scratch.ports[p] != nullptr ? diskNamed(scratch.ports[p]) : kEmpty;
                if (base.ports[p] >= 0) base.disks[base.ports[p]].plugged = true;
            }
            plugAs(base);
            base.steps = {std::string("scratch ") + kModeNames[scratch.raidLevel]};
            configureNow(base, scratch.raidLevel);
        }
        for (int d = 0; d < kDiskCount; ++d) base.disks[d].plugged = false;
        base.ports = {kEmpty, kEmpty, kEmpty};
        base.steps.clear();
        return base;
    }

    FailureTally tally;
    int histories = 0;
    std::map<std::string, int> rulesSeen;

private:
    std::string enclosureJson_;
};

// Every layout of three ports (empty, a disk, a packet device) with a disk,
// configured in each mode; then every event one deep, and two deep.
TEST_F(VolumeHistories, EveryHistoryReadsAsWhatItWrote) {
    const auto started = std::chrono::steady_clock::now();
    const History base = scratchHistory();
    ASSERT_TRUE(tally.empty()) << "the scratch configurations:\n" << tally.summary();
    const Sectors baseSectors = readSectors();

    for (int layout = 0; layout < 27; ++layout) {
        History root = base;
        root.layout.clear();
        bool disk = false;
        for (int p = 0, code = layout; p < kPorts; ++p, code /= 3) {
            const int what = code % 3;  // 0 empty, 1 disk, 2 packet device
            root.ports[p] = what == 1 ? p : what == 2 ? kPacket : kEmpty;
            root.layout += ".DP"[what];
            if (what == 1) {
                root.disks[p].plugged = true;
                disk = true;
            }
        }
        if (!disk) continue;
        for (int mode = 0; mode < 4; ++mode) {
            restore(baseSectors);
            plugAs(root);
            History configured = root;
            const std::string step = std::string("configure ") + kModeNames[mode];
            configured.steps.push_back(step);
            configureNow(configured, mode);
            check(configured);
            explore(configured, readSectors(), 2);
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%d histories in %.1f s; by the rule that decides:\n", histories, seconds);
    for (const auto& [rule, count] : rulesSeen) std::printf("  %6d  %s\n", count, rule.c_str());
    if (!tally.empty())
        ADD_FAILURE() << "failures by group (count, group, first example):\n" << tally.summary();
}

}  // namespace
