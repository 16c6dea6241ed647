// One line on standard error the first time each kind of platform failure
// happens to each device; later ones of the same kind on the same device
// stay quiet so polling does not flood, while another device still speaks.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace hvplatform::linuxsys {

enum class Failure : uint32_t {
    UdevUnavailable,
    PermissionDenied,
    DeviceVanished,
    OpenFailed,
    UnknownPath,
    DeviceReplaced,
    PassThroughFailed,
    TransportError,
    UsbRequestFailed,
    SystemDiskUnreadable,
    WriteNotPermitted,
    HelperRefused,
    HelperUnavailable,
};

// A failure as it is reported: its kind and its line.
struct Notice {
    Failure kind;
    std::string text;
};

class FailureNotices {
public:
    // Prints "hvaccess: <text>" when this kind has not been reported for
    // `device` (a node or path; empty for the machine as a whole) yet.
    void report(Failure kind, const std::string& device, const std::string& text);

    // A failed system call `what` on the node `device`: the kind follows
    // from errno (permission, a device that is gone, or `otherwise`), the
    // line names the error, and a permission error says what access was
    // missing (`needs`).
    void reportErrno(Failure otherwise, const std::string& device, const std::string& what, int error,
                     std::string_view needs);

    // The kind for a failed open or I/O call, from its errno.
    static Failure kindOfErrno(int error, Failure otherwise);

    // The notice that reportErrno prints.
    static Notice describeErrno(Failure otherwise, const std::string& what, int error,
                                std::string_view needs);

private:
    std::mutex mutex_;
    std::set<std::pair<Failure, std::string>> seen_;
};

}  // namespace hvplatform::linuxsys
