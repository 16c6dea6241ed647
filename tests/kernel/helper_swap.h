// The disk on port 1 swapped for another while the bridge stays attached
// (node, device number and USB device all stay), between the library's
// IDENTIFY and its sector commands: requests straight to the helper beside
// the probe, which asks the disk there itself before each of them.
#pragma once

#include <functional>

namespace hvkerneltest {

// Prints one line per request; `swap` swaps the disk on port 1 (false
// when it could not), the second call swaps it back. Answers 1 when there
// is no helper or no disk, the IDENTIFY failed or a swap did.
int sendAcrossSwap(const std::function<bool()>& swap);

}  // namespace hvkerneltest
