#include <mivora/MivoraPathManager.h>
#include <mivora/MivoraSDKPath.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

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
    std::lock_guard lock(roots().mutex);
    return roots().resources.empty() ? std::string(MIVORA_RESOURCE_DIR) : roots().resources;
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
