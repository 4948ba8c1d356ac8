/*
 * Opens the path once, checks the descriptor it got and wraps that same one in a stdio stream, so
 * the file checked is the file read.
 */
#include "platform/file/UserFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform::file {

std::FILE* OpenRegularFile(const char* path, const char* mode) {
    if (!path || !*path || !mode) {
        errno = EINVAL;
        return nullptr;
    }
    // O_NOCTTY keeps a terminal named by the path from becoming the process's controlling one.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return nullptr;
    }
    // Regular files never block; clear the flag so stdio reads behave as usual.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // On success the stream owns fd; on failure it is still ours to close, and close() may
    // overwrite errno.
    std::FILE* file = ::fdopen(fd, mode);
    if (!file) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return file;
}

}  // namespace platform::file
