// Folders and files the kit makes for the person (tasks, segments, its working folders): readable
// by their owner alone, whatever the process's umask.
//
// Threading: plain functions; any thread.
#pragma once

#include <string>

namespace platform::file {

/// Creates `path` and its missing parents, each new one with mode 0700; folders that exist are
/// left as they are. 0 when `path` is a folder afterwards, else the errno of the step that failed.
int CreatePrivateDirectories(const std::string& path);

/// Creates `path` as an empty file of mode 0600 unless something is there. 0 or the errno.
int CreatePrivateFile(const std::string& path);

/// Whether files can be made in the folder `path`, which is created (as above) when missing: 0,
/// or the errno of what failed (creating the folder, or a file in it, which is removed again).
int FolderWriteError(const std::string& path);

}  // namespace platform::file
