// Repairing a selection key against the controller table.
#include <gtest/gtest.h>

#include <vector>

#include "app/hvraidapi.h"
#include "tests/app/support/tables.h"

using namespace apptest;

namespace {

// N marks an unset key byte and, among the expected results, a currentRaid of none.
constexpr uint8_t N = kSelectionNone;

// A controller whose port 1 is the only member of a volume built with state 0x81, the form the
// cases call a single-disk volume.
ControllerTable singleDiskVolumeTable() {
    ControllerStatusRecord c{};
    c.Sata[1] = disk(2);
    c.Raid[0] = volume(0x81, 7, {1});
    return tableOf({c});
}

ControllerTable notReadySingleDiskTable() {
    ControllerTable table = singleDiskVolumeTable();
    // The same table with that lone member marked not ready.
    table.controllers[0].Status.Raid[0].RaidMember[0].Ready = 0;
    return table;
}

ControllerTable notReadyMemberTable() {
    ControllerStatusRecord c = stripeController();
    // The stripe's second member is marked not ready.
    c.Raid[0].RaidMember[1].Ready = 0;
    return tableOf({c});
}

// A stripe that lost its port-1 disk: port 0 is its one member left.
ControllerTable oneMemberVolumeTable() {
    ControllerStatusRecord c = stripeController();
    c.Sata[1] = disk(1);
    c.Raid[0].RaidMemberCount = 1;
    c.Raid[0].RaidMember[1] = {};
    return tableOf({c});
}

// Only the member count is cleared; the member records stay as the stripe had them.
ControllerTable memberlessVolumeTable() {
    ControllerStatusRecord c = stripeController();
    c.Raid[0].RaidMemberCount = 0;
    return tableOf({c});
}

// One repair: the key before and after, and the currentController and currentRaid the call must
// leave.
struct Case {
    const char* name;
    ControllerTable table;
    std::vector<uint8_t> key;
    std::vector<uint8_t> expected;
    uint8_t controller;
    uint8_t raid;
};

SelectionKey keyOf(const std::vector<uint8_t>& bytes) {
    // The key is built from the raw bytes; an empty vector gives an empty key, which the
    // wrong-size case uses.
    return SelectionKey(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

TEST(NormaliseSelection, RepairsEveryFormAgainstTheTable) {
    const ControllerTable empty;
    // raidAndPlain puts the stripe on controller 0; plainFirst reverses the order, so controller 0
    // there has only plain disks.
    const ControllerTable raidAndPlain = tableOf({stripeController(), plainController()});
    const ControllerTable plainFirst = tableOf({plainController(), stripeController()});

    // Traced from the rows: a key with first byte 0 takes controller 0's volume 0 as {2, 0, 0, N,
    // N, N} when it is a RAID volume with a member, and the controller otherwise; keys naming a
    // missing controller, or one the table cannot back on controller 0, end as {1, 0, N, N, N, N},
    // while "RAID volume deleted" {2, 1, 0, N, N, N} keeps its controller as {1, 1, N, N, N, N}.
    // Unused bytes become N: {5, 0, 9, 9, 9, 2} gives {5, 0, N, N, N, 2}.
    const Case cases[] = {
        {"nothing selected, no controller", empty, {0, 3, 0, 0, 0, 0}, {1, 0, N, N, N, N}, 0, N},
        {"nothing selected, RAID on controller 0",
         raidAndPlain,
         {0, 1, 5, 5, 5, 5},
         {2, 0, 0, N, N, N},
         0,
         0},
        {"nothing selected, plain disks on controller 0",
         plainFirst,
         {0, 1, 0, 0, 0, 0},
         {1, 0, N, N, N, N},
         0,
         N},
        {"nothing selected, single-disk volume on controller 0",
         singleDiskVolumeTable(),
         {0, 0, 0, 0, 0, 0},
         {1, 0, N, N, N, N},
         0,
         N},
        {"nothing selected, one-member volume on controller 0",
         oneMemberVolumeTable(),
         {0, 0, 0, 0, 0, 0},
         {2, 0, 0, N, N, N},
         0,
         0},
        {"nothing selected, volume record without members",
         memberlessVolumeTable(),
         {0, 0, 0, 0, 0, 0},
         {1, 0, N, N, N, N},
         0,
         N},
        {"controller gone after a rescan", raidAndPlain, {1, 2, N, N, N, N}, {1, 0, N, N, N, N}, 0, N},
        {"controller byte 127", raidAndPlain, {3, N, 0, 0, 0, 0}, {1, 0, N, N, N, N}, 0, N},
        {"controller key is cleaned", raidAndPlain, {1, 1, 5, 5, 5, 5}, {1, 1, N, N, N, N}, 1, N},
        {"RAID volume", raidAndPlain, {2, 0, 0, 1, 1, 1}, {2, 0, 0, N, N, N}, 0, 0},
        {"RAID volume deleted", raidAndPlain, {2, 1, 0, N, N, N}, {1, 1, N, N, N, N}, 1, N},
        {"RAID index other than 0", raidAndPlain, {2, 0, 1, N, N, N}, {1, 0, N, N, N, N}, 0, N},
        {"volume of one member", oneMemberVolumeTable(), {2, 0, 0, N, N, N}, {2, 0, 0, N, N, N}, 0, 0},
        {"member of a one-member volume",
         oneMemberVolumeTable(),
         {3, 0, 0, 0, 0, 0},
         {3, 0, 0, 0, 0, N},
         0,
         0},
        {"member gone from a one-member volume",
         oneMemberVolumeTable(),
         {3, 0, 0, 1, 0, 1},
         {1, 0, N, N, N, N},
         0,
         N},
        {"volume record without members",
         memberlessVolumeTable(),
         {2, 0, 0, N, N, N},
         {1, 0, N, N, N, N},
         0,
         N},
        {"ready member", raidAndPlain, {3, 0, 0, 1, 0, 1}, {3, 0, 0, 1, 0, N}, 0, 0},
        {"member no longer ready", notReadyMemberTable(), {3, 0, 0, 1, 0, 1}, {1, 0, N, N, N, N}, 0, N},
        {"member on another page", raidAndPlain, {3, 0, 0, 1, 1, 1}, {1, 0, N, N, N, N}, 0, N},
        {"member number out of range", raidAndPlain, {3, 0, 0, 3, 0, 1}, {1, 0, N, N, N, N}, 0, N},
        {"free disk", raidAndPlain, {5, 0, 9, 9, 9, 2}, {5, 0, N, N, N, 2}, 0, N},
        {"free disk joined a RAID volume", raidAndPlain, {5, 0, N, N, N, 0}, {1, 0, N, N, N, N}, 0, N},
        {"free disk without a port", raidAndPlain, {5, 0, N, N, N, N}, {1, 0, N, N, N, N}, 0, N},
        {"single-disk volume", singleDiskVolumeTable(), {4, 0, 0, 0, 0, 1}, {4, 0, 0, 0, 0, 1}, 0, 0},
        {"single-disk key on a real volume", raidAndPlain, {4, 0, 0, 0, 0, 1}, {1, 0, N, N, N, N}, 0, N},
        {"single-disk volume, port not a member",
         singleDiskVolumeTable(),
         {4, 0, 0, 0, 0, 2},
         {1, 0, N, N, N, N},
         0,
         N},
        {"single-disk volume, member not ready",
         notReadySingleDiskTable(),
         {4, 0, 0, 0, 0, 1},
         {1, 0, N, N, N, N},
         0,
         N},
        {"RAID key on a single-disk volume",
         singleDiskVolumeTable(),
         {2, 0, 0, N, N, N},
         {1, 0, N, N, N, N},
         0,
         N},
        {"level 6", raidAndPlain, {6, 1, 0, 0, 0, 0}, {1, 1, N, N, N, N}, 1, N},
        {"level 6 naming no controller", raidAndPlain, {6, N, 0, 0, 0, 0}, {1, 0, N, N, N, N}, 0, N},
        {"key of the wrong size", raidAndPlain, {}, {1, 0, N, N, N, N}, 0, N},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CHVRaidAPI api;
        api.withLibrary([&](ControllerTable& table) { table = c.table; });
        // 99 matches no expected value, so each case must set both currentController and
        // currentRaid.
        api.currentController = 99;
        api.currentRaid = 99;

        SelectionKey key = keyOf(c.key);
        // The key is repaired in place, and the same call sets currentController and currentRaid
        // from the result.
        api.normaliseSelection(key);

        EXPECT_EQ(key, keyOf(c.expected));
        EXPECT_EQ(api.currentController, c.controller);
        EXPECT_EQ(api.currentRaid, c.raid);
    }
}

}  // namespace
