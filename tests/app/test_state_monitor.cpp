// StateMonitorThread over a scripted backend: the periods, the rescan and its
// set notice, the typed notices and their blocks, rebuild progress, the port
// pages every tenth quiet cycle, and a stop that ends a pending wait at once.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>
#include <algorithm>

#include "app/state_monitor_thread.h"
#include "tests/support/packed_field.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// One controller's script for a cycle: changed or not, the change kind and
// its events.
struct ControllerScript {
    // changed is what isControllerChanged answers; kind goes back through its out-parameter.
    bool changed = false;
    int32_t kind = 0;
    // getControllerEvents copies these out, at most kEventsPerNotice of them.
    std::vector<ControllerEvent> events{};
};

// A backend that plays a script, cycle by cycle (a cycle begins with
// detectChanges), and logs every call. Thread-safe: the monitor calls it,
// the test reads it.
class ScriptedBackend : public MonitorBackend {
public:
    // Per cycle (counting from 1): whether anything changed, and per controller.
    std::function<bool(int cycle)> detect = [](int) { return false; };
    // isControllerChanged and getControllerEvents both call this with the current cycle, so a
    // script written as a pure function of cycle and controller gives both the same answer.
    std::function<ControllerScript(int cycle, int32_t controller)> controller = [](int, int32_t) {
        return ControllerScript{};
    };
    // Returning false makes the monitor fall back to a whole-controller refresh, as one test
    // checks.
    std::function<bool(int32_t controller, uint8_t raid)> raidRefresh = [](int32_t, uint8_t) { return true; };
    int32_t count = 1;    // controllers in the table
    int32_t scanned = 1;  // what a rescan finds
    bool busyFlag = false;

    // Counting waits here is how awaitWaits learns the monitor has reached a wait; isBusy is not
    // logged, so calls() shows only cycle work.
    bool isBusy() override {
        std::lock_guard lock(mutex);
        ++waits;  // asked right before each wait
        changed.notify_all();
        return busyFlag;
    }
    bool detectChanges() override {
        std::lock_guard lock(mutex);
        // The cycle number advances only here and every script lookup reads it, so all calls the
        // monitor makes within one cycle see the same value.
        ++cycle;
        // These timestamps let a test measure how long the first period lasted.
        detectTimes.push_back(Clock::now());
        log("detect");
        return detect(cycle);
    }
    int32_t scanControllers() override {
        std::lock_guard lock(mutex);
        log("scan");
        // A rescan replaces the controller count, so controllerCount afterwards returns what the
        // scan found.
        count = scanned;
        return scanned;
    }
    int32_t controllerCount() override {
        std::lock_guard lock(mutex);
        return count;
    }
    bool isControllerChanged(int32_t c, int32_t* kind) override {
        std::lock_guard lock(mutex);
        const ControllerScript s = controller(cycle, c);
        *kind = s.kind;
        if (s.changed) log("changed " + std::to_string(c));
        return s.changed;
    }
    int32_t getControllerEvents(int32_t c, ControllerStatusRecord* info,
                                ControllerEvent events[kEventsPerNotice], int32_t* n) override {
        std::lock_guard lock(mutex);
        const ControllerScript s = controller(cycle, c);
        // ChipId 100 + c tags the status with its controller: the rescan test expects 101 for
        // controller 1.
        info->ChipId = static_cast<uint16_t>(100 + c);
        *n = static_cast<int32_t>(s.events.size());
        // n reports the whole script, while this loop copies no more than kEventsPerNotice
        // entries.
        for (std::size_t i = 0; i < s.events.size() && i < kEventsPerNotice; ++i) events[i] = s.events[i];
        log("events " + std::to_string(c));
        return *n;
    }
    bool refreshRaidRecord(int32_t c, uint8_t raid) override {
        std::lock_guard lock(mutex);
        log("raid " + std::to_string(c) + " " + std::to_string(raid));
        return raidRefresh(c, raid);
    }
    bool refreshController(int32_t c) override {
        std::lock_guard lock(mutex);
        log("refresh " + std::to_string(c));
        return true;
    }
    bool refreshPortPages(int32_t c) override {
        std::lock_guard lock(mutex);
        log("pages " + std::to_string(c) + " at " + std::to_string(cycle));
        return true;
    }
    int32_t& pollCounter() override { return counter; }  // the monitor thread's alone

    // Waits until the monitor has begun `n` cycles.
    bool awaitCycles(int n, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mutex);
        // wait_for with a predicate returns false on timeout, so a test fails on its ASSERT rather
        // than hanging.
        return changed.wait_for(lock, limit, [&] { return cycle >= n; });
    }
    // Waits until the monitor has come to its `n`th wait.
    bool awaitWaits(int n, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return waits >= n; });
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex);
        return callLog;
    }
    std::vector<Clock::time_point> detects() {
        std::lock_guard lock(mutex);
        return detectTimes;
    }
    void setBusy(bool busy) {
        std::lock_guard lock(mutex);
        busyFlag = busy;
    }

private:
    // Callers already hold mutex; the notify wakes any awaitCycles or awaitWaits in progress.
    void log(const std::string& call) {
        callLog.push_back(call);
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    int cycle = 0;
    int waits = 0;
    int32_t counter = 0;
    std::vector<std::string> callLog;
    std::vector<Clock::time_point> detectTimes;
};

// What the monitor sent, taken in the monitor thread through direct
// connections; each notice's records are adopted and kept.
struct Received {
    // One controllerStateChanged emission: its update flag, record count, a copy of the records,
    // and whether adoptNotice returned a block for them.
    struct Notice {
        bool update;
        int count;
        std::vector<HVB74X_EVENTINFO> records;
        bool adopted;
    };
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Notice> notices;
    std::vector<std::pair<unsigned char, unsigned char>> progress;

    void watch(StateMonitorThread& monitor) {
        // Direct connections run these slots in the monitor thread during the emit, so the records
        // are copied and adopted before the monitor can move on.
        QObject::connect(
            &monitor, &StateMonitorThread::controllerStateChanged, &monitor,
            [this, &monitor](bool update, HVB74X_EVENTINFO* records, int count) {
                auto block = monitor.adoptNotice(records);
                std::lock_guard lock(mutex);
                notices.push_back({update, count, std::vector<HVB74X_EVENTINFO>(records, records + count),
                                   block != nullptr});
                arrived.notify_all();
            },
            Qt::DirectConnection);
        QObject::connect(
            &monitor, &StateMonitorThread::RebuildProgressChanged, &monitor,
            [this](unsigned char c, unsigned char raid) {
                std::lock_guard lock(mutex);
                progress.emplace_back(c, raid);
                arrived.notify_all();
            },
            Qt::DirectConnection);
    }
    bool awaitNotices(std::size_t n, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, limit, [&] { return notices.size() >= n; });
    }
    bool awaitProgress(std::size_t n, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, limit, [&] { return progress.size() >= n; });
    }
};

// Fields in order: event type, controller, a RAID index or flags byte, and port.
ControllerEvent event(int32_t type, uint8_t controller, uint8_t raidOrFlags = 0, uint8_t port = 0) {
    return ControllerEvent{type, controller, raidOrFlags, port};
}

// Idle, busy and after-rescan periods are all 5 ms, so cycles follow each other quickly.
constexpr MonitorPeriods kFast{5ms, 5ms, 5ms};

std::size_t countOf(const std::vector<std::string>& calls, const std::string& call) {
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
}

}  // namespace

// The default periods: 6 s idle, 2 s while busy and 2 s after a rescan.
TEST(StateMonitor, TheProductKeepsItsPeriods) {
    const MonitorPeriods product;
    EXPECT_EQ(product.idle, 6000ms);
    EXPECT_EQ(product.busy, 2000ms);
    EXPECT_EQ(product.afterRescan, 2000ms);
    StateMonitorThread monitor;
    EXPECT_EQ(monitor.periods().idle, 6000ms);
}

TEST(StateMonitor, TheFirstCheckComesOnePeriodAfterTheStart) {
    ScriptedBackend backend;
    // With the backend not busy the 300 ms idle period applies, so the first detectChanges must
    // come no earlier than 300 ms after start.
    StateMonitorThread monitor({300ms, 20ms, 5ms}, &backend);
    const auto start = Clock::now();
    monitor.start();
    ASSERT_TRUE(backend.awaitCycles(1));
    EXPECT_GE(backend.detects()[0] - start, 300ms);
    monitor.stopAndWait();
}

TEST(StateMonitor, WhileBusyTheShortPeriodApplies) {
    ScriptedBackend backend;
    backend.setBusy(true);
    // A 10 s idle period would allow no cycle within 3 s, so reaching three shows the 20 ms busy
    // period is in use.
    StateMonitorThread monitor({10s, 20ms, 5ms}, &backend);
    monitor.start();
    ASSERT_TRUE(backend.awaitCycles(3, 3s));
    monitor.stopAndWait();
}

TEST(StateMonitor, AStopEndsAPendingWaitAtOnce) {
    ScriptedBackend backend;
    // All periods are 60 s: once the first wait has begun, stopAndWait must return well within a
    // second and no cycle work may have been logged.
    StateMonitorThread monitor({60s, 60s, 60s}, &backend);
    monitor.start();
    ASSERT_TRUE(backend.awaitWaits(1));
    const auto start = Clock::now();
    monitor.stopAndWait();
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_TRUE(monitor.isFinished());
    EXPECT_TRUE(backend.calls().empty());
}

TEST(StateMonitor, AStopDuringTheWaitAfterARescanStartsNoFurtherCall) {
    ScriptedBackend backend;
    // Cycle 1 reports a change, so the monitor rescans and then waits the 60 s after-rescan
    // period; the stop lands during that wait.
    backend.detect = [](int cycle) { return cycle == 1; };
    backend.controller = [](int, int32_t) { return ControllerScript{true, 0, {}}; };
    StateMonitorThread monitor({5ms, 5ms, 60s}, &backend);
    Received received;
    received.watch(monitor);
    monitor.start();
    ASSERT_TRUE(received.awaitNotices(1));
    const auto start = Clock::now();
    monitor.stopAndWait();
    EXPECT_LT(Clock::now() - start, 1s);
    // Only detect and scan ran: the per-controller checks come after the after-rescan wait, and
    // the stop cut them off.
    EXPECT_EQ(backend.calls(), (std::vector<std::string>{"detect", "scan"}));
}

TEST(StateMonitor, ARescanSendsTheSetNoticeThenTheTypedOne) {
    ScriptedBackend backend;
    backend.detect = [](int cycle) { return cycle == 1; };
    // The rescan finds two controllers, and only controller 1 reports a change in cycle 1.
    backend.scanned = 2;
    backend.controller = [](int cycle, int32_t c) {
        return cycle == 1 && c == 1 ? ControllerScript{true, 0, {}} : ControllerScript{};
    };
    StateMonitorThread monitor({5ms, 5ms, 80ms}, &backend);
    Received received;
    received.watch(monitor);
    monitor.start();
    ASSERT_TRUE(received.awaitNotices(2));
    monitor.stopAndWait();

    const auto& set = received.notices[0];
    EXPECT_TRUE(set.update);
    EXPECT_EQ(set.count, 1);
    EXPECT_EQ(set.records[0].EventCount, 1);
    // The set notice holds one record whose single event is ControllerSetChanged.
    EXPECT_EQ(hvtest::packed(set.records[0].Events[0].Type), ControllerSetChanged);
    EXPECT_TRUE(set.adopted);

    const auto& typed = received.notices[1];
    EXPECT_TRUE(typed.update);
    ASSERT_EQ(typed.count, 1);
    EXPECT_EQ(typed.records[0].Status.ChipId, 101);
    EXPECT_EQ(typed.records[0].EventCount, 0);

    const auto calls = backend.calls();
    ASSERT_GE(calls.size(), 5u);
    // The order within the cycle: detect, rescan, then controller 1's change check, its events and
    // its full refresh.
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 5),
              (std::vector<std::string>{"detect", "scan", "changed 1", "events 1", "refresh 1"}));
    // The watcher adopted both notices, so the monitor holds none.
    EXPECT_EQ(monitor.pendingNotices(), 0u);
}

TEST(StateMonitor, ARescanThatFindsNothingSendsUpdateFalse) {
    ScriptedBackend backend;
    backend.detect = [](int cycle) { return cycle == 1; };
    // With no controller found, the set notice still goes out, with update false.
    backend.scanned = 0;
    StateMonitorThread monitor(kFast, &backend);
    Received received;
    received.watch(monitor);
    monitor.start();
    ASSERT_TRUE(received.awaitNotices(1));
    monitor.stopAndWait();
    EXPECT_FALSE(received.notices[0].update);
    EXPECT_EQ(hvtest::packed(received.notices[0].records[0].Events[0].Type), ControllerSetChanged);
}

TEST(StateMonitor, ASingleRebuildProgressEventBecomesItsOwnSignal) {
    ScriptedBackend backend;
    backend.count = 2;
    // Controller 1 reports exactly one RebuildProgress event for volume 0, and nothing else
    // changes anywhere.
    backend.controller = [](int cycle, int32_t c) {
        return cycle == 1 && c == 1 ? ControllerScript{true, 1, {event(RebuildProgress, 1, 0)}}
                                    : ControllerScript{};
    };
    StateMonitorThread monitor(kFast, &backend);
    Received received;
    received.watch(monitor);
    monitor.start();
    ASSERT_TRUE(received.awaitProgress(1));
    // Three cycles give later cycles room to send a notice or refresh that must not come.
    ASSERT_TRUE(backend.awaitCycles(3));
    monitor.stopAndWait();
    // A lone progress event goes out as RebuildProgressChanged(1, 0) instead of a notice, and
    // refreshes only its volume record, not the whole controller.
    EXPECT_EQ(received.progress[0].first, 1);
    EXPECT_EQ(received.progress[0].second, 0);
    EXPECT_TRUE(received.notices.empty());
    const auto calls = backend.calls();
    EXPECT_EQ(countOf(calls, "raid 1 0"), 1u);
    EXPECT_EQ(countOf(calls, "refresh 1"), 0u);
}

TEST(StateMonitor, AFailedVolumeRefreshFallsBackToTheWholeController) {
    ScriptedBackend backend;
    // Every volume refresh fails here.
    backend.raidRefresh = [](int32_t, uint8_t) { return false; };
    backend.controller = [](int cycle, int32_t c) {
        return cycle == 1 && c == 0 ? ControllerScript{true, 1, {event(RebuildProgress, 0, 0)}}
                                    : ControllerScript{};
    };
    StateMonitorThread monitor(kFast, &backend);
    Received received;
    received.watch(monitor);
    monitor.start();
    ASSERT_TRUE(received.awaitProgress(1));
    monitor.stopAndWait();
    const auto calls = backend.calls();
    const auto raid = std::find(calls.begin(), calls.end(), "raid 0 0");
    ASSERT_NE(raid, calls.end());
    ASSERT_NE(raid + 1, calls.end());
    // The call right after the failed volume refresh is the whole-controller refresh.
    EXPECT_EQ(*(raid + 1), "refresh 0");
}

TEST(StateMonitor, RebuildProgressWithAnotherEventGoesAsATypedNotice) {
    ScriptedBackend backend;
    // Progress is joined by a DiskPlugged event on port 2 in the same record.
    backend.controller = [](int cycle, int32_t c) {
        return cycle == 1 && c == 0
                   ? ControllerScript{true, 1, {event(RebuildProgress, 0, 0), event(DiskPlugged, 0, 0, 2)}}
                   : ControllerScript{};
    };
    StateMonitorThread monitor(kFast, &backend);
    Received received;
    received.watch(monitor);
    monitor.start();
    ASSERT_TRUE(received.awaitNotices(1));
    monitor.stopAndWait();
    // With a second event present no progress signal is sent; both events travel in one typed
    // notice.
    EXPECT_TRUE(received.progress.empty());
    ASSERT_EQ(received.notices[0].count, 1);
    EXPECT_EQ(received.notices[0].records[0].EventCount, 2);
    EXPECT_EQ(hvtest::packed(received.notices[0].records[0].Events[1].Type), DiskPlugged);
    EXPECT_EQ(received.notices[0].records[0].Events[1].Port, 2);
    // The progress event refreshed the volume, the disk event the controller.
    const auto calls = backend.calls();
    EXPECT_EQ(countOf(calls, "raid 0 0"), 1u);
    EXPECT_EQ(countOf(calls, "refresh 0"), 1u);
}

TEST(StateMonitor, RebuildProgressFromTwoControllersGoesAsATypedNotice) {
    ScriptedBackend backend;
    backend.count = 2;
    // Each of two controllers reports one progress event, so there are two events in all and they
    // go as one notice with two records.
    backend.controller = [](int cycle, int32_t c) {
        return cycle == 1 ? ControllerScript{true, 1, {event(RebuildProgress, static_cast<uint8_t>(c), 0)}}
                          : ControllerScript{};
    };
    StateMonitorThread monitor(kFast, &backend);
    Received received;
    received.watch(monitor);
    monitor.start();
    ASSERT_TRUE(received.awaitNotices(1));
    monitor.stopAndWait();
    EXPECT_TRUE(received.progress.empty());
    EXPECT_EQ(received.notices[0].count, 2);
}

TEST(StateMonitor, PortPagesComeEveryTenthQuietCycle) {
    ScriptedBackend backend;
    backend.count = 2;
    // Cycles 3 and 7 report a change: they neither advance nor reset the count.
    backend.controller = [](int cycle, int32_t c) {
        return (cycle == 3 || cycle == 7) && c == 0 ? ControllerScript{true, 0, {}} : ControllerScript{};
    };
    StateMonitorThread monitor(kFast, &backend);
    monitor.start();
    // awaitCycles(24) returns once cycle 24 has begun, by which time cycles 1 to 23 have run.
    ASSERT_TRUE(backend.awaitCycles(24));
    monitor.stopAndWait();
    // The calls of cycles 1 to 23, however many more ran before the stop.
    std::vector<std::string> pages;
    // The log may run past cycle 23, so the count stops at the 24th detect, which opens cycle 24.
    int detects = 0;
    for (const std::string& call : backend.calls()) {
        if (call == "detect" && ++detects == 24) break;
        // rfind from position 0 tests for the pages prefix; each entry names the controller and
        // the cycle it came in.
        if (call.rfind("pages", 0) == 0) pages.push_back(call);
    }
    ASSERT_EQ(detects, 24);
    // Quiet cycles 1, 2, 4, 5, 6, 8, ...: the tenth is cycle 12, the twentieth 22.
    EXPECT_EQ(pages,
              (std::vector<std::string>{"pages 0 at 12", "pages 1 at 12", "pages 0 at 22", "pages 1 at 22"}));
}

TEST(StateMonitor, NoChangeSendsNothing) {
    ScriptedBackend backend;
    StateMonitorThread monitor(kFast, &backend);
    Received received;
    received.watch(monitor);
    monitor.start();
    ASSERT_TRUE(backend.awaitCycles(5));
    monitor.stopAndWait();
    // Five quiet cycles send no notice and no progress signal.
    EXPECT_TRUE(received.notices.empty());
    EXPECT_TRUE(received.progress.empty());
}

TEST(StateMonitor, EachNoticeHasABlockOfItsOwnUntilAdopted) {
    ScriptedBackend backend;
    backend.controller = [](int cycle, int32_t c) {
        // Cycles 1 and 2 each send one DiskPlugged event on controller 0, with the cycle number as
        // its port.
        return cycle <= 2 && c == 0 ? ControllerScript{true, 0, {event(DiskPlugged, 0, 0, cycle)}}
                                    : ControllerScript{};
    };
    StateMonitorThread monitor(kFast, &backend);
    std::mutex mutex;
    std::vector<HVB74X_EVENTINFO*> sent;
    // This slot keeps the pointers without adopting them, so both blocks stay pending.
    QObject::connect(
        &monitor, &StateMonitorThread::controllerStateChanged, &monitor,
        [&](bool, HVB74X_EVENTINFO* records, int) {
            std::lock_guard lock(mutex);
            sent.push_back(records);
        },
        Qt::DirectConnection);
    monitor.start();
    ASSERT_TRUE(backend.awaitCycles(4));
    monitor.stopAndWait();

    ASSERT_EQ(sent.size(), 2u);
    // Distinct pointers: the second notice did not reuse the first block.
    EXPECT_NE(sent[0], sent[1]);
    EXPECT_EQ(monitor.pendingNotices(), 2u);
    HVB74X_EVENTINFO foreign{};
    // A pointer the monitor never sent, or null, is refused and leaves the pending count at 2.
    EXPECT_EQ(monitor.adoptNotice(&foreign), nullptr);
    EXPECT_EQ(monitor.adoptNotice(nullptr), nullptr);
    auto second = monitor.adoptNotice(sent[1]);
    ASSERT_NE(second, nullptr);
    // The adopted block is the one sent in cycle 2, whose event carries port 2.
    EXPECT_EQ(second[0].Events[0].Port, 2);
    EXPECT_EQ(monitor.adoptNotice(sent[1]), nullptr);  // once only
    EXPECT_EQ(monitor.pendingNotices(), 1u);           // the other goes with the monitor
}
