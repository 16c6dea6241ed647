// Questions the windows ask of controller records: ATA text, capacities,
// the preview of a new volume, free space, the keep-data mirror and the
// system-disk guard.
#include <QByteArray>
#include <algorithm>
#include <cstring>
#include <optional>

#include "access/volume_rule.h"
#include "app/hvraidapi.h"
#include "app/raid_volume.h"

namespace {
constexpr uint8_t kPlainDisk = 1;
constexpr uint8_t kRaidMember = 2;
constexpr uint8_t kUsableDisk = 4;
constexpr int kSignatureOffset = 440;

// One capacity unit is 32 MiB: 65,536 sectors of 512 bytes.
constexpr uint64_t kSectorsPerUnit = 65'536;
// The metadata addresses its sector and records a volume's size in 32 bits.
constexpr uint64_t kMetadataLimit = uint64_t{1} << 32;

bool holdsDisk(const SataPortRecord& port) {
    return port.PortState == kPlainDisk || port.PortState == kRaidMember || port.PortState == kUsableDisk;
}

// The library's volume rule over what the records show: which ports hold a disk.
PortDisks disksOf(const ControllerStatusRecord& record) {
    return {holdsDisk(record.Sata[0]), holdsDisk(record.Sata[1]), holdsDisk(record.Sata[2])};
}
}  // namespace

QString CHVRaidAPI::ataStringToQString(const char* ata, uint8_t length) {
    if (!ata) return {};
    QByteArray bytes(ata, length);
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0) bytes.truncate(zero);
    return QString::fromLatin1(bytes).trimmed();
}

QString CHVRaidAPI::formatCapacity(uint32_t capacity) {
    // Single precision, as the pages have always shown it.
    const float gigabytes = static_cast<float>(capacity) * 0.03125f;
    return QString::asprintf("%.2f GB", static_cast<double>(gigabytes));
}

int32_t CHVRaidAPI::collectPorts(int32_t count, const ControllerStatusRecord& record, PortList& list,
                                 const uint8_t* ports) {
    const int32_t n = ports ? std::clamp(count, 0, 3) : 0;
    for (int32_t k = 0; k < n; ++k) {
        const uint8_t port = ports[k];
        if (port < 3)
            list.Records[k] = record.Sata[port];
        else
            list.Records[k] = SataPortRecord{};
        list.Ports[k] = port;
    }
    return n;
}

int32_t CHVRaidAPI::collectRaids(int32_t count, const ControllerStatusRecord& record, RaidList& list,
                                 const uint8_t* raids) {
    const int32_t n = raids ? std::clamp(count, 0, 1) : 0;
    for (int32_t k = 0; k < n; ++k) {
        list.Records[k] = raids[k] == 0 ? record.Raid[0] : RAID_PORT{};
        list.Raids[k] = raids[k];
    }
    return n;
}

bool CHVRaidAPI::buildRaidRequest(const ControllerStatusRecord& record, int32_t level, RaidRequest& request) {
    if (level < 0 || level > 2) return false;

    uint8_t ports[3]{};
    const int32_t members = std::min(listDiskPorts(&record, ports), 2);

    // A disk under 32 MiB counts with 0 units, as the library counts it.
    std::optional<uint32_t> common;
    for (int32_t k = 0; k < members; ++k) {
        const uint32_t capacity = record.Sata[ports[k]].Capacity;
        if (!common || *common > capacity) common = capacity;
    }

    std::memset(&request, 0, sizeof request);
    for (int32_t k = 0; k < members; ++k) {
        request.SATAPort[k] = ports[k];
        request.SATASize[k] = level == 2 ? record.Sata[ports[k]].Capacity : common.value_or(0);
    }
    request.MemberCount = static_cast<uint8_t>(members);
    request.RaidLevel = static_cast<uint8_t>(level);
    request.Capacity = raidCapacity(&request);
    return true;
}

bool CHVRaidAPI::sameBridge(const ControllerStatusRecord& seen, const ControllerStatusRecord& now) {
    if (seen.ChipId != now.ChipId || std::memcmp(seen.DriveName, now.DriveName, sizeof seen.DriveName) != 0)
        return false;
    for (int p = 0; p < 3; ++p) {
        const SataPortRecord& a = seen.Sata[p];
        const SataPortRecord& b = now.Sata[p];
        if ((a.PortState == 0) != (b.PortState == 0) || (a.PortState == 3) != (b.PortState == 3))
            return false;
        if (a.PortState == 0) continue;
        if (std::memcmp(a.ModelName, b.ModelName, sizeof a.ModelName) != 0 ||
            std::memcmp(a.SerialNumber, b.SerialNumber, sizeof a.SerialNumber) != 0 ||
            a.Capacity != b.Capacity)
            return false;
    }
    return true;
}

uint32_t CHVRaidAPI::capacityLeft(uint32_t whole, uint32_t used) { return whole > used ? whole - used : 0; }

uint32_t CHVRaidAPI::capacityBehind(uint32_t capacity, const RaidMemberRecord& member) {
    return capacityLeft(capacityLeft(capacity, member.SATABase), member.SATASize);
}

uint32_t CHVRaidAPI::percentOf(uint32_t part, uint32_t whole) {
    if (whole == 0) return 0;
    return static_cast<uint32_t>(uint64_t{std::min(part, whole)} * 100 / whole);
}

std::optional<uint8_t> CHVRaidAPI::diskBeyondMetadataLimit(const ControllerStatusRecord& record) {
    const PortDisks disks = disksOf(record);
    for (uint8_t p = 0; p < 3; ++p)
        if (makesVolume(disks, p) && record.Sata[p].Capacity * kSectorsPerUnit >= kMetadataLimit) return p;
    return std::nullopt;
}

std::optional<bool> CHVRaidAPI::volumeFitsMetadata(int32_t controller, const ControllerStatusRecord& seen,
                                                   int raidLevel) {
    RaidRequest request{};
    request.RaidLevel = static_cast<uint8_t>(raidLevel);
    bool fits = false;
    QMutexLocker lock(&libraryMutex_);
    // The records count in 32 MiB units, the library's reading in sectors.
    // Its readings reach the table under this lock, so the table shows the
    // disks the library answers for: it is asked only while those are the
    // disks the user saw. Nothing is read from the devices here, so the
    // monitor still finds whatever changed since.
    bool shown = false;
    {
        QMutexLocker tableLock(&tableMutex_);
        shown = controller >= 0 && controller < table_.count &&
                sameBridge(seen, table_.controllers[controller].Status);
    }
    if (!shown || !raidSizeFits(controller, &request, &fits)) return std::nullopt;
    return fits;
}

uint32_t CHVRaidAPI::freeCapacity(const ControllerStatusRecord& record, uint8_t port) {
    if (port >= 3) return 0;
    const SataPortRecord& disk = record.Sata[port];
    if (disk.PortState == kPlainDisk) return disk.Capacity;
    if (disk.PortState != kRaidMember) return 0;

    const RAID_PORT& raid = record.Raid[0];
    const auto usedByPage = [&](uint8_t state, uint8_t raidIndex, uint8_t member, uint8_t page) -> uint32_t {
        if (state == 0 || raidIndex != 0) return 0;
        if (!isRaidVolume(raid) || member > 2) return 0;
        const RaidMemberRecord& m = raid.RaidMember[member];
        return m.SATAPort == port && m.SATAPage == page ? m.SATASize : 0;
    };
    const uint32_t afterPage0 = capacityLeft(
        disk.Capacity, usedByPage(disk.Page0State, disk.Page0RaidIndex, disk.Page0MemberIndex, 0));
    return capacityLeft(afterPage0,
                        usedByPage(disk.Page1State, disk.Page1RaidIndex, disk.Page1MemberIndex, 1));
}

bool CHVRaidAPI::canUsePairsafe(const ControllerStatusRecord& record) {
    uint8_t ports[3]{};
    PortList list{};
    const int32_t n = collectPorts(listDiskPorts(&record, ports), record, list, ports);
    if (n == 0) return true;

    const SataPortRecord& first = list.Records[0];
    if (n == 1) return (list.Ports[0] == 0 || list.Ports[0] == 1) && first.PairsafeSupport != 0;

    const SataPortRecord& second = list.Records[1];
    if (list.Ports[0] != 0 || list.Ports[1] != 1) return false;
    if (first.PairsafeSupport == 0 || second.PairsafeSupport == 0) return false;
    if (first.Capacity != second.Capacity) return first.Capacity < second.Capacity;
    return first.CapacityOffset <= second.CapacityOffset;
}

bool CHVRaidAPI::controllerHoldsSystemDisk(int32_t controller, int32_t portCount, const uint8_t* ports) {
    if (!ports || portCount <= 0) return false;
    SectorZeroRecord sectors[3]{};
    int32_t read = 0;
    {
        QMutexLocker lock(&libraryMutex_);
        // Where the platform knows the system disk to be one of the
        // controller's own devices, no signature is needed.
        bool holds = false;
        if (controllerHoldsSystemDrive(controller, &holds) && holds) return true;
        read = readSectorZero(controller, sectors);
    }
    // The library reads the one sector 0 of the bridge's device, and that
    // sector stands for the disk of every listed port: a controller whose
    // disks hold the system disk is refused whichever of them a change
    // would touch. When neither way can tell, the change is not refused on
    // this ground; the platform says so on standard error.
    if (read <= 0) return false;
    return matchesSystemDiskSignature(sectors[0].Sector0A);
}

bool CHVRaidAPI::matchesSystemDiskSignature(const uint8_t sector[512]) {
    uint32_t signature = 0;
    bool known = false;
    {
        QMutexLocker lock(&libraryMutex_);
        known = systemDriveSignature(&signature);
    }
    if (!known || !sector) return false;
    return std::memcmp(&signature, sector + kSignatureOffset, sizeof signature) == 0;
}
