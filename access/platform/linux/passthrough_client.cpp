/*
 * Finds, starts and talks to the helper. Its folder comes from /proc/self/exe, and
 * onlyRootMayChange chooses the advice in the missing-capability line. start spawns the helper
 * with its end of a socket pair as standard input and greets it; exchange carries one request, its
 * data and the reply under a mutex, and after any short or foreign reply marks the helper broken
 * so every later exchange fails at once; send builds a request from a route and turns the reply
 * into an SgOutcome.
 */
#include "access/platform/linux/passthrough_client.h"

#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "access/platform/linux/stream_io.h"

namespace hvplatform::linuxsys {
namespace {

template <std::size_t N>
bool copyName(char (&field)[N], const std::string& text) {
    // A name filling the whole field leaves no room for its NUL and is refused: an N-byte field
    // takes at most N-1 characters.
    if (text.size() >= N) return false;
    std::memcpy(field, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

std::optional<std::string> programFolder() {
    char self[PATH_MAX];
    // readlink writes no terminating NUL, so the returned length n bounds the path.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return std::nullopt;
    const std::string path(self, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    // A program at "/prog" lies in "/", not in an empty folder.
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::optional<std::string> helperIn(const std::string& folder) {
    const std::string path = (folder.ends_with('/') ? folder : folder + "/") + kHelperName;
    struct stat info {};
    // stat follows links, so a link to a regular file also counts.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return path;
}

std::optional<std::string> helperBesideProgram() {
    const std::optional<std::string> folder = programFolder();
    return folder ? helperIn(*folder) : std::nullopt;
}

bool onlyRootMayChange(const std::string& path) {
    std::string at = path;
    for (;;) {
        struct stat info {};
        // lstat judges each link itself; the walk climbs one folder per pass, so "/opt/x/helper"
        // checks itself, "/opt/x", "/opt" and "/".
        if (::lstat(at.c_str(), &info) != 0 || info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return false;
        const std::size_t slash = at.rfind('/');
        // A relative path runs out of slashes and yields false; only reaching "/" with every check
        // passed yields true.
        if (at == "/" || slash == std::string::npos) return at == "/";
        at = slash == 0 ? "/" : at.substr(0, slash);
    }
}

std::string missingHelperNotice(const std::optional<std::string>& folder) {
    const std::string where = folder ? "in " + *folder + ", the folder of this program"
                                     : "beside this program (its folder cannot be read)";
    return std::string("no ") + kHelperName + " " + where +
           ": without it only root can send the vendor and ATA commands, so bridges are looked for by their "
           "USB descriptor only and none can be read";
}

std::string helperWithoutCapabilityNotice(const std::string& program, bool rootOnlyFolder) {
    const std::string lacks =
        program + " lacks CAP_SYS_RAWIO, so the kernel refuses the vendor and ATA commands";
    if (rootOnlyFolder) return lacks + " (setcap cap_sys_rawio+ep " + program + ")";
    return lacks +
           "; others than root may change it or its folders, so it must not get the capability there: "
           "install both programs with cmake --install into a folder only root may write and run setcap on "
           "the helper there";
}

std::unique_ptr<PassThroughHelper> PassThroughHelper::start(const std::string& program) {
    int ends[2];
    // Both ends are close-on-exec; the dup2 copy of ends[1] on the helper's standard input is not,
    // so the helper holds only that one.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    char* const argv[] = {const_cast<char*>(kHelperName), nullptr};
    // An empty environment: none of this process's variables reach the helper.
    char* const envp[] = {nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (spawned != 0) {
        ::close(ends[0]);
        return nullptr;
    }
    return greet(ends[0], pid);
}

std::unique_ptr<PassThroughHelper> PassThroughHelper::greet(int socket, pid_t pid) {
    auto helper = std::make_unique<PassThroughHelper>(socket, pid);
    HelperRequest hello{};
    hello.magic = kRequestMagic;
    hello.version = kProtocolVersion;
    hello.kind = static_cast<uint8_t>(RequestKind::Hello);
    const std::optional<HelperReply> reply = helper->exchange(hello, nullptr);
    // Any other answer drops the helper, whose destructor closes the socket and waits for the
    // process.
    if (!reply || reply->outcome != static_cast<uint8_t>(ReplyOutcome::Sent)) return nullptr;
    helper->rawio_ = reply->rawio != 0;
    return helper;
}

PassThroughHelper::~PassThroughHelper() {
    ::close(socket_);
    int status = 0;
    // waitpid is retried when a signal interrupts it, so the helper is reaped.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

std::optional<HelperReply> PassThroughHelper::exchange(const HelperRequest& request, uint8_t* data) {
    const std::lock_guard lock(mutex_);
    if (broken_) return std::nullopt;
    // Data follows the header only for an out command.
    const bool out = request.direction == 1 && request.kind == static_cast<uint8_t>(RequestKind::Command);
    HelperReply reply{};
    bool answered = writeWhole(socket_, &request, sizeof request) &&
                    (!out || request.length == 0 || writeWhole(socket_, data, request.length)) &&
                    readWhole(socket_, &reply, sizeof reply) && reply.magic == kReplyMagic;
    if (answered && reply.length != 0) {
        // Never more than was asked for.
        answered =
            reply.length <= request.length && data != nullptr && readWhole(socket_, data, reply.length);
    }
    if (!answered) {
        broken_ = true;
        return std::nullopt;
    }
    // The message is cut to end within its field before callers read it as a string.
    reply.message[sizeof reply.message - 1] = '\0';
    return reply;
}

SgOutcome PassThroughHelper::send(const StorageRoute& route, Direction direction, const uint8_t* cdb,
                                  std::size_t cdbLength, uint8_t* buffer, uint32_t length,
                                  uint32_t timeoutSeconds) {
    HelperRequest request{};
    request.magic = kRequestMagic;
    request.version = kProtocolVersion;
    request.kind = static_cast<uint8_t>(RequestKind::Command);
    request.direction = direction == Direction::In ? 0 : 1;
    // Bad arguments return before anything is written, with a default SgOutcome.
    if (cdb == nullptr || cdbLength == 0 || cdbLength > sizeof request.cdb || (length > 0 && !buffer))
        return {};
    request.cdbLength = static_cast<uint8_t>(cdbLength);
    std::memcpy(request.cdb, cdb, cdbLength);
    request.length = length;
    request.timeoutSeconds = timeoutSeconds;
    request.deviceNumber = route.number;
    if (!copyName(request.devnode, route.devnode) || !copyName(request.bridgeDevpath, route.bridge.devpath) ||
        !copyName(request.bridgeInstance, route.bridge.instance))
        return {{},
                Notice{Failure::HelperRefused, "the name of " + route.devnode + " is too long to pass on"}};

    const std::optional<HelperReply> reply = exchange(request, buffer);
    if (!reply)
        return {{},
                Notice{Failure::HelperUnavailable,
                       std::string(kHelperName) + " does not answer; no command can be sent"}};
    // A reply other than Sent carries the helper's own failure kind and message.
    if (reply->outcome != static_cast<uint8_t>(ReplyOutcome::Sent))
        return {{}, Notice{static_cast<Failure>(reply->failure), reply->message}};
    const uint32_t transferred = reply->transferred;  // a packed field, read by value
    // The transferred count is capped at the length asked for.
    return {{reply->ok != 0, std::min(transferred, length)}, std::nullopt};
}

}  // namespace hvplatform::linuxsys
