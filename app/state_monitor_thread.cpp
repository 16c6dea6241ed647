/*
 * Runs the monitor loop on its own thread. Each cycle waits out the busy or idle period, which can
 * be cut short by a stop. If the library reports a change, it rescans and sends a controller-set
 * notice. It then collects events for every changed controller and refreshes that controller's
 * records. A quiet cycle instead counts toward a port-page refresh. Notice blocks are heap copies
 * held in pendingNotices_ under noticeMutex_ until the GUI thread adopts them, while stopMutex_
 * and stopCondition_ guard the stop flag for every wait.
 */
#include "app/state_monitor_thread.h"

#include <algorithm>
#include <cstring>

#include "app/hvraidapi.h"

// --- The product's backend: g_raidApi and the library ----------------------

bool MonitorBackend::isBusy() { return g_raidApi.isBusy(); }

// withLibrary runs the call and returns its result.
bool MonitorBackend::detectChanges() {
    return g_raidApi.withLibrary([] { return ::detectChanges(); });
}

int32_t MonitorBackend::scanControllers() { return g_raidApi.scanControllers(); }

int32_t MonitorBackend::controllerCount() { return g_raidApi.controllerCount(); }

bool MonitorBackend::isControllerChanged(int32_t controller, int32_t* changeKind) {
    return g_raidApi.withLibrary([&] { return ::isControllerChanged(controller, changeKind); });
}

int32_t MonitorBackend::getControllerEvents(int32_t controller, ControllerStatusRecord* info,
                                            ControllerEvent events[kEventsPerNotice], int32_t* count) {
    return g_raidApi.withLibrary([&] { return ::getControllerEvents(controller, info, events, count); });
}

bool MonitorBackend::refreshRaidRecord(int32_t controller, uint8_t raid) {
    // The table holds one RAID volume per controller: any other index fails
    // and the caller refreshes the whole controller instead.
    constexpr int kRaidsPerController = sizeof(ControllerStatusRecord::Raid) / sizeof(RAID_PORT);
    if (controller < 0 || controller >= kMaxTableControllers || raid >= kRaidsPerController) return false;
    return g_raidApi.withLibrary([&](ControllerTable& table) {
        // The record is read into a local first, so a failed read leaves the table's copy as it
        // was.
        RAID_PORT fresh{};
        if (!::refreshRaidRecord(controller, raid, &fresh)) return false;
        table.controllers[controller].Status.Raid[raid] = fresh;
        return true;
    });
}

bool MonitorBackend::refreshController(int32_t controller) { return g_raidApi.refreshController(controller); }

bool MonitorBackend::refreshPortPages(int32_t controller) { return g_raidApi.refreshPortPages(controller); }

int32_t& MonitorBackend::pollCounter() { return g_raidApi.pollCounter; }

// --- The thread -------------------------------------------------------------

StateMonitorThread::StateMonitorThread(MonitorPeriods periods, MonitorBackend* backend)
    : periods_(periods), backend_(backend ? backend : &defaultBackend_) {}

// Joining here ensures run is finished before the backend pointer, the mutexes and the pending
// blocks go away.
StateMonitorThread::~StateMonitorThread() { stopAndWait(); }

void StateMonitorThread::requestStop() {
    std::lock_guard lock(stopMutex_);
    stopRequested_ = true;
    stopCondition_.notify_all();
}

void StateMonitorThread::stopAndWait() {
    requestStop();
    wait();
    // QThread's join goes through Qt's own futex-based primitives, which
    // ThreadSanitizer cannot see: taking the stop mutex that run took last
    // orders everything the thread did before whatever the caller does next.
    std::lock_guard lock(stopMutex_);
    (void)runEnded_;
}

bool StateMonitorThread::stopRequested() {
    std::lock_guard lock(stopMutex_);
    return stopRequested_;
}

// The predicate is checked before waiting and again after every wakeup. A stop requested earlier
// returns true at once, and a spurious wakeup does not end the wait early.
bool StateMonitorThread::waitOrStop(std::chrono::milliseconds period) {
    std::unique_lock lock(stopMutex_);
    return stopCondition_.wait_for(lock, period, [this] { return stopRequested_; });
}

// The busy flag is read again each cycle, so the wait shortens as soon as a configuration starts.
// runEnded_ is written under the stop mutex last, which pairs with the lock that stopAndWait takes
// after joining.
void StateMonitorThread::run() {
    for (;;) {
        if (waitOrStop(backend_->isBusy() ? periods_.busy : periods_.idle)) break;
        if (!cycle()) break;
    }
    std::lock_guard lock(stopMutex_);
    runEnded_ = true;
}

bool StateMonitorThread::cycle() {
    // A full rescan and the controller set notice.
    if (backend_->detectChanges()) {
        // The stop is checked before the rescan, which is the longest library call here.
        if (stopRequested()) return false;
        const int32_t found = backend_->scanControllers();
        HVB74X_EVENTINFO setNotice{};
        setNotice.EventCount = 1;
        setNotice.Events[0].Type = ControllerSetChanged;
        // The update flag is false when the rescan found no controllers.
        sendNotice(found != 0, &setNotice, 1);
        if (waitOrStop(periods_.afterRescan)) return false;
    }

    // One record for each controller that reports a change.
    HVB74X_EVENTINFO records[kMaxTableControllers]{};
    // k counts the records filled. It stops the loop at kMaxTableControllers, the size of
    // `records`.
    int k = 0;
    for (int32_t c = 0; c < backend_->controllerCount() && k < kMaxTableControllers; ++c) {
        if (stopRequested()) return false;
        int32_t changeKind = 0;
        if (!backend_->isControllerChanged(c, &changeKind)) continue;

        ControllerEvent events[kEventsPerNotice]{};
        int32_t eventCount = 0;
        ControllerStatusRecord status{};
        backend_->getControllerEvents(c, &status, events, &eventCount);
        // A reported count is clamped to 0..kEventsPerNotice, so the loop below and the memcpy
        // stay inside `events`.
        eventCount = std::clamp<int32_t>(eventCount, 0, kEventsPerNotice);

        // Every RebuildProgress event whose volume refresh succeeds moves on to the next event.
        // The first event that is not one, or whose refresh fails, triggers a whole-controller
        // refresh and ends the loop. With no events, nothing is refreshed.
        if (changeKind == 1) {
            // Rebuild progress alone refreshes just the volume's record;
            // anything else, or a failed volume refresh, the whole controller.
            for (int32_t i = 0; i < eventCount; ++i) {
                if (events[i].Type == RebuildProgress && backend_->refreshRaidRecord(c, events[i].RaidOrFlags))
                    continue;
                backend_->refreshController(c);
                break;
            }
        } else {
            backend_->refreshController(c);
        }

        // The record carries the status that getControllerEvents returned, not the table as
        // refreshed above.
        HVB74X_EVENTINFO& record = records[k++];
        record.Status = status;
        record.EventCount = eventCount;
        std::memcpy(record.Events, events, sizeof(ControllerEvent) * eventCount);
    }

    // A quiet cycle; the port pages every tenth one.
    if (k == 0) {
        // The counter is shared through a reference and advances only on quiet cycles. Starting
        // from 9, it becomes 0 and the pages of every controller are re-read.
        int32_t& counter = backend_->pollCounter();
        counter = (counter + 1) % 10;
        if (counter == 0) {
            for (int32_t c = 0; c < backend_->controllerCount(); ++c) {
                if (stopRequested()) return false;
                backend_->refreshPortPages(c);
            }
        }
        return true;
    }

    // Rebuild progress of one volume goes as a notice of its own.
    if (k == 1 && records[0].EventCount == 1 && records[0].Events[0].Type == RebuildProgress) {
        emit RebuildProgressChanged(records[0].Events[0].Controller, records[0].Events[0].RaidOrFlags);
        return true;
    }

    // The typed notice.
    sendNotice(true, records, k);
    return true;
}

// The block is stored before the signal goes out, so a receiver that calls adoptNotice as soon as
// the signal arrives still finds it. A block that is never adopted is freed with the thread.
void StateMonitorThread::sendNotice(bool update, const HVB74X_EVENTINFO* records, int count) {
    auto block = std::make_unique<HVB74X_EVENTINFO[]>(count);
    std::memcpy(block.get(), records, sizeof(HVB74X_EVENTINFO) * count);
    // The raw pointer is taken before the move. It then serves both as the signal's payload and as
    // the key that adoptNotice searches by.
    HVB74X_EVENTINFO* sent = block.get();
    {
        std::lock_guard lock(noticeMutex_);
        pendingNotices_.push_back(std::move(block));
    }
    emit controllerStateChanged(update, sent, count);
}

// Blocks are matched by address. The first adoption takes ownership and removes the entry, so a
// second call with the same pointer returns null.
std::unique_ptr<HVB74X_EVENTINFO[]> StateMonitorThread::adoptNotice(const HVB74X_EVENTINFO* records) {
    std::lock_guard lock(noticeMutex_);
    auto it = std::find_if(pendingNotices_.begin(), pendingNotices_.end(),
                           [records](const auto& block) { return block.get() == records; });
    if (it == pendingNotices_.end()) return nullptr;
    std::unique_ptr<HVB74X_EVENTINFO[]> block = std::move(*it);
    pendingNotices_.erase(it);
    return block;
}

std::size_t StateMonitorThread::pendingNotices() const {
    std::lock_guard lock(noticeMutex_);
    return pendingNotices_.size();
}
