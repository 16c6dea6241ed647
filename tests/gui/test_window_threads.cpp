// Closing the main window while its monitor is inside a full rescan of a
// slow simulated enclosure: the close waits for that scan alone, never for
// the rest of a period, and afterwards no worker thread runs or calls the
// library. The information page's progress reads wait for the library on a
// thread of their own. An Apply or a refused change, whatever the monitor
// saw meanwhile, ends with the busy flag clear and both pages showing the
// bridges as they are. Runs under ThreadSanitizer too (scripts/tsan.sh).
#include <QFileInfo>
#include <QStackedWidget>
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
#include "support/window_pages.h"
#include "support/window_test_support.h"

#include "app/configuration_texts.h"
#include "app/windows/main_window.h"
#include "app/windows/raid_disk_page.h"
#include "app/windows/rebuild_progress_reader.h"

using namespace std::chrono_literals;
using namespace hvtest;
using namespace windowtest;
using guitest::LibraryHolder;
using Clock = std::chrono::steady_clock;

#ifdef __SANITIZE_THREAD__
// The dialogs, boxes and pictures of the whole window hand work to Qt's
// thread pool, and the heartbeat and the GUI thread meet in the C library's
// time-zone code: both sides of those accesses lie in prebuilt code whose
// locks ThreadSanitizer cannot see. Races in this program's own code are
// still reported.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
#endif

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
    CountingBackend backend;
    auto window = std::make_unique<HVRaidMgrDlg>(MonitorPeriods{1h, 1h, 1h}, &backend);
    processEventsUntil([&] { return backend.waits > 0; });  // the monitor is at its first wait
    ASSERT_GT(backend.waits, 0);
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

// Two disks that hold no volume; `serial` names the bridge and its images.
SimBridge blankBridge(const std::string& serial, uint32_t deviceNumber) {
    SimBridge blank;
    blank.serial = serial;
    blank.deviceNumber = deviceNumber;
    for (int port = 0; port < 2; ++port) {
        SimPort disk = simDisk(port, 1'000'001);
        disk.image = serial + "-blank-port" + std::to_string(port) + ".img";
        blank.ports.push_back(disk);
    }
    return blank;
}

const QString kSuccess = QStringLiteral("Success to config. RAID!");

std::string helpText(ConfigurationPage* page) {
    return page->findChild<QLabel*>(QStringLiteral("helpLabel"))->text().toStdString();
}

// The texts of the boxes seen, one a line.
std::string shownTexts(const cfgtest::ModalAnswerer& answerer) {
    return answerer.texts().join('\n').toStdString();
}

// The normal end of an Apply through the window: the flag is clear, both
// pages show the new volume, and the next Apply is taken.
TEST_F(WindowThreads, AnApplyThroughTheWindowEndsReadyForTheNext) {
    ASSERT_EQ(startOn(EnclosureBuilder{}.add(blankBridge("0003", 5))), 1);
    HVRaidMgrDlg window(MonitorPeriods{1h, 1h, 1h});
    ConfigurationPage* page = window.configPage();
    cfgtest::ModalAnswerer answerer;

    struct Applied {
        const char* button;
        std::string mode;    // in the configuration page's table
        QString volumeName;  // in the information page's tree
    };
    const Applied applies[] = {{"modeButton1", "Stripe", QStringLiteral("Raid 0")},
                               {"modeButton3", "JBOD", QStringLiteral("JBOD")}};
    for (const auto& [button, mode, volumeName] : applies) {
        answerer.boxes.clear();
        cfgtest::PageRig::click(pageButton(page, QLatin1String(button)));
        ASSERT_TRUE(pageButton(page, QStringLiteral("applyButton"))->isEnabled());
        cfgtest::PageRig::click(pageButton(page, QStringLiteral("applyButton")));
        processEventsUntil([&] { return answerer.boxes.size() >= 2; }, 20s);
        processEventsUntil([&] { return !page->isConfiguring() && !g_raidApi.isBusy(); });
        ASSERT_EQ(answerer.boxes.size(), 2u) << mode;
        EXPECT_EQ(answerer.boxes[0].icon, QMessageBox::Information) << answerer.boxes[0].text.toStdString();
        EXPECT_EQ(answerer.boxes[1].text, kSuccess);
        EXPECT_FALSE(g_raidApi.isBusy());
        EXPECT_EQ(configurationCell(page, 0, 1), mode);
        const auto volumeItems = window.informationPage()->treeWidget()->findItems(
            volumeName, Qt::MatchExactly | Qt::MatchRecursive);
        EXPECT_FALSE(volumeItems.isEmpty()) << mode;
    }
}

// The product's backend, blind until the test opens it: the monitor then
// sees the one change the test made, at the moment the test chose.
class GatedBackend : public CountingBackend {
public:
    bool detectChanges() override { return open && CountingBackend::detectChanges(); }
    bool isControllerChanged(int32_t controller, int32_t* kind) override {
        return open && CountingBackend::isControllerChanged(controller, kind);
    }

    std::atomic<bool> open{false};
};

// Which of the two reaches the window first after a pull: the page's own
// rescan at the end of the Apply, or the monitor's notice of the pull.
enum class First { PageRescan, MonitorNotice };

// A bridge pulled while the configuration runs or while its "Success" box
// is open, each way round. The monitor's notice of fewer controllers is
// dropped while the flag is set; the page's rescan at the end clears the
// flag and shows what it found, whether the monitor has already rescanned
// (its notice first) or has not looked yet (then it finds nothing new).
TEST_F(WindowThreads, TheEndOfAnApplyShowsWhatItsRescanFound) {
    struct Pull {
        const char* when;
        bool whileRunning;
        bool everyBridge;
        First first;
    };
    const Pull pulls[] = {
        {"the second bridge, while the success box is open; the page's rescan first", false, false,
         First::PageRescan},
        {"the second bridge, while the success box is open; the monitor's notice first", false, false,
         First::MonitorNotice},
        {"the second bridge, while a slow configuration runs; the page's rescan first", true, false,
         First::PageRescan},
        {"the second bridge, while a slow configuration runs; the monitor's notice first", true, false,
         First::MonitorNotice},
        {"both bridges, while the success box is open; the page's rescan first", false, true,
         First::PageRescan},
        {"both bridges, while the success box is open; the monitor's notice first", false, true,
         First::MonitorNotice},
    };
    int round = 0;
    for (const auto& [when, whileRunning, everyBridge, first] : pulls) {
        SCOPED_TRACE(when);
        SimBridge target = blankBridge("A" + std::to_string(round), 5);
        if (whileRunning) target.latencyMs = 30;
        const SimBridge other = plainBridge("B" + std::to_string(round), 6);
        ++round;
        setBusy(false);
        ASSERT_EQ(startOn(EnclosureBuilder{}.add(target).add(other)), 2);
        EnclosureBuilder after;
        if (!everyBridge) after.add(target);

        GatedBackend backend;
        HVRaidMgrDlg window(MonitorPeriods{20ms, 20ms, 20ms}, &backend);
        ConfigurationPage* page = window.configPage();
        // Queued after the window's own slot: counts the notices it has taken.
        QObject receiver;
        int taken = 0;
        QObject::connect(&window.monitor(), &StateMonitorThread::controllerStateChanged, &receiver,
                         [&taken] { ++taken; });
        // The monitor stays blind until its turn.
        const auto pull = [&] {
            rewrite(after);
            if (first == First::MonitorNotice) backend.open = true;
        };

        bool busyAtNotice = false;
        int shownAtNotice = -1;
        cfgtest::ModalAnswerer answerer;
        answerer.beforeAnswer = [&](const cfgtest::SeenBox& box) {
            if (box.text != kSuccess) return;
            if (!whileRunning) pull();
            if (first != First::MonitorNotice) return;
            // The page's rescan waits behind this box for the monitor's notice.
            processEventsUntil([&] { return taken > 0; }, 30s);
            busyAtNotice = g_raidApi.isBusy();
            shownAtNotice = window.shownControllerCount();
        };
        recorder().clear();
        cfgtest::PageRig::click(pageButton(page, QStringLiteral("modeButton1")));
        cfgtest::PageRig::click(pageButton(page, QStringLiteral("applyButton")));
        if (whileRunning) {
            // A sector written: the configuration is under way and holds the library.
            processEventsUntil([&] { return recorder().commandCount(isSectorWrite) > 0; }, 30s);
            ASSERT_TRUE(page->isConfiguring());
            pull();
        }
        // What both pages show once the Apply has ended.
        const int left = everyBridge ? 0 : 1;
        const auto expectShowsWhatIsLeft = [&](const char* moment) {
            SCOPED_TRACE(moment);
            EXPECT_FALSE(g_raidApi.isBusy());
            EXPECT_EQ(window.shownControllerCount(), left);
            EXPECT_EQ(window.informationPage()->treeWidget()->topLevelItemCount(), left);
            if (everyBridge) {
                EXPECT_EQ(helpText(page), "No disk connected!");
                EXPECT_EQ(informationCell(window, 0, 1), "No disks or RAID!");
            } else {
                EXPECT_EQ(modesEnabled(page), (std::array<bool, 4>{true, true, true, true}));
                EXPECT_EQ(configurationCell(page, 0, 1), "Stripe");
            }
        };

        // The success box has closed: the page's rescan that follows it is done.
        processEventsUntil([&] { return answerer.boxes.size() >= 2 && !page->isConfiguring(); }, 30s);
        if (first == First::PageRescan) {
            // The monitor has not looked yet, so what the window shows is
            // what the page's own rescan found and told it.
            expectShowsWhatIsLeft("before the monitor looks");
            savePages(window, "window-apply-end-" + std::to_string(round) + "-before-the-monitor");
            // Only now does the monitor look; its first cycle ends before its second look.
            backend.open = true;
            processEventsUntil([&] { return backend.looks >= 2; }, 30s);
            ASSERT_GE(backend.looks, 2);
            QCoreApplication::sendPostedEvents();  // a notice of that cycle
        } else {
            EXPECT_GE(taken, 1);
            EXPECT_TRUE(busyAtNotice);
            EXPECT_EQ(shownAtNotice, 2);  // dropped while the flag was set
        }
        savePages(window, "window-apply-end-" + std::to_string(round));

        ASSERT_EQ(answerer.boxes.size(), 2u);
        EXPECT_EQ(answerer.boxes[1].text.toStdString(), kSuccess.toStdString());
        expectShowsWhatIsLeft("at the end");
        // The next request is heard, not refused as still running.
        answerer.boxes.clear();
        page->slotChangePassword();
        EXPECT_EQ(shownTexts(answerer),
                  everyBridge ? "No Setup! Fail to change the password!" : "Fail to change the password!");
    }
}

// The bridge changes while an Apply's question or a password dialog is open,
// so nothing is written; after the box both pages show the bridges as they
// are now (none left reads as after an unplug) and the next change goes to
// the disks shown.
TEST_F(WindowThreads, ABridgesChangedBoxLeavesThePagesShowingTheBridgesAsTheyAre) {
    struct Change {
        const char* what;
        bool password;
        bool swapDisks;
    };
    const Change changes[] = {
        {"an Apply, the bridge pulled", false, false},
        {"a password change, the bridge pulled", true, false},
        {"an Apply, other disks under the same bridge", false, true},
        {"a password change, other disks under the same bridge", true, true},
    };
    int round = 0;
    for (const auto& [what, password, swapDisks] : changes) {
        SCOPED_TRACE(what);
        const std::string serial = "S" + std::to_string(round++);
        const SimBridge bridge = stripeBridge(serial, 3);
        SimBridge swapped = bridge;
        for (SimPort& disk : swapped.ports) {
            disk.model = "HV OTHER DISK " + std::to_string(disk.port);
            disk.serial = "OTH" + std::to_string(disk.port);
            disk.image = serial + "-other-port" + std::to_string(disk.port) + ".img";
        }
        setBusy(false);
        ASSERT_EQ(startOn(EnclosureBuilder{}.add(bridge)), 1);
        EnclosureBuilder after;
        if (swapDisks) after.add(swapped);
        // The devices change under the library's tables before any monitor
        // has looked.
        const auto change = [&] {
            rewrite(after);
            (void)sim().snapshot();
        };

        HVRaidMgrDlg window(MonitorPeriods{1h, 1h, 1h});
        ConfigurationPage* page = window.configPage();
        cfgtest::ModalAnswerer answerer;
        if (password) {
            answerer.onDialog = [&](SetupDialog& dialog) {
                change();
                cfgtest::typeAndOk({"", "new", "new"})(dialog);
            };
            page->slotChangePassword();
        } else {
            answerer.beforeAnswer = [&](const cfgtest::SeenBox& box) {
                if (box.buttons.testFlag(QMessageBox::Yes)) change();
            };
            cfgtest::PageRig::click(pageButton(page, QStringLiteral("modeButton1")));
            cfgtest::PageRig::click(pageButton(page, QStringLiteral("applyButton")));
            processEventsUntil([&] { return answerer.boxes.size() >= 2 && !page->isConfiguring(); }, 20s);
        }
        savePages(window, "window-bridges-changed-" + std::to_string(round));
        ASSERT_FALSE(answerer.boxes.empty());
        EXPECT_EQ(answerer.boxes.back().text.toStdString(),
                  (password ? PasswordBridgesChangedText : BridgesChangedText).toStdString());
        EXPECT_FALSE(g_raidApi.isBusy());

        const int left = swapDisks ? 1 : 0;
        EXPECT_EQ(window.shownControllerCount(), left);
        EXPECT_EQ(g_raidApi.controllersPresent, left);
        QTreeWidget* tree = window.informationPage()->treeWidget();
        if (swapDisks) {
            EXPECT_FALSE(
                tree->findItems(QStringLiteral("HV OTHER DISK 0"), Qt::MatchContains | Qt::MatchRecursive)
                    .isEmpty());
            EXPECT_TRUE(
                tree->findItems(QStringLiteral("HV TEST DISK 0"), Qt::MatchContains | Qt::MatchRecursive)
                    .isEmpty());
            EXPECT_EQ(helpText(page), ModeHelpTexts[0].toStdString());
        } else {
            EXPECT_EQ(tree->topLevelItemCount(), 0);
            EXPECT_EQ(informationCell(window, 0, 1), "No disks or RAID!");
            EXPECT_EQ(helpText(page), "No disk connected!");
            EXPECT_EQ(page->findChild<QTableWidget*>(QStringLiteral("volumeTable"))->rowCount(), 0);
        }

        // The next password change goes to the disks shown.
        answerer.boxes.clear();
        answerer.onDialog = cfgtest::typeAndOk({"", "new", "new"});
        page->slotChangePassword();
        EXPECT_EQ(shownTexts(answerer), swapDisks ? "Change the password for the current setup successfully!"
                                                  : "No Setup! Fail to change the password!");
    }
}

}  // namespace
