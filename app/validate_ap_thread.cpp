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
    // returned no write is under way and none starts.
    std::unique_lock lock(stopMutex_);
    for (;;) {
        if (stopCondition_.wait_for(lock, kHeartbeatPeriod, [this] { return stopRequested_; })) return;
        g_raidApi.heartbeat(true);
    }
}
