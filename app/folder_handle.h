// A folder that files are opened relative to. Its descriptor is taken once,
// so a rename of the folder, or a link put at its old name, does not move
// what is opened through it afterwards.
#pragma once

#include <cerrno>
#include <string>

class FolderHandle {
public:
    // No folder: every open in it fails.
    FolderHandle() = default;
    // The folder that `path` names now.
    static FolderHandle open(const std::string& path);
    // The process's current folder itself, never its name read again.
    static FolderHandle current();

    FolderHandle(FolderHandle&& other) noexcept;
    FolderHandle& operator=(FolderHandle&& other) noexcept;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    ~FolderHandle();

    bool isOpen() const { return descriptor_ != kNone; }
    // The first argument of the *at() calls.
    int descriptor() const { return descriptor_; }
    // Why open() failed, as errno gave it.
    int openError() const { return openError_; }
    // Where `name` lies, for messages only: an absolute name as it stands,
    // a relative one joined to the folder's path.
    std::string displayPathOf(const std::string& name) const;

private:
    static constexpr int kNone = -1;
    void release();

    int descriptor_ = kNone;
    bool owned_ = false;
    int openError_ = ENOENT;
    std::string path_;  // empty for the current folder
};
