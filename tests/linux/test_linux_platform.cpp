// The Linux backend on the machine itself: a snapshot of whatever the
// machine holds.
#include <gtest/gtest.h>

#include "access/platform/linux/linux_platform.h"

namespace {

using namespace hvplatform;

TEST(LinuxPlatform, ASnapshotOfThisMachineHoldsOnlyBridgeInterfaces) {
    const std::unique_ptr<Platform> platform = makeLinuxPlatform();
    const DeviceSnapshot snap = platform->snapshot();
    ASSERT_TRUE(snap.diskInterfaces && snap.cdromInterfaces && snap.hubs) << "udev answers on this machine";
    ASSERT_FALSE(snap.nodes.empty());
    EXPECT_EQ(snap.nodes[0].instanceId, "HTREE\\ROOT\\0");
    for (const auto* list : {&*snap.diskInterfaces, &*snap.cdromInterfaces})
        for (const std::string& path : *list)
            EXPECT_TRUE(path.find("usbstor") != std::string::npos || path.find("sbp2") != std::string::npos)
                << path;
}

}  // namespace
