// The file that holds one emulated disk's sectors.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace hvplatform::sim {

inline constexpr uint32_t kSectorSize = 512;
using Sector = std::array<uint8_t, kSectorSize>;

// A sector to write into an image that is being created.
struct SeedSector {
    uint64_t lba = 0;
    Sector bytes{};
};

class DiskImage {
public:
    struct Opened;

    // Which file an image is, whatever path names it: device and inode.
    using FileId = std::pair<uint64_t, uint64_t>;

    // Opens an existing image as it is, or creates a sparse one of
    // sectors x 512 bytes with `seed` written into it. Only a regular file
    // is an image: a device, a FIFO or a folder keeps nothing. Never throws.
    static Opened open(const std::filesystem::path& path, uint64_t sectors,
                       const std::optional<SeedSector>& seed);

    DiskImage(DiskImage&& other) noexcept;
    DiskImage& operator=(DiskImage&& other) noexcept;
    DiskImage(const DiskImage&) = delete;
    DiskImage& operator=(const DiskImage&) = delete;
    ~DiskImage();

    uint64_t sectors() const { return sectors_; }
    const std::filesystem::path& path() const { return path_; }
    FileId fileId() const { return fileId_; }

    // `count` sectors at `lba`; false when they lie outside the disk or the
    // file cannot be read or written. Bytes past the file's end read as zero.
    bool read(uint64_t lba, uint32_t count, uint8_t* out) const;
    bool write(uint64_t lba, uint32_t count, const uint8_t* in);

private:
    DiskImage(int fd, uint64_t sectors, std::filesystem::path path, FileId fileId);
    bool inRange(uint64_t lba, uint32_t count) const;

    int fd_ = -1;
    uint64_t sectors_ = 0;
    std::filesystem::path path_;
    FileId fileId_;
};

struct DiskImage::Opened {
    std::optional<DiskImage> image;
    bool created = false;
    std::string error;  // why it cannot be opened or created
};

}  // namespace hvplatform::sim
