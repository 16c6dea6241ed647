/*
 * Prints each platform failure to standard error once per kind and device, and turns an errno into
 * a kind and a line. seen_ records the pairs under the mutex, and the print happens after the lock
 * is released. describeErrno builds the text that reportErrno hands to report.
 */
#include "access/platform/linux/failure_notices.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace hvplatform::linuxsys {

void FailureNotices::report(Failure kind, const std::string& device, const std::string& text) {
    {
        const std::lock_guard lock(mutex_);
        // emplace's second is false for a pair already recorded, which silences the repeat.
        if (!seen_.emplace(kind, device).second) return;
    }
    std::fprintf(stderr, "hvaccess: %s\n", text.c_str());
}

void FailureNotices::reportErrno(Failure otherwise, const std::string& device, const std::string& what,
                                 int error, std::string_view needs) {
    const Notice notice = describeErrno(otherwise, what, error, needs);
    report(notice.kind, device, notice.text);
}

Notice FailureNotices::describeErrno(Failure otherwise, const std::string& what, int error,
                                     std::string_view needs) {
    const Failure kind = kindOfErrno(error, otherwise);
    std::string text = what + ": " + std::strerror(error);
    if (kind == Failure::PermissionDenied) text += " (" + std::string(needs) + ")";
    if (kind == Failure::DeviceVanished) text += " (the device is gone)";
    return {kind, text};
}

Failure FailureNotices::kindOfErrno(int error, Failure otherwise) {
    switch (error) {
        case EACCES:
        case EPERM:
        // EROFS counts as a permission failure, so its line carries the `needs` hint.
        case EROFS:
            return Failure::PermissionDenied;
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return Failure::DeviceVanished;
        default:
            return otherwise;
    }
}

}  // namespace hvplatform::linuxsys
