#include "platform/file/StagedOutput.h"

#include "common/Log.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace platform::file {

namespace {

/// The kit's mark: every temporary's name begins with it.
constexpr std::string_view kMark = ".mivora.";
constexpr std::string_view kPart = ".part-";
/// The extensions the writers give their scratch files besides the output's own (the music's cut).
constexpr std::string_view kScratchExtensions[] = {".m4a"};

struct ParsedName {
    pid_t pid = 0;
    std::string output;  ///< "<stem><extension>"
};

/// The parts of a temporary's name ".mivora.<stem>.part-<pid>-<n><extension>"; pid 0 when the
/// name is not one. The extension is what follows <n>: nothing, or one dot and what is not a dot.
ParsedName ParseTemporary(const std::string& name) {
    ParsedName parsed;
    if (name.compare(0, kMark.size(), kMark) != 0) return parsed;
    const size_t mark = name.rfind(kPart);
    if (mark == std::string::npos || mark <= kMark.size()) return parsed;
    size_t at = mark + kPart.size();
    const auto digits = [&](uint64_t& value) {
        const size_t first = at;
        value = 0;
        while (at < name.size() && name[at] >= '0' && name[at] <= '9' && at - first < 19) value = value * 10 + uint64_t(name[at++] - '0');
        return at > first && (name[first] != '0' || at == first + 1);
    };
    uint64_t pid = 0, n = 0;
    if (!digits(pid) || at >= name.size() || name[at++] != '-' || !digits(n)) return parsed;
    const std::string extension = name.substr(at);
    if (!extension.empty() && (extension[0] != '.' || extension.size() > 16 || extension.find('.', 1) != std::string::npos))
        return parsed;
    if (pid == 0 || pid > uint64_t(std::numeric_limits<pid_t>::max())) return parsed;
    parsed.pid = pid_t(pid);
    parsed.output = name.substr(kMark.size(), mark - kMark.size()) + extension;
    return parsed;
}

/// Whether the temporary `name` in the folder `dirFd` was left by a process that has gone: its
/// pid names no process, and no one holds the file's lock.
bool IsStale(int dirFd, const std::string& name, pid_t pid) {
    if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) return false;
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

/// The stem and extension a stage of `path` uses: a temporary's own output's, beside another
/// stage's temporary (a cut of the music for a staged output: ".mivora.out.part-1-2.m4a", not
/// ".mivora..mivora.out.part-1-1.part-1-2.m4a").
std::pair<std::string, std::string> StemAndExtension(const fs::path& target) {
    std::string stem = target.stem().string();
    std::string extension = target.extension().string();
    if (const ParsedName parsed = ParseTemporary(target.filename().string()); parsed.pid > 0) {
        const fs::path output(parsed.output);
        stem = output.stem().string();
        extension = output.extension().string();
    }
    if (stem.size() > 96) stem.resize(96);
    return {stem, extension.substr(0, 16)};
}

/// Outputs whose folder held no temporary of another process when a stage of them last looked:
/// "<folder>/<stem><extension>". Another look is needless until a process is killed meanwhile,
/// which the next process's look covers.
struct LookedAt {
    std::mutex mu;
    std::set<std::string> outputs;
};

LookedAt& lookedAt() {
    static auto& looked = *new LookedAt();  // never destroyed: stages may open while the process exits
    return looked;
}

/// The count of temporaries this process named.
std::atomic<uint64_t>& Attempts() {
    static std::atomic<uint64_t> attempts{0};
    return attempts;
}

/// Once per process: the temporaries in `folder` cannot be locked (the file system has no locks).
void WarnUnlocked(const std::string& folder, int error) {
    static std::once_flag once;
    std::call_once(once, [&] {
        WK_LOGW("the kit's temporaries in %s cannot be locked (%s): a process that finds one there keeps it\n",
                folder.c_str(), std::strerror(error));
    });
}

void SyncFolder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::string TemporaryName(const std::string& stem, const std::string& extension, long pid, unsigned long long n) {
    return std::string(kMark) + stem + std::string(kPart) + std::to_string(pid) + "-" + std::to_string(n) + extension;
}

int RemoveStaleTemporaries(const std::string& folder, const std::function<bool(const std::string&)>& ours, int* others) {
    if (others) *others = 0;
    const int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return 0;
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return 0;
    }
    int removed = 0;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        const ParsedName parsed = ParseTemporary(name);
        if (parsed.pid <= 0 || !ours(parsed.output)) continue;
        if (IsStale(dirFd, name, parsed.pid) && ::unlinkat(dirFd, name.c_str(), 0) == 0) ++removed;
        else if (others) ++*others;
    }
    ::closedir(dir);
    return removed;
}

bool StagedOutput::open(const std::string& path, Leftovers leftovers) {
    discard();
    path_ = path;
    error_ = 0;
    if (path.empty() || path.find('\0') != std::string::npos) {
        error_ = EINVAL;
        return false;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        error_ = EISDIR;
        return false;
    }
    const fs::path target(path);
    if (leftovers == Leftovers::kRemove) {
        const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
        const auto [stem, extension] = StemAndExtension(target);
        const std::string key = (dir / (stem + extension)).string();
        auto& looked = lookedAt();
        bool clean = false;
        {
            std::lock_guard<std::mutex> l(looked.mu);
            clean = looked.outputs.count(key) > 0;
        }
        if (!clean) {
            int others = 0;
            RemoveStaleTemporaries(
                dir.string(),
                [&](const std::string& output) {
                    if (output == stem + extension) return true;
                    for (const std::string_view scratch : kScratchExtensions)
                        if (output == stem + std::string(scratch)) return true;
                    return false;
                },
                &others);
            // This process's own temporaries are counted too: looked at again while any is there.
            if (others == 0) {
                std::lock_guard<std::mutex> l(looked.mu);
                looked.outputs.insert(key);
            }
        }
    }
    return create(path, target.extension().string());
}

bool StagedOutput::openScratch(const std::string& output, const std::string& extension) {
    discard();
    path_ = output;
    error_ = 0;
    if (output.empty() || output.find('\0') != std::string::npos) {
        error_ = EINVAL;
        return false;
    }
    return create(output, extension.empty() ? fs::path(output).extension().string() : extension);
}

bool StagedOutput::create(const std::string& path, const std::string& extension) {
    const fs::path target(path);
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    // Hidden, unique to this process and attempt, and as long as the file system allows. A name is
    // never used twice in a process: a writer that removes its partial file itself (a cancelled
    // transcode) and its stage removing it again later must not meet a newer stage's file there.
    static std::atomic<uint64_t>& attempts = Attempts();
    const std::string stem = StemAndExtension(target).first;
    const std::string ext = extension.substr(0, 16);
    // The file is made unnamed and locked first, then linked to its name, so that no one ever
    // sees the name without its lock (and takes it for a killed writer's). Where the file system
    // cannot make unnamed files, the name is made at once and locked right after.
    // A handle on the folder that needs no right to read it, as creating a file needs none.
    const int dirFd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        error_ = errno;
        return false;
    }
    const int fd = ::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return createNamed(dirFd, dir, stem, ext);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // No lock here: the named road, which says so.
        ::close(fd);
        return createNamed(dirFd, dir, stem, ext);
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int tries = 0; tries < 1000; ++tries) {
        const uint64_t n = attempts.fetch_add(1, std::memory_order_relaxed);
        const std::string name = TemporaryName(stem, ext, long(::getpid()), n);
        if (::linkat(AT_FDCWD, self.c_str(), dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            lock_ = fd;
            temp_ = (dir / name).string();
            ::close(dirFd);
            return true;
        }
        if (errno != EEXIST) {
            // No /proc, or a file system that cannot give it a name: the named road.
            ::close(fd);
            return createNamed(dirFd, dir, stem, ext);
        }
    }
    ::close(fd);
    ::close(dirFd);
    error_ = EEXIST;
    return false;
}

bool StagedOutput::createNamed(int dirFd, const std::filesystem::path& dir, const std::string& stem,
                               const std::string& ext) {
    static std::atomic<uint64_t>& attempts = Attempts();
    for (int tries = 0; tries < 1000; ++tries) {
        const uint64_t n = attempts.fetch_add(1, std::memory_order_relaxed);
        const std::string name = TemporaryName(stem, ext, long(::getpid()), n);
        const int fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // Held until the file is renamed or removed: while it is, the file is nobody's leftover.
            // A file system without locks keeps the file from every other process's clean-up (their
            // own lock fails as well, which keeps it).
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) WarnUnlocked(dir.string(), errno);
            lock_ = fd;
            temp_ = (dir / name).string();
            ::close(dirFd);
            return true;
        }
        if (errno != EEXIST) {
            error_ = errno;
            ::close(dirFd);
            return false;
        }
    }
    ::close(dirFd);
    error_ = EEXIST;
    return false;
}

bool StagedOutput::syncTemporary(bool keepMode) {
    if (temp_.empty()) {
        if (error_ == 0) error_ = ENOENT;
        return false;
    }
    // Synced through a descriptor of its own: a writer may have made the file anew at the name.
    const int fd = ::open(temp_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        error_ = errno;
        if (fd >= 0) ::close(fd);
        discard();
        return false;
    }
    // A file replaced keeps its permissions (an uploader's or a second account's access).
    struct stat st {};
    if (keepMode && ::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);
    ::close(fd);
    return true;
}

void StagedOutput::committed() {
    temp_.clear();
    if (lock_ >= 0) ::close(std::exchange(lock_, -1));
    // The new name is made durable with the folder (the file is in place whatever this says).
    const fs::path dir = fs::path(path_).parent_path();
    SyncFolder(dir.empty() ? "." : dir.string());
}

bool StagedOutput::commit() {
    if (!syncTemporary(true)) return false;
    if (::rename(temp_.c_str(), path_.c_str()) != 0) {
        error_ = errno;
        discard();
        return false;
    }
    committed();
    return true;
}

bool StagedOutput::commitNew(const std::string& path) {
    path_ = path;
    if (!syncTemporary(false)) return false;
    if (::link(temp_.c_str(), path.c_str()) != 0) {
        error_ = errno;
        if (error_ != EEXIST) discard();
        return false;
    }
    ::unlink(temp_.c_str());
    committed();
    return true;
}

void StagedOutput::discard() {
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    if (lock_ >= 0) ::close(std::exchange(lock_, -1));
}

int CopyFileContents(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        const int e = errno;
        ::close(in);
        return e;
    }
    int error = 0;
    std::vector<char> buffer(size_t{1} << 16);
    while (error == 0) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0) error = errno;
            break;
        }
        for (ssize_t done = 0; done < n && error == 0;) {
            const ssize_t w = ::write(out, buffer.data() + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) error = errno;
            else done += w;
        }
    }
    ::close(in);
    if (::close(out) != 0 && error == 0) error = errno;
    return error;
}

std::string StagedOutput::reason() const { return error_ ? std::strerror(error_) : std::string(); }

}  // namespace platform::file
