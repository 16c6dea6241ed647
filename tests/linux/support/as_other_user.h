// Runs a piece of a test in a child process that has dropped root to an
// unprivileged user, to see how the backend meets permission errors.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace hvlinuxtest {

struct ChildOutcome {
    int exitCode = -1;      // -1: the child did not exit normally
    std::string errorText;  // what it wrote to standard error
};

// Absent when this process is not root (it cannot drop to another user).
// `body` answers the child's exit code; the child is in `group` besides
// its own, when one is given.
std::optional<ChildOutcome> runAsUnprivilegedUser(const std::function<int()>& body,
                                                  std::optional<gid_t> group = std::nullopt);

}  // namespace hvlinuxtest
