/*
 * Turns the text of an enclosure file into an EnclosureConfig, or into one error line that names
 * the field at fault. parseEnclosure rejects NUL bytes, parses the JSON, then runs a second SAX
 * pass over the same text to catch keys given twice. parseRoot then walks the document through
 * ObjectReader, which checks each field's type and range and fills in defaults. Hubs and bridges
 * are read first; only afterwards does placeOnHubs assign hub ports, explicit ones before
 * defaults, through one shared HubPorts table. Each check throws FieldError, which parseEnclosure
 * catches and turns into the result's error.
 */
#include "access/platform/sim/enclosure_parser.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

namespace hvplatform::sim {
namespace {

using nlohmann::json;

// A field that is wrong; its message is "<field>: <what>".
class FieldError : public std::runtime_error {
public:
    // An empty field stands for the root object, so the message still names a place, as in "top
    // level: unknown field ...".
    FieldError(const std::string& field, const std::string& what)
        : std::runtime_error((field.empty() ? std::string("top level") : field) + ": " + what) {}
};

constexpr uint64_t kMaxSectors = (uint64_t{1} << 48) - 1;  // 48-bit LBA
constexpr uint64_t kMinSectors = 16;                       // room for the metadata sector at last LBA - 14
constexpr std::size_t kMaxUsbSerial = 40;                  // keeps the bridge's name within 63 characters
constexpr std::size_t kMaxGuidDigits = 16;
// Upper bound on a bridge's descriptor length, counted in bytes by requireAtMost.
constexpr std::size_t kMaxDescriptor = 255;
constexpr uint32_t kMaxLatencyMs = 60000;
// Upper bound of a hub's "ports"; HubPorts keeps one slot more than this per hub.
constexpr int kMaxHubPorts = 255;

constexpr std::size_t kMaxImagePath = 4096;     // PATH_MAX
constexpr std::size_t kMaxEchoedText = 40;      // of a text the error line quotes
constexpr std::size_t kMaxJsonErrorText = 200;  // of the JSON reader's message

// Keeps the error line one line of a readable length, whatever the file holds.
std::string echoable(std::string_view text, std::size_t limit) {
    // Cuts to `limit` bytes first, then turns each byte outside printable ASCII into '?'.
    // Newlines, control bytes and each byte of a multibyte UTF-8 character therefore all show as
    // '?'. An ellipsis marks a cut: echoable("abcdef", 4) gives "abcd...".
    std::string shown(text.substr(0, limit));
    for (char& c : shown)
        if (c < 0x20 || c > 0x7E) c = '?';
    if (text.size() > limit) shown += "...";
    return shown;
}

std::string inQuotes(const std::string& text) { return "\"" + echoable(text, kMaxEchoedText) + "\""; }

// nlohmann's type_name says "number" for whole numbers and fractions alike, so a fraction is named
// apart. The message then reads "expected a whole number, found a fraction".
std::string typeName(const json& value) {
    if (value.is_number_float()) return "a fraction";
    return std::string(value.type_name());
}

// One JSON object being read, with the dotted name of where it sits.
class ObjectReader {
public:
    // Keeps only a reference to the value, so the parsed document must outlive the reader. A
    // non-object fails here, before any field is read.
    ObjectReader(const json& value, std::string field) : value_(value), field_(std::move(field)) {
        if (!value_.is_object()) throw FieldError(field_, "expected an object, found " + typeName(value_));
    }

    // Stops at the first unknown key. nlohmann::json keeps object keys in sorted order, so with
    // several unknown keys the alphabetically first one is reported.
    void allowOnly(std::initializer_list<const char*> keys) const {
        for (const auto& item : value_.items()) {
            const bool known =
                std::any_of(keys.begin(), keys.end(), [&](const char* k) { return item.key() == k; });
            if (!known) throw FieldError(field_, "unknown field " + inQuotes(item.key()));
        }
    }

    // Builds the dotted path of a child: with field_ "bridges[0]" and key "serial" it gives
    // "bridges[0].serial"; at the root it gives the key alone.
    std::string field(const std::string& key) const { return field_.empty() ? key : field_ + "." + key; }
    const std::string& field() const { return field_; }

    const json* find(const char* key) const {
        auto it = value_.find(key);
        return it == value_.end() ? nullptr : &*it;
    }
    bool has(const char* key) const { return find(key) != nullptr; }

    // Only an absent key takes the fallback; a key present with null is a type error here.
    bool boolean(const char* key, bool fallback) const {
        const json* v = find(key);
        if (v == nullptr) return fallback;
        if (!v->is_boolean()) throw FieldError(field(key), "expected true or false, found " + typeName(*v));
        return v->get<bool>();
    }

    // A whole number within [low, high].
    int64_t integer(const char* key, int64_t fallback, int64_t low, int64_t high) const {
        const json* v = find(key);
        if (v == nullptr) return fallback;
        return wholeNumber(*v, field(key), low, high);
    }

    // Used where the upper bound exceeds int64-friendly ranges, such as sectors and deviceNumber.
    // The reader stores non-negative integers as unsigned, so a signed value here is negative. For
    // example, "sectors": -1 gives "-1 is outside 16 to 281474976710655".
    uint64_t unsignedInteger(const char* key, uint64_t fallback, uint64_t low, uint64_t high) const {
        const json* v = find(key);
        if (v == nullptr) return fallback;
        if (!v->is_number_integer())
            throw FieldError(field(key), "expected a whole number, found " + typeName(*v));
        const std::string range = " is outside " + std::to_string(low) + " to " + std::to_string(high);
        if (!v->is_number_unsigned()) throw FieldError(field(key), std::to_string(v->get<int64_t>()) + range);
        const uint64_t n = v->get<uint64_t>();
        if (n < low || n > high) throw FieldError(field(key), std::to_string(n) + range);
        return n;
    }

    std::string text(const char* key, const std::string& fallback) const {
        const json* v = find(key);
        if (v == nullptr) return fallback;
        if (!v->is_string()) throw FieldError(field(key), "expected a string, found " + typeName(*v));
        return v->get<std::string>();
    }

    // Static so that array elements, which have no key, can be checked too. An unsigned value
    // above INT64_MAX cannot be converted to int64_t. Such a value is rejected without echoing it;
    // otherwise the value is compared with [low, high].
    static int64_t wholeNumber(const json& v, const std::string& field, int64_t low, int64_t high) {
        if (!v.is_number_integer()) throw FieldError(field, "expected a whole number, found " + typeName(v));
        if (v.is_number_unsigned() &&
            v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            throw FieldError(field,
                             "the number is outside " + std::to_string(low) + " to " + std::to_string(high));
        const int64_t n = v.get<int64_t>();
        if (n < low || n > high)
            throw FieldError(field, std::to_string(n) + " is outside " + std::to_string(low) + " to " +
                                        std::to_string(high));
        return n;
    }

private:
    // A reference into the document, never a copy.
    const json& value_;
    std::string field_;
};

// Expects the key to be present; each caller checks has() first.
const json& arrayAt(const ObjectReader& reader, const char* key) {
    const json* v = reader.find(key);
    if (!v->is_array()) throw FieldError(reader.field(key), "expected an array, found " + typeName(*v));
    return *v;
}

// indexed("hubs", 2) gives "hubs[2]".
std::string indexed(const std::string& field, std::size_t index) {
    return field + "[" + std::to_string(index) + "]";
}

bool isPrintableAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

void requirePrintable(const std::string& text, const std::string& field) {
    if (!isPrintableAscii(text)) throw FieldError(field, "use printable ASCII characters only");
}

// Counts bytes, not characters, since it uses std::string::size.
void requireAtMost(const std::string& text, std::size_t limit, const std::string& field) {
    if (text.size() > limit)
        throw FieldError(field, inQuotes(text) + " is " + std::to_string(text.size()) +
                                    " characters, at most " + std::to_string(limit) + " fit");
}

// Writes into a 32-byte buffer; an unused second argument is ignored. For example,
// formatted("SIM%04u", 1) gives "SIM0001".
std::string formatted(const char* format, unsigned a, unsigned b = 0) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, format, a, b);
    return buffer;
}

// Requires exactly 8 hex digits, then turns each pair into one byte in text order: "0A1B2C3D"
// gives {0x0A, 0x1B, 0x2C, 0x3D}.
std::array<uint8_t, 4> parseSignature(const std::string& text, const std::string& field) {
    const bool hex = text.size() == 8 && std::all_of(text.begin(), text.end(), [](char c) {
                         return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                     });
    if (!hex) throw FieldError(field, inQuotes(text) + " is not 8 hexadecimal digits");
    std::array<uint8_t, 4> bytes{};
    for (std::size_t i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(std::stoul(text.substr(2 * i, 2), nullptr, 16));
    return bytes;
}

// Which ports of each hub are taken, so that defaults can take the next free one.
class HubPorts {
public:
    // Each hub gets ports + 1 slots, so port numbers index directly and slot 0 stays unused. A hub
    // of 8 ports gets slots 0 to 8.
    explicit HubPorts(const std::vector<HubConfig>& hubs) {
        for (const auto& hub : hubs) owners_.emplace_back(static_cast<std::size_t>(hub.ports) + 1);
    }

    // The hub index must already be valid; callers check it against the hub list first. The port
    // is range-checked here against the hub's count, and the message names the earlier owner on a
    // clash.
    void take(int hub, int port, const std::string& owner, const std::string& field) {
        auto& owners = owners_[static_cast<std::size_t>(hub)];
        const int count = static_cast<int>(owners.size()) - 1;
        if (port < 1 || port > count)
            throw FieldError(field, std::to_string(port) + " is outside 1 to " + std::to_string(count) +
                                        " (hub " + std::to_string(hub) + " has " + std::to_string(count) +
                                        " ports)");
        auto& slot = owners[static_cast<std::size_t>(port)];
        if (!slot.empty())
            throw FieldError(field, "port " + std::to_string(port) + " of hub " + std::to_string(hub) +
                                        " is already taken by " + slot);
        slot = owner;
    }

    // Takes the lowest empty slot: with ports 1 and 3 taken, it returns 2. It throws once every
    // port of the hub is owned.
    int takeNextFree(int hub, const std::string& owner, const std::string& field) {
        auto& owners = owners_[static_cast<std::size_t>(hub)];
        for (std::size_t port = 1; port < owners.size(); ++port) {
            if (owners[port].empty()) {
                owners[port] = owner;
                return static_cast<int>(port);
            }
        }
        throw FieldError(field, "hub " + std::to_string(hub) + " has no free port");
    }

private:
    std::vector<std::vector<std::string>> owners_;  // [hub][port] = who, empty when free
};

// With no "hubs" key, the result is one default HubConfig and explicitPort [true]. An empty list
// gives no hubs at all, so any USB bridge then fails with "hub 0 does not exist". explicitPort
// marks hubs whose parent port was given; hub 0 counts as given, so placeOnHubs never assigns it a
// port.
std::vector<HubConfig> parseHubs(const ObjectReader& root, std::vector<bool>& explicitPort) {
    if (!root.has("hubs")) {
        explicitPort.assign(1, true);
        return {HubConfig{}};
    }
    const json& list = arrayAt(root, "hubs");
    std::vector<HubConfig> hubs;
    for (std::size_t i = 0; i < list.size(); ++i) {
        ObjectReader hub(list[i], indexed("hubs", i));
        hub.allowOnly({"ports", "parent", "parentPort"});
        if (!hub.has("ports"))
            throw FieldError(hub.field("ports"), "missing (every hub gives its number of ports)");
        HubConfig config;
        config.ports = static_cast<int>(hub.integer("ports", 0, 1, kMaxHubPorts));
        if (i == 0) {
            if (hub.has("parent") || hub.has("parentPort"))
                throw FieldError(hub.field("parent"), "hub 0 is the root hub and has no parent");
        } else {
            // Read within int32 bounds so the range message comes from the checks below. The
            // parent is 0 when absent.
            const int64_t parent = hub.integer("parent", 0, std::numeric_limits<int32_t>::min(),
                                               std::numeric_limits<int32_t>::max());
            if (parent < 0 || parent >= static_cast<int64_t>(list.size()))
                throw FieldError(hub.field("parent"), "hub " + std::to_string(parent) + " does not exist");
            // Allowing only earlier parents keeps the hubs a tree with no cycles.
            if (parent >= static_cast<int64_t>(i))
                throw FieldError(hub.field("parent"), "the parent must be a hub listed before this one");
            config.parent = static_cast<int>(parent);
            // Not range-checked here; HubPorts::take checks it against the parent's port count in
            // placeOnHubs.
            config.parentPort = static_cast<int>(hub.integer(
                "parentPort", 0, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
        }
        explicitPort.push_back(i == 0 || hub.has("parentPort"));
        hubs.push_back(config);
    }
    return hubs;
}

// `position` is the entry's index in the list and stands in for a missing "port". A fourth entry
// without "port" fails, because position 3 names no port. A port listed twice, including one given
// by its position, is caught by parseBridge.
PortConfig parsePort(const json& value, const std::string& field, std::size_t position,
                     std::size_t bridgeIndex, const std::filesystem::path& enclosureFile) {
    ObjectReader port(value, field);
    port.allowOnly({"port", "model", "serial", "sectors", "packet", "image", "raid", "failReads",
                    "failWrites", "failIdentify"});
    PortConfig config;
    // A port without a number takes its place in the list, which must name a port too.
    if (!port.has("port") && position > 2)
        throw FieldError(port.field("port"), "missing, and its place in the list (" +
                                                 std::to_string(position) + ") names no port 0 to 2");
    config.port = static_cast<int>(port.integer("port", static_cast<int64_t>(position), 0, 2));
    config.packet = port.boolean("packet", false);
    config.model = port.text("model", config.packet ? "HV SIMULATED OPTICAL" : "HV SIMULATED DISK");
    requirePrintable(config.model, port.field("model"));
    requireAtMost(config.model, 40, port.field("model"));
    // Default serial from bridge and port: bridge 1, port 2 gives "SIM0012".
    config.serial = port.text("serial", formatted("SIM%03u%u", static_cast<unsigned>(bridgeIndex),
                                                  static_cast<unsigned>(config.port)));
    requirePrintable(config.serial, port.field("serial"));
    requireAtMost(config.serial, 20, port.field("serial"));
    config.failReads = port.boolean("failReads", false);
    config.failWrites = port.boolean("failWrites", false);
    config.failIdentify = port.boolean("failIdentify", false);
    // A packet device returns before sectors, raid and image are read.
    if (config.packet) {
        if (port.has("raid"))
            throw FieldError(port.field("raid"), "a packet device carries no metadata sector");
        return config;  // no sectors, no image: it answers no sector commands
    }
    config.sectors = port.unsignedInteger("sectors", 1953525168, kMinSectors, kMaxSectors);
    // Only read when present; absent keeps PortConfig's own value.
    if (port.has("raid")) config.raid = static_cast<uint8_t>(port.integer("raid", 0, 1, 3));
    // The default image sits beside the enclosure file: "lab.json", bridge 0, port 1 gives
    // "lab-bridge0-port1.img".
    const std::string defaultImage =
        enclosureFile.stem().string() + formatted("-bridge%u-port%u.img", static_cast<unsigned>(bridgeIndex),
                                                  static_cast<unsigned>(config.port));
    const std::string image = port.text("image", defaultImage);
    if (image.empty()) throw FieldError(port.field("image"), "empty file name");
    requireAtMost(image, kMaxImagePath, port.field("image"));
    config.image = std::filesystem::path(image);
    // A relative name starts from the enclosure file's folder. lexically_normal then drops "." and
    // ".." segments by text alone, without touching the file system.
    if (config.image.is_relative()) config.image = enclosureFile.parent_path() / config.image;
    config.image = config.image.lexically_normal();
    return config;
}

bool isSerialCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '_';
}

// A 1394 serial defaults to "48560000" followed by index + 1 as 8 uppercase hex digits: index 9
// gives "485600000000000A". It must be 1 to 16 hex digits. A USB serial defaults to "SIM" and
// index + 1 in four digits, and must be non-empty, at most 40 characters, and only letters,
// digits, '.', '-' and '_'.
std::string parseBridgeSerial(const ObjectReader& bridge, const BridgeConfig& config, std::size_t index) {
    const std::string field = bridge.field("serial");
    if (config.bus == Bus::Ieee1394) {
        const std::string serial =
            bridge.text("serial", formatted("48560000%08X", static_cast<unsigned>(index + 1)));
        const bool hex = !serial.empty() && std::all_of(serial.begin(), serial.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        });
        if (!hex || serial.size() > kMaxGuidDigits)
            throw FieldError(
                field, inQuotes(serial) + ": a 1394 bridge's serial is its GUID, 1 to 16 hexadecimal digits");
        return serial;
    }
    const std::string serial = bridge.text("serial", formatted("SIM%04u", static_cast<unsigned>(index + 1)));
    if (serial.empty()) throw FieldError(field, "empty serial");
    requireAtMost(serial, kMaxUsbSerial, field);
    if (!std::all_of(serial.begin(), serial.end(), isSerialCharacter))
        throw FieldError(field, inQuotes(serial) + ": use letters, digits, '.', '-' and '_' only");
    return serial;
}

// Fields are checked in a fixed order, so the first failing field in that order is the one
// reported. "hub" and "hubPort" are only accepted here; placeOnHubs reads them once every bridge
// is known.
BridgeConfig parseBridge(const json& value, std::size_t index, const std::filesystem::path& enclosureFile) {
    ObjectReader bridge(value, indexed("bridges", index));
    bridge.allowOnly({"chip", "bus", "presentsAs", "serial", "hub", "hubPort", "deviceNumber", "descriptor",
                      "info", "memoryProbe", "unresponsive", "latencyMs", "ports"});
    BridgeConfig config;
    // The fallback is whatever BridgeConfig already holds.
    config.chip = bridge.text("chip", config.chip);
    requirePrintable(config.chip, bridge.field("chip"));
    if (config.chip.size() != 4)
        throw FieldError(bridge.field("chip"), inQuotes(config.chip) + " is not 4 characters");

    const std::string bus = bridge.text("bus", "usb");
    if (bus == "usb")
        config.bus = Bus::Usb;
    else if (bus == "1394")
        config.bus = Bus::Ieee1394;
    else
        throw FieldError(bridge.field("bus"), "unknown bus " + inQuotes(bus) + " (use \"usb\" or \"1394\")");

    const std::string presentsAs = bridge.text("presentsAs", "disk");
    if (presentsAs == "disk")
        config.presentsAs = PresentsAs::Disk;
    else if (presentsAs == "optical")
        config.presentsAs = PresentsAs::Optical;
    else
        throw FieldError(bridge.field("presentsAs"),
                         "unknown kind " + inQuotes(presentsAs) + " (use \"disk\" or \"optical\")");

    config.serial = parseBridgeSerial(bridge, config, index);

    // When both keys are present, the error names "hub".
    if (config.bus == Bus::Ieee1394 && (bridge.has("hub") || bridge.has("hubPort")))
        throw FieldError(bridge.field(bridge.has("hub") ? "hub" : "hubPort"),
                         "only a USB bridge hangs on a hub");

    const json* number = bridge.find("deviceNumber");
    // A null deviceNumber counts as absent, unlike other fields, where null is a type error.
    if (number != nullptr && !number->is_null())
        config.deviceNumber = static_cast<uint32_t>(bridge.unsignedInteger("deviceNumber", 0, 0, UINT32_MAX));

    // Defaults to the chip, which has already been checked as 4 printable characters.
    config.descriptor = bridge.text("descriptor", config.chip);
    requireAtMost(config.descriptor, kMaxDescriptor, bridge.field("descriptor"));

    if (bridge.has("info")) {
        const json& info = arrayAt(bridge, "info");
        if (info.size() != 4)
            throw FieldError(bridge.field("info"), "expected 4 bytes, found " + std::to_string(info.size()));
        // Each entry is checked on its own, so errors read like "bridges[0].info[2]: 300 is
        // outside 0 to 255".
        for (std::size_t i = 0; i < 4; ++i)
            config.info[i] = static_cast<uint8_t>(
                ObjectReader::wholeNumber(info[i], indexed(bridge.field("info"), i), 0, 255));
    }
    config.memoryProbe = bridge.boolean("memoryProbe", true);
    config.unresponsive = bridge.boolean("unresponsive", false);
    config.latencyMs = static_cast<uint32_t>(bridge.integer("latencyMs", 0, 0, kMaxLatencyMs));

    if (!bridge.has("ports"))
        throw FieldError(bridge.field("ports"), "missing (every bridge lists its SATA ports)");
    const json& ports = arrayAt(bridge, "ports");
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const std::string field = indexed(bridge.field("ports"), i);
        PortConfig port = parsePort(ports[i], field, i, index, enclosureFile);
        // The check runs after defaulting. In [{"port":1},{}] the second entry takes position 1
        // and is reported as listed twice.
        if (config.portConfig(port.port) != nullptr)
            throw FieldError(field + ".port", "port " + std::to_string(port.port) + " is listed twice");
        config.ports.push_back(std::move(port));
    }
    return config;
}

// Places the hubs and USB bridges on hub ports: the explicit ports first,
// then every default takes the lowest free port.
void placeOnHubs(const ObjectReader& root, std::vector<HubConfig>& hubs, const std::vector<bool>& hubHasPort,
                 std::vector<BridgeConfig>& bridges) {
    // Explicit hub ports are taken before any bridge port, so a default can never claim a port
    // that some hub or bridge names.
    HubPorts taken(hubs);
    for (std::size_t i = 1; i < hubs.size(); ++i)
        if (hubHasPort[i])
            taken.take(hubs[i].parent, hubs[i].parentPort, indexed("hubs", i),
                       indexed("hubs", i) + ".parentPort");

    // Non-null whenever bridges is non-empty, since bridges were read from this same array; index
    // i matches.
    const json* list = root.find("bridges");
    std::vector<bool> bridgeHasPort(bridges.size(), false);
    for (std::size_t i = 0; i < bridges.size(); ++i) {
        auto& bridge = bridges[i];
        if (bridge.bus != Bus::Usb) continue;
        ObjectReader reader((*list)[i], indexed("bridges", i));
        // A bridge without "hub" hangs on hub 0.
        const int64_t hub = reader.integer("hub", 0, std::numeric_limits<int32_t>::min(),
                                           std::numeric_limits<int32_t>::max());
        if (hub < 0 || hub >= static_cast<int64_t>(hubs.size()))
            throw FieldError(reader.field("hub"), "hub " + std::to_string(hub) + " does not exist");
        bridge.hub = static_cast<int>(hub);
        if (reader.has("hubPort")) {
            bridge.hubPort = static_cast<int>(reader.integer(
                "hubPort", 0, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
            taken.take(bridge.hub, bridge.hubPort, indexed("bridges", i), reader.field("hubPort"));
            bridgeHasPort[i] = true;
        }
    }
    // Defaults are given after every explicit port: hubs in order, then bridges. With an 8-port
    // root hub, bridge 1 naming hubPort 1, hub 1 with no parentPort and bridge 0 with none, hub 1
    // gets port 2 and bridge 0 gets port 3.
    for (std::size_t i = 1; i < hubs.size(); ++i)
        if (!hubHasPort[i])
            hubs[i].parentPort = taken.takeNextFree(hubs[i].parent, indexed("hubs", i), indexed("hubs", i));
    for (std::size_t i = 0; i < bridges.size(); ++i)
        if (bridges[i].bus == Bus::Usb && !bridgeHasPort[i])
            bridges[i].hubPort =
                taken.takeNextFree(bridges[i].hub, indexed("bridges", i), indexed("bridges", i));
}

// Finds a key given twice in one object, which the JSON reader would settle
// silently by keeping the last value. A second pass of its own over the
// text: the reader's own callbacks cost a search of the parent at every
// object's end.
class DuplicateKeyFinder : public nlohmann::json_sax<json> {
public:
    // Set at the first repeated key; the pass stops there.
    std::optional<std::string> duplicate;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    // Each object gets its own key set, so the same key in two sibling or nested objects is not a
    // duplicate.
    bool start_object(std::size_t) override {
        open_.emplace_back();
        return true;
    }
    bool key(string_t& key) override {
        // Returning false ends sax_parse at once.
        if (open_.back().insert(key).second) return true;
        duplicate = key;
        return false;
    }
    bool end_object() override {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    // json::parse has already accepted the text by then, so parse errors are reported from that
    // call.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    std::vector<std::set<std::string>> open_;  // the keys of each object not yet closed
};

// systemDiskBridge is read last because its upper bound is the last bridge's index. With no
// bridges, that bound is -1.
EnclosureConfig parseRoot(const json& document, const std::filesystem::path& enclosureFile) {
    ObjectReader root(document, "");
    root.allowOnly({"admin", "systemDiskSignature", "systemDiskBridge", "hubs", "bridges"});
    EnclosureConfig config;
    config.admin = root.boolean("admin", true);
    const json* signature = root.find("systemDiskSignature");
    // A null signature counts as absent.
    if (signature != nullptr && !signature->is_null()) {
        if (!signature->is_string())
            throw FieldError("systemDiskSignature",
                             "expected a string of 8 hexadecimal digits, found " + typeName(*signature));
        config.systemDiskSignature = parseSignature(signature->get<std::string>(), "systemDiskSignature");
    }
    std::vector<bool> hubHasPort;
    config.hubs = parseHubs(root, hubHasPort);
    if (root.has("bridges")) {
        const json& bridges = arrayAt(root, "bridges");
        for (std::size_t i = 0; i < bridges.size(); ++i)
            config.bridges.push_back(parseBridge(bridges[i], i, enclosureFile));
    }
    placeOnHubs(root, config.hubs, hubHasPort, config.bridges);
    const auto lastBridge = static_cast<int64_t>(config.bridges.size()) - 1;
    config.systemDiskBridge =
        static_cast<int>(root.integer("systemDiskBridge", kOwnSystemDisk, kSystemDiskNotFound, lastBridge));
    return config;
}

}  // namespace

ParsedEnclosure parseEnclosure(std::string_view text, const std::filesystem::path& enclosureFile) {
    ParsedEnclosure result;
    try {
        // The JSON reader would take a NUL byte for the end of the text.
        if (const auto nul = text.find('\0'); nul != std::string_view::npos)
            throw FieldError("", "a NUL byte at offset " + std::to_string(nul));
        // Building the whole tree first means the SAX pass below only ever sees well-formed JSON.
        const json document = json::parse(text.begin(), text.end());
        DuplicateKeyFinder keys;
        json::sax_parse(text.begin(), text.end(), &keys);
        if (keys.duplicate)
            throw FieldError("", "the field " + inQuotes(*keys.duplicate) + " is given twice");
        result.config = parseRoot(document, enclosureFile);
    } catch (const json::parse_error& e) {
        result.error = std::string("not valid JSON: ") + echoable(e.what(), kMaxJsonErrorText);
    } catch (const FieldError& e) {
        result.error = e.what();
    } catch (const std::exception& e) {
        // Catches the remaining std::exception types, such as nlohmann type errors or bad_alloc,
        // after the two more specific handlers.
        result.error = std::string("cannot be read: ") + e.what();
    }
    // Keeps config and error apart: a result never holds both.
    if (!result.error.empty()) result.config.reset();
    return result;
}

}  // namespace hvplatform::sim
