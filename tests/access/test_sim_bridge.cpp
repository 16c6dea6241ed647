// The emulated bridge's answers, byte for byte where the command set gives
// the bytes, and the commands it rejects.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <numeric>
#include <vector>

#include "access/commands.h"
#include "access/platform/sim/emulated_bridge.h"
#include "access/platform/sim/enclosure_loader.h"
#include "tests/support/temp_dir.h"

namespace {

using hvplatform::Direction;
using hvplatform::PassThroughResult;
using hvplatform::sim::BridgeConfig;
using hvplatform::sim::EmulatedBridge;
using hvplatform::sim::PortConfig;
using Bytes = std::vector<uint8_t>;

// Describes a disk on a port. The default of 1'000'001 sectors gives a last LBA of 1'000'000. The
// identify test below expects serial and model back as 20- and 40-byte fields.
PortConfig disk(int port, uint64_t sectors = 1'000'001, std::string model = "HV TEST DISK MODEL",
                std::string serial = "SER-0123456789") {
    PortConfig p;
    p.port = port;
    p.model = std::move(model);
    p.serial = std::move(serial);
    p.sectors = sectors;
    return p;
}

// Marks the port as a packet device. The tests expect it to answer the packet identify and to
// refuse IDENTIFY DEVICE, sector reads, sector writes and flushes.
PortConfig packet(int port) {
    PortConfig p;
    p.port = port;
    p.model = "HV TEST OPTICAL";
    p.serial = "OPT1";
    p.packet = true;
    return p;
}

// The four info bytes come back in bytes 4 to 7 of the vendor information reply.
BridgeConfig bridgeWith(std::vector<PortConfig> ports, std::string chip = "h712") {
    BridgeConfig config;
    config.chip = std::move(chip);
    config.serial = "0001";
    config.info = {0x12, 0x34, 0x0A, 0x05};
    config.ports = std::move(ports);
    return config;
}

// A bridge with its images in a folder of its own.
class Rig {
public:
    // Points each port at its own image, portN.img, inside the rig's temporary folder before
    // opening the bridge, so fileBytes can later read the same files. If the open fails, the error
    // is reported through EXPECT_TRUE and bridge_ stays empty.
    explicit Rig(BridgeConfig config) {
        for (auto& port : config.ports) port.image = dir_ / ("port" + std::to_string(port.port) + ".img");
        std::string error;
        bridge_ = hvplatform::sim::openEmulatedBridge(config, 0, error);
        EXPECT_TRUE(bridge_) << error;
    }

    // Sends a block whose data flows to the host into buffer. The buffer's size is the transfer
    // length that the bridge checks against the block.
    PassThroughResult in(const Bytes& cdb, Bytes& buffer) {
        return bridge_->execute(cdb.data(), cdb.size(), Direction::In, buffer.data(),
                                static_cast<uint32_t>(buffer.size()));
    }
    // Sends data to the bridge. The default empty buffer passes length 0, for commands that must
    // move no data.
    PassThroughResult out(const Bytes& cdb, Bytes buffer = {}) {
        return bridge_->execute(cdb.data(), cdb.size(), Direction::Out, buffer.data(),
                                static_cast<uint32_t>(buffer.size()));
    }
    // Runs a command only for its success flag, with a zeroed buffer of the given length. The
    // direction and length can therefore be set against what the block asks for.
    bool accepts(const Bytes& cdb, Direction direction, uint32_t length) {
        Bytes buffer(length);
        return bridge_->execute(cdb.data(), cdb.size(), direction, buffer.data(), length).ok;
    }

    // Reads the image file directly, bypassing the bridge, to prove that a write reached byte
    // offset lba * 512. A short read fails the expectation, and the missing bytes stay zero.
    Bytes fileBytes(int port, uint64_t offset, std::size_t length) const {
        Bytes bytes(length);
        const auto path = dir_ / ("port" + std::to_string(port) + ".img");
        const int fd = ::open(path.c_str(), O_RDONLY);
        EXPECT_EQ(::pread(fd, bytes.data(), length, static_cast<off_t>(offset)),
                  static_cast<ssize_t>(length));
        ::close(fd);
        return bytes;
    }

    EmulatedBridge& bridge() { return *bridge_; }

private:
    // dir_ is declared before bridge_, so dir_ is constructed first and exists when the
    // constructor body names images inside it. Members are destroyed in reverse order, so bridge_
    // goes before dir_.
    hvtest::TempDir dir_;
    std::unique_ptr<EmulatedBridge> bridge_;
};

// Builds an INQUIRY in a 12-byte block, with the allocation length in byte 4.
Bytes inquiryCdb(uint8_t allocation) { return {0x12, 0, 0, 0, allocation, 0, 0, 0, 0, 0, 0, 0}; }

// Bytes 2 to 4 hold a big-endian byte count: 0x000200 is 512, and 0x000100 is 256. Byte 10 selects
// the device and byte 11 carries the command.
Bytes identifyCdb(uint8_t device, uint8_t command) {
    return {0xDF, 0x10, 0x00, 0x02, 0x00, 0, 0, 0, 0, 0, device, command};
}

// Byte 1 is 0x10 for a read and 0x00 for a write. Bytes 2 to 4 hold the length and bytes 6 and 7
// the address, both big-endian, and byte 11 depends on the direction. For example, reading 4 bytes
// at 0x1980 gives 00 00 04 in bytes 2 to 4 and 19 80 in bytes 6 and 7.
Bytes memoryCdb(bool read, uint16_t address, uint32_t length) {
    return {0xDF,
            uint8_t(read ? 0x10 : 0x00),
            uint8_t(length >> 16),
            uint8_t(length >> 8),
            uint8_t(length),
            0,
            uint8_t(address >> 8),
            uint8_t(address),
            0,
            0,
            0,
            uint8_t(read ? 0xFD : 0xFE)};
}

// Gives the device byte for each port, used by the sector and flush blocks. The sector test shows
// that a value matching no port, 0x60, is refused.
uint8_t ataDevice(int port) { return port == 0 ? 0x40 : port == 1 ? 0x50 : 0xC0; }

// The metadata sector command; 48-bit LBA in bytes 7 to 12.
Bytes sectorCdb(bool write, uint64_t lba, int port) {
    // The LBA bytes are interleaved. Byte 7 holds bits 24-31, byte 8 bits 0-7, byte 9 bits 32-39,
    // byte 10 bits 8-15, byte 11 bits 40-47 and byte 12 bits 16-23. Byte 6 asks for one sector.
    // For LBA 2^32 + 7, byte 8 is 7, byte 9 is 1 and the rest are 0.
    return {0x85,
            uint8_t(write ? 0x0B : 0x09),
            uint8_t(write ? 0x03 : 0x0B),
            0,
            0,
            0,
            1,
            uint8_t(lba >> 24),
            uint8_t(lba),
            uint8_t(lba >> 32),
            uint8_t(lba >> 8),
            uint8_t(lba >> 40),
            uint8_t(lba >> 16),
            ataDevice(port),
            uint8_t(write ? 0x34 : 0x24),
            0};
}

// Builds a flush with the device byte at offset 8 and 0xE7 at offset 9. The test expects this
// command to move no data.
Bytes flushCdb(int port) { return {0xA1, 0x06, 0, 0, 0, 0, 0, 0, ataDevice(port), 0xE7, 0, 0}; }

// Reads word w little-endian from bytes 2w and 2w+1, the byte order the identify data uses.
uint16_t word(const Bytes& data, std::size_t w) {
    return static_cast<uint16_t>(data[2 * w] | (data[2 * w + 1] << 8));
}

// Pads the text with spaces to width, then swaps each byte pair, so "WD" becomes 'D','W'. Every
// call passes an even width.
Bytes ataOrder(const std::string& text, std::size_t width) {
    std::string padded = text;
    padded.resize(width, ' ');
    Bytes out(width);
    for (std::size_t i = 0; i < width; i += 2) {
        out[i] = static_cast<uint8_t>(padded[i + 1]);
        out[i + 1] = static_cast<uint8_t>(padded[i]);
    }
    return out;
}

// Fills a sector with seed + 13i mod 256. Two different seeds differ by a fixed nonzero amount, so
// their sectors differ at every byte.
Bytes pattern(uint8_t seed) {
    Bytes b(512);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(seed + i * 13);
    return b;
}

// The transferred length is the smaller of the allocation length and kInquirySize: 40 and 36 come
// back whole, 96 yields kInquirySize, and 0 moves nothing. When at least 40 bytes arrive, the chip
// name sits in bytes 36 to 39.
TEST(EmulatedBridgeInquiry, ReportsTheChipAndTransfersWhatWasAskedUpToItsSize) {
    struct Case {
        uint8_t allocation;
        uint32_t transferred;
    };
    for (const Case c : {Case{40, 40}, Case{36, 36}, Case{96, EmulatedBridge::kInquirySize}, Case{0, 0}}) {
        Rig rig(bridgeWith({}, "h716"));
        Bytes reply(96, 0xEE);
        const auto r = rig.in(inquiryCdb(c.allocation), reply);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.transferred, c.transferred) << int(c.allocation);
        if (c.transferred >= 40) {
            EXPECT_EQ(std::string(reply.begin() + 36, reply.begin() + 40), "h716");
        }
    }
    // Presenting the bridge as optical changes the device type byte. The same INQUIRY sent in the
    // host-to-device direction is refused.
    BridgeConfig optical = bridgeWith({});
    optical.presentsAs = hvplatform::sim::PresentsAs::Optical;
    Rig rig(optical);
    Bytes reply(40);
    ASSERT_TRUE(rig.in(inquiryCdb(40), reply).ok);
    EXPECT_EQ(reply[0], 0x05);  // CD/DVD device
    EXPECT_FALSE(rig.accepts(inquiryCdb(40), Direction::Out, 40));
}

// Each single-port case gives that port's bits, and a bridge with several ports ORs them together.
// For example, 0x04 | 0x40 | 0x08 = 0x4C, and 0x05 | 0x40 | 0x0A = 0x4F.
TEST(EmulatedBridgeMemory, PortStatusRegisterHoldsTheBitsOfThePorts) {
    struct Case {
        std::vector<PortConfig> ports;
        uint8_t status;
    };
    const Case cases[] = {
        {{}, 0x00},
        {{disk(0)}, 0x04},
        {{disk(1)}, 0x40},
        {{disk(2)}, 0x08},
        {{packet(0)}, 0x05},
        {{packet(1)}, 0x50},
        {{packet(2)}, 0x0A},
        {{disk(0), disk(1), disk(2)}, 0x4C},
        {{packet(0), disk(1), packet(2)}, 0x4F},
    };
    for (const auto& c : cases) {
        Rig rig(bridgeWith(c.ports));
        Bytes reply(2, 0xEE);  // a 1-byte read arrives with a 2-byte transfer
        const auto r = rig.in(memoryCdb(true, kPortStatusAddress, 1), reply);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.transferred, 1u);
        EXPECT_EQ(reply[0], c.status) << "expected " << int(c.status);
        // The register value read over the command must match the bridge's own portStatus().
        EXPECT_EQ(rig.bridge().portStatus(), c.status);
    }
}

// The scratch area reads zero at the start. When memoryProbe is false, a write is still accepted,
// but a later read returns the zeros saved before it.
TEST(EmulatedBridgeMemory, ScratchHoldsWhatIsWrittenUnlessTheProbeFails) {
    const Bytes probe(std::begin(kProbePattern), std::end(kProbePattern));
    for (bool holds : {true, false}) {
        BridgeConfig config = bridgeWith({disk(0)});
        config.memoryProbe = holds;
        Rig rig(config);
        Bytes saved(4, 0xEE);
        ASSERT_TRUE(rig.in(memoryCdb(true, kProbeScratchAddress, 4), saved).ok);
        EXPECT_EQ(saved, Bytes(4, 0));
        ASSERT_TRUE(rig.out(memoryCdb(false, kProbeScratchAddress, 4), probe).ok);
        Bytes back(4);
        ASSERT_TRUE(rig.in(memoryCdb(true, kProbeScratchAddress, 4), back).ok);
        EXPECT_EQ(back, holds ? probe : saved);
    }
    Rig rig(bridgeWith({disk(0)}));
    // Writing the port status register is accepted but does not change it. The register keeps
    // 0x04, the value for the one disk on port 0.
    EXPECT_TRUE(rig.out(memoryCdb(false, kPortStatusAddress, 1), Bytes{0xFF, 0}).ok);
    EXPECT_EQ(rig.bridge().memory(kPortStatusAddress, 1), Bytes{0x04});  // not stored
    Bytes reply(4);
    EXPECT_FALSE(rig.in(memoryCdb(true, 0xFFFE, 4), reply).ok);                // past the memory's end
    EXPECT_FALSE(rig.accepts(memoryCdb(true, 0x1980, 4), Direction::Out, 4));  // direction against byte 1
    EXPECT_FALSE(rig.accepts(memoryCdb(true, 0x1980, 8), Direction::In, 4));   // longer than the buffer
}

// Words 60-61 hold the sector count capped at 0x0FFFFFFF. 1'048'576 therefore passes through,
// while 3'907'029'168 and 2^33 + 5 are both capped. Words 100 to 103 carry the full 48-bit count
// in every case.
TEST(EmulatedBridgeIdentify, AnswersSerialModelAndSectorCountInAtaLayout) {
    struct Case {
        uint64_t sectors;
        uint32_t words60;
    };
    for (const Case c : {Case{1'048'576, 1'048'576}, Case{3'907'029'168ull, 0x0FFFFFFF},
                         Case{(uint64_t{1} << 33) + 5, 0x0FFFFFFF}}) {
        SCOPED_TRACE(c.sectors);
        Rig rig(bridgeWith({disk(1, c.sectors, "WDC WD10EZEX-00BN5A0", "WD-WCC3F1234567")}));
        Bytes data(512);
        // The block of port 1 reads DF 10 00 02 00 00 00 00 00 00 10 EC.
        const auto r = rig.in({0xDF, 0x10, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0xEC}, data);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.transferred, 512u);
        EXPECT_EQ(word(data, 0) & 0x8000, 0);  // an ATA device
        EXPECT_EQ(Bytes(data.begin() + 20, data.begin() + 40), ataOrder("WD-WCC3F1234567", 20));
        EXPECT_EQ(Bytes(data.begin() + 54, data.begin() + 94), ataOrder("WDC WD10EZEX-00BN5A0", 40));
        // Forms a 32-bit value with word 60 as the low half and word 61 as the high half.
        EXPECT_EQ(word(data, 60) | (uint32_t{word(data, 61)} << 16), c.words60);
        uint64_t count48 = 0;
        // Shifts the words in from 103 down to 100, 16 bits at a time, so word 100 ends up lowest.
        for (int w = 3; w >= 0; --w)
            count48 = (count48 << 16) | word(data, 100 + static_cast<std::size_t>(w));
        EXPECT_EQ(count48, c.sectors);
        // The 512 bytes must sum to a multiple of 256.
        EXPECT_EQ(std::accumulate(data.begin(), data.end(), 0u) & 0xFF, 0u);  // integrity word
    }
}

// In this rig, device byte 0x00 reaches the disk on port 0, 0x10 the packet device on port 1, and
// 0x80 the failing disk on port 2. Device byte 0x20 reaches no port.
TEST(EmulatedBridgeIdentify, RejectsTheWrongCommandEmptyPortsAndFaults) {
    PortConfig failing = disk(2);
    failing.failIdentify = true;
    Rig rig(bridgeWith({disk(0), packet(1), failing}));
    Bytes data(512);
    EXPECT_TRUE(rig.in(identifyCdb(0x00, 0xEC), data).ok);
    EXPECT_FALSE(rig.in(identifyCdb(0x00, 0xA1), data).ok);  // a disk has no packet identify
    ASSERT_TRUE(rig.in(identifyCdb(0x10, 0xA1), data).ok);
    EXPECT_EQ(word(data, 0) >> 14, 2);  // an ATAPI device
    // The packet device's identify data reports no 28-bit sector count.
    EXPECT_EQ(word(data, 60) | word(data, 61), 0);
    EXPECT_FALSE(rig.in(identifyCdb(0x10, 0xEC), data).ok);  // a packet device aborts IDENTIFY DEVICE
    EXPECT_FALSE(rig.in(identifyCdb(0x80, 0xEC), data).ok);  // failIdentify
    EXPECT_FALSE(rig.in(identifyCdb(0x20, 0xEC), data).ok);  // no port
    // The second rig has a disk only on port 0. An empty port 1 is refused, and so is a 256-byte
    // buffer or a 256-byte request where 512 is expected.
    Rig empty(bridgeWith({disk(0)}));
    EXPECT_FALSE(empty.in(identifyCdb(0x10, 0xEC), data).ok);
    Bytes half(256);
    EXPECT_FALSE(empty.in(identifyCdb(0x00, 0xEC), half).ok);
    Bytes shortCount = identifyCdb(0x00, 0xEC);
    shortCount[3] = 0x01;  // 256 bytes asked
    EXPECT_FALSE(empty.in(shortCount, data).ok);
}

// Each port writes a distinct pattern 14 sectors below its last LBA, where the metadata sector
// lies. The test checks the image file at lba * 512 directly, then reads the sector back through
// the bridge. For port 1 that is LBA 1'999'986, at byte offset 1'023'992'832.
TEST(EmulatedBridgeSectors, MetadataSectorWritesAndReadsTheImageAtItsLba) {
    Rig rig(bridgeWith({disk(0, 1'000'001), disk(1, 2'000'001), disk(2, 500'001)}));
    const uint64_t lastLba[3] = {1'000'000, 2'000'000, 500'000};
    for (int port = 0; port < 3; ++port) {
        SCOPED_TRACE(port);
        const uint64_t lba = lastLba[port] - 14;
        const Bytes sector = pattern(static_cast<uint8_t>(port + 1));
        const auto w = rig.out(sectorCdb(true, lba, port), sector);
        EXPECT_TRUE(w.ok);
        EXPECT_EQ(w.transferred, 512u);
        EXPECT_EQ(rig.fileBytes(port, lba * 512, 512), sector);
        Bytes back(512);
        ASSERT_TRUE(rig.in(sectorCdb(false, lba, port), back).ok);
        EXPECT_EQ(back, sector);
        EXPECT_TRUE(rig.out(flushCdb(port)).ok);
    }
    Bytes buffer(512);
    // Port 0 has 1'000'001 sectors, so LBA 1'000'001 lies one past its last sector.
    EXPECT_FALSE(rig.in(sectorCdb(false, 1'000'001, 0), buffer).ok);  // past the last LBA
    EXPECT_FALSE(rig.accepts(sectorCdb(false, 0, 0), Direction::Out, 512));
    EXPECT_FALSE(rig.accepts(sectorCdb(true, 0, 0), Direction::In, 512));
    Bytes twoSectors = sectorCdb(false, 0, 0);
    // A count of two sectors is refused, even with a 512-byte buffer.
    twoSectors[6] = 2;
    EXPECT_FALSE(rig.in(twoSectors, buffer).ok);
    Bytes wrongDevice = sectorCdb(false, 0, 0);
    // 0x60 matches no port's device byte.
    wrongDevice[13] = 0x60;
    EXPECT_FALSE(rig.in(wrongDevice, buffer).ok);
    EXPECT_FALSE(rig.out(flushCdb(0), Bytes(4)).ok);  // FLUSH CACHE moves no data
}

// A disk of 2^33 sectors makes LBA 2^32 + 7 valid. The write lands at the right offset only if bit
// 32, carried in byte 9 of the block, is used.
TEST(EmulatedBridgeSectors, FortyEightBitLbaReachesBeyondFourGigasectors) {
    Rig rig(bridgeWith({disk(2, (uint64_t{1} << 33))}));
    const uint64_t lba = (uint64_t{1} << 32) + 7;
    const Bytes sector = pattern(9);
    ASSERT_TRUE(rig.out(sectorCdb(true, lba, 2), sector).ok);
    EXPECT_EQ(rig.fileBytes(2, lba * 512, 512), sector);
}

// failReads refuses only reads, and failWrites refuses writes and flushes. A packet port refuses
// both sector reads and flushes, and so does a bridge with no ports.
TEST(EmulatedBridgeSectors, FaultsAndEmptyOrPacketPortsAreRejected) {
    PortConfig noReads = disk(0);
    noReads.failReads = true;
    PortConfig noWrites = disk(1);
    noWrites.failWrites = true;
    Rig rig(bridgeWith({noReads, noWrites, packet(2)}));
    Bytes buffer(512);
    EXPECT_FALSE(rig.in(sectorCdb(false, 10, 0), buffer).ok);
    EXPECT_TRUE(rig.out(sectorCdb(true, 10, 0), buffer).ok);
    EXPECT_TRUE(rig.in(sectorCdb(false, 10, 1), buffer).ok);
    EXPECT_FALSE(rig.out(sectorCdb(true, 10, 1), buffer).ok);
    EXPECT_FALSE(rig.out(flushCdb(1)).ok);
    EXPECT_FALSE(rig.in(sectorCdb(false, 10, 2), buffer).ok);
    EXPECT_FALSE(rig.out(flushCdb(2)).ok);
    Rig empty(bridgeWith({}));
    EXPECT_FALSE(empty.in(sectorCdb(false, 0, 0), buffer).ok);
    EXPECT_FALSE(empty.out(flushCdb(0)).ok);
}

// Port 0 holds a packet device, so READ(10) of LBA 0 returns port 1's sector: the lowest-numbered
// disk, not port 2. Bytes 7 and 8 of the block give a length of one sector, and a 256-byte buffer
// is refused.
TEST(EmulatedBridgeSectors, ReadTenOfSectorZeroReadsTheLowestDisk) {
    Rig rig(bridgeWith({packet(0), disk(1), disk(2)}));
    const Bytes port1 = pattern(1);
    ASSERT_TRUE(rig.out(sectorCdb(true, 0, 1), port1).ok);
    ASSERT_TRUE(rig.out(sectorCdb(true, 0, 2), pattern(2)).ok);
    Bytes sector(512);
    const auto r = rig.in({0x28, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0, 0, 0}, sector);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.transferred, 512u);
    EXPECT_EQ(sector, port1);
    Bytes small(256);
    EXPECT_FALSE(rig.in({0x28, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0, 0, 0}, small).ok);
    Rig none(bridgeWith({packet(0)}));
    EXPECT_FALSE(none.in({0x28, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0, 0, 0}, sector).ok);
}

// The reply echoes the two code bytes, then two zero bytes, then the configured info 12 34 0A 05,
// then zeros up to 16 bytes. Other code bytes are refused.
TEST(EmulatedBridgeVendor, InformationReplyEchoesTheCodeBytesAndCarriesInfo) {
    Rig rig(bridgeWith({disk(0)}));
    Bytes reply(16, 0xEE);
    const Bytes cdb = {0xE0, kInfoCodeBytes[0], kInfoCodeBytes[1], 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const auto r = rig.in(cdb, reply);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.transferred, 16u);
    const Bytes expected = {
        kInfoCodeBytes[0], kInfoCodeBytes[1], 0, 0, 0x12, 0x34, 0x0A, 0x05, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(reply, expected);
    EXPECT_FALSE(rig.in({0xE0, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0}, reply).ok);
}

// The identifier query needs a 512-byte buffer. The mode command needs the exact code bytes and
// must carry no data.
TEST(EmulatedBridgeVendor, IdentifierQueryAndModeCommand) {
    Rig rig(bridgeWith({disk(0)}));
    Bytes reply(512, 0xEE);
    const auto r = rig.in({0xFF, 0x04, 0x3A, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0}, reply);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.transferred, 512u);
    const Bytes mode = {
        0xFF, 0x04, kModeCommandBytes[0], kModeCommandBytes[1], kModeCommandBytes[2], 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(rig.out(mode).ok);
    EXPECT_FALSE(rig.out(mode, Bytes(4)).ok);  // the mode command moves no data
    EXPECT_FALSE(rig.out({0xFF, 0x04, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}).ok);
    Bytes small(16);
    EXPECT_FALSE(rig.in({0xFF, 0x04, 0x3A, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0}, small).ok);
}

// With the chip names x123 and h799, INQUIRY is always answered. Memory, identify and both vendor
// commands succeed only when memoryProbe is set.
TEST(EmulatedBridgeVendor, ForeignChipAnswersVendorCommandsOnlyWithAWorkingProbe) {
    const Bytes info = {0xE0, kInfoCodeBytes[0], kInfoCodeBytes[1], 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes query = {0xFF, 0x04, 0x3A, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0};
    for (const char* chip : {"x123", "h799"}) {
        for (bool probe : {false, true}) {
            SCOPED_TRACE(std::string(chip) + (probe ? " with probe" : " without probe"));
            BridgeConfig config = bridgeWith({disk(0)}, chip);
            config.memoryProbe = probe;
            Rig rig(config);
            Bytes reply(512);
            EXPECT_TRUE(rig.in(inquiryCdb(40), reply).ok);
            EXPECT_EQ(rig.accepts(memoryCdb(true, kPortStatusAddress, 1), Direction::In, 2), probe);
            EXPECT_EQ(rig.accepts(identifyCdb(0x00, 0xEC), Direction::In, 512), probe);
            EXPECT_EQ(rig.accepts(info, Direction::In, 16), probe);
            EXPECT_EQ(rig.accepts(query, Direction::In, 512), probe);
        }
    }
}

// An unresponsive bridge refuses every kind of command, INQUIRY included.
TEST(EmulatedBridgeFaults, UnresponsiveRejectsEverything) {
    BridgeConfig config = bridgeWith({disk(0)});
    config.unresponsive = true;
    Rig rig(config);
    EXPECT_FALSE(rig.accepts(inquiryCdb(40), Direction::In, 40));
    EXPECT_FALSE(rig.accepts(memoryCdb(true, kPortStatusAddress, 1), Direction::In, 2));
    EXPECT_FALSE(rig.accepts(identifyCdb(0x00, 0xEC), Direction::In, 512));
    EXPECT_FALSE(rig.accepts(sectorCdb(false, 0, 0), Direction::In, 512));
    EXPECT_FALSE(rig.accepts({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, Direction::In, 512));
    EXPECT_FALSE(rig.accepts(flushCdb(0), Direction::Out, 0));
}

// The 30 ms delay is spent even when the bridge then refuses the command.
TEST(EmulatedBridgeFaults, LatencyComesBeforeEveryCommand) {
    BridgeConfig config = bridgeWith({disk(0)});
    config.latencyMs = 30;
    for (bool unresponsive : {false, true}) {
        BridgeConfig s = config;
        s.unresponsive = unresponsive;
        Rig r(s);
        const auto start = std::chrono::steady_clock::now();
        r.accepts(inquiryCdb(40), Direction::In, 40);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    }
}

// Refused blocks: an opcode the bridge does not answer, a 10-byte 0xDF block, an unknown byte 1,
// an unknown command in byte 11, and an empty block.
TEST(EmulatedBridgeFaults, UnknownCommandsAndMalformedBlocksAreRejected) {
    Rig rig(bridgeWith({disk(0)}));
    EXPECT_FALSE(rig.accepts({0x00, 0, 0, 0, 0, 0}, Direction::In, 0));  // TEST UNIT READY is not answered
    EXPECT_FALSE(
        rig.accepts({0xDF, 0x10, 0, 0, 4, 0, 0x19, 0x80, 0, 0}, Direction::In, 4));  // 10-byte task file
    EXPECT_FALSE(rig.accepts({0xDF, 0x20, 0, 0, 4, 0, 0x19, 0x80, 0, 0, 0, 0xFD}, Direction::In, 4));
    EXPECT_FALSE(rig.accepts({0xDF, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x99}, Direction::In, 0));
    EXPECT_FALSE(rig.accepts({}, Direction::In, 0));
}

}  // namespace
