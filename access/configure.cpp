// Applying a configuration: the disks that make the volume get a fresh
// metadata sector, and a disk outside it loses only a metadata sector it
// holds; returning to plain disks clears every metadata sector. What each
// disk gets is decided before the first write, or nothing is written.
#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "access/commands.h"
#include "access/controller_table.h"
#include "access/hvaccess.h"
#include "access/metadata.h"

namespace {

constexpr int kPorts = 3;
constexpr std::size_t kRecordBytesOnDisk = offsetof(RaidMetadataRecord, Valid) + 3;
constexpr std::size_t kIdentifySerial = 20;  // words 10 to 19
constexpr std::size_t kIdentifyModel = 54;   // words 27 to 46

using Sector = std::array<uint8_t, 512>;

enum class PortWrite { None, NewSector, Zeros };
using WritePlan = std::array<PortWrite, kPorts>;

bool present(const ControllerEntry& entry, int port) { return entry.Ports[port].Present != 0; }

uint32_t sectorLastLba(const ControllerEntry& entry, int port) {
    return static_cast<uint32_t>(entry.LastLba[port]);  // checked by holdsMetadataSector
}

// Whether a disk's metadata sector carries the tag now: the table's reading
// may be older than the user's answer. A disk whose sector 32 bits cannot
// address carries none that this library reads. None when the read fails.
std::optional<bool> holdsMetadataNow(const std::string& name, const ControllerEntry& entry, int port) {
    if (!holdsMetadataSector(entry.LastLba[port])) return false;
    Sector sector{};
    if (readMetadataSector(name.c_str(), sector.data(), sectorLastLba(entry, port), port) != 1)
        return std::nullopt;
    RaidMetadataRecord record{};
    parseMetadata(sector.data(), &record);
    return record.Valid == 1;
}

// None when a disk cannot be decided. A disk whose IDENTIFY failed has a
// stale or zero last LBA (0 - 14 wraps into its data), so neither its new
// sector nor its old one can be found; a volume disk of 2^32 sectors or more
// has its sector beyond 32 bits.
std::optional<WritePlan> planWrites(const ControllerEntry& entry, const std::string& name, uint8_t mode) {
    for (int port = 0; port < kPorts; ++port)
        if (holdsDisk(entry, port) && entry.IdentifyFailed[port] != 0) return std::nullopt;
    WritePlan plan{};
    for (int port = 0; port < kPorts; ++port) {
        if (!holdsDisk(entry, port)) continue;
        if (mode != kModePlain && makesVolume(portDisks(entry), port)) {
            if (!holdsMetadataSector(entry.LastLba[port])) return std::nullopt;
            plan[port] = PortWrite::NewSector;
            continue;
        }
        const std::optional<bool> tagged = holdsMetadataNow(name, entry, port);
        if (!tagged) return std::nullopt;
        if (*tagged) plan[port] = PortWrite::Zeros;
    }
    return plan;
}

void copyPartner(RaidMetadataRecord& record, const uint8_t (&partnerIdentify)[kIdentifySize]) {
    std::memcpy(record.PartnerSerial, partnerIdentify + kIdentifySerial, sizeof(record.PartnerSerial));
    std::memcpy(record.PartnerModel, partnerIdentify + kIdentifyModel, sizeof(record.PartnerModel));
}

// Writes one port's sector and flushes the disk's cache; a failed flush is
// not reported.
bool writeAndFlush(const std::string& name, const ControllerEntry& entry, int port, const uint8_t* sector) {
    if (writeMetadataSector(name.c_str(), sector, sectorLastLba(entry, port), port) != 1) return false;
    flushCache(name.c_str(), port);
    return true;
}

// True when a disk was there and every write it needed succeeded: disks
// that carry no sector are plain already.
bool clearPorts(ControllerEntry& entry, const std::string& name, const WritePlan& plan) {
    const Sector zeros{};
    bool disk = false;
    for (int port = 0; port < kPorts; ++port) {
        if (!present(entry, port)) continue;
        disk = disk || holdsDisk(entry, port);
        std::memset(&entry.Metadata[port], 0, sizeof(entry.Metadata[port]));
        if (plan[port] != PortWrite::Zeros) continue;
        if (!writeAndFlush(name, entry, port, zeros.data())) return false;
    }
    return disk;
}

// The RAID size a configuration in `mode` records, from the disks' exact
// last LBAs; none when the sector's size field cannot describe it.
std::optional<uint32_t> recordedSize(const ControllerEntry& entry, uint8_t mode) {
    return raidSizeSectors(mode, {entry.LastLba[0], entry.LastLba[1], entry.LastLba[2]}, portDisks(entry));
}

// RaidLevel 0 stripe, 1 mirror, 2 JBOD, 3 plain disks becomes mode 1 to 4.
uint8_t modeOf(const RaidRequest& request) { return static_cast<uint8_t>(request.RaidLevel + 1); }

bool writeVolume(ControllerEntry& entry, const std::string& name, uint8_t mode, const WritePlan& plan) {
    const std::optional<uint32_t> size = recordedSize(entry, mode);
    if (!size) return false;  // the sector's size field cannot describe the volume

    // Every record is rebuilt before the first write, so the table holds the
    // new configuration even where a write fails.
    for (int port = 0; port < kPorts; ++port) {
        if (plan[port] == PortWrite::NewSector) {
            buildMetadataRecord(&entry.Metadata[port], mode, static_cast<uint8_t>(port));
        } else if (present(entry, port)) {
            std::memset(&entry.Metadata[port], 0, sizeof(entry.Metadata[port]));
        }
    }
    // Ports 0 and 1 name each other; port 2 names no partner. Beside an
    // empty port or a packet device the partner fields stay zero: a packet
    // device is never a partner.
    if (holdsDisk(entry, 1)) copyPartner(entry.Metadata[0], entry.Identify[1]);
    if (holdsDisk(entry, 0)) copyPartner(entry.Metadata[1], entry.Identify[0]);
    for (int port = 0; port < 2; ++port) {
        entry.Metadata[port].CapacitySectors = *size;
        std::memset(entry.Metadata[port].Zero2, 0, sizeof(entry.Metadata[port].Zero2));
    }

    bool written = false;
    for (int port = 0; port < kPorts; ++port) {
        if (plan[port] == PortWrite::None) continue;
        Sector sector{};
        if (plan[port] == PortWrite::NewSector) {
            // Bytes 76 to 78 of the sector are the low bytes of Valid: 01 00 00.
            std::memcpy(sector.data(), &entry.Metadata[port], kRecordBytesOnDisk);
            sector[511] = 0x01;
        }
        if (!writeAndFlush(name, entry, port, sector.data())) return false;
        written = true;
    }
    return written;
}

}  // namespace

bool applyConfig(int32_t controller, uint8_t mode) {
    if (!isValidController(controller)) return false;
    ControllerEntry& entry = controllerTable[controller];
    const std::string name(entry.Name, strnlen(entry.Name, sizeof(entry.Name)));
    const std::optional<WritePlan> plan = planWrites(entry, name, mode);
    if (!plan) return false;
    return mode == kModePlain ? clearPorts(entry, name, *plan) : writeVolume(entry, name, mode, *plan);
}

bool configure(int32_t controller, int32_t /*requestCount*/, const RaidRequest* requests,
               int32_t /*deleteCount*/, const RaidRequest* /*deletes*/, uint8_t /*flag*/) {
    if (!isValidController(controller) || requests == nullptr) return false;
    return applyConfig(controller, modeOf(requests[0]));
}

bool raidSizeFits(int32_t controller, const RaidRequest* request, bool* fits) {
    if (!isValidController(controller) || request == nullptr || fits == nullptr) return false;
    *fits = recordedSize(controllerTable[controller], modeOf(*request)).has_value();
    return true;
}
