// Reads the enclosure file's JSON into an EnclosureSpec.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "access/platform/sim/enclosure_spec.h"

namespace hvplatform::sim {

struct ParsedEnclosure {
    std::optional<EnclosureSpec> spec;  // absent when the text is malformed
    std::string error;                  // "<field>: <what is wrong>", without the file name
};

// `enclosureFile` gives the folder that relative image paths start from and
// the stem of the default image names; the file itself is not read here.
// Never throws.
ParsedEnclosure parseEnclosure(std::string_view text, const std::filesystem::path& enclosureFile);

}  // namespace hvplatform::sim
