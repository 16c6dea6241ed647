/*
 * Two kernel queries on a block device: BLKROGET reads the read-only flag through an open
 * descriptor, and major number kScsiCdrom marks an optical drive.
 */
#include "access/platform/linux/block_attachment.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>

namespace hvplatform::linuxsys {

std::optional<bool> readOnlyFlag(int fd) {
    int readOnly = 0;
    if (::ioctl(fd, BLKROGET, &readOnly) != 0) return std::nullopt;
    return readOnly != 0;
}

bool isOpticalNumber(dev_t number) {
    constexpr unsigned kScsiCdrom = 11;
    return ::major(number) == kScsiCdrom;
}

}  // namespace hvplatform::linuxsys
