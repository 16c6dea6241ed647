// One SCSI command block through SG_IO on a block or optical device node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "access/platform/linux/failure_notices.h"
#include "access/platform/platform.h"

namespace hvplatform::linuxsys {

// Opens `devnode` for this one command and closes it after; the command
// goes out only when `isExpected` accepts the opened descriptor. Succeeds only
// with GOOD status and neither a host nor a driver error; `transferred` is
// `length` less the residual count.
PassThroughResult sgPassThrough(const std::string& devnode, Direction direction, const uint8_t* cdb,
                                std::size_t cdbLength, uint8_t* buffer, uint32_t length,
                                uint32_t timeoutSeconds, const std::function<bool(int fd)>& isExpected,
                                FailureNotices& notices);

}  // namespace hvplatform::linuxsys
