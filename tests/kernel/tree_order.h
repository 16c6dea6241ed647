// The order in which the probes visit disks and optical drives.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "access/platform/platform.h"

namespace hvkerneltest {

// The interface paths in the order of their nodes in the device tree (USB
// topology, then LUN), `drives` being the nodes in the paths' order. The
// library lists them by storage device number, which follows the order in
// which the kernel named them; the tree's order does not.
inline std::vector<std::string> inTreeOrder(const std::optional<std::vector<std::string>>& paths,
                                            const std::optional<std::vector<hvplatform::DevNode>>& drives) {
    if (!paths) return {};
    if (!drives || drives->size() != paths->size()) return *paths;
    std::vector<std::size_t> order(paths->size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return (*drives)[a] < (*drives)[b]; });
    std::vector<std::string> sorted;
    for (std::size_t i : order) sorted.push_back((*paths)[i]);
    return sorted;
}

}  // namespace hvkerneltest
