/*
 * Forms the IDENTIFY and sector CDBs the helper tests send, and runs the sector test on /dev/sda.
 * The two builders return byte vectors that request() copies into a HelperRequest.
 * sendSectorRequests IDENTIFYs ports 0 and 1 to learn each port's metadata sector, then sends
 * reads and writes at those sectors and elsewhere, printing each answer. Only a missing helper or
 * disk, or a failed IDENTIFY, gives 1.
 */
#include "tests/kernel/helper_sectors.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "access/controller_table.h"
#include "access/metadata.h"
#include "access/platform/linux/passthrough_client.h"
#include "tests/kernel/helper_requests.h"

namespace hvkerneltest {

using namespace hvplatform::linuxsys;

namespace {

constexpr char kDisk[] = "/dev/sda";
// Indexed by port, so only ports 0 and 1 have a byte.
constexpr uint8_t kAtaPort[] = {0x40, 0x50};

}  // namespace

std::vector<uint8_t> identifyCdb(int port) {
    // Any port other than 0 gets 0x10.
    const uint8_t device = port == 0 ? 0x00 : 0x10;
    return {0xDF, 0x10, 0, 2, 0, 0, 0, 0, 0, 0, device, 0xEC};
}

// Byte 6 asks for one sector, and the LBA goes into bytes 7, 8, 10 and 12. For lba 199985
// (0x030D31), byte 7 is 0x00, byte 8 is 0x31, byte 10 is 0x0D and byte 12 is 0x03. Read and write
// differ only in bytes 1, 2 and 14.
std::vector<uint8_t> sectorCdb(bool write, uint32_t lba, int port) {
    // Each call keeps only the low 8 bits left after the shift.
    const auto byte = [lba](int shift) { return static_cast<uint8_t>(lba >> shift); };
    return {0x85,
            static_cast<uint8_t>(write ? 0x0B : 0x09),
            static_cast<uint8_t>(write ? 0x03 : 0x0B),
            0,
            0,
            0,
            1,
            byte(24),
            byte(0),
            0,
            byte(8),
            0,
            byte(16),
            kAtaPort[port],
            static_cast<uint8_t>(write ? 0x34 : 0x24),
            0};
}

int sendSectorRequests(bool readOnly) {
    std::optional<HelperOnDisk> target = startHelperOnDisk(kDisk);
    if (!target) return 1;
    const auto& [helper, number, devpath, instance] = *target;
    // Unlike the lambdas in the replug and swap tests, this one takes length before data.
    const auto send = [&](const char* what, const std::vector<uint8_t>& cdb, bool out, uint32_t length,
                          uint8_t* data) {
        return sendPrinted(*helper, what, request(kDisk, number, devpath, instance, cdb, out, length), data);
    };
    std::array<uint8_t, 512> marked = markedSector(0xA5);
    uint8_t* const pattern = marked.data();
    uint8_t scratch[512] = {};

    // Port 0's sector by tests/kernel/enclosure.json (200,000 sectors): the
    // helper asks the disk itself, so no IDENTIFY of the probe's is needed.
    if (!readOnly)
        send("READ of port 0's metadata sector before any IDENTIFY", sectorCdb(false, 199985, 0), false, 512,
             scratch);
    // The loop returns 1 on the first failed IDENTIFY, so both entries are set once it ends, in
    // either mode.
    uint32_t metadataSector[2] = {};
    for (int port = 0; port < 2; ++port) {
        uint8_t identify[kIdentifySize] = {};
        const std::string what = "IDENTIFY of port " + std::to_string(port);
        if (!send(what.c_str(), identifyCdb(port), false, sizeof identify, identify)) return 1;
        metadataSector[port] = static_cast<uint32_t>(lastLbaFromIdentify(identify) - kMetadataSectorBack);
        std::printf("port %d metadata sector %u\n", port, metadataSector[port]);
    }
    if (readOnly) {
        // Through a node the user may only read: nothing that sends data or
        // changes the device goes out, not even the library's own forms.
        send("WRITE of port 0's metadata sector", sectorCdb(true, metadataSector[0], 0), true, 512, pattern);
        // FLUSH CACHE and the vendor command carry no data: length 0 and a null buffer.
        send("FLUSH CACHE of port 0", {0xA1, 0x06, 0, 0, 0, 0, 0, 0, 0x40, 0xE7, 0, 0}, true, 0, nullptr);
        send("vendor mode command", {0xFF, 0x04, 0x4D, 0x4F, 0x44, 0, 0, 0, 0, 0, 0, 0}, true, 0, nullptr);
        // Sends four bytes of the marked pattern as out-data.
        send("bridge memory write of the probe's scratch", {0xDF, 0, 0, 0, 4, 0, 0x19, 0x80, 0, 0, 0, 0xFE},
             true, 4, pattern);
        send("READ of LBA 1000 of port 1", sectorCdb(false, 1000, 1), false, 512, scratch);
        return 0;
    }
    // Each write carries the marked pattern, so any that lands shows in the disk images.
    send("WRITE of LBA 0 of port 0", sectorCdb(true, 0, 0), true, 512, pattern);
    send("WRITE of LBA 1000 of port 1", sectorCdb(true, 1000, 1), true, 512, pattern);
    send("WRITE of port 0's metadata sector on port 1", sectorCdb(true, metadataSector[0], 1), true, 512,
         pattern);
    send("READ of LBA 1000 of port 1", sectorCdb(false, 1000, 1), false, 512, scratch);
    send("READ of port 1's metadata sector", sectorCdb(false, metadataSector[1], 1), false, 512, scratch);
    return 0;
}

}  // namespace hvkerneltest
