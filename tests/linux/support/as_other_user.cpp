#include "tests/linux/support/as_other_user.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace hvlinuxtest {

std::optional<ChildOutcome> runAsUnprivilegedUser(const std::function<int()>& body,
                                                  std::optional<gid_t> group) {
    if (::geteuid() != 0) return std::nullopt;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return ChildOutcome{};
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(20);
        ::dup2(pipeFds[1], STDERR_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        constexpr uid_t kNobody = 65534;
        if (::setgroups(group ? 1 : 0, group ? &*group : nullptr) != 0 ||
            ::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0)
            ::_exit(120);
        const int code = body();
        std::fflush(nullptr);
        ::_exit(code);
    }
    ::close(pipeFds[1]);
    ChildOutcome outcome;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        outcome.errorText.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        outcome.exitCode = WEXITSTATUS(status);
    return outcome;
}

}  // namespace hvlinuxtest
