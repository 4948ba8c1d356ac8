// One clip of a track: a recorded or imported video, or a photo, with the span used from it.
//
// Threading: not thread-safe; see MivoraJSONModel.h. Created by the project store or the
// application; shared by the track that lists it.
#pragma once

#include <mivora/MivoraJSONModel.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class MIVORA_EXPORT MivoraClip : public MivoraJSONModel {
public:
    static std::shared_ptr<MivoraClip> create();

    int32_t mediaType() const { return mediaType_; }  ///< 0 video, 1 photo
    void setMediaType(int32_t v) { mediaType_ = v; }
    int32_t mediaHeight() const { return mediaHeight_; }
    void setMediaHeight(int32_t v) { mediaHeight_ = v; }
    int32_t mediaWidth() const { return mediaWidth_; }
    void setMediaWidth(int32_t v) { mediaWidth_ = v; }
    const std::optional<std::string>& src() const { return src_; }
    void setSrc(std::optional<std::string> v) { src_ = std::move(v); }
    double startTime() const { return startTime_; }
    void setStartTime(double v) { startTime_ = v; }
    double endTime() const { return endTime_; }
    void setEndTime(double v) { endTime_ = v; }
    double fadeDuration() const { return fadeDuration_; }
    void setFadeDuration(double v) { fadeDuration_ = v; }
    int32_t displayMode() const { return displayMode_; }
    void setDisplayMode(int32_t v) { displayMode_ = v; }
    int32_t rotation() const { return rotation_; }
    void setRotation(int32_t v) { rotation_ = v; }
    double duration() const { return duration_; }
    void setDuration(double v) { duration_ = v; }

protected:
    MivoraClip() = default;
    const mivora::json::FieldTable& fieldTable() const override;

private:
    int32_t mediaType_ = 0;
    int32_t mediaHeight_ = 0;
    int32_t mediaWidth_ = 0;
    std::optional<std::string> src_;
    double startTime_ = 0;
    double endTime_ = 0;
    double fadeDuration_ = 0;
    int32_t displayMode_ = 0;
    int32_t rotation_ = 0;
    double duration_ = 0;
};
