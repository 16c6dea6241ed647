/*
 * Builds the texts an emulated bridge reports and tells family chips from foreign ones.
 */
#include "access/platform/sim/bridge_identity.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace hvplatform::sim {

std::string inquiryProduct(const std::string& chip) {
    std::string product = chip;
    std::transform(product.begin(), product.end(), product.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // "h712" gives "H712 RAID".
    return product + " RAID";
}

bool isFamilyChip(const std::string& chip) {
    // The chips the controller kinds and the descriptor test know.
    static constexpr std::array<const char*, 7> kFamily = {"h765", "h766", "h769", "h712",
                                                           "h716", "h749", "h713"};
    // The match is exact and case-sensitive, so "H712" is not a family chip.
    return std::any_of(kFamily.begin(), kFamily.end(), [&](const char* name) { return chip == name; });
}

}  // namespace hvplatform::sim
