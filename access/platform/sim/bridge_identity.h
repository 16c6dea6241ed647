// The texts by which an emulated bridge names itself, in its INQUIRY data and
// in the device identifiers built from that data.
#pragma once

#include <string>

namespace hvplatform::sim {

inline constexpr const char* kInquiryVendor = "HV";
inline constexpr const char* kInquiryRevision = "0100";

// "H712 RAID" for chip "h712": INQUIRY bytes 16 to 31, blank-padded.
std::string inquiryProduct(const std::string& chip);

// A chip of the bridge family, which answers the vendor commands.
bool isFamilyChip(const std::string& chip);

}  // namespace hvplatform::sim
