// Closing the main window while its monitor is inside a full rescan of a
// slow simulated enclosure: the close waits for that scan alone, never for
// the rest of a period, and afterwards no worker thread runs or calls the
// library. The information page's progress reads wait for the library on a
// thread of their own. Runs under ThreadSanitizer too (scripts/tsan.sh).
#include <QFileInfo>
#include <atomic>
#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>
#include <mutex>
#include <thread>
#include <tuple>

#include "support/library_holder.h"
#include "support/window_test_support.h"

#include "app/windows/main_window.h"
#include "app/windows/rebuild_progress_reader.h"

using namespace std::chrono_literals;
using namespace hvtest;
using namespace windowtest;
using guitest::LibraryHolder;
using Clock = std::chrono::steady_clock;

namespace {

// The product's backend, with every cycle reporting a change, and a log of
// when the scan began and ended and of any call made after `closed`.
class WatchedBackend : public MonitorBackend {
public:
    bool detectChanges() override {
        note();
        return true;
    }
    int32_t scanControllers() override {
        note();
        {
            std::lock_guard lock(mutex);
            scanStarted = true;
            changed.notify_all();
        }
        const int32_t found = MonitorBackend::scanControllers();
        std::lock_guard lock(mutex);
        scanEnded = Clock::now();
        scanFinished = true;
        return found;
    }
    bool isControllerChanged(int32_t controller, int32_t* kind) override {
        note();
        return MonitorBackend::isControllerChanged(controller, kind);
    }
    bool refreshPortPages(int32_t controller) override {
        note();
        return MonitorBackend::refreshPortPages(controller);
    }

    bool awaitScanStart(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [this] { return scanStarted; });
    }
    void close() { closed = true; }

    std::mutex mutex;
    std::condition_variable changed;
    bool scanStarted = false;
    bool scanFinished = false;
    Clock::time_point scanEnded{};
    std::atomic<bool> closed{false};
    std::atomic<int> callsAfterClose{0};

private:
    void note() {
        if (closed) ++callsAfterClose;
    }
};

// The names of this process's threads, as the system knows them.
std::vector<std::string> threadNames() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

bool hasThread(const char* name) {
    const auto names = threadNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

// A joined QThread can still be leaving the system for a moment: its
// finish is signalled before the system thread has ended.
bool threadEnds(const char* name) {
    const auto limit = Clock::now() + 5s;
    while (hasThread(name) && Clock::now() < limit) std::this_thread::sleep_for(5ms);
    return !hasThread(name);
}

class WindowThreads : public WindowTest {};

void processEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto end = Clock::now() + limit;
    while (!done() && Clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(1ms);
    }
}

TEST_F(WindowThreads, ClosingDuringAScanWaitsForThatScanAlone) {
    // Every command of the bridge takes 40 ms: a scan takes a good while.
    SimBridge slow = stripeBridge();
    slow.latencyMs = 40;
    ASSERT_EQ(startOn(EnclosureBuilder{}.add(slow)), 1);

    WatchedBackend backend;
    auto window = std::make_unique<HVRaidMgrDlg>(MonitorPeriods{20ms, 20ms, 1h}, &backend);
    ASSERT_TRUE(backend.awaitScanStart(10s));
    EXPECT_TRUE(hasThread("HVMonitor"));
    EXPECT_TRUE(hasThread("HVHeartbeat"));

    const auto closing = Clock::now();
    backend.close();
    window.reset();
    const auto closed = Clock::now();

    {
        std::lock_guard lock(backend.mutex);
        EXPECT_TRUE(backend.scanFinished);  // the scan under way was finished
        // The close returned soon after that scan, not after the hour-long
        // wait that follows it (the margin is for a loaded sanitizer run).
        EXPECT_LE(closed - backend.scanEnded, 5s);
    }
    EXPECT_LT(closed - closing, 30s);
    EXPECT_EQ(backend.callsAfterClose, 0);  // no call started after the stop

    // Neither thread outlives the window: no further calls, no heartbeat.
    const QString heartbeat = g_raidApi.storageDirectory() + QStringLiteral("/HV.cfg");
    const QDateTime written = QFileInfo(heartbeat).lastModified();
    std::this_thread::sleep_for(1300ms);
    EXPECT_EQ(backend.callsAfterClose, 0);
    EXPECT_EQ(QFileInfo(heartbeat).lastModified(), written);
    EXPECT_TRUE(threadEnds("HVMonitor"));
    EXPECT_TRUE(threadEnds("HVHeartbeat"));
}

TEST_F(WindowThreads, ClosingDuringAWaitReturnsAtOnce) {
    ASSERT_EQ(startOn(EnclosureBuilder{}.add(stripeBridge())), 1);
    auto window = std::make_unique<HVRaidMgrDlg>(MonitorPeriods{1h, 1h, 1h});
    std::this_thread::sleep_for(100ms);
    const auto closing = Clock::now();
    window.reset();
    EXPECT_LT(Clock::now() - closing, 5s);  // not the hour
    EXPECT_TRUE(threadEnds("HVMonitor"));
    EXPECT_TRUE(threadEnds("HVHeartbeat"));
}

TEST_F(WindowThreads, ProgressReadsWaitForTheLibraryOffTheGuiThread) {
    ASSERT_EQ(startOn(EnclosureBuilder{}.add(stripeBridge())), 1);
    const int reading = g_raidApi.withLibrary([] { return getRebuildProgress(0, 0); });
    RebuildProgressReader reader;
    EXPECT_FALSE(hasThread("HVProgress"));  // none until asked
    std::vector<std::tuple<int, int, int>> answers;
    bool onGuiThread = true;
    QObject page;  // a receiver on the GUI thread, as the page is
    QObject::connect(&reader, &RebuildProgressReader::progressRead, &page, [&](int c, int r, int percent) {
        answers.emplace_back(c, r, percent);
        onGuiThread = onGuiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    });

    LibraryHolder poll;
    reader.request(0, 0);  // returns while the library is held
    QTest::qWait(100);
    EXPECT_TRUE(answers.empty());  // the read waits for the library
    EXPECT_TRUE(poll.release());
    processEventsUntil([&] { return !answers.empty(); });
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], std::make_tuple(0, 0, reading));
    EXPECT_TRUE(onGuiThread);
    EXPECT_TRUE(hasThread("HVProgress"));
}

TEST_F(WindowThreads, AReaderGoneWhileItsReadWaitsTellsNoOne) {
    ASSERT_EQ(startOn(EnclosureBuilder{}.add(stripeBridge())), 1);
    int answers = 0;
    QObject page;
    {
        LibraryHolder poll;
        auto reader = std::make_unique<RebuildProgressReader>();
        QObject::connect(reader.get(), &RebuildProgressReader::progressRead, &page, [&] { ++answers; });
        reader->request(0, 0);
        reader->request(0, 1);
        std::thread releaser([&] {
            std::this_thread::sleep_for(200ms);
            poll.release();
        });
        reader.reset();  // finishes the read under way once the library is free
        releaser.join();
    }
    QTest::qWait(100);
    EXPECT_EQ(answers, 0);
    EXPECT_TRUE(threadEnds("HVProgress"));
}

}  // namespace
