// What hvraid-passthrough checks before it sends a command: the request's
// form, the command block against the library's command set, and the node
// it opened against the identity the caller names, a sector command
// against the disk on its port. Each check is a pure function of the
// request and what open, fstat, sysfs and the disk's IDENTIFY gave.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>

#include "access/platform/linux/failure_notices.h"
#include "access/platform/linux/metadata_sectors.h"
#include "access/platform/linux/passthrough_protocol.h"
#include "access/platform/linux/sysfs_bridge.h"

namespace hvplatform::linuxsys {

// Empty when the header can be read as a request of this protocol;
// otherwise what is wrong with it. After such a request the stream cannot
// be trusted to hold the next one.
std::string malformedRequest(const HelperRequest& request);

// Absent when the request is well formed, asks for one of the library's
// commands with the library's time-out and names a node under /dev and a
// bridge under /sys/devices; otherwise the refusal (kind HelperRefused).
std::optional<Notice> requestRefusal(const HelperRequest& request);

// Absent when the sector command `sector` of the request lies at the
// metadata sector of the disk whose IDENTIFY DEVICE answer, asked on the
// same descriptor right before, is `identify` (absent: none came whole);
// otherwise the refusal (kind HelperRefused).
std::optional<Notice> sectorRefusal(const HelperRequest& request, const SectorOfPort& sector,
                                    const std::optional<IdentifyAnswer>& identify);

// The longest time from before the helper's IDENTIFY DEVICE of a port to
// its sector command, on a clock that runs on while the helper is stopped:
// far below a disk swap, far above one IDENTIFY on a working bridge. Its
// user may stop the helper (it runs as that user), and an answer older
// than this may be another disk's.
inline constexpr std::chrono::seconds kSectorCheckBound{1};

// The refusal of a sector command when both of the helper's IDENTIFY
// DEVICEs of its port, each with the checks after it, took longer than
// kSectorCheckBound (a disk slow to wake, or the helper stopped).
Notice lateSectorRefusal(const HelperRequest& request, const SectorOfPort& sector);

// What came of opening the named node: `openError` 0 and `opened` its
// fstat, or the errno of the open (ELOOP when a component of the path is a
// symbolic link, ENOSYS or E2BIG when the kernel cannot open it so), and `wholeDevice` whether sysfs shows
// the opened number as a whole device rather than a partition. Absent when the node is a whole disk or an
// optical drive with the device number the caller names.
struct NodeVerdict {
    ReplyOutcome outcome;
    Notice notice;
};
std::optional<NodeVerdict> nodeRefusal(const HelperRequest& request, int openError, const struct stat& opened,
                                       bool wholeDevice);

// Absent when `found`, the bridge that sysfs shows above the opened node,
// is the one the request names. A request that names another device (a
// hub, a host controller, another bridge) is refused; one that names the
// bridge's device path with another instance names a bridge since
// unplugged, and fails as a node whose device was replaced.
std::optional<NodeVerdict> bridgeRefusal(const HelperRequest& request,
                                         const std::optional<BridgeIdentity>& found);

// Whether a device number belongs to a disk (sd) or an optical drive (sr).
bool isDiskOrOpticalNumber(dev_t number);

}  // namespace hvplatform::linuxsys
