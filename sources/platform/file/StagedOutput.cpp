#include "platform/file/StagedOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace platform::file {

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
    const fs::path target(path);
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    // Hidden, unique to this process and attempt, and as long as the file system allows. A name is
    // never used twice in a process: a writer that removes its partial file itself (a cancelled
    // transcode) and its stage removing it again later must not meet a newer stage's file there.
    static std::atomic<uint64_t> attempts{0};
    std::string stem = target.stem().string();
    if (stem.size() > 96) stem.resize(96);
    const std::string ext = target.extension().string().substr(0, 16);
    for (int tries = 0; tries < 1000; ++tries) {
        const uint64_t n = attempts.fetch_add(1, std::memory_order_relaxed);
        const fs::path temp = dir / ("." + stem + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ext);
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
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
    return true;
}

void StagedOutput::discard() {
    if (temp_.empty()) return;
    ::unlink(temp_.c_str());
    temp_.clear();
}

std::string StagedOutput::reason() const { return error_ ? std::strerror(error_) : std::string(); }

int NoSpaceError(const std::string& path) {
    fs::path dir = fs::path(path).parent_path();
    if (dir.empty()) dir = ".";
    struct statvfs s {};
    if (::statvfs(dir.c_str(), &s) != 0) return 0;
    return s.f_bavail == 0 ? ENOSPC : 0;
}

}  // namespace platform::file
