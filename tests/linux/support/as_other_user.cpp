/*
 * Starts this test program again as a child that runs a registered body as root, drops to the
 * nobody user and then runs the part the body returned. The parent passes the body's name, the
 * optional group and the arguments on the command line behind a flag. It collects everything the
 * child writes to standard output and error through one pipe, then waits for the child's end, both
 * within one deadline. Bodies are registered by ChildBodyRegistration objects before main() calls
 * runChildBodyIfAsked, which ends the process when its command line asks for a body.
 */
#include "tests/linux/support/as_other_user.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string_view>
#include <thread>

#include "access/platform/linux/unique_fd.h"

extern char** environ;

namespace hvlinuxtest {
namespace {

using hvplatform::linuxsys::UniqueFd;
using Clock = std::chrono::steady_clock;

// argv[1] of a child: the body's name, the group ("-" for none) and the
// body's arguments follow.
constexpr std::string_view kChildFlag = "--hvtest-unprivileged-child";
constexpr uid_t kNobody = 65534;

// A function-local static, so registrations from namespace-scope objects in other files find the
// map built, whatever the order of static initialisation.
std::map<std::string, ChildBody>& bodies() {
    static std::map<std::string, ChildBody> registered;
    return registered;
}

// What the child printed until it closed its end or `deadline` passed;
// false when the deadline passed first.
bool readUntilClosed(int fd, Clock::time_point deadline, std::string& out) {
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return false;
        if (ready < 0) return true;  // the wait for its end decides
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // End of file means every holder of the write end has closed it, so the child's output is
        // complete.
        if (n <= 0) return true;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// The child's status once it has ended, by `deadline`.
std::optional<int> waitUntil(pid_t pid, Clock::time_point deadline) {
    // Polls with WNOHANG every 5 ms instead of blocking, so the deadline can end the wait; an
    // error other than EINTR gives nullopt.
    for (;;) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) return status;
        if (got < 0 && errno != EINTR) return std::nullopt;
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

ChildBodyRegistration::ChildBodyRegistration(const std::string& name, ChildBody body) {
    bodies().emplace(name, std::move(body));
}

std::optional<ChildOutcome> runAsUnprivilegedUser(const std::string& name, const std::vector<std::string>& args,
                                                  std::optional<gid_t> group, std::chrono::seconds limit) {
    if (::geteuid() != 0) return std::nullopt;
    ChildOutcome outcome;
    std::error_code error;
    const std::string program = std::filesystem::read_symlink("/proc/self/exe", error).string();
    std::vector<std::string> words = {program, std::string(kChildFlag), name, group ? std::to_string(*group) : "-"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return outcome;
    }
    const UniqueFd readEnd(ends[0]);
    pid_t pid = -1;
    int spawned = 0;
    {
        // The parent's copy of the write end closes when this block ends; kept open, the read
        // below would never see end of file.
        const UniqueFd writeEnd(ends[1]);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
        ::posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDERR_FILENO);
        std::fflush(nullptr);
        // The environment carries the testbed (umockdev's preload and folder).
        spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
    }
    // posix_spawn answers an error number instead of setting errno, hence strerror(spawned).
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(spawned);
        return outcome;
    }
    const Clock::time_point deadline = Clock::now() + limit;
    // The child is only waited for once its output has ended, and the same deadline bounds both
    // steps, so `limit` covers the whole run.
    const bool closed = readUntilClosed(readEnd.get(), deadline, outcome.errorText);
    const std::optional<int> status = closed ? waitUntil(pid, deadline) : std::nullopt;
    if (!status) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ADD_FAILURE() << "the child running " << name << " as another user had not ended after " << limit.count()
                      << " s and was killed; it printed:\n"
                      << outcome.errorText;
        return outcome;
    }
    if (WIFEXITED(*status)) outcome.exitCode = WEXITSTATUS(*status);
    return outcome;
}

void runChildBodyIfAsked(int argc, char** argv) {
    // The flag, a name and a group are all needed; any other command line is an ordinary test run.
    if (argc < 4 || argv[1] != kChildFlag) return;
    const auto found = bodies().find(argv[2]);
    if (found == bodies().end()) {
        std::fprintf(stderr, "no child body %s in this program\n", argv[2]);
        ::_exit(121);
    }
    const std::optional<gid_t> group =
        std::string_view(argv[3]) == "-" ? std::nullopt : std::optional(static_cast<gid_t>(std::atol(argv[3])));
    const UnprivilegedPart part = found->second(std::vector<std::string>(argv + 4, argv + argc));
    // Groups go first and the gid before the uid, because after setresuid the process no longer
    // has the privilege to change them; a failure ends the child with 120.
    if (::setgroups(group ? 1 : 0, group ? &*group : nullptr) != 0 ||
        ::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0)
        ::_exit(120);
    const int code = part();
    // _exit skips atexit handlers and static destructors, so stdio buffers are flushed by hand
    // first.
    std::fflush(nullptr);
    ::_exit(code);
}

}  // namespace hvlinuxtest
