/*
 * Rewrites one pass of probe text so it no longer depends on which sd or sr name and storage
 * number the kernel gave each node. normaliseProbeText first feeds every block line to addToTable,
 * which keys the node by stableKey and records its token under both its name and its prefix plus
 * number. A second pass drops those lines and sends each other line through normaliseLine, which
 * swaps whole-word names, trailing list numbers and PhysicalDrive digits for tokens. runsSorted
 * then orders each run of consecutive lines that name one node alone by that node.
 */
#include "tests/kernel/probe_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace hvkerneltest {
namespace {

constexpr std::string_view kBlockLine = "=== block ";
constexpr std::string_view kClosedLine = "closed after a write-open:";
constexpr std::string_view kNumber = " number ";
constexpr std::string_view kPhysicalDrive = "PhysicalDrive";

// Keeps empty pieces and always returns at least one: "a//b" gives "a", "", "b", and "" gives one
// empty piece.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(separator, from)) != std::string_view::npos; from = at + 1)
        parts.push_back(text.substr(from, at - from));
    parts.push_back(text.substr(from));
    return parts;
}

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isDigit);
}

// Accepts only a whole string of decimal digits that fits in uint32_t; empty text, trailing
// characters or overflow give none.
std::optional<uint32_t> parseNumber(std::string_view digits) {
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// "2-3:1.0", "1-1.2:1.0": bus, ports, configuration and interface.
bool isUsbInterface(std::string_view name) {
    // The dash must come before the colon; the bus before the dash and each dot-separated port
    // after it must be digits, and exactly two digit groups must follow the colon, so "2-3" and
    // "host4" fail.
    const std::size_t dash = name.find('-');
    const std::size_t colon = name.find(':');
    if (dash == std::string_view::npos || colon == std::string_view::npos || colon < dash) return false;
    if (!allDigits(name.substr(0, dash))) return false;
    for (std::string_view port : split(name.substr(dash + 1, colon - dash - 1), '.'))
        if (!allDigits(port)) return false;
    const std::vector<std::string_view> setting = split(name.substr(colon + 1), '.');
    return setting.size() == 2 && allDigits(setting[0]) && allDigits(setting[1]);
}

// The storage device number a node name stands for, counted here and not
// with the library's storageNumberOf, whose numbers are what is checked:
// sd letters in bijective base 26 (sda 0, sdz 25, sdaa 26), sr digits.
std::optional<uint32_t> numberOf(std::string_view name) {
    const std::string_view rest = name.substr(std::min<std::size_t>(2, name.size()));
    if (name.starts_with("sr")) return allDigits(rest) ? parseNumber(rest) : std::nullopt;
    // Six letters at most keeps the count inside uint32_t (about 3.2e8 for "sdzzzzzz"); a bare
    // "sd" or "sr" gives none.
    if (!name.starts_with("sd") || rest.empty() || rest.size() > 6) return std::nullopt;
    uint32_t value = 0;
    for (char c : rest) {
        if (c < 'a' || c > 'z') return std::nullopt;
        // Each letter is a digit from 1 to 26 with no zero, hence the final minus one: "sdaa"
        // gives 1*26+1 = 27, then 26.
        value = value * 26 + static_cast<uint32_t>(c - 'a' + 1);
    }
    return value - 1;
}

struct Table {
    std::map<std::string, std::string, std::less<>> tokenOfName;            // "sdd" -> "sd{2-3:1.0 lun 0}"
    std::map<std::pair<std::string, uint32_t>, std::string> tokenOfNumber;  // ("sd", 3) -> the same
    std::map<std::string, std::string> nameOfKey;
};

bool addToTable(Table& table, std::string_view line, std::string& error) {
    const std::string_view entry = line.substr(kBlockLine.size());
    const std::size_t space = entry.find(' ');
    const std::string name(entry.substr(0, space));
    const std::optional<std::string> key =
        space == std::string_view::npos ? std::nullopt : stableKey(entry.substr(space + 1));
    const std::optional<uint32_t> number = numberOf(name);
    // A node without a USB key or a countable name is left out without error, so its names and
    // numbers pass through unchanged.
    if (!key || !number) return true;
    // emplace keeps the first name for a key, so the message names the later node first, then the
    // earlier one.
    const auto [other, fresh] = table.nameOfKey.emplace(*key, name);
    if (!fresh) {
        error = name + " and " + other->second + " are both " + *key + ": their names cannot be told apart";
        return false;
    }
    const std::string prefix = name.substr(0, 2);
    const std::string token = prefix + "{" + *key + "}";
    table.tokenOfName[name] = token;
    // Numbers are looked up together with the prefix, because sda and sr0 both count as 0.
    table.tokenOfNumber[{prefix, *number}] = token;
    return true;
}

// Only whole runs of letters, digits and underscores are looked up, so "/dev/sdz" becomes "/dev/"
// plus a token while "sda1" stays.
std::string namesReplaced(std::string_view line, const Table& table) {
    std::string out;
    for (std::size_t i = 0; i < line.size();) {
        if (!isWordChar(line[i])) {
            out += line[i++];
            continue;
        }
        std::size_t end = i;
        while (end < line.size() && isWordChar(line[end])) ++end;
        const std::string_view word = line.substr(i, end - i);
        const auto found = table.tokenOfName.find(word);
        out += found != table.tokenOfName.end() ? std::string_view(found->second) : word;
        i = end;
    }
    return out;
}

std::optional<std::string> numberToken(const Table& table, const std::string& prefix,
                                       std::string_view digits) {
    const std::optional<uint32_t> number = parseNumber(digits);
    if (!number) return std::nullopt;
    const auto found = table.tokenOfNumber.find({prefix, *number});
    if (found == table.tokenOfNumber.end()) return std::nullopt;
    return "#" + found->second;
}

// "disk PATH number 3", "cdrom PATH number 0": the probe's list of interfaces.
std::string listNumberReplaced(std::string line, const Table& table) {
    // The number is whatever follows the last " number "; if it is not all digits or no node of
    // that prefix has it, the line comes back unchanged.
    const std::string prefix = line.starts_with("disk ") ? "sd" : line.starts_with("cdrom ") ? "sr" : "";
    const std::size_t at = line.rfind(kNumber);
    if (prefix.empty() || at == std::string::npos) return line;
    const std::optional<std::string> token = numberToken(table, prefix, line.substr(at + kNumber.size()));
    return token ? line.substr(0, at + kNumber.size()) + *token : line;
}

// Only the digits directly after each "PhysicalDrive" are swapped; when there are none or no sd
// node has them they stay, and the text after the last match is appended.
std::string driveNumbersReplaced(const std::string& line, const Table& table) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = line.find(kPhysicalDrive, from)) != std::string::npos;) {
        std::size_t end = at + kPhysicalDrive.size();
        while (end < line.size() && isDigit(line[end])) ++end;
        const std::size_t digits = at + kPhysicalDrive.size();
        const std::optional<std::string> token =
            numberToken(table, "sd", std::string_view(line).substr(digits, end - digits));
        out += line.substr(from, digits - from);
        out += token ? *token : line.substr(digits, end - digits);
        from = end;
    }
    return out + line.substr(from);
}

// The probe prints the closed nodes sorted by name, which follows the
// kernel's numbering.
std::string closedNamesSorted(std::string_view line, const Table& table) {
    std::vector<std::string> names;
    for (std::string_view name : split(line.substr(kClosedLine.size()), ' '))
        if (!name.empty()) names.push_back(namesReplaced(name, table));
    std::sort(names.begin(), names.end());
    std::string out(kClosedLine);
    for (const std::string& name : names) out += " " + name;
    return out;
}

std::string normaliseLine(std::string_view line, const Table& table) {
    if (line.starts_with(kClosedLine)) return closedNamesSorted(line, table);
    // Names are replaced first, and the two number passes run on the renamed line, so the tokens
    // they insert are never rescanned for names.
    return driveNumbersReplaced(listNumberReplaced(namesReplaced(line, table), table), table);
}

// The one node a line names, when it names exactly one.
std::optional<std::string> onlyNode(const std::string& line) {
    std::set<std::string> nodes;
    for (std::size_t at = 0; (at = line.find('{', at)) != std::string::npos; ++at) {
        // Only a brace right after "sd" or "sr" opens a node token, with or without "#"; braces in
        // device paths are skipped.
        if (at < 2 || (line.compare(at - 2, 2, "sd") != 0 && line.compare(at - 2, 2, "sr") != 0)) continue;
        const std::size_t end = line.find('}', at);
        if (end == std::string::npos) break;
        nodes.insert(line.substr(at - 2, end + 1 - (at - 2)));
    }
    if (nodes.size() != 1) return std::nullopt;
    return *nodes.begin();
}

// Runs of lines that name one node each, sorted by node; a stable sort
// keeps each node's own lines in the order they came.
std::string runsSorted(std::vector<std::string> lines) {
    std::string out;
    std::vector<std::pair<std::string, std::string>> run;  // node, line
    // For the reverse naming the four "cannot open" lines arrive as sda, LUN 1, LUN 0, sr0 and
    // leave, sorted by token text, as sda, LUN 0, LUN 1, sr0.
    const auto flush = [&] {
        std::stable_sort(run.begin(), run.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& entry : run) out += entry.second + "\n";
        run.clear();
    };
    for (std::string& line : lines) {
        std::optional<std::string> node = onlyNode(line);
        if (node) {
            run.emplace_back(std::move(*node), std::move(line));
            continue;
        }
        flush();
        out += line + "\n";
    }
    flush();
    return out;
}

}  // namespace

// The last component must be a four-group SCSI address and the USB interface is the nearest one
// above it, searched from the end: "4:0:0:1" under "2-3:1.0" gives "2-3:1.0 lun 1".
std::optional<std::string> stableKey(std::string_view devicePath) {
    const std::vector<std::string_view> parts = split(devicePath, '/');
    const std::vector<std::string_view> address = split(parts.back(), ':');
    if (address.size() != 4 || !std::all_of(address.begin(), address.end(), allDigits)) return std::nullopt;
    const auto usb = std::find_if(parts.rbegin(), parts.rend(), isUsbInterface);
    if (usb == parts.rend()) return std::nullopt;
    return std::string(*usb) + " lun " + std::string(address[3]);
}

std::optional<std::string> normaliseProbeText(std::string_view text, std::string& error) {
    // One trailing newline is dropped so split gives no empty last line; runsSorted adds a newline
    // back to each kept line.
    if (text.empty()) return "";
    if (text.ends_with('\n')) text.remove_suffix(1);
    const std::vector<std::string_view> lines = split(text, '\n');
    Table table;
    // The whole table is built before any line is rewritten, so block lines may stand anywhere; a
    // key clash returns none with error set.
    for (std::string_view line : lines)
        if (line.starts_with(kBlockLine) && !addToTable(table, line, error)) return std::nullopt;
    std::vector<std::string> kept;
    for (std::string_view line : lines)
        if (!line.starts_with(kBlockLine)) kept.push_back(normaliseLine(line, table));
    return runsSorted(std::move(kept));
}

}  // namespace hvkerneltest
