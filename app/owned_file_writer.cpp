#include "app/owned_file_writer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

constexpr int kCommonFlags = O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;

std::string kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "is a directory";
    if (S_ISFIFO(mode)) return "is a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device";
    if (S_ISSOCK(mode)) return "is a socket";
    if (S_ISLNK(mode)) return "is a symbolic link";
    return "is not a regular file";
}

// Empty when `info` describes a regular file of this user with one link.
std::string unfitness(const struct stat& info) {
    if (!S_ISREG(info.st_mode)) return kindOf(info.st_mode);
    if (info.st_uid != ::geteuid()) return "belongs to another user";
    if (info.st_nlink != 1) return "has " + std::to_string(info.st_nlink) + " links";
    return {};
}

// O_NOFOLLOW answers ELOOP for a link at the name; a FIFO without a reader
// answers ENXIO to a non-blocking open.
const char* refusedOpen(int error) {
    if (error == ELOOP) return "is a symbolic link";
    if (error == EISDIR) return "is a directory";
    if (error == ENXIO) return "is a FIFO or a device";
    return nullptr;
}

// Empty when the name is free, a symlink, or a regular file of this user
// with one link: a rename may then stand in its place. A name that cannot be
// looked at is left to the open beside it to fail.
std::string renameBlocker(int folder, const std::string& name) {
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return {};
    if (S_ISLNK(info.st_mode)) return {};
    return unfitness(info);
}

// Puts `from` at `to`. An existing file at `to` is swapped with `from` and
// then removed under the temporary name: ext4 flushes a file that a plain
// rename puts over another one, which would write the disk at every
// heartbeat. Where the swap is not known, a plain rename does it.
bool moveOver(int folder, const std::string& from, const std::string& to) {
    if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_EXCHANGE) == 0) return true;
    if (errno != ENOENT && errno != EINVAL && errno != ENOSYS) return false;
    return ::renameat(folder, from.c_str(), folder, to.c_str()) == 0;
}

std::string temporaryNameBeside(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != sizeof random)
        random ^= static_cast<std::uint64_t>(::getpid());
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random));
    return folder + "." + base + "." + suffix;
}

}  // namespace

OwnedFileWriter::OwnedFileWriter(const FolderHandle& folder, const std::string& name)
    : folder_(folder.descriptor()), name_(name), displayPath_(folder.displayPathOf(name)) {
    if (!folder.isOpen()) fail(std::strerror(folder.openError()));
}

OwnedFileWriter OwnedFileWriter::openInPlace(const FolderHandle& folder, const std::string& name, Mode mode) {
    OwnedFileWriter writer(folder, name);
    if (!writer.error_.empty()) return writer;
    const int flags = kCommonFlags | O_CREAT | O_NONBLOCK | (mode == Mode::Append ? O_APPEND : 0);
    const int fd = ::openat(writer.folder_, name.c_str(), flags, 0666);
    if (fd < 0) {
        const int error = errno;
        if (const char* why = refusedOpen(error))
            writer.refuse(why);
        else
            writer.fail(std::strerror(error));
        return writer;
    }
    writer.fd_ = fd;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        writer.fail(std::strerror(errno));
    } else if (std::string why = unfitness(info); !why.empty()) {
        writer.refuse(why);
    } else if (mode == Mode::Replace && ::ftruncate(fd, 0) != 0) {
        writer.fail(std::strerror(errno));
    }
    if (!writer.error_.empty()) writer.release();
    return writer;
}

OwnedFileWriter OwnedFileWriter::replaceByRename(const FolderHandle& folder, const std::string& name) {
    OwnedFileWriter writer(folder, name);
    if (!writer.error_.empty()) return writer;
    if (std::string why = renameBlocker(writer.folder_, name); !why.empty()) {
        writer.refuse(why);
        return writer;
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string temporary = temporaryNameBeside(name);
        const int fd = ::openat(writer.folder_, temporary.c_str(), kCommonFlags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            writer.fd_ = fd;
            writer.temporaryName_ = std::move(temporary);
            return writer;
        }
        if (errno != EEXIST) break;
    }
    writer.fail(std::strerror(errno));
    return writer;
}

OwnedFileWriter::OwnedFileWriter(OwnedFileWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      folder_(other.folder_),
      name_(std::move(other.name_)),
      displayPath_(std::move(other.displayPath_)),
      temporaryName_(std::exchange(other.temporaryName_, {})),
      error_(std::move(other.error_)),
      refused_(other.refused_) {}

OwnedFileWriter& OwnedFileWriter::operator=(OwnedFileWriter&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
        folder_ = other.folder_;
        name_ = std::move(other.name_);
        displayPath_ = std::move(other.displayPath_);
        temporaryName_ = std::exchange(other.temporaryName_, {});
        error_ = std::move(other.error_);
        refused_ = other.refused_;
    }
    return *this;
}

OwnedFileWriter::~OwnedFileWriter() { release(); }

bool OwnedFileWriter::write(std::string_view bytes) {
    if (!isOpen() || !error_.empty()) return false;
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            fail(std::strerror(errno));
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool OwnedFileWriter::commit() {
    if (!isOpen()) return false;
    bool ok = error_.empty();
    if (::close(std::exchange(fd_, -1)) != 0 && ok) {
        fail(std::strerror(errno));
        ok = false;
    }
    if (!temporaryName_.empty()) {
        // The name is looked at again: something may have come since the open.
        if (std::string why = ok ? renameBlocker(folder_, name_) : std::string(); !why.empty()) {
            refuse(why);
            ok = false;
        }
        if (ok && !moveOver(folder_, temporaryName_, name_)) {
            fail(std::strerror(errno));
            ok = false;
        }
        ::unlinkat(folder_, temporaryName_.c_str(), 0);
        temporaryName_.clear();
    }
    return ok;
}

void OwnedFileWriter::fail(const std::string& what) {
    if (error_.empty()) error_ = what;
}

void OwnedFileWriter::refuse(const std::string& what) {
    fail(what);
    refused_ = true;
}

void OwnedFileWriter::reportRefusal() const {
    if (refused_) std::fprintf(stderr, "%s: left alone: %s\n", displayPath_.c_str(), error_.c_str());
}

void OwnedFileWriter::release() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!temporaryName_.empty()) ::unlinkat(folder_, std::exchange(temporaryName_, {}).c_str(), 0);
}
