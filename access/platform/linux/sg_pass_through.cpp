/*
 * Builds the notices for a node that cannot be opened, has changed, or may not be written, and
 * sends one command block through the SG_IO ioctl. writeAccessRefusal first asks the kernel
 * whether the caller's effective ids may write the open descriptor, and only then hands over to
 * readOnlyRefusal, which passes optical nodes and refuses a disk whose read-only flag is set or
 * unreadable. sgCommand copies the command block into a fixed buffer and sorts the ioctl's result
 * into a platform failure, a transport error, a device rejection or a success with its byte count.
 */
#include "access/platform/linux/sg_pass_through.h"

#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "access/platform/linux/block_attachment.h"
#include "access/platform/linux/node_access.h"

namespace hvplatform::linuxsys {
namespace {

// The largest command block sgCommand accepts; a longer or empty one returns a default outcome
// with no notice and nothing sent.
constexpr std::size_t kMaxCdb = 16;
// The sense buffer handed to the kernel; its size must fit the one-byte mx_sb_len field.
constexpr std::size_t kSenseLength = 32;
// Sense data was returned; not an error by itself.
constexpr unsigned kDriverSense = 0x08;

}  // namespace

Notice openFailure(const std::string& devnode, int error) {
    return FailureNotices::describeErrno(
        Failure::OpenFailed, "cannot open " + devnode, error,
        accessNeeded("commands need read access to this node", statNode(devnode), NodeAccess::Read));
}

Notice deviceReplaced(const std::string& devnode) {
    return {Failure::DeviceReplaced,
            devnode + " is no longer the device discovery found there; the command was not sent"};
}

std::optional<Notice> readOnlyRefusal(int fd, const std::string& devnode, dev_t number) {
    // An optical drive's flag tells of its medium, not of the user's choice,
    // and a bridge that presents itself as one takes the vendor writes there.
    if (isOpticalNumber(number)) return std::nullopt;
    const std::optional<bool> readOnly = readOnlyFlag(fd);
    // Taken at once, so the strerror text below describes the failed flag read rather than
    // whatever a later call leaves in errno.
    const int error = errno;
    if (readOnly == false) return std::nullopt;
    // Set, or unknown: a guard that cannot decide does not pass.
    const std::string why = readOnly.has_value()
                                ? std::string("its read-only flag is set (blockdev --setro)")
                                : "its read-only flag cannot be read: " + std::string(std::strerror(error));
    return Notice{Failure::WriteNotPermitted, "writing to " + devnode + ": " + why + "; nothing was sent"};
}

std::optional<Notice> writeAccessRefusal(int fd, const std::string& devnode, dev_t number) {
    // An empty path with AT_EMPTY_PATH tests the open descriptor itself, and AT_EACCESS tests it
    // with the effective rather than the real ids.
    if (::faccessat(fd, "", W_OK, AT_EMPTY_PATH | AT_EACCESS) == 0)
        return readOnlyRefusal(fd, devnode, number);
    const int error = errno;  // before the node is looked at
    struct stat node {};
    const bool known = ::fstat(fd, &node) == 0;
    return FailureNotices::describeErrno(
        Failure::WriteNotPermitted, "writing to " + devnode, error,
        accessNeeded("configuring needs write access to this node",
                     known ? std::optional(node) : std::nullopt, NodeAccess::Write) +
            "; nothing was sent");
}

SgOutcome sgCommand(int fd, const std::string& devnode, Direction direction, const uint8_t* cdb,
                    std::size_t cdbLength, uint8_t* buffer, uint32_t length, uint32_t timeoutSeconds) {
    if (!cdb || cdbLength == 0 || cdbLength > kMaxCdb || (length > 0 && !buffer)) return {};

    std::array<uint8_t, kMaxCdb> command{};
    std::copy(cdb, cdb + cdbLength, command.begin());
    std::array<uint8_t, kSenseLength> sense{};

    sg_io_hdr_t request{};
    request.interface_id = 'S';
    request.cmd_len = static_cast<unsigned char>(cdbLength);
    request.cmdp = command.data();
    // A zero length means no data phase whatever the direction; otherwise the direction picks
    // from-device or to-device.
    request.dxfer_direction = length == 0                  ? SG_DXFER_NONE
                              : direction == Direction::In ? SG_DXFER_FROM_DEV
                                                           : SG_DXFER_TO_DEV;
    request.dxfer_len = length;
    request.dxferp = length == 0 ? nullptr : buffer;
    request.mx_sb_len = static_cast<unsigned char>(sense.size());
    request.sbp = sense.data();
    // Seconds become milliseconds, saturating rather than wrapping: 30 gives 30000, and anything
    // above 4294967 seconds gives UINT32_MAX.
    request.timeout = timeoutSeconds > UINT32_MAX / 1000 ? UINT32_MAX : timeoutSeconds * 1000;

    if (::ioctl(fd, SG_IO, &request) < 0) {
        const int error = errno;
        return {{},
                FailureNotices::describeErrno(
                    Failure::PassThroughFailed, "SG_IO on " + devnode, error,
                    "the kernel passes vendor and ATA commands only with CAP_SYS_RAWIO")};
    }
    // Only the sense bit of driver_status is tolerated: 0x08 passes, while 0x06 or 0x0e still
    // counts as a transport error.
    if (request.host_status != 0 || (request.driver_status & ~kDriverSense) != 0) {
        char text[96];
        std::snprintf(text, sizeof text, "command to %s failed in transport (host 0x%02x, driver 0x%02x)",
                      devnode.c_str(), request.host_status, request.driver_status);
        return {{}, Notice{Failure::TransportError, text}};
    }
    // A command the device rejected (CHECK CONDITION, BUSY, ...) is a failure
    // of that command only; discovery sends such commands on purpose.
    if (request.status != 0 || request.masked_status != 0) return {};

    // resid counts the bytes that did not move; a negative one counts as zero and a large one is
    // capped at length, so the subtraction cannot wrap. With length 512, resid 12 gives 500
    // transferred and resid 600 gives 0.
    const int resid = request.resid;
    const uint32_t missing = resid <= 0 ? 0 : std::min<uint32_t>(static_cast<uint32_t>(resid), length);
    return {{true, length - missing}, std::nullopt};
}

}  // namespace hvplatform::linuxsys
