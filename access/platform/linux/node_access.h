// What a device node's group and mode leave to this process, for the line
// that reports a refused open or write: the user then sees which group to
// join or which rule to change, not a guess at the usual group.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace hvplatform::linuxsys {

enum class NodeAccess { Read, Write };

// The node at `path` itself, a symbolic link not followed; absent when it
// cannot be looked at.
std::optional<struct stat> statNode(const std::string& path);

// The name of group `gid` in `groupFile`, read directly: the helper loads
// no name service.
std::optional<std::string> groupName(gid_t gid, const std::string& groupFile = "/etc/group");

// The group that the udev rule of the set-up gives the bridges' nodes: the
// only group a refusal tells the user to join.
inline constexpr std::string_view kBridgeGroup = "hvraid";

// `need` ("commands need read access to this node"), followed by the
// node's group and mode and what of them this process lacks for `access`.
std::string accessNeeded(std::string_view need, const std::optional<struct stat>& node, NodeAccess access,
                         const std::string& groupFile = "/etc/group");

}  // namespace hvplatform::linuxsys
