// Sector commands sent straight to the pass-through helper beside the probe
// on the emulated bridge's disk, whose ports 0 and 1 hold disks: the
// library's metadata reads and writes, and the same commands elsewhere.
#pragma once

#include <cstdint>
#include <vector>

namespace hvkerneltest {

// IDENTIFY DEVICE of port 0 or 1 in the vendor task-file command.
std::vector<uint8_t> identifyCdb(int port);

// READ or WRITE SECTOR(S) EXT of one sector of port 0 or 1 in ATA
// PASS-THROUGH(16), as the library lays out the LBA.
std::vector<uint8_t> sectorCdb(bool write, uint32_t lba, int port);

// Prints one line per request. With `readOnly` the user may only read the
// node: every command that sends data or changes the device must fail.
// Answers 1 when there is no helper or no disk, or an IDENTIFY failed.
int sendSectorRequests(bool readOnly);

}  // namespace hvkerneltest
