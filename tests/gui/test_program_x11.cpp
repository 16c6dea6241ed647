// The real hvraidmgr on a real X server: Xvfb on a display number it picks
// itself, an enclosure file of the test's own, the window found by its title
// through the X server (xwininfo) and closed with its close button
// (xdotool). Skipped only where Xvfb is not installed.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QTime>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "support/window_test_support.h"

using namespace std::chrono_literals;
using namespace hvtest;

namespace {

const QString kTitle = QStringLiteral("HVB71X RAID MANAGER");
const QString kProgram = QStringLiteral(HVRAID_PROGRAM);

// The stripe bridge of the dump's edge case: ports 0 and 1 hold a two-disk
// stripe, port 2 a plain disk.
std::string stripeEnclosure() { return EnclosureBuilder{}.add(windowtest::stripeBridge()).json(); }

class ProgramOnX : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) return;
        xvfb = new QProcess;
        // -displayfd: Xvfb takes a free display number and writes it out.
        // -noreset: by default the server resets when its last client
        // leaves, and refuses connections until the reset is done, so the
        // next start of the manager would find no server.
        xvfb->start(QStringLiteral("Xvfb"),
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
                     QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                     QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (xvfb->waitForStarted(5000) && xvfb->waitForReadyRead(10000))
            display = QStringLiteral(":") + QString::fromLatin1(xvfb->readLine()).trimmed();
    }
    static void TearDownTestSuite() {
        if (!xvfb) return;
        xvfb->terminate();
        xvfb->waitForFinished(5000);
        delete xvfb;
        xvfb = nullptr;
    }

    void SetUp() override {
        if (!xvfb) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_FALSE(display.isEmpty()) << "Xvfb did not report a display";
        enclosure = QString::fromStdString(dir.write("enclosure.json", stripeEnclosure()).string());
        // A heartbeat file holding junk does not stop a start.
        QFile heartbeat(QFileInfo(kProgram).absolutePath() + QStringLiteral("/HV.cfg"));
        ASSERT_TRUE(heartbeat.open(QIODevice::WriteOnly | QIODevice::Truncate));
        heartbeat.write("\x01\x02 junk =\n=CurrentDate=99.99.9999\nCurrentTime=nonsense\n");
    }
    void TearDown() override {
        for (auto& p : started) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }

    QProcess* startManager(const QStringList& arguments = {}) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("HVRAID_SIMULATION"), enclosure);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime.path().string()));
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(QString::fromStdString(dir.path().string()));
        process->start(kProgram, arguments);
        EXPECT_TRUE(process->waitForStarted(5000));
        started.push_back(std::move(process));
        return started.back().get();
    }

    // xwininfo's report on the window of that title; empty when none.
    QString windowInfo() const {
        QProcess xwininfo;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        xwininfo.setProcessEnvironment(env);
        xwininfo.start(QStringLiteral("xwininfo"), {QStringLiteral("-name"), kTitle});
        xwininfo.waitForFinished(5000);
        return xwininfo.exitCode() == 0 ? QString::fromLocal8Bit(xwininfo.readAllStandardOutput())
                                        : QString();
    }
    static int field(const QString& info, const char* label) {
        const QRegularExpression re(QStringLiteral("%1:\\s+(\\S+)").arg(QLatin1String(label)));
        return re.match(info).captured(1).toInt(nullptr, 0);
    }
    static QString windowId(const QString& info) {
        return QRegularExpression(QStringLiteral("Window id: (0x[0-9a-f]+)")).match(info).captured(1);
    }

    // Waits until the window maps; its xwininfo report, or empty.
    QString awaitViewableWindow(QProcess* manager, std::chrono::milliseconds limit = 20s) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end && manager->state() == QProcess::Running) {
            const QString info = windowInfo();
            if (info.contains(QStringLiteral("IsViewable"))) return info;
            manager->waitForFinished(100);  // also notes an end at once
        }
        return {};
    }

    // Presses the close button at (682, 0) + (14, 18), as a user would.
    void clickClose(const QString& info) const {
        QProcess xdotool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        xdotool.setProcessEnvironment(env);
        xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"),
                                                  windowId(info), QStringLiteral("696"), QStringLiteral("18"),
                                                  QStringLiteral("click"), QStringLiteral("1")});
        ASSERT_TRUE(xdotool.waitForFinished(5000));
        ASSERT_EQ(xdotool.exitCode(), 0) << xdotool.readAllStandardError().toStdString();
    }

    int windowCount() const {
        QProcess xwininfo;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        xwininfo.setProcessEnvironment(env);
        xwininfo.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
        xwininfo.waitForFinished(5000);
        return xwininfo.readAllStandardOutput().count(kTitle.toUtf8());
    }

    // Waits until the running instance has just rewritten its heartbeat file
    // (it names the current second), so that a start right after it meets a
    // fresh heartbeat however loaded the machine is.
    static void awaitFreshBeat() {
        const QString file = QFileInfo(kProgram).absolutePath() + QStringLiteral("/HV.cfg");
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < end) {
            QFile heartbeat(file);
            if (heartbeat.open(QIODevice::ReadOnly) &&
                heartbeat.readAll().contains(
                    ("CurrentTime=" + QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))).toUtf8()))
                return;
            std::this_thread::sleep_for(20ms);
        }
    }

    // What the heartbeat file says, and when it was asked.
    static std::string heartbeatReport() {
        QFile heartbeat(QFileInfo(kProgram).absolutePath() + QStringLiteral("/HV.cfg"));
        heartbeat.open(QIODevice::ReadOnly);
        return "heartbeat file at " +
               QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")).toStdString() + ": " +
               heartbeat.readAll().toStdString();
    }

    // The heartbeat of an ended instance must be two seconds old before the
    // next start counts as the only one.
    static void letTheHeartbeatAge() { std::this_thread::sleep_for(2500ms); }

    static QProcess* xvfb;
    static QString display;
    TempDir dir;
    TempDir runtime;
    QString enclosure;
    std::vector<std::unique_ptr<QProcess>> started;
};

QProcess* ProgramOnX::xvfb = nullptr;
QString ProgramOnX::display;

TEST_F(ProgramOnX, OpensItsWindowWritesTheDumpAndRunsOnce) {
    QProcess* manager = startManager();
    const QString info = awaitViewableWindow(manager);
    ASSERT_FALSE(info.isEmpty()) << manager->readAllStandardError().toStdString();
    EXPECT_EQ(field(info, "Width"), 788);
    EXPECT_EQ(field(info, "Height"), 527);

    // The dump of the stripe controller, in the current directory.
    QFile dump(QString::fromStdString((dir / "test.log").string()));
    ASSERT_TRUE(dump.open(QIODevice::ReadOnly | QIODevice::Text));
    EXPECT_EQ(dump.readAll().count('\n'), 66);

    // A second start while the first runs ends at once with 1 and shows nothing.
    awaitFreshBeat();
    QProcess* second = startManager();
    ASSERT_TRUE(second->waitForFinished(10000)) << heartbeatReport() << "\nwindows: " << windowCount();
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 1);
    EXPECT_TRUE(second->readAllStandardError().isEmpty());

    // The close button ends the program, stopping its threads first.
    clickClose(info);
    ASSERT_TRUE(manager->waitForFinished(10000));
    EXPECT_EQ(manager->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(manager->exitCode(), 0);
    EXPECT_EQ(manager->readAllStandardError(), QByteArray());
}

TEST_F(ProgramOnX, MinInCapitalsStartsHidden) {
    letTheHeartbeatAge();
    QProcess* manager = startManager({QStringLiteral("MIN")});
    // Running (it writes its heartbeat, so a second start ends with 1) ...
    std::this_thread::sleep_for(1500ms);
    awaitFreshBeat();
    QProcess* second = startManager();
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitCode(), 1);
    // ... and never shown.
    EXPECT_EQ(manager->state(), QProcess::Running);
    EXPECT_FALSE(windowInfo().contains(QStringLiteral("IsViewable")));
    EXPECT_TRUE(QFile::exists(QString::fromStdString((dir / "test.log").string())));
    manager->terminate();
    manager->waitForFinished(5000);
}

TEST_F(ProgramOnX, AMalformedEnclosureOpensAnEmptyWindowWithOneMessage) {
    letTheHeartbeatAge();
    dir.write("test.log", "an earlier dump\n");
    dir.write("enclosure.json", "{ \"bridges\": [ { \"chip\": ");
    QProcess* manager = startManager();
    const QString info = awaitViewableWindow(manager);
    ASSERT_FALSE(info.isEmpty()) << manager->readAllStandardError().toStdString();
    EXPECT_EQ(field(info, "Width"), 788);
    std::this_thread::sleep_for(7s);  // past the monitor's first 6-second period
    EXPECT_EQ(manager->state(), QProcess::Running);
    clickClose(info);
    ASSERT_TRUE(manager->waitForFinished(10000));
    EXPECT_EQ(manager->exitCode(), 0);
    const QByteArray err = manager->readAllStandardError();
    EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
    EXPECT_TRUE(err.contains("enclosure.json")) << err.toStdString();
    // No controller: an earlier dump stays as it was.
    QFile dump(QString::fromStdString((dir / "test.log").string()));
    ASSERT_TRUE(dump.open(QIODevice::ReadOnly));
    EXPECT_EQ(dump.readAll(), QByteArray("an earlier dump\n"));
}

// Busy-loop processes, one a processor, that keep the machine loaded for as
// long as the object lives.
class BusyMachine {
public:
    BusyMachine() {
        const unsigned count = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < count; ++i) {
            auto loop = std::make_unique<QProcess>();
            loop->start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            if (loop->waitForStarted(5000)) loops_.push_back(std::move(loop));
        }
    }
    ~BusyMachine() {
        for (auto& loop : loops_) {
            loop->kill();
            loop->waitForFinished(5000);
        }
    }
    BusyMachine(const BusyMachine&) = delete;
    BusyMachine& operator=(const BusyMachine&) = delete;
    bool loaded() const { return loops_.size() >= 2; }

private:
    std::vector<std::unique_ptr<QProcess>> loops_;
};

// Start after start, idle and on a loaded machine, the program opens its
// window and ends cleanly: no crash and not a word on stderr (Qt's warning
// that the application object was made off the main thread among them).
TEST_F(ProgramOnX, StartsCleanlyEveryTimeAlsoOnALoadedMachine) {
    const QString heartbeat = QFileInfo(kProgram).absolutePath() + QStringLiteral("/HV.cfg");
    const auto startAndClose = [&](int start) {
        SCOPED_TRACE("start " + std::to_string(start));
        // The heartbeat of the instance before would stop this start.
        QFile::remove(heartbeat);
        QProcess* manager = startManager();
        QString info = awaitViewableWindow(manager, 60s);
        // Should the X server still refuse a connection, the program has
        // done nothing of its own yet: it is started again.
        const auto refusedByTheServer = [](QProcess* process) {
            process->setReadChannel(QProcess::StandardError);
            return process->state() == QProcess::NotRunning &&
                   process->peek(4096).contains("could not connect to display");
        };
        for (int retry = 0; retry < 3 && info.isEmpty() && refusedByTheServer(manager); ++retry) {
            std::printf("start %d: the X server refused the connection; started again\n", start);
            manager = startManager();
            info = awaitViewableWindow(manager, 60s);
        }
        ASSERT_FALSE(info.isEmpty()) << "exit status " << manager->exitStatus() << ", code "
                                     << manager->exitCode() << ": "
                                     << manager->readAllStandardError().toStdString();
        clickClose(info);
        ASSERT_TRUE(manager->waitForFinished(20000));
        EXPECT_EQ(manager->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(manager->exitCode(), 0);
        EXPECT_EQ(manager->readAllStandardError().toStdString(), "");
    };
    // A manager left running would stop every later start: the first such
    // failure ends the test.
    int start = 0;
    for (; start < 15 && !HasFatalFailure(); ++start) startAndClose(start);
    const BusyMachine busy;
    ASSERT_TRUE(busy.loaded());
    for (; start < 30 && !HasFatalFailure(); ++start) startAndClose(start);
}

}  // namespace
