// Crop task: turns one media file into a new MP4 holding a time range of it, cropped, scaled,
// re-encoded and faded as asked. When optimisation is allowed, the input has video and neither
// the rectangle nor the output size changes the picture, the range is copied without
// re-encoding (passthrough road); otherwise a native transcode job does the work (transcode road).
// MPEG program and transport streams (".mpg", ".vob", ".ts", ".mts", ".m2ts") always take the
// transcode road: their clock starts anywhere and a program stream leaves pictures unstamped,
// which a copy into MP4 cannot carry. So does an input whose pictures or sound the crop decodes
// but an MP4 cannot carry as they are: H.263 (MJPEG, PNG) pictures, AMR sound (a phone's 3GP).
//
// Inputs read: the containers MP4/MOV/3GP/M4A, Matroska/WebM, MPEG program and transport
// streams, MP3, WAV, ADTS AAC, AMR, Ogg and FLAC; video in H.264, HEVC, MPEG-4, H.263 (and MJPEG
// and PNG tracks); sound in AAC, MP3, PCM and AMR (narrow and wide band), each decoded with
// FFmpeg's decoder. Sound is taken from one track: the one marked
// default, else the first (as players take it). Another container (AVI, say) is refused with
// -700004 and one error line naming the input and its container; a video or sound codec the crop
// does not decode (VP9, AV1, ProRes, DNxHD, MPEG-2 video; AC-3, FLAC) with -100002 / -100003 and one
// error line naming the input and the codec.
//
// What is listed as read is read whole, and what is not is refused before anything is written
// (one listed code, one error line). A program or transport stream is read on one clock from its
// first stamp: across a 33-bit clock that wraps (every 26.5 hours of a broadcast recorder's
// clock) and across recordings end to end (two files joined with `cat`, the second following the
// first), with H.264 or HEVC whose parameter sets come behind start codes and AAC in ADTS frames.
//
// Threading: create, configure, startCrop(), cancel() and release the task on one thread, the one
// that drains the main queue (<mivora/MivoraMainQueue.h>). Every delegate call arrives on the
// main queue.
// Usage events 8001-8004 are sent from a global queue.
//
// Ownership: the task owns its native job and its export; the delegate is held weakly. Dropping
// the task stops whatever runs and no delegate call follows.
//
// Output: both roads write under a temporary name in the output's folder, renamed to outputPath
// when the run completes (before cropTaskOnComplete). A run that fails, is cancelled or is dropped
// leaves nothing at outputPath (an earlier file there stays) and no temporary; an output that
// cannot be written (its folder unwritable or missing, a directory at the path) is found before
// any work: on the passthrough road startCrop() returns 0 and cropOnError reports the export's
// "cannot write" code, on the transcode road startCrop() returns the code of a failed output
// open, also reported through cropOnError. A run completes only when its writer finished the file
// (every write, the trailer and the close succeeded); a full disk fails the run. An input cut
// short inside its media data (its index lists samples past the end of the file) fails when the
// range runs past the end of its data, on the passthrough road through cropOnError, on the
// transcode road as a failed set-up; the error line names the input and where its data ends.
// Every failure logs one error line naming the output and the reason.
//
// Passthrough road: the copy starts at the key frame at or before startTime and also keeps the
// pictures past endTime that a picture of the range refers to (with B-frames, references that
// follow it in presentation order); the output's edit list hides what lies outside the range, so
// the file shows exactly the range's pictures and each decodes as it does in the input. A
// startTime between two pictures moves back to the picture on screen there (by less than a
// picture), so the output begins with that picture and its sound begins with it: sound keeps its
// time against the pictures in every reader, covers the range and ends within one sound packet
// after it. An input whose sound MP4 cannot hold as it is (PCM in a MOV, say) fails with -11800
// before anything is written, the error line naming the input and the sound's format.
//
// Transcode road: every picture layout the input's decoder gives (4:2:0, 4:2:2 and 4:4:4, full
// or video range, interleaved chroma, RGB) is converted to 4:2:0 of video range before it is
// cut and scaled. A picture layout that still cannot be converted fails the run with 0x40003055,
// and the error line names the input and the layout. An outputSize with an odd side is rounded
// up to even sides (255 x 91 gives 256 x 92, 1 x 1 gives 2 x 2), since the encoder takes whole
// 4:2:0 chroma samples only; a warning line names the size asked for and the size written.
//
// Colour: the output is tagged with what its pictures are (colour primaries, transfer, matrix and
// video range, as ffprobe reads them). On the passthrough road the stream is copied as it is,
// with its own description and sample entry tag ("hvc1" stays "hvc1", "hev1" stays "hev1"). On
// the transcode road an HDR input, 10-bit BT.2020 with the HLG or PQ transfer as phones record it,
// is converted to BT.709 SDR as it is decoded (linear light at a nominal peak of 100 cd/m2, BT.709
// primaries, the Hable tone curve without desaturation, then BT.709's transfer and matrix: the
// reading FFmpeg's zscale and tonemap filters give) and tagged BT.709; any other input keeps its
// code values and its own description (an input that has none gives an output that has none).
//
// Time on the transcode road: the output's sound keeps its time against its pictures at sample
// precision whatever the start, the frame rate and the sound's format, and covers the range (its
// last AAC frame is filled up with silence). The sound is written mono at 44.1 kHz, as the
// recorder writes it. A range that runs past the end of the file (and its data) completes with
// what there is. Pictures are kept on the grid of fps() (25 by default): a faster source loses
// pictures (a 30 fps source at 25 drops every sixth); set fps() to the source's rate to keep all.
//
// Codes. startCrop() returns, before any work: 0 (started), -100002 / -100003 (codec not
// supported; event 8003, no delegate call, one error line naming the input and the codec), -500005 (already running), -700002 (no input path).
// Then, on the transcode road, the failed set-up's code, also reported through cropOnError:
// -700004 (the input cannot be read as media or holds no stream to write, or outputSize is
// 0 x 0 or not finite for video), -700009 (the range is not a positive finite span starting
// inside the input, or the rectangle is not finite, empty, or not inside the picture), -700010
// (the fade is longer than the range), -100009 (the input cannot be opened or decoded; an input
// cut short inside its media data whose range runs past where its data ends), 0x40003062 (the
// output cannot be written); and the failed start's code, returned only: -100010 (the encoder
// or the output's writer cannot be set up), -500005, 0x40003089 / 0x40003090 (the input lacks
// the video / audio stream asked for).
// cropOnError receives those set-up codes; on the passthrough road the export's codes: -11800
// (a read or write failed, the output could not be finished, the input's media data ends
// before the range does, or its sound cannot be copied into an MP4), -11823 (the output cannot be written), -11828 (the input is missing or
// not media), -11838 (an empty range, a range past the end, or nothing to copy); on the transcode
// road, while it runs, the job's raw native code: 0x40003062 (the output could not be written
// whole: a full disk), 0x40003037 (the cross-fade cache could not be written, or the pictures
// could not be drawn on the GPU road: setUseHW(true)), 0x40003055 (a
// picture layout that cannot be converted), 0x40003079 (not one picture of the range could
// be decoded, or pictures of it were lost because their data did not decode: the line names the
// input), -2 / -3 (a picture could not be cut out of the
// decoded one / scaled or drawn), or another negative code when the input's decoder failed. The
// error line of each failure says which.
#pragma once

#include <mivora/MivoraSDKColor.h>
#include <mivora/MivoraCropDelegate.h>
#include <mivora/MivoraEventManager.h>
#include <mivora/MivoraExport.h>
#include <mivora/MivoraGeometry.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class MivoraEventManager;

class MIVORA_EXPORT MivoraCrop : public std::enable_shared_from_this<MivoraCrop> {
public:
    /// A task that may take the passthrough road (shouldOptimize true).
    static std::shared_ptr<MivoraCrop> create();
    /// A task reporting to `delegate`; shouldOptimize false.
    static std::shared_ptr<MivoraCrop> createWithDelegate(std::weak_ptr<MivoraCropDelegate> delegate);
    ~MivoraCrop();
    MivoraCrop(const MivoraCrop&) = delete;
    MivoraCrop& operator=(const MivoraCrop&) = delete;

    /// 0: started, callbacks follow. -100002 / -100003: codec not supported (event 8003, no
    /// delegate call). -500005: already running. -700002: no input path. Otherwise the code of a
    /// failed set-up (also reported through cropOnError) or start: see "Codes" above.
    int32_t startCrop();
    /// Stops a running export on the road it took; cropTaskOnCancel follows, nothing else.
    /// Harmless when nothing runs.
    void cancel();
    static std::string version();

    /// Cancel on the application's will-resign-active notification; the owner opts in.
    void addNotification();
    void removeNotification();
    void applicationWillResignActive() { cancel(); }
    /// Releases the native job, if any.
    void releaseTranscode();

    /// Probes the input: hasVideoTrack(), hasAudioTrack(), videoSize() (display orientation).
    /// startCrop() does this itself.
    void parseBasicInfo();
    /// Whether startCrop() would take the passthrough road with the probed input.
    bool shouldPassthrough() const;
    /// The transcode job's scratch file: the one setCachePath() named (the application's, left
    /// in place), else, while a transcode runs, a hidden file of that run's own in the output's
    /// folder, removed when the run ends; empty otherwise.
    std::string cachePath();
    void setCachePath(const std::string& path) { cachePath_ = path; }

    /// 0xRRGGBB of a colour, each component rounded.
    static int32_t colorRGB(const MivoraColor& color);
    static std::vector<std::string> supportedVideoEncodeFmt();
    static std::vector<std::string> supportedAudioEncodeFmt();
    static bool isVideoSupport(const std::optional<std::string>& fmt);
    static bool isAudioSupport(const std::optional<std::string>& fmt);

    std::weak_ptr<MivoraCropDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<MivoraCropDelegate> d) { delegate_ = std::move(d); }
    const std::string& inputPath() const { return inputPath_; }
    void setInputPath(const std::string& v) { inputPath_ = v; }
    const std::string& outputPath() const { return outputPath_; }
    void setOutputPath(const std::string& v) { outputPath_ = v; }
    MivoraSize outputSize() const { return outputSize_; }
    void setOutputSize(MivoraSize v) { outputSize_ = v; }
    float startTime() const { return startTime_; }
    void setStartTime(float v) { startTime_ = v; }
    float endTime() const { return endTime_; }
    void setEndTime(float v) { endTime_ = v; }
    int64_t fadeDuration() const { return fadeDuration_; }
    void setFadeDuration(int64_t v) { fadeDuration_ = v; }
    int64_t cropMode() const { return cropMode_; }
    void setCropMode(int64_t v) { cropMode_ = v; }
    MivoraRect rect() const { return rect_; }
    void setRect(MivoraRect v) { rect_ = v; }
    int64_t videoQuality() const { return videoQuality_; }
    void setVideoQuality(int64_t v) { videoQuality_ = v; }
    int32_t fps() const { return fps_; }
    void setFps(int32_t v) { fps_ = v; }
    int32_t gop() const { return gop_; }
    void setGop(int32_t v) { gop_ = v; }
    int32_t encodeMode() const { return encodeMode_; }
    void setEncodeMode(int32_t v) { encodeMode_ = v; }
    int32_t bitrate() const { return bitrate_; }
    void setBitrate(int32_t v) { bitrate_ = v; }
    bool useHW() const { return useHW_; }
    void setUseHW(bool v) { useHW_ = v; }
    bool shouldOptimize() const { return shouldOptimize_; }
    void setShouldOptimize(bool v) { shouldOptimize_ = v; }
    const std::optional<MivoraColor>& fillBackgroundColor() const { return fillBackgroundColor_; }
    void setFillBackgroundColor(std::optional<MivoraColor> v) { fillBackgroundColor_ = v; }

    bool isCutting() const { return isCutting_; }
    int64_t handle() const { return handle_; }
    bool hasVideoTrack() const { return hasVideoTrack_; }
    bool hasAudioTrack() const { return hasAudioTrack_; }
    MivoraSize videoSize() const { return videoSize_; }
    const std::shared_ptr<MivoraEventManager>& eventManager() const { return eventManager_; }

private:
    MivoraCrop();
    struct Job;
    enum class Road { kNone, kPassthrough, kTranscode };

    int32_t passthroughExport();
    int32_t transcodeExport();
    void reportSetupError(int32_t code);
    /// Moves the finished output into place; false (reported as an error) when that fails.
    bool publishOutput();
    /// A run that failed: its partial output removed, the error logged with the writer's reason
    /// and reported.
    void reportRunError(int32_t code, const std::string& reason);
    void updateProgress(uint64_t job);
    void cropTaskProgress(uint64_t job, int percent);
    void cropErrorCallBack(uint64_t job, int32_t code);
    void cropTaskComplete(uint64_t job);
    void passthroughFinished(uint64_t job, int status, int32_t code);
    void reportFinishEvent();
    void sendEvent(int64_t code, const MivoraEventParams& params);
    void stopExport();

    std::weak_ptr<MivoraCropDelegate> delegate_;
    std::string inputPath_, outputPath_, cachePath_;
    MivoraSize outputSize_{};
    float startTime_ = 0, endTime_ = 0;
    int64_t fadeDuration_ = 0, cropMode_ = 0;
    MivoraRect rect_{};
    int64_t videoQuality_ = 2;
    int32_t fps_ = 25, gop_ = 5, encodeMode_ = 0, bitrate_ = 0;
    bool useHW_ = false, shouldOptimize_ = false;
    std::optional<MivoraColor> fillBackgroundColor_;

    bool isCutting_ = false;
    bool cancelled_ = false;
    int64_t handle_ = 0;
    bool hasVideoTrack_ = false, hasAudioTrack_ = false;
    bool mpegStream_ = false;  ///< the input is an MPEG program or transport stream
    /// The input holds what the crop decodes but an MP4 cannot carry as it is: H.263 pictures
    /// (MJPEG and PNG tracks likewise), AMR sound.
    bool decodeToCopy_ = false;
    MivoraSize videoSize_{};
    double startTimeInterval_ = 0;
    double assetDuration_ = 0;
    double sourceDataRate_ = 0;
    Road road_ = Road::kNone;
    uint64_t jobId_ = 0;
    int lastPercent_ = 0;
    std::unique_ptr<Job> job_;
    uint64_t notificationToken_ = 0;
    std::shared_ptr<MivoraEventManager> eventManager_;
};
