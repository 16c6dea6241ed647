// The sector count, capacity and last LBA of 512 bytes of IDENTIFY data:
// read the same way by the library and by the pass-through helper, which
// lets a sector command through only where the library would send it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

inline constexpr int kIdentifySize = 512;

namespace identify_sectors {

inline constexpr uint32_t kNotInWords60To61 = 0x0FFFFFFF;
inline constexpr uint32_t kNoLastLba = 0xFFFFFFFF;
inline constexpr uint64_t kAllOnes48 = (uint64_t{1} << 48) - 1;

inline uint64_t littleEndian(const uint8_t* bytes, std::size_t width) {
    uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;) value = value << 8 | bytes[i];
    return value;
}

}  // namespace identify_sectors

// Words 60-61, or the 48-bit count of words 100-103 when 60-61 read
// 0x0FFFFFFF. None when those read all ones or more than 48 bits.
inline std::optional<uint64_t> sectorCountFromIdentify(const uint8_t identify[kIdentifySize]) {
    using namespace identify_sectors;
    const uint64_t sectors28 = littleEndian(identify + 120, 4);  // words 60-61
    if (sectors28 != kNotInWords60To61) return sectors28;
    const uint64_t sectors48 = littleEndian(identify + 200, 8);  // words 100-103
    if (sectors48 >= kAllOnes48) return std::nullopt;
    return sectors48;
}

// No count (words 100-103 reading all ones, or a count of 0): capacity 0
// and last LBA 0xFFFFFFFF.
inline uint64_t capacityMiB(const uint8_t identify[kIdentifySize]) {
    const auto sectors = sectorCountFromIdentify(identify);
    return sectors ? *sectors >> 11 : 0;
}

inline uint64_t lastLbaFromIdentify(const uint8_t identify[kIdentifySize]) {
    const auto sectors = sectorCountFromIdentify(identify);
    return sectors && *sectors > 0 ? *sectors - 1 : identify_sectors::kNoLastLba;
}
