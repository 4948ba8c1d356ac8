#include <mivora/MivoraIConfig.h>

std::shared_ptr<MivoraIConfig> MivoraIConfig::config() {
    static std::shared_ptr<MivoraIConfig> config(new MivoraIConfig());
    return config;
}

std::string MivoraIConfig::resourceRoot() const {
    std::lock_guard lock(mutex_);
    return resourceRoot_;
}
void MivoraIConfig::setResourceRoot(const std::string& dir) {
    std::lock_guard lock(mutex_);
    resourceRoot_ = dir;
}
std::string MivoraIConfig::bundleName() const {
    std::lock_guard lock(mutex_);
    return bundleName_;
}
void MivoraIConfig::setBundleName(const std::string& name) {
    std::lock_guard lock(mutex_);
    bundleName_ = name;
}
std::string MivoraIConfig::imageName(const std::string& name) const { return bundleName() + ".bundle/" + name; }
