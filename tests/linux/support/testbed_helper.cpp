/*
 * Starts the testbed helper binary as a child whose standard input is one end of a Unix socket
 * pair, then greets it over the other end. The caller gets a PassThroughHelper holding the
 * parent's end and the child's pid, or nothing after a line on standard error.
 */
#include "tests/linux/support/testbed_helper.h"

#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace hvlinuxtest {

std::unique_ptr<hvplatform::linuxsys::PassThroughHelper> startTestbedHelper() {
    int ends[2];
    // SOCK_CLOEXEC keeps both ends out of the spawned program; only the copy that dup2 places on
    // descriptor 0 survives exec, since a dup2 copy does not carry the flag.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        std::perror("socketpair");
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    char program[] = HVRAID_TESTBED_HELPER_PATH;
    char* const argv[] = {program, nullptr};
    pid_t pid = 0;
    // The environment carries the testbed (umockdev's preload and folder).
    const int spawned = ::posix_spawn(&pid, program, &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (spawned != 0) {
        ::close(ends[0]);
        std::fprintf(stderr, "cannot start %s: %s\n", program, std::strerror(spawned));
        return nullptr;
    }
    auto helper = hvplatform::linuxsys::PassThroughHelper::greet(ends[0], pid);
    if (!helper) std::fprintf(stderr, "%s does not answer its greeting\n", program);
    return helper;
}

}  // namespace hvlinuxtest
