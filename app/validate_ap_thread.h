// The heartbeat thread: rewrites the heartbeat file of g_raidApi every
// second until it is asked to stop.
#pragma once

#include <QThread>
#include <condition_variable>
#include <mutex>

class ValidateAPThread : public QThread {
public:
    using QThread::QThread;
    ~ValidateAPThread() override;

    // Ends the loop: a pending wait ends at once, a write under way is
    // finished, and no write starts afterwards. Call wait() to join.
    void requestStop();

protected:
    void run() override;

private:
    // Standard primitives rather than QWaitCondition, whose hand-over of
    // the mutex ThreadSanitizer cannot follow.
    std::mutex stopMutex_;
    std::condition_variable stopCondition_;
    bool stopRequested_ = false;
};
