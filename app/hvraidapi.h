// The application core's face: the one RAID API object with its table of
// controller records, the busy lock, and what the windows, pages and worker
// threads use beside them.
#pragma once

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QReadWriteLock>
#include <QString>
#include <atomic>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "access/hvaccess.h"
#include "app/controller_dump.h"
#include "app/controller_record.h"
#include "app/display_tables.h"
#include "app/event_record.h"
#include "app/folder_handle.h"
#include "app/record_lists.h"
#include "app/selection_key.h"

class CHVRaidAPI {
public:
    CHVRaidAPI() = default;
    virtual ~CHVRaidAPI() = default;
    CHVRaidAPI(const CHVRaidAPI&) = delete;
    CHVRaidAPI& operator=(const CHVRaidAPI&) = delete;

    // Guarded by g_busyLock: 1 while a RAID configuration is applied. Also
    // atomic, because the lock works inside the prebuilt Qt, where
    // ThreadSanitizer cannot see it; every access still takes the lock.
    std::atomic<uint8_t> busy = 0;
    // GUI thread: the table holds at least one controller.
    uint8_t controllersPresent = 0;
    // Monitor thread: its idle-cycle counter.
    int32_t pollCounter = 0;

    // The application directory; set once before any worker thread starts.
    void setDirectory(const QString& directory);
    QString directory() const { return directory_; }
    // Where the heartbeat file and the event log go: the application
    // directory when writable, else the user's application-data location.
    // setDirectory chooses it and opens it once; both files are written
    // through that descriptor. Empty before setDirectory.
    QString storageDirectory() const { return storageDirectory_; }

    // GUI thread: what the password dialog entered last.
    PasswordDialogResult passwordResult{};
    // GUI thread: the selection that normaliseSelection accepted last.
    uint8_t currentController = 0;
    uint8_t currentRaid = kSelectionNone;
    // GUI thread: every event logged in this run, oldest first.
    QList<EventRecord> eventList;

    // --- The controller table and its two locks --------------------------
    // The library is not reentrant: every call into it runs under the
    // library lock. The table has a lock of its own, held only to copy it or
    // to publish a new state of it, so a copy never waits on a device. The
    // table is written only with both locks held: an operation reads it under
    // the library lock, does its device work on a private copy and publishes
    // that copy under the table lock.

    // Full rescan; answers the number of controllers the library found.
    int32_t scanControllers();
    // Re-reads one controller; false when the library no longer knows it.
    bool refreshController(int32_t controller);
    // Asks the library for the port pages of one controller's RAID members;
    // true when at least one request was accepted.
    bool refreshPortPages(int32_t controller);
    // Hands the library a password change for one RAID volume.
    bool passwordRequest(int32_t controller, uint8_t raid, const char newPassword[8]);

    // What a write that the user confirmed came to.
    enum class ConfirmedWrite { Written, Failed, BridgeChanged };
    // Under the library lock, reads controller `controller` afresh and runs
    // `write` only when it is still the bridge that `seen` shows; otherwise
    // nothing is sent to any device but that reading.
    template <class Fn>
    ConfirmedWrite writeToSameBridge(int32_t controller, const ControllerStatusRecord& seen, Fn&& write) {
        QMutexLocker lock(&libraryMutex_);
        if (!isStillBridge(controller, seen)) return ConfirmedWrite::BridgeChanged;
        return std::forward<Fn>(write)() ? ConfirmedWrite::Written : ConfirmedWrite::Failed;
    }
    // The password change, sent only to the bridge that `seen` shows.
    ConfirmedWrite passwordRequest(int32_t controller, uint8_t raid, const char newPassword[8],
                                   const ControllerStatusRecord& seen);

    // One whole state of the table: the four records and the count. Takes
    // the table lock only.
    ControllerTable copyControllers() const;
    // The number of valid entries of the table as it stands.
    int32_t controllerCount() const;

    // Runs `fn` under the library lock, for any other call into the library
    // (configure, refreshRaidRecord, getRebuildProgress, ...). A `fn` that
    // takes a ControllerTable& rewrites a private copy of the table, which
    // is published whole once `fn` returns: readers see the table as it was
    // before or as `fn` left it, never in between, and never wait for `fn`.
    template <class Fn>
    decltype(auto) withLibrary(Fn&& fn) {
        QMutexLocker lock(&libraryMutex_);
        if constexpr (std::is_invocable_v<Fn, ControllerTable&>) {
            ControllerTable draft = table_;
            if constexpr (std::is_void_v<std::invoke_result_t<Fn, ControllerTable&>>) {
                std::forward<Fn>(fn)(draft);
                publish(draft);
            } else {
                auto result = std::forward<Fn>(fn)(draft);
                publish(draft);
                return result;
            }
        } else {
            return std::forward<Fn>(fn)();
        }
    }

    // --- Busy flag and the password dialog ------------------------------
    bool isBusy() const;
    void setPasswordDialogResult(int32_t mode, const char password1[8], const char password2[8],
                                 const char password3[8]);

    // --- Selection, heartbeat, event log ---------------------------------
    // Repairs `key` against the table and records the chosen controller and
    // RAID volume in currentController and currentRaid. GUI thread.
    void normaliseSelection(SelectionKey& key);
    // true: rewrite the heartbeat file; false: answer whether another
    // instance is alive.
    bool heartbeat(bool write);
    // Keeps the event and appends its line to the event log. GUI thread.
    void writeEvent(const EventRecord& event);

    // --- Derived queries: they read only their arguments -----------------
    static QString ataStringToQString(const char* ata, uint8_t length);
    static QString formatCapacity(uint32_t capacity);
    static int32_t collectPorts(int32_t count, const ControllerStatusRecord& record, PortList& list,
                                const uint8_t* ports);
    static int32_t collectRaids(int32_t count, const ControllerStatusRecord& record, RaidList& list,
                                const uint8_t* raids);
    static bool buildRaidRequest(const ControllerStatusRecord& record, int32_t level, RaidRequest& request);
    static uint32_t freeCapacity(const ControllerStatusRecord& record, uint8_t port);
    static bool canUsePairsafe(const ControllerStatusRecord& record);
    // The same bridge with the same disks: its drive name and chip, and on
    // each port the same kind of device with the same model, serial number
    // and capacity. What the disks hold may differ.
    static bool sameBridge(const ControllerStatusRecord& seen, const ControllerStatusRecord& now);
    // What is left of `whole` once `used` is taken; 0 when `used` is larger.
    static uint32_t capacityLeft(uint32_t whole, uint32_t used);
    // What a disk of `capacity` holds behind `member`, which starts at its
    // base; 0 when the member reaches past the disk's end.
    static uint32_t capacityBehind(uint32_t capacity, const RaidMemberRecord& member);
    // `part` as a whole percentage of `whole`; 0 for an empty whole.
    static uint32_t percentOf(uint32_t part, uint32_t whole);
    // The first disk port of the volume whose disk has more sectors than the
    // 32-bit metadata can address: a configuration writes the volume's disks.
    static std::optional<uint8_t> diskBeyondMetadataLimit(const ControllerStatusRecord& record);
    // These ask the library, under its lock.
    bool controllerHoldsSystemDisk(int32_t controller, int32_t portCount, const uint8_t* ports);
    bool matchesSystemDiskSignature(const uint8_t sector[512]);
    // Whether the size in sectors that a volume of `raidLevel` (0 stripe, 1
    // mirror, 2 JBOD) would record fits the metadata's 32-bit field, as the
    // library decides it when it writes, from its last reading of the disks;
    // none when the table no longer shows the bridge that `seen` shows.
    std::optional<bool> volumeFitsMetadata(int32_t controller, const ControllerStatusRecord& seen,
                                           int raidLevel);

private:
    // Require libraryMutex_ to be held.
    bool fillPortPages(int32_t controller, ControllerRecord& entry);
    bool isStillBridge(int32_t controller, const ControllerStatusRecord& seen);
    bool sendPasswordChange(int32_t controller, uint8_t raid, const char newPassword[8]);
    // Require libraryMutex_ to be held; take tableMutex_.
    void publish(const ControllerTable& table);
    void publish(int32_t controller, const ControllerRecord& entry);

    QString directory_;
    QString storageDirectory_;
    FolderHandle storageFolder_;
    QMutex libraryMutex_;
    mutable QMutex tableMutex_;
    ControllerTable table_;
};

// Guards CHVRaidAPI::busy and nothing else. Not recursive; no other lock is
// taken while it is held.
extern QReadWriteLock g_busyLock;
// The one RAID API object.
extern CHVRaidAPI g_raidApi;
