/*
 * Keeps one emulated disk's sectors in a regular file, addressed in 512-byte sectors. open either
 * creates the file exclusively, sizes it sparsely and writes an optional seed sector, or adopts an
 * existing file unchanged. The resulting DiskImage owns the descriptor and can only be moved. read
 * and write check the sector range first, then use preadAll and pwriteAll, which loop over short
 * transfers and retry on EINTR.
 */
#include "access/platform/sim/disk_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace hvplatform::sim {
namespace {

// Loops until length bytes are in out. A read of zero bytes means the file ended early, so the
// rest is zero-filled and the read still succeeds; this is how a file shorter than the disk reads.
bool preadAll(int fd, uint8_t* out, std::size_t length, off_t offset) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, out + done, length - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {  // past the end of a file shorter than the disk
            std::memset(out + done, 0, length - done);
            return true;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool pwriteAll(int fd, const uint8_t* in, std::size_t length, off_t offset) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pwrite(fd, in + done, length - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure, so the loop cannot spin forever on a descriptor
        // that accepts nothing.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The identity of an open regular file; none for anything else.
std::optional<DiskImage::FileId> regularFileId(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return DiskImage::FileId{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

std::string failure(const char* what, const std::filesystem::path& path, int error) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

}  // namespace

DiskImage::DiskImage(int fd, uint64_t sectors, std::filesystem::path path, FileId fileId)
    : fd_(fd), sectors_(sectors), path_(std::move(path)), fileId_(fileId) {}

// The source's descriptor becomes -1, so its destructor closes nothing and the file stays open in
// exactly one object.
DiskImage::DiskImage(DiskImage&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      sectors_(other.sectors_),
      path_(std::move(other.path_)),
      fileId_(other.fileId_) {}

DiskImage& DiskImage::operator=(DiskImage&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        sectors_ = other.sectors_;
        path_ = std::move(other.path_);
        fileId_ = other.fileId_;
    }
    return *this;
}

DiskImage::~DiskImage() {
    if (fd_ >= 0) ::close(fd_);
}

DiskImage::Opened DiskImage::open(const std::filesystem::path& path, uint64_t sectors,
                                  const std::optional<SeedSector>& seed) {
    Opened result;
    // O_EXCL makes the existence check and the creation one step: EEXIST sends an existing file
    // down the path that keeps its contents.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) {
        // O_NONBLOCK: a FIFO must not hold the reading up; it is refused below.
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            result.error = failure("cannot open", path, errno);
            return result;
        }
        const auto id = regularFileId(fd);
        if (!id) {
            ::close(fd);
            result.error = path.string() + " is not a regular file";
            return result;
        }
        // An existing image is neither resized nor seeded. Its disk size is the sectors passed in,
        // and sectors past the file's end read as zero.
        result.image.emplace(DiskImage(fd, sectors, path, *id));
        return result;
    }
    if (fd < 0) {
        result.error = failure("cannot create", path, errno);
        return result;
    }
    // A new image: sparse, the disk's full size, with its seed sector.
    const bool sized = sectors <= static_cast<uint64_t>(INT64_MAX) / kSectorSize &&
                       ::ftruncate(fd, static_cast<off_t>(sectors * kSectorSize)) == 0;
    // The size check keeps sectors times 512 within off_t. When ftruncate was never called errno
    // may be zero, so EFBIG is reported instead. The error is captured before close and unlink can
    // change errno.
    const int sizeError = sized ? 0 : (errno != 0 ? errno : EFBIG);
    const bool seeded = sized && (!seed || pwriteAll(fd, seed->bytes.data(), kSectorSize,
                                                     static_cast<off_t>(seed->lba * kSectorSize)));
    // A half-made image is unlinked, so the next open creates it afresh rather than adopting a
    // file of the wrong size or without its seed.
    if (!seeded) {
        const int error = sized ? errno : sizeError;
        ::close(fd);
        ::unlink(path.c_str());
        result.error = failure(sized ? "cannot write the seed sector of" : "cannot size", path, error);
        return result;
    }
    result.created = true;
    result.image.emplace(DiskImage(fd, sectors, path, regularFileId(fd).value_or(FileId{})));
    return result;
}

// Written as a subtraction so lba plus count cannot wrap. With 100 sectors, lba 98 takes a count
// of 2 but not 3, and lba 100 is refused even for a count of 0.
bool DiskImage::inRange(uint64_t lba, uint32_t count) const {
    return lba < sectors_ && count <= sectors_ - lba;
}

bool DiskImage::read(uint64_t lba, uint32_t count, uint8_t* out) const {
    if (!inRange(lba, count)) return false;
    return preadAll(fd_, out, std::size_t{count} * kSectorSize, static_cast<off_t>(lba * kSectorSize));
}

bool DiskImage::write(uint64_t lba, uint32_t count, const uint8_t* in) {
    if (!inRange(lba, count)) return false;
    return pwriteAll(fd_, in, std::size_t{count} * kSectorSize, static_cast<off_t>(lba * kSectorSize));
}

}  // namespace hvplatform::sim
