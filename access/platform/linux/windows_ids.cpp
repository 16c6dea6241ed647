/*
 * Pure string helpers that turn sysfs facts into Windows-style device identifiers, interface paths
 * and driver keys. Free text is cleaned by idField, serials by serialPart and 1394 GUIDs by
 * firewireGuid. The id builders then only concatenate: they pass the serial or guid they get
 * through unchanged.
 */
#include "access/platform/linux/windows_ids.h"

#include <cctype>
#include <cstdio>

namespace hvplatform::linuxids {
namespace {

bool breaksIdentifier(unsigned char c) {
    // Taking an unsigned char makes bytes from 0x80 up compare high, so non-ASCII bytes, blanks,
    // control bytes and DEL all break an identifier.
    return c <= 0x20 || c >= 0x7F || c == ',' || c == '\\' || c == '/' || c == '#';
}

std::string upper(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char keeps negative chars out of toupper, where they are undefined.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// FNV-1a over the bytes: each byte is xored in, then the hash is multiplied, wrapping modulo 2^32
// in uint32_t.
uint32_t fnv1a(std::string_view text) {
    uint32_t hash = 2166136261u;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

std::string hex(uint32_t value, int digits) {
    char buffer[16];
    // Pads with zeros to at least `digits` upper-case hex digits without truncating, so hex(0x1A,
    // 4) gives "001A".
    std::snprintf(buffer, sizeof buffer, "%0*X", digits, static_cast<unsigned>(value));
    return buffer;
}

}  // namespace

std::string idField(std::string_view raw) {
    // Only space, tab, newline and NUL are trimmed, and only at the ends; inner ones become '_'
    // below, so " ext hdd \n" gives "EXT_HDD".
    const auto isPad = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\0'; };
    while (!raw.empty() && isPad(raw.front())) raw.remove_prefix(1);
    while (!raw.empty() && isPad(raw.back())) raw.remove_suffix(1);
    std::string out = upper(raw);
    for (char& c : out)
        if (breaksIdentifier(static_cast<unsigned char>(c))) c = '_';
    return out;
}

bool isUsableSerial(std::string_view serial) {
    // An empty serial is unusable, so serialPart falls back to the substitute.
    if (serial.empty()) return false;
    for (unsigned char c : serial)
        if (breaksIdentifier(c)) return false;
    return true;
}

// Always "6&", eight hex digits, then "&0"; the same path always gives the same text.
std::string substituteSerial(std::string_view sysfsPath) { return "6&" + hex(fnv1a(sysfsPath), 8) + "&0"; }

std::string serialPart(std::string_view serial, std::string_view sysfsPath) {
    return isUsableSerial(serial) ? upper(serial) : substituteSerial(sysfsPath);
}

std::string firewireGuid(std::string_view attribute) {
    // Only one prefix is removed and only trailing whitespace is trimmed, so leading blanks fail
    // the hex check. For example, "0x90a9\n" gives "00000000000090A9".
    if (attribute.starts_with("0x") || attribute.starts_with("0X")) attribute.remove_prefix(2);
    while (!attribute.empty() && std::isspace(static_cast<unsigned char>(attribute.back())))
        attribute.remove_suffix(1);
    // More than 16 digits cannot fit 64 bits.
    if (attribute.empty() || attribute.size() > 16) return {};
    for (unsigned char c : attribute)
        if (!std::isxdigit(c)) return {};
    return upper(std::string(16 - attribute.size(), '0') + std::string(attribute));
}

std::string usbDeviceId(uint16_t vendorId, uint16_t productId, std::string_view serial) {
    return "USB\\VID_" + hex(vendorId, 4) + "&PID_" + hex(productId, 4) + "\\" + std::string(serial);
}

std::string rootHubId(bool superSpeed, std::string_view serial) {
    return std::string(superSpeed ? "USB\\ROOT_HUB30\\" : "USB\\ROOT_HUB20\\") + std::string(serial);
}

std::string usbStorageId(StorageKind kind, std::string_view vendor, std::string_view model,
                         std::string_view revision, std::string_view serial, uint32_t lun) {
    return std::string("USBSTOR\\") + (kind == StorageKind::Disk ? "DISK" : "CDROM") + "&VEN_" +
           idField(vendor) + "&PROD_" + idField(model) + "&REV_" + idField(revision) + "\\" +
           std::string(serial) + "&" + std::to_string(lun);
}

std::string firewireDeviceId(std::string_view vendor, std::string_view model, std::string_view guid) {
    return "1394\\" + idField(vendor) + "&" + idField(model) + "\\" + std::string(guid);
}

std::string sbp2StorageId(std::string_view vendor, std::string_view model, uint32_t lun,
                          std::string_view guid) {
    return "SBP2\\" + idField(vendor) + "&" + idField(model) + "&LUN" + std::to_string(lun) + "\\" +
           std::string(guid);
}

std::string firewireHostId(std::string_view serial) { return "1394BUS\\HOST\\" + std::string(serial); }

std::string interfacePath(std::string_view instanceId, std::string_view interfaceGuid) {
    std::string path = "\\\\?\\";
    for (char c : instanceId)
        path += c == '\\' ? '#' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    path += '#';
    path += interfaceGuid;
    return path;
}

std::string driverKey(std::string_view classGuid, uint32_t index) {
    char number[16];
    // At least four digits: index 7 gives "0007", and 12345 stays "12345". Sixteen bytes hold any
    // uint32_t.
    std::snprintf(number, sizeof number, "%04u", static_cast<unsigned>(index));
    return std::string(classGuid) + "\\" + number;
}

}  // namespace hvplatform::linuxids
