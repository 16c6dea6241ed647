// Runs a piece of a test as an unprivileged user, to see how the backend
// meets permission errors. The piece runs in a new process: the test
// program started again, which finds the same testbed through the
// environment it inherits. A forked copy of the threaded test process could
// inherit a lock that another thread held, and wait on it for good.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hvlinuxtest {

struct ChildOutcome {
    int exitCode = -1;      // -1: the child did not exit normally
    std::string errorText;  // what it wrote to standard output and error
};

// What the child runs once it has dropped to the user; answers its exit code.
using UnprivilegedPart = std::function<int()>;
// Runs as root in the child with the arguments the test passed, and
// answers the part to run as the user.
using ChildBody = std::function<UnprivilegedPart(const std::vector<std::string>& args)>;

// Registers `body` under `name` for the children of this program; a
// namespace-scope object of the test file.
struct ChildBodyRegistration {
    ChildBodyRegistration(const std::string& name, ChildBody body);
};

// Absent when this process is not root (it cannot drop to another user).
// Runs the body registered as `name` in a new process of this program, as a
// user in `group` besides its own when one is given. A child that has not
// ended within `limit` is killed, and the test fails with what it printed.
std::optional<ChildOutcome> runAsUnprivilegedUser(const std::string& name,
                                                  const std::vector<std::string>& args = {},
                                                  std::optional<gid_t> group = std::nullopt,
                                                  std::chrono::seconds limit = std::chrono::seconds(60));

// The child's side, for main(): runs the body its command line asks for and
// ends the process; returns when this process is no such child.
void runChildBodyIfAsked(int argc, char** argv);

}  // namespace hvlinuxtest
