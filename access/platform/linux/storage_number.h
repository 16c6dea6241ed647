// The storage device number of a kernel disk name: the index of a disk
// among the sd* disks, of an optical drive among the sr* drives.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace hvplatform::linuxsys {

// sda → 0, sdz → 25, sdaa → 26, sr0 → 0, sr12 → 12; absent for any other name.
std::optional<uint32_t> storageNumberOf(std::string_view kernelName);

}  // namespace hvplatform::linuxsys
