#include "access/platform/linux/passthrough_server.h"

#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "access/commands.h"
#include "access/platform/linux/admin_check.h"
#include "access/platform/linux/command_set.h"
#include "access/platform/linux/metadata_sectors.h"
#include "access/platform/linux/passthrough_checks.h"
#include "access/platform/linux/sg_pass_through.h"
#include "access/platform/linux/stream_io.h"
#include "access/platform/linux/sysfs_bridge.h"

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

// The IDENTIFY DEVICE answer of the disk on `port`, asked on `fd`; absent
// unless the command succeeded and the whole answer came.
std::optional<IdentifyAnswer> identifyDisk(int fd, const char* devnode, int port) {
    const std::array<uint8_t, 12> cdb = identifyDeviceCdb(port);
    IdentifyAnswer answer{};
    const SgOutcome outcome = sgCommand(fd, devnode, Direction::In, cdb.data(), cdb.size(), answer.data(),
                                        answer.size(), kCommandTimeoutSeconds);
    if (outcome.notice || !outcome.result.ok || outcome.result.transferred < answer.size())
        return std::nullopt;
    return answer;
}

// What one IDENTIFY DEVICE of the disk on the sector command's port, and
// for a write the write checks after it, say of the command: absent when it
// may go out.
std::optional<NodeVerdict> sectorVerdict(int fd, const HelperRequest& request, const SectorOfPort& sector,
                                         Direction direction, dev_t number) {
    if (const std::optional<Notice> refusal =
            sectorRefusal(request, sector, identifyDisk(fd, request.devnode, sector.port)))
        return NodeVerdict{ReplyOutcome::Refused, *refusal};
    // Read again after the IDENTIFY: a flag set while the helper was held counts.
    if (needsWriteAccess(direction))
        if (const std::optional<Notice> refusal = writeAccessRefusal(fd, request.devnode, number))
            return NodeVerdict{ReplyOutcome::Failed, *refusal};
    return std::nullopt;
}

// Checks the request, then the node it opens and the bridge that node
// hangs from, then sends the command; `data` holds an out-command's bytes
// and receives an in-command's. A sector command goes out only at the
// metadata sector of the disk that answers IDENTIFY DEVICE on its port, on
// the same descriptor, and only when at most kSectorCheckBound passed from
// before that IDENTIFY to right before the command.
HelperReply carryOut(const HelperRequest& request, std::vector<uint8_t>& data, NodeOpener open) {
    if (request.kind == static_cast<uint8_t>(RequestKind::Hello)) {
        HelperReply reply = replyOf(ReplyOutcome::Sent);
        reply.rawio = maySendRawCommands() ? 1 : 0;
        return reply;
    }
    if (const std::optional<Notice> refusal = requestRefusal(request))
        return replyOf(ReplyOutcome::Refused, &*refusal);

    // The user's own permissions decide whether the node opens at all.
    const OpenedNode node = open(request.devnode, kNodeOpenFlags | O_NOFOLLOW);
    const struct stat& opened = node.status;
    const bool wholeDevice = node.fd && S_ISBLK(opened.st_mode) && isWholeBlockDevice(opened.st_rdev);
    if (const std::optional<NodeVerdict> verdict = nodeRefusal(request, node.error, opened, wholeDevice))
        return replyOf(verdict->outcome, &verdict->notice);
    // Only what the opened node leads to counts, never a name the request gives.
    if (const std::optional<NodeVerdict> verdict = bridgeRefusal(request, sysfsBridgeOf(opened.st_rdev)))
        return replyOf(verdict->outcome, &verdict->notice);
    const int fd = node.fd.get();
    const Direction direction = request.direction == 0 ? Direction::In : Direction::Out;
    // Before anything goes out: a write refused here sends not even the IDENTIFY.
    if (needsWriteAccess(direction))
        if (const std::optional<Notice> refusal = writeAccessRefusal(fd, request.devnode, opened.st_rdev))
            return replyOf(ReplyOutcome::Failed, &*refusal);
    if (const std::optional<SectorOfPort> sector = sectorOfPort(request.cdb, request.cdbLength)) {
        // The answer and the read-only flag stand for the disk there only
        // when the clock, read before the IDENTIFY and again as the last
        // thing before the command, shows at most the bound: the user may
        // stop the helper in between. A disk waking up may answer its first
        // IDENTIFY late; then only the next one counts.
        std::optional<NodeVerdict> verdict;
        bool inTime = false;
        for (int asked = 0; asked < 2 && !inTime; ++asked) {
            const std::optional<std::chrono::nanoseconds> asking = bootTime();
            verdict = sectorVerdict(fd, request, *sector, direction, opened.st_rdev);
            const std::optional<std::chrono::nanoseconds> answered = bootTime();
            inTime = asking && answered && *answered - *asking <= kSectorCheckBound;
        }
        if (!inTime) {
            const Notice late = lateSectorRefusal(request, *sector);
            return replyOf(ReplyOutcome::Refused, &late);
        }
        if (verdict) return replyOf(verdict->outcome, &verdict->notice);
    }

    const SgOutcome outcome = sgCommand(fd, request.devnode, direction, request.cdb, request.cdbLength,
                                        data.data(), request.length, kCommandTimeoutSeconds);
    if (outcome.notice) return replyOf(ReplyOutcome::Failed, &*outcome.notice);
    HelperReply reply = replyOf(ReplyOutcome::Sent);
    reply.ok = outcome.result.ok ? 1 : 0;
    reply.transferred = outcome.result.transferred;
    if (direction == Direction::In) reply.length = request.length;
    return reply;
}

}  // namespace

std::optional<std::chrono::nanoseconds> bootTime() {
    timespec now{};
    if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return std::nullopt;
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

OpenedNode openWithoutLinks(const char* path, int flags) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    OpenedNode node;
    node.fd = UniqueFd(static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how)));
    node.error = node.fd ? 0 : errno;
    if (node.fd && ::fstat(node.fd.get(), &node.status) != 0) node.status = {};
    return node;
}

int serveRequests(int fd, NodeOpener open) {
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
        const HelperReply reply = carryOut(request, data, open);
        if (!writeWhole(fd, &reply, sizeof reply)) return 0;
        if (reply.length != 0 && !writeWhole(fd, data.data(), reply.length)) return 0;
    }
}

}  // namespace hvplatform::linuxsys
