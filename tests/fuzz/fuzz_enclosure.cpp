// The enclosure file. A file that reads gives a configuration within the
// file format's ranges, and writing that configuration out with every field
// given and reading it again gives the same configuration.
#include <cstdio>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "access/platform/sim/enclosure_parser.h"
#include "tests/fuzz/reply_platform.h"

namespace {

using hvplatform::sim::Bus;
using hvplatform::sim::EnclosureConfig;
using hvplatform::sim::PresentsAs;
using nlohmann::json;

// Both parses get this same path, so a file and its rewritten form are read against one location.
const std::filesystem::path kFile = "/enclosures/fuzz.json";

// Formats the four bytes as eight uppercase hex digits, first byte first; the ninth char holds the
// terminator, so {0x01, 0xAB, 0x00, 0xFF} gives "01AB00FF".
std::string hex(const std::array<uint8_t, 4>& bytes) {
    char text[9];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

// Writes the configuration as JSON, giving every field except those that only some configurations
// carry: the signature when set, the system disk bridge when not kOwnSystemDisk, parent fields for
// hubs after the first, hub fields for USB bridges, sectors and image for non-packet ports, raid
// and device number when set.
std::string written(const EnclosureConfig& config) {
    json root = {{"admin", config.admin}};
    if (config.systemDiskSignature) root["systemDiskSignature"] = hex(*config.systemDiskSignature);
    if (config.systemDiskBridge != hvplatform::sim::kOwnSystemDisk)
        root["systemDiskBridge"] = config.systemDiskBridge;
    root["hubs"] = json::array();
    for (std::size_t i = 0; i < config.hubs.size(); ++i) {
        const auto& hub = config.hubs[i];
        json h = {{"ports", hub.ports}};
        // Hub 0 gets no parent fields; checkRanges requires its parent to be -1.
        if (i > 0) {
            h["parent"] = hub.parent;
            h["parentPort"] = hub.parentPort;
        }
        root["hubs"].push_back(h);
    }
    root["bridges"] = json::array();
    for (const auto& bridge : config.bridges) {
        json b = {{"chip", bridge.chip},
                  {"bus", bridge.bus == Bus::Usb ? "usb" : "1394"},
                  {"presentsAs", bridge.presentsAs == PresentsAs::Disk ? "disk" : "optical"},
                  {"serial", bridge.serial},
                  {"descriptor", bridge.descriptor},
                  {"info", bridge.info},
                  {"memoryProbe", bridge.memoryProbe},
                  {"unresponsive", bridge.unresponsive},
                  {"latencyMs", bridge.latencyMs},
                  {"ports", json::array()}};
        // A 1394 bridge sits on no hub, so it carries no hub or hub port.
        if (bridge.bus == Bus::Usb) {
            b["hub"] = bridge.hub;
            b["hubPort"] = bridge.hubPort;
        }
        if (bridge.deviceNumber) b["deviceNumber"] = *bridge.deviceNumber;
        for (const auto& port : bridge.ports) {
            json p = {{"port", port.port},
                      {"model", port.model},
                      {"serial", port.serial},
                      {"packet", port.packet},
                      {"failReads", port.failReads},
                      {"failWrites", port.failWrites},
                      {"failIdentify", port.failIdentify}};
            // A packet port is written without sector count or image.
            if (!port.packet) {
                p["sectors"] = port.sectors;
                p["image"] = port.image.string();
            }
            if (port.raid) p["raid"] = *port.raid;
            b["ports"].push_back(p);
        }
        root["bridges"].push_back(b);
    }
    return root.dump();
}

// Each require stops the run with its message when its condition is false, so a parsed file that
// breaks any of these ranges fails the fuzzer.
void checkRanges(const EnclosureConfig& config) {
    hvfuzz::require(!config.hubs.empty() && config.hubs[0].parent == -1, "hub 0 is a root hub");
    // Shared by hubs and USB bridges: if hub 1 sits on hub 0 port 2, the pair (0, 2) is taken, and
    // a bridge also on hub 0 port 2 fails "one device a hub port".
    std::set<std::pair<int, int>> taken;
    for (std::size_t i = 1; i < config.hubs.size(); ++i) {
        const auto& hub = config.hubs[i];
        // A parent index below the hub's own index means parents are checked before children and
        // no hub can lead back to itself.
        hvfuzz::require(hub.parent >= 0 && hub.parent < static_cast<int>(i),
                        "a hub's parent comes before it");
        hvfuzz::require(hub.parentPort >= 1 && hub.parentPort <= config.hubs[hub.parent].ports,
                        "parent port");
        hvfuzz::require(taken.insert({hub.parent, hub.parentPort}).second, "one device a hub port");
    }
    for (const auto& bridge : config.bridges) {
        hvfuzz::require(bridge.chip.size() == 4, "a chip of 4 characters");
        if (bridge.bus == Bus::Usb) {
            hvfuzz::require(bridge.hub >= 0 && bridge.hub < static_cast<int>(config.hubs.size()),
                            "bridge hub");
            hvfuzz::require(bridge.hubPort >= 1 && bridge.hubPort <= config.hubs[bridge.hub].ports,
                            "hub port");
            hvfuzz::require(taken.insert({bridge.hub, bridge.hubPort}).second, "one device a hub port");
        }
        hvfuzz::require(bridge.ports.size() <= 3, "at most three SATA ports");
        std::set<int> numbers;
        for (const auto& port : bridge.ports) {
            hvfuzz::require(port.port >= 0 && port.port <= 2, "a SATA port 0 to 2");
            hvfuzz::require(numbers.insert(port.port).second, "each SATA port once");
            hvfuzz::require(port.model.size() <= 40 && port.serial.size() <= 20, "model and serial sizes");
            if (port.packet) continue;
            // At least 16 sectors and fewer than 2^48.
            hvfuzz::require(port.sectors >= 16 && port.sectors < (uint64_t{1} << 48), "sector count");
            hvfuzz::require(port.image.is_absolute(), "an absolute image path");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = hvplatform::sim::parseEnclosure(text, kFile);
    // A parse gives either a configuration with an empty error or no configuration with a
    // non-empty error, never both or neither.
    hvfuzz::require(parsed.config.has_value() == parsed.error.empty(), "a configuration or an error");
    if (!parsed.config) return 0;
    checkRanges(*parsed.config);

    // Round trip: write the configuration, read that text again, then write the result a second
    // time.
    const std::string once = written(*parsed.config);
    const auto again = hvplatform::sim::parseEnclosure(once, kFile);
    if (!again.config) {
        // Prints the written text and the parser's complaint before failing, so the rejected input
        // can be seen.
        std::fprintf(stderr, "%s\n%s\n", once.c_str(), again.error.c_str());
        hvfuzz::fail("a written configuration reads again");
    }
    // Comparing the two written texts checks that every field written out is read back to the same
    // value.
    hvfuzz::require(written(*again.config) == once, "parse and rebuild agree");
    return 0;
}
