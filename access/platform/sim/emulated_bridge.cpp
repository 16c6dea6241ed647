/*
 * Emulates one bridge at the level of SCSI command blocks. execute checks the call, takes the
 * bridge's mutex and dispatches on the opcode to one handler. Each handler validates the block's
 * length, direction and fields, and answers either a byte count or the {false, 0} rejection. Disk
 * sectors come from the per-port DiskImage objects, while INQUIRY, IDENTIFY, the information reply
 * and the identifier query are built from the BridgeConfig. A 64 KiB array backs the vendor memory
 * commands, except the port status byte, which is computed from the ports. Vendor commands are
 * refused unless answersVendorCommands holds.
 */
#include "access/platform/sim/emulated_bridge.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "access/commands.h"
#include "access/platform/sim/bridge_identity.h"
#include "access/platform/sim/identify_data.h"

namespace hvplatform::sim {
namespace {

constexpr PassThroughResult kRejected{false, 0};
// Success with the number of bytes moved; every handler returns either this or kRejected.
constexpr PassThroughResult done(uint32_t transferred) { return {true, transferred}; }

constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kRead10 = 0x28;
constexpr uint8_t kAtaPassThrough16 = 0x85;
constexpr uint8_t kAtaPassThrough12 = 0xA1;
constexpr uint8_t kTaskFile = 0xDF;
constexpr uint8_t kInformation = 0xE0;
constexpr uint8_t kVendorQuery = 0xFF;

constexpr uint8_t kIdentifyDevice = 0xEC;
constexpr uint8_t kIdentifyPacketDevice = 0xA1;
constexpr uint8_t kMemoryRead = 0xFD;
constexpr uint8_t kMemoryWrite = 0xFE;
constexpr uint8_t kReadSectorsExt = 0x24;
constexpr uint8_t kWriteSectorsExt = 0x34;
constexpr uint8_t kFlushCache = 0xE7;

constexpr uint8_t kProtocolNonData = 3;
constexpr uint8_t kProtocolPioIn = 4;
constexpr uint8_t kProtocolPioOut = 5;
constexpr uint8_t kTransferFromDevice = 0x08;  // T_DIR of ATA PASS-THROUGH byte 2

constexpr uint8_t kIdentifierQuery[2] = {0x3A, 0x0C};

// The SATA port that a task-file Device byte selects.
std::optional<int> taskFilePort(uint8_t device) {
    // Only these three Device values select a port; any other value leaves the command rejected.
    switch (device) {
        case 0x00:
            return 0;
        case 0x10:
            return 1;
        case 0x80:
            return 2;
        default:
            return std::nullopt;
    }
}

// The SATA port that an ATA pass-through device byte selects.
std::optional<int> passThroughPort(uint8_t device) {
    // These are the task-file values with 0x40 added; a byte without that bit selects no port
    // here.
    switch (device) {
        case 0x40:
            return 0;
        case 0x50:
            return 1;
        case 0xC0:
            return 2;
        default:
            return std::nullopt;
    }
}

// Writes exactly width bytes, truncating longer text and padding with spaces, with no terminating
// zero: "AB" in a width of 4 gives "AB" and two spaces.
void putText(uint8_t* out, const std::string& text, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) out[i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
}

}  // namespace

// Bundles one call's arguments so handlers can test the direction with in and out. execute
// guarantees that buffer is non-null whenever length is above 0.
struct EmulatedBridge::Command {
    const uint8_t* cdb;
    std::size_t cdbLength;
    Direction direction;
    uint8_t* buffer;
    uint32_t length;

    bool in() const { return direction == Direction::In; }
    bool out() const { return direction == Direction::Out; }
};

EmulatedBridge::EmulatedBridge(BridgeConfig config, Images images)
    : config_(std::move(config)), images_(std::move(images)), memory_(kMemorySize, 0) {}

PassThroughResult EmulatedBridge::execute(const uint8_t* cdb, std::size_t cdbLength, Direction direction,
                                          uint8_t* buffer, uint32_t length) {
    // The delay comes before the lock, so concurrent callers wait out their latency in parallel
    // and only the command itself is serialized. An unresponsive bridge still sleeps before it
    // rejects.
    if (config_.latencyMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(config_.latencyMs));
    if (config_.unresponsive || cdb == nullptr || cdbLength == 0 || (length > 0 && buffer == nullptr))
        return kRejected;
    const Command c{cdb, cdbLength, direction, buffer, length};
    std::lock_guard lock(mutex_);
    switch (cdb[0]) {
        case kInquiry:
            return inquiry(c);
        case kTaskFile:
            return taskFile(c);
        case kAtaPassThrough16:
            return ataPassThrough16(c);
        case kAtaPassThrough12:
            return ataPassThrough12(c);
        case kRead10:
            return read10(c);
        case kInformation:
            return information(c);
        case kVendorQuery:
            return vendorQuery(c);
        default:
            return kRejected;
    }
}

bool EmulatedBridge::answersVendorCommands() const {
    return isFamilyChip(config_.chip) || config_.memoryProbe;
}

// Null for an empty port, a packet device or a port without an image, so the sector commands never
// reach an absent image.
const PortConfig* EmulatedBridge::diskPort(int port) const {
    const PortConfig* config = config_.portConfig(port);
    if (config == nullptr || config->packet || !images_[static_cast<std::size_t>(port)]) return nullptr;
    return config;
}

uint8_t EmulatedBridge::portStatus() const {
    namespace bits = PortStatusRegister;
    constexpr uint8_t kPresent[3] = {bits::kPort0Present, bits::kPort1Present, bits::kPort2Present};
    constexpr uint8_t kPacket[3] = {bits::kPort0Packet, bits::kPort1Packet, bits::kPort2Packet};
    // Each configured port sets its present bit, and a packet device also sets its packet bit. A
    // disk on port 0 and a packet device on port 2 give kPort0Present | kPort2Present |
    // kPort2Packet.
    uint8_t status = 0;
    for (const auto& port : config_.ports) {
        status |= kPresent[port.port];
        if (port.packet) status |= kPacket[port.port];
    }
    return status;
}

uint8_t EmulatedBridge::memoryByte(std::size_t address) const {
    // The port status address always reflects the current ports; whatever memory_ holds there is
    // never read.
    if (address == kPortStatusAddress) return portStatus();
    return memory_[address];
}

std::vector<uint8_t> EmulatedBridge::memory(uint16_t address, std::size_t length) const {
    std::lock_guard lock(mutex_);
    std::vector<uint8_t> bytes;
    // Stops at the end of memory, so fewer than length bytes may come back: address 0xFFF0 with a
    // length of 32 gives 16 bytes.
    for (std::size_t a = address; a < kMemorySize && bytes.size() < length; ++a)
        bytes.push_back(memoryByte(a));
    return bytes;
}

PassThroughResult EmulatedBridge::inquiry(const Command& c) const {
    if (!c.in() || (c.cdbLength != 6 && c.cdbLength != 12)) return kRejected;
    // Only the standard INQUIRY is answered: a set EVPD bit or a nonzero page code rejects.
    if ((c.cdb[1] & 0x01) != 0 || c.cdb[2] != 0) return kRejected;  // no vital product data pages
    uint8_t reply[kInquirySize] = {};
    const bool optical = config_.presentsAs == PresentsAs::Optical;
    reply[0] = optical ? 0x05 : 0x00;  // CD/DVD device or direct-access device
    reply[1] = optical ? 0x80 : 0x00;  // removable medium
    reply[2] = 0x04;                   // SPC-2
    reply[3] = 0x02;                   // response data format
    // The additional length counts the bytes after byte 4: 56 - 5 = 51.
    reply[4] = kInquirySize - 5;
    putText(reply + 8, kInquiryVendor, 8);
    putText(reply + 16, inquiryProduct(config_.chip), 16);
    putText(reply + 32, kInquiryRevision, 4);
    std::memcpy(reply + 36, config_.chip.data(), 4);
    const uint32_t allocation = (uint32_t{c.cdb[3]} << 8) | c.cdb[4];
    // An allocation length of 36 with a 255-byte buffer copies 36 bytes. The copy never exceeds
    // the 56-byte reply, the allocation length or the buffer.
    const uint32_t n = std::min({allocation, kInquirySize, c.length});
    if (n > 0) std::memcpy(c.buffer, reply, n);
    return done(n);
}

PassThroughResult EmulatedBridge::taskFile(const Command& c) {
    // Block layout: byte 1 gives the direction, bytes 2 to 4 a big-endian byte count, bytes 6 and
    // 7 the memory address, byte 10 the Device byte and byte 11 the ATA command.
    if (!answersVendorCommands() || c.cdbLength != 12) return kRejected;
    if (c.cdb[1] != 0x10 && c.cdb[1] != 0x00) return kRejected;
    const bool dataIn = c.cdb[1] == 0x10;
    if (dataIn != c.in()) return kRejected;
    const uint32_t count = (uint32_t{c.cdb[2]} << 16) | (uint32_t{c.cdb[3]} << 8) | c.cdb[4];
    // Because count never exceeds the buffer, the handlers below may write count bytes into it.
    // IDENTIFY additionally requires exactly 512.
    if (count > c.length) return kRejected;
    const uint8_t ataCommand = c.cdb[11];
    const uint16_t address = static_cast<uint16_t>((c.cdb[6] << 8) | c.cdb[7]);
    switch (ataCommand) {
        case kIdentifyDevice:
        case kIdentifyPacketDevice:
            if (!dataIn || count != kSectorSize) return kRejected;
            return identify(c, ataCommand);
        case kMemoryRead:
            if (!dataIn) return kRejected;
            return readMemory(c, address, count);
        case kMemoryWrite:
            if (dataIn) return kRejected;
            return writeMemory(c, address, count);
        default:
            return kRejected;
    }
}

PassThroughResult EmulatedBridge::identify(const Command& c, uint8_t ataCommand) const {
    const auto port = taskFilePort(c.cdb[10]);
    if (!port) return kRejected;
    const PortConfig* config = config_.portConfig(*port);
    if (config == nullptr || config->failIdentify) return kRejected;
    // A packet device aborts IDENTIFY DEVICE, a disk IDENTIFY PACKET DEVICE.
    if (config->packet != (ataCommand == kIdentifyPacketDevice)) return kRejected;
    // The IDENTIFY data is rebuilt from the port's configuration on every call.
    const Sector data = identifyData(*config);
    std::memcpy(c.buffer, data.data(), data.size());
    return done(kSectorSize);
}

PassThroughResult EmulatedBridge::readMemory(const Command& c, uint16_t address, uint32_t count) const {
    // A range that runs past the 64 KiB is rejected, not clipped: address 0xFFFE takes a count of
    // 2 but not 3. A count of zero is rejected too.
    if (count == 0 || address + std::size_t{count} > kMemorySize) return kRejected;
    for (uint32_t i = 0; i < count; ++i) c.buffer[i] = memoryByte(std::size_t{address} + i);
    return done(count);
}

PassThroughResult EmulatedBridge::writeMemory(const Command& c, uint16_t address, uint32_t count) {
    if (count == 0 || address + std::size_t{count} > kMemorySize) return kRejected;
    for (uint32_t i = 0; i < count; ++i) {
        const std::size_t a = std::size_t{address} + i;
        if (a == kPortStatusAddress) continue;  // built from the ports, not stored
        const bool scratch = a >= kProbeScratchAddress && a < kProbeScratchAddress + 4u;
        if (scratch && !config_.memoryProbe) continue;  // this bridge's scratch does not hold
        memory_[a] = c.buffer[i];
    }
    // Skipped bytes still count as written. A caller can only learn that the scratch bytes did not
    // hold by reading them back.
    return done(count);
}

PassThroughResult EmulatedBridge::ataPassThrough16(const Command& c) {
    if (c.cdbLength != 16) return kRejected;
    // The protocol is bits 1 to 4 of byte 1 and the extended flag is bit 0: a byte 1 of 0x09 gives
    // protocol 4, PIO in, with the extended flag set.
    const uint8_t protocol = (c.cdb[1] >> 1) & 0x0F;
    const bool extended = (c.cdb[1] & 0x01) != 0;
    const bool fromDevice = (c.cdb[2] & kTransferFromDevice) != 0;
    const uint32_t sectors = (uint32_t{c.cdb[5]} << 8) | c.cdb[6];
    // The 48-bit LBA takes its high bytes from 11, 9 and 7 and its low bytes from 12, 10 and 8.
    // With cdb[8] = 0x10, cdb[10] = 0x02 and the rest zero, the LBA is 0x0210, which is 528.
    const uint64_t lba = (uint64_t{c.cdb[11]} << 40) | (uint64_t{c.cdb[9]} << 32) |
                         (uint64_t{c.cdb[7]} << 24) | (uint64_t{c.cdb[12]} << 16) |
                         (uint64_t{c.cdb[10]} << 8) | c.cdb[8];
    const auto port = passThroughPort(c.cdb[13]);
    // Only the extended form moving exactly one sector is accepted, and the buffer must hold at
    // least 512 bytes.
    if (!port || !extended || sectors != 1 || c.length < kSectorSize) return kRejected;
    const PortConfig* config = diskPort(*port);
    if (config == nullptr) return kRejected;
    auto& image = images_[static_cast<std::size_t>(*port)];
    switch (c.cdb[14]) {
        case kReadSectorsExt:
            // The protocol, the T_DIR bit and the call's direction must all agree with a read. A
            // port set to fail reads rejects before the image is touched.
            if (protocol != kProtocolPioIn || !fromDevice || !c.in() || config->failReads) return kRejected;
            return image->read(lba, 1, c.buffer) ? done(kSectorSize) : kRejected;
        case kWriteSectorsExt:
            if (protocol != kProtocolPioOut || fromDevice || !c.out() || config->failWrites) return kRejected;
            return image->write(lba, 1, c.buffer) ? done(kSectorSize) : kRejected;
        default:
            return kRejected;
    }
}

PassThroughResult EmulatedBridge::ataPassThrough12(const Command& c) const {
    if (c.cdbLength != 12 || c.length != 0) return kRejected;
    const uint8_t protocol = (c.cdb[1] >> 1) & 0x0F;
    const auto port = passThroughPort(c.cdb[8]);
    // Only FLUSH CACHE as a non-data command with no buffer is accepted; byte 8 selects the port
    // and byte 9 holds the command.
    if (protocol != kProtocolNonData || c.cdb[9] != kFlushCache || !port) return kRejected;
    const PortConfig* config = diskPort(*port);
    if (config == nullptr || config->failWrites) return kRejected;
    return done(0);  // the image's writes already reached the file
}

PassThroughResult EmulatedBridge::read10(const Command& c) const {
    if ((c.cdbLength != 10 && c.cdbLength != 12) || !c.in()) return kRejected;
    // READ(10) carries a 32-bit LBA in bytes 2 to 5 and a sector count in bytes 7 and 8.
    const uint64_t lba =
        (uint64_t{c.cdb[2]} << 24) | (uint64_t{c.cdb[3]} << 16) | (uint64_t{c.cdb[4]} << 8) | c.cdb[5];
    const uint32_t sectors = (uint32_t{c.cdb[7]} << 8) | c.cdb[8];
    // The product is taken in 64 bits so it cannot wrap. Eight sectors need a buffer of at least
    // 4096 bytes.
    if (uint64_t{sectors} * kSectorSize > c.length) return kRejected;
    // The device through which the bridge is reached is its lowest disk.
    for (int port = 0; port < 3; ++port) {
        const PortConfig* config = diskPort(port);
        if (config == nullptr) continue;
        // Only the first disk port answers: if it fails reads, the command is rejected rather than
        // tried on a later port. A count of zero succeeds without reading.
        if (config->failReads) return kRejected;
        if (sectors == 0) return done(0);
        return images_[static_cast<std::size_t>(port)]->read(lba, sectors, c.buffer)
                   ? done(sectors * kSectorSize)
                   : kRejected;
    }
    return kRejected;
}

PassThroughResult EmulatedBridge::information(const Command& c) const {
    if (!answersVendorCommands() || c.cdbLength != 12 || !c.in() || c.length == 0) return kRejected;
    // Bytes 1 and 2 must carry the information code, and the reply echoes them in its first two
    // bytes.
    if (c.cdb[1] != kInfoCodeBytes[0] || c.cdb[2] != kInfoCodeBytes[1]) return kRejected;
    uint8_t reply[kInfoReplyLimit] = {};
    reply[0] = kInfoCodeBytes[0];
    reply[1] = kInfoCodeBytes[1];
    // Bytes 2 and 3 stay zero, bytes 4 to 7 hold the configured info, and the rest of the 512
    // bytes are zero.
    std::copy(config_.info.begin(), config_.info.end(), reply + 4);
    // A buffer shorter than 512 bytes receives a truncated reply; a longer one receives 512 bytes.
    const uint32_t n = std::min(c.length, kInfoReplyLimit);
    std::memcpy(c.buffer, reply, n);
    return done(n);
}

PassThroughResult EmulatedBridge::vendorQuery(const Command& c) const {
    if (!answersVendorCommands() || c.cdbLength != 12 || c.cdb[1] != 0x04) return kRejected;
    if (c.cdb[2] == kIdentifierQuery[0] && c.cdb[3] == kIdentifierQuery[1]) {
        // The identifier query needs room for the whole 512-byte reply, all zero except for the
        // first 6 bytes.
        if (!c.in() || c.length < kIdentifierQuerySize) return kRejected;
        std::memset(c.buffer, 0, kIdentifierQuerySize);
        putText(c.buffer, kInquiryVendor, 2);  // the identifier: "HV" and the chip
        std::memcpy(c.buffer + 2, config_.chip.data(), 4);
        return done(kIdentifierQuerySize);
    }
    // A mode command with bytes 2 to 4 matching and no data is accepted but changes nothing; the
    // same command carrying data is rejected.
    const bool mode = std::equal(kModeCommandBytes, kModeCommandBytes + 3, c.cdb + 2);
    if (mode && c.length == 0) return done(0);
    return kRejected;
}

}  // namespace hvplatform::sim
