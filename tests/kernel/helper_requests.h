// Requests sent straight to the pass-through helper beside the probe, on
// the guest's first disk: one the library sends, and refusals that need a
// real disk node (a symbolic link to it, another bridge named, an ATA
// command outside the set).
#pragma once

namespace hvkerneltest {

// Prints one line per request; answers 1 when there is no helper or no disk.
int sendHelperRequests();

}  // namespace hvkerneltest
