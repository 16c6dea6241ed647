// What the library and hvraid-passthrough say to each other over their
// socket: one request, then one reply, each a fixed header followed by the
// data of the command (an out-command's with the request, an in-command's
// with the reply).
#pragma once

#include <cstddef>
#include <cstdint>

namespace hvplatform::linuxsys {

inline constexpr uint32_t kRequestMagic = 0x48565251;  // "QRVH" in memory
inline constexpr uint32_t kReplyMagic = 0x48565241;
inline constexpr uint16_t kProtocolVersion = 1;
inline constexpr char kHelperName[] = "hvraid-passthrough";

enum class RequestKind : uint8_t {
    Hello = 1,    // answers whether the helper may send raw commands
    Command = 2,  // one command block to one node
};

enum class ReplyOutcome : uint8_t {
    Sent = 0,     // the command went out; `ok` tells how it ended
    Refused = 1,  // not a request the library sends; nothing was sent
    Failed = 2,   // the node could not be opened or the platform call failed
};

#pragma pack(push, 1)

struct HelperRequest {
    uint32_t magic;
    uint16_t version;
    uint8_t kind;       // RequestKind
    uint8_t direction;  // 0 data from the device, 1 to it
    uint8_t cdbLength;
    uint8_t cdb[16];
    uint32_t length;  // data bytes of the command
    uint32_t timeoutSeconds;
    uint64_t deviceNumber;    // the node's device number at the snapshot
    char devnode[64];         // "/dev/sdb", zero-terminated
    char bridgeDevpath[256];  // the bridge's sysfs path below /sys
    char bridgeInstance[64];  // "bus:device" of a USB bridge, a 1394 node's guid
};
static_assert(sizeof(HelperRequest) == 425);
static_assert(offsetof(HelperRequest, cdb) == 9);
static_assert(offsetof(HelperRequest, length) == 25);
static_assert(offsetof(HelperRequest, deviceNumber) == 33);
static_assert(offsetof(HelperRequest, devnode) == 41);
static_assert(offsetof(HelperRequest, bridgeDevpath) == 105);
static_assert(offsetof(HelperRequest, bridgeInstance) == 361);

struct HelperReply {
    uint32_t magic;
    uint8_t outcome;  // ReplyOutcome
    uint8_t ok;       // Sent: GOOD status, no host or driver error
    uint8_t rawio;    // Hello: the helper holds CAP_SYS_RAWIO
    uint8_t failure;  // Refused or Failed: the kind of the notice
    uint32_t transferred;
    uint32_t length;    // data bytes that follow (an in-command that was sent)
    char message[256];  // Refused or Failed: the notice's line
};
static_assert(sizeof(HelperReply) == 272);
static_assert(offsetof(HelperReply, transferred) == 8);
static_assert(offsetof(HelperReply, message) == 16);

#pragma pack(pop)

}  // namespace hvplatform::linuxsys
