// Statistics the video encoder reports for a recording, in the encoder's own units.
//
// Threading: a plain value object; not thread-safe. Shared by std::shared_ptr.
#pragma once

#include <mivora/MivoraExport.h>

#include <cstdint>
#include <memory>

// Carries a set of whole-number figures from whoever fills them in to whoever reads them. Setters
// store what they are given, with no range check and no link between fields, so they may be called
// in any order.
class MIVORA_EXPORT MivoraVideoEncoderInfo {
public:
    static std::shared_ptr<MivoraVideoEncoderInfo> create();

    int64_t encoderType() const { return encoderType_; }
    void setEncoderType(int64_t v) { encoderType_ = v; }
    int64_t width() const { return width_; }
    void setWidth(int64_t v) { width_ = v; }
    int64_t height() const { return height_; }
    void setHeight(int64_t v) { height_ = v; }
    int64_t duration() const { return duration_; }
    void setDuration(int64_t v) { duration_ = v; }
    int64_t fps() const { return fps_; }
    // Takes whole numbers: a rate of 29.97 passed here converts to 29.
    void setFps(int64_t v) { fps_ = v; }
    int64_t bitrateDiff() const { return bitrateDiff_; }
    void setBitrateDiff(int64_t v) { bitrateDiff_ = v; }
    int64_t keyframeDelay() const { return keyframeDelay_; }
    void setKeyframeDelay(int64_t v) { keyframeDelay_ = v; }
    int64_t avgUseTime() const { return avgUseTime_; }
    void setAvgUseTime(int64_t v) { avgUseTime_ = v; }
    int64_t maxCacheFrame() const { return maxCacheFrame_; }
    void setMaxCacheFrame(int64_t v) { maxCacheFrame_ = v; }

private:
    // Private, so outside code starts from create(); std::make_shared cannot reach it.
    MivoraVideoEncoderInfo() = default;
    // The defaulted constructor relies on these initialisers; a 0 read back may mean the field was
    // never set.
    int64_t encoderType_ = 0;
    int64_t width_ = 0;
    int64_t height_ = 0;
    int64_t duration_ = 0;
    int64_t fps_ = 0;
    int64_t bitrateDiff_ = 0;
    int64_t keyframeDelay_ = 0;
    int64_t avgUseTime_ = 0;
    int64_t maxCacheFrame_ = 0;
};
