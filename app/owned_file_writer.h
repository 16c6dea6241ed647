// Writing a file that never follows a link: what stands at the name is
// written only when it is a regular file of this user with one link.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app/folder_handle.h"

class OwnedFileWriter {
public:
    enum class Mode {
        Replace,  // cut to zero length once the checks have passed
        Append,
    };

    // Both take `name` relative to `folder` (an absolute name stands
    // alone); `folder` must outlive the writer.

    // Opens `name`, creating it when missing, without following a link and
    // without blocking; anything at the name but a regular file of this
    // user with one link is left alone and the writer is not open.
    static OwnedFileWriter openInPlace(const FolderHandle& folder, const std::string& name, Mode mode);

    // A new file made beside `name` with O_EXCL; commit() puts it at `name`
    // in one step, so a reader sees the old file or the new one. A symlink
    // at `name` is replaced, its target never touched; anything else but a
    // regular file of this user with one link is left alone, and then the
    // writer is not open.
    static OwnedFileWriter replaceByRename(const FolderHandle& folder, const std::string& name);

    OwnedFileWriter(OwnedFileWriter&& other) noexcept;
    OwnedFileWriter& operator=(OwnedFileWriter&& other) noexcept;
    OwnedFileWriter(const OwnedFileWriter&) = delete;
    OwnedFileWriter& operator=(const OwnedFileWriter&) = delete;
    // Closes; an uncommitted replacement is removed.
    ~OwnedFileWriter();

    bool isOpen() const { return fd_ >= 0; }
    // Why the file is not open or a write failed, e.g. "is a FIFO".
    const std::string& error() const { return error_; }
    // Something other than a regular file of this user with one link stood
    // at the name and was left alone.
    bool refused() const { return refused_; }
    // One line on stderr, "<path>: left alone: <why>", when refused.
    void reportRefusal() const;

    // Writes every byte; false (and the writer stays failed) when one did
    // not go out.
    bool write(std::string_view bytes);
    // Closes the file (and puts a replacement at its name); true when
    // every write and the close went through.
    bool commit();

private:
    OwnedFileWriter(const FolderHandle& folder, const std::string& name);
    void fail(const std::string& what);
    void refuse(const std::string& what);
    void release();

    int fd_ = -1;
    int folder_;
    std::string name_;
    std::string displayPath_;
    std::string temporaryName_;  // set for a replacement
    std::string error_;
    bool refused_ = false;
};
