// What the packaged recording screen is to produce, as an application asks for it: camera, torch
// and beauty at start, output file, width and ratio indices, duration limits and encoder
// settings. The facade turns it into a MivoraMediaConfig.
//
// Threading: a plain value object; not thread-safe. Shared by std::shared_ptr.
#pragma once

#include <mivora/MivoraExport.h>

#include <cstdint>
#include <memory>
#include <string>

class MIVORA_EXPORT MivoraVideoRecordParam {
public:
    /// Every field at its default.
    static std::shared_ptr<MivoraVideoRecordParam> create();
    /// A default object with `ratio` and `size` set.
    static std::shared_ptr<MivoraVideoRecordParam> recordConfigWithVideoRatio(int64_t ratio, int64_t size);
    /// A default object with all of these set; bitrate stays 0.
    static std::shared_ptr<MivoraVideoRecordParam> recordConfigWithVideoRatio(
        int64_t ratio, int64_t size, int64_t position, int64_t trochMode, bool beautifyStatus,
        int32_t beautifyValue, const std::string& outputPath, double minDuration, double maxDuration,
        int64_t videoQuality, int64_t encodeMode, int32_t fps, int32_t gop);

    /// Camera at start: 0 front (default), 1 back.
    int64_t position() const { return position_; }
    void setPosition(int64_t v) { position_ = v; }
    /// Torch at start: 0 off (default), 1 on, 2 auto.
    int64_t torchMode() const { return torchMode_; }
    void setTorchMode(int64_t v) { torchMode_ = v; }
    /// Beauty filter on at start: true.
    bool beautifyStatus() const { return beautifyStatus_; }
    void setBeautifyStatus(bool v) { beautifyStatus_ = v; }
    /// Beauty strength at start: 80.
    int32_t beautifyValue() const { return beautifyValue_; }
    void setBeautifyValue(int32_t v) { beautifyValue_ = v; }
    /// Final video file: <home>/Documents/mivora_video_record.mp4 (MivoraPathManager's home
    /// directory when the object was made).
    const std::string& outputPath() const { return outputPath_; }
    void setOutputPath(const std::string& v) { outputPath_ = v; }
    /// Width index: 0 360, 1 480, 2 540 (default), 3 720.
    int64_t size() const { return size_; }
    void setSize(int64_t v) { size_ = v; }
    /// Ratio index: 0 3:4 (default), 1 9:16, 2 1:1.
    int64_t ratio() const { return ratio_; }
    void setRatio(int64_t v) { ratio_ = v; }
    /// Shortest recording that may be finished, seconds: 2.
    double minDuration() const { return minDuration_; }
    void setMinDuration(double v) { minDuration_ = v; }
    /// Longest recording, seconds: 30.
    double maxDuration() const { return maxDuration_; }
    void setMaxDuration(double v) { maxDuration_ = v; }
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
    /// Bit rate; 0 (default) leaves the choice to the encoder.
    int32_t bitrate() const { return bitrate_; }
    void setBitrate(int32_t v) { bitrate_ = v; }

private:
    MivoraVideoRecordParam();

    int64_t position_ = 0, torchMode_ = 0;
    bool beautifyStatus_ = true;
    int32_t beautifyValue_ = 80;
    std::string outputPath_;
    int64_t size_ = 2, ratio_ = 0;
    double minDuration_ = 2.0, maxDuration_ = 30.0;
    int64_t videoQuality_ = 1, encodeMode_ = 1;
    int32_t fps_ = 25, gop_ = 5, bitrate_ = 0;
};
