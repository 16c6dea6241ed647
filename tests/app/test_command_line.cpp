// The one argument hvraidmgr reads: "min" first, in any case, hides the window.
#include <gtest/gtest.h>

#include "app/command_line.h"

namespace {

// Puts the program name in front as argv[0], so the test words start at index 1, as on a real
// command line.
QStringList args(std::initializer_list<const char*> words) {
    QStringList list{QStringLiteral("hvraidmgr")};
    for (const char* w : words) list << QString::fromUtf8(w);
    return list;
}

TEST(CommandLine, MinInAnyCaseHidesTheWindow) {
    EXPECT_TRUE(startsHidden(args({"min"})));
    EXPECT_TRUE(startsHidden(args({"MIN"})));
    EXPECT_TRUE(startsHidden(args({"mIn"})));
    EXPECT_TRUE(startsHidden(args({"Min", "extra"})));
}

// Only a first argument equal to "min" as a whole, in any case, hides the window. A leading space,
// a longer or shorter word, or "min" in second place all leave it shown.
TEST(CommandLine, AnythingElseShowsIt) {
    EXPECT_FALSE(startsHidden(args({})));
    EXPECT_FALSE(startsHidden(QStringList{}));
    EXPECT_FALSE(startsHidden(args({"minimal"})));
    EXPECT_FALSE(startsHidden(args({"mi"})));
    EXPECT_FALSE(startsHidden(args({" min"})));
    EXPECT_FALSE(startsHidden(args({"show", "min"})));
    EXPECT_FALSE(startsHidden(args({""})));
}

}  // namespace
