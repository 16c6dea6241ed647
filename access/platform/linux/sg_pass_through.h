// One SCSI command block through SG_IO on a block or optical device node.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "access/platform/linux/failure_notices.h"
#include "access/platform/platform.h"

namespace hvplatform::linuxsys {

// Nodes are opened read-only for every command: with CAP_SYS_RAWIO the
// kernel passes vendor and ATA commands on such a descriptor, and the
// close after a write-open makes udev announce a change of the disk.
inline constexpr int kNodeOpenFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;

struct SgOutcome {
    PassThroughResult result;
    std::optional<Notice> notice;  // a failure of the platform, to report
};

// The notice for an open of `devnode` that failed with `error`.
Notice openFailure(const std::string& devnode, int error);

// The notice for a node whose name has passed to another device since the
// snapshot.
Notice deviceReplaced(const std::string& devnode);

// Absent when the read-only flag of the disk node that `fd` holds open
// (device `number`, as checked against it) is clear, or the node is an
// optical drive's; where a disk's flag is set, or cannot be read, the
// kernel would refuse a plain write.
std::optional<Notice> readOnlyRefusal(int fd, const std::string& devnode, dev_t number);

// Absent when the caller's own permissions let it write to the node that
// `fd` holds open and a disk's read-only flag is clear; a command that sends
// data or changes the device needs both, as a plain write would.
std::optional<Notice> writeAccessRefusal(int fd, const std::string& devnode, dev_t number);

// Sends one command on an open node. Succeeds only with GOOD status and
// neither a host nor a driver error; `transferred` is `length` less the
// residual count.
SgOutcome sgCommand(int fd, const std::string& devnode, Direction direction, const uint8_t* cdb,
                    std::size_t cdbLength, uint8_t* buffer, uint32_t length, uint32_t timeoutSeconds);

}  // namespace hvplatform::linuxsys
