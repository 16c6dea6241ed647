/*
 * Explains a refused open or write of a device node. statNode looks at the node without following
 * a link, groupName reads the group's name straight from a group file, and accessNeeded weighs the
 * node's owner, group and mode against this process's effective ids to say which permission class
 * applies and what it lacks.
 */
#include "access/platform/linux/node_access.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

namespace hvplatform::linuxsys {
namespace {

// Whether this process acts with group gid, as its effective group or a supplementary one;
// getgroups(0, nullptr) gives the count, and only the first `got` entries of the second call are
// searched.
bool inGroup(gid_t gid) {
    if (::getegid() == gid) return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// The permission bits alone, as ls shows them: set-id and sticky bits
// decide nothing about who may open a device node.
std::string octalMode(mode_t mode) {
    char text[8];
    // A block node of st_mode 060660, for instance, prints as "0660".
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 0777));
    return text;
}

}  // namespace

std::optional<struct stat> statNode(const std::string& path) {
    struct stat node {};
    // AT_SYMLINK_NOFOLLOW reports a link itself rather than its target.
    if (::fstatat(AT_FDCWD, path.c_str(), &node, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return node;
}

std::optional<std::string> groupName(gid_t gid, const std::string& groupFile) {
    std::ifstream file(groupFile);
    const std::string number = std::to_string(gid);
    std::string line;
    // name:password:gid:members
    while (std::getline(file, line)) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        // A line with fewer than two colons, or with an empty name, is skipped.
        if (second == std::string::npos || first == 0) continue;
        const std::size_t third = line.find(':', second + 1);
        // The gid field runs to the third colon; with none, third is npos and compare takes the
        // rest of the line. "hvraid:x:1001:alice" with gid 1001 gives "hvraid".
        if (line.compare(second + 1, third - second - 1, number) == 0) return line.substr(0, first);
    }
    return std::nullopt;
}

std::string accessNeeded(std::string_view need, const std::optional<struct stat>& node, NodeAccess access,
                         const std::string& groupFile) {
    std::string text(need);
    if (!node) return text;
    const bool read = access == NodeAccess::Read;
    const char* verb = read ? "read" : "write";
    const std::optional<std::string> name = groupName(node->st_gid, groupFile);
    const std::string named = "group " + name.value_or(std::to_string(node->st_gid));
    text += ", which belongs to " + named + " with mode " + octalMode(node->st_mode);
    const mode_t mode = node->st_mode;
    const bool ownerMay = (mode & (read ? S_IRUSR : S_IWUSR)) != 0;
    const bool groupMay = (mode & (read ? S_IRGRP : S_IWGRP)) != 0;
    const bool othersMay = (mode & (read ? S_IROTH : S_IWOTH)) != 0;
    // Owner, then group, then others: only the first class that matches this process is judged.
    if (::geteuid() == node->st_uid) {
        if (!ownerMay) text += std::string(", and its mode does not let its owner ") + verb + " it";
    } else if (inGroup(node->st_gid)) {
        if (!groupMay) text += ", and its mode does not let " + named + " " + verb + " it";
    } else if (!othersMay) {
        if (!groupMay)
            text += ", and its mode lets neither " + named + " nor others " + verb + " it";
        else if (node->st_gid == 0)  // group root is no group to join
            text += std::string(", and its mode does not let others ") + verb + " it";
        else if (name == kBridgeGroup)
            text += ", and this user is not in " + named + " (after usermod, log in again)";
        else  // joining group disk would open every disk of the machine
            text += ", and this user is not in " + named + "; this node is not one that the bridges' udev rule "
                    "gives to group " + std::string(kBridgeGroup);
    }
    return text;
}

}  // namespace hvplatform::linuxsys
