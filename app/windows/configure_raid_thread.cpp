/*
 * Runs one configuration on a worker thread. setParameters copies the controller index, at most
 * one create request and one delete request, the type and the confirmed controller record into the
 * object. run then marks g_raidApi busy under g_busyLock and calls configure through
 * writeToSameBridge, so the write only happens while the controller still matches the confirmed
 * record. Afterwards it wipes the copies and emits one of two signals. The busy mark is left set;
 * the configuration page clears it on its next refresh.
 */
#include "app/windows/configure_raid_thread.h"

#include <QWriteLocker>

#include "app/hvraidapi.h"
#include "app/windows/configuration_page_support.h"

ConfigureRaidThread::ConfigureRaidThread(QObject* parent) : QThread(parent) {}

// Waiting here keeps run from using members of an object that has already been destroyed.
ConfigureRaidThread::~ConfigureRaidThread() { wait(); }

void ConfigureRaidThread::setParameters(uint8_t controllerIndex, const RaidRequest* requests,
                                        int requestCount, const RaidRequest* deletes, int deletesCount,
                                        int type, const ControllerStatusRecord& confirmed) {
    controller = controllerIndex;
    confirmedBridge = confirmed;
    // Room for one record each: a controller carries at most one volume.
    configureArea = {};
    if (requests && requestCount > 0) configureArea = requests[0];
    deleteArea = {};
    if (deletes && deletesCount > 0) deleteArea = deletes[0];
    // Both counts are capped at one: a requestCount of 3 still sends one record.
    recordCount = requestCount > 0 ? 1 : 0;
    deleteCount = deletesCount > 0 ? 1 : 0;
    configureType = type;
}

void ConfigureRaidThread::run() {
    // Type 2 passes flag 2 to configure; every other type passes 1.
    const uint8_t flag = configureType == 2 ? 2 : 1;
    {
        QWriteLocker lock(&g_busyLock);
        g_raidApi.busy = 1;
    }
    // The lambda captures by reference and runs the library call on this worker thread.
    const auto outcome = g_raidApi.writeToSameBridge(controller, confirmedBridge, [&] {
        return configure(controller, recordCount, &configureArea, deleteCount,
                         deleteCount > 0 ? &deleteArea : nullptr, flag);
    });
    // The request and the record carried the volume's password; neither is kept.
    configpage::wipePassword(&configureArea, sizeof configureArea);
    configpage::wipePassword(&deleteArea, sizeof deleteArea);
    configpage::wipePassword(&confirmedBridge, sizeof confirmedBridge);
    // A changed bridge reports that nothing was written; every other outcome reports success only
    // when it is Written.
    if (outcome == CHVRaidAPI::ConfirmedWrite::BridgeChanged)
        emit BridgeChangedBeforeWrite(configureType);
    else
        emit UpdateFinishForBasicConfigure(outcome == CHVRaidAPI::ConfirmedWrite::Written, configureType);
}
