// A disk that took the node since the library's IDENTIFY takes nothing
// meant for the disk before it: IDENTIFY through the helper beside the
// probe, the emulated bridge replugged with another enclosure, then the
// old disk's metadata sector written to the node the new disk took, the
// request naming the bridge and naming the root hub above it.
#pragma once

#include <functional>

namespace hvkerneltest {

// Prints one line per request; `replug` unplugs the bridge and plugs in
// another in its place (false when it could not). Answers 1 when there is
// no helper or no disk, an IDENTIFY of the bridge failed or the replug did.
int sendAcrossReplug(const std::function<bool()>& replug);

}  // namespace hvkerneltest
