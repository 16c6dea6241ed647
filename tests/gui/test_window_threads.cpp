// Closing the main window while its monitor is inside a full rescan of a
// slow simulated enclosure: the close waits for that scan alone, never for
// the rest of a period, and afterwards no worker thread runs or calls the
// library. The information page's progress reads wait for the library on a
// thread of their own. Runs under ThreadSanitizer too (scripts/tsan.sh).
#include <QFileInfo>
#include <QTreeWidget>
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

#include "config_page_rig.h"
#include "support/library_holder.h"
#include "support/window_test_support.h"

#include "app/windows/main_window.h"
#include "app/windows/raid_disk_page.h"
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

// The normal end of an Apply through the window: the page's notice after
// "Success" comes while the flag is still set and has as many controllers as
// before, so it goes through; its refresh clears the flag, both pages show
// the new volume, and the next Apply is taken.
TEST_F(WindowThreads, AnApplyThroughTheWindowEndsReadyForTheNext) {
    SimBridge blank;
    blank.serial = "0003";
    blank.deviceNumber = 5;
    for (int port = 0; port < 2; ++port) {
        SimPort disk = simDisk(port, 1'000'001);
        disk.image = "blank-port" + std::to_string(port) + ".img";
        blank.ports.push_back(disk);
    }
    ASSERT_EQ(startOn(EnclosureBuilder{}.add(blank)), 1);
    HVRaidMgrDlg window(MonitorPeriods{1h, 1h, 1h});
    ConfigurationPage* page = window.configPage();
    const auto child = [page](const char* name) {
        return page->findChild<QAbstractButton*>(QLatin1String(name));
    };
    const auto shownMode = [page] {
        const QTableWidgetItem* item =
            page->findChild<QTableWidget*>(QStringLiteral("volumeTable"))->item(0, 1);
        return item ? item->text() : QString();
    };
    cfgtest::ModalAnswerer answerer;
    const QString success = QStringLiteral("Success to config. RAID!");

    struct Applied {
        const char* button;
        QString mode;        // in the configuration page's table
        QString volumeName;  // in the information page's tree
    };
    const Applied applies[] = {{"modeButton1", QStringLiteral("Stripe"), QStringLiteral("Raid 0")},
                               {"modeButton3", QStringLiteral("JBOD"), QStringLiteral("JBOD")}};
    for (const auto& [button, mode, volumeName] : applies) {
        answerer.boxes.clear();
        cfgtest::PageRig::click(child(button));
        ASSERT_TRUE(child("applyButton")->isEnabled());
        cfgtest::PageRig::click(child("applyButton"));
        processEventsUntil([&] { return answerer.boxes.size() >= 2; }, 20s);
        processEventsUntil([&] { return !page->isConfiguring() && !g_raidApi.isBusy(); });
        ASSERT_EQ(answerer.boxes.size(), 2u) << mode.toStdString();
        EXPECT_EQ(answerer.boxes[0].icon, QMessageBox::Information) << answerer.boxes[0].text.toStdString();
        EXPECT_EQ(answerer.boxes[1].text, success);
        EXPECT_FALSE(g_raidApi.isBusy());
        EXPECT_EQ(shownMode(), mode);
        const auto volumeItems = window.informationPage()->treeWidget()->findItems(
            volumeName, Qt::MatchExactly | Qt::MatchRecursive);
        EXPECT_FALSE(volumeItems.isEmpty()) << mode.toStdString();
    }
}

}  // namespace
