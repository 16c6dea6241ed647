/*
 * Wraps one UMockdevTestbed. add() brings in records, remove() unplugs devices and prunes the
 * links umockdev leaves behind, and attach() and detach() route a node's ioctls to a handler.
 * Failures become non-fatal gtest expectations, so a test keeps running and reports them.
 */
#include "tests/linux/support/testbed.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <vector>

namespace hvlinuxtest {
namespace {

// EXPECT_TRUE rather than an assertion, so setup continues after a failure; the GError is freed
// either way, and "?" is printed when none was given.
void expectOk(gboolean ok, GError* error, const char* what) {
    EXPECT_TRUE(ok) << what << ": " << (error ? error->message : "?");
    if (error) g_error_free(error);
}

}  // namespace

Testbed::Testbed() : bed_(umockdev_testbed_new()) {}

Testbed::~Testbed() { g_object_unref(bed_); }

void Testbed::add(const std::string& records) {
    GError* error = nullptr;
    const gboolean ok = umockdev_testbed_add_from_string(bed_, records.c_str(), &error);
    expectOk(ok, error, "add devices");
}

void Testbed::remove(const std::string& devpath) {
    // The caller's devpath starts at /devices, so "/sys" is prepended here.
    umockdev_testbed_remove_device(bed_, ("/sys" + devpath).c_str());
    // umockdev leaves the device's links in /sys/block, /sys/bus and
    // /sys/class behind, which keeps a later device from taking its name;
    // the kernel removes them.
    namespace fs = std::filesystem;
    for (const char* dir : {"/sys/block", "/sys/bus", "/sys/class"}) {
        std::error_code error;
        std::vector<fs::path> dangling;
        // Links are gathered first and removed afterwards, so the directory does not change while
        // it is being iterated; exists() follows the link and is false once the target is gone.
        // Because an error_code is passed, a missing directory gives an empty loop instead of an
        // exception.
        for (const auto& entry : fs::recursive_directory_iterator(rootDir() + dir, error))
            if (entry.is_symlink() && !fs::exists(entry.path())) dangling.push_back(entry.path());
        for (const fs::path& link : dangling) fs::remove(link);
    }
}

void Testbed::attach(const std::string& devnode, UMockdevIoctlBase* handler) {
    GError* error = nullptr;
    const gboolean ok = umockdev_testbed_attach_ioctl(bed_, devnode.c_str(), handler, &error);
    expectOk(ok, error, devnode.c_str());
}

void Testbed::detach(const std::string& devnode) {
    GError* error = nullptr;
    const gboolean ok = umockdev_testbed_detach_ioctl(bed_, devnode.c_str(), &error);
    expectOk(ok, error, devnode.c_str());
}

std::string Testbed::rootDir() const {
    // umockdev returns a newly allocated string, which is copied and then freed with g_free.
    gchar* dir = umockdev_testbed_get_root_dir(bed_);
    std::string out = dir;
    g_free(dir);
    return out;
}

void Testbed::openToAllUsers() {
    namespace fs = std::filesystem;
    const fs::path root = rootDir();
    fs::permissions(root, fs::perms(0755));
    std::error_code error;
    // Only the sockets under ioctl get full permissions; the device nodes keep their modes.
    for (const auto& entry : fs::recursive_directory_iterator(root / "ioctl", error))
        if (entry.is_socket()) fs::permissions(entry.path(), fs::perms::all);
}

// Each byte becomes two upper-case hex digits, 2*size characters in all, and bytes that would land
// past `size` are dropped. For example, size 512, offset 440 and four bytes fill positions
// 440-443, which are hex characters 880-887.
std::string nodeContents(std::size_t size, std::size_t offset, const std::string& bytes) {
    std::string hex;
    hex.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char b =
            i >= offset && i - offset < bytes.size() ? static_cast<unsigned char>(bytes[i - offset]) : 0;
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", b);
        hex += pair;
    }
    return hex;
}

}  // namespace hvlinuxtest
