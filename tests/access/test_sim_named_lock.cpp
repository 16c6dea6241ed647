// The named inter-process mutex as a file lock.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "access/platform/linux/linux_platform.h"
#include "access/platform/named_file_lock.h"
#include "access/platform/sim/sim_platform.h"
#include "tests/support/temp_dir.h"

namespace {

using hvplatform::NamedFileLock;

// Points XDG_RUNTIME_DIR somewhere for one test and puts it back after.
class RuntimeDir {
public:
    // The constructor saves the current value before changing it. A null value leaves the variable
    // unset for the test's lifetime.
    explicit RuntimeDir(const char* value) {
        // An unset variable leaves saved_ empty. The destructor then unsets it again instead of
        // setting it to an empty string.
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old;
        if (value != nullptr)
            ::setenv("XDG_RUNTIME_DIR", value, 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    // Putting back what the constructor found keeps one test's XDG_RUNTIME_DIR from reaching the
    // tests after it.
    ~RuntimeDir() {
        if (saved_)
            ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }

private:
    std::optional<std::string> saved_;
};

// Whether another open file description could take the lock right now.
bool freeForOthers(const std::filesystem::path& file) {
    // This opens a fresh open file description instead of sharing the lock's own. flock locks
    // belong to a description, and a description holding the lock could take it again and would
    // prove nothing.
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    // A file that cannot be opened counts as held, so a lock file that was never created fails the
    // "free" expectations.
    if (fd < 0) return false;
    // LOCK_NB makes the probe fail at once while someone holds the lock, instead of blocking the
    // test.
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// Only an existing absolute directory is used as the runtime directory. An unset, empty or
// relative value, a regular file or a missing path all send the lock to /tmp under a name carrying
// the effective user id. For example, euid 1000 gives /tmp/hvraid-1000-HVUSBAcess.lock.
TEST(NamedFileLock, LivesInTheRuntimeDirectoryOrAsAPerUserFileInTmp) {
    hvtest::TempDir dir;
    const auto aFile = dir.write("not-a-directory", "");
    const std::filesystem::path inRuntime = dir / "HVUSBAcess.lock";
    const std::filesystem::path inTmp = "/tmp/hvraid-" + std::to_string(::geteuid()) + "-HVUSBAcess.lock";
    const struct {
        std::optional<std::string> runtime;  // absent: unset
        std::filesystem::path file;
    } cases[] = {
        {dir.path().string(), inRuntime}, {std::nullopt, inTmp},   {"", inTmp},
        {"relative/dir", inTmp},          {aFile.string(), inTmp}, {(dir / "missing").string(), inTmp},
    };
    for (const auto& c : cases) {
        // Each case has its own RuntimeDir, so the variable is restored before the next case sets
        // it.
        RuntimeDir runtime(c.runtime ? c.runtime->c_str() : nullptr);
        EXPECT_EQ(NamedFileLock::lockFilePath("HVUSBAcess"), c.file) << c.runtime.value_or("(unset)");
    }
    // Empty names, dot entries and names with a slash give no path, and lock() then fails without
    // creating anything.
    for (const char* bad : {"", ".", "..", "a/b", "../x"}) {
        EXPECT_TRUE(NamedFileLock::lockFilePath(bad).empty()) << bad;
        EXPECT_FALSE(NamedFileLock(bad).lock()) << bad;
    }
}

TEST(NamedFileLock, HoldsOffOtherHoldersUntilReleasedAsOftenAsTaken) {
    hvtest::TempDir dir;
    RuntimeDir runtime(dir.path().c_str());
    NamedFileLock lock("test");
    const auto file = dir / "test.lock";
    ASSERT_TRUE(lock.lock());
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The lock file is created readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(freeForOthers(file));
    ASSERT_TRUE(lock.lock());  // the owner may take it again
    // One unlock after two locks leaves the file held, so the count must return to zero first.
    lock.unlock();
    EXPECT_FALSE(freeForOthers(file));
    std::thread([&] { lock.unlock(); }).join();  // not the owner: ignored
    EXPECT_FALSE(freeForOthers(file));
    // This second unlock from the owner balances both locks, and only now is the file lock
    // released.
    lock.unlock();
    EXPECT_TRUE(freeForOthers(file));
}

TEST(NamedFileLock, WaitsWithoutLimitWhileAnotherHolds) {
    hvtest::TempDir dir;
    RuntimeDir runtime(dir.path().c_str());
    const auto file = dir / "busy.lock";
    // A separate description takes the file lock before NamedFileLock opens the file, so the
    // lock() below has to wait.
    const int other = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);

    NamedFileLock lock("busy");
    std::atomic<bool> taken{false};
    std::thread waiter([&] { taken = lock.lock(); });
    // After 100 ms the waiter must still be blocked, because lock() has no timeout.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(taken);
    ::flock(other, LOCK_UN);
    // Releasing the other hold lets the waiter's lock() return, so join finishes and taken becomes
    // true.
    waiter.join();
    EXPECT_TRUE(taken);
    ::close(other);
}

TEST(NamedFileLock, RefusesAFileInTmpThatAnotherUserOwns) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
    // With the variable unset, the lock falls to /tmp, where any user can create files.
    RuntimeDir runtime(nullptr);
    // The process id keeps the name distinct between runs and between test processes running at
    // once.
    const std::string name = "owner-test-" + std::to_string(::getpid());
    const auto file = NamedFileLock::lockFilePath(name);
    ASSERT_EQ(file.parent_path(), "/tmp");
    // O_EXCL makes the test stop rather than reuse a file left from an earlier run.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(NamedFileLock(name).lock()) << "our own file";
    // This hands the file to another user and group id. From here on the owner differs from the
    // effective user, so lock() must refuse.
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(NamedFileLock(name).lock()) << "a file another user made could be held by that user";
    std::filesystem::remove(file);
}

TEST(NamedFileLock, RefusesALinkInPlaceOfTheFile) {
    hvtest::TempDir dir;
    RuntimeDir runtime(dir.path().c_str());
    const auto target = dir.write("target", "");
    // The link's target exists, yet lock() must still fail because the lock path itself is a link.
    std::filesystem::create_symlink(target, dir / "linked.lock");
    EXPECT_FALSE(NamedFileLock("linked").lock());
}

// Both backends route lockNamedMutex to the same lock file under the runtime directory, so the
// probe sees their hold.
TEST(NamedFileLock, EveryBackendTakesTheNamedMutexThroughIt) {
    hvtest::TempDir dir;
    RuntimeDir runtime(dir.path().c_str());
    const auto enclosure = dir.write("e.json", "{}");
    const struct {
        const char* backend;
        std::unique_ptr<hvplatform::Platform> platform;
    } cases[] = {
        {"simulated", std::make_unique<hvplatform::SimPlatform>(enclosure.string())},
        {"Linux", hvplatform::makeLinuxPlatform()},
    };
    const auto file = dir / "HVUSBAcess.lock";
    for (const auto& c : cases) {
        ASSERT_TRUE(c.platform->lockNamedMutex("HVUSBAcess")) << c.backend;
        EXPECT_FALSE(freeForOthers(file)) << c.backend << ": another process must wait while we hold it";
        c.platform->unlockNamedMutex("HVUSBAcess");
        EXPECT_TRUE(freeForOthers(file)) << c.backend;
        EXPECT_TRUE(c.platform->lockNamedMutex("HVUSBAcess")) << c.backend << ": taken again after release";
        c.platform->unlockNamedMutex("HVUSBAcess");
        EXPECT_TRUE(freeForOthers(file)) << c.backend;
        c.platform->unlockNamedMutex("never-taken");  // harmless
        // A name containing a slash fails through either backend, just as it does with
        // NamedFileLock directly.
        EXPECT_FALSE(c.platform->lockNamedMutex("a/b")) << c.backend << ": a name that cannot be a lock file";
    }
}

}  // namespace
