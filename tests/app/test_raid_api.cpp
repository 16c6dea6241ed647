// The RAID API object: scans into its table, the busy flag and the password records.
#include <gtest/gtest.h>

#include <QWriteLocker>
#include <algorithm>
#include <cstring>

#include "app/hvraidapi.h"
#include "tests/app/support/tables.h"
#include "tests/support/sim_fixture.h"

using namespace apptest;

namespace {

// The library on an enclosure without a bridge, whatever the machine holds.
class RaidApiNoBridge : public hvtest::SimEnclosureTest {
protected:
    // An EnclosureBuilder with nothing added installs an enclosure without any bridge, so every
    // scan in these tests finds zero controllers.
    void SetUp() override { install(hvtest::EnclosureBuilder{}); }
};

// A new object starts with every counter at zero, no directory, no events and an all-zero table;
// currentRaid alone starts at 127, not zero.
TEST(RaidApi, StartsEmpty) {
    CHVRaidAPI api;
    EXPECT_EQ(api.busy.load(), 0);
    EXPECT_EQ(api.controllersPresent, 0);
    EXPECT_EQ(api.pollCounter, 0);
    EXPECT_TRUE(api.directory().isEmpty());
    EXPECT_EQ(api.currentController, 0);
    EXPECT_EQ(api.currentRaid, 127);
    EXPECT_TRUE(allZero(&api.passwordResult, sizeof api.passwordResult));
    EXPECT_TRUE(api.eventList.isEmpty());
    const ControllerTable table = api.copyControllers();
    EXPECT_EQ(table.count, 0);
    EXPECT_TRUE(allZero(table.controllers, sizeof table.controllers));
}

TEST_F(RaidApiNoBridge, ScanWithoutControllersClearsTheTable) {
    CHVRaidAPI api;
    // The table is filled by hand first, so the checks below show that a scan finding no
    // controller zeroes every entry, not just the count.
    api.withLibrary([](ControllerTable& table) { table = tableOf({stripeController(), plainController()}); });

    EXPECT_EQ(api.scanControllers(), 0);
    const ControllerTable table = api.copyControllers();
    EXPECT_EQ(table.count, 0);
    EXPECT_TRUE(allZero(table.controllers, sizeof table.controllers));
}

TEST_F(RaidApiNoBridge, RefreshOfAnUnknownControllerChangesNothing) {
    CHVRaidAPI api;
    ASSERT_EQ(api.scanControllers(), 0);
    ControllerTable before = tableOf({stripeController()});
    // The 0x5A pattern makes the port pages nonzero, so any write by the refused calls below would
    // show up in the whole-table compare.
    std::memset(before.controllers[0].PortPages, 0x5A, sizeof before.controllers[0].PortPages);
    api.withLibrary([&](ControllerTable& table) { table = before; });

    EXPECT_FALSE(api.refreshController(0));
    // Index 0 is refused because the scan found no controller; -1 and 4 lie outside the table's
    // four entries.
    EXPECT_FALSE(api.refreshController(-1));
    EXPECT_FALSE(api.refreshController(4));
    EXPECT_FALSE(api.refreshPortPages(4));
    const ControllerTable after = api.copyControllers();
    EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0);
}

TEST(RaidApi, BusyIsReadUnderTheLock) {
    CHVRaidAPI api;
    EXPECT_FALSE(api.isBusy());
    {
        QWriteLocker lock(&g_busyLock);
        api.busy = 1;
    }
    EXPECT_TRUE(api.isBusy());
}

TEST(RaidApi, PasswordDialogResultIsStoredAsGiven) {
    CHVRaidAPI api;
    const char eight[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};
    const char old[8] = {'o', 'l', 'd'};
    // The buffers are stored as raw eight bytes: old holds three letters and five zero bytes from
    // its initialiser, and all eight are compared.
    api.setPasswordDialogResult(2, old, eight, eight);
    EXPECT_EQ(api.passwordResult.Mode, 2);
    EXPECT_EQ(std::memcmp(api.passwordResult.Password1, old, 8), 0);
    EXPECT_EQ(std::memcmp(api.passwordResult.Password3, eight, 8), 0);

    const char zero[8]{};
    // Mode 0 with zero buffers leaves the whole record zero, so each call overwrites every field,
    // the second password included.
    api.setPasswordDialogResult(0, zero, zero, zero);
    EXPECT_TRUE(allZero(&api.passwordResult, sizeof api.passwordResult));
}

TEST_F(RaidApiNoBridge, PasswordRequestOfAnUnknownControllerIsRefused) {
    CHVRaidAPI api;
    ASSERT_EQ(api.scanControllers(), 0);
    const char password[8] = {'s', 'e', 'c', 'r', 'e', 't'};
    EXPECT_FALSE(api.passwordRequest(0, 0, password));
}

}  // namespace
