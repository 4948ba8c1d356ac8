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
// Temporaries are named ".mivora.<output's stem>.part-<pid>-<n><extension>" (mode 0666 under the
// process's umask, as every program makes files), and the stage holds a lock on its file while it
// lives, taken before the name is seen: the file is made unnamed (O_TMPFILE), locked, then linked
// to its name; where the file system cannot, it is made with O_EXCL and locked at once. The
// leading ".mivora." is the kit's mark: no name without it is ever taken for a temporary. A
// process killed while writing leaves its temporaries behind: open() removes those of its output
// (the same stem, with the output's extension or a scratch file's) whose process no longer runs
// (no process has the pid of the name, and the file's lock can be taken, which covers a process of
// another pid namespace sharing the folder; a lock that cannot be tried, on a file system without
// locks, keeps the file). Nothing but regular files of exactly that pattern owned by this user is
// ever removed. The folder is read for that once per output and process while no other process's
// temporary of it is there.
//
// A commit makes the file durable: the temporary is synced before it is renamed and the folder
// after. A file it replaces passes its permission bits on to the new one.
//
// Threading: one object per output, used by one thread at a time; nothing else is shared.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace platform::file {

class StagedOutput {
public:
    StagedOutput() = default;
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;
    /// Removes a temporary that was neither committed nor discarded.
    ~StagedOutput() { discard(); }

    /// What open() does with the temporaries killed processes left for the same output.
    enum class Leftovers {
        kRemove,  ///< removes them (see above)
        kLeave,   ///< a name never used before (a fresh UUID): there can be none
    };
    /// Creates an empty temporary beside `path` for the writer, after removing the temporaries
    /// that killed processes left for that output. False (error() and reason() set, nothing
    /// created) when the output cannot be written there.
    bool open(const std::string& path, Leftovers leftovers = Leftovers::kRemove);
    /// Creates an intermediate file of the writer's own beside `output`, with `extension` (".m4a";
    /// empty: the output's). It is never committed: discard() or the destructor removes it.
    bool openScratch(const std::string& output, const std::string& extension = {});
    /// Syncs the temporary, gives it the mode of a file it replaces, renames it over the output
    /// and syncs the folder; false (error() set, the temporary removed) when the sync or the
    /// rename fails.
    bool commit();
    /// As commit(), but to `path`, which is never replaced: false with error() EEXIST when a file is
    /// there (the temporary stays, for another name), or false with the temporary removed when
    /// another step fails. The folder must be the temporary's.
    bool commitNew(const std::string& path);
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
    /// create() where no unnamed file can be made: the name made with O_EXCL, then locked. Closes
    /// `dirFd`.
    bool createNamed(int dirFd, const std::filesystem::path& dir, const std::string& stem, const std::string& ext);
    /// Syncs the temporary (giving it the mode of the file at path_ when `keepMode`); false with
    /// the temporary removed when it cannot be.
    bool syncTemporary(bool keepMode);
    /// The temporary has its name: lets go of it and syncs the folder.
    void committed();

    std::string path_, temp_;
    int error_ = 0;
    int lock_ = -1;  ///< holds the temporary's lock while it is ours
};

/// Removes from `folder` the temporaries of stages whose process no longer runs (see above) made
/// for an output that `ours` accepts: it is given the output's name as the temporary carries it
/// ("<stem><extension>"). Returns how many went; `others`, when given, counts the temporaries
/// that `ours` accepted and that stay (another process's that runs, or this one's).
int RemoveStaleTemporaries(const std::string& folder, const std::function<bool(const std::string& output)>& ours,
                           int* others = nullptr);

/// The name of the temporary `n` of this process for an output named "<stem><extension>"
/// (exposed for the tests, which make decoys with it).
std::string TemporaryName(const std::string& stem, const std::string& extension, long pid, unsigned long long n);

/// Copies the file `from` into `to` (created, or emptied first), checking every read, every
/// write and the close: 0, or the errno of the step that failed. A full disk gives ENOSPC, where
/// the kernel's own file copy can answer EIO.
int CopyFileContents(const std::string& from, const std::string& to);

}  // namespace platform::file
