// The library's end of hvraid-passthrough: started once when this process
// may not send raw commands itself, spoken to over a socket pair, stopped
// with the backend.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "access/platform/linux/passthrough_protocol.h"
#include "access/platform/linux/sg_pass_through.h"
#include "access/platform/linux/snapshot_builder.h"

namespace hvplatform::linuxsys {

// The folder of this program (/proc/self/exe), where the helper belongs.
std::optional<std::string> programFolder();

// The helper in `folder`, when it is there as a regular file.
std::optional<std::string> helperIn(const std::string& folder);

// The helper in the folder of this program, when it is there.
std::optional<std::string> helperBesideProgram();

// Whether only root may change `path`: it and every folder above it
// belong to root and nobody else may write them. Anywhere else a helper
// must not get the capability, since its user could replace it.
bool onlyRootMayChange(const std::string& path);

// The line for a helper that is not in `folder` (absent: the folder of
// this program cannot be read).
std::string missingHelperNotice(const std::optional<std::string>& folder);

// The line for a helper at `program` that lacks CAP_SYS_RAWIO.
std::string helperWithoutCapabilityNotice(const std::string& program, bool rootOnlyFolder);

class PassThroughHelper {
public:
    // Starts `program` with an empty environment and greets it; absent
    // when it cannot be started or does not answer the greeting.
    static std::unique_ptr<PassThroughHelper> start(const std::string& program);
    // Takes over a started helper (its end of the socket pair and its pid)
    // and greets it; absent when it does not answer the greeting.
    static std::unique_ptr<PassThroughHelper> greet(int socket, pid_t pid);
    // Takes over a started helper: its end of the socket pair and its pid.
    PassThroughHelper(int socket, pid_t pid) : socket_(socket), pid_(pid) {}
    ~PassThroughHelper();  // closes the socket and waits for the helper to end
    PassThroughHelper(const PassThroughHelper&) = delete;
    PassThroughHelper& operator=(const PassThroughHelper&) = delete;

    // Whether the helper holds CAP_SYS_RAWIO.
    bool maySendRawCommands() const { return rawio_; }
    // The helper's process, which runs as this user (who may stop it).
    pid_t pid() const { return pid_; }

    // One command to the node of a snapshot's route, as the in-process
    // path sends it.
    SgOutcome send(const StorageRoute& route, Direction direction, const uint8_t* cdb, std::size_t cdbLength,
                   uint8_t* buffer, uint32_t length, uint32_t timeoutSeconds);

    // One request as it stands, `data` the out-command's bytes or room for
    // the in-command's (request.length bytes); absent when the helper does
    // not answer.
    std::optional<HelperReply> exchange(const HelperRequest& request, uint8_t* data);

private:
    std::mutex mutex_;  // one request and its reply at a time
    int socket_;
    pid_t pid_;
    bool rawio_ = false;
    bool broken_ = false;  // the helper stopped answering
};

}  // namespace hvplatform::linuxsys
