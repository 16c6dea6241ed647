/*
 * Turns an emulated bridge's answers into the replies the SG_IO and usbfs ioctl handlers give.
 */
#include "tests/linux/support/emulated_device.h"

#include <scsi/sg.h>

#include <algorithm>
#include <cerrno>

namespace hvlinuxtest {

SgReply emulatedReply(hvplatform::sim::EmulatedBridge& bridge, const SgRequest& request, uint8_t* data) {
    const auto direction =
        request.direction == SG_DXFER_TO_DEV ? hvplatform::Direction::Out : hvplatform::Direction::In;
    const hvplatform::PassThroughResult result =
        bridge.execute(request.cdb.data(), request.cdb.size(), direction, data, request.dataLength);
    SgReply reply;
    if (result.ok) {
        // The residue is what the bridge left untransferred, clamped at zero: 4096 bytes asked and
        // 512 transferred give resid 3584.
        reply.resid = static_cast<int>(request.dataLength - std::min(result.transferred, request.dataLength));
        return reply;
    }
    reply.status = 0x02;        // CHECK CONDITION
    reply.maskedStatus = 0x01;  // its masked form
    reply.driverStatus = 0x08;  // sense data returned
    // A rejected command moves no data, so the whole length is residue.
    reply.resid = static_cast<int>(request.dataLength);
    reply.sense = {0x70, 0, 0x05, 0, 0, 0,    0,
                   0x0A, 0, 0,    0, 0, 0x20, 0x00};  // invalid command operation code
    return reply;
}

int emulatedDescriptor(const hvplatform::sim::EmulatedBridge& bridge, const UsbControlRequest& request,
                       uint8_t* data) {
    const auto& config = bridge.config();
    if (config.unresponsive || request.requestType != 0x80 || request.request != 0x06 ||
        request.value != 0x8002 || request.index != 0)
        return -EPIPE;
    // A shorter request gets the descriptor's first `length` bytes, and the count returned is the
    // length actually given.
    const std::size_t answered = std::min<std::size_t>(config.descriptor.size(), request.length);
    std::copy_n(config.descriptor.begin(), answered, data);
    return static_cast<int>(answered);
}

}  // namespace hvlinuxtest
