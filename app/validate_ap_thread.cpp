#include "app/validate_ap_thread.h"

#include <chrono>

#include "app/hvraidapi.h"

namespace {
constexpr std::chrono::milliseconds kHeartbeatPeriod{1000};
}

ValidateAPThread::~ValidateAPThread() {
    requestStop();
    wait();
}

void ValidateAPThread::requestStop() {
    std::lock_guard lock(stopMutex_);
    stopRequested_ = true;
    stopCondition_.notify_all();
}

void ValidateAPThread::run() {
    // The write runs with the stop mutex held, so once requestStop has
    // returned no write is under way and none starts. Writes keep to a
    // fixed one-second schedule rather than drifting by the time each one
    // takes, so a reader never finds the file much older than a second.
    std::unique_lock lock(stopMutex_);
    auto next = std::chrono::steady_clock::now() + kHeartbeatPeriod;
    for (;;) {
        if (stopCondition_.wait_until(lock, next, [this] { return stopRequested_; })) return;
        g_raidApi.heartbeat(true);
        next += kHeartbeatPeriod;
        // After a stall (a suspended machine), start a new schedule.
        const auto now = std::chrono::steady_clock::now();
        if (next <= now) next = now + kHeartbeatPeriod;
    }
}
