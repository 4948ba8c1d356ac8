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
// A writer's intermediate files (a join before its dub, the cut of the music, a transcode's cache)
// are stages that are never committed (openScratch()): they live beside the output, are named like
// its temporaries and go the same way, so that two writers never share one and a finish needs no
// folder but the output's.
//
// Temporaries are named ".<output's stem>.part-<pid>-<n><extension>", and the stage holds a lock
// on its file while it lives. A process killed while writing leaves its temporaries behind: open()
// removes those of its folder whose process no longer runs (no process has the pid of the name,
// and no one holds the file's lock, which covers a process of another pid namespace sharing the
// folder). Nothing but regular files of that pattern owned by this user is ever removed.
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

    /// Creates an empty temporary beside `path` for the writer, after removing the temporaries
    /// that killed processes left in that folder. False (error() and reason() set, nothing
    /// created) when the output cannot be written there.
    bool open(const std::string& path);
    /// Creates an intermediate file of the writer's own beside `output`, with `extension` (".m4a";
    /// empty: the output's). It is never committed: discard() or the destructor removes it.
    bool openScratch(const std::string& output, const std::string& extension = {});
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
    bool create(const std::string& path, const std::string& extension);

    std::string path_, temp_;
    int error_ = 0;
    int lock_ = -1;  ///< holds the temporary's lock while it is ours
};

/// Removes from `folder` the temporaries of stages whose process no longer runs (see above).
/// Returns how many went.
int RemoveStaleTemporaries(const std::string& folder);

/// Copies the file `from` into `to` (created, or emptied first), checking every read, every
/// write and the close: 0, or the errno of the step that failed. A full disk gives ENOSPC, where
/// the kernel's own file copy can answer EIO.
int CopyFileContents(const std::string& from, const std::string& to);

}  // namespace platform::file
