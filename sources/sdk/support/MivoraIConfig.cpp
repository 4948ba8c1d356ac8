/*
 * Holds the process-wide configuration and resource root behind one lock, and turns image and
 * filter names into paths using the bundle names of a configuration object. A default
 * configuration is made on first use, so config() does not return null.
 */
#include <mivora/MivoraIConfig.h>
#include <mivora/MivoraPathManager.h>

#include <filesystem>
#include <mutex>
#include <system_error>

namespace {

struct Installed {
    std::mutex mutex;
    // May hold a default made by config(); only the installed flag tells whether the application
    // supplied it.
    std::shared_ptr<MivoraIConfig> config;
    bool installed = false;
    std::string resourceRoot;
};

Installed& installedState() {
    // Never destroyed: image lookups on other threads may still read it while the process exits.
    static Installed* state = new Installed();
    return *state;
}

}  // namespace

std::shared_ptr<MivoraIConfig> MivoraIConfig::create() { return std::shared_ptr<MivoraIConfig>(new MivoraIConfig()); }

std::shared_ptr<MivoraIConfig> MivoraIConfig::config() {
    auto& s = installedState();
    std::lock_guard lock(s.mutex);
    if (!s.config) s.config = create();
    return s.config;
}

// Passing null puts a fresh default in place and clears the installed flag.
void MivoraIConfig::setConfig(std::shared_ptr<MivoraIConfig> config) {
    auto& s = installedState();
    std::lock_guard lock(s.mutex);
    s.installed = config != nullptr;
    s.config = config ? std::move(config) : create();
}

bool MivoraIConfig::installed() {
    auto& s = installedState();
    std::lock_guard lock(s.mutex);
    return s.installed;
}

std::string MivoraIConfig::resourceRoot() {
    {
        auto& s = installedState();
        std::lock_guard lock(s.mutex);
        if (!s.resourceRoot.empty()) return s.resourceRoot;
    }
    // Reached when no root is set, after the lock has been released, so the path manager is not
    // called under it.
    return MivoraPathManager::resourceDirectory();
}

void MivoraIConfig::setResourceRoot(const std::string& dir) {
    auto& s = installedState();
    std::lock_guard lock(s.mutex);
    s.resourceRoot = dir;
}

std::string MivoraIConfig::imageName(const std::string& name) const {
    // Without a bundle name the result is empty, not the bare name. With bundle "Kit", "icon"
    // becomes Kit.bundle/icon.
    if (imageBundleName_.empty()) return {};
    return imageBundleName_ + ".bundle/" + name;
}

// Only the bundle directory is checked for existence, not the filter itself, so a returned path
// may name nothing. Without a bundle name the filter is placed directly under the root.
std::optional<std::string> MivoraIConfig::filterPath(const std::string& name) const {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path base = fs::absolute(fs::path(resourceRoot()), ec);
    if (ec) return std::nullopt;
    base = base.lexically_normal();
    if (!filterBundleName_.empty()) {
        base /= filterBundleName_ + ".bundle";
        if (!fs::exists(base, ec)) return std::nullopt;
    }
    return (base / name).string();
}
