// Background music: the file at path() plays from startTime() for duration() seconds.
//
// Threading and ownership: as MivoraEffect.h.
#pragma once

#include <mivora/MivoraEffect.h>

#include <memory>
#include <string>

class MIVORA_EXPORT MivoraEffectMusic : public MivoraEffect {
public:
    /// A fresh id, startTime 0, duration 360000 s (100 hours).
    static std::shared_ptr<MivoraEffectMusic> create();
    /// create(), then path, icon and name from `path` (see MivoraEffect::createWithFile).
    static std::shared_ptr<MivoraEffectMusic> createWithFile(const std::string& path);
    /// Reads a "music" object of "project.json": no effect id (vid 0), duration 0 unless given;
    /// null when `json` is not a JSON object.
    static std::shared_ptr<MivoraEffectMusic> createWithJSONString(const std::string& json);

    double startTime() const { return startTime_; }
    void setStartTime(double v) { startTime_ = v; }
    double duration() const { return duration_; }
    void setDuration(double v) { duration_ = v; }

    /// "startTime", "duration", then "path", "icon" and "name" (unset ones as "").
    void toDictionary(mivora::json::Out& out) const override;
    /// The generic reader, then path, icon and name from their keys.
    void initWithDictionary(const mivora::json::In* dict) override;
    static std::shared_ptr<MivoraEffectMusic> createWithDictionary(const mivora::json::In& dict);

protected:
    MivoraEffectMusic() = default;
    const mivora::json::FieldTable& fieldTable() const override;

private:
    double startTime_ = 0;
    double duration_ = 0;
};
