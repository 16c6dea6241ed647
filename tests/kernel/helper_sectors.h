// Sector commands sent straight to the pass-through helper beside the probe
// on the emulated bridge's disk, whose ports 0 and 1 hold disks: the
// library's metadata reads and writes, and the same commands elsewhere.
#pragma once

namespace hvkerneltest {

// Prints one line per request. With `readOnly` the user may only read the
// node: every command that sends data or changes the device must fail.
// Answers 1 when there is no helper or no disk, or an IDENTIFY failed.
int sendSectorRequests(bool readOnly);

}  // namespace hvkerneltest
