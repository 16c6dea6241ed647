// Event records and the event log.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/hvraidapi.h"
#include "tests/app/support/paths.h"
#include "tests/support/temp_dir.h"

using apptest::qPath;

namespace {

// A fixed time, so each log line's text is fully known.
EventRecord event(const QString& source, uint8_t severity, const QString& message) {
    EventRecord e;
    e.Time = QDateTime(QDate(2009, 6, 7), QTime(14, 5, 9));
    e.Severity = severity;
    e.Source = source;
    e.Message = message;
    return e;
}

// Fields are joined with ';' and nothing is escaped, so a semicolon in the source cannot be told
// from a separator. The "%1" and "%2" markers are written as they are, with no substitution.
// Severity 1 reads as Warning, 2 as Error, and 0 as Info in the next test.
TEST(EventLogLine, SourceTimeSeverityMessage) {
    EXPECT_EQ(eventLogLine(event("Controller 1", 1, "A disk was unplugged.")),
              "Controller 1;2009/06/07 14:05:09;Warning;A disk was unplugged.\n");
    // Afternoon hours in 24-hour form; texts with semicolons or markers stand as they are.
    EventRecord late = event("Disk; port 0 %2", 2, "100% done; %1");
    late.Time.setTime(QTime(23, 0, 1));
    EXPECT_EQ(eventLogLine(late), "Disk; port 0 %2;2009/06/07 23:00:01;Error;100% done; %1\n");
}

// The earlier line survives, so each write appends rather than truncating. eventList holds only
// this run's two events, not lines read back from the file.
TEST(WriteEvent, AppendsOneLinePerEventAcrossRuns) {
    hvtest::TempDir dir;
    dir.write("HVRaidEvent.log", "earlier;2009/01/01 00:00:00;Info;kept\n");
    CHVRaidAPI api;
    api.setDirectory(qPath(dir.path()));

    api.writeEvent(event("RAID 0", 0, "created"));
    api.writeEvent(event("Disk 1", 2, "failed"));

    QFile log(qPath(dir / "HVRaidEvent.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll(), QByteArray("earlier;2009/01/01 00:00:00;Info;kept\n"
                                        "RAID 0;2009/06/07 14:05:09;Info;created\n"
                                        "Disk 1;2009/06/07 14:05:09;Error;failed\n"));
    ASSERT_EQ(api.eventList.size(), 2);
    EXPECT_EQ(api.eventList[1].Source, "Disk 1");
}

// A directory at the log's path makes every open fail. Both events still reach eventList, and the
// directory is left as it was.
TEST(WriteEvent, UnopenableLogKeepsTheEventOnly) {
    hvtest::TempDir dir;
    ASSERT_TRUE(QDir().mkpath(qPath(dir / "HVRaidEvent.log")));  // a directory in its place
    CHVRaidAPI api;
    api.setDirectory(qPath(dir.path()));

    api.writeEvent(event("Disk 0", 1, "unplugged"));
    api.writeEvent(event("Disk 1", 1, "unplugged"));
    EXPECT_EQ(api.eventList.size(), 2);
    EXPECT_TRUE(QFileInfo(qPath(dir / "HVRaidEvent.log")).isDir());
}

}  // namespace
