#include <mivora/MivoraPathManager.h>
#include <mivora/MivoraSDKPath.h>

#include <dlfcn.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "common/Log.h"
#include "platform/file/PrivateFolder.h"

#include "sdk/support/ResourceDirectory.h"
#include "sdk/support/Uuid.h"

namespace fs = std::filesystem;

namespace {

struct Roots {
    std::mutex mutex;
    std::string home, documents, caches, resources;
    /// The home found for each environment seen (see FindHome), so that it is looked for once.
    std::map<std::string, std::string> found;
};

Roots& roots() {
    // Never destroyed: work on the global queue may ask for a path while the process exits.
    static Roots* r = new Roots();
    return *r;
}

std::string join(const std::string& a, const std::string& b) { return (fs::path(a) / b).string(); }

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

/// The user's home in the password database, or "".
std::string PasswordHome() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    passwd entry {};
    passwd* found = nullptr;
    while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    return found && found->pw_dir ? found->pw_dir : "";
}

/// 0 when `dir` is a folder this process can make files in, else why not.
int WriteError(const std::string& dir) {
    if (dir.empty() || dir[0] != '/') return ENOENT;
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    return ::access(dir.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

/// `dir` as a folder of this user's alone (mode 0700): made when missing; one that is there must be
/// a real folder (no link) owned by this user, and is closed to others.
bool OwnPrivateFolder(const std::string& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return false;
    return ::access(dir.c_str(), W_OK | X_OK) == 0;
}

/// The kit's own folder standing for a home that cannot be had or written: "mivora-<uid>" in the
/// temporary folder ($TMPDIR, else /tmp; /tmp when that name in $TMPDIR is another's), mode 0700,
/// the same on every run so that the tasks of earlier runs are found again. Never a folder other
/// users can read, nor $XDG_RUNTIME_DIR (a small tmpfs emptied at logout). "" when none can be had.
std::string PrivateHome() {
    const std::string name = "mivora-" + std::to_string(::geteuid());
    std::vector<std::string> roots;
    if (const std::string tmp = Env("TMPDIR"); !tmp.empty() && tmp[0] == '/') roots.push_back(tmp);
    if (roots.empty() || fs::path(roots[0]).lexically_normal() != fs::path("/tmp")) roots.push_back("/tmp");
    for (const std::string& root : roots)
        if (const std::string dir = join(root, name); OwnPrivateFolder(dir)) return dir;
    return "";
}

/// The home when the application set none: $HOME, else the password database's entry; where that
/// names no folder this user can write, a private folder of the user's own (PrivateHome), with one
/// warning. Looked for once per environment.
std::string FindHome(Roots& r) {
    const std::string env = Env("HOME");
    const std::string key = env + '\n' + Env("TMPDIR");
    if (auto it = r.found.find(key); it != r.found.end()) return it->second;
    const std::string home = env.empty() ? PasswordHome() : env;
    std::string chosen = home;
    if (const int e = WriteError(home)) {
        const std::string own = PrivateHome();
        if (!own.empty()) chosen = own;
        WK_LOGW("no writable home folder (%s \"%s\": %s): the kit's files go to %s\n",
                env.empty() ? "the password database's" : "HOME", home.c_str(), std::strerror(e),
                chosen.empty() ? "nowhere" : chosen.c_str());
    }
    r.found[key] = chosen;
    return chosen;
}

}  // namespace

namespace mivora::support {

std::string libraryToResourceDirectory() { return MIVORA_LIB_TO_RESOURCE_DIR; }

std::string installedResourceDirectory(const std::string& library) {
    if (!library.empty()) {
        std::error_code ec;
        const fs::path file = fs::canonical(library, ec);
        if (!ec) {
            const fs::path dir = (file.parent_path() / libraryToResourceDirectory()).lexically_normal();
            if (fs::is_directory(dir, ec)) return dir.string();
            const fs::path built = file.parent_path() / kBuildTreeResourceFolder;
            if (fs::is_directory(built / "image.bundle", ec)) return built.string();
        }
    }
    return MIVORA_INSTALL_RESOURCE_DIR;
}

}  // namespace mivora::support

void MivoraPathManager::setHomeDirectory(const std::string& path) {
    std::lock_guard lock(roots().mutex);
    roots().home = path;
}
void MivoraPathManager::setDocumentsDirectory(const std::string& path) {
    std::lock_guard lock(roots().mutex);
    roots().documents = path;
}
void MivoraPathManager::setCachesDirectory(const std::string& path) {
    std::lock_guard lock(roots().mutex);
    roots().caches = path;
}

void MivoraPathManager::setResourceDirectory(const std::string& path) {
    std::lock_guard lock(roots().mutex);
    roots().resources = path;
}

std::string MivoraPathManager::resourceDirectory() {
    {
        std::lock_guard lock(roots().mutex);
        if (!roots().resources.empty()) return roots().resources;
    }
    if (const char* env = std::getenv(mivora::support::kResourceDirVariable); env && *env) return env;
    // Where this code was loaded from does not change while the process runs.
    // Never destroyed: screens on any thread may still load resources while the process exits.
    static const std::string& installed = *new std::string([] {
        Dl_info info{};
        const bool found = dladdr(reinterpret_cast<const void*>(&mivora::support::installedResourceDirectory), &info) != 0 &&
                           info.dli_fname && *info.dli_fname;
        return mivora::support::installedResourceDirectory(found ? info.dli_fname : "");
    }());
    return installed;
}

std::string MivoraPathManager::homeDirectory() {
    std::lock_guard lock(roots().mutex);
    if (!roots().home.empty()) return roots().home;
    return FindHome(roots());
}

std::string MivoraPathManager::rootPath() {
    {
        std::lock_guard lock(roots().mutex);
        if (!roots().documents.empty()) return roots().documents;
    }
    return join(homeDirectory(), "Documents");
}

std::string MivoraPathManager::cachePath() {
    {
        std::lock_guard lock(roots().mutex);
        if (!roots().caches.empty()) return roots().caches;
    }
    return join(homeDirectory(), "Library/Caches");
}

std::string MivoraPathManager::mivoraRootPath() { return join(rootPath(), "com.tolvek.demo"); }
std::string MivoraPathManager::wkCachePath() { return join(cachePath(), "com.tolvek.demo"); }
std::string MivoraPathManager::compositionRootDir() { return join(mivoraRootPath(), "composition"); }
std::string MivoraPathManager::wkRelativeRootPath() { return "Documents/com.tolvek.demo"; }
std::string MivoraPathManager::createRecrodDir() { return join(mivoraRootPath(), "record"); }
std::string MivoraPathManager::createMagicRecordDir() { return join(mivoraRootPath(), "magicRecord"); }
std::string MivoraPathManager::createResourceDir() { return join(mivoraRootPath(), "VJRes"); }
std::string MivoraPathManager::resourceRelativeDir() { return join(wkRelativeRootPath(), "VJRes"); }

void MivoraPathManager::clearDir(const std::string& path) {
    if (path.empty()) return;
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(path, ec))) {
        // Emptied in place: the folder keeps its mode, owner and group.
        std::vector<fs::path> entries;
        for (const auto& e : fs::directory_iterator(path, ec)) entries.push_back(e.path());
        for (const auto& e : entries) fs::remove_all(e, ec);
        return;
    }
    fs::remove_all(path, ec);
    platform::file::CreateDirectories(path);
}

std::string MivoraPathManager::uuidString() { return mivora::support::NewUuidString(); }

std::string mivoraSDKRootDir() {
    std::string dir = join(MivoraPathManager::rootPath(), "com.tolvek.sdk");
    platform::file::CreateDirectories(dir);
    return dir;
}
std::string tailWaterMarkPath() { return join(mivoraSDKRootDir(), "tail.png"); }
std::string waterMarkPath() { return join(mivoraSDKRootDir(), "watermark.png"); }
std::string dubTempPath() { return join(mivoraSDKRootDir(), "dub.mp4"); }
std::string dubMusicTempPath() { return join(mivoraSDKRootDir(), "dubmusic.m4a"); }
