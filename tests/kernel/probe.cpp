// Runs inside the test guest: reads the device world through the Linux
// backend and prints what a layout's expectations are checked against.
//
//   probe [--as UID:GID[:GROUP][:rawio]]
//   probe --compare ENCLOSURE_FILE
//   probe --replug SCRIPT
//
// --as drops root before anything is read: to that user and group, with
// GROUP as the only supplementary group and CAP_SYS_RAWIO kept when asked.
// --compare reads the controllers and configures the first one through the
// Linux backend and through the simulated backend on the enclosure file,
// and tells whether the records are the same. --replug takes a snapshot,
// runs the script (which unplugs the bridge and plugs it in again under the
// same node name), and sends a command to each disk of the old snapshot and
// of a new one.
#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "access/bridge_table.h"
#include "access/discovery.h"
#include "access/hvaccess.h"
#include "access/platform/platform.h"
#include "access/platform/sim/sim_platform.h"

namespace {

using namespace hvplatform;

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

void printTree(const DeviceSnapshot& snap, DevNode node, int depth) {
    const DeviceNode& n = snap.nodes[node];
    std::printf("node %*s%s %s\n", depth * 2, "", n.instanceId.c_str(), n.driverKey.value_or("-").c_str());
    for (DevNode child : n.children) printTree(snap, child, depth + 1);
}

void printInterfaces(Platform& p, const char* kind, const std::optional<std::vector<std::string>>& paths) {
    if (!paths) return;
    for (const std::string& path : *paths) {
        const std::optional<uint32_t> number = p.storageDeviceNumber(path);
        std::printf("%s %s number %s\n", kind, path.c_str(), number ? std::to_string(*number).c_str() : "-");
    }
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

// One standard command the kernel lets a node's writer send, and an ATA
// command (READ SECTORS EXT of port 0's sector 0 in ATA PASS-THROUGH(16))
// that it passes only with CAP_SYS_RAWIO.
void sendCommands(Platform& p, const std::optional<std::vector<std::string>>& paths) {
    if (!paths) return;
    const uint8_t inquiry[6] = {0x12, 0, 0, 0, 36, 0};
    const uint8_t ataRead[16] = {0x85, 0x09, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x40, 0x24, 0};
    for (const std::string& path : *paths) {
        uint8_t buffer[512] = {};
        const PassThroughResult standard = p.scsiPassThrough(path, Direction::In, inquiry, 6, buffer, 36, 10);
        std::printf("inquiry %s %s %.8s\n", path.c_str(), standard.ok ? "ok" : "failed",
                    standard.ok ? reinterpret_cast<char*>(buffer + 8) : "");
        const PassThroughResult ata = p.scsiPassThrough(path, Direction::In, ataRead, 16, buffer, 512, 10);
        std::printf("ata-read %s %s\n", path.c_str(), ata.ok ? "ok" : "failed");
    }
}

using Records = std::array<ControllerStatusRecord, 4>;

// The controllers, then a mirror over the first controller's disks.
int32_t readAndConfigure(Records& records, bool& configured) {
    records = {};
    const int32_t count = enumerateControllers(records.data());
    RaidRequest mirror{};
    mirror.RaidLevel = 1;
    configured = count > 0 && configure(0, 1, &mirror, 0, nullptr, 0);
    return count;
}

int compareWithSimulation(const char* enclosureFile) {
    Records linuxRecords, simRecords;
    bool linuxConfigured = false, simConfigured = false;
    const int32_t linuxCount = readAndConfigure(linuxRecords, linuxConfigured);
    setPlatform(std::make_unique<SimPlatform>(enclosureFile));
    const int32_t simCount = readAndConfigure(simRecords, simConfigured);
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
    const uint8_t inquiry[6] = {0x12, 0, 0, 0, 36, 0};
    for (const std::string& path : snap.diskInterfaces.value_or(std::vector<std::string>{})) {
        uint8_t buffer[36] = {};
        const bool ok = p.scsiPassThrough(path, Direction::In, inquiry, 6, buffer, 36, 10).ok;
        std::printf("%s inquiry %s %s\n", when, path.c_str(), ok ? "ok" : "failed");
    }
}

int replug(const char* script) {
    Platform& p = platform();
    const DeviceSnapshot before = p.snapshot();
    inquireAll(p, "before", before);
    std::fflush(nullptr);
    if (std::system((std::string("/bin/sh ") + script).c_str()) != 0) return 1;
    inquireAll(p, "old snapshot", before);
    inquireAll(p, "new snapshot", p.snapshot());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc == 3 && std::string_view(argv[1]) == "--compare") return compareWithSimulation(argv[2]);
    if (argc == 3 && std::string_view(argv[1]) == "--replug") return replug(argv[2]);
    if (argc == 3 && std::string_view(argv[1]) == "--as") {
        Identity who;
        if (!parseIdentity(argv[2], who) || !become(who)) {
            std::perror("cannot take the identity");
            return 2;
        }
    } else if (argc != 1) {
        std::fprintf(
            stderr,
            "usage: probe [--as UID:GID[:GROUP][:rawio] | --compare ENCLOSURE_FILE | --replug SCRIPT]\n");
        return 2;
    }

    Platform& p = platform();
    std::printf("admin %s\n", p.isAdministrator() ? "yes" : "no");
    const DeviceSnapshot snap = p.snapshot();
    if (!snap.nodes.empty()) printTree(snap, 0, 0);
    printInterfaces(p, "disk", snap.diskInterfaces);
    printInterfaces(p, "cdrom", snap.cdromInterfaces);
    printHubs(snap);
    const std::optional<std::array<uint8_t, 4>> signature = p.systemDiskSignature();
    std::printf("signature %s\n", signature ? hex(signature->data(), 4).c_str() : "none");

    static char names[kMaxBridges][kBridgeNameListEntry];
    std::printf("bridges %d\n", enumerateBridges(names, kMaxBridges));
    ControllerStatusRecord records[4] = {};
    const int32_t controllers = enumerateControllers(records);
    std::printf("controllers %d\n", controllers);
    for (int32_t i = 0; i < controllers; ++i)
        std::printf("record %d %s\n", i,
                    hex(reinterpret_cast<const uint8_t*>(&records[i]), sizeof records[i]).c_str());

    sendCommands(p, snap.diskInterfaces);
    sendCommands(p, snap.cdromInterfaces);
    return 0;
}
