#include "platform/file/PrivateFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace fs = std::filesystem;

namespace platform::file {

int CreateDirectories(const std::string& path) {
    if (path.empty()) return ENOENT;
    fs::path built;
    for (const auto& part : fs::path(path).lexically_normal()) {
        built /= part;
        if (part.empty() || part == "/" || part == "." || part == "..") continue;
        if (::mkdir(built.c_str(), 0777) == 0 || errno == EEXIST) continue;
        return errno;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int FolderWriteError(const std::string& path) {
    if (const int e = CreateDirectories(path)) return e;
    // A probe of a name no one has: one that is there (another's, or left by a killed process
    // that had this pid) is not touched.
    std::string probe;
    int fd = -1;
    for (int n = 0; fd < 0 && n < 100; ++n) {
        probe = (fs::path(path) / (".write-check-" + std::to_string(::getpid()) + "-" + std::to_string(n))).string();
        fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return errno;
    }
    if (fd < 0) return EEXIST;
    // An empty file needs no room: a disk that takes no byte fails only at the first one.
    const char byte = 0;
    const int e = ::write(fd, &byte, 1) == 1 ? 0 : errno;
    ::close(fd);
    ::unlink(probe.c_str());
    return e;
}

}  // namespace platform::file
