// Whether this process may send raw SCSI commands to storage devices.
#pragma once

namespace hvplatform::linuxsys {

// Effective uid 0, or CAP_SYS_RAWIO in the effective capability set.
bool maySendRawCommands();

}  // namespace hvplatform::linuxsys
