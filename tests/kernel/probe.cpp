// Runs inside the test guest: reads the device world through the Linux
// backend and prints what a layout's expectations are checked against.
//
//   probe [--as UID:GID[:GROUP][:rawio]] [--compare ENCLOSURE_FILE [LEVEL]]
//   probe --replug SCRIPT [--as UID:GID[:GROUP]]
//   probe --helper-replug SCRIPT --as UID:GID[:GROUP]
//   probe --helper-swap SCRIPT --as UID:GID[:GROUP]
//   probe --image IMAGE SIM_IMAGE MARK
//   probe [--as UID:GID[:GROUP]] --helper-requests
//   probe [--as UID:GID[:GROUP]] --helper-sectors [read-only]
//   probe [--as UID:GID[:GROUP]] --guard
//
// --as drops root before anything is read: to that user and group, with
// GROUP as the only supplementary group and CAP_SYS_RAWIO kept when asked.
// --compare reads the controllers and configures the first one (as LEVEL,
// default mirror) through the Linux backend and through the simulated
// backend on the enclosure file, and tells whether the records are the
// same. Every run ends with the disk and optical nodes that some process
// closed after opening them for writing while it ran (inotify
// IN_CLOSE_WRITE, watched from before the identity is dropped), since
// udev turns each such close into a change event. --replug takes a snapshot,
// runs the script (which unplugs the bridge and plugs it in again under the
// same node name), and sends a command to each disk of the old snapshot and
// of a new one; with --as, it sends them as that user (through the helper
// beside the probe, when there is one) and runs the script as root.
// --helper-replug does the same with requests straight to the helper
// (tests/kernel/helper_replug.h); --helper-swap runs the script, which
// swaps the disk on port 1 behind the attached bridge, between them
// (tests/kernel/helper_swap.h). --image
// tells whether a bridge's disk image holds the same bytes as the
// simulation's (busybox cmp reads an image ten times slower) and whether it
// was written after MARK was (to the nanosecond, where busybox test -nt
// sees seconds). --helper-requests speaks to the helper beside the probe
// directly (tests/kernel/helper_requests.h); --helper-sectors sends it
// sector commands (tests/kernel/helper_sectors.h).
//
// --guard prints what the system disk guard learns (tests/kernel/system_disk_guard.h).
#include <dirent.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "access/bridge_table.h"
#include "access/discovery.h"
#include "access/hvaccess.h"
#include "access/platform/platform.h"
#include "access/platform/sim/sim_platform.h"
#include "tests/kernel/helper_replug.h"
#include "tests/kernel/helper_requests.h"
#include "tests/kernel/helper_sectors.h"
#include "tests/kernel/helper_swap.h"
#include "tests/kernel/system_disk_guard.h"
#include "tests/kernel/tree_order.h"

namespace {

using namespace hvplatform;
using hvkerneltest::inTreeOrder;

struct Identity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    bool rawio = false;
};

bool parseIdentity(std::string_view text, Identity& out) {
    std::vector<std::string> fields;
    std::string field;
    for (char c : text) {
        if (c == ':') {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    fields.push_back(field);
    if (fields.size() < 2) return false;
    out.uid = static_cast<uid_t>(std::stoul(fields[0]));
    out.gid = static_cast<gid_t>(std::stoul(fields[1]));
    for (std::size_t i = 2; i < fields.size(); ++i) {
        if (fields[i] == "rawio")
            out.rawio = true;
        else
            out.groups.push_back(static_cast<gid_t>(std::stoul(fields[i])));
    }
    return true;
}

bool setRawio(bool keep) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (keep) {
        const uint32_t bit = CAP_TO_MASK(CAP_SYS_RAWIO);
        data[CAP_TO_INDEX(CAP_SYS_RAWIO)] = {bit, bit, 0};
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

bool become(const Identity& who) {
    if (::prctl(PR_SET_KEEPCAPS, who.rawio ? 1 : 0) != 0) return false;
    if (::setgroups(who.groups.size(), who.groups.data()) != 0) return false;
    if (::setresgid(who.gid, who.gid, who.gid) != 0 || ::setresuid(who.uid, who.uid, who.uid) != 0)
        return false;
    return setRawio(who.rawio);
}

std::string hex(const uint8_t* bytes, std::size_t n) {
    std::string out;
    char pair[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        out += pair;
    }
    return out;
}

// The drive name as text, so that the kernel test can tell whose number
// it holds (tests/kernel/probe_text.h), when it is one followed by zeros
// ("-" when empty); every other byte in hex.
void printRecord(int32_t index, const ControllerStatusRecord& record) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    constexpr std::size_t nameAt = offsetof(ControllerStatusRecord, DriveName);
    constexpr std::size_t nameEnd = nameAt + sizeof ControllerStatusRecord::DriveName;
    const std::size_t length = ::strnlen(record.DriveName, sizeof record.DriveName);
    const auto printable = [](uint8_t c) { return c > ' ' && c < 0x7F; };
    const auto zero = [](uint8_t c) { return c == 0; };
    std::string name = length == 0 ? "-" : std::string(record.DriveName, length);
    if (!std::all_of(bytes + nameAt, bytes + nameAt + length, printable) ||
        !std::all_of(bytes + nameAt + length, bytes + nameEnd, zero))
        name = "hex " + hex(bytes + nameAt, nameEnd - nameAt);
    std::printf("record %d %s drive %s %s\n", index, hex(bytes, nameAt).c_str(), name.c_str(),
                hex(bytes + nameEnd, sizeof record - nameEnd).c_str());
}

void printTree(const DeviceSnapshot& snap, DevNode node, int depth) {
    const DeviceNode& n = snap.nodes[node];
    std::printf("node %*s%s %s\n", depth * 2, "", n.instanceId.c_str(), n.driverKey.value_or("-").c_str());
    for (DevNode child : n.children) printTree(snap, child, depth + 1);
}

// In the tree's order, with whether the library's own list runs by number
// (a path without one last), as it sorts it.
void printInterfaces(Platform& p, const char* kind, const std::optional<std::vector<std::string>>& paths,
                     const std::optional<std::vector<DevNode>>& drives) {
    if (!paths) return;
    for (const std::string& path : inTreeOrder(paths, drives)) {
        const std::optional<uint32_t> number = p.storageDeviceNumber(path);
        std::printf("%s %s number %s\n", kind, path.c_str(), number ? std::to_string(*number).c_str() : "-");
    }
    std::vector<uint32_t> numbers;
    for (const std::string& path : *paths)
        numbers.push_back(p.storageDeviceNumber(path).value_or(UINT32_MAX));
    std::printf("%s list in number order %s\n", kind,
                std::is_sorted(numbers.begin(), numbers.end()) ? "yes" : "no");
}

void printHubs(const DeviceSnapshot& snap) {
    if (!snap.hubs) return;
    for (const Hub& hub : *snap.hubs) {
        std::printf("hub %s\n", hub.interfacePath.c_str());
        if (!hub.ports) continue;
        for (std::size_t i = 0; i < hub.ports->size(); ++i) {
            const HubPort& port = (*hub.ports)[i];
            const bool connected = port.connection && port.connection->connected;
            std::printf("  port %zu %s%s%s\n", i + 1, connected ? "connected" : "empty",
                        connected && port.connection->isHub ? " hub " : "",
                        connected && port.connection->isHub ? port.connectionName.value_or("?").c_str() : "");
        }
    }
}

// In the library's own forms: one standard command the kernel lets a
// node's reader send, and an ATA command (READ SECTORS EXT of port 0's
// sector 0 in ATA PASS-THROUGH(16)) that it passes only with CAP_SYS_RAWIO.
void sendCommands(Platform& p, const std::vector<std::string>& paths) {
    const uint8_t inquiry[12] = {0x12, 0, 0, 0, 40};
    const uint8_t ataRead[16] = {0x85, 0x09, 0x0B, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x40, 0x24, 0};
    for (const std::string& path : paths) {
        uint8_t buffer[512] = {};
        const PassThroughResult standard =
            p.scsiPassThrough(path, Direction::In, inquiry, 12, buffer, 40, 10);
        std::printf("inquiry %s %s %.8s\n", path.c_str(), standard.ok ? "ok" : "failed",
                    standard.ok ? reinterpret_cast<char*>(buffer + 8) : "");
        const PassThroughResult ata = p.scsiPassThrough(path, Direction::In, ataRead, 16, buffer, 512, 10);
        std::printf("ata-read %s %s\n", path.c_str(), ata.ok ? "ok" : "failed");
    }
}

using Records = std::array<ControllerStatusRecord, 4>;

// The controllers, a poll, then a volume of `level` over the first
// controller's disks.
int32_t readAndConfigure(Records& records, uint8_t level, bool& configured) {
    records = {};
    const int32_t count = enumerateControllers(records.data());
    detectChanges();
    RaidRequest volume{};
    volume.RaidLevel = level;
    configured = count > 0 && configure(0, 1, &volume, 0, nullptr, 0);
    return count;
}

int compareWithSimulation(const char* enclosureFile, uint8_t level) {
    Records linuxRecords, simRecords;
    bool linuxConfigured = false, simConfigured = false;
    const int32_t linuxCount = readAndConfigure(linuxRecords, level, linuxConfigured);
    setPlatform(std::make_unique<SimPlatform>(enclosureFile));
    const int32_t simCount = readAndConfigure(simRecords, level, simConfigured);
    setPlatform(nullptr);
    std::printf("controllers linux %d sim %d\n", linuxCount, simCount);
    for (std::size_t i = 0; i < linuxRecords.size(); ++i) {
        const auto* a = reinterpret_cast<const uint8_t*>(&linuxRecords[i]);
        const auto* b = reinterpret_cast<const uint8_t*>(&simRecords[i]);
        std::size_t first = 0;
        while (first < sizeof(ControllerStatusRecord) && a[first] == b[first]) ++first;
        if (first == sizeof(ControllerStatusRecord))
            std::printf("record %zu same\n", i);
        else
            std::printf("record %zu differs first at byte %zu\n", i, first);
    }
    std::printf("configured linux %s sim %s\n", linuxConfigured ? "yes" : "no", simConfigured ? "yes" : "no");
    return 0;
}

void inquireAll(Platform& p, const char* when, const DeviceSnapshot& snap) {
    const uint8_t inquiry[12] = {0x12, 0, 0, 0, 40};
    for (const std::string& path : inTreeOrder(snap.diskInterfaces, snap.diskDrives)) {
        uint8_t buffer[40] = {};
        const bool ok = p.scsiPassThrough(path, Direction::In, inquiry, 12, buffer, 40, 10).ok;
        std::printf("%s inquiry %s %s\n", when, path.c_str(), ok ? "ok" : "failed");
    }
}

// The identity for the commands, with root kept as the saved user and
// group so that the replug script can still run as root.
bool becomeKeepingRoot(const Identity& who) {
    return ::setgroups(who.groups.size(), who.groups.data()) == 0 && ::setresgid(who.gid, who.gid, 0) == 0 &&
           ::setresuid(who.uid, who.uid, 0) == 0;
}

// Runs the script wholly as root (busybox drops an effective root that the
// real user does not share), then takes `who` again.
bool runAsRoot(const char* script, const Identity* who) {
    std::fflush(nullptr);
    if (who && (::setresuid(0, 0, 0) != 0 || ::setresgid(0, 0, 0) != 0)) return false;
    if (std::system((std::string("/bin/sh ") + script).c_str()) != 0) return false;
    return !who || becomeKeepingRoot(*who);
}

int replug(const char* script, const Identity* who) {
    if (who && !becomeKeepingRoot(*who)) {
        std::perror("cannot take the identity");
        return 2;
    }
    Platform& p = platform();
    const DeviceSnapshot before = p.snapshot();
    inquireAll(p, "before", before);
    if (!runAsRoot(script, who)) return 1;
    inquireAll(p, "old snapshot", before);
    inquireAll(p, "new snapshot", p.snapshot());
    return 0;
}

// Watches every disk and optical node for a close after a write-open.
class WriteCloseWatch {
public:
    WriteCloseWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        DIR* dev = ::opendir("/dev");
        if (fd_ < 0 || dev == nullptr) return;
        while (const dirent* entry = ::readdir(dev)) {
            const std::string name = entry->d_name;
            if (!name.starts_with("sd") && !name.starts_with("sr")) continue;
            const int watch = ::inotify_add_watch(fd_, ("/dev/" + name).c_str(), IN_CLOSE_WRITE);
            if (watch >= 0) names_[watch] = name;
        }
        ::closedir(dev);
    }
    ~WriteCloseWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    WriteCloseWatch(const WriteCloseWatch&) = delete;
    WriteCloseWatch& operator=(const WriteCloseWatch&) = delete;

    void print() {
        // Like events that follow each other unread are merged: names, not counts.
        std::set<std::string> closed;
        alignas(inotify_event) char buffer[4096];
        ssize_t n;
        while (fd_ >= 0 && (n = ::read(fd_, buffer, sizeof buffer)) > 0)
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & IN_CLOSE_WRITE) closed.insert(names_[event->wd]);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        std::printf("closed after a write-open:");
        if (closed.empty()) std::printf(" none");
        for (const std::string& name : closed) std::printf(" %s", name.c_str());
        std::printf("\n");
    }

private:
    int fd_;
    std::map<int, std::string> names_;
};

bool sameFiles(const char* a, const char* b) {
    std::FILE* first = std::fopen(a, "rb");
    std::FILE* second = std::fopen(b, "rb");
    bool same = first && second;
    static char x[1 << 20], y[1 << 20];
    while (same) {
        const std::size_t n = std::fread(x, 1, sizeof x, first);
        same = std::fread(y, 1, sizeof y, second) == n && std::memcmp(x, y, n) == 0;
        if (n < sizeof x) break;
    }
    if (first) std::fclose(first);
    if (second) std::fclose(second);
    return same;
}

int compareImage(const char* image, const char* simImage, const char* mark) {
    struct stat written {
    }, marked{};
    if (::stat(image, &written) != 0 || ::stat(mark, &marked) != 0) return 2;
    const auto nanoseconds = [](const timespec& t) { return t.tv_sec * 1000000000LL + t.tv_nsec; };
    const std::string_view path(image);
    std::printf("image %s %s, %s\n", std::string(path.substr(path.rfind('/') + 1)).c_str(),
                sameFiles(image, simImage) ? "same" : "differs",
                nanoseconds(written.st_mtim) > nanoseconds(marked.st_mtim) ? "written" : "unchanged");
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: probe [--as UID:GID[:GROUP][:rawio]] [--compare ENCLOSURE_FILE [LEVEL]] | "
                 "--replug SCRIPT [--as UID:GID[:GROUP]] | --helper-replug SCRIPT --as UID:GID[:GROUP] | "
                 "--helper-swap SCRIPT --as UID:GID[:GROUP] | "
                 "--image IMAGE SIM_IMAGE MARK | "
                 "[--as UID:GID[:GROUP]] --helper-requests | "
                 "[--as UID:GID[:GROUP]] --helper-sectors [read-only] | [--as UID:GID[:GROUP]] --guard\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc == 3 && std::string_view(argv[1]) == "--replug") return replug(argv[2], nullptr);
    if (argc == 5 && std::string_view(argv[1]) == "--replug" && std::string_view(argv[3]) == "--as") {
        Identity who;
        return parseIdentity(argv[4], who) ? replug(argv[2], &who) : usage();
    }
    if (argc == 5 && std::string_view(argv[1]) == "--helper-replug" && std::string_view(argv[3]) == "--as") {
        Identity who;
        if (!parseIdentity(argv[4], who) || !becomeKeepingRoot(who)) return usage();
        return hvkerneltest::sendAcrossReplug([&] { return runAsRoot(argv[2], &who); });
    }
    if (argc == 5 && std::string_view(argv[1]) == "--helper-swap" && std::string_view(argv[3]) == "--as") {
        Identity who;
        if (!parseIdentity(argv[4], who) || !becomeKeepingRoot(who)) return usage();
        return hvkerneltest::sendAcrossSwap([&] { return runAsRoot(argv[2], &who); });
    }
    if (argc == 5 && std::string_view(argv[1]) == "--image") return compareImage(argv[2], argv[3], argv[4]);
    WriteCloseWatch watch;
    int arg = 1;
    if (arg + 1 < argc && std::string_view(argv[arg]) == "--as") {
        Identity who;
        if (!parseIdentity(argv[arg + 1], who) || !become(who)) {
            std::perror("cannot take the identity");
            return 2;
        }
        arg += 2;
    }
    if (arg + 1 < argc && std::string_view(argv[arg]) == "--compare") {
        if (arg + 3 < argc) return usage();
        const uint8_t level = arg + 2 < argc ? static_cast<uint8_t>(std::stoul(argv[arg + 2])) : 1;
        const int code = compareWithSimulation(argv[arg + 1], level);
        watch.print();
        return code;
    }
    if (arg + 1 == argc && std::string_view(argv[arg]) == "--helper-requests")
        return hvkerneltest::sendHelperRequests();
    if (arg < argc && std::string_view(argv[arg]) == "--helper-sectors") {
        if (arg + 1 == argc) return hvkerneltest::sendSectorRequests(false);
        if (arg + 2 == argc && std::string_view(argv[arg + 1]) == "read-only")
            return hvkerneltest::sendSectorRequests(true);
        return usage();
    }
    if (arg + 1 == argc && std::string_view(argv[arg]) == "--guard")
        return hvkerneltest::printSystemDiskGuard();
    if (arg != argc) return usage();

    Platform& p = platform();
    std::printf("admin %s\n", p.isAdministrator() ? "yes" : "no");
    const DeviceSnapshot snap = p.snapshot();
    if (!snap.nodes.empty()) printTree(snap, 0, 0);
    printInterfaces(p, "disk", snap.diskInterfaces, snap.diskDrives);
    printInterfaces(p, "cdrom", snap.cdromInterfaces, snap.cdromDrives);
    printHubs(snap);
    const std::optional<std::array<uint8_t, 4>> signature = p.systemDiskSignature();
    std::printf("signature %s\n", signature ? hex(signature->data(), 4).c_str() : "none");

    static char names[kMaxBridges][kBridgeNameListEntry];
    std::printf("bridges %d\n", enumerateBridges(names, kMaxBridges));
    ControllerStatusRecord records[4] = {};
    const int32_t controllers = enumerateControllers(records);
    std::printf("controllers %d\n", controllers);
    for (int32_t i = 0; i < controllers; ++i) printRecord(i, records[i]);

    std::printf("poll %s\n", detectChanges() ? "changed" : "unchanged");

    sendCommands(p, inTreeOrder(snap.diskInterfaces, snap.diskDrives));
    sendCommands(p, inTreeOrder(snap.cdromInterfaces, snap.cdromDrives));
    watch.print();
    return 0;
}
