/*
 * Tests helper requests across a disk swap on port 1 of /dev/sda. One IDENTIFY gives the old
 * disk's metadata sector, then `swap` changes the disk and that old sector is written and read.
 * The new disk's own sector, a fixed number because no IDENTIFY of it is sent, is saved,
 * overwritten, compared and restored. A second `swap` brings the old disk back before one last
 * write at the new disk's sector. The device number, devpath and instance from the start are
 * reused throughout.
 */
#include "tests/kernel/helper_swap.h"

#include <cstdio>
#include <cstring>

#include "access/identify_sectors.h"
#include "access/metadata.h"
#include "tests/kernel/helper_requests.h"
#include "tests/kernel/helper_sectors.h"

namespace hvkerneltest {

using namespace hvplatform::linuxsys;

namespace {

constexpr char kDisk[] = "/dev/sda";
// Port 1's metadata sector after the swap, by tests/kernel/swap-enclosure.json
// (300,000 sectors): the probe sends no IDENTIFY of that disk.
constexpr uint32_t kSwappedInSector = 299985;

}  // namespace

int sendAcrossSwap(const std::function<bool()>& swap) {
    std::optional<HelperOnDisk> target = startHelperOnDisk(kDisk);
    if (!target) return 1;
    const auto& [helper, number, devpath, instance] = *target;
    // Takes data before length, in the same order as the replug test.
    const auto send = [&](const char* what, const std::vector<uint8_t>& cdb, bool out, uint8_t* data,
                          uint32_t length) {
        return sendPrinted(*helper, what, request(kDisk, number, devpath, instance, cdb, out, length), data);
    };
    std::array<uint8_t, 512> marked = markedSector(0xC3);
    uint8_t* const pattern = marked.data();

    uint8_t identify[kIdentifySize] = {};
    if (!send("IDENTIFY of port 1", identifyCdb(1), false, identify, sizeof identify)) return 1;
    // Computed from the old disk's IDENTIFY and kept for every request after the swap.
    const auto before = static_cast<uint32_t>(lastLbaFromIdentify(identify) - kMetadataSectorBack);
    std::printf("port 1 metadata sector %u\n", before);
    // Flushes every output stream so the lines above come before anything the swap script prints.
    std::fflush(nullptr);
    if (!swap()) {
        std::printf("the swap failed\n");
        return 1;
    }
    std::printf("the disk on port 1 swapped\n");
    uint8_t sector[512] = {};
    send("WRITE of the old disk's metadata sector", sectorCdb(true, before, 1), true, pattern, marked.size());
    send("READ of the old disk's metadata sector", sectorCdb(false, before, 1), false, sector, sizeof sector);
    // The new disk's own sector: a pattern written, read back, and the
    // bytes that were there written again, so that its image ends as it began.
    uint8_t was[512] = {};
    // `was` is filled here and written back by the restore below, so a successful read and restore
    // leave the new disk's sector as it began.
    send("READ of the new disk's metadata sector", sectorCdb(false, kSwappedInSector, 1), false, was,
         sizeof was);
    send("WRITE of the new disk's metadata sector", sectorCdb(true, kSwappedInSector, 1), true, pattern,
         marked.size());
    send("READ of the new disk's metadata sector", sectorCdb(false, kSwappedInSector, 1), false, sector,
         sizeof sector);
    // `sector` holds whatever the last successful READ put in it, so the result speaks for the
    // read-back only when that READ went out.
    std::printf("the new disk's metadata sector reads back %s\n",
                std::memcmp(sector, pattern, marked.size()) == 0 ? "what was written" : "other bytes");
    send("WRITE of the bytes that were there", sectorCdb(true, kSwappedInSector, 1), true, was, sizeof was);
    std::fflush(nullptr);
    if (!swap()) {
        std::printf("the swap back failed\n");
        return 1;
    }
    std::printf("the old disk back on port 1\n");
    // Names kSwappedInSector on the disk that is back on port 1, not on the disk that sector
    // number was taken for.
    send("WRITE of the other disk's metadata sector", sectorCdb(true, kSwappedInSector, 1), true, pattern,
         marked.size());
    // Send results are only printed; 0 whatever the helper answered.
    return 0;
}

}  // namespace hvkerneltest
