// Reads the enclosure file's JSON into an EnclosureConfig.
//
// Defaults: admin true; no system disk signature; hubs: one root hub of 8
// ports; a later hub hangs on hub 0 (parent) at the parent's lowest free
// port. A bridge: chip "h712", bus "usb", presentsAs "disk", serial
// "SIM0001" for the first bridge and so on (a 1394 bridge's serial is its
// GUID, hex, default "4856000000000001" and so on), hub 0 and its lowest
// free port, no device number, descriptor = the chip, info 0 0 0 0,
// memoryProbe true, unresponsive false, latencyMs 0. A port: port = its
// position in the list, model "HV SIMULATED DISK" ("HV SIMULATED OPTICAL"
// for a packet device), serial "SIM<bridge><port>", 1,953,525,168 sectors,
// not a packet device, image "<file stem>-bridge<b>-port<p>.img", no raid,
// no faults. Unknown fields are errors, so that a misspelt one is not
// silently replaced by its default.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "access/platform/sim/enclosure_config.h"

namespace hvplatform::sim {

struct ParsedEnclosure {
    std::optional<EnclosureConfig> config;  // absent when the text is malformed
    std::string error;                      // "<field>: <what is wrong>", without the file name
};

// `enclosureFile` gives the folder that relative image paths start from and
// the stem of the default image names; the file itself is not read here.
// Never throws.
ParsedEnclosure parseEnclosure(std::string_view text, const std::filesystem::path& enclosureFile);

}  // namespace hvplatform::sim
