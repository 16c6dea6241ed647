// The transport: what reaches the platform for each command, the small
// buffer for short transfers, and the success test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "access/commands.h"
#include "tests/access/answering_platform.h"

namespace {

using hvplatform::Direction;
using hvplatform::PassThroughResult;
using Command = hvtest::AnsweringPlatform::Command;
using Bytes = std::vector<uint8_t>;

// Every command reaches an answering platform through a recorder. The reply and the data a read
// returns are set per test.
class Transport : public ::testing::Test {
protected:
    hvtest::ScopedCommandPlatform platform;
    Bytes deviceData;  // what an in-command puts into the buffer
    // Until a test changes it, the reply is success with nothing reported transferred.
    PassThroughResult reply{true, 0};
    std::vector<const uint8_t*> buffersSeen;
    std::vector<uint32_t> timeoutsSeen;
    const char* path = "\\\\?\\usbstor#disk&ven_hv#0001#{53f56307}";
    const uint8_t cdb[12] = {0xDF, 0x10, 0, 0, 1, 0, 0x72, 0x0F, 0, 0, 0, 0xFD};

    void SetUp() override {
        // The answer records the buffer pointer and the timeout each call saw. For in-commands it
        // fills the buffer from deviceData, then returns the current reply.
        platform.answering().answer = [this](const Command& c) -> std::optional<PassThroughResult> {
            buffersSeen.push_back(c.buffer);
            timeoutsSeen.push_back(c.timeoutSeconds);
            if (c.direction == Direction::In && c.buffer != nullptr)
                std::copy_n(deviceData.begin(), std::min<std::size_t>(c.length, deviceData.size()), c.buffer);
            return reply;
        };
    }
    std::vector<hvtest::PassThroughCall> calls() const { return platform.recorder().passThroughs(); }
};

// A 16-byte CDB passes through unchanged, with the caller's 512-byte buffer and a timeout of 10
// seconds.
TEST_F(Transport, OneCommandWithItsBlockPathAndTimeOut) {
    const uint8_t longCdb[16] = {0x85, 0x09, 0x0B, 0, 0, 0, 1, 0, 0x42, 0, 0x0F, 0, 0, 0x40, 0x24, 0};
    uint8_t sector[512] = {};
    uint32_t transferred = 0;
    ASSERT_EQ(scsiPassThroughIn(path, longCdb, 16, sector, sizeof(sector), &transferred), 1);
    const auto sent = calls();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, path);
    EXPECT_EQ(sent[0].direction, Direction::In);
    EXPECT_EQ(sent[0].cdb, Bytes(longCdb, longCdb + 16));
    EXPECT_EQ(sent[0].length, 512u);
    EXPECT_EQ(buffersSeen[0], sector) << "4 bytes or more go straight to the caller's buffer";
    EXPECT_EQ(timeoutsSeen[0], 10u);
}

// Lengths below 4 travel through the transport's own buffer, and length 1 is raised to 2. Length 0
// is also asked as given, but not through the caller's buffer. From 4 bytes up, the caller's
// buffer goes straight through.
TEST_F(Transport, ShortTransfersGoThroughItsOwnFourByteBuffer) {
    struct Case {
        uint32_t length;
        uint32_t asked;
        bool ownBuffer;
    };
    const Case cases[] = {{0, 0, true}, {1, 2, true},  {2, 2, true},
                          {3, 3, true}, {4, 4, false}, {5, 5, false}};
    deviceData = {1, 2, 3, 4, 5, 6, 7, 8};
    for (const Case& c : cases) {
        for (const Direction direction : {Direction::In, Direction::Out}) {
            platform.recorder().clear();
            buffersSeen.clear();
            uint8_t data[8] = {};
            uint32_t transferred = 0;
            const int answer = direction == Direction::In
                                   ? scsiPassThroughIn(path, cdb, 12, data, c.length, &transferred)
                                   : scsiPassThroughOut(path, cdb, 12, data, c.length, &transferred);
            ASSERT_EQ(answer, 1);
            const auto sent = calls();
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].length, c.asked) << "length " << c.length;
            // The pointer the platform saw is compared with the caller's array.
            EXPECT_EQ(buffersSeen[0] != data, c.ownBuffer) << "length " << c.length;
            if (direction == Direction::In) {
                // The caller gets exactly its `length` bytes, whichever buffer they came through.
                Bytes expected(8, 0);
                // For example, length 3 expects 1, 2, 3 followed by zeros, although deviceData
                // holds eight bytes.
                std::copy_n(deviceData.begin(), c.length, expected.begin());
                EXPECT_EQ(Bytes(data, data + 8), expected) << "length " << c.length;
            }
        }
    }
}

// The read asks the device for two bytes but copies back only one. The second byte stays in the
// transport's buffer, so data[1] keeps 0x77.
TEST_F(Transport, OneByteReadAsksForTwoAndHandsBackOne) {
    deviceData = {0xAB, 0xCD};
    reply = {true, 2};
    uint8_t data[2] = {0x00, 0x77};
    uint32_t transferred = 0;
    ASSERT_EQ(scsiPassThroughIn(path, cdb, 12, data, 1, &transferred), 1);
    EXPECT_EQ(data[0], 0xAB);
    EXPECT_EQ(data[1], 0x77) << "only the asked byte is handed back";
    EXPECT_EQ(transferred, 2u) << "the platform's transfer length is reported as it is";
}

// A one-byte write is padded with a zero to two bytes. Three bytes are sent as they are.
TEST_F(Transport, ShortWritesSendTheCallersBytesThenZeros) {
    const uint8_t one[1] = {0x5A};
    const uint8_t three[3] = {0x11, 0x22, 0x33};
    uint32_t transferred = 0;
    ASSERT_EQ(scsiPassThroughOut(path, cdb, 12, one, 1, &transferred), 1);
    ASSERT_EQ(scsiPassThroughOut(path, cdb, 12, three, 3, &transferred), 1);
    const auto sent = calls();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].data, (Bytes{0x5A, 0x00}));
    EXPECT_EQ(sent[1].data, (Bytes{0x11, 0x22, 0x33}));
}

// Success follows the platform's ok flag alone, never the transferred count.
TEST_F(Transport, SuccessOnlyWhenThePlatformReportsIt) {
    uint8_t data[36] = {};
    uint32_t transferred = 99;

    reply = {true, 36};
    EXPECT_EQ(scsiPassThroughIn(path, cdb, 12, data, 36, &transferred), 1);
    EXPECT_EQ(transferred, 36u);
    transferred = 99;
    EXPECT_EQ(scsiPassThroughOut(path, cdb, 12, data, 36, &transferred), 1);
    EXPECT_EQ(transferred, 36u);

    // A rejected command (the device answered, but not with GOOD status) fails,
    // whatever length came back.
    reply = {false, 36};
    transferred = 99;
    EXPECT_EQ(scsiPassThroughIn(path, cdb, 12, data, 36, &transferred), 0);
    EXPECT_EQ(transferred, 36u) << "the in-form always reports the length";
    transferred = 99;
    EXPECT_EQ(scsiPassThroughOut(path, cdb, 12, data, 36, &transferred), 0);
    EXPECT_EQ(transferred, 99u) << "the out-form reports only on success";
}

// These requests are rejected before any platform call: a null path, a null CDB, a CDB length of 0
// or 17, or null data with a nonzero length.
TEST_F(Transport, BadRequestsNeverReachTheDevice) {
    uint8_t data[8] = {};
    uint32_t transferred = 0;
    EXPECT_EQ(scsiPassThroughIn(nullptr, cdb, 12, data, 8, &transferred), 0);
    EXPECT_EQ(scsiPassThroughIn(path, nullptr, 12, data, 8, &transferred), 0);
    EXPECT_EQ(scsiPassThroughIn(path, cdb, 0, data, 8, &transferred), 0);
    EXPECT_EQ(scsiPassThroughOut(path, cdb, 17, data, 8, &transferred), 0);
    EXPECT_EQ(scsiPassThroughIn(path, cdb, 12, nullptr, 8, &transferred), 0);
    EXPECT_EQ(scsiPassThroughOut(path, cdb, 12, nullptr, 1, &transferred), 0);
    EXPECT_TRUE(calls().empty());
    // No data needs no buffer.
    EXPECT_EQ(scsiPassThroughOut(path, cdb, 12, nullptr, 0, &transferred), 1);
    // The zero-length write is the only request that reaches the platform.
    EXPECT_EQ(calls().size(), 1u);
}

}  // namespace
