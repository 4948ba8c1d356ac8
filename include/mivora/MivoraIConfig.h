// The process-wide configuration of the packaged screens (only what the kit's helpers use).
//
// Threading: config() may be called from any thread; set the bundle name before the screens run.
#pragma once

#include <mivora/MivoraExport.h>

#include <memory>
#include <mutex>
#include <string>

class MIVORA_EXPORT MivoraIConfig {
public:
    /// The one instance, made on first use.
    static std::shared_ptr<MivoraIConfig> config();

    /// Directory the resource bundles live in (default: the working directory).
    std::string resourceRoot() const;
    void setResourceRoot(const std::string& dir);
    /// Name of the resource bundle (default "MivoraResource").
    std::string bundleName() const;
    void setBundleName(const std::string& name);
    /// "<bundle>.bundle/<name>".
    std::string imageName(const std::string& name) const;

private:
    MivoraIConfig() = default;
    mutable std::mutex mutex_;
    std::string resourceRoot_;
    std::string bundleName_ = "MivoraResource";
};
