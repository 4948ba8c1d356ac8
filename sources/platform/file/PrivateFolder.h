// Folders and files the kit makes where the application or the person names: folders as every
// Unix program makes them (mode 0777 less the process's umask), and a folder that is there keeps
// its mode. The kit's own private folders (its fallback home) are made where they are needed.
//
// Threading: plain functions; any thread.
#pragma once

#include <string>

namespace platform::file {

/// Creates `path` and its missing parents, each new one with mode 0777 less the umask; folders
/// that exist are left as they are. 0 when `path` is a folder afterwards, else the errno of the
/// step that failed.
int CreateDirectories(const std::string& path);

/// Whether files can be made and written in the folder `path`, which is created (as above) when
/// missing: 0, or the errno of what failed (creating the folder, or a file in it or its first
/// byte: a full disk gives ENOSPC); the probe file is removed again.
int FolderWriteError(const std::string& path);

}  // namespace platform::file
