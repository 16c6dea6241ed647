/*
 * Builds the 512-byte IDENTIFY answer of an emulated port and reads the last LBA back out of such
 * an answer. identifyData picks the packet-device layout or the disk layout from the port's
 * `packet` flag. Both layouts fill a zeroed Sector through Words, put strings in with
 * putAtaString, and end with sealIntegrityWord, which must run after every other byte is set.
 * lastLbaOf reads the sector count that diskIdentify stored. A disk of 300,000,000 sectors stores
 * 0x0FFFFFFF in words 60-61, so lastLbaOf uses words 100-103 and returns 299,999,999.
 */
#include "access/platform/sim/identify_data.h"

#include <algorithm>

namespace hvplatform::sim {
namespace {

constexpr uint32_t kMax28BitCount = 0x0FFFFFFF;

class Words {
public:
    // Words holds a reference, so the Sector must outlive it.
    explicit Words(Sector& bytes) : bytes_(bytes) {}
    void set(std::size_t word, uint16_t value) {
        // Little-endian: set(0, 0x85C0) stores 0xC0 in byte 0 and 0x85 in byte 1.
        bytes_[2 * word] = static_cast<uint8_t>(value & 0xFF);
        bytes_[2 * word + 1] = static_cast<uint8_t>(value >> 8);
    }
    uint16_t get(std::size_t word) const {
        return static_cast<uint16_t>(bytes_[2 * word] | (bytes_[2 * word + 1] << 8));
    }
    uint8_t* at(std::size_t word) { return bytes_.data() + 2 * word; }

private:
    Sector& bytes_;
};

// Word 255: signature A5h and a checksum that makes all 512 bytes sum to 0.
void sealIntegrityWord(Sector& bytes) {
    bytes[510] = 0xA5;
    uint8_t sum = 0;
    // Sums bytes 0 to 510, including the signature, in 8-bit arithmetic; the negation makes the
    // total wrap to 0. A sum of 0x5A gives 0xA6, and 0x5A + 0xA6 = 0x100.
    for (std::size_t i = 0; i < 511; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    bytes[511] = static_cast<uint8_t>(-sum);
}

void fillStrings(Words& words, const PortConfig& port) {
    // Word 10 is byte 20 and word 27 is byte 54, the offsets that raid seeding and volume reading
    // copy serial and model from.
    putAtaString(words.at(10), port.serial, 20);
    putAtaString(words.at(23), "SIM 1.00", 8);  // firmware revision
    putAtaString(words.at(27), port.model, 40);
}

Sector packetIdentify(const PortConfig& port) {
    Sector bytes{};
    Words words(bytes);
    words.set(0, 0x85C0);  // ATAPI, CD/DVD device, removable, 12-byte packets
    fillStrings(words, port);
    words.set(49, 0x0F00);  // IORDY, LBA, DMA
    words.set(53, 0x0006);
    words.set(63, 0x0007);
    words.set(64, 0x0003);
    words.set(80, 0x007E);  // ATA/ATAPI-1 to -6
    words.set(82, 0x4010);  // PACKET feature set
    words.set(85, 0x4010);
    words.set(88, 0x203F);
    sealIntegrityWord(bytes);
    return bytes;
}

Sector diskIdentify(const PortConfig& port) {
    Sector bytes{};
    Words words(bytes);
    const uint64_t sectors = port.sectors;
    constexpr uint64_t kChsLimit = 16383ull * 16 * 63;
    words.set(0, 0x0040);  // ATA device, not removable
    // Cylinders at 16 heads and 63 sectors: 1,000,000 sectors / 1008 = 992, capped at 16383.
    words.set(1, static_cast<uint16_t>(std::min<uint64_t>(sectors / (16 * 63), 16383)));
    words.set(3, 16);
    words.set(6, 63);
    fillStrings(words, port);
    words.set(47, 0x8010);  // up to 16 sectors per DRQ block
    words.set(49, 0x0F00);  // IORDY, LBA, DMA
    words.set(50, 0x4000);
    words.set(53, 0x0007);
    const uint32_t count28 = static_cast<uint32_t>(std::min<uint64_t>(sectors, kMax28BitCount));
    // Copies word 1, so it must come after word 1 is set.
    words.set(54, words.get(1));
    words.set(55, 16);
    words.set(56, 63);
    // Capped at 16383 * 16 * 63 = 16,514,064 sectors.
    const uint32_t chsSectors = static_cast<uint32_t>(std::min(sectors, kChsLimit));
    words.set(57, static_cast<uint16_t>(chsSectors & 0xFFFF));
    words.set(58, static_cast<uint16_t>(chsSectors >> 16));
    words.set(60, static_cast<uint16_t>(count28 & 0xFFFF));
    words.set(61, static_cast<uint16_t>(count28 >> 16));
    words.set(63, 0x0007);
    words.set(64, 0x0003);
    for (std::size_t w = 65; w <= 68; ++w) words.set(w, 120);
    words.set(75, 0x001F);  // queue depth 32
    words.set(76, 0x0006);  // SATA 1.5 and 3.0 Gb/s
    words.set(80, 0x01F0);  // ATA/ATAPI-4 to ATA8-ACS
    words.set(82, 0x746B);
    words.set(83, 0x7500);  // 48-bit addresses, FLUSH CACHE (EXT)
    words.set(84, 0x4000);
    words.set(85, 0x7469);
    words.set(86, 0x3400);
    words.set(87, 0x4000);
    words.set(88, 0x207F);  // UDMA 0 to 6, 6 selected
    // Writes the full 64-bit count, low word first, into words 100 to 103.
    for (std::size_t w = 0; w < 4; ++w) words.set(100 + w, static_cast<uint16_t>(sectors >> (16 * w)));
    words.set(106, 0x4000);
    words.set(217, 7200);  // rotation rate
    sealIntegrityWord(bytes);
    return bytes;
}

}  // namespace

void putAtaString(uint8_t* out, const std::string& text, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        const char c = i < text.size() ? text[i] : ' ';
        // i ^ 1 swaps the bytes within each word: "SIM" puts 'I' in byte 0 and 'S' in byte 1.
        out[i ^ 1] = static_cast<uint8_t>(c);
    }
}

Sector identifyData(const PortConfig& port) {
    return port.packet ? packetIdentify(port) : diskIdentify(port);
}

uint64_t lastLbaOf(const Sector& identify) {
    auto littleEndian = [&](std::size_t offset, std::size_t width) {
        uint64_t value = 0;
        // Walks from the highest byte down, so the first byte ends up lowest.
        for (std::size_t i = width; i-- > 0;) value = value << 8 | identify[offset + i];
        return value;
    };
    constexpr uint64_t kNoCount = 0xFFFFFFFF;
    uint64_t count = littleEndian(120, 4);
    if (count == kMax28BitCount) count = littleEndian(200, 8);
    // An all-zero sector, such as one that was never filled, gives count 0 and so 0xFFFFFFFF.
    if (count == 0 || count >= (uint64_t{1} << 48) - 1) return kNoCount;
    return count - 1;
}

}  // namespace hvplatform::sim
