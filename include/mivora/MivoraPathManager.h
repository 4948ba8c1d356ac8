// Working directories of the kit and of the packaged screens.
//
// Roots: the home directory, Documents (<home>/Documents unless set) and Caches
// (<home>/Library/Caches unless set). Set them once at start-up, before other kit calls; the kit's
// own files follow them. The home, unless set, is $HOME, else the user's entry in the password
// database; where that names no folder the user can write (missing, read-only), the kit works in a
// folder of its own, with one warning: "mivora-<uid>" in the temporary folder ($TMPDIR, else
// /tmp; /tmp when that name in $TMPDIR is another user's), mode 0700, the same folder on every run,
// never one other users share and never $XDG_RUNTIME_DIR (emptied at logout).
// The folders the kit makes under the roots and where the application names (tasks, their
// "video" and "photo", its own folder) are made as every program makes them, mode 0777 less the
// process's umask; a folder that is there keeps its mode.
//
// Threading: any thread; the setters and getters are guarded, but changing a root while work runs
// splits that work between two trees.
#pragma once

#include <mivora/MivoraExport.h>

#include <string>

class MIVORA_EXPORT MivoraPathManager {
public:
    static void setHomeDirectory(const std::string& path);
    static void setDocumentsDirectory(const std::string& path);
    static void setCachesDirectory(const std::string& path);
    static std::string homeDirectory();
    /// Directory of the kit's read-only resources (the packaged screens' "image.bundle", the face
    /// model "face_all_data_130.dat"). Unless set here: the environment variable
    /// MIVORA_RESOURCE_DIR when it is set and not empty; else share/mivora of the install tree
    /// the library was loaded from (found from the library's own file, so any --prefix works);
    /// else the prefix's share/mivora configured at build time. An empty path restores that order.
    static void setResourceDirectory(const std::string& path);
    static std::string resourceDirectory();

    /// The Documents directory. Nothing below creates anything, except clearDir().
    static std::string rootPath();
    /// The Caches directory.
    static std::string cachePath();
    static std::string mivoraRootPath();        ///< rootPath/com.tolvek.demo
    static std::string wkCachePath();           ///< cachePath/com.tolvek.demo
    static std::string compositionRootDir();    ///< mivoraRootPath/composition
    static std::string wkRelativeRootPath();    ///< "Documents/com.tolvek.demo"
    static std::string createRecrodDir();       ///< mivoraRootPath/record
    static std::string createMagicRecordDir();  ///< mivoraRootPath/magicRecord
    static std::string createResourceDir();     ///< mivoraRootPath/VJRes
    static std::string resourceRelativeDir();   ///< wkRelativeRootPath/VJRes
    /// Empties `path`: a folder there loses everything under it and keeps its own mode, owner and
    /// group; anything else there is removed and a folder made in its place (mode 0777 less the
    /// umask), as one is where nothing is. Errors are ignored.
    static void clearDir(const std::string& path);
    static std::string uuidString();
};
