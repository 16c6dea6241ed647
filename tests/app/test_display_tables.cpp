// The shared display tables and their guarded lookups.
#include <gtest/gtest.h>

#include "app/column_titles.h"
#include "app/configuration_texts.h"
#include "app/display_tables.h"

namespace {

// Each code indexes its table, and any code past the last entry reads as "Unknown". The level
// table ends at 7, the state table at 5 and the severity table at 2.
TEST(DisplayTables, CodesOutsideATableReadAsUnknown) {
    EXPECT_EQ(raidLevelName(0), "Stripe");
    EXPECT_EQ(raidLevelName(7), "Normal");
    EXPECT_EQ(raidLevelName(8), "Unknown");
    EXPECT_EQ(raidLevelName(255), "Unknown");
    EXPECT_EQ(raidStateName(3), "Normal");
    EXPECT_EQ(raidStateName(5), "Backup");
    EXPECT_EQ(raidStateName(6), "Unknown");
    EXPECT_EQ(eventSeverityName(2), "Error");
    EXPECT_EQ(eventSeverityName(3), "Unknown");
}

// isValid is checked first, so a colour name that does not parse fails the test by itself. The
// mask drops the alpha byte, so only the red, green and blue values are compared.
TEST(DisplayTables, ChartColoursComeFromTheirNames) {
    const QRgb expected[5] = {0xFFA500, 0xFFB6C1, 0x7B68EE, 0x87CEFA, 0xDA70D6};
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(ChartColors[i].isValid()) << i;
        EXPECT_EQ(ChartColors[i].rgb() & 0xFFFFFF, expected[i]) << i;
    }
}

// Confirm texts 1, 3 and 5 are one and the same text, while text 2 differs.
TEST(DisplayTables, PageTextsAreComplete) {
    for (const QString& text : ModeHelpTexts) EXPECT_FALSE(text.isEmpty());
    EXPECT_TRUE(ModeHelpTexts[0].contains("<Change Password>"));
    EXPECT_TRUE(ModeHelpTexts[0].contains("\n\nThe following table"));
    EXPECT_EQ(ConfirmTexts[3], ConfirmTexts[1]);
    EXPECT_EQ(ConfirmTexts[5], ConfirmTexts[1]);
    EXPECT_NE(ConfirmTexts[2], ConfirmTexts[1]);
    EXPECT_TRUE(ConfirmTexts[1].endsWith("setup.\nDo you want to continue it?"));
    EXPECT_EQ(RaidColumnTitles[3], "Plugged Member(s)");
    EXPECT_EQ(DiskColumnTitles[3], "Unused Space");
}

}  // namespace
