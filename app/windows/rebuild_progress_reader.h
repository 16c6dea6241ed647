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
    // On the thread this reader lives on, never on its own.
    void progressRead(int controller, int raid, int percent);
    // Readings wait in `readings`: queued to this object's thread.
    void readingsWaiting(QPrivateSignal);

protected:
    void run() override;

private:
    struct Reading {
        int controller;
        int raid;
        int percent;
    };
    // Hands the waiting readings out as progressRead. The readings cross
    // over under `mutex`, not as signal arguments, so ThreadSanitizer
    // sees them change hands.
    void deliverReadings();

    // Standard primitives, not Qt's: ThreadSanitizer follows these.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<int, int>> queue;  // (controller, raid) asked for, under `mutex`
    std::deque<Reading> readings;           // read, not yet handed out, under `mutex`
    bool stopping = false;                  // under `mutex`
};
