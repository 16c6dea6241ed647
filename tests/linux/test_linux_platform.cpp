// The Linux backend on the machine itself: the named mutex, and a snapshot
// of whatever the machine holds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

#include "access/platform/linux/linux_platform.h"
#include "access/platform/named_file_lock.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace hvplatform;

bool freeForOthers(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

TEST(LinuxPlatform, TheNamedMutexIsTheSharedLockFile) {
    hvtest::TempDir dir;
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string previous = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    {
        const std::unique_ptr<Platform> platform = makeLinuxPlatform();
        const auto file = NamedFileLock::lockFilePath("HVUSBAcess");
        ASSERT_TRUE(platform->lockNamedMutex("HVUSBAcess"));
        EXPECT_FALSE(freeForOthers(file)) << "another process must wait while we hold it";
        platform->unlockNamedMutex("HVUSBAcess");
        EXPECT_TRUE(freeForOthers(file));
        EXPECT_TRUE(platform->lockNamedMutex("HVUSBAcess")) << "taken again after release";
        platform->unlockNamedMutex("HVUSBAcess");
        platform->unlockNamedMutex("never taken");  // harmless
        EXPECT_FALSE(platform->lockNamedMutex("a/b")) << "a name that cannot be a lock file";
    }
    if (saved)
        ::setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(LinuxPlatform, ASnapshotOfThisMachineHoldsOnlyBridgeInterfaces) {
    const std::unique_ptr<Platform> platform = makeLinuxPlatform();
    const DeviceSnapshot snap = platform->snapshot();
    ASSERT_TRUE(snap.diskInterfaces && snap.cdromInterfaces && snap.hubs) << "udev answers on this machine";
    ASSERT_FALSE(snap.nodes.empty());
    EXPECT_EQ(snap.nodes[0].instanceId, "HTREE\\ROOT\\0");
    for (const auto* list : {&*snap.diskInterfaces, &*snap.cdromInterfaces})
        for (const std::string& path : *list)
            EXPECT_TRUE(path.find("usbstor") != std::string::npos || path.find("sbp2") != std::string::npos) << path;
}

}  // namespace
