// Applying a configuration: every disk of a controller gets a fresh metadata
// sector (or an all-zero one to return to plain disks), or none does.
#include <array>
#include <cstring>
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

bool present(const ControllerEntry& entry, int port) { return entry.Ports[port].Present != 0; }

// A packet device is present but holds no sectors of a volume: it takes no
// metadata sector and no FLUSH CACHE.
bool holdsDisk(const ControllerEntry& entry, int port) {
    return present(entry, port) && entry.Ports[port].Packet == 0;
}

void copyPartner(RaidMetadataRecord& record, const uint8_t (&partnerIdentify)[kIdentifySize]) {
    std::memcpy(record.PartnerSerial, partnerIdentify + kIdentifySerial, sizeof(record.PartnerSerial));
    std::memcpy(record.PartnerModel, partnerIdentify + kIdentifyModel, sizeof(record.PartnerModel));
}

// Writes one port's sector and flushes the disk's cache; a failed flush is
// not reported.
bool writeAndFlush(const std::string& name, const ControllerEntry& entry, int port, const uint8_t* sector) {
    const auto lastLba = static_cast<uint32_t>(entry.LastLba[port]);  // checked by everyDiskWritable
    if (writeMetadataSector(name.c_str(), sector, lastLba, port) != 1) return false;
    flushCache(name.c_str(), port);
    return true;
}

bool clearPorts(ControllerEntry& entry, const std::string& name) {
    const std::array<uint8_t, 512> zeros{};
    bool written = false;
    for (int port = 0; port < kPorts; ++port) {
        if (!present(entry, port)) continue;
        std::memset(&entry.Metadata[port], 0, sizeof(entry.Metadata[port]));
        if (!holdsDisk(entry, port)) continue;
        if (!writeAndFlush(name, entry, port, zeros.data())) return false;
        written = true;
    }
    return written;
}

bool writeVolume(ControllerEntry& entry, const std::string& name, uint8_t mode) {
    const auto size = raidSizeSectors(mode, entry.LastLba[0], entry.LastLba[1], holdsDisk(entry, 0),
                                      holdsDisk(entry, 1), entry.LastLba[2], holdsDisk(entry, 2));
    if (!size) return false;  // the sector's size field cannot describe the volume

    // Every record is rebuilt before the first write, so the table holds the
    // new configuration even where a write fails.
    for (int port = 0; port < kPorts; ++port) {
        if (holdsDisk(entry, port)) {
            buildMetadataRecord(&entry.Metadata[port], mode, static_cast<uint8_t>(port));
        } else if (present(entry, port)) {
            std::memset(&entry.Metadata[port], 0, sizeof(entry.Metadata[port]));
        }
    }
    // Ports 0 and 1 name each other; port 2 names no partner.
    copyPartner(entry.Metadata[0], entry.Identify[1]);
    copyPartner(entry.Metadata[1], entry.Identify[0]);
    for (int port = 0; port < 2; ++port) {
        entry.Metadata[port].CapacitySectors = *size;
        std::memset(entry.Metadata[port].Zero2, 0, sizeof(entry.Metadata[port].Zero2));
    }

    std::array<uint8_t, 512> sector{};
    sector[511] = 0x01;
    bool written = false;
    for (int port = 0; port < kPorts; ++port) {
        if (!holdsDisk(entry, port)) continue;
        // Bytes 76 to 78 of the sector are the low bytes of Valid: 01 00 00.
        std::memcpy(sector.data(), &entry.Metadata[port], kRecordBytesOnDisk);
        if (!writeAndFlush(name, entry, port, sector.data())) return false;
        written = true;
    }
    return written;
}

// Every disk the configuration would write has a last LBA to trust and a
// metadata sector that the format can address. A disk whose IDENTIFY failed
// has a stale or zero last LBA (0 - 14 wraps into its data); a disk of 2^32
// sectors or more has its sector beyond 32 bits.
bool everyDiskWritable(const ControllerEntry& entry) {
    for (int port = 0; port < kPorts; ++port) {
        if (!holdsDisk(entry, port)) continue;
        if (entry.IdentifyFailed[port] != 0 || !holdsMetadataSector(entry.LastLba[port])) return false;
    }
    return true;
}

}  // namespace

bool applyConfig(int32_t controller, uint8_t mode) {
    if (!isValidController(controller)) return false;
    ControllerEntry& entry = controllerTable[controller];
    if (!everyDiskWritable(entry)) return false;
    const std::string name(entry.Name, strnlen(entry.Name, sizeof(entry.Name)));
    return mode == kModePlain ? clearPorts(entry, name) : writeVolume(entry, name, mode);
}

bool configure(int32_t controller, int32_t /*requestCount*/, const RaidRequest* requests,
               int32_t /*deleteCount*/, const RaidRequest* /*deletes*/, uint8_t /*flag*/) {
    if (!isValidController(controller) || requests == nullptr) return false;
    // RaidLevel 0 stripe, 1 mirror, 2 JBOD, 3 plain disks becomes mode 1 to 4.
    const auto mode = static_cast<uint8_t>(requests[0].RaidLevel + 1);
    return applyConfig(controller, mode);
}
