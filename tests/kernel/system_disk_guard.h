// What the system disk guard learns from the library in the test guest:
// whether each disk interface, and each controller, holds the disk of the
// root file system, the system disk's signature, and the signature bytes of
// each controller's sector 0.
#pragma once

namespace hvkerneltest {

// Prints one line per disk interface, the signature and one line per controller.
int printSystemDiskGuard();

}  // namespace hvkerneltest
