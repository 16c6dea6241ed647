// Whole reads and writes on a stream socket, across short transfers and
// interrupted calls; writes never raise SIGPIPE.
#pragma once

#include <cstddef>

namespace hvplatform::linuxsys {

// False at the end of the stream or on an error before all bytes came.
bool readWhole(int fd, void* data, std::size_t length);
bool writeWhole(int fd, const void* data, std::size_t length);

}  // namespace hvplatform::linuxsys
