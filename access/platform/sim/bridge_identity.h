// The texts by which an emulated bridge names itself, in its INQUIRY data and
// in the device identifiers built from that data.
#pragma once

#include <string>

namespace hvplatform::sim {

inline constexpr const char* kInquiryVendor = "HV";
inline constexpr const char* kInquiryRevision = "0100";

// "H712 RAID" for chip "h712": INQUIRY bytes 16 to 31, blank-padded.
std::string inquiryProduct(const std::string& chip);

// A chip of the bridge family, which answers the vendor commands: the chips
// that the controller kinds and the descriptor test name (h765, h766, h769,
// h712, h716, h749, h713), compared exactly. Any other chip, "h7..." or not,
// is a foreign bridge: it answers the standard commands (INQUIRY, READ(10),
// ATA pass-through) and rejects the vendor commands unless its memoryProbe
// is true, which makes it a family bridge that reports another text.
bool isFamilyChip(const std::string& chip);

}  // namespace hvplatform::sim
