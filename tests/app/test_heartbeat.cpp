// The heartbeat file, the single-instance test and the heartbeat thread.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <chrono>
#include <string>

#include "app/heartbeat.h"
#include "app/hvraidapi.h"
#include "app/storage_directory.h"
#include "app/validate_ap_thread.h"
#include "tests/app/support/file_size_limit.h"
#include "tests/app/support/paths.h"
#include "tests/support/temp_dir.h"

using apptest::qPath;

namespace {

const QDateTime kNow(QDate(2009, 6, 7), QTime(14, 5, 9));

constexpr char kGarbageBytes[] = "\x01\xff=\n==\nCurrentDate\nCurrentTime=99:99:99\n\0\0CurrentDate=";
// The explicit length keeps the embedded zero bytes in the file content; building from the pointer
// alone would stop at the first zero, and the minus one drops the literal's own terminating zero.
const std::string kGarbage(kGarbageBytes, sizeof kGarbageBytes - 1);

// One row of the freshness table: the file's bytes, the moment it is judged at, and whether the
// reader must call it fresh.
struct WindowCase {
    const char* name;
    std::string file;
    QDateTime now;
    bool alive;
};

// The rows pin the window. With now at 14:05:09, a stamp of :09 or :08 is fresh, while :07 and :10
// are not. A stamp of :10 still counts when now is 14:05:09.600, less than a second before it.
// Keys are matched case-sensitively, the last line of a key wins, and a date without a time line
// is read as midnight.
TEST(HeartbeatRead, AliveOnlyWithinTwoSeconds) {
    const WindowCase cases[] = {
        {"written now", "CurrentDate=07.06.2009\nCurrentTime=14:05:09\n", kNow, true},
        {"1 s ago", "CurrentDate=07.06.2009\nCurrentTime=14:05:08\n", kNow, true},
        {"2 s ago", "CurrentDate=07.06.2009\nCurrentTime=14:05:07\n", kNow, false},
        {"1 s ahead", "CurrentDate=07.06.2009\nCurrentTime=14:05:10\n", kNow, false},
        {"next second, under a second passed", "CurrentDate=07.06.2009\nCurrentTime=14:05:10\n",
         QDateTime(kNow.date(), QTime(14, 5, 9, 600)), true},
        {"across midnight", "CurrentDate=06.06.2009\nCurrentTime=23:59:59\n",
         QDateTime(kNow.date(), QTime(0, 0, 0)), true},
        {"a day old", "CurrentDate=06.06.2009\nCurrentTime=14:05:09\n", kNow, false},
        {"lines in the other order, extra lines",
         "# x\nCurrentTime=14:05:08\nOther=1\nCurrentDate=07.06.2009\n", kNow, true},
        {"white space around values", "CurrentDate =  07.06.2009 \nCurrentTime= 14:05:09\t\n", kNow, true},
        {"later line replaces earlier",
         "CurrentDate=01.01.2000\nCurrentDate=07.06.2009\nCurrentTime=14:05:09\n", kNow, true},
        {"bad later date invalidates", "CurrentDate=07.06.2009\nCurrentDate=7.6.09\nCurrentTime=14:05:09\n",
         kNow, false},
        {"keys in other letter case", "currentdate=07.06.2009\nCURRENTTIME=14:05:09\n", kNow, false},
        {"only a time line", "CurrentTime=14:05:09\n", kNow, false},
        {"no time line counts as midnight", "CurrentDate=07.06.2009\n",
         QDateTime(kNow.date(), QTime(0, 0, 1)), true},
        {"date years ahead, no time", "CurrentDate=07.06.2031\n", kNow, false},
        {"garbage", kGarbage, kNow, false},
        {"empty file", "", kNow, false},
    };

    hvtest::TempDir dir;
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row rewrites the same HV.cfg, so no row sees an earlier row's content.
        const QString file = qPath(dir.write("HV.cfg", c.file));
        EXPECT_EQ(heartbeatFileIsFresh(file, c.now), c.alive);
    }
    EXPECT_FALSE(heartbeatFileIsFresh(qPath(dir / "missing.cfg"), kNow));
}

TEST(HeartbeatWrite, WritesTheDateAndTimeLines) {
    hvtest::TempDir dir;
    const QString file = qPath(dir / "HV.cfg");
    // The older file is longer than the new one, so the exact comparison below catches any tail
    // left over from an in-place write.
    dir.write("HV.cfg", "an older and much longer heartbeat file that must be cut\n");

    // An hour of 4 must come out padded as 04.
    ASSERT_TRUE(writeHeartbeatFile(file, QDateTime(QDate(2009, 6, 7), QTime(4, 5, 9))));
    QFile in(file);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    EXPECT_EQ(in.readAll(), QByteArray("CurrentDate=07.06.2009\nCurrentTime=04:05:09\n"));

    // Missing parent folders are not created; the write just reports false.
    EXPECT_FALSE(writeHeartbeatFile(qPath(dir / "no" / "such" / "HV.cfg"), kNow));
}

TEST(HeartbeatWrite, AWriteThatDoesNotFitKeepsTheOldFileAndLeavesNothingBeside) {
    hvtest::TempDir dir;
    const QString file = qPath(dir / "HV.cfg");
    ASSERT_TRUE(writeHeartbeatFile(file, QDateTime(QDate(2009, 6, 7), QTime(4, 5, 9))));
    {
        // The limit holds only inside this scope, so the old file is read back without it.
        apptest::FileSizeLimit full(10);  // the two lines need 44 bytes
        EXPECT_FALSE(writeHeartbeatFile(file, QDateTime(QDate(2010, 1, 2), QTime(3, 4, 5))));
    }
    QFile in(file);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    EXPECT_EQ(in.readAll(), QByteArray("CurrentDate=07.06.2009\nCurrentTime=04:05:09\n"));
    // Hidden is included so a leftover dot-named temporary file would also show up.
    EXPECT_EQ(QDir(qPath(dir.path())).entryList(QDir::Files | QDir::Hidden), QStringList{"HV.cfg"});
}

TEST(HeartbeatWrite, AReaderSeesTheOldFileOrTheNewOneNeverAHalfWrittenOne) {
    hvtest::TempDir dir;
    const QString file = qPath(dir / "HV.cfg");
    ASSERT_TRUE(writeHeartbeatFile(file, QDateTime(QDate(2009, 6, 7), QTime(4, 5, 9))));
    QFile reader(file);
    // The reader is opened before the rewrite. It still reads the old bytes only if the writer
    // puts a new file at the name instead of truncating this one.
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));

    // A rewrite in place would cut the file under the open reader.
    ASSERT_TRUE(writeHeartbeatFile(file, QDateTime(QDate(2010, 1, 2), QTime(3, 4, 5))));
    EXPECT_EQ(reader.readAll(), QByteArray("CurrentDate=07.06.2009\nCurrentTime=04:05:09\n"));
    QFile now(file);
    ASSERT_TRUE(now.open(QIODevice::ReadOnly));
    EXPECT_EQ(now.readAll(), QByteArray("CurrentDate=02.01.2010\nCurrentTime=03:04:05\n"));
    EXPECT_EQ(QDir(qPath(dir.path())).entryList(QDir::Files | QDir::Hidden), QStringList{"HV.cfg"})
        << "no file left beside it";
}

TEST(HeartbeatRead, OnlyTheHeadOfARegularFileIsRead) {
    hvtest::TempDir dir;
    // A FIFO that no one writes: an open that waits for a writer would never return.
    const auto fifo = dir / "fifo.cfg";
    // The FIFO has no writer.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(heartbeatFileIsFresh(qPath(fifo), kNow));
    EXPECT_FALSE(heartbeatFileIsFresh(qPath(dir.path()), kNow)) << "a folder";
    // A link is not followed, not even to a fresh heartbeat.
    const auto link = dir / "link.cfg";
    std::filesystem::create_symlink(dir.write("target.cfg", "CurrentDate=07.06.2009\nCurrentTime=14:05:09\n"),
                                    link);
    // The target itself reads as fresh, so the false for the link comes from refusing the link,
    // not from its content.
    EXPECT_TRUE(heartbeatFileIsFresh(qPath(dir / "target.cfg"), kNow));
    EXPECT_FALSE(heartbeatFileIsFresh(qPath(link), kNow));

    // A fresh heartbeat behind 8 KiB of one long line is not read; one within the head is.
    const std::string fresh = "CurrentDate=07.06.2009\nCurrentTime=14:05:09\n";
    // 8192 bytes plus a newline push both heartbeat lines past the head that is read; 1000 bytes
    // leave them inside it.
    EXPECT_FALSE(
        heartbeatFileIsFresh(qPath(dir.write("long.cfg", std::string(8192, 'x') + "\n" + fresh)), kNow));
    EXPECT_TRUE(
        heartbeatFileIsFresh(qPath(dir.write("short.cfg", std::string(1000, 'x') + "\n" + fresh)), kNow));
}

TEST(Heartbeat, ASecondInstanceSeesTheFirst) {
    hvtest::TempDir dir;
    CHVRaidAPI api;
    api.setDirectory(qPath(dir.path()));

    // With false the call only checks, and nothing has written yet. The true call writes HV.cfg,
    // after which the check sees a live instance.
    EXPECT_FALSE(api.heartbeat(false));
    ASSERT_TRUE(api.heartbeat(true));
    EXPECT_TRUE(QFileInfo::exists(qPath(dir / "HV.cfg")));
    EXPECT_TRUE(api.heartbeat(false));
}

TEST(Heartbeat, UnwritableDirectoryFallsBackToApplicationData) {
    hvtest::TempDir dir;
    dir.write("plainfile", "");
    // A path below a plain file can never be created, which makes this folder unwritable for any
    // user.
    const QString unwritable = qPath(dir / "plainfile" / "app");

    CHVRaidAPI api;
    api.setDirectory(unwritable);
    const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    ASSERT_FALSE(appData.isEmpty());
    // The storage folder falls back to application data, while directory() still returns the
    // folder that was asked for.
    EXPECT_EQ(api.storageDirectory(), appData);
    EXPECT_EQ(api.directory(), unwritable);

    // The application-data folder is shared between runs, so a heartbeat left from an earlier run
    // is removed first.
    QFile::remove(appData + "/HV.cfg");
    ASSERT_TRUE(api.heartbeat(true));
    EXPECT_TRUE(QFileInfo::exists(appData + "/HV.cfg"));
    EXPECT_TRUE(api.heartbeat(false));
    QFile::remove(appData + "/HV.cfg");
}

// Another user's instance writes in the program's folder; this user cannot
// write there and keeps its heartbeat in its application data. Root may write
// in any folder, so the folder's unwritability is handed in.
TEST(Heartbeat, AFreshHeartbeatInTheReadOnlyProgramFolderOrTheFallbackStopsTheStart) {
    hvtest::TempDir dir;
    const QString program = qPath(dir.path());
    // The predicate stands in for the writability check, so the fallback is chosen even when
    // running as root.
    const auto notWritable = [](const QString&) { return false; };
    const QString storage = chooseStorageDirectory(program, notWritable);
    ASSERT_EQ(storage, QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    ASSERT_NE(storage, program);
    QFile::remove(heartbeatFileIn(storage));

    ASSERT_TRUE(writeHeartbeatFile(heartbeatFileIn(program), kNow));
    // The program folder is made read-only; permissions are restored before the temporary folder
    // is removed.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    EXPECT_TRUE(anotherInstanceIsAlive(program, storage, kNow)) << "the program folder's";
    // Two seconds after kNow the program folder's heartbeat is stale and no fallback file exists
    // yet.
    EXPECT_FALSE(anotherInstanceIsAlive(program, storage, kNow.addSecs(2))) << "it has gone stale";

    ASSERT_TRUE(writeHeartbeatFile(heartbeatFileIn(storage), kNow.addSecs(5)));
    EXPECT_TRUE(anotherInstanceIsAlive(program, storage, kNow.addSecs(6))) << "the fallback's";
    // At kNow+1 the program folder's file is one second old and still counts, even though the
    // fallback's stamp lies in the future.
    EXPECT_TRUE(anotherInstanceIsAlive(program, storage, kNow.addSecs(1))) << "either one";
    // At kNow+7 the fallback file is two seconds old and the program folder's is seven, so neither
    // counts.
    EXPECT_FALSE(anotherInstanceIsAlive(program, storage, kNow.addSecs(7)));
    ::chmod(dir.path().c_str(), 0700);
    QFile::remove(heartbeatFileIn(storage));
}

class HeartbeatThread : public ::testing::Test {
protected:
    // The thread writes through the global g_raidApi, so each test points it at its own temporary
    // folder and clears it afterwards.
    void SetUp() override { g_raidApi.setDirectory(qPath(dir_.path())); }
    void TearDown() override { g_raidApi.setDirectory(QString()); }
    QString heartbeatFile() const { return qPath(dir_ / "HV.cfg"); }

    // Polls for the heartbeat file; the deadline only bounds a broken thread.
    bool awaitHeartbeatFile() const {
        // On a working thread the loop ends well before this deadline.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!QFileInfo::exists(heartbeatFile())) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            QThread::msleep(10);
        }
        return true;
    }

    hvtest::TempDir dir_;
};

TEST_F(HeartbeatThread, RewritesTheFileAgainAndAgain) {
    ValidateAPThread thread;
    thread.start();
    ASSERT_TRUE(awaitHeartbeatFile());
    // Removing the file and waiting for it to reappear proves a write after the first one.
    ASSERT_TRUE(QFile::remove(heartbeatFile()));
    ASSERT_TRUE(awaitHeartbeatFile());  // a second write
    thread.requestStop();
    ASSERT_TRUE(thread.wait(10000));

    // Fresh as of the moment it was written.
    const QDateTime written = QFileInfo(heartbeatFile()).lastModified();
    // The file's own modification time serves as now, so the check does not depend on how long the
    // test took.
    EXPECT_TRUE(heartbeatFileIsFresh(heartbeatFile(), written));
}

TEST_F(HeartbeatThread, StopEndsThePendingWaitAndNoWriteFollows) {
    ValidateAPThread thread;
    thread.start();
    ASSERT_TRUE(awaitHeartbeatFile());  // the thread now waits out its next period
    // The file already exists at this point, so the removal below tells whether any write came
    // after the stop.
    thread.requestStop();
    // Once requestStop has returned no write is under way and none starts.
    ASSERT_TRUE(QFile::remove(heartbeatFile()));
    // Well inside the one-second period: a plain sleep would still be asleep.
    ASSERT_TRUE(thread.wait(700));
    // The file is still absent after the thread ended, so no write followed the stop.
    EXPECT_FALSE(QFileInfo::exists(heartbeatFile()));
}

}  // namespace
