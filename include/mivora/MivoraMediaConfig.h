// The job a packaged screen works on and fills in: source, trimmed range, output file and size,
// duration limits and encoder settings. It owns the output-size arithmetic: the even-size rule,
// the rotation-aware size and the nearest standard ratio.
//
// Ratio indices of mediaRatio(): 0 9:16, 1 3:4, 2 1:1, 3 4:3, 4 16:9 (width over height).
//
// Threading: a plain object, used on the main thread; not thread-safe. Shared by
// std::shared_ptr: the screens fill in the object the facade gave them.
#pragma once

#include <mivora/MivoraExport.h>
#include <mivora/MivoraGeometry.h>
#include <mivora/MivoraImage.h>
#include <mivora/MivoraSDKColor.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class MIVORA_EXPORT MivoraMediaConfig {
public:
    /// fps 25, gop 5, videoQuality 1, backgroundColor black; everything else 0, empty or false.
    static std::shared_ptr<MivoraMediaConfig> create();
    /// A new job with these fields set (encodeMode stays 0).
    static std::shared_ptr<MivoraMediaConfig> cutConfigWithOutputPath(
        const std::string& outputPath, MivoraSize outputSize, double minDuration, double maxDuration,
        int64_t cutMode, int64_t videoQuality, int32_t fps, int32_t gop);
    /// A new job with these fields set, `encode` going to encodeMode.
    static std::shared_ptr<MivoraMediaConfig> recordConfigWithOutpusPath(
        const std::string& outputPath, MivoraSize outputSize, double minDuration, double maxDuration,
        int64_t videoQuality, int64_t encode, int32_t fps, int32_t gop);

    /// Keeps the width and makes the height ceil(width / ratio), the quotient rounded to single
    /// precision first, then applies evenOutputSize(); returns the new outputSize. A ratio that
    /// is not finite and positive leaves the size as it is (and returns it).
    MivoraSize updateVideoSizeWithRatio(double ratio);
    /// Truncates each side toward zero to a 32-bit integer, then to the even number toward zero
    /// (853.9 -> 852, -3 -> -2), and stores the results. NaN becomes 0; values beyond the 32-bit
    /// range (infinities included) are clamped into it first.
    void evenOutputSize();
    /// evenOutputSize(), then the size as displayed: width and height swapped when videoRotate is
    /// 90 or 270.
    MivoraSize fixedSize();
    /// The nearest standard ratio to fixedSize()'s width over height (single precision); a tie
    /// goes to the larger ratio. A height of 0 gives 4.
    int64_t mediaRatio();

    const std::string& sourcePath() const { return sourcePath_; }
    void setSourcePath(const std::string& v) { sourcePath_ = v; }
    /// Seconds.
    double sourceDuration() const { return sourceDuration_; }
    void setSourceDuration(double v) { sourceDuration_ = v; }
    /// The recording screen writes back the path the recorder really uses.
    const std::string& outputPath() const { return outputPath_; }
    void setOutputPath(const std::string& v) { outputPath_ = v; }
    /// Pixels.
    MivoraSize outputSize() const { return outputSize_; }
    void setOutputSize(MivoraSize v) { outputSize_ = v; }
    /// Trimmed range of the source, seconds.
    double startTime() const { return startTime_; }
    void setStartTime(double v) { startTime_ = v; }
    double endTime() const { return endTime_; }
    void setEndTime(double v) { endTime_ = v; }
    /// Allowed length of the result, seconds.
    double minDuration() const { return minDuration_; }
    void setMinDuration(double v) { minDuration_ = v; }
    double maxDuration() const { return maxDuration_; }
    void setMaxDuration(double v) { maxDuration_ = v; }
    int64_t cutMode() const { return cutMode_; }
    void setCutMode(int64_t v) { cutMode_ = v; }
    int64_t videoQuality() const { return videoQuality_; }
    void setVideoQuality(int64_t v) { videoQuality_ = v; }
    int64_t encodeMode() const { return encodeMode_; }
    void setEncodeMode(int64_t v) { encodeMode_ = v; }
    int32_t fps() const { return fps_; }
    void setFps(int32_t v) { fps_ = v; }
    int32_t gop() const { return gop_; }
    void setGop(int32_t v) { gop_ = v; }
    int32_t bitrate() const { return bitrate_; }
    void setBitrate(int32_t v) { bitrate_ = v; }
    /// The source as a media file; empty when none.
    const std::string& avAsset() const { return avAsset_; }
    void setAvAsset(const std::string& v) { avAsset_ = v; }
    /// The source's identifier in the photo library, set when a photo was picked; empty when none.
    const std::string& phAsset() const { return phAsset_; }
    void setPhAsset(const std::string& v) { phAsset_ = v; }
    /// The picked photo; null when none.
    const std::shared_ptr<const MivoraImage>& phImage() const { return phImage_; }
    void setPhImage(std::shared_ptr<const MivoraImage> v) { phImage_ = std::move(v); }
    /// Drop the source's sound.
    bool videoOnly() const { return videoOnly_; }
    void setVideoOnly(bool v) { videoOnly_ = v; }
    /// Rotation of the source in degrees: 0, 90, 180 or 270.
    int32_t videoRotate() const { return videoRotate_; }
    void setVideoRotate(int32_t v) { videoRotate_ = v; }
    /// Fill where the picture does not cover the output; unset fills nothing.
    const std::optional<MivoraColor>& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<MivoraColor> v) { backgroundColor_ = v; }
    bool gpuCrop() const { return gpuCrop_; }
    void setGpuCrop(bool v) { gpuCrop_ = v; }

private:
    MivoraMediaConfig() = default;

    std::string sourcePath_;
    double sourceDuration_ = 0;
    std::string outputPath_;
    MivoraSize outputSize_{};
    double startTime_ = 0, endTime_ = 0, minDuration_ = 0, maxDuration_ = 0;
    int64_t cutMode_ = 0, videoQuality_ = 1, encodeMode_ = 0;
    int32_t fps_ = 25, gop_ = 5, bitrate_ = 0;
    std::string avAsset_, phAsset_;
    std::shared_ptr<const MivoraImage> phImage_;
    bool videoOnly_ = false;
    int32_t videoRotate_ = 0;
    std::optional<MivoraColor> backgroundColor_ = MivoraColor{0, 0, 0, 1};
    bool gpuCrop_ = false;
};
