#include "platform/file/StagedOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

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
