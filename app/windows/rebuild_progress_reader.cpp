#include "app/windows/rebuild_progress_reader.h"

#include <algorithm>

#include "access/hvaccess.h"
#include "app/hvraidapi.h"

RebuildProgressReader::RebuildProgressReader(QObject* parent) : QThread(parent) {
    setObjectName(QStringLiteral("HVProgress"));
}

RebuildProgressReader::~RebuildProgressReader() {
    {
        const std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    wait();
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
        lock.unlock();
        emit progressRead(controller, raid, percent);
    }
}
