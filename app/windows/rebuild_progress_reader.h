// Reads volumes' rebuild progress on a thread of its own: the read is a
// device command, and the library may be busy with the monitor's poll or a
// configuration, so the GUI thread only asks and is told.
#pragma once

#include <QThread>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

class RebuildProgressReader : public QThread {
    Q_OBJECT

public:
    explicit RebuildProgressReader(QObject* parent = nullptr);
    // Finishes a read under way, unannounced; reads not begun are dropped.
    ~RebuildProgressReader() override;

    // Asks for the progress of volume `raid` of `controller`; progressRead
    // follows. Asking again before that read begins asks nothing more.
    void request(int controller, int raid);

signals:
    void progressRead(int controller, int raid, int percent);

protected:
    void run() override;

private:
    // Standard primitives, not Qt's: ThreadSanitizer follows these.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<int, int>> queue;  // (controller, raid), under `mutex`
    bool stopping = false;                  // under `mutex`
};
