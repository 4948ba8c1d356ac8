// Writing a caller's output file so that it is there whole or not at all.
//
// The writer is given a temporary name in the output's own folder (hidden, with the output's
// extension, since writers choose their container by it); once it has finished, the temporary is
// renamed over the output. The writer decides that: only a writer that checked its own writes,
// trailer and close commits (the file system is never asked afterwards whether the disk is full).
// A writer that fails, is cancelled or runs out of space leaves the output path as it was, and
// the temporary is removed. open() tries the folder first, so that an
// output that cannot be written is refused with its reason before any work is done: a folder that
// is missing or is a file (ENOTDIR, ENOENT), read-only (EROFS, EACCES), or an output path that is
// itself a directory (EISDIR).
//
// Threading: one object per output, used by one thread at a time; nothing else is shared.
#pragma once

#include <string>

namespace platform::file {

class StagedOutput {
public:
    StagedOutput() = default;
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;
    /// Removes a temporary that was neither committed nor discarded.
    ~StagedOutput() { discard(); }

    /// Creates an empty temporary beside `path` for the writer. False (error() and reason() set,
    /// nothing created) when the output cannot be written there.
    bool open(const std::string& path);
    /// Renames the temporary over the output; false (error() set, the temporary removed) when the
    /// rename fails.
    bool commit();
    /// Removes the temporary (harmless when there is none).
    void discard();

    const std::string& path() const { return path_; }
    /// Where the writer writes; empty before open() and after commit() or discard().
    const std::string& tempPath() const { return temp_; }
    /// The errno of the failed step, 0 when none failed.
    int error() const { return error_; }
    /// The system's words for error().
    std::string reason() const;

private:
    std::string path_, temp_;
    int error_ = 0;
};

/// Copies the file `from` into `to` (created, or emptied first), checking every read, every
/// write and the close: 0, or the errno of the step that failed. A full disk gives ENOSPC, where
/// the kernel's own file copy can answer EIO.
int CopyFileContents(const std::string& from, const std::string& to);

}  // namespace platform::file
