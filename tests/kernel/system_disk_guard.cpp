/*
 * Prints what the library and platform report about the system disk: for each disk interface of
 * the device snapshot, in inTreeOrder's order, whether it holds the system disk; the system drive
 * signature; and for each controller enumerateControllers counts, whether it holds the system
 * drive and four bytes of its sector 0.
 */
#include "tests/kernel/system_disk_guard.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "access/hvaccess.h"
#include "access/platform/platform.h"
#include "tests/kernel/tree_order.h"

namespace hvkerneltest {
namespace {

constexpr std::size_t kSignatureOffset = 440;

const char* answer(std::optional<bool> holds) {
    if (!holds) return "unknown";
    return *holds ? "yes" : "no";
}

void printSignature(const char* what, const uint8_t* bytes) {
    std::printf("%s %02x%02x%02x%02x\n", what, bytes[0], bytes[1], bytes[2], bytes[3]);
}

}  // namespace

int printSystemDiskGuard() {
    hvplatform::Platform& platform = hvplatform::platform();
    const hvplatform::DeviceSnapshot snapshot = platform.snapshot();
    for (const auto& path : inTreeOrder(snapshot.diskInterfaces, snapshot.diskDrives))
        std::printf("system disk on %s: %s\n", path.c_str(), answer(platform.holdsSystemDisk(path)));

    uint32_t signature = 0;
    if (systemDriveSignature(&signature)) {
        uint8_t bytes[4];
        // Copied out byte by byte so the signature prints in memory order rather than as one hex
        // number.
        std::memcpy(bytes, &signature, sizeof bytes);
        printSignature("system disk signature", bytes);
    } else {
        std::printf("system disk signature none\n");
    }

    ControllerStatusRecord records[4] = {};
    const int32_t controllers = enumerateControllers(records);
    for (int32_t i = 0; i < controllers; ++i) {
        bool holds = false;
        const bool told = controllerHoldsSystemDrive(i, &holds);
        std::printf("controller %d holds the system disk: %s\n", i,
                    answer(told ? std::optional<bool>(holds) : std::nullopt));
        SectorZeroRecord sectors[3] = {};
        if (readSectorZero(i, sectors) > 0)
            printSignature("controller sector 0 signature", sectors[0].Sector0A + kSignatureOffset);
        else
            std::printf("controller sector 0 unreadable\n");
    }
    return 0;
}

}  // namespace hvkerneltest
