// Output paths that cannot be written, for the tests of every output the kit writes. The failures
// hold for root too (the suites run as root in CI, and root ignores permission bits):
//   kParentIsFile  the output's folder is a regular file (ENOTDIR)
//   kIsDirectory   the output path is an existing, empty directory (EISDIR); it must stay
//   kReadOnly      the folder is a read-only tmpfs (EROFS)
//   kDiskFull      the folder is a tmpfs of one page (ENOSPC once anything is written), or of the
//                  size asked for (a file that fills it exactly, a disk that another writer fills)
// The two mounts (TmpfsMount) are made by a child process in a mount namespace of its own (the test process
// has threads, which unshare(CLONE_NEWNS) refuses) and reached through /proc/<child>/root, so
// nothing is mounted where other programs see it and nothing stays mounted if the test dies.
// Where mounting is not permitted, available() is false and why() says so (GTEST_SKIP with it).
//
// Threading: made and dropped on the test's thread.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace mivora::test {

/// A tmpfs mounted on `dir` by a child process in a mount namespace of its own, with mount
/// `options` ("size=4k,mode=0777"), read-only when asked; reached through folder()
/// (/proc/<child>/root/<dir>). The child unmounts by leaving when this goes. Where mounting is not
/// permitted, available() is false and why() says so.
class TmpfsMount {
public:
    TmpfsMount(const std::filesystem::path& dir, const std::string& options, bool readOnly = false) {
        std::filesystem::create_directories(dir);
        int ready[2], hold[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) {
            why_ = "no pipe";
            return;
        }
        const std::string target = dir.string();
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Only system calls between fork and _exit: the parent's other threads are not here.
            ::close(ready[0]);
            ::close(hold[1]);
            char ok = 0;
            if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                ::mount("tmpfs", target.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, options.c_str()) == 0)
                ok = 1;
            (void)!::write(ready[1], &ok, 1);
            char c;
            while (ok && ::read(hold[0], &c, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        hold_ = hold[1];
        child_ = pid;
        char ok = 0;
        if (pid < 0 || ::read(ready[0], &ok, 1) != 1 || !ok) why_ = "mounting a tmpfs in a mount namespace is not permitted here";
        ::close(ready[0]);
        if (pid > 0) folder_ = std::filesystem::path("/proc/" + std::to_string(pid) + "/root") / dir.relative_path();
    }
    ~TmpfsMount() {
        if (hold_ >= 0) ::close(hold_);
        if (child_ > 0) {
            int status = 0;
            ::waitpid(child_, &status, 0);
        }
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool available() const { return why_.empty(); }
    const std::string& why() const { return why_; }
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    std::string why_;
    pid_t child_ = -1;
    int hold_ = -1;
};

/// A small disk: a tmpfs of `bytes` whose free space a test sets with a filler file, as another
/// program filling the disk would. The filler's own name is filler().
class SmallDisk {
public:
    SmallDisk(const std::filesystem::path& dir, size_t bytes)
        : mount_(dir, "size=" + std::to_string(bytes) + ",mode=0777") {}
    bool available() const { return mount_.available(); }
    const std::string& why() const { return mount_.why(); }
    const std::filesystem::path& folder() const { return mount_.folder(); }
    std::filesystem::path filler() const { return mount_.folder() / ".filler"; }

    /// Fills every free byte: true once a write of the filler is refused for want of space.
    bool fill() {
        const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        static const std::vector<char> block(64 * 1024, 'f');
        bool full = false;
        for (;;) {
            const ssize_t n = ::write(fd, block.data(), block.size());
            if (n > 0) continue;
            full = n < 0 && errno == ENOSPC;
            break;
        }
        // Pages part-filled at the end: single bytes until none is taken.
        while (full && ::write(fd, block.data(), 1) == 1) {
        }
        ::close(fd);
        return full;
    }
    /// Leaves `bytes` free (rounded to pages) by giving them back from the filler.
    bool leave(size_t bytes) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(filler(), ec);
        if (ec || size < bytes) return false;
        std::filesystem::resize_file(filler(), size - bytes, ec);
        return !ec;
    }
    /// Gives every byte of the filler back.
    void empty() {
        std::error_code ec;
        std::filesystem::remove(filler(), ec);
    }

private:
    TmpfsMount mount_;
};

enum class OutputFailure { kParentIsFile, kIsDirectory, kReadOnly, kDiskFull };

inline const char* OutputFailureName(OutputFailure f) {
    switch (f) {
        case OutputFailure::kParentIsFile: return "ParentIsFile";
        case OutputFailure::kIsDirectory: return "IsDirectory";
        case OutputFailure::kReadOnly: return "ReadOnly";
        case OutputFailure::kDiskFull: return "DiskFull";
    }
    return "?";
}

/// The system's words for the errno a failure of `f` gives, which an error line should carry.
inline std::string OutputFailureReason(OutputFailure f) {
    switch (f) {
        case OutputFailure::kParentIsFile: return std::strerror(ENOTDIR);
        case OutputFailure::kIsDirectory: return std::strerror(EISDIR);
        case OutputFailure::kReadOnly: return std::strerror(EROFS);
        case OutputFailure::kDiskFull: return std::strerror(ENOSPC);
    }
    return "";
}

class FailingOutput {
public:
    /// An output named `name` under `scratch` that fails as `kind` says; a kDiskFull tmpfs holds
    /// `diskBytes` (rounded up to whole pages).
    FailingOutput(const std::filesystem::path& scratch, OutputFailure kind, const std::string& name,
                  std::uintmax_t diskBytes = 4096)
        : kind_(kind), diskBytes_(diskBytes) {
        namespace fs = std::filesystem;
        switch (kind) {
            case OutputFailure::kParentIsFile:
                std::ofstream(scratch / "blocker") << "a file where a folder should be";
                folder_ = scratch / "blocker";
                path_ = folder_ / name;
                return;
            case OutputFailure::kIsDirectory:
                folder_ = scratch;
                path_ = scratch / name;
                fs::create_directories(path_);
                return;
            case OutputFailure::kReadOnly:
            case OutputFailure::kDiskFull:
                mount_ = std::make_unique<TmpfsMount>(scratch / "mount", "size=" + std::to_string(diskBytes_) + ",mode=0777",
                                                      kind == OutputFailure::kReadOnly);
                why_ = mount_->why();
                folder_ = mount_->folder();
                break;
        }
        if (available()) path_ = folder_ / name;
    }
    FailingOutput(const FailingOutput&) = delete;
    FailingOutput& operator=(const FailingOutput&) = delete;

    bool available() const { return why_.empty(); }
    const std::string& why() const { return why_; }
    /// The output path to hand to the kit.
    const std::filesystem::path& path() const { return path_; }
    /// The folder the output would be in (a file for kParentIsFile).
    const std::filesystem::path& folder() const { return folder_; }
    /// The names in folder(), which should hold nothing the kit left (for kIsDirectory, the
    /// directory at the path is the one name expected).
    std::vector<std::string> folderNames() const {
        std::vector<std::string> names;
        std::error_code ec;
        if (!std::filesystem::is_directory(folder_, ec)) return names;
        for (const auto& e : std::filesystem::directory_iterator(folder_, ec)) names.push_back(e.path().filename().string());
        return names;
    }

    /// What a failed write left behind: empty when the path holds nothing new (a directory that
    /// was there stays, empty) and its folder holds no other name.
    std::string leftovers() const {
        namespace fs = std::filesystem;
        std::error_code ec;
        std::vector<std::string> names = folderNames();
        if (kind_ == OutputFailure::kIsDirectory) {
            if (!fs::is_directory(path_, ec) || !fs::is_empty(path_, ec)) return "the directory at the path changed";
            std::erase(names, path_.filename().string());
        } else if (fs::exists(path_, ec)) {
            return "a file at the path";
        }
        std::string left;
        for (const auto& n : names) left += " " + n;
        return left.empty() ? left : "beside the path:" + left;
    }

private:
    OutputFailure kind_;
    std::uintmax_t diskBytes_;
    std::filesystem::path path_, folder_;
    std::string why_;
    std::unique_ptr<TmpfsMount> mount_;  ///< the read-only and full cases
};

}  // namespace mivora::test
