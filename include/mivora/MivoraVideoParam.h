// Encoding parameters of a project (kept by the project store, copied into "project.json").
//
// Threading: a plain value object; not thread-safe. Shared by std::shared_ptr.
#pragma once

#include <mivora/MivoraExport.h>

#include <cstdint>
#include <memory>

class MIVORA_EXPORT MivoraVideoParam {
public:
    /// All five values 0.
    static std::shared_ptr<MivoraVideoParam> create();
    /// fps 25, gop 0, bitrate 0, videoQuality 1, scaleMode 1.
    static std::shared_ptr<MivoraVideoParam> defaultVideoParam();

    int32_t fps() const { return fps_; }
    void setFps(int32_t v) { fps_ = v; }
    int32_t gop() const { return gop_; }
    void setGop(int32_t v) { gop_ = v; }
    int32_t bitrate() const { return bitrate_; }
    void setBitrate(int32_t v) { bitrate_ = v; }
    int64_t videoQuality() const { return videoQuality_; }
    void setVideoQuality(int64_t v) { videoQuality_ = v; }
    int64_t scaleMode() const { return scaleMode_; }
    void setScaleMode(int64_t v) { scaleMode_ = v; }

private:
    MivoraVideoParam() = default;
    int32_t fps_ = 0;
    int32_t gop_ = 0;
    int32_t bitrate_ = 0;
    int64_t videoQuality_ = 0;
    int64_t scaleMode_ = 0;
};
