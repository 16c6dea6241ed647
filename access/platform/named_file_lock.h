// A named inter-process mutex: an flock on "<name>.lock" in the user's
// runtime directory ($XDG_RUNTIME_DIR, else a per-user file in /tmp). The
// file is opened on first use and kept. Like a named mutex of one owner
// thread, the owner may take it again and must release it as often.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace hvplatform {

class NamedFileLock {
public:
    explicit NamedFileLock(std::string name);
    ~NamedFileLock();
    NamedFileLock(const NamedFileLock&) = delete;
    NamedFileLock& operator=(const NamedFileLock&) = delete;

    // Waits without limit until this thread holds the lock; false when the
    // lock file cannot be opened or locked.
    bool lock();
    // Releases one hold of the calling thread; ignored from any other thread.
    void unlock();

    // Where the lock file of `name` lies; empty for a name that cannot be a
    // file name (empty, "." or "..", or holding '/').
    static std::filesystem::path lockFilePath(const std::string& name);

private:
    bool openFile();

    const std::string name_;
    int fd_ = -1;
    std::mutex mutex_;
    std::condition_variable released_;
    std::thread::id owner_;
    int depth_ = 0;
};

}  // namespace hvplatform
