// One line on standard error the first time each kind of platform failure
// happens; later ones of the same kind stay quiet so polling does not flood.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace hvplatform::linuxsys {

enum class Failure : uint32_t {
    UdevUnavailable,
    PermissionDenied,
    DeviceVanished,
    OpenFailed,
    UnknownPath,
    PassThroughFailed,
    TransportError,
    UsbRequestFailed,
    SystemDiskUnreadable,
};

class FailureNotices {
public:
    // Prints "hvaccess: <text>" when this kind has not been reported yet.
    void report(Failure kind, const std::string& text);

    // A failed system call on `what`: the kind follows from errno (permission,
    // a device that is gone, or `otherwise`), the line names the error, and a
    // permission error says what access was missing (`needs`).
    void reportErrno(Failure otherwise, const std::string& what, int error, std::string_view needs);

    // The kind for a failed open or I/O call, from its errno.
    static Failure kindOfErrno(int error, Failure otherwise);

private:
    static uint32_t bit(Failure kind) { return 1u << static_cast<uint32_t>(kind); }
    std::atomic<uint32_t> seen_{0};
};

}  // namespace hvplatform::linuxsys
