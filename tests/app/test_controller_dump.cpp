// The controller dump written at start-up.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstring>

#include "app/hvraidapi.h"
#include "tests/app/support/file_size_limit.h"
#include "tests/app/support/tables.h"
#include "tests/app/support/paths.h"
#include "tests/support/temp_dir.h"

using namespace apptest;

namespace {

// Drops the empty piece after the final newline, so a dump that ends in '\n' gives exactly one
// entry per written line. A file that cannot be opened gives an empty list.
QList<QByteArray> readLines(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// Sata[1].ModelName fills all 40 bytes with no zero byte, and the expected line shows the dump
// stops at the field's width. The six-letter password is expected as eight stars, so the line
// shows neither the text nor its length.
ControllerTable stripeTable() {
    ControllerStatusRecord c = stripeController();
    std::strcpy(c.DriveName, "PhysicalDrive2");
    std::memcpy(c.Sata[0].ModelName, "DWCW 1DE0ZE-X0B0N5A0                    ", 40);
    c.Sata[0].Capacity = 29806;
    c.Sata[1].Capacity = 29807;
    c.Sata[1].Page0MemberIndex = 1;
    std::memcpy(c.Sata[1].ModelName, "0123456789012345678901234567890123456789", 40);  // no zero byte
    std::memcpy(c.Raid[0].ModelName, "tSirep", 6);
    std::memcpy(c.Raid[0].Password, "secret", 6);
    c.Raid[0].Capacity = 59612;
    c.Raid[0].RaidMember[0].SATASize = 29806;
    c.Raid[0].RaidMember[1].SATASize = 29806;
    c.Raid[0].MarkLevel = 70000;
    return tableOf({c});
}

// The 66 lines break down as 5 header lines, 3 ports of a separator plus 7 fields (24), "Raid[]",
// a separator plus 12 volume fields (13), "RaidMember[]", and 3 members of a separator plus 6
// fields (21). A closing separator ends it. Three member blocks appear even though RaidMemberCount
// is 2.
TEST(ControllerDump, OneStripeControllerGivesSixtySixLines) {
    hvtest::TempDir dir;
    const QString file = qPath(dir / "test.log");
    ASSERT_TRUE(writeControllerDump(stripeTable(), file));

    const QByteArray sep(41, '-');
    const QList<QByteArray> expected = {
        sep,
        "ChipId:5",
        "DriveName:PhysicalDrive2",
        "Parent Ctl Idx:0",
        "Sata[]",
        sep,
        "0 Capacity:29806",
        "0 CapacityOffset:0",
        "0 PairsafeSupport:0",
        "0 ModelName:DWCW 1DE0ZE-X0B0N5A0                    ",
        "0 Page0MemberIndex:0",
        "0 Page0RaidIndex:0",
        "0 Page0State:1",
        sep,
        "1 Capacity:29807",
        "1 CapacityOffset:0",
        "1 PairsafeSupport:0",
        "1 ModelName:0123456789012345678901234567890123456789",
        "1 Page0MemberIndex:1",
        "1 Page0RaidIndex:0",
        "1 Page0State:1",
        sep,
        "2 Capacity:100",
        "2 CapacityOffset:0",
        "2 PairsafeSupport:0",
        "2 ModelName:",
        "2 Page0MemberIndex:0",
        "2 Page0RaidIndex:0",
        "2 Page0State:0",
        "Raid[]",
        sep,
        "0 Capacity:59612",
        "0 PairsafeSupport:0",
        "0 MarkLevel:70000",
        "0 MarkMember:0",
        "0 MarkType:0",
        "0 ModelName:tSirep",
        "0 Password:********",
        "0 PortState:1",
        "0 RaidLevel:0",
        "0 RaidMemberCount:2",
        "0 RaidStatus:3",
        "0 SerialNumber:",
        "RaidMember[]",
        sep,
        "0 Lba48BitSupport:0",
        "0 Ready:1",
        "0 SATABase:0",
        "0 SATAPage:0",
        "0 SATAPort:0",
        "0 SATASize:29806",
        sep,
        "1 Lba48BitSupport:0",
        "1 Ready:1",
        "1 SATABase:0",
        "1 SATAPage:0",
        "1 SATAPort:1",
        "1 SATASize:29806",
        sep,
        "2 Lba48BitSupport:0",
        "2 Ready:0",
        "2 SATABase:0",
        "2 SATAPage:0",
        "2 SATAPort:0",
        "2 SATASize:0",
        sep,
    };
    // Checks the hand-built list against the line count traced above before comparing contents.
    ASSERT_EQ(expected.size(), 66);
    EXPECT_EQ(readLines(file), expected);
}

TEST(ControllerDump, TwoControllersAndAnEmptyPassword) {
    hvtest::TempDir dir;
    const QString file = qPath(dir / "test.log");
    dir.write("test.log", "an earlier and longer dump that must be replaced entirely\n");
    ControllerTable table = tableOf({stripeController(), plainController()});
    ASSERT_TRUE(writeControllerDump(table, file));

    const QList<QByteArray> lines = readLines(file);
    ASSERT_EQ(lines.size(), 132);
    EXPECT_EQ(lines[37], "0 Password:");  // nothing after the label
    EXPECT_EQ(lines[65], QByteArray(41, '-'));
    EXPECT_EQ(lines[66], QByteArray(41, '-'));
    EXPECT_EQ(lines[67], "ChipId:7");
}

// The overload without a file name writes test.log in the current directory. The old directory is
// restored before any expectation, so a failure does not leave later tests running inside the
// temporary folder.
TEST(ControllerDump, LiesInTheCurrentDirectory) {
    hvtest::TempDir dir;
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(qPath(dir.path())));
    const bool written = writeControllerDump(stripeTable());
    QDir::setCurrent(previous);

    EXPECT_TRUE(written);
    EXPECT_EQ(readLines(qPath(dir / "test.log")).size(), 66);
}

// The old content is far longer than the dump. If the file were overwritten without truncation,
// the trailing x's would remain, giving more than 66 lines and a last line that is not a
// separator.
TEST(ControllerDump, AnEarlierLongerDumpIsReplacedWhole) {
    hvtest::TempDir dir;
    const auto file = dir.write("test.log", std::string(100000, 'x') + "\n");
    ASSERT_TRUE(writeControllerDump(stripeTable(), qPath(file)));
    const QList<QByteArray> lines = readLines(qPath(file));
    ASSERT_EQ(lines.size(), 66);
    EXPECT_EQ(lines.last(), QByteArray(41, '-'));
}

// The first call fails at open because the parent folder does not exist. The second opens, but
// with the 200-byte limit later writes fail with EFBIG, so the result must reflect write failures,
// not only the open. The limit holds until the test ends.
TEST(ControllerDump, UnopenableOrUnwritableFileFails) {
    hvtest::TempDir dir;
    EXPECT_FALSE(writeControllerDump(stripeTable(), qPath(dir / "missing" / "test.log")));
    apptest::FileSizeLimit full(200);  // a few lines fit, not all 66
    EXPECT_FALSE(writeControllerDump(stripeTable(), qPath(dir / "test.log")))
        << "opens, but not every line fits";
}

}  // namespace
