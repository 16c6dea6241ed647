/*
 * Implements FolderHandle. open() takes a descriptor for a named folder, and current() stands for
 * the process's folder through AT_FDCWD. The move operations hand the descriptor on, so only one
 * handle ever closes it. owned_ separates descriptors the class must close from AT_FDCWD and the
 * empty state.
 */
#include "app/folder_handle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

FolderHandle FolderHandle::open(const std::string& path) {
    FolderHandle folder;
    folder.path_ = path;
    // O_PATH: a folder that may be written but not listed still opens.
    const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // The descriptor stays kNone, so isOpen() is false.
        folder.openError_ = errno;
    } else {
        folder.descriptor_ = fd;
        folder.owned_ = true;
    }
    return folder;
}

FolderHandle FolderHandle::current() {
    FolderHandle folder;
    // Left unowned, so release() never passes AT_FDCWD to close.
    folder.descriptor_ = AT_FDCWD;
    return folder;
}

FolderHandle::FolderHandle(FolderHandle&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, kNone)),
      owned_(std::exchange(other.owned_, false)),
      openError_(other.openError_),
      path_(std::move(other.path_)) {}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
    if (this != &other) {
        // The old descriptor is closed first, and the source is left unowned at kNone, so its
        // destructor closes nothing.
        release();
        descriptor_ = std::exchange(other.descriptor_, kNone);
        owned_ = std::exchange(other.owned_, false);
        openError_ = other.openError_;
        path_ = std::move(other.path_);
    }
    return *this;
}

FolderHandle::~FolderHandle() { release(); }

std::string FolderHandle::displayPathOf(const std::string& name) const {
    if (name.starts_with('/')) return name;
    std::string folder = path_;
    if (descriptor_ == AT_FDCWD) {
        char buffer[PATH_MAX];
        // If getcwd fails, the empty path_ remains and the bare name is returned.
        if (::getcwd(buffer, sizeof buffer) != nullptr) folder = buffer;
    }
    return folder.empty() ? name : folder + "/" + name;
}

void FolderHandle::release() {
    if (owned_) ::close(descriptor_);
    descriptor_ = kNone;
    owned_ = false;
}
