// Base of every effect: a path, an icon, a name and a process-wide effect id.
//
// Threading: an effect is not thread-safe; use it from one thread at a time. Effect ids are
// handed out atomically, so effects may be created on several threads at once. Ownership:
// effects are held by std::shared_ptr; the project and the recorder share them.
#pragma once

#include <mivora/MivoraJSONModel.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class MIVORA_EXPORT MivoraEffect : public MivoraJSONModel {
public:
    /// A new effect with a fresh id.
    static std::shared_ptr<MivoraEffect> create();
    /// A new effect with a fresh id, `path`, icon `path`/"icon.png" and name the last path
    /// component ("dir/" names the effect "dir").
    static std::shared_ptr<MivoraEffect> createWithFile(const std::string& path);

    /// Gives the effect the next id of the process-wide counter (which starts at 65536).
    void updateVid();
    int32_t effectVid() const { return vid_; }

    int32_t vid() const { return vid_; }
    void setVid(int32_t v) { vid_ = v; }
    const std::optional<std::string>& path() const { return path_; }
    void setPath(std::optional<std::string> v) { path_ = std::move(v); }
    const std::optional<std::string>& icon() const { return icon_; }
    void setIcon(std::optional<std::string> v) { icon_ = std::move(v); }
    const std::optional<std::string>& name() const { return name_; }
    void setName(std::optional<std::string> v) { name_ = std::move(v); }

protected:
    /// No id: the creating function decides whether the object gets one.
    MivoraEffect() = default;
    MivoraEffect(const MivoraEffect&) = default;
    const mivora::json::FieldTable& fieldTable() const override;
    /// Sets path, icon and name from `path` as createWithFile describes.
    void setFromFile(const std::string& path);

private:
    int32_t vid_ = 0;
    std::optional<std::string> path_;
    std::optional<std::string> icon_;
    std::optional<std::string> name_;
};
