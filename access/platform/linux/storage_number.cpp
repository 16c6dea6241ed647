/*
 * Maps a kernel disk or optical drive name to its index among names of its kind. For sd* the
 * letters after the prefix are read in bijective base 26, and for sr* the rest must be decimal
 * digits.
 */
#include "access/platform/linux/storage_number.h"

#include <charconv>

namespace hvplatform::linuxsys {

std::optional<uint32_t> storageNumberOf(std::string_view name) {
    if (name.size() > 2 && name.starts_with("sd")) {
        // The letters count in bijective base 26: a..z, aa..zz, aaa..
        uint64_t value = 0;
        for (char c : name.substr(2)) {
            if (c < 'a' || c > 'z') return std::nullopt;
            value = value * 26 + static_cast<uint64_t>(c - 'a' + 1);
            if (value > UINT32_MAX) return std::nullopt;
        }
        // Example: "sdaa" gives 1, then 1*26+1 = 27, so the result is 26. "sdz" gives 26, so 25.
        return static_cast<uint32_t>(value - 1);
    }
    if (name.size() > 2 && name.starts_with("sr")) {
        const std::string_view digits = name.substr(2);
        uint32_t value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

}  // namespace hvplatform::linuxsys
