// The Linux backend: libudev builds the snapshot, SG_IO carries the
// commands, usbfs the descriptor requests.
#include "access/platform/linux/linux_platform.h"

#include <sys/stat.h>

#include <cerrno>

#include <map>
#include <mutex>

#include "access/platform/linux/admin_check.h"
#include "access/platform/linux/command_set.h"
#include "access/platform/linux/failure_notices.h"
#include "access/platform/linux/passthrough_client.h"
#include "access/platform/linux/sg_pass_through.h"
#include "access/platform/linux/snapshot_builder.h"
#include "access/platform/linux/storage_number.h"
#include "access/platform/linux/system_disk.h"
#include "access/platform/linux/udev_handles.h"
#include "access/platform/linux/udev_inventory.h"
#include "access/platform/linux/unique_fd.h"
#include "access/platform/linux/usbfs_control.h"
#include "access/platform/named_file_lock.h"

namespace hvplatform {
namespace {

using namespace linuxsys;

// Maps snapshot paths to device routes. The command, descriptor-request and system-disk calls look
// paths up in those routes. Named locks and the helper are created once and kept for the object's
// life.
class LinuxPlatform final : public Platform {
public:
    LinuxPlatform() = default;
    explicit LinuxPlatform(std::unique_ptr<PassThroughHelper> helper) : helper_(std::move(helper)) {
        // Running call_once with an empty function marks the helper as started, so helper() keeps
        // the given helper and never looks for a program.
        std::call_once(helperStarted_, [] {});
    }

    // Without udev: no lists at all (discovery then finds nothing), and the
    // paths of earlier snapshots lead nowhere.
    DeviceSnapshot snapshot() override {
        // A fresh udev context for each call. openUdev already reports a missing context, so only
        // a failed inventory is reported here.
        const UdevContext context = openUdev();
        std::optional<Inventory> inventory = context ? readInventory(*context) : std::nullopt;
        if (!inventory) {
            if (context)
                notices_.report(Failure::UdevUnavailable, "",
                                "udev cannot list the devices; no bridges can be found");
            const std::lock_guard lock(routesMutex_);
            // Emptied routes make every path of an earlier snapshot fail lookup.
            routes_ = {};
            return {};
        }
        // Built before routesMutex_ is taken, so the lock covers only the swap.
        BuiltSnapshot built = buildSnapshot(*inventory);
        const std::lock_guard lock(routesMutex_);
        routes_ = std::move(built.routes);
        return std::move(built.snapshot);
    }

    PassThroughResult scsiPassThrough(const std::string& path, Direction direction, const uint8_t* cdb,
                                      std::size_t cdbLength, uint8_t* buffer, uint32_t length,
                                      uint32_t timeoutSeconds) override {
        const std::optional<StorageRoute> route = storageRoute(path);
        // With an unknown path no command is sent and the result is the default one.
        if (!route) return {};
        // A failure comes back inside the outcome, whichever side sent the command, and is
        // reported once per node.
        const SgOutcome outcome =
            helper() ? helper()->send(*route, direction, cdb, cdbLength, buffer, length, timeoutSeconds)
                     : sendHere(*route, direction, cdb, cdbLength, buffer, length, timeoutSeconds);
        if (outcome.notice) notices_.report(outcome.notice->kind, route->devnode, outcome.notice->text);
        return outcome.result;
    }

    bool usbDescriptorRequest(const std::string& hubPath, uint32_t port, const UsbSetupPacket& setup,
                              uint8_t* out, std::size_t length) override {
        std::string hub;
        {
            const std::lock_guard lock(routesMutex_);
            const auto found = routes_.hubs.find(hubPath);
            if (found == routes_.hubs.end()) return false;
            // The hub's name is copied out, so the udev and usbfs work runs without routesMutex_.
            hub = found->second;
        }
        const UdevContext context = openUdev();
        if (!context) return false;
        const std::optional<std::string> node = usbfsNodeOnPort(*context, hub, port);
        if (!node) return false;
        return usbControlRequest(*node, setup, out, length, notices_);
    }

    std::optional<uint32_t> storageDeviceNumber(const std::string& path) override {
        const std::optional<StorageRoute> route = storageRoute(path);
        if (!route) return std::nullopt;
        return storageNumberOf(route->kernelName);
    }

    bool lockNamedMutex(const std::string& name) override {
        NamedFileLock* lock = nullptr;
        {
            const std::lock_guard guard(locksMutex_);
            // operator[] inserts an empty slot for a new name; the lock is built once and reused
            // by later calls.
            auto& slot = locks_[name];
            if (!slot) slot = std::make_unique<NamedFileLock>(name);
            lock = slot.get();
        }
        return lock->lock();  // may wait without limit: not under locksMutex_
    }

    void unlockNamedMutex(const std::string& name) override {
        NamedFileLock* lock = nullptr;
        {
            const std::lock_guard guard(locksMutex_);
            const auto found = locks_.find(name);
            // Unlocking a name that was never locked here does nothing.
            if (found == locks_.end()) return;
            lock = found->second.get();
        }
        lock->unlock();
    }

    // Either this process sends the commands itself or the helper beside it can.
    bool isAdministrator() override {
        // Short-circuit: helper(), and so a possible helper start, runs only when this process
        // lacks the right.
        return maySendRawCommands() || (helper() && helper()->maySendRawCommands());
    }

    std::optional<std::array<uint8_t, 4>> systemDiskSignature() override {
        const UdevContext context = openUdev();
        if (!context) return std::nullopt;
        return linuxsys::systemDiskSignature(*context, notices_);
    }

    // From sysfs alone, so every user gets the answer root gets.
    std::optional<bool> holdsSystemDisk(const std::string& path) override {
        const std::optional<StorageRoute> route = storageRoute(path);
        if (!route) return std::nullopt;
        const UdevContext context = openUdev();
        if (!context) return std::nullopt;
        return linuxsys::systemDiskIsOnBridge(*context, route->bridge, notices_);
    }

private:
    // Without CAP_SYS_RAWIO every command goes through the helper beside
    // the program, when it is there: started on first use, kept until the
    // backend goes.
    PassThroughHelper* helper() {
        // Runs once for the object's life. A missing program or a failed start is reported, and
        // commands then go from this process. A helper that starts but lacks the right is kept and
        // still used, with a notice.
        std::call_once(helperStarted_, [this] {
            if (maySendRawCommands()) return;
            const std::optional<std::string> folder = programFolder();
            const std::optional<std::string> program = folder ? helperIn(*folder) : std::nullopt;
            if (!program) {
                notices_.report(Failure::HelperUnavailable, "", missingHelperNotice(folder));
                return;
            }
            helper_ = PassThroughHelper::start(*program);
            if (!helper_)
                notices_.report(Failure::HelperUnavailable, "",
                                *program + " does not start or answer; commands are sent by this program");
            else if (!helper_->maySendRawCommands())
                notices_.report(Failure::HelperUnavailable, "",
                                helperWithoutCapabilityNotice(*program, onlyRootMayChange(*program)));
        });
        return helper_.get();
    }

    SgOutcome sendHere(const StorageRoute& route, Direction direction, const uint8_t* cdb,
                       std::size_t cdbLength, uint8_t* buffer, uint32_t length, uint32_t timeoutSeconds) {
        // The node is opened anew for each command.
        const UniqueFd fd(::open(route.devnode.c_str(), kNodeOpenFlags));
        if (!fd) return {{}, openFailure(route.devnode, errno)};
        // Checked before any command, so a node now held by another device is not sent one.
        if (!isDeviceOfSnapshot(route, fd.get())) return {{}, deviceReplaced(route.devnode)};
        if (needsWriteAccess(direction))
            if (std::optional<Notice> refusal = writeAccessRefusal(fd.get(), route.devnode, route.number))
                return {{}, std::move(refusal)};
        return sgCommand(fd.get(), route.devnode, direction, cdb, cdbLength, buffer, length, timeoutSeconds);
    }

    UdevContext openUdev() {
        UdevContext context(udev_new());
        if (!context)
            notices_.report(Failure::UdevUnavailable, "", "udev is not available; no bridges can be found");
        return context;
    }

    // The node name may have passed to another device since the snapshot
    // (the bridge pulled, a stick plugged in): the opened node must be the
    // one its name leads to, with the snapshot's device number, on the
    // snapshot's bridge.
    bool isDeviceOfSnapshot(const StorageRoute& route, int fd) {
        struct stat opened {};
        struct stat named {};
        // Equal st_dev and st_ino show that the name still leads to the opened file. The node must
        // also be a block device with the snapshot's device number.
        bool same = ::fstat(fd, &opened) == 0 && ::stat(route.devnode.c_str(), &named) == 0 &&
                    opened.st_dev == named.st_dev && opened.st_ino == named.st_ino &&
                    S_ISBLK(named.st_mode) && named.st_rdev == route.number;
        if (!same) return false;
        const UdevContext context = openUdev();
        // Without udev the check fails, and the command is not sent.
        return context && bridgeOfBlockDevice(*context, route.number) == route.bridge;
    }

    std::optional<StorageRoute> storageRoute(const std::string& path) {
        const std::lock_guard lock(routesMutex_);
        const auto found = routes_.storage.find(path);
        // An unknown path is reported once per path.
        if (found == routes_.storage.end()) {
            notices_.report(Failure::UnknownPath, path, "no device node stands for " + path);
            return std::nullopt;
        }
        // A copy is returned so callers can use the route after the lock is released.
        return found->second;
    }

    FailureNotices notices_;
    // Guards routes_ only.
    std::mutex routesMutex_;
    DeviceRoutes routes_;  // from the latest snapshot
    // Guards the map, not the locks it holds.
    std::mutex locksMutex_;
    std::map<std::string, std::unique_ptr<NamedFileLock>> locks_;  // opened on first use, kept
    // Fired by helper() on first use, or by the constructor that is given a helper.
    std::once_flag helperStarted_;
    std::unique_ptr<PassThroughHelper> helper_;  // absent: commands are sent here
};

}  // namespace

// Without a helper given, the first use finds whether one beside the program is needed.
std::unique_ptr<Platform> makeLinuxPlatform() { return std::make_unique<LinuxPlatform>(); }

std::unique_ptr<Platform> makeLinuxPlatform(std::unique_ptr<PassThroughHelper> helper) {
    return std::make_unique<LinuxPlatform>(std::move(helper));
}

}  // namespace hvplatform
