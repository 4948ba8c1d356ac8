#include "platform/file/PrivateFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace fs = std::filesystem;

namespace platform::file {

int CreatePrivateDirectories(const std::string& path) {
    if (path.empty()) return ENOENT;
    fs::path built;
    for (const auto& part : fs::path(path).lexically_normal()) {
        built /= part;
        if (part.empty() || part == "/" || part == "." || part == "..") continue;
        if (::mkdir(built.c_str(), 0700) == 0) {
            // The umask may have taken bits away, never added any: the mode stays the owner's.
            continue;
        }
        if (errno != EEXIST) return errno;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int CreatePrivateFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

int FolderWriteError(const std::string& path) {
    if (const int e = CreatePrivateDirectories(path)) return e;
    const std::string probe = (fs::path(path) / (".write-check-" + std::to_string(::getpid()))).string();
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    ::close(fd);
    ::unlink(probe.c_str());
    return 0;
}

}  // namespace platform::file
