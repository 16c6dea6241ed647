/*
 * Checks each request to the helper in order. malformedRequest checks the header's form;
 * requestRefusal then checks the command block, time-out, names and device number before anything
 * is opened; nodeRefusal and bridgeRefusal judge what open, fstat and sysfs found; sectorRefusal
 * and lateSectorRefusal judge a sector command against the disk's IDENTIFY. Refusals go through
 * refused, which gives kind HelperRefused and ends with "nothing was sent"; a node or bridge that
 * changed fails instead with deviceReplaced.
 */
#include "access/platform/linux/passthrough_checks.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "access/commands.h"
#include "access/platform/linux/block_attachment.h"
#include "access/platform/linux/command_set.h"
#include "access/platform/linux/sg_pass_through.h"

namespace hvplatform::linuxsys {
namespace {

// True when a NUL lies within the field's N bytes, so the field can be read as a C string without
// running past it.
template <std::size_t N>
bool terminated(const char (&text)[N]) {
    return std::memchr(text, '\0', N) != nullptr;
}

// "/dev/..." or "/devices/...": no empty, "." or ".." component after the prefix.
bool plainPathUnder(std::string_view path, std::string_view prefix) {
    // The prefix alone, such as "/dev/", is no path under it.
    if (!path.starts_with(prefix) || path.size() == prefix.size()) return false;
    std::string_view rest = path.substr(prefix.size());
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        // An empty part comes from a doubled slash, as in "/dev//sda"; "." and ".." would make the
        // named path differ from where it leads.
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) break;
        rest = rest.substr(slash + 1);
    }
    // A trailing slash escapes the loop: "/dev/sda/" yields the part "sda", then rest is empty and
    // the loop ends, so the last character is checked here.
    return path.back() != '/';
}

}  // namespace

std::string malformedRequest(const HelperRequest& r) {
    // Magic and version first: a header of another protocol has no fields worth reading.
    if (r.magic != kRequestMagic || r.version != kProtocolVersion) return "not a request of this protocol";
    if (r.kind != static_cast<uint8_t>(RequestKind::Hello) &&
        r.kind != static_cast<uint8_t>(RequestKind::Command))
        return "an unknown request kind";
    if (r.direction > 1) return "an unknown direction";
    if (r.length > kLongestTransfer) return "more data than any command of the library moves";
    if (r.kind == static_cast<uint8_t>(RequestKind::Hello))
        return r.length == 0 && r.direction == 0 ? "" : "a greeting with data";
    if (r.cdbLength == 0 || r.cdbLength > sizeof r.cdb) return "a command block of a length no command has";
    // Each name must end within its field before any later check reads it as a string.
    if (!terminated(r.devnode) || !terminated(r.bridgeDevpath) || !terminated(r.bridgeInstance))
        return "a name that is not terminated";
    return "";
}

namespace {

Notice refused(const HelperRequest& r, const std::string& why) {
    // The node is quoted only when terminated and non-empty, since malformed requests are refused
    // through here too.
    const std::string node = terminated(r.devnode) && r.devnode[0] != '\0' ? r.devnode : "a node";
    return {Failure::HelperRefused,
            std::string(kHelperName) + " refused a command for " + node + ": " + why + "; nothing was sent"};
}

}  // namespace

bool isDiskOrOpticalNumber(dev_t number) {
    const unsigned major = ::major(number);
    constexpr unsigned kDiskMajors[] = {8,   65,  66,  67,  68,  69,  70,  71,
                                        128, 129, 130, 131, 132, 133, 134, 135};
    // An optical drive is left to isOpticalNumber; any other number must have one of the listed
    // majors.
    return isOpticalNumber(number) ||
           std::find(std::begin(kDiskMajors), std::end(kDiskMajors), major) != std::end(kDiskMajors);
}

std::optional<Notice> requestRefusal(const HelperRequest& r) {
    if (const std::string why = malformedRequest(r); !why.empty())
        return refused(r, "a malformed request (" + why + ")");
    if (r.kind == static_cast<uint8_t>(RequestKind::Hello)) return std::nullopt;
    // Direction 0 means data in and 1 data out; malformedRequest has already ruled out other
    // values.
    const Direction direction = r.direction == 0 ? Direction::In : Direction::Out;
    if (const std::string why = commandRefusal(r.cdb, r.cdbLength, direction, r.length); !why.empty())
        return refused(r, why);
    // Only the library's exact time-out passes, neither shorter nor longer.
    if (r.timeoutSeconds != kCommandTimeoutSeconds)
        return refused(r, "a time-out of " + std::to_string(r.timeoutSeconds) + " s is not the library's " +
                              std::to_string(kCommandTimeoutSeconds) + " s");
    if (!plainPathUnder(r.devnode, "/dev/")) return refused(r, "the node is not a plain path under /dev");
    if (!plainPathUnder(r.bridgeDevpath, "/devices/") || r.bridgeInstance[0] == '\0')
        return refused(r, "the bridge is not named by its sysfs device");
    if (!isDiskOrOpticalNumber(static_cast<dev_t>(r.deviceNumber)))
        return refused(r, "the device number is not one of a disk or an optical drive");
    return std::nullopt;
}

std::optional<Notice> sectorRefusal(const HelperRequest& r, const SectorOfPort& sector,
                                    const std::optional<IdentifyAnswer>& identify) {
    const std::string why = metadataSectorRefusal(sector, identify);
    if (why.empty()) return std::nullopt;
    return refused(r, why);
}

Notice lateSectorRefusal(const HelperRequest& r, const SectorOfPort& sector) {
    // Twice the bound, because the helper asks IDENTIFY DEVICE twice and both tries ran over it:
    // with kSectorCheckBound of 1 the text reads "twice more than 1 s".
    return refused(
        r, sectorCommandName(sector) + ": twice more than " + std::to_string(kSectorCheckBound.count()) +
               " s passed from the helper's IDENTIFY DEVICE of the disk there to the command (a disk "
               "slow to answer, or the helper stopped), so no answer stands for the disk there now");
}

std::optional<NodeVerdict> bridgeRefusal(const HelperRequest& r, const std::optional<BridgeIdentity>& found) {
    if (!found)
        return NodeVerdict{ReplyOutcome::Refused,
                           refused(r, "sysfs shows no USB device or 1394 unit above the node")};
    if (found->devpath != r.bridgeDevpath)
        return NodeVerdict{ReplyOutcome::Refused,
                           refused(r, "the bridge named, " + std::string(r.bridgeDevpath) +
                                          ", is not the nearest USB device or 1394 unit above the node (" +
                                          found->devpath + ")")};
    if (found->instance != r.bridgeInstance)
        return NodeVerdict{ReplyOutcome::Failed, deviceReplaced(r.devnode)};
    return std::nullopt;
}

std::optional<NodeVerdict> nodeRefusal(const HelperRequest& r, int openError, const struct stat& opened,
                                       bool wholeDevice) {
    // Errors caused by how the node was named are refusals; any other errno is reported as a
    // failure of the open itself.
    if (openError == ELOOP)
        return NodeVerdict{ReplyOutcome::Refused, refused(r, "the node's path holds a symbolic link")};
    if (openError == ENOSYS || openError == E2BIG)
        return NodeVerdict{ReplyOutcome::Refused,
                           refused(r, "this kernel cannot open the node without following symbolic links")};
    if (openError != 0) return NodeVerdict{ReplyOutcome::Failed, openFailure(r.devnode, openError)};
    if (!S_ISBLK(opened.st_mode))
        return NodeVerdict{ReplyOutcome::Refused, refused(r, "the node is not a block device")};
    if (!isDiskOrOpticalNumber(opened.st_rdev))
        return NodeVerdict{ReplyOutcome::Refused,
                           refused(r, "the node is neither a disk nor an optical drive")};
    if (!wholeDevice)
        return NodeVerdict{
            ReplyOutcome::Refused,
            refused(r, "sysfs does not show the node as a whole disk or drive (a partition?)")};
    // Compared last, once the node is known to be a whole disk or drive: a different number means
    // another device now holds the path.
    if (opened.st_rdev != static_cast<dev_t>(r.deviceNumber))
        return NodeVerdict{ReplyOutcome::Failed, deviceReplaced(r.devnode)};
    return std::nullopt;
}

}  // namespace hvplatform::linuxsys
