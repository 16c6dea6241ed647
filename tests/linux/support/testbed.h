// An umockdev testbed for the Linux backend's tests: sysfs records, device
// nodes and ioctl handlers. Needs the process to run under umockdev-wrapper.
#pragma once

#include <umockdev.h>

#include <string>

namespace hvlinuxtest {

class Testbed {
public:
    Testbed();
    ~Testbed();
    Testbed(const Testbed&) = delete;
    Testbed& operator=(const Testbed&) = delete;

    // Devices in umockdev's record format (paragraphs of P:, N:, E:, A: lines).
    void add(const std::string& records);
    // Unplugs the device at `devpath` ("/devices/...") and everything below it.
    void remove(const std::string& devpath);
    // Hands the ioctls on `devnode` ("/dev/sdb") to `handler`.
    void attach(const std::string& devnode, UMockdevIoctlBase* handler);
    void detach(const std::string& devnode);
    std::string rootDir() const;
    // Lets every user read the testbed and reach its ioctl handlers, as
    // sysfs and usbfs are open to them; its device nodes keep their modes.
    void openToAllUsers();

    static bool active() { return umockdev_in_mock_environment(); }

private:
    UMockdevTestbed* bed_;
};

// N: contents for a device node: `size` zero bytes with `bytes` at `offset`,
// as the hex string the record format takes.
std::string nodeContents(std::size_t size, std::size_t offset, const std::string& bytes);

}  // namespace hvlinuxtest
