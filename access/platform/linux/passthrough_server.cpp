#include "access/platform/linux/passthrough_server.h"

#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "access/commands.h"
#include "access/platform/linux/admin_check.h"
#include "access/platform/linux/block_attachment.h"
#include "access/platform/linux/command_set.h"
#include "access/platform/linux/passthrough_checks.h"
#include "access/platform/linux/sg_pass_through.h"
#include "access/platform/linux/stream_io.h"
#include "access/platform/linux/sysfs_bridge.h"
#include "access/platform/linux/unique_fd.h"

namespace hvplatform::linuxsys {
namespace {

HelperReply replyOf(ReplyOutcome outcome, const Notice* notice = nullptr) {
    HelperReply reply{};
    reply.magic = kReplyMagic;
    reply.outcome = static_cast<uint8_t>(outcome);
    if (notice) {
        reply.failure = static_cast<uint8_t>(notice->kind);
        std::strncpy(reply.message, notice->text.c_str(), sizeof reply.message - 1);
    }
    return reply;
}

// Opens `path` so that no component of it may be a symbolic link; -1 and
// errno when it cannot, ENOSYS when the kernel has no openat2.
int openWithoutLinks(const char* path, int flags) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how));
}

// Checks the request, then the node it opens, the bridge that node hangs
// from and the attachment it holds, then sends the command; `data` holds
// an out-command's bytes and receives an in-command's. `sectors` learns
// from every IDENTIFY sent and bounds every sector command.
HelperReply carryOut(const HelperRequest& request, std::vector<uint8_t>& data, MetadataSectors& sectors) {
    if (request.kind == static_cast<uint8_t>(RequestKind::Hello)) {
        HelperReply reply = replyOf(ReplyOutcome::Sent);
        reply.rawio = maySendRawCommands() ? 1 : 0;
        return reply;
    }
    if (const std::optional<Notice> refusal = requestRefusal(request))
        return replyOf(ReplyOutcome::Refused, &*refusal);

    // The user's own permissions decide whether the node opens at all.
    const UniqueFd fd(openWithoutLinks(request.devnode, kNodeOpenFlags | O_NOFOLLOW));
    const int openError = fd ? 0 : errno;
    struct stat opened {};
    if (fd && ::fstat(fd.get(), &opened) != 0) opened = {};
    const bool wholeDevice = fd && S_ISBLK(opened.st_mode) && isWholeBlockDevice(opened.st_rdev);
    if (const std::optional<NodeVerdict> verdict = nodeRefusal(request, openError, opened, wholeDevice))
        return replyOf(verdict->outcome, &verdict->notice);
    // Only what the opened node leads to counts, never a name the request gives.
    if (const std::optional<NodeVerdict> verdict = bridgeRefusal(request, sysfsBridgeOf(opened.st_rdev)))
        return replyOf(verdict->outcome, &verdict->notice);
    const NodeIdentity node{opened.st_rdev, diskSequence(fd.get())};
    if (const std::optional<Notice> refusal = sectorRefusal(request, node, sectors))
        return replyOf(ReplyOutcome::Refused, &*refusal);
    const Direction direction = request.direction == 0 ? Direction::In : Direction::Out;
    if (needsWriteAccess(direction))
        if (const std::optional<Notice> refusal =
                writeAccessRefusal(fd.get(), request.devnode, opened.st_rdev))
            return replyOf(ReplyOutcome::Failed, &*refusal);

    const SgOutcome outcome = sgCommand(fd.get(), request.devnode, direction, request.cdb, request.cdbLength,
                                        data.data(), request.length, kCommandTimeoutSeconds);
    sectors.sent(node, request.cdb, request.cdbLength, !outcome.notice && outcome.result.ok,
                 outcome.result.transferred, data.data());
    if (outcome.notice) return replyOf(ReplyOutcome::Failed, &*outcome.notice);
    HelperReply reply = replyOf(ReplyOutcome::Sent);
    reply.ok = outcome.result.ok ? 1 : 0;
    reply.transferred = outcome.result.transferred;
    if (direction == Direction::In) reply.length = request.length;
    return reply;
}

}  // namespace

int serveRequests(int fd) {
    MetadataSectors sectors;
    for (;;) {
        HelperRequest request{};
        if (!readWhole(fd, &request, sizeof request)) return 0;
        if (!malformedRequest(request).empty()) {
            const Notice refusal = *requestRefusal(request);
            const HelperReply reply = replyOf(ReplyOutcome::Refused, &refusal);
            writeWhole(fd, &reply, sizeof reply);
            return 1;
        }
        std::vector<uint8_t> data(request.length);
        if (request.direction == 1 && !readWhole(fd, data.data(), data.size())) return 0;
        const HelperReply reply = carryOut(request, data, sectors);
        if (!writeWhole(fd, &reply, sizeof reply)) return 0;
        if (reply.length != 0 && !writeWhole(fd, data.data(), reply.length)) return 0;
    }
}

}  // namespace hvplatform::linuxsys
