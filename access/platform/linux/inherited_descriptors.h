// The descriptors a program inherited from whoever started it: the helper
// closes them all before it serves a request.
#pragma once

namespace hvplatform::linuxsys {

// Closes every descriptor from `first` up: with close_range where the
// kernel has it (5.9 on), else one by one as /proc/self/fd lists them.
// False when neither way closed them all; the caller must not go on.
bool closeDescriptorsFrom(int first);

// The one-by-one way alone.
bool closeListedDescriptorsFrom(int first);

}  // namespace hvplatform::linuxsys
