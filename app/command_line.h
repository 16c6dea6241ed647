// What hvraidmgr reads from its command line (Part 2.106).
#pragma once

#include <QStringList>

// True when the first argument after the program's name is "min" in any mix
// of cases: the main window then starts hidden. A longer word, or "min" as a
// later argument, does not count.
bool startsHidden(const QStringList& arguments);
