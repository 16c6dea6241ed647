#include "app/windows/rebuild_progress_reader.h"

#include <algorithm>

#include "access/hvaccess.h"
#include "app/hvraidapi.h"

RebuildProgressReader::RebuildProgressReader(QObject* parent) : QThread(parent) {
    setObjectName(QStringLiteral("HVProgress"));
    connect(this, &RebuildProgressReader::readingsWaiting, this, &RebuildProgressReader::deliverReadings,
            Qt::QueuedConnection);
}

RebuildProgressReader::~RebuildProgressReader() {
    {
        const std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    wait();
    // QThread's join goes through Qt's own primitives, which ThreadSanitizer
    // cannot see: taking the mutex that run held last orders everything the
    // thread did before what follows.
    const std::lock_guard lock(mutex);
}

void RebuildProgressReader::request(int controller, int raid) {
    {
        const std::lock_guard lock(mutex);
        const std::pair volume{controller, raid};
        if (std::find(queue.begin(), queue.end(), volume) == queue.end()) queue.push_back(volume);
    }
    wake.notify_all();
    // Started on the first request: a page that never shows a rebuild
    // never has this thread.
    if (!isRunning()) start();
}

void RebuildProgressReader::run() {
    for (;;) {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return stopping || !queue.empty(); });
        if (stopping) return;
        const auto [controller, raid] = queue.front();
        queue.pop_front();
        lock.unlock();
        const int percent = g_raidApi.withLibrary([&] { return getRebuildProgress(controller, raid); });
        lock.lock();
        if (stopping) return;  // the asker is going: no one to tell
        readings.push_back({controller, raid, percent});
        // Posted with the mutex held: ThreadSanitizer cannot see Qt hand the
        // event over, but sees this mutex, which deliverReadings and the
        // destructor take before the event is read or dropped.
        emit readingsWaiting(QPrivateSignal{});
    }
}

void RebuildProgressReader::deliverReadings() {
    std::deque<Reading> ready;
    {
        const std::lock_guard lock(mutex);
        ready.swap(readings);
    }
    for (const Reading& reading : ready) emit progressRead(reading.controller, reading.raid, reading.percent);
}
