// The monitor thread: polls the access library, rescans or refreshes the
// controller table of g_raidApi when something changed, and sends notices
// to the main window (Part 2.108).
#pragma once

#include <QThread>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "app/event_info.h"

// The waits of one cycle. The product keeps the defaults; tests shorten them.
struct MonitorPeriods {
    std::chrono::milliseconds idle{6000};         // between cycles
    std::chrono::milliseconds busy{2000};         // between cycles while a configuration runs
    std::chrono::milliseconds afterRescan{2000};  // after a full rescan and its notice
};

// What the monitor asks of the library and of g_raidApi. The default forwards
// to them (every library call under g_raidApi's library lock); a test hands
// the monitor one of its own.
class MonitorBackend {
public:
    virtual ~MonitorBackend() = default;
    virtual bool isBusy();
    virtual bool detectChanges();
    // Full rescan into g_raidApi's table; the number of controllers found.
    virtual int32_t scanControllers();
    virtual int32_t controllerCount();
    virtual bool isControllerChanged(int32_t controller, int32_t* changeKind);
    virtual int32_t getControllerEvents(int32_t controller, ControllerStatusRecord* info,
                                        ControllerEvent events[kEventsPerNotice], int32_t* count);
    // Re-reads one RAID volume's record into g_raidApi's table.
    virtual bool refreshRaidRecord(int32_t controller, uint8_t raid);
    virtual bool refreshController(int32_t controller);
    virtual bool refreshPortPages(int32_t controller);
    // The idle-cycle counter; the product's is g_raidApi.pollCounter.
    virtual int32_t& pollCounter();
};

class StateMonitorThread : public QThread {
    Q_OBJECT

public:
    // `backend` stays owned by the caller and must outlive the thread; null
    // means the product's (g_raidApi and the library).
    explicit StateMonitorThread(MonitorPeriods periods = {}, MonitorBackend* backend = nullptr);
    ~StateMonitorThread() override;

    // Ends the loop: a pending wait ends at once, a library call under way is
    // finished, and none starts afterwards.
    void requestStop();
    // requestStop, then waits until run has returned.
    void stopAndWait();

    // The GUI thread takes over the block that a notice of this monitor
    // carries; the block goes with the answer. Null for any other pointer
    // (the configuration page's notices), which stays its sender's.
    std::unique_ptr<HVB74X_EVENTINFO[]> adoptNotice(const HVB74X_EVENTINFO* records);
    // Notice blocks sent and not yet adopted.
    std::size_t pendingNotices() const;

    const MonitorPeriods& periods() const { return periods_; }

signals:
    void controllerStateChanged(bool bUpdate, HVB74X_EVENTINFO* eventInfo, int nEvent);
    void RebuildProgressChanged(unsigned char nControllerID, unsigned char nRaidPort);

protected:
    void run() override;

private:
    // One cycle after its first wait; false when a stop ended it.
    bool cycle();
    // Waits `period`; true when a stop was requested (at once if it was).
    bool waitOrStop(std::chrono::milliseconds period);
    bool stopRequested();
    // Copies the records into a block of their own and sends it.
    void sendNotice(bool update, const HVB74X_EVENTINFO* records, int count);

    const MonitorPeriods periods_;
    MonitorBackend defaultBackend_;
    MonitorBackend* backend_;

    // Standard primitives rather than QWaitCondition, whose hand-over of the
    // mutex ThreadSanitizer cannot follow.
    std::mutex stopMutex_;
    std::condition_variable stopCondition_;
    bool stopRequested_ = false;
    bool runEnded_ = false;

    mutable std::mutex noticeMutex_;
    std::vector<std::unique_ptr<HVB74X_EVENTINFO[]>> pendingNotices_;
};
