// The IDENTIFY DEVICE and IDENTIFY PACKET DEVICE data an emulated disk answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "access/platform/sim/disk_image.h"
#include "access/platform/sim/enclosure_config.h"

namespace hvplatform::sim {

// IDENTIFY PACKET DEVICE data for a packet device, else IDENTIFY DEVICE data.
Sector identifyData(const PortConfig& port);

// `text` blank-padded to `width` bytes (even) in ATA byte order: the two
// bytes of every 16-bit word swapped against reading order.
void putAtaString(uint8_t* out, const std::string& text, std::size_t width);

// The last LBA that a reader of this IDENTIFY data takes: the 28-bit count of
// words 60-61, or the 48-bit count of words 100-103 when 60-61 read
// 0x0FFFFFFF; minus one. 0xFFFFFFFF when the data holds no count.
uint64_t lastLbaOf(const Sector& identify);

}  // namespace hvplatform::sim
