// The RAID API object: the controller table and its fill from the library.
#include "app/hvraidapi.h"

#include <QFile>
#include <QReadLocker>
#include <algorithm>
#include <cstring>

#include "app/password_wipe.h"
#include "app/raid_volume.h"
#include "app/storage_directory.h"

// g_busyLock comes first, so the runtime destroys g_raidApi before it.
QReadWriteLock g_busyLock;
CHVRaidAPI g_raidApi;

namespace {

// Valid slots run from 0 to kMaxTableControllers - 1; a negative index or one at the table size is
// turned away before any lock is taken or the table is indexed.
bool isTableIndex(int32_t controller) { return controller >= 0 && controller < kMaxTableControllers; }

// Copies exactly 8 bytes, so a non-null password must point at 8 readable bytes even when it is
// shorter; a null one leaves the field all zero.
void copyPassword(char (&field)[8], const char* password) {
    if (password)
        std::memcpy(field, password, sizeof field);
    else
        std::memset(field, 0, sizeof field);
}

}  // namespace

void CHVRaidAPI::setDirectory(const QString& directory) {
    directory_ = directory;
    storageDirectory_ = chooseStorageDirectory(directory);
    storageFolder_ = FolderHandle::open(QFile::encodeName(storageDirectory_).toStdString());
}

// The library lock is held through the whole enumeration and every per-controller read, while the
// table lock is taken only in publish, so readers keep the old table until the new one is
// complete.
int32_t CHVRaidAPI::scanControllers() {
    QMutexLocker lock(&libraryMutex_);
    ControllerStatusRecord found[kMaxTableControllers]{};
    const int32_t answered = enumerateControllers(found);

    ControllerTable fresh;
    // The answer is clamped for the table but returned raw: with 4 slots, an answer of 6 fills 4
    // entries and returns 6, and a negative answer publishes an empty table.
    fresh.count = std::clamp(answered, 0, kMaxTableControllers);
    for (int32_t i = 0; i < fresh.count; ++i) {
        fresh.controllers[i].Status = found[i];
        readControllerInfo(i, &fresh.controllers[i].Info);
        fillPortPages(i, fresh.controllers[i]);
    }
    publish(fresh);
    return answered;
}

bool CHVRaidAPI::refreshController(int32_t controller) {
    if (!isTableIndex(controller)) return false;
    QMutexLocker lock(&libraryMutex_);
    ControllerRecord fresh{};
    // A controller the library no longer knows leaves its published entry as it was.
    if (!getControllerRecord(controller, &fresh.Status)) return false;
    readControllerInfo(controller, &fresh.Info);
    fillPortPages(controller, fresh);
    publish(controller, fresh);
    return true;
}

bool CHVRaidAPI::refreshPortPages(int32_t controller) {
    if (!isTableIndex(controller)) return false;
    QMutexLocker lock(&libraryMutex_);
    // Reading table_ without the table lock is sound here because the table is written only with
    // both locks held and this thread holds the library lock.
    ControllerRecord entry = table_.controllers[controller];
    const bool accepted = fillPortPages(controller, entry);
    // Published even when no request was accepted, so failed ports read as zeroed pages.
    publish(controller, entry);
    return accepted;
}

void CHVRaidAPI::publish(const ControllerTable& table) {
    QMutexLocker lock(&tableMutex_);
    table_ = table;
}

void CHVRaidAPI::publish(int32_t controller, const ControllerRecord& entry) {
    QMutexLocker lock(&tableMutex_);
    table_.controllers[controller] = entry;
}

bool CHVRaidAPI::fillPortPages(int32_t controller, ControllerRecord& entry) {
    // Cleared first, so every port that is skipped or whose request fails shows an all-zero page.
    std::memset(entry.PortPages, 0, sizeof entry.PortPages);
    const RAID_PORT& raid = entry.Status.Raid[0];
    const bool singleDiskVolume = isSingleDiskVolume(raid);

    bool accepted = false;
    for (uint8_t p = 0; p < kPortsPerController; ++p) {
        const SataPortRecord& port = entry.Status.Sata[p];
        // Only ports whose PortState is 2 are asked.
        if (port.PortState != 2) continue;
        // A port whose page 0 is set and names RAID index 0 is skipped while that index-0 volume
        // is a single-disk volume.
        if (port.Page0State != 0 && port.Page0RaidIndex == 0 && singleDiskVolume) continue;
        if (portRequest(controller, p, &entry.PortPages[p]))
            accepted = true;
        else
            std::memset(&entry.PortPages[p], 0, sizeof entry.PortPages[p]);
    }
    return accepted;
}

bool CHVRaidAPI::passwordRequest(int32_t controller, uint8_t raid, const char newPassword[8]) {
    // This overload sends without checking the bridge; the confirmed overload runs the same send
    // inside writeToSameBridge.
    QMutexLocker lock(&libraryMutex_);
    return sendPasswordChange(controller, raid, newPassword);
}

CHVRaidAPI::ConfirmedWrite CHVRaidAPI::passwordRequest(int32_t controller, uint8_t raid,
                                                       const char newPassword[8],
                                                       const ControllerStatusRecord& seen) {
    return writeToSameBridge(controller, seen,
                             [&] { return sendPasswordChange(controller, raid, newPassword); });
}

bool CHVRaidAPI::sendPasswordChange(int32_t controller, uint8_t raid, const char newPassword[8]) {
    PasswordChangeRequest request{};
    copyPassword(request.NewPassword, newPassword);
    const bool accepted = portRequest(controller, raid, &request);
    // The copy holding the password is wiped whether or not the library accepted it.
    wipePassword(&request, sizeof request);
    return accepted;
}

bool CHVRaidAPI::isStillBridge(int32_t controller, const ControllerStatusRecord& seen) {
    ControllerStatusRecord now{};
    // A controller the library cannot read counts as a different bridge, so the confirmed write is
    // not sent.
    const bool known = getControllerRecord(controller, &now);
    const bool same = known && sameBridge(seen, now);
    wipePassword(&now, sizeof now);
    return same;
}

ControllerTable CHVRaidAPI::copyControllers() const {
    // Copied under the table lock only, so a caller never waits on device work held under the
    // library lock.
    QMutexLocker lock(&tableMutex_);
    return table_;
}

int32_t CHVRaidAPI::controllerCount() const {
    QMutexLocker lock(&tableMutex_);
    return table_.count;
}

bool CHVRaidAPI::isBusy() const {
    QReadLocker lock(&g_busyLock);
    return busy != 0;
}

void CHVRaidAPI::setPasswordDialogResult(int32_t mode, const char password1[8], const char password2[8],
                                         const char password3[8]) {
    // No lock is taken; each of the three fields is zeroed when its password is null.
    passwordResult.Mode = mode;
    copyPassword(passwordResult.Password1, password1);
    copyPassword(passwordResult.Password2, password2);
    copyPassword(passwordResult.Password3, password3);
}

void CHVRaidAPI::normaliseSelection(SelectionKey& key) {
    // The key is checked against one whole copy of the table, so a worker publishing meanwhile
    // cannot mix two states.
    const SelectionChoice choice = normaliseSelectionKey(key, copyControllers());
    currentController = choice.controller;
    currentRaid = choice.raid;
}
