// Owning handles for libudev objects.
#pragma once

#include <libudev.h>

#include <memory>

namespace hvplatform::linuxsys {

// Lets the unique_ptr aliases below release each libudev object with its own unref call.
// unique_ptr never calls the deleter for a null pointer.
struct UdevUnref {
    void operator()(udev* p) const { udev_unref(p); }
    void operator()(udev_device* p) const { udev_device_unref(p); }
    void operator()(udev_enumerate* p) const { udev_enumerate_unref(p); }
};

using UdevContext = std::unique_ptr<udev, UdevUnref>;
using UdevDevice = std::unique_ptr<udev_device, UdevUnref>;
using UdevEnumerate = std::unique_ptr<udev_enumerate, UdevUnref>;

}  // namespace hvplatform::linuxsys
