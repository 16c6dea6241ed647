/*
 * Checks a command block against the exact forms the library sends, and gives the reason when it
 * does not match. commandRefusal picks a check by block length and opcode. The Check methods then
 * test the direction, the transfer length and the bytes that must be zero; for the ATA commands
 * they also test the ATA command and the port byte. identifyOfPort and sectorOfPort read the SATA
 * port, and for sector commands the LBA and the direction, from blocks that already passed.
 * identifyDeviceCdb builds the IDENTIFY DEVICE block that the helper sends on its own.
 */
#include "access/platform/linux/command_set.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>

#include "access/commands.h"

namespace hvplatform::linuxsys {
namespace {

constexpr uint32_t kSector = 512;
constexpr uint32_t kInfoReplyLength = 16;
constexpr uint8_t kTaskFileDataIn = 0x10;
// These are the device bytes of the 12-byte task-file block for ports 0, 1 and 2, in that order,
// so portOf turns a match into the port number.
constexpr uint8_t kTaskFilePorts[] = {0x00, 0x10, 0x80};
// The same three ports as byte 8 of FLUSH CACHE and byte 13 of a 16-byte pass-through carry them;
// the index is again the port.
constexpr uint8_t kAtaPorts[] = {0x40, 0x50, 0xC0};

// snprintf cuts a message longer than 95 characters instead of overrunning the buffer.
std::string hexByte(const char* format, unsigned value) {
    char text[96];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The transport asks for 2 bytes where the caller wants 1.
uint32_t transportLength(uint32_t wanted) { return wanted == 1 ? 2 : wanted; }

// True when every listed byte is zero; an empty list gives true.
bool zero(const uint8_t* cdb, std::initializer_list<std::size_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [&](std::size_t i) { return cdb[i] == 0; });
}

template <std::size_t N>
bool oneOf(uint8_t value, const uint8_t (&set)[N]) {
    return std::find(std::begin(set), std::end(set), value) != std::end(set);
}

// A worked case: device 0x10 in kTaskFilePorts gives port 1, and a byte outside the list gives
// none.
template <std::size_t N>
std::optional<int> portOf(uint8_t device, const uint8_t (&ports)[N]) {
    const auto* found = std::find(std::begin(ports), std::end(ports), device);
    if (found == std::end(ports)) return std::nullopt;
    return static_cast<int>(found - std::begin(ports));
}

// Holds one block with its direction and data length. Each public method checks the forms of one
// opcode and returns an empty string on a match, or the reason otherwise.
class Check {
public:
    Check(const uint8_t* cdb, Direction direction, uint32_t length)
        : cdb_(cdb), direction_(direction), length_(length) {}

    std::string inquiry() const {
        // Allocation 0 is refused. An allocation of 1 needs a transfer of 2, while 36 needs 36.
        const uint8_t allocation = cdb_[4];
        const bool ok = direction_ == Direction::In && allocation != 0 && zero(cdb_, {1, 2, 3}) &&
                        zero(cdb_, {5, 6, 7, 8, 9, 10, 11}) && length_ == transportLength(allocation);
        return ok ? "" : form("INQUIRY");
    }

    std::string taskFile() const {
        const uint8_t command = cdb_[11];
        // This is the 24-bit byte count, big-endian in bytes 2 to 4: 00 02 00 gives 512.
        const uint32_t byteCount = uint32_t{cdb_[2]} << 16 | uint32_t{cdb_[3]} << 8 | cdb_[4];
        const bool in = direction_ == Direction::In;
        // The direction byte is checked before the ATA command, so a wrong one gets the generic
        // task-file reason even for an unknown command.
        if (cdb_[1] != (in ? kTaskFileDataIn : 0)) return form("task-file");
        bool ok = false;
        switch (command) {
            case 0xEC:  // IDENTIFY DEVICE
            case 0xA1:  // IDENTIFY PACKET DEVICE
                ok = in && byteCount == kSector && length_ == kSector && zero(cdb_, {5, 6, 7, 8, 9}) &&
                     oneOf(cdb_[10], kTaskFilePorts);
                break;
            case 0xFD:  // bridge memory read: the port status byte or the probe's scratch
                // The read must be either one byte from the port status address or the probe
                // pattern's length from the scratch address. Through transportLength the one-byte
                // read moves 2 bytes.
                ok = in && length_ == transportLength(byteCount) && zero(cdb_, {5, 8, 9, 10}) &&
                     (memoryReadOf(kPortStatusAddress, 1) ||
                      memoryReadOf(kProbeScratchAddress, sizeof(kProbePattern)));
                break;
            case 0xFE:  // bridge memory write: only the identity probe's scratch location
                // The byte count and the transfer must both equal the pattern size, and the
                // address in bytes 6-7 must be the scratch location.
                ok = !in && byteCount == sizeof(kProbePattern) && length_ == byteCount &&
                     zero(cdb_, {5, 8, 9, 10}) && (cdb_[6] << 8 | cdb_[7]) == kProbeScratchAddress;
                break;
            default:
                return hexByte("ATA command 0x%02x is not one the library sends", command);
        }
        return ok ? ""
                  : hexByte("the form of this task-file command 0x%02x is not one the library sends",
                            command);
    }

    std::string flushCache() const {
        if (cdb_[9] != 0xE7) return hexByte("ATA command 0x%02x is not one the library sends", cdb_[9]);
        // A data-less command sent as Out, so needsWriteAccess makes it require write access to
        // the node.
        const bool ok = direction_ == Direction::Out && length_ == 0 && cdb_[1] == 0x06 &&
                        zero(cdb_, {2, 3, 4, 5, 6, 7, 10, 11}) && oneOf(cdb_[8], kAtaPorts);
        return ok ? "" : form("FLUSH CACHE");
    }

    // Sector 0, one block.
    std::string read10() const {
        // Bytes 7-8 give a transfer of one block, and the LBA bytes 2-5 must be zero.
        const bool ok = direction_ == Direction::In && length_ == kSector && cdb_[7] == 0 && cdb_[8] == 1 &&
                        zero(cdb_, {1, 2, 3, 4, 5, 6, 9, 10, 11});
        return ok ? "" : form("READ(10)");
    }

    std::string infoBlock() const {
        const bool ok = direction_ == Direction::In && length_ == kInfoReplyLength &&
                        cdb_[1] == kInfoCodeBytes[0] && cdb_[2] == kInfoCodeBytes[1] &&
                        zero(cdb_, {3, 4, 5, 6, 7, 8, 9, 10, 11});
        return ok ? "" : form("vendor information");
    }

    std::string vendor() const {
        // The identifier form reads 512 bytes in, and the mode form moves no data out; any other
        // pattern in bytes 1-4 is refused whatever its direction.
        if (cdb_[1] == 0x04 && cdb_[2] == 0x3A && cdb_[3] == 0x0C && zero(cdb_, {4, 5, 6, 7, 8, 9, 10, 11}))
            return direction_ == Direction::In && length_ == kSector ? "" : form("vendor identifier");
        if (cdb_[1] == 0x04 && cdb_[2] == kModeCommandBytes[0] && cdb_[3] == kModeCommandBytes[1] &&
            cdb_[4] == kModeCommandBytes[2] && zero(cdb_, {5, 6, 7, 8, 9, 10, 11}))
            return direction_ == Direction::Out && length_ == 0 ? "" : form("vendor mode");
        return "this vendor command 0xff is not one the library sends";
    }

    std::string ataPassThrough16() const {
        const uint8_t command = cdb_[14];
        const bool in = direction_ == Direction::In;
        bool ok = false;
        // Each ATA command has its own fixed bytes 1 and 2, so a read that carries the write pair
        // is refused.
        if (command == 0x24)  // READ SECTOR(S) EXT
            ok = in && cdb_[1] == 0x09 && cdb_[2] == 0x0B;
        else if (command == 0x34)  // WRITE SECTOR(S) EXT
            ok = !in && cdb_[1] == 0x0B && cdb_[2] == 0x03;
        else
            return hexByte("ATA command 0x%02x is not one the library sends", command);
        // Exactly one sector per command: byte 6 must be 1 and the transfer must be 512 bytes.
        ok = ok && length_ == kSector && zero(cdb_, {3, 4, 5, 9, 11, 15}) && cdb_[6] == 1 &&
             oneOf(cdb_[13], kAtaPorts);
        return ok ? "" : hexByte("the form of this ATA command 0x%02x is not one the library sends", command);
    }

private:
    // Whether a memory read's address and byte count are these.
    bool memoryReadOf(uint16_t address, uint32_t bytes) const {
        // Same 24-bit count as in taskFile; the address is big-endian in bytes 6-7.
        const uint32_t byteCount = uint32_t{cdb_[2]} << 16 | uint32_t{cdb_[3]} << 8 | cdb_[4];
        return (cdb_[6] << 8 | cdb_[7]) == address && byteCount == bytes;
    }

    static std::string form(const char* what) {
        return std::string("the form of this ") + what + " command is not one the library sends";
    }

    const uint8_t* cdb_;
    Direction direction_;
    uint32_t length_;
};

}  // namespace

// Only the opcode, the ATA command and the device byte are read. packet is true for 0xA1, and a
// device byte outside kTaskFilePorts gives none.
std::optional<IdentifyOfPort> identifyOfPort(const uint8_t* cdb, std::size_t cdbLength) {
    if (cdb == nullptr || cdbLength != 12 || cdb[0] != 0xDF || (cdb[11] != 0xEC && cdb[11] != 0xA1))
        return std::nullopt;
    const std::optional<int> port = portOf(cdb[10], kTaskFilePorts);
    if (!port) return std::nullopt;
    return IdentifyOfPort{*port, cdb[11] == 0xA1};
}

// A worked case: bytes 7, 12, 10 and 8 holding 00, 01, 02 and 03 give LBA 0x00010203.
std::optional<SectorOfPort> sectorOfPort(const uint8_t* cdb, std::size_t cdbLength) {
    if (cdb == nullptr || cdbLength != 16 || cdb[0] != 0x85 || (cdb[14] != 0x24 && cdb[14] != 0x34))
        return std::nullopt;
    const std::optional<int> port = portOf(cdb[13], kAtaPorts);
    if (!port) return std::nullopt;
    // LBA bits 31-24, 7-0, 15-8 and 23-16 in bytes 7, 8, 10 and 12; the
    // bytes of bits 47-32 are zero in every block of the set.
    const uint32_t lba = uint32_t{cdb[7]} << 24 | uint32_t{cdb[12]} << 16 | uint32_t{cdb[10]} << 8 | cdb[8];
    // write is true only for WRITE SECTOR(S) EXT (0x34).
    return SectorOfPort{*port, lba, cdb[14] == 0x34};
}

std::array<uint8_t, 12> identifyDeviceCdb(int port) {
    // A port outside 0 to 2 takes port 2's byte instead of reading past the table.
    const uint8_t device = kTaskFilePorts[port >= 0 && port < 3 ? port : 2];
    // Byte 3 holds kSector >> 8 = 2, so bytes 2-4 read as 512 and taskFile accepts this block for
    // a 512-byte read.
    return {0xDF, kTaskFileDataIn, 0, kSector >> 8, 0, 0, 0, 0, 0, 0, device, 0xEC};
}

// The block length is checked first. A 16-byte block must be ATA PASS-THROUGH (0x85), and a
// 12-byte one must use one of six opcodes; a 10-byte block gets the length message.
std::string commandRefusal(const uint8_t* cdb, std::size_t cdbLength, Direction direction, uint32_t length) {
    if (cdb == nullptr || (cdbLength != 12 && cdbLength != 16))
        return "a command block of " + std::to_string(cdbLength) + " bytes is not one the library sends";
    const Check check(cdb, direction, length);
    if (cdbLength == 16) {
        if (cdb[0] == 0x85) return check.ataPassThrough16();
    } else {
        switch (cdb[0]) {
            case 0x12:
                return check.inquiry();
            case 0xDF:
                return check.taskFile();
            case 0xA1:
                return check.flushCache();
            case 0x28:
                return check.read10();
            case 0xE0:
                return check.infoBlock();
            case 0xFF:
                return check.vendor();
            default:
                break;
        }
    }
    // Reached by a 16-byte block whose opcode is not 0x85, or by a 12-byte block whose opcode is
    // not in the switch.
    return hexByte("opcode 0x%02x is not one the library sends", cdb[0]) + " in a block of " +
           std::to_string(cdbLength) + " bytes";
}

}  // namespace hvplatform::linuxsys
