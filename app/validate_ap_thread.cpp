#include "app/validate_ap_thread.h"

#include <QMutexLocker>

#include "app/hvraidapi.h"

namespace {
constexpr int kHeartbeatPeriodMs = 1000;
}

ValidateAPThread::~ValidateAPThread() {
    requestStop();
    wait();
}

void ValidateAPThread::requestStop() {
    QMutexLocker lock(&stopMutex_);
    stopRequested_ = true;
    stopCondition_.wakeAll();
}

void ValidateAPThread::run() {
    // The write runs with the stop mutex held, so once requestStop has
    // returned no write is under way and none starts.
    QMutexLocker lock(&stopMutex_);
    for (;;) {
        QDeadlineTimer period(kHeartbeatPeriodMs);
        while (!stopRequested_ && !period.hasExpired()) stopCondition_.wait(&stopMutex_, period);
        if (stopRequested_) return;
        g_raidApi.heartbeat(true);
    }
}
