// Answers SG_IO requests and usbfs descriptor requests with an emulated
// bridge of the simulated enclosure, as the real device would.
#pragma once

#include "access/platform/sim/emulated_bridge.h"
#include "tests/linux/support/ioctl_handlers.h"

namespace hvlinuxtest {

// GOOD with the residue the bridge left, or CHECK CONDITION (ILLEGAL
// REQUEST sense) for a command the bridge rejects.
SgReply emulatedReply(hvplatform::sim::EmulatedBridge& bridge, const SgRequest& request, uint8_t* data);

// The bridge's chip descriptor for GET_DESCRIPTOR type 0x80 index 2; a stall
// (-EPIPE) for anything else or an unresponsive bridge.
int emulatedDescriptor(const hvplatform::sim::EmulatedBridge& bridge, const UsbControlRequest& request,
                       uint8_t* data);

}  // namespace hvlinuxtest
