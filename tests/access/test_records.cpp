// The pure record functions of the library's interface.
#include <gtest/gtest.h>

#include <cstring>

#include "access/hvaccess.h"

namespace {

// Builds a zeroed status record with only the three SATA port states set, so each case varies
// nothing else.
ControllerStatusRecord withPortStates(uint8_t s0, uint8_t s1, uint8_t s2) {
    ControllerStatusRecord rec{};
    rec.Sata[0].PortState = s0;
    rec.Sata[1].PortState = s1;
    rec.Sata[2].PortState = s2;
    return rec;
}

// States 1, 2 and 4 count as a disk; states 0 and 3 do not. For example, states {2, 0, 1} list
// ports 0 and 2 and return 2. The 0xEE fill shows that no entry past the count is written, and a
// null array still yields the count.
TEST(ListDiskPorts, ListsUsableStatesInPortOrder) {
    struct Case {
        uint8_t states[3];
        int32_t count;
        uint8_t listed[3];
    };
    const Case cases[] = {
        {{2, 0, 1}, 2, {0, 2}},    {{0, 0, 0}, 0, {}},  {{3, 3, 3}, 0, {}},
        {{4, 1, 2}, 3, {0, 1, 2}}, {{0, 3, 4}, 1, {2}},
    };
    for (const Case& c : cases) {
        const auto rec = withPortStates(c.states[0], c.states[1], c.states[2]);
        uint8_t ports[3] = {0xEE, 0xEE, 0xEE};
        ASSERT_EQ(listDiskPorts(&rec, ports), c.count);
        for (int i = 0; i < c.count; ++i) EXPECT_EQ(ports[i], c.listed[i]);
        for (int i = c.count; i < 3; ++i) EXPECT_EQ(ports[i], 0xEE) << "wrote past the count";
        EXPECT_EQ(listDiskPorts(&rec, nullptr), c.count);
    }
}

// Raid[0] is listed only when its PortState is exactly 1 and it has at least two members. State
// 0x81 fails even though its low bit is set. A listed volume writes index 0 into the array.
TEST(ListRaids, NeedsAVolumeOfAtLeastTwoMembers) {
    struct Case {
        uint8_t portState;
        uint8_t members;
        int32_t listed;
    };
    const Case cases[] = {{1, 2, 1}, {1, 3, 1}, {1, 1, 0}, {1, 0, 0}, {0x81, 3, 0}, {0, 2, 0}};
    for (const Case& c : cases) {
        ControllerStatusRecord rec{};
        rec.Raid[0].PortState = c.portState;
        rec.Raid[0].RaidMemberCount = c.members;
        uint8_t raids[1] = {0xEE};
        EXPECT_EQ(listRaids(&rec, raids), c.listed);
        EXPECT_EQ(raids[0], c.listed ? 0 : 0xEE);
        EXPECT_EQ(listRaids(&rec, nullptr), c.listed);
    }
}

// Level 2 sums the first MemberCount sizes, reading at most three: 100 + 120 + 7 = 227. The sum is
// unsigned 32-bit, so 0xFFFFFFFF + 2 wraps to 1. Levels 3 and 9 give 0.
TEST(RaidCapacity, FollowsTheLevelInUnsigned32BitArithmetic) {
    struct Case {
        uint8_t level;
        uint8_t members;
        uint32_t sizes[3];
        uint32_t capacity;
    };
    const Case cases[] = {
        {0, 2, {100, 120, 0}, 200},
        {0, 2, {0x80000000u, 0, 0}, 0},  // wraps
        {1, 2, {100, 120, 0}, 100},
        {2, 2, {100, 120, 7}, 220},
        {2, 3, {100, 120, 7}, 227},
        {2, 0, {100, 120, 7}, 0},
        {2, 200, {100, 120, 7}, 227},    // a count past the three entries reads
                                         // no further
        {2, 2, {0xFFFFFFFFu, 2, 0}, 1},  // wraps
        {3, 2, {100, 120, 0}, 0},
        {9, 2, {100, 120, 0}, 0},
    };
    for (const Case& c : cases) {
        RaidRequest req{};
        req.RaidLevel = c.level;
        req.MemberCount = c.members;
        req.Capacity = 12345;  // never read
        std::memcpy(req.SATASize, c.sizes, sizeof c.sizes);
        EXPECT_EQ(raidCapacity(&req), c.capacity) << "level " << int(c.level);
    }
}

}  // namespace
