// Opening files that callers name (stands beneath every reader of a caller's path: media,
// pictures, packages, project files).
//
// A path handed in by an application can name anything: a FIFO, a device, a socket or a
// directory. Opening a FIFO for reading blocks until some other process writes to it, which would
// hang the calling entry point for ever. Everything that reads a caller's file goes through here
// and gets only regular files (symbolic links are followed), without ever blocking in the open.
//
// Threading: every function may be called from any thread; nothing is shared.
#pragma once

#include <cstdio>

namespace platform::file {

/// Opens `path` for reading with stdio `mode` ("r" or "rb") when it is a regular file. The file is
/// opened without blocking and checked on the open descriptor, so a FIFO or device never blocks
/// the caller. Returns null (errno set) for a null or empty path, a file that cannot be opened and
/// anything that is not a regular file (errno EINVAL). The caller closes the result.
std::FILE* OpenRegularFile(const char* path, const char* mode);

}  // namespace platform::file
