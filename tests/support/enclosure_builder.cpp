/*
 * Turns an EnclosureBuilder into the JSON text of an enclosure file: top-level settings, an
 * optional hub list, then each bridge with its ports. Optionals without a value and flags at their
 * default are omitted, so the reader's defaults apply. Every bridge gets a "ports" array, even an
 * empty one.
 */
#include "tests/support/enclosure_builder.h"

#include <nlohmann/json.hpp>

namespace hvtest {
namespace {

using nlohmann::json;

// An empty optional leaves the key absent rather than writing null.
template <typename T>
void putIf(json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

json portJson(const SimPort& port) {
    json p = {{"port", port.port}};
    putIf(p, "model", port.model);
    putIf(p, "serial", port.serial);
    putIf(p, "sectors", port.sectors);
    // Boolean flags default to false and are written only when true.
    if (port.packet) p["packet"] = true;
    putIf(p, "image", port.image);
    putIf(p, "raid", port.raid);
    if (port.failReads) p["failReads"] = true;
    if (port.failWrites) p["failWrites"] = true;
    if (port.failIdentify) p["failIdentify"] = true;
    return p;
}

json bridgeJson(const SimBridge& bridge) {
    json b = {{"chip", bridge.chip}, {"bus", bridge.bus}, {"presentsAs", bridge.presentsAs}};
    putIf(b, "serial", bridge.serial);
    putIf(b, "hub", bridge.hub);
    putIf(b, "hubPort", bridge.hubPort);
    putIf(b, "deviceNumber", bridge.deviceNumber);
    putIf(b, "descriptor", bridge.descriptor);
    putIf(b, "info", bridge.info);
    // Inverted, because memoryProbe defaults to true: only false is written.
    if (!bridge.memoryProbe) b["memoryProbe"] = false;
    if (bridge.unresponsive) b["unresponsive"] = true;
    // A latency of 0 is left out.
    if (bridge.latencyMs != 0) b["latencyMs"] = bridge.latencyMs;
    b["ports"] = json::array();
    for (const auto& port : bridge.ports) b["ports"].push_back(portJson(port));
    return b;
}

}  // namespace

std::string EnclosureBuilder::json() const {
    nlohmann::json root = {{"admin", admin}};
    putIf(root, "systemDiskSignature", systemDiskSignature);
    putIf(root, "systemDiskBridge", systemDiskBridge);
    // An engaged but empty hub list still writes "hubs": [], which differs from leaving the key
    // out.
    if (hubs) {
        root["hubs"] = nlohmann::json::array();
        for (const auto& hub : *hubs) {
            // A hub's port count is always written, 8 unless changed.
            nlohmann::json h = {{"ports", hub.ports}};
            putIf(h, "parent", hub.parent);
            putIf(h, "parentPort", hub.parentPort);
            root["hubs"].push_back(h);
        }
    }
    root["bridges"] = nlohmann::json::array();
    for (const auto& bridge : bridges) root["bridges"].push_back(bridgeJson(bridge));
    // Compact: a deep hub tree must stay within the 1 MiB an enclosure file may hold.
    return root.dump();
}

// For example, simDisk(2) gives model "HV TEST DISK 2", serial "TST2-1000000" and 1,000,000
// sectors.
SimPort simDisk(int port, uint64_t sectors) {
    SimPort disk;
    disk.port = port;
    disk.model = "HV TEST DISK " + std::to_string(port);
    disk.serial = "TST" + std::to_string(port) + "-" + std::to_string(sectors);
    disk.sectors = sectors;
    return disk;
}

}  // namespace hvtest
