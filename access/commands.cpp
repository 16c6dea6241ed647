// The bridge command set: standard SCSI and ATA pass-through commands, the
// vendor task-file and memory commands, and the by-name wrappers that find a
// bridge's device path in the device table.
#include "access/commands.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "access/metadata.h"

namespace {

constexpr int kShortCdb = 12;
constexpr int kLongCdb = 16;
constexpr uint32_t kSectorSize = 512;
constexpr uint32_t kIdentifyLength = 512;
constexpr uint32_t kInquiryLength = 40;
// readInfoBlock never reports a reply shorter than this, however many zeros the reply ends with.
constexpr uint32_t kInfoMinimumReport = 12;
constexpr uint32_t kProbeLength = sizeof(kProbePattern);

// Task-file and memory commands.
constexpr uint8_t kTaskFileOpcode = 0xDF;
constexpr uint8_t kTaskFileDataIn = 0x10;
constexpr uint8_t kMemoryRead = 0xFD;
constexpr uint8_t kMemoryWrite = 0xFE;
constexpr uint8_t kIdentifyDevice = 0xEC;
constexpr uint8_t kIdentifyPacketDevice = 0xA1;

// Device register values that select a SATA port.
constexpr uint8_t kTaskFilePortDevice[3] = {0x00, 0x10, 0x80};
// Each entry lines up with kTaskFilePortDevice's entry for the same port, as the device byte of
// the ATA pass-through commands.
constexpr uint8_t kAtaPassThroughPortDevice[3] = {0x40, 0x50, 0xC0};

// Port 1 in the pass-through table gives 0x50, while -1 or 7 fall back to the last entry, 0xC0.
template <std::size_t N>
uint8_t portDevice(const uint8_t (&table)[N], int port) {
    // Port 2 and any number that names no port select the last entry.
    return port >= 0 && port < static_cast<int>(N) ? table[port] : table[N - 1];
}

const char* devicePath(const BridgeEntry* entry) { return entry->Interface.DevicePath; }

// A memory read fills `readBuffer`; a write (readBuffer null) sends `writeBuffer`.
int memoryCommand(const BridgeEntry* entry, uint8_t* readBuffer, const uint8_t* writeBuffer, uint16_t address,
                  uint32_t length) {
    // A null entry fails before anything is sent. The address fills bytes 6 and 7 high byte first,
    // so 0x1234 is sent as 0x12 then 0x34.
    if (entry == nullptr) return 0;
    const bool read = readBuffer != nullptr;
    // Built directly: the length goes into bytes 3 and 4 only.
    const uint8_t cdb[kShortCdb] = {kTaskFileOpcode,
                                    read ? kTaskFileDataIn : uint8_t{0},
                                    0,
                                    static_cast<uint8_t>(length >> 8),
                                    static_cast<uint8_t>(length),
                                    0,
                                    static_cast<uint8_t>(address >> 8),
                                    static_cast<uint8_t>(address),
                                    0,
                                    0,
                                    0,
                                    read ? kMemoryRead : kMemoryWrite};
    uint32_t transferred = 0;
    // A write returns the pass-through result as it is, without checking how many bytes went out.
    if (!read)
        return scsiPassThroughOut(devicePath(entry), cdb, kShortCdb, writeBuffer, length, &transferred);
    // A read counts only when every byte arrived; what did not arrive reads as zero.
    std::memset(readBuffer, 0, length);
    const int sent = scsiPassThroughIn(devicePath(entry), cdb, kShortCdb, readBuffer, length, &transferred);
    return sent == 1 && transferred >= length ? 1 : 0;
}

// Looks the name up and sends the command to the entry's device path:
// 1 success, -2 the command failed, -1 no such name.
template <typename Send>
int byName(const char* name, Send send) {
    // Every by-name wrapper goes through here, so a name missing from the device table never
    // reaches a device.
    const BridgeEntry* entry = findBridgeByName(name);
    if (entry == nullptr) return -1;
    return send(entry) == 1 ? 1 : -2;
}

// Packs a task file into the bridge's 12-byte form. Bytes 2 to 4 hold a 24-bit byte count, high
// byte first, and the ATA registers follow, each cut to its low byte. A length of 512 gives 0x00,
// 0x02, 0x00.
void taskFileCdb(const TaskFile& taskFile, uint8_t (&cdb)[kShortCdb]) {
    const auto byteLength = static_cast<uint32_t>(taskFile.Length);
    const uint8_t bytes[kShortCdb] = {kTaskFileOpcode,
                                      taskFile.DataIn != 0 ? kTaskFileDataIn : uint8_t{0},
                                      static_cast<uint8_t>(byteLength >> 16),
                                      static_cast<uint8_t>(byteLength >> 8),
                                      static_cast<uint8_t>(byteLength),
                                      static_cast<uint8_t>(taskFile.Features),
                                      static_cast<uint8_t>(taskFile.SectorCount),
                                      static_cast<uint8_t>(taskFile.LbaLow),
                                      static_cast<uint8_t>(taskFile.LbaMid),
                                      static_cast<uint8_t>(taskFile.LbaHigh),
                                      taskFile.Device,
                                      taskFile.Command};
    std::memcpy(cdb, bytes, sizeof bytes);
}

// A read by name that counts only when the device sent all `expected`
// bytes (a 1-byte read is asked of the device as 2, so more may arrive). The
// buffer is zeroed first, so a bridge that answers GOOD with less leaves no
// stale bytes behind either.
int readInFull(const char* name, const uint8_t* cdb, int cdbLength, uint8_t* buffer, uint32_t length,
               uint32_t expected) {
    if (buffer == nullptr) return 0;
    // The buffer is cleared even when the name is unknown, and both byName failures, -1 and -2,
    // come back as 0.
    std::memset(buffer, 0, length);
    uint32_t transferred = 0;
    const int sent = byName(name, [&](const BridgeEntry* entry) {
        return scsiPassThroughIn(devicePath(entry), cdb, cdbLength, buffer, length, &transferred);
    });
    return sent == 1 && transferred >= expected ? 1 : 0;
}

// Spreads a 32-bit LBA over the ATA PASS-THROUGH(16) register slots. 0x12345678 puts 0x12 in byte
// 7, 0x78 in byte 8, 0x56 in byte 10 and 0x34 in byte 12. Bytes 9 and 11 stay zero from
// metadataCdb's clearing.
void putLba16(uint8_t* cdb, uint32_t lba) {
    cdb[7] = static_cast<uint8_t>(lba >> 24);
    cdb[8] = static_cast<uint8_t>(lba);
    cdb[10] = static_cast<uint8_t>(lba >> 8);
    cdb[12] = static_cast<uint8_t>(lba >> 16);
}

void metadataCdb(uint8_t (&cdb)[kLongCdb], bool write, uint32_t lastLba, int port) {
    std::memset(cdb, 0, sizeof(cdb));
    cdb[0] = 0x85;                 // ATA PASS-THROUGH(16)
    cdb[1] = write ? 0x0B : 0x09;  // PIO data-out / data-in, extended
    cdb[2] = write ? 0x03 : 0x0B;  // direction, length in sectors
    cdb[6] = 1;                    // one sector
    // The sector addressed lies kMetadataSectorBack sectors before lastLba, and reads and writes
    // use the same one.
    putLba16(cdb, lastLba - kMetadataSectorBack);
    cdb[13] = portDevice(kAtaPassThroughPortDevice, port);
    cdb[14] = write ? 0x34 : 0x24;  // WRITE / READ SECTOR(S) EXT
}

}  // namespace

// The count is clamped to the table's bounds before use. strnlen stops at the field's end, so a
// name that fills all 256 bytes is still compared. Matching is exact and case-sensitive, and the
// first of several equal names wins.
const BridgeEntry* findBridgeByName(const char* name) {
    if (name == nullptr) return nullptr;
    const int32_t count = std::clamp(bridgeCount, int32_t{0}, int32_t{kMaxBridges});
    const std::string_view wanted(name);
    for (int32_t i = 0; i < count; ++i) {
        const BridgeEntry& entry = bridgeTable[i];
        if (std::string_view(entry.Name, strnlen(entry.Name, sizeof(entry.Name))) == wanted) return &entry;
    }
    return nullptr;
}

int ataTaskFile(const BridgeEntry* entry, const TaskFile* taskFile, uint8_t* buffer, uint32_t length) {
    if (entry == nullptr || taskFile == nullptr) return 0;
    uint8_t cdb[kShortCdb];
    taskFileCdb(*taskFile, cdb);
    uint32_t transferred = 0;
    // The direction comes from DataIn alone; the pass-through result is returned unchanged and the
    // transferred count is not checked.
    if (taskFile->DataIn != 0)
        return scsiPassThroughIn(devicePath(entry), cdb, kShortCdb, buffer, length, &transferred);
    return scsiPassThroughOut(devicePath(entry), cdb, kShortCdb, buffer, length, &transferred);
}

// A null buffer fails here, before memoryCommand is reached.
int readBridgeMemory(const BridgeEntry* entry, uint8_t* buffer, uint16_t address, uint32_t length) {
    if (buffer == nullptr) return 0;
    return memoryCommand(entry, buffer, nullptr, address, length);
}

int writeBridgeMemory(const BridgeEntry* entry, const uint8_t* buffer, uint16_t address, uint32_t length) {
    if (buffer == nullptr) return 0;
    return memoryCommand(entry, nullptr, buffer, address, length);
}

int inquiry(const BridgeEntry* entry, uint8_t* buffer, uint32_t length, uint32_t* transferred) {
    if (entry == nullptr) return 0;
    // INQUIRY's allocation length is one byte, so only the low 8 bits of `length` are sent. A null
    // `transferred` is replaced by a local so the count can always be written.
    const uint8_t cdb[kShortCdb] = {0x12, 0, 0, 0, static_cast<uint8_t>(length)};
    uint32_t ignored = 0;
    return scsiPassThroughIn(devicePath(entry), cdb, kShortCdb, buffer, length,
                             transferred != nullptr ? transferred : &ignored);
}

// Saves the scratch bytes, writes the pattern, reads it back and compares. If the first read fails
// nothing is written, and if the write fails it returns at once without the restore.
int memoryProbe(const BridgeEntry* entry) {
    uint8_t saved[kProbeLength] = {};
    if (readBridgeMemory(entry, saved, kProbeScratchAddress, kProbeLength) != 1) return 0;
    if (writeBridgeMemory(entry, kProbePattern, kProbeScratchAddress, kProbeLength) != 1) return 0;
    uint8_t readBack[kProbeLength] = {};
    const bool passed = readBridgeMemory(entry, readBack, kProbeScratchAddress, kProbeLength) == 1 &&
                        std::memcmp(readBack, kProbePattern, kProbeLength) == 0;
    // The scratch location is the bridge's own: give it back whatever happened.
    writeBridgeMemory(entry, saved, kProbeScratchAddress, kProbeLength);
    return passed ? 1 : 0;
}

// The INQUIRY must return exactly 40 bytes. Bytes 36 and 37 reading "h7" accept the bridge at
// once; any other answer falls back to the memory probe, which writes to the bridge.
int isOurBridge(const BridgeEntry* entry) {
    uint8_t data[kInquiryLength] = {};
    uint32_t transferred = 0;
    if (inquiry(entry, data, kInquiryLength, &transferred) != 1) return 0;
    if (transferred != kInquiryLength) return 0;
    if (data[36] == 'h' && data[37] == '7') return 1;
    return memoryProbe(entry);
}

int vendorModeCommand(const BridgeEntry* entry) {
    if (entry == nullptr) return 0;
    // A vendor out-command with no data phase: only the CDB carries the mode bytes.
    const uint8_t cdb[kShortCdb] = {0xFF, 0x04, kModeCommandBytes[0], kModeCommandBytes[1],
                                    kModeCommandBytes[2]};
    uint32_t transferred = 0;
    return scsiPassThroughOut(devicePath(entry), cdb, kShortCdb, nullptr, 0, &transferred);
}

int ataTaskFileByName(const char* name, const TaskFile* taskFile, uint8_t* buffer, uint32_t length) {
    return byName(name,
                  [&](const BridgeEntry* entry) { return ataTaskFile(entry, taskFile, buffer, length); });
}

int inquiryByName(const char* name, uint8_t* buffer, uint32_t length) {
    return byName(name, [&](const BridgeEntry* entry) {
        uint32_t transferred = 0;
        return inquiry(entry, buffer, length, &transferred);
    });
}

// The buffer is passed straight through and the transferred count is dropped, so a result of 1
// means only that the pass-through call itself returned 1.
int sendCdbByName(const char* name, int dataIn, const uint8_t* cdb, int cdbLength, uint8_t* buffer,
                  uint32_t length) {
    return byName(name, [&](const BridgeEntry* entry) {
        uint32_t transferred = 0;
        if (dataIn != 0)
            return scsiPassThroughIn(devicePath(entry), cdb, cdbLength, buffer, length, &transferred);
        return scsiPassThroughOut(devicePath(entry), cdb, cdbLength, buffer, length, &transferred);
    });
}

// Builds the same CDB bytes as memoryCommand's read, but through taskFileCdb. The address's high
// byte travels as SectorCount (byte 6) and its low byte as LbaLow (byte 7), and the length gets 24
// bits instead of 16.
int readBridgeMemoryByName(const char* name, uint8_t* buffer, uint16_t address, uint32_t length) {
    TaskFile taskFile{};
    taskFile.DataIn = 1;
    taskFile.Length = static_cast<int32_t>(length);
    taskFile.SectorCount = static_cast<uint16_t>(address >> 8);
    taskFile.LbaLow = static_cast<uint16_t>(address & 0xFF);
    taskFile.Command = kMemoryRead;
    uint8_t cdb[kShortCdb];
    taskFileCdb(taskFile, cdb);
    return readInFull(name, cdb, kShortCdb, buffer, length, length);
}

int identifyByName(const char* name, uint8_t* buffer, int port, int packet) {
    TaskFile taskFile{};
    taskFile.DataIn = 1;
    taskFile.Length = kIdentifyLength;
    // The port chooses the task file's device byte, and `packet` switches between IDENTIFY DEVICE
    // and IDENTIFY PACKET DEVICE; all 512 bytes must arrive.
    taskFile.Device = portDevice(kTaskFilePortDevice, port);
    taskFile.Command = packet != 0 ? kIdentifyPacketDevice : kIdentifyDevice;
    uint8_t cdb[kShortCdb];
    taskFileCdb(taskFile, cdb);
    return readInFull(name, cdb, kShortCdb, buffer, kIdentifyLength, kIdentifyLength);
}

// Compares INQUIRY bytes 36 to 39 with the known four-character codes. The buffer starts zeroed,
// so a failed or short reply matches no entry and gives kChipUnknown.
uint16_t chipKind(const char* name) {
    uint8_t data[kInquiryLength] = {};
    if (inquiryByName(name, data, kInquiryLength) != 1) return kChipUnknown;
    struct Known {
        char text[4];
        ChipKind kind;
    };
    static constexpr Known kKnown[] = {{{'h', '7', '6', '5'}, kChipH765},
                                       {{'h', '7', '6', '6'}, kChipH766},
                                       {{'h', '7', '6', '9'}, kChipH769},
                                       {{'h', '7', '1', '2'}, kChipH712},
                                       {{'h', '7', '1', '6'}, kChipH716}};
    for (const Known& known : kKnown)
        if (std::memcmp(data + 36, known.text, sizeof(known.text)) == 0) return known.kind;
    return kChipUnknown;
}

int readMetadataSector(const char* name, uint8_t* buffer, uint32_t lastLba, int port) {
    uint8_t cdb[kLongCdb];
    metadataCdb(cdb, false, lastLba, port);
    return readInFull(name, cdb, kLongCdb, buffer, kSectorSize, kSectorSize);
}

int writeMetadataSector(const char* name, const uint8_t* buffer, uint32_t lastLba, int port) {
    uint8_t cdb[kLongCdb];
    metadataCdb(cdb, true, lastLba, port);
    // An out-command only reads its buffer.
    return sendCdbByName(name, 0, cdb, kLongCdb, const_cast<uint8_t*>(buffer), kSectorSize) == 1 ? 1 : 0;
}

// This is ATA PASS-THROUGH(12) in its non-data form. Byte 8 selects the port's device and byte 9
// is FLUSH CACHE, so nothing is transferred.
int flushCache(const char* name, int port) {
    const uint8_t cdb[kShortCdb] = {0xA1, 0x06, 0, 0, 0, 0, 0, 0, portDevice(kAtaPassThroughPortDevice, port),
                                    0xE7};
    return sendCdbByName(name, 0, cdb, kShortCdb, nullptr, 0) == 1 ? 1 : 0;
}

// The block count is length / 512, rounded down. A 1000-byte read asks for one sector, must
// receive 512 bytes and leaves bytes 512 to 999 zero. Under 512 bytes no block is asked for and
// none need arrive.
int readSectors(const char* name, uint32_t lba, uint8_t* buffer, uint32_t length) {
    const uint32_t blocks = length / kSectorSize;
    // READ(10) padded with two zero bytes to the bridge's 12-byte blocks.
    const uint8_t cdb[kShortCdb] = {0x28,
                                    0,
                                    static_cast<uint8_t>(lba >> 24),
                                    static_cast<uint8_t>(lba >> 16),
                                    static_cast<uint8_t>(lba >> 8),
                                    static_cast<uint8_t>(lba),
                                    0,
                                    static_cast<uint8_t>(blocks >> 8),
                                    static_cast<uint8_t>(blocks)};
    // What the device is asked for is whole sectors; the rest of the buffer stays zero.
    return readInFull(name, cdb, kShortCdb, buffer, length, blocks * kSectorSize);
}

int readInfoBlock(const char* name, uint8_t* buffer, uint32_t length, uint32_t* reportedLength) {
    // A null buffer is accepted only together with a length of 0.
    if (buffer == nullptr && length != 0) return 0;
    if (length != 0) std::memset(buffer, 0, length);
    const uint8_t cdb[kShortCdb] = {0xE0, kInfoCodeBytes[0], kInfoCodeBytes[1]};
    if (sendCdbByName(name, 1, cdb, kShortCdb, buffer, length) != 1) return 0;
    // Trailing zeros are not part of the reply, but at least 12 bytes are.
    const uint32_t countable = length > kInfoMinimumReport ? length - kInfoMinimumReport : 0;
    uint32_t trailingZeros = 0;
    while (trailingZeros < countable && buffer[length - 1 - trailingZeros] == 0) ++trailingZeros;
    // With a 16-byte buffer at most 4 trailing zeros are trimmed. A reply whose last 6 bytes are
    // zero reports 12, and one ending in a non-zero byte reports 16.
    if (reportedLength != nullptr) *reportedLength = length - trailingZeros;
    return 1;
}

// Always returns -1, and both the send's result and the reply are dropped, so calling it only
// sends the command to the device.
int readVendorId(const char* name) {
    // The identifier is read but nothing uses it yet.
    uint8_t reply[kSectorSize] = {};
    const uint8_t cdb[kShortCdb] = {0xFF, 0x04, 0x3A, 0x0C};
    sendCdbByName(name, 1, cdb, kShortCdb, reply, sizeof(reply));
    return -1;
}
