// The Linux backend on the machine itself: a snapshot of whatever the
// machine holds, whether a helper's folder is fit for the capability, and
// the group file read for a node's group.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "access/platform/linux/linux_platform.h"
#include "access/platform/linux/node_access.h"
#include "access/platform/linux/passthrough_client.h"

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

// A copy in a folder that others than root may write must not be told to
// take the capability where it lies.
TEST(HelperPlace, OnlyAFolderChainThatRootAloneMayWriteTakesTheCapability) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("hv-helper-place-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string copy = (folder / "hvraid-passthrough").string();
    std::ofstream(copy) << "#!/bin/sh\n";
    const bool tmpIsShared =
        (fs::status(fs::temp_directory_path()).permissions() & fs::perms::others_write) != fs::perms::none;
    EXPECT_TRUE(linuxsys::onlyRootMayChange("/"));
    EXPECT_FALSE(linuxsys::onlyRootMayChange((folder / "missing").string()));
    if (tmpIsShared || ::geteuid() != 0) {
        EXPECT_FALSE(linuxsys::onlyRootMayChange(copy));
        const std::string line =
            linuxsys::helperWithoutCapabilityNotice(copy, linuxsys::onlyRootMayChange(copy));
        EXPECT_EQ(line.find("setcap cap_sys_rawio+ep " + copy), std::string::npos) << line;
        EXPECT_NE(line.find("cmake --install into a folder only root may write"), std::string::npos) << line;
    }
    fs::remove_all(folder);
}

TEST(NodeAccess, GroupNamesComeFromTheGroupFile) {
    namespace fs = std::filesystem;
    const fs::path file = fs::temp_directory_path() / ("hv-group-" + std::to_string(::getpid()));
    std::ofstream(file) << "root:x:0:\nbroken line\n:x:7:\ndisk:x:6:\nhvraid:x:1001:alice,bob\nlast:x:12";
    const struct {
        gid_t gid;
        std::optional<std::string> name;
    } cases[] = {{0, "root"},  {6, "disk"},         {1001, "hvraid"},
                 {12, "last"}, {100, std::nullopt}, {7, std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(linuxsys::groupName(c.gid, file.string()), c.name) << c.gid;
    EXPECT_EQ(linuxsys::groupName(0, (file.string() + ".none")), std::nullopt);
    fs::remove(file);
}

// Only the bridges' own group is one to join: joining the group of another
// disk node (group disk) would open every disk of the machine.
TEST(NodeAccess, OnlyTheBridgesGroupIsNamedAsOneToJoin) {
    namespace fs = std::filesystem;
    const fs::path file = fs::temp_directory_path() / ("hv-group-" + std::to_string(::getpid()));
    // Numbers this process is in no group of.
    std::ofstream(file) << "disk:x:54321:\nhvraid:x:54322:alice\nplugdev:x:54324:\n";
    const std::string notOurs = "; this node is not one that the bridges' udev rule gives to group hvraid";
    const struct {
        gid_t gid;
        std::string said;
    } cases[] = {
        {54322, "group hvraid with mode 0660, and this user is not in group hvraid (after usermod, log in again)"},
        {54321, "group disk with mode 0660, and this user is not in group disk" + notOurs},
        {54324, "group plugdev with mode 0660, and this user is not in group plugdev" + notOurs},
        {54323, "group 54323 with mode 0660, and this user is not in group 54323" + notOurs},
    };
    struct stat node {};
    node.st_uid = ::geteuid() + 1;
    node.st_mode = S_IFBLK | 0660;
    for (const auto& c : cases) {
        node.st_gid = c.gid;
        EXPECT_EQ(linuxsys::accessNeeded("commands need read access to this node", node, linuxsys::NodeAccess::Read,
                                         file.string()),
                  "commands need read access to this node, which belongs to " + c.said);
    }
    fs::remove(file);
}

}  // namespace
