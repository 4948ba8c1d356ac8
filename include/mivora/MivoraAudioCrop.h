// Audio crop: cuts a time range out of the sound of a media file into an audio-only file, through
// one native transcode job (<mivora/native/transcode.h>). The camera recorder cuts the background
// music with it before dubbing the music into the finished recording (MivoraVideoDub).
//
// Inputs: the containers and sound codecs the crop reads (<mivora/MivoraCrop.h>), AAC in ADTS
// frames included. A program or transport stream is read on one clock from its first stamp, across
// a 33-bit clock that wraps and across recordings end to end (the second following the first); an
// input the job cannot read is refused before anything is written, with its listed code below.
//
// The output's extension (any case) names its container:
//   .m4a, .mp4  MP4 with AAC, written by the job;
//   .wav        WAV, 16-bit PCM;
//   .mp3        MP3 (only where the FFmpeg the kit runs on has an MP3 encoder);
//   .aac        ADTS AAC (the job's AAC, copied);
//   .flac       FLAC.
// For WAV, MP3, ADTS and FLAC the job's AAC cut is made beside the output first (a hidden file of
// the cut's own, removed when startCrop() returns) and the output is written from it once the job
// completed; that step is not interrupted by cancel(). Any other extension, or none, is refused
// before anything is written (0x40003061).
//
// startCrop() blocks its caller until the job has ended or the time limit (two minutes) has
// passed, and returns how it ended:
//   0           the output file is complete;
//   a native error code (0x4000300x ...) the job could not be set up (0x40003002: the input has
//               no sound, 0x40003086: the range is not a positive span from 0 on, 0x40003061: the
//               output's extension names no container above, the parser's code for an input that
//               cannot be opened, 0x40003010: a cut is already running) or it failed while
//               running (0x40003086 as well when the job wrote no sound at all; a range
//               shorter than one sound packet still gives its own length of sound; 0x40003062
//               when the WAV, MP3, ADTS or FLAC file could not be written);
//   -1          the job did not end within the limit, or it was cancelled (cancel()) or released
//               (releaseTranscode()) while it ran.
// The output is written under a hidden temporary beside it and takes its name (replacing a file
// there) only when the job completes; a cut that does not complete removes its temporary and
// leaves the path as it was. A path that is a folder is refused before the job starts (0x40003062).
// A job that did not end in time is cancelled and released first.
//
// Threading: configure the crop and call startCrop() on one thread (startCrop() may run on any
// thread, the main queue's included: it waits for the job's threads, not for the main queue).
// cancel() and releaseTranscode() may come from another thread while startCrop() waits. Every
// delegate call arrives on the main queue (<mivora/MivoraMainQueue.h>), after startCrop() has
// signalled: a failure before the job started reaches cropOnError once as well.
//
// Ownership: the crop owns its native job; the delegate is held weakly. startCrop() keeps the
// crop alive while it runs. Dropping the crop releases a job that still exists. After cancel(),
// releaseTranscode() or a time-out the delegate hears nothing more of that cut.
#pragma once

#include <mivora/MivoraExport.h>
#include <mivora/MivoraGeometry.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class MIVORA_EXPORT MivoraAudioCropDelegate {
public:
    virtual ~MivoraAudioCropDelegate() = default;
    /// 0 to 1: the job's whole percent / 100.
    virtual void cropTaskOnProgress(float progress) { (void)progress; }
    /// The output file is complete.
    virtual void cropTaskOnComplete() {}
    /// The cut failed with a native code (the job is already cancelled and released).
    virtual void cropOnError(int32_t code) { (void)code; }
};

class MIVORA_EXPORT MivoraAudioCrop : public std::enable_shared_from_this<MivoraAudioCrop> {
public:
    /// Sound and video kept: trackType 0.
    static constexpr int32_t kTrackVideoAndSound = 0;
    static constexpr int32_t kTrackVideoOnly = 1;
    static constexpr int32_t kTrackSoundOnly = 2;

    /// A crop reporting to `delegate`: fps 25, gop 5, quality 2.
    static std::shared_ptr<MivoraAudioCrop> createWithDelegate(std::weak_ptr<MivoraAudioCropDelegate> delegate);
    ~MivoraAudioCrop();
    MivoraAudioCrop(const MivoraAudioCrop&) = delete;
    MivoraAudioCrop& operator=(const MivoraAudioCrop&) = delete;

    /// Runs the cut and waits for its end (see above).
    int32_t startCrop();
    /// Stops a running cut: startCrop() returns -1 and removes its partial file. Nothing when
    /// idle.
    void cancel();
    /// Frees the native job; a cut still running ends at once (startCrop() returns -1) and no
    /// delegate call follows.
    void releaseTranscode();
    /// The job's scratch file while a cut runs: a hidden file of that cut's own in the output's
    /// folder, removed when startCrop() returns; empty otherwise.
    std::string cachePath();

    std::weak_ptr<MivoraAudioCropDelegate> delegate() const;
    void setDelegate(std::weak_ptr<MivoraAudioCropDelegate> delegate);
    const std::string& inputPath() const { return inputPath_; }
    /// Stores the path and probes the file's tracks: both -> trackType 0, video only -> 1,
    /// sound only -> 2; a file without either (or not media) is logged and leaves trackType as
    /// it was.
    void setInputPath(const std::string& path);
    const std::string& outputPath() const { return outputPath_; }
    void setOutputPath(const std::string& path) { outputPath_ = path; }
    MivoraSize outputSize() const { return outputSize_; }
    void setOutputSize(MivoraSize v) { outputSize_ = v; }
    /// The range to keep, seconds; each goes to the job as value * 1000000 in single precision,
    /// truncated. Times count from the file's start, as players show it: an MPEG program or
    /// transport stream's clock, which may start anywhere, counts from its first stamp.
    float startTime() const { return startTime_; }
    void setStartTime(float v) { startTime_ = v; }
    float endTime() const { return endTime_; }
    void setEndTime(float v) { endTime_ = v; }
    /// Whole seconds of fade.
    int64_t fadeDuration() const { return fadeDuration_; }
    void setFadeDuration(int64_t v) { fadeDuration_ = v; }
    int64_t cropMode() const { return cropMode_; }
    void setCropMode(int64_t v) { cropMode_ = v; }
    /// Truncated to whole pixels for the job.
    MivoraRect rect() const { return rect_; }
    void setRect(MivoraRect v) { rect_ = v; }
    int64_t videoQuality() const { return videoQuality_; }
    void setVideoQuality(int64_t v) { videoQuality_ = v; }
    int32_t fps() const { return fps_; }
    void setFps(int32_t v) { fps_ = v; }
    int32_t gop() const { return gop_; }
    void setGop(int32_t v) { gop_ = v; }
    /// Stored only.
    int32_t encodeMode() const { return encodeMode_; }
    void setEncodeMode(int32_t v) { encodeMode_ = v; }
    MivoraSize size() const { return size_; }
    void setSize(MivoraSize v) { size_ = v; }
    int32_t trackType() const { return trackType_; }
    void setTrackType(int32_t v) { trackType_ = v; }

    bool isCutting() const;
    int64_t handle() const;

private:
    struct Run;
    MivoraAudioCrop() = default;

    int32_t failBeforeStart(const std::shared_ptr<Run>& run, int32_t code);
    /// Takes the job of `run` (the current one when null) out of the crop, cancels and releases
    /// it, and returns that run (null when the crop holds another or none); `silence` first stops
    /// the delegate from hearing more of it.
    std::shared_ptr<Run> releaseJob(const std::shared_ptr<Run>& run, bool silence);
    void cropErrorCallBack(const std::shared_ptr<Run>& run, int32_t code);
    void cropTaskComplete(const std::shared_ptr<Run>& run);
    void cropTaskProgress(const std::shared_ptr<Run>& run, int percent);
    std::shared_ptr<MivoraAudioCropDelegate> lockedDelegate() const;

    mutable std::mutex mu_;  ///< the job, the running cut and the delegate
    std::weak_ptr<MivoraAudioCropDelegate> delegate_;
    std::string inputPath_, outputPath_, cachePath_;
    MivoraSize outputSize_{};
    float startTime_ = 0, endTime_ = 0;
    int64_t fadeDuration_ = 0, cropMode_ = 0;
    MivoraRect rect_{};
    int64_t videoQuality_ = 2;
    int32_t fps_ = 25, gop_ = 5, encodeMode_ = 0;
    MivoraSize size_{};
    int32_t trackType_ = kTrackVideoAndSound;

    bool isCutting_ = false;       ///< under mu_
    int64_t handle_ = 0;           ///< under mu_
    std::shared_ptr<Run> run_;     ///< the cut the job belongs to; under mu_
};
