// The real hvraidmgr, copied and given raised privileges (set-gid, set-uid,
// a file capability) or run by another user with an ambient capability,
// refuses to start: one line on stderr that sends the
// capability to the pass-through helper, a non-zero exit, and nothing of Qt
// (without a display an application object would abort the program), no
// heartbeat and no dump. Each way is skipped, with its reason, where this
// caller cannot raise it.
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <fstream>
#include <ostream>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ambient_capability.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

const fs::path kProgram = HVRAID_PROGRAM;
constexpr uid_t kNobody = 65534;

// A group id that is neither the caller's real group nor, for a caller
// other than root, one it is not a member of; -1 when there is none.
gid_t anotherGroup() {
    if (geteuid() == 0) return getgid() == kNobody ? kNobody - 1 : kNobody;
    std::vector<gid_t> groups(static_cast<std::size_t>(getgroups(0, nullptr)));
    groups.resize(static_cast<std::size_t>(getgroups(static_cast<int>(groups.size()), groups.data())));
    for (const gid_t group : groups)
        if (group != getgid()) return group;
    return static_cast<gid_t>(-1);
}

bool noNewPrivileges() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("NoNewPrivs:", 0) == 0) return line.find('1') != std::string::npos;
    return false;
}

// Who runs the copy: a file capability raises nothing for root, and an
// ambient capability is one that nobody is handed.
enum class Runner { Caller, Nobody, NobodyWithAmbientRawio };

struct Raise {
    const char* name;
    // Raises the copy; the reason when this caller cannot.
    std::string (*apply)(const fs::path& copy);
    Runner runner;
    const char* said;  // how the refusal names this way
};
void PrintTo(const Raise& raise, std::ostream* out) { *out << raise.name; }

std::string setGid(const fs::path& copy) {
    const gid_t group = anotherGroup();
    if (group == static_cast<gid_t>(-1)) return "the caller is in no group but its own";
    if (chown(copy.c_str(), static_cast<uid_t>(-1), group) != 0 || chmod(copy.c_str(), 02755) != 0)
        return "cannot make the copy set-gid";
    return {};
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

std::string setUid(const fs::path& copy) {
    if (geteuid() != 0) return "only root can give the copy to another user";
    // The process cannot read its own environment, so no option turns the
    // check off.
    if (kAddressSanitizer) return "AddressSanitizer's leak check fails at exit in a set-uid process";
    if (chown(copy.c_str(), kNobody, static_cast<gid_t>(-1)) != 0 || chmod(copy.c_str(), 04755) != 0)
        return "cannot make the copy set-uid";
    return {};
}

std::string fileCapability(const fs::path& copy) {
    if (geteuid() != 0) return "only root can set a file capability and run as another user";
    const QString setcap = QStandardPaths::findExecutable(QStringLiteral("setcap"), {"/usr/sbin", "/sbin"});
    if (setcap.isEmpty()) return "setcap is not installed";
    QProcess tool;
    tool.start(setcap, {QStringLiteral("cap_sys_rawio+ep"), QString::fromStdString(copy.string())});
    if (!tool.waitForFinished(10000) || tool.exitCode() != 0)
        return "setcap failed: " + tool.readAllStandardError().toStdString();
    return {};
}

// The copy stays a plain file: the capability comes with the runner.
std::string ambientCapability(const fs::path&) { return hvtest::whyNoAmbientRawio(); }

// Runs in the child between fork and exec.
void becomeNobody(Runner runner) {
    if (runner == Runner::NobodyWithAmbientRawio) {
        if (!hvtest::becomeUserWithAmbientRawio(kNobody, kNobody)) _exit(126);
    } else if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
        _exit(126);
    }
}

class ProgramWithPrivileges : public ::testing::TestWithParam<Raise> {};

TEST_P(ProgramWithPrivileges, RefusesWithOneLineBeforeQtStarts) {
    if (noNewPrivileges()) GTEST_SKIP() << "this process may not gain privileges (no_new_privs)";
    const hvtest::TempDir dir;
    struct statvfs mount {};
    if (statvfs(dir.path().c_str(), &mount) == 0 && (mount.f_flag & ST_NOSUID))
        GTEST_SKIP() << dir.path() << " is mounted nosuid";
    // Open to nobody, who runs one of the copies.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const fs::path copy = dir / "hvraidmgr";
    fs::copy_file(kProgram, copy);
    if (const std::string reason = GetParam().apply(copy); !reason.empty()) GTEST_SKIP() << reason;

    QProcess manager;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    manager.setProcessEnvironment(env);
    manager.setWorkingDirectory(QString::fromStdString(dir.path().string()));
    if (const Runner runner = GetParam().runner; runner != Runner::Caller)
        manager.setChildProcessModifier([runner] { becomeNobody(runner); });
    manager.start(QString::fromStdString(copy.string()), {});
    ASSERT_TRUE(manager.waitForFinished(20000));
    const std::string err = manager.readAllStandardError().toStdString();

    EXPECT_EQ(manager.exitStatus(), QProcess::NormalExit) << err;
    ASSERT_NE(manager.exitCode(), 126) << "the child could not take its user or capability";
    EXPECT_NE(manager.exitCode(), 0) << err;
    EXPECT_NE(manager.exitCode(), 1) << err;  // that one says another instance runs
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    EXPECT_NE(err.find("hvraid-passthrough"), std::string::npos) << err;
    EXPECT_NE(err.find("CAP_SYS_RAWIO"), std::string::npos) << err;
    EXPECT_NE(err.find(GetParam().said), std::string::npos) << err;
    EXPECT_TRUE(manager.readAllStandardOutput().isEmpty());
    EXPECT_FALSE(fs::exists(dir / "HV.cfg"));
    EXPECT_FALSE(fs::exists(dir / "test.log"));
}

INSTANTIATE_TEST_SUITE_P(Ways, ProgramWithPrivileges,
                         ::testing::Values(Raise{"SetGidToAnotherGroup", setGid, Runner::Caller,
                                                 "set-gid to another user or group"},
                                           Raise{"SetUidToAnotherUser", setUid, Runner::Caller,
                                                 "set-uid or set-gid to another user"},
                                           Raise{"FileCapabilityRunByAnotherUser", fileCapability,
                                                 Runner::Nobody,
                                                 "for a user other than root, any capability, a file capability"},
                                           Raise{"AmbientCapabilityOfAnotherUser", ambientCapability,
                                                 Runner::NobodyWithAmbientRawio, "or an ambient one"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
