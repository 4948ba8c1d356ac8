// A filter package, or an animation filter applied over a span of the timeline.
//
// Threading and ownership: as MivoraEffect.h.
#pragma once

#include <mivora/MivoraEffect.h>

#include <memory>
#include <string>

class MIVORA_EXPORT MivoraEffectFilter : public MivoraEffect {
public:
    /// A fresh id and no path: stands for "no filter".
    static std::shared_ptr<MivoraEffectFilter> create();
    /// A filter package directory: path, icon "icon.png" inside it, name the directory's name.
    static std::shared_ptr<MivoraEffectFilter> createWithFile(const std::string& path);
    /// Restores an "animationFilters" item (fresh id; "uri", "startTime", "endTime"; icon and
    /// name unset); null when `json` is not a JSON object.
    static std::shared_ptr<MivoraEffectFilter> createWithJSONString(const std::string& json);
    static std::shared_ptr<MivoraEffectFilter> createWithRestore(const mivora::json::In& item);

    float startTime() const { return startTime_; }
    void setStartTime(float v) { startTime_ = v; }
    float endTime() const { return endTime_; }
    void setEndTime(float v) { endTime_ = v; }

    /// Exactly "uri" (null when there is no path), "startTime" and "endTime".
    void toDictionary(mivora::json::Out& out) const override;
    /// The same as a restore: a fresh id and the three item values.
    void initWithDictionary(const mivora::json::In* dict) override;

protected:
    MivoraEffectFilter() = default;
    const mivora::json::FieldTable& fieldTable() const override;

private:
    float startTime_ = 0;
    float endTime_ = 0;
};
