// The worker that applies one RAID configuration: it marks the system busy,
// hands its request to the access library, but only while the controller is
// still the bridge the user confirmed, and reports the answer.
#pragma once

#include <QThread>

#include "access/hvaccess.h"

class ConfigureRaidThread : public QThread {
    Q_OBJECT

public:
    explicit ConfigureRaidThread(QObject* parent = nullptr);
    ~ConfigureRaidThread() override;

    // Only while the thread is not running. Types: 1 create a volume,
    // 2 return the disks to plain disks. `confirmed` is the controller as
    // the user saw it when confirming.
    void setParameters(uint8_t controllerIndex, const RaidRequest* requests, int requestCount,
                       const RaidRequest* deletes, int deletesCount, int type,
                       const ControllerStatusRecord& confirmed);

signals:
    void UpdateFinishForBasicConfigure(bool bSuccess, int nConfigureType);
    // For request types above 2, which nothing builds yet.
    void UpdateFinishForAdvancedConfigure(bool bSuccess, int nConfigureType);
    // The controller at the index was no longer the confirmed bridge:
    // nothing was written.
    void BridgeChangedBeforeWrite(int nConfigureType);

protected:
    void run() override;

private:
    uint8_t controller = 0;
    RaidRequest configureArea{};
    RaidRequest deleteArea{};
    ControllerStatusRecord confirmedBridge{};
    int configureType = 0;
    int recordCount = 0;
    int deleteCount = 0;
};
