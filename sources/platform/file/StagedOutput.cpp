#include "platform/file/StagedOutput.h"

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
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace platform::file {

namespace {

/// The process id in a temporary's name ".<stem>.part-<pid>-<n><extension>", or 0 when the name
/// is not one.
pid_t PidOfTemporary(const std::string& name) {
    if (name.size() < 2 || name[0] != '.') return 0;
    const size_t mark = name.rfind(".part-");
    if (mark == std::string::npos || mark == 0) return 0;
    size_t at = mark + 6;
    const auto digits = [&](uint64_t& value) {
        const size_t first = at;
        value = 0;
        while (at < name.size() && name[at] >= '0' && name[at] <= '9' && at - first < 19) value = value * 10 + uint64_t(name[at++] - '0');
        return at > first;
    };
    uint64_t pid = 0, n = 0;
    if (!digits(pid) || at >= name.size() || name[at++] != '-' || !digits(n)) return 0;
    // What follows is the extension: nothing, or a dot and at most 15 more characters.
    const std::string rest = name.substr(at);
    if (!rest.empty() && (rest[0] != '.' || rest.size() > 16)) return 0;
    if (pid == 0 || pid > uint64_t(std::numeric_limits<pid_t>::max())) return 0;
    return pid_t(pid);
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

}  // namespace

int RemoveStaleTemporaries(const std::string& folder) {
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
        const pid_t pid = PidOfTemporary(name);
        if (pid > 0 && IsStale(dirFd, name, pid) && ::unlinkat(dirFd, name.c_str(), 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

bool StagedOutput::open(const std::string& path) {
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
    const fs::path dir = fs::path(path).parent_path();
    RemoveStaleTemporaries(dir.empty() ? "." : dir.string());
    return create(path, fs::path(path).extension().string());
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
    static std::atomic<uint64_t> attempts{0};
    std::string stem = target.stem().string();
    // Beside another stage's temporary (a cut of the music for a staged output), the output's
    // own name: ".out.part-1-2.m4a", not "..out.part-1-1.part-1-2.m4a".
    if (const std::string name = target.filename().string(); PidOfTemporary(name) > 0)
        stem = name.substr(1, name.rfind(".part-") - 1);
    if (stem.size() > 96) stem.resize(96);
    const std::string ext = extension.substr(0, 16);
    for (int tries = 0; tries < 1000; ++tries) {
        const uint64_t n = attempts.fetch_add(1, std::memory_order_relaxed);
        const fs::path temp = dir / ("." + stem + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ext);
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // Held until the file is renamed or removed: while it is, the file is nobody's leftover.
            ::flock(fd, LOCK_EX | LOCK_NB);
            lock_ = fd;
            temp_ = temp.string();
            return true;
        }
        if (errno != EEXIST) {
            error_ = errno;
            return false;
        }
    }
    error_ = EEXIST;
    return false;
}

bool StagedOutput::commit() {
    if (temp_.empty()) {
        if (error_ == 0) error_ = ENOENT;
        return false;
    }
    if (::rename(temp_.c_str(), path_.c_str()) != 0) {
        error_ = errno;
        discard();
        return false;
    }
    temp_.clear();
    if (lock_ >= 0) ::close(std::exchange(lock_, -1));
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
