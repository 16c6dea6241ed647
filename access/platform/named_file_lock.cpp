/*
 * Implements a recursive inter-process lock. A mutex and a condition variable order the threads of
 * this process, and an exclusive flock on the lock file orders processes. lock() records the owner
 * and the depth before it drops the mutex to block in flock, so other local threads wait on
 * released_ rather than in flock. unlock() removes the flock only when the depth returns to zero.
 */
#include "access/platform/named_file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace hvplatform {

NamedFileLock::NamedFileLock(std::string name) : name_(std::move(name)) {}

NamedFileLock::~NamedFileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the flock too
}

std::filesystem::path NamedFileLock::lockFilePath(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return {};
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // The runtime directory is used only when it is an absolute path naming an existing directory;
    // otherwise the /tmp name carries the effective uid.
    if (runtime != nullptr && runtime[0] == '/') {
        std::error_code error;
        if (std::filesystem::is_directory(runtime, error))
            return std::filesystem::path(runtime) / (name + ".lock");
    }
    return std::filesystem::path("/tmp") / ("hvraid-" + std::to_string(::geteuid()) + "-" + name + ".lock");
}

bool NamedFileLock::openFile() {
    if (fd_ >= 0) return true;
    const auto path = lockFilePath(name_);
    if (path.empty()) return false;
    // O_NOFOLLOW refuses a symlink as the last path component; a new file gets mode 0600.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // In the shared /tmp the file must be ours, or another user could hold it.
    const bool shared = path.parent_path() == "/tmp";
    struct stat info {};
    // Anything other than a regular file is refused.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || (shared && info.st_uid != ::geteuid())) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

bool NamedFileLock::lock() {
    std::unique_lock guard(mutex_);
    const auto self = std::this_thread::get_id();
    if (depth_ > 0 && owner_ == self) {
        ++depth_;
        return true;
    }
    // Waits until no thread of this process claims the lock.
    released_.wait(guard, [&] { return depth_ == 0; });
    if (!openFile()) return false;
    owner_ = self;
    depth_ = 1;  // claimed: other threads of this process wait on released_
    const int fd = fd_;
    guard.unlock();
    int rc;
    // Retries when a signal interrupts the wait.
    do rc = ::flock(fd, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    if (rc == 0) return true;
    // On failure, drops the claim and wakes one waiter.
    guard.lock();
    owner_ = {};
    depth_ = 0;
    released_.notify_one();
    return false;
}

void NamedFileLock::unlock() {
    std::lock_guard guard(mutex_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) return;
    // Nested holds only lower the count; the flock stays held.
    if (--depth_ > 0) return;
    ::flock(fd_, LOCK_UN);
    owner_ = {};
    released_.notify_one();
}

}  // namespace hvplatform
