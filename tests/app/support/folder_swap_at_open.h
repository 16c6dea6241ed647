// Stands in for another user who swaps a folder in the instant before the
// program opens a file in it, without a race to win: the hook sits in this
// process's own open() and openat().
#pragma once

#include <filesystem>
#include <string>

namespace apptest {

// The next open of a name whose last component holds `fileName` first
// renames `folder` to `movedTo` and puts a symbolic link to `linkTarget` at
// its name; then the open goes on as asked. One swap per call.
void swapFolderAtNextOpen(const std::filesystem::path& folder, const std::filesystem::path& movedTo,
                          const std::filesystem::path& linkTarget, const std::string& fileName);

}  // namespace apptest
