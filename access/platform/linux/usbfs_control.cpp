/*
 * Sends one USB control transfer through a usbfs node and copies the answer out. The node is
 * opened read-write for each call and is closed by UniqueFd on every return path. The transfer
 * goes through a zeroed scratch buffer, so `out` gets zeros past whatever the device returned. A
 * failed open, or a failed ioctl other than a stall, is reported to `notices` with a hint from
 * needsWrite about the write access the node requires.
 */
#include "access/platform/linux/usbfs_control.h"

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "access/platform/linux/node_access.h"
#include "access/platform/linux/unique_fd.h"

namespace hvplatform::linuxsys {
namespace {

std::string needsWrite(const std::string& usbfsNode) {
    return accessNeeded("reading the USB descriptor needs write access to this node", statNode(usbfsNode),
                        NodeAccess::Write);
}

}  // namespace

bool usbControlRequest(const std::string& usbfsNode, const UsbSetupPacket& setup, uint8_t* out,
                       std::size_t length, FailureNotices& notices) {
    // A null `out` is accepted only when no bytes are asked for.
    if (length > 0 && !out) return false;
    // The kernel refuses control requests on a node opened read-only.
    const UniqueFd device(::open(usbfsNode.c_str(), O_RDWR | O_CLOEXEC));
    if (!device) {
        // Building the message allocates, which may change errno, so errno is saved first.
        const int error = errno;  // before the message text is built
        notices.reportErrno(Failure::UsbRequestFailed, usbfsNode, "cannot open " + usbfsNode, error,
                            needsWrite(usbfsNode));
        return false;
    }

    // The buffer is sized for whichever is larger, so both the kernel's write of wLength bytes and
    // the copy of `length` bytes stay in range. For example, setup.length 4 and length 18 give 18
    // bytes, and bytes 4 to 17 reach `out` as zeros.
    std::vector<uint8_t> data(std::max<std::size_t>(setup.length, length), 0);
    usbdevfs_ctrltransfer transfer{};
    transfer.bRequestType = setup.requestType;
    transfer.bRequest = setup.request;
    transfer.wValue = setup.value;
    transfer.wIndex = setup.index;
    transfer.wLength = setup.length;
    transfer.timeout = kUsbControlTimeoutMs;
    // With no data stage, no buffer is handed to the kernel.
    transfer.data = setup.length ? data.data() : nullptr;
    if (::ioctl(device.get(), USBDEVFS_CONTROL, &transfer) < 0) {
        // A stall is the device declining the request, not a platform fault.
        const int error = errno;
        if (error != EPIPE)
            notices.reportErrno(Failure::UsbRequestFailed, usbfsNode, "control request to " + usbfsNode,
                                error, needsWrite(usbfsNode));
        return false;
    }
    // The byte count the ioctl returns is not used; the zero fill covers a short answer.
    std::copy_n(data.begin(), length, out);
    return true;
}

}  // namespace hvplatform::linuxsys
