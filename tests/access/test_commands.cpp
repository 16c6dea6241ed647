// The command set end to end through the emulated bridge: every command
// block byte for byte as it reaches the platform, the by-name lookup, the
// chip identification and identity test, rejected commands and the
// information block's reported length.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "access/bridge_table.h"
#include "access/commands.h"
#include "tests/access/answering_platform.h"

namespace {

using hvplatform::Direction;
using hvplatform::PassThroughResult;
using hvtest::EnclosureBuilder;
using hvtest::PassThroughCall;
using hvtest::SimBridge;
using Command = hvtest::AnsweringPlatform::Command;
using Bytes = std::vector<uint8_t>;

// The name given to the first table entry; every by-name command in these tests resolves it by
// exact string comparison against the entries' Name fields.
const char* const kName = "usb\\vid_4856&pid_0710\\0001";
constexpr uint8_t kAllDisksStatus = 0x4C;  // devices on ports 0, 1 and 2

// Zeroes the whole entry first, so that the copies capped at size minus one always leave a
// terminator and no field keeps a value from an earlier test.
void setBridge(int index, const char* name, const std::string& path) {
    BridgeEntry& entry = bridgeTable[index];
    std::memset(&entry, 0, sizeof(entry));
    std::strncpy(entry.Name, name, sizeof(entry.Name) - 1);
    std::strncpy(entry.Interface.DevicePath, path.c_str(), sizeof(entry.Interface.DevicePath) - 1);
    entry.Bus = kBusUsb;
}

// Builds one emulated bridge reporting `chip` in its INQUIRY reply, with a four-byte information
// value and a device on each of ports 0, 1 and 2; kAllDisksStatus describes this set of ports.
SimBridge threeDisks(std::string chip = "h712") {
    SimBridge bridge;
    bridge.chip = std::move(chip);
    bridge.info = std::array<uint8_t, 4>{1, 2, 3, 4};
    bridge.ports = {hvtest::simDisk(0, 1'000'001), hvtest::simDisk(1, 2'000'001),
                    hvtest::simDisk(2, 3'000'001)};
    return bridge;
}

// The fixture shares the global bridge table and bridgeCount with the code under test, so each
// test installs its enclosure and clears the table count afterwards.
class Commands : public ::testing::Test {
protected:
    std::optional<hvtest::CommandEnclosure> enclosure;
    std::string path;  // the first bridge's interface path

    // By default one bridge with an "h712" chip becomes table entry 0 under kName.
    void SetUp() override { install(EnclosureBuilder{}.add(threeDisks())); }
    void TearDown() override {
        // The table is global: without this reset, entries from this test would still be found by
        // name in the next one.
        bridgeCount = 0;
        enclosure.reset();
    }

    // The enclosure's bridges as the device table's entries 0, 1, ...; the
    // first named kName.
    void install(const EnclosureBuilder& builder) {
        enclosure.reset();
        enclosure.emplace(builder);
        path = enclosure->diskInterface(0);
        // ASSERT in a void helper only returns from the helper, so a failure here leaves the test
        // running on a half-built table.
        ASSERT_FALSE(path.empty());
        for (std::size_t i = 0; i < builder.bridges.size(); ++i)
            setBridge(static_cast<int>(i), i == 0 ? kName : "other", enclosure->diskInterface(i));
        // The count is set only after every entry is filled, so a lookup never sees an entry that
        // is still empty.
        bridgeCount = static_cast<int32_t>(builder.bridges.size());
        // Commands sent while building the enclosure are dropped, so calls() shows only what the
        // test itself sends.
        enclosure->recorder().clear();
    }

    std::vector<PassThroughCall> calls() const { return enclosure->recorder().passThroughs(); }
    // Replaces the hook that may answer a command before the emulated bridge does; returning
    // nullopt from it leaves the command to the emulation.
    void answer(hvtest::AnsweringPlatform::Answer answer) {
        enclosure->answering().answer = std::move(answer);
    }
    // Answers INQUIRY with `chip` in bytes 36 to 39 and `transferred` bytes.
    void answerInquiry(const char* chip, uint32_t transferred = 40, bool ok = true) {
        answer([=](const Command& c) -> std::optional<PassThroughResult> {
            // Only INQUIRY is intercepted; every other command still reaches the emulated bridge.
            if (c.cdb[0] != 0x12) return std::nullopt;
            // Blank-filled so that a chip shorter than 4 characters is followed by its terminator
            // and then spaces, for example "h7" gives 'h','7',0,' ' in bytes 36 to 39.
            std::memset(c.buffer, ' ', c.length);
            // A chip text shorter than 4 characters ends in its terminator.
            if (c.length >= 40)
                std::memcpy(c.buffer + 36, chip, std::min<std::size_t>(std::strlen(chip) + 1, 4));
            return PassThroughResult{ok, transferred};
        });
    }
};

// One expected command: the call that sends it, its return value, and the block, direction and
// buffer length the platform must receive.
struct BlockCase {
    const char* what;
    std::function<int()> send;
    int answer;
    Bytes cdb;
    Direction direction;
    uint32_t length;
};

TEST_F(Commands, EveryCommandBlockByteForByte) {
    // Static so that the capture-free lambdas in the table can use these objects without capturing
    // them.
    static uint8_t buffer[1024];
    static TaskFile full{};
    full.DataIn = 0;
    full.Length = 0x0A000008;  // only the low 24 bits travel
    // Each of these registers holds more than a byte, yet the expected block carries only its low
    // byte, for example 0x1F1 travels as 0xF1.
    full.Features = 0x1F1;
    full.SectorCount = 0x2F2;
    full.LbaLow = 0x3F3;
    full.LbaMid = 0x4F4;
    full.LbaHigh = 0x5F5;
    full.Device = 0xE0;
    full.Command = 0xC8;
    static const uint8_t custom[12] = {0xAA, 0xBB, 0xCC};
    // Captured by value in the lambdas that take an entry pointer instead of a name.
    const BridgeEntry* entry = &bridgeTable[0];

    // In the expected IDENTIFY blocks, byte 10 is 0x00 for port 0, 0x10 for port 1 and 0x80 for
    // every other port, including 5 and -1. The metadata blocks address the sector 14 before the
    // given last LBA: 1,000,000 (0x0F4240) gives 0x0F4232, 0x123456 gives 0x123448, and 13 wraps
    // to all ones. The READ(10) length byte is 2 for 1024 bytes. A 1-byte memory read goes out
    // with byte 4 set to 1 and a 2-byte buffer.
    const BlockCase cases[] = {
        {"IDENTIFY port 0",
         [] { return identifyByName(kName, buffer, 0, 0); },
         1,
         {0xDF, 0x10, 0x00, 0x02, 0x00, 0, 0, 0, 0, 0, 0x00, 0xEC},
         Direction::In,
         512},
        {"IDENTIFY port 1",
         [] { return identifyByName(kName, buffer, 1, 0); },
         1,
         {0xDF, 0x10, 0x00, 0x02, 0x00, 0, 0, 0, 0, 0, 0x10, 0xEC},
         Direction::In,
         512},
        {"IDENTIFY PACKET port 2 (a disk: rejected)",
         [] { return identifyByName(kName, buffer, 2, 1); },
         0,
         {0xDF, 0x10, 0x00, 0x02, 0x00, 0, 0, 0, 0, 0, 0x80, 0xA1},
         Direction::In,
         512},
        {"IDENTIFY port 5",
         [] { return identifyByName(kName, buffer, 5, 0); },
         1,
         {0xDF, 0x10, 0x00, 0x02, 0x00, 0, 0, 0, 0, 0, 0x80, 0xEC},
         Direction::In,
         512},
        {"IDENTIFY port -1",
         [] { return identifyByName(kName, buffer, -1, 0); },
         1,
         {0xDF, 0x10, 0x00, 0x02, 0x00, 0, 0, 0, 0, 0, 0x80, 0xEC},
         Direction::In,
         512},
        {"task file, every register (rejected)",
         [] { return ataTaskFileByName(kName, &full, buffer, 8); },
         -2,
         {0xDF, 0x00, 0x00, 0x00, 0x08, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xE0, 0xC8},
         Direction::Out,
         8},
        {"port status by name, 1 byte asked as 2",
         [] { return readBridgeMemoryByName(kName, buffer, kPortStatusAddress, 1); },
         1,
         {0xDF, 0x10, 0x00, 0x00, 0x01, 0, 0x72, 0x0F, 0, 0, 0, 0xFD},
         Direction::In,
         2},
        {"memory read",
         [=] { return readBridgeMemory(entry, buffer, 0x1980, 4); },
         1,
         {0xDF, 0x10, 0x00, 0x00, 0x04, 0, 0x19, 0x80, 0, 0, 0, 0xFD},
         Direction::In,
         4},
        {"memory read, 1 byte",
         [=] { return readBridgeMemory(entry, buffer, 0x720F, 1); },
         1,
         {0xDF, 0x10, 0x00, 0x00, 0x01, 0, 0x72, 0x0F, 0, 0, 0, 0xFD},
         Direction::In,
         2},
        {"memory write",
         [=] { return writeBridgeMemory(entry, buffer, 0x1980, 4); },
         1,
         {0xDF, 0x00, 0x00, 0x00, 0x04, 0, 0x19, 0x80, 0, 0, 0, 0xFE},
         Direction::Out,
         4},
        {"INQUIRY",
         [] { return inquiryByName(kName, buffer, 40); },
         1,
         {0x12, 0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0},
         Direction::In,
         40},
        {"metadata read port 0",
         [] { return readMetadataSector(kName, buffer, 1'000'000, 0); },
         1,
         {0x85, 0x09, 0x0B, 0, 0, 0, 1, 0x00, 0x32, 0, 0x42, 0, 0x0F, 0x40, 0x24, 0},
         Direction::In,
         512},
        {"metadata write port 1",
         [] { return writeMetadataSector(kName, buffer, 1'000'000, 1); },
         1,
         {0x85, 0x0B, 0x03, 0, 0, 0, 1, 0x00, 0x32, 0, 0x42, 0, 0x0F, 0x50, 0x34, 0},
         Direction::Out,
         512},
        {"metadata read, last LBA 13 wraps past the disk",
         [] { return readMetadataSector(kName, buffer, 13, 2); },
         0,
         {0x85, 0x09, 0x0B, 0, 0, 0, 1, 0xFF, 0xFF, 0, 0xFF, 0, 0xFF, 0xC0, 0x24, 0},
         Direction::In,
         512},
        {"metadata write port 7",
         [] { return writeMetadataSector(kName, buffer, 0x00123456, 7); },
         1,
         {0x85, 0x0B, 0x03, 0, 0, 0, 1, 0x00, 0x48, 0, 0x34, 0, 0x12, 0xC0, 0x34, 0},
         Direction::Out,
         512},
        {"FLUSH CACHE port 1",
         [] { return flushCache(kName, 1); },
         1,
         {0xA1, 0x06, 0, 0, 0, 0, 0, 0, 0x50, 0xE7, 0, 0},
         Direction::Out,
         0},
        {"FLUSH CACHE port 2",
         [] { return flushCache(kName, 2); },
         1,
         {0xA1, 0x06, 0, 0, 0, 0, 0, 0, 0xC0, 0xE7, 0, 0},
         Direction::Out,
         0},
        {"READ(10)",
         [] { return readSectors(kName, 0x00010203, buffer, 1024); },
         1,
         {0x28, 0, 0x00, 0x01, 0x02, 0x03, 0, 0x00, 0x02, 0, 0, 0},
         Direction::In,
         1024},
        {"READ(10), part of a sector",
         [] { return readSectors(kName, 0, buffer, 700); },
         1,
         {0x28, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0, 0, 0},
         Direction::In,
         700},
        {"information",
         [] { return readInfoBlock(kName, buffer, 16, nullptr); },
         1,
         {0xE0, kInfoCodeBytes[0], kInfoCodeBytes[1], 0, 0, 0, 0, 0, 0, 0, 0, 0},
         Direction::In,
         16},
        {"vendor identifier",
         [] { return readVendorId(kName); },
         -1,
         {0xFF, 0x04, 0x3A, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0},
         Direction::In,
         512},
        {"mode command",
         [=] { return vendorModeCommand(entry); },
         1,
         {0xFF, 0x04, kModeCommandBytes[0], kModeCommandBytes[1], kModeCommandBytes[2], 0, 0, 0, 0, 0, 0, 0},
         Direction::Out,
         0},
        {"unknown block in (rejected)", [] { return sendCdbByName(kName, 1, custom, 12, buffer, 64); }, -2,
         Bytes(custom, custom + 12), Direction::In, 64},
        {"unknown block out (rejected)", [] { return sendCdbByName(kName, 0, custom, 12, buffer, 3); }, -2,
         Bytes(custom, custom + 12), Direction::Out, 3},
    };
    // Every case must reach the platform exactly once, on the first bridge's path, even the cases
    // whose return value reports a rejection.
    for (const BlockCase& c : cases) {
        // Cleared per case so that sent[0] belongs to this case alone.
        enclosure->recorder().clear();
        EXPECT_EQ(c.send(), c.answer) << c.what;
        const auto sent = calls();
        ASSERT_EQ(sent.size(), 1u) << c.what;
        EXPECT_EQ(sent[0].path, path) << c.what;
        EXPECT_EQ(sent[0].cdb, c.cdb) << c.what;
        EXPECT_EQ(sent[0].direction, c.direction) << c.what;
        EXPECT_EQ(sent[0].length, c.length) << c.what;
    }
}

// The bridge is asked for two bytes, but only one travels back. That byte must reach the caller,
// and the caller's second byte must stay untouched.
TEST_F(Commands, OneByteMemoryReadHandsBackOneByte) {
    uint8_t status[2] = {0xEE, 0xEE};
    ASSERT_EQ(readBridgeMemoryByName(kName, status, kPortStatusAddress, 1), 1);
    EXPECT_EQ(status[0], kAllDisksStatus);
    EXPECT_EQ(status[1], 0xEE);
    const auto sent = calls();
    ASSERT_EQ(sent.size(), 1u);
    // A 2-byte request that moved 1 byte still counts as a complete 1-byte read.
    EXPECT_EQ(sent[0].length, 2u);
    EXPECT_EQ(sent[0].transferred, 1u);
}

TEST_F(Commands, RejectedCommandsFail) {
    SimBridge failing = threeDisks();
    failing.ports[1].failWrites = true;
    failing.ports[2].failReads = true;
    SimBridge silent = threeDisks();
    silent.serial = "0002";
    silent.unresponsive = true;
    // The failing bridge becomes entry 0 under kName, and the unresponsive one becomes entry 1
    // under "other".
    install(EnclosureBuilder{}.add(failing).add(silent));
    static uint8_t sector[512];

    // The bridge answers CHECK CONDITION: the command failed, whatever the transport did.
    EXPECT_EQ(writeMetadataSector(kName, sector, 2'000'000, 1), 0);
    EXPECT_EQ(flushCache(kName, 1), 0);
    EXPECT_EQ(readMetadataSector(kName, sector, 3'000'000, 2), 0);
    EXPECT_EQ(writeMetadataSector(kName, sector, 1'000'000, 0), 1) << "the other ports still work";
    EXPECT_EQ(readMetadataSector(kName, sector, 2'000'000, 1), 1);
    // The transport outcome of each recorded call: the three rejected commands report failure and
    // the two others report success.
    std::vector<bool> answered;
    for (const auto& call : calls()) answered.push_back(call.ok);
    EXPECT_EQ(answered, (std::vector<bool>{false, false, false, true, true}));

    // A bridge that answers nothing.
    const TaskFile taskFile{};
    // An unresponsive bridge gives -2 from the task file, INQUIRY and raw block calls, 0 from the
    // calls that return success or failure, -1 from the vendor identifier and the unknown kind
    // from chipKind.
    EXPECT_EQ(ataTaskFileByName("other", &taskFile, nullptr, 0), -2);
    EXPECT_EQ(inquiryByName("other", sector, 40), -2);
    EXPECT_EQ(sendCdbByName("other", 0, sector, 12, sector, 4), -2);
    EXPECT_EQ(readBridgeMemoryByName("other", sector, kPortStatusAddress, 1), 0);
    EXPECT_EQ(identifyByName("other", sector, 0, 0), 0);
    EXPECT_EQ(readSectors("other", 0, sector, 512), 0);
    EXPECT_EQ(readInfoBlock("other", sector, 16, nullptr), 0);
    EXPECT_EQ(readVendorId("other"), -1);
    EXPECT_EQ(chipKind("other"), kChipUnknown);
    // With no INQUIRY reply, the identity test answers no.
    EXPECT_EQ(isOurBridge(&bridgeTable[1]), 0);

    // A path no device answers.
    std::strcpy(bridgeTable[1].Interface.DevicePath, "\\\\?\\nothing#here");
    EXPECT_EQ(inquiryByName("other", sector, 40), -2);
}

// Two bridges: kName resolves to entry 0 and "other" to entry 1, each with its own interface path.
TEST_F(Commands, ByNameLookup) {
    SimBridge second = threeDisks();
    second.serial = "0002";
    install(EnclosureBuilder{}.add(threeDisks()).add(second));
    const std::string secondPath = enclosure->diskInterface(1);
    ASSERT_NE(secondPath, path);
    uint8_t data[40];
    // The path of the latest recorded command, or an empty string when nothing was sent.
    const auto sentTo = [&] {
        const auto sent = calls();
        return sent.empty() ? std::string() : sent.back().path;
    };

    EXPECT_EQ(inquiryByName(kName, data, 40), 1);
    EXPECT_EQ(sentTo(), path);
    EXPECT_EQ(inquiryByName("other", data, 40), 1);
    EXPECT_EQ(sentTo(), secondPath);

    // Exact, case-sensitive, whole-string comparison.
    enclosure->recorder().clear();
    // Case differences, a missing or extra final character, the empty string and a prefix of
    // "other" must all miss; INQUIRY reports an unknown name as -1, unlike the -2 of a failed
    // command.
    for (const char* unknown : {"USB\\VID_4856&PID_0710\\0001", "usb\\vid_4856&pid_0710\\000",
                                "usb\\vid_4856&pid_0710\\00011", "", "othe"}) {
        EXPECT_EQ(inquiryByName(unknown, data, 40), -1) << unknown;
        EXPECT_EQ(readBridgeMemoryByName(unknown, data, kPortStatusAddress, 1), 0) << unknown;
        EXPECT_EQ(findBridgeByName(unknown), nullptr) << unknown;
    }
    // A null name is handled as an unknown name rather than compared.
    EXPECT_EQ(inquiryByName(nullptr, data, 40), -1);
    EXPECT_TRUE(calls().empty()) << "no device is touched for an unknown name";

    // Two entries with one name: every by-name command goes to the first.
    setBridge(1, kName, secondPath);
    EXPECT_EQ(findBridgeByName(kName), &bridgeTable[0]);
    uint8_t sector[512];
    EXPECT_EQ(identifyByName(kName, sector, 1, 0), 1);
    EXPECT_EQ(sentTo(), path);
    EXPECT_EQ(readMetadataSector(kName, sector, 1'000'000, 0), 1);
    EXPECT_EQ(sentTo(), path);

    // An empty table finds nothing, even a name it once held.
    bridgeCount = 0;
    enclosure->recorder().clear();
    EXPECT_EQ(sendCdbByName(kName, 1, data, 12, data, 12), -1);
    EXPECT_EQ(chipKind(kName), kChipUnknown);
    EXPECT_TRUE(calls().empty());
}

// Each chip in this loop is a reply the emulated enclosure produces itself; only "h712", "h716"
// and "h765" map to a named kind.
TEST_F(Commands, ChipKindFromInquiryBytes36To39) {
    for (const auto& [chip, kind] :
         {std::pair{"h712", kChipH712}, std::pair{"h716", kChipH716}, std::pair{"h765", kChipH765},
          std::pair{"h713", kChipUnknown}, std::pair{"x123", kChipUnknown}}) {
        // Rebuilding the enclosure puts the new chip under kName in entry 0 again.
        install(EnclosureBuilder{}.add(threeDisks(chip)));
        EXPECT_EQ(chipKind(kName), kind) << chip;
    }
    // Replies the enclosure cannot give: chips of other lengths and cases.
    struct Case {
        const char* chip;
        uint16_t kind;
    };
    // Expected kinds are compared as raw numbers: "h766" must give 2, "h769" 3, and upper-case,
    // shorter or empty chips 0.
    const Case cases[] = {{"h766", 2}, {"h769", 3}, {"H712", 0}, {"h71", 0}, {"h7", 0}, {"", 0}};
    for (const Case& c : cases) {
        answerInquiry(c.chip);
        EXPECT_EQ(chipKind(kName), c.kind) << "chip \"" << c.chip << "\"";
    }
    // The reply bytes still name h712, but the command reports failure, so its bytes must not be
    // read.
    answerInquiry("h712", 40, false);
    EXPECT_EQ(chipKind(kName), kChipUnknown) << "a failed INQUIRY names no chip";
}

// Checks isOurBridge and memoryProbe through the sequence of commands they send.
class IdentityProbe : public Commands {
protected:
    std::vector<uint8_t> commandCodes() const {
        std::vector<uint8_t> codes;
        // INQUIRY shows as 0x12 and each memory command as its byte 11, where the blocks above
        // carry 0xFD for a read and 0xFE for a write.
        for (const auto& call : calls()) codes.push_back(call.cdb[0] == 0x12 ? 0x12 : call.cdb[11]);
        return codes;
    }
    // The saved bytes (the first read's) went back in the last write.
    void expectRestored() const {
        // Call 0 is INQUIRY and calls 1 to 4 are save, pattern write, read-back and restore, so
        // the restore must carry call 1's bytes and not the pattern.
        const auto sent = calls();
        ASSERT_GE(sent.size(), 5u);
        EXPECT_EQ(sent[4].direction, Direction::Out);
        EXPECT_EQ(sent[4].data, sent[1].data);
        EXPECT_NE(sent[4].data, Bytes(kProbePattern, kProbePattern + 4));
    }
    // Fails the n-th memory command (0-based).
    void failMemoryCommand(int n) {
        // The counter lives in the lambda, so it counts only memory commands sent after this call,
        // starting from 0.
        answer([n, seen = 0](const Command& c) mutable -> std::optional<PassThroughResult> {
            if (c.cdb[0] != 0xDF) return std::nullopt;
            if (seen++ == n) return PassThroughResult{false, 0};
            return std::nullopt;
        });
    }
    // Puts known bytes 1, 2, 3, 4 in the scratch location, so that a restore can be told apart
    // from the pattern.
    void seedScratch() {
        const uint8_t saved[4] = {1, 2, 3, 4};
        ASSERT_EQ(writeBridgeMemory(&bridgeTable[0], saved, kProbeScratchAddress, 4), 1);
        enclosure->recorder().clear();
    }
};

// With the default "h712" chip, one INQUIRY is enough and no memory command is sent.
TEST_F(IdentityProbe, H7InBytes36And37NeedsNoProbe) {
    EXPECT_EQ(isOurBridge(&bridgeTable[0]), 1);
    EXPECT_EQ(commandCodes(), (Bytes{0x12}));
    // Only the first two characters count, and they count exactly.
    struct Case {
        const char* chip;
        Bytes codes;
    };
    // Any chip starting with exactly "h7" skips the probe. "H712" and "h" fall back to the
    // four-command probe, which succeeds on the emulated scratch.
    const Case cases[] = {{"h799", {0x12}},
                          {"h7", {0x12}},
                          {"H712", {0x12, 0xFD, 0xFE, 0xFD, 0xFE}},
                          {"h", {0x12, 0xFD, 0xFE, 0xFD, 0xFE}}};
    for (const Case& c : cases) {
        enclosure->recorder().clear();
        answerInquiry(c.chip);
        EXPECT_EQ(isOurBridge(&bridgeTable[0]), 1) << c.chip << ": the emulated scratch holds the pattern";
        EXPECT_EQ(commandCodes(), c.codes) << c.chip;
    }
}

// A 36-byte reply cannot hold bytes 36 to 39, so the answer is no without any probe.
TEST_F(IdentityProbe, ShortInquiryIsNotOursWithoutAProbe) {
    answerInquiry("h712", 36);
    EXPECT_EQ(isOurBridge(&bridgeTable[0]), 0);
    EXPECT_EQ(commandCodes(), (Bytes{0x12}));
    answerInquiry("h712", 40, false);
    EXPECT_EQ(isOurBridge(&bridgeTable[0]), 0);
}

// An "x123" chip forces the probe; with seeded scratch it must save 1,2,3,4, write the pattern,
// read it back and restore 1,2,3,4.
TEST_F(IdentityProbe, OtherChipIsOursWhenTheScratchHoldsThePattern) {
    install(EnclosureBuilder{}.add(threeDisks("x123")));
    seedScratch();
    EXPECT_EQ(isOurBridge(&bridgeTable[0]), 1);
    EXPECT_EQ(commandCodes(), (Bytes{0x12, 0xFD, 0xFE, 0xFD, 0xFE}));
    EXPECT_EQ(calls()[1].data, (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(calls()[2].data, Bytes(kProbePattern, kProbePattern + 4));
    expectRestored();
    uint8_t scratch[4] = {};
    // The scratch after the probe still holds the seeded bytes.
    ASSERT_EQ(readBridgeMemory(&bridgeTable[0], scratch, kProbeScratchAddress, 4), 1);
    EXPECT_EQ(Bytes(scratch, scratch + 4), (Bytes{1, 2, 3, 4}));

    // A chip outside the family whose bridge rejects the memory commands.
    SimBridge foreign = threeDisks("x123");
    foreign.memoryProbe = false;
    install(EnclosureBuilder{}.add(foreign));
    EXPECT_EQ(isOurBridge(&bridgeTable[0]), 0);
    EXPECT_EQ(commandCodes(), (Bytes{0x12, 0xFD}));
}

TEST_F(IdentityProbe, FailedProbesRestoreWheneverThePatternWasWritten) {
    // Scratch memory that does not hold what is written.
    SimBridge forgetful = threeDisks("h712");
    forgetful.memoryProbe = false;
    install(EnclosureBuilder{}.add(forgetful));
    // memoryProbe is called directly, so no INQUIRY precedes the four memory commands; the
    // read-back differs from the pattern and the result is 0.
    EXPECT_EQ(memoryProbe(&bridgeTable[0]), 0);
    EXPECT_EQ(commandCodes(), (Bytes{0xFD, 0xFE, 0xFD, 0xFE}));

    install(EnclosureBuilder{}.add(threeDisks("x123")));
    seedScratch();
    struct Case {
        const char* what;
        int failing;
        Bytes codes;
    };
    // `failing` counts memory commands only: 0 the save read, 1 the pattern write, 2 the
    // read-back. A restore is expected only when the pattern write succeeded.
    const Case cases[] = {
        {"read-back fails", 2, {0x12, 0xFD, 0xFE, 0xFD, 0xFE}},
        {"pattern write fails", 1, {0x12, 0xFD, 0xFE}},
        {"first read fails", 0, {0x12, 0xFD}},
    };
    for (const Case& c : cases) {
        enclosure->recorder().clear();
        failMemoryCommand(c.failing);
        EXPECT_EQ(isOurBridge(&bridgeTable[0]), 0) << c.what;
        EXPECT_EQ(commandCodes(), c.codes) << c.what;
        if (c.codes.size() == 5) expectRestored();
    }
}

// Each case seeds the scratch again, since a case may leave the probe stopped midway.
TEST_F(IdentityProbe, ShortMemoryReadsDoNotCount) {
    // A bridge that answers GOOD with fewer bytes than asked. The buffer then
    // holds what a whole reply would: only the transferred length tells.
    install(EnclosureBuilder{}.add(threeDisks("x123")));
    struct Case {
        const char* what;
        int shortRead;  // 0 the saved bytes, 1 the read-back
        uint32_t transferred;
        Bytes codes;
    };
    const Case cases[] = {
        {"saved bytes, none sent", 0, 0, {0xFD}},
        {"saved bytes, three of four", 0, 3, {0xFD}},
        {"read-back, three of four", 1, 3, {0xFD, 0xFE, 0xFD, 0xFE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seedScratch();
        // Fills the whole buffer with the pattern on the chosen read but reports `transferred`
        // bytes, so the buffer alone would look like a successful read.
        answer([&, reads = 0](const Command& cmd) mutable -> std::optional<PassThroughResult> {
            if (cmd.cdb[0] != 0xDF || cmd.cdb[11] != 0xFD || reads++ != c.shortRead) return std::nullopt;
            std::memcpy(cmd.buffer, kProbePattern, 4);
            return PassThroughResult{true, c.transferred};
        });
        // A short save read stops the probe before any write; a short read-back still fails the
        // probe but restores the saved bytes.
        EXPECT_EQ(memoryProbe(&bridgeTable[0]), 0);
        EXPECT_EQ(commandCodes(), c.codes) << "no bytes that were not read are written back";
        if (c.codes.size() == 4) {
            EXPECT_EQ(calls()[3].data, (Bytes{1, 2, 3, 4}));
        }
        // Removes the hook so the check below reads the emulated scratch itself.
        answer(nullptr);
        uint8_t scratch[4] = {};
        ASSERT_EQ(readBridgeMemory(&bridgeTable[0], scratch, kProbeScratchAddress, 4), 1);
        EXPECT_EQ(Bytes(scratch, scratch + 4), (Bytes{1, 2, 3, 4}));
    }

    // The direct and the by-name read alike: a short read fails, a 1-byte
    // read asked as 2 counts with 1 or 2 bytes.
    for (const uint32_t transferred : {0u, 1u, 2u}) {
        // transferred 0 fails the 1-byte read; 1 or 2 complete it, the same for the by-name and
        // the entry call.
        SCOPED_TRACE(transferred);
        answer([=](const Command& cmd) -> std::optional<PassThroughResult> {
            if (cmd.cdb[0] != 0xDF) return std::nullopt;
            std::memset(cmd.buffer, 0x4C, cmd.length);
            return PassThroughResult{true, transferred};
        });
        const int complete = transferred >= 1 ? 1 : 0;
        uint8_t status = 0xEE;
        EXPECT_EQ(readBridgeMemoryByName(kName, &status, kPortStatusAddress, 1), complete);
        if (complete) {
            EXPECT_EQ(status, 0x4C);
        }
        status = 0xEE;
        EXPECT_EQ(readBridgeMemory(&bridgeTable[0], &status, kPortStatusAddress, 1), complete);
        if (complete) {
            EXPECT_EQ(status, 0x4C);
        }
        uint8_t scratch[4] = {};
        // A 4-byte read never completes here, since at most 2 bytes are reported moved.
        EXPECT_EQ(readBridgeMemory(&bridgeTable[0], scratch, kProbeScratchAddress, 4), 0);
    }
}

// The reported length is the reply with trailing zeros cut, but never below 12 unless fewer bytes
// were asked.
TEST_F(Commands, InformationBlockReportedLength) {
    // The enclosure's bridge: 48 56 00 00 01 02 03 04, then zeros.
    uint8_t reply[64];
    std::memset(reply, 0xEE, sizeof(reply));
    uint32_t reported = 0;
    ASSERT_EQ(readInfoBlock(kName, reply, 16, &reported), 1);
    // The last non-zero byte of 48 56 00 00 01 02 03 04 is the eighth, so 8 is raised to 12;
    // asking 64 bytes gives the same.
    EXPECT_EQ(reported, 12u);
    EXPECT_EQ(calls().back().data, (Bytes{0x48, 0x56, 0, 0, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(readInfoBlock(kName, reply, 64, &reported), 1);
    EXPECT_EQ(reported, 12u);

    struct Case {
        const char* what;
        Bytes reply;
        uint32_t length;
        uint32_t reported;
    };
    // Appends `zeros` zero bytes to `bytes`.
    const auto withZeros = [](Bytes bytes, std::size_t zeros) {
        bytes.resize(bytes.size() + zeros, 0);
        return bytes;
    };
    // Worked rules: trailing zeros after 13 bytes give 13; sixteen 7s give 16; an 8-byte request
    // reports 8; 20 bytes before 44 zeros give 20; a 3-byte reply to a 32-byte request gives 12.
    const Case cases[] = {
        {"16 bytes ending in 6 zeros", withZeros({0x48, 0x56, 1, 2, 3, 4, 5, 6, 7, 8}, 6), 16, 12},
        {"all zeros", Bytes(16, 0), 16, 12},
        {"16 bytes ending in 3 zeros", withZeros({0x48, 0x56, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 3), 16, 13},
        {"no trailing zero", Bytes(16, 7), 16, 16},
        {"shorter than 12", withZeros({0x48, 0x56}, 6), 8, 8},
        {"64 bytes, 20 of reply", withZeros(Bytes(20, 5), 44), 64, 20},
        {"a reply shorter than asked", Bytes{0x48, 0x56, 9}, 32, 12},
    };
    for (const Case& c : cases) {
        // Copies at most the requested length and reports the whole reply size as transferred.
        answer([&](const Command& command) -> std::optional<PassThroughResult> {
            std::memcpy(command.buffer, c.reply.data(),
                        std::min<std::size_t>(command.length, c.reply.size()));
            return PassThroughResult{true, static_cast<uint32_t>(c.reply.size())};
        });
        enclosure->recorder().clear();
        Bytes buffer(c.length, 0xEE);
        ASSERT_EQ(readInfoBlock(kName, buffer.data(), c.length, &reported), 1) << c.what;
        EXPECT_EQ(reported, c.reported) << c.what;
        // A short reply leaves the end of the buffer zeroed, which shows that the call clears the
        // buffer before sending.
        if (c.reply.size() < c.length) {
            EXPECT_EQ(buffer.back(), 0) << c.what << ": the buffer is zeroed before the command";
        }
    }

    // Every command fails; the call returns 0 and leaves `reported` at the caller's value.
    answer([](const Command&) -> std::optional<PassThroughResult> { return PassThroughResult{false, 0}; });
    reported = 77;
    EXPECT_EQ(readInfoBlock(kName, reply, 16, &reported), 0);
    EXPECT_EQ(reported, 77u) << "no length is reported for a failed command";
}

}  // namespace
