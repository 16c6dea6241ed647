// glibc's <fcntl.h> may declare open() as an inline wrapper or as another
// symbol; this file defines the symbols themselves, so it takes its
// constants from the kernel's header instead.
#include "tests/app/support/folder_swap_at_open.h"

#include <linux/fcntl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Holds the four strings as std::string so their c_str() pointers stay valid after the caller's
// path objects are gone. swapFolderAtNextOpen fills it and the open hook reads it.
struct Swap {
    std::string folder;
    std::string movedTo;
    std::string linkTarget;
    std::string fileName;
};

Swap g_swap;
// swapFolderAtNextOpen sets this only after g_swap is filled, so a hook that sees it true reads a
// complete swap.
std::atomic<bool> g_armed = false;

// The name matches when fileName appears anywhere in the part after the last slash, so "test.log"
// also matches "old.test.log". exchange(false) lets only one opener perform the swap, even if two
// pass the first load together. The symbolic link is made only if the rename succeeded, so a
// failed rename leaves the folder in place and the hook disarmed.
void swapWhenArmed(const char* path) {
    if (!g_armed.load() || path == nullptr) return;
    const char* slash = std::strrchr(path, '/');
    if (std::strstr(slash != nullptr ? slash + 1 : path, g_swap.fileName.c_str()) == nullptr) return;
    if (g_armed.exchange(false))
        if (std::rename(g_swap.folder.c_str(), g_swap.movedTo.c_str()) == 0)
            ::symlink(g_swap.linkTarget.c_str(), g_swap.folder.c_str());
}

// The mode is read from the variable arguments only when O_CREAT or O_TMPFILE is set, since only
// those opens pass one. The open goes straight to the system call because this file's open and
// openat replace the library symbols, and calling them here would re-enter this hook. The swap
// comes first, so the open resolves the path through the new link.
int openAt(int folder, const char* path, int flags, va_list modeArgument) {
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(modeArgument, mode_t) : 0;
    swapWhenArmed(path);
    return static_cast<int>(::syscall(SYS_openat, folder, path, flags, mode));
}

}  // namespace

namespace apptest {

void swapFolderAtNextOpen(const std::filesystem::path& folder, const std::filesystem::path& movedTo,
                          const std::filesystem::path& linkTarget, const std::string& fileName) {
    g_swap = {folder.string(), movedTo.string(), linkTarget.string(), fileName};
    g_armed = true;
}

}  // namespace apptest

// Whichever of the four a caller's headers chose.
extern "C" {

int open(const char* path, int flags, ...) {
    va_list mode;
    va_start(mode, flags);
    const int fd = openAt(AT_FDCWD, path, flags, mode);
    va_end(mode);
    return fd;
}

// Same path as open. Both use AT_FDCWD, so a relative path resolves against the current directory.
int open64(const char* path, int flags, ...) {
    va_list mode;
    va_start(mode, flags);
    const int fd = openAt(AT_FDCWD, path, flags, mode);
    va_end(mode);
    return fd;
}

int openat(int folder, const char* path, int flags, ...) {
    va_list mode;
    va_start(mode, flags);
    const int fd = openAt(folder, path, flags, mode);
    va_end(mode);
    return fd;
}

int openat64(int folder, const char* path, int flags, ...) {
    va_list mode;
    va_start(mode, flags);
    const int fd = openAt(folder, path, flags, mode);
    va_end(mode);
    return fd;
}

}  // extern "C"
