#include <mivora/MivoraPathManager.h>
#include <mivora/MivoraSDKPath.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "sdk/support/ResourceDirectory.h"
#include "sdk/support/Uuid.h"

namespace fs = std::filesystem;

namespace {

struct Roots {
    std::mutex mutex;
    std::string home, documents, caches, resources;
};

Roots& roots() {
    // Never destroyed: work on the global queue may ask for a path while the process exits.
    static Roots* r = new Roots();
    return *r;
}

std::string join(const std::string& a, const std::string& b) { return (fs::path(a) / b).string(); }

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
    const char* env = std::getenv("HOME");
    return env && *env ? env : "/tmp";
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
    fs::remove_all(path, ec);
    fs::create_directories(path, ec);
}

std::string MivoraPathManager::uuidString() { return mivora::support::NewUuidString(); }

std::string mivoraSDKRootDir() {
    std::string dir = join(MivoraPathManager::rootPath(), "com.tolvek.sdk");
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
}
std::string tailWaterMarkPath() { return join(mivoraSDKRootDir(), "tail.png"); }
std::string waterMarkPath() { return join(mivoraSDKRootDir(), "watermark.png"); }
std::string dubTempPath() { return join(mivoraSDKRootDir(), "dub.mp4"); }
std::string dubMusicTempPath() { return join(mivoraSDKRootDir(), "dubmusic.m4a"); }
