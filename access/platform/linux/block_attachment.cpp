#include "access/platform/linux/block_attachment.h"

#include <linux/fs.h>
#include <sys/ioctl.h>

namespace hvplatform::linuxsys {

std::optional<uint64_t> diskSequence(int fd) {
    uint64_t sequence = 0;
    // Numbering starts at 1: a 0 is no number.
    if (::ioctl(fd, BLKGETDISKSEQ, &sequence) != 0 || sequence == 0) return std::nullopt;
    return sequence;
}

std::optional<bool> readOnlyFlag(int fd) {
    int readOnly = 0;
    if (::ioctl(fd, BLKROGET, &readOnly) != 0) return std::nullopt;
    return readOnly != 0;
}

}  // namespace hvplatform::linuxsys
