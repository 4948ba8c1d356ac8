// What the packaged picker and crop screens are to produce, as an application asks for it:
// output file, width and ratio indices, duration limits, crop mode and encoder settings. The
// facade turns it into a MivoraMediaConfig.
//
// Threading: a plain value object; not thread-safe. Shared by std::shared_ptr.
#pragma once

#include <mivora/MivoraExport.h>
#include <mivora/MivoraSDKColor.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class MIVORA_EXPORT MivoraVideoCropParam {
public:
    /// Every field at its default.
    static std::shared_ptr<MivoraVideoCropParam> create();
    /// A default object with `ratio` and `size` set.
    static std::shared_ptr<MivoraVideoCropParam> recordConfigWithVideoRatio(int64_t ratio, int64_t size);
    /// A default object with all of these set.
    static std::shared_ptr<MivoraVideoCropParam> recordConfigWithVideoRatio(
        int64_t ratio, int64_t size, const std::string& outputPath, double minDuration, double maxDuration,
        int64_t cutMode, int64_t videoQuality, int64_t encodeMode, int32_t fps, int32_t gop);

    /// Output file: <home>/Documents/mivora_video_cut.mp4 (MivoraPathManager's home directory
    /// when the object was made).
    const std::string& outputPath() const { return outputPath_; }
    void setOutputPath(const std::string& v) { outputPath_ = v; }
    /// Width index: 0 360, 1 480, 2 540 (default), 3 720.
    int64_t size() const { return size_; }
    void setSize(int64_t v) { size_ = v; }
    /// Ratio index: 0 3:4 (default), 1 9:16, 2 1:1.
    int64_t ratio() const { return ratio_; }
    void setRatio(int64_t v) { ratio_ = v; }
    /// Shortest result, seconds: 2.
    double minDuration() const { return minDuration_; }
    void setMinDuration(double v) { minDuration_ = v; }
    /// Longest result, seconds: 600.
    double maxDuration() const { return maxDuration_; }
    void setMaxDuration(double v) { maxDuration_ = v; }
    /// Crop mode: 0.
    int64_t cutMode() const { return cutMode_; }
    void setCutMode(int64_t v) { cutMode_ = v; }
    /// Encoder quality level: 1.
    int64_t videoQuality() const { return videoQuality_; }
    void setVideoQuality(int64_t v) { videoQuality_ = v; }
    /// Encoder mode: 1.
    int64_t encodeMode() const { return encodeMode_; }
    void setEncodeMode(int64_t v) { encodeMode_ = v; }
    /// Frames per second: 25.
    int32_t fps() const { return fps_; }
    void setFps(int32_t v) { fps_ = v; }
    /// Key-frame interval: 5.
    int32_t gop() const { return gop_; }
    void setGop(int32_t v) { gop_ = v; }
    /// The media file the application picked, kept for it and not carried into the job; empty
    /// (default) when none.
    const std::string& avAsset() const { return avAsset_; }
    void setAvAsset(const std::string& v) { avAsset_ = v; }
    /// Drop the source's sound: false.
    bool videoOnly() const { return videoOnly_; }
    void setVideoOnly(bool v) { videoOnly_ = v; }
    /// Fill where the picture does not cover the output: black; unset fills nothing.
    const std::optional<MivoraColor>& fillBackgroundColor() const { return fillBackgroundColor_; }
    void setFillBackgroundColor(std::optional<MivoraColor> v) { fillBackgroundColor_ = v; }
    /// Crop on the GPU path: false.
    bool gpuCrop() const { return gpuCrop_; }
    void setGpuCrop(bool v) { gpuCrop_ = v; }
    /// Bit rate; 0 (default) leaves the choice to the encoder.
    int32_t bitrate() const { return bitrate_; }
    void setBitrate(int32_t v) { bitrate_ = v; }

private:
    MivoraVideoCropParam();

    std::string outputPath_;
    int64_t size_ = 2, ratio_ = 0;
    double minDuration_ = 2.0, maxDuration_ = 600.0;
    int64_t cutMode_ = 0, videoQuality_ = 1, encodeMode_ = 1;
    int32_t fps_ = 25, gop_ = 5;
    std::string avAsset_;
    bool videoOnly_ = false;
    std::optional<MivoraColor> fillBackgroundColor_ = MivoraColor{0, 0, 0, 1};
    bool gpuCrop_ = false;
    int32_t bitrate_ = 0;
};
