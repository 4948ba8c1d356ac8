// The camera recorder: previews the camera with the kit's rendering on a host view, records
// segments into the editing project of a task directory (one file per segment, each added as a
// clip when its encoder completes), takes photos from the rendered frames and passes camera
// controls to the device.
//
// The road of a frame: the camera delivers sample buffers on its video output queue; the first
// of a preview only sets up the render; each later one hops to the render thread
// ("com.mivora.preview.render"), where faces are detected (when useFaceDetect is on; inline or on
// "com.tolvek.sdk.face" as faceDectectSync says), the frame is rendered into a pooled BGRA buffer
// (or the delegate renders it), a waiting photo request is answered, the buffer is handed to the
// main queue for display (only the newest one is drawn) and, while a segment records, appended
// to the media recorder stamped from the segment's first frame and divided by the segment's
// tempo. Microphone buffers go to the audio panel, stamped from the segment's first sound.
//
// Threading: every public method is called on the application's main thread, which drains the
// kit's main queue (<mivora/MivoraMainQueue.h>). Delegate calls: recorderDeviceAuthorization on the caller's
// thread at each preview start; recorderDidStartPreview, recorderDidStopRecording and
// recorderDidStopWithMaxDuration on the main queue; recorderDidFinishRecording and recoderError
// (finishing, a segment that could not be written, and the audio objects' failures, which their
// mixing thread reports) on the main queue; recorderVideoDuration on the encoder's thread; the raw-buffer, texture and
// custom-render hooks on the thread that produced them (the render thread, the face queue when
// faceDectectSync is off, the camera's audio output queue).
// takePhoto's handler runs on the render thread; takeRawPhoto's on the capture completion queue
// (after a main-queue step). faceNumbersCallback runs where faces are detected.
//
// Ownership: create() returns the recorder; the delegate is held weakly (an expired delegate
// gets nothing). Work posted to queues holds the recorder weakly, except a finish (see
// finishRecording); the threads' own references are not the application's, so the last
// reference the application lets go is the last one that counts. destroyRecorder() lets a running
// segment complete into a clip (waiting a few seconds at most), then stops everything; no
// delegate call (nor photo handler or face-count callback) follows its return, whatever thread
// was working, and every later call does nothing. Dropping the last reference without it does
// the same on the thread that drops it, before the drop returns, except that nothing reaches the
// delegate from its start on. Dropped inside one of its own delegate calls, the recorder hears
// nothing more from then on either (the calls under way on other threads return first), and the
// rest of the teardown, the running segment's completion included, happens on a global queue.
// Whatever thread tears the recorder down, its preview leaves the host view on the main thread:
// at once when the teardown runs there, otherwise through the main queue (never waited for), so
// the view and the host view are let go when the main queue next drains.
#pragma once

#include <mivora/MivoraError.h>
#include <mivora/MivoraExport.h>
#include <mivora/MivoraFacePoint.h>
#include <mivora/MivoraGeometry.h>
#include <mivora/MivoraImage.h>
#include <mivora/MivoraMediaTypes.h>
#include <mivora/MivoraView.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class MivoraClipManager;
class MivoraEffect;
class MivoraEffectImage;
class MivoraEffectMusic;
class MivoraEffectPaster;

/// What a recorder reports; only recorderDeviceAuthorization must be implemented. The texture
/// hooks return their input unchanged by default.
class MIVORA_EXPORT MivoraIRecorderDelegate {
public:
    virtual ~MivoraIRecorderDelegate() = default;
    /// At every preview start: 0 camera and microphone granted, 1 microphone denied, 2 camera
    /// denied.
    virtual void recorderDeviceAuthorization(int64_t status) = 0;
    /// The first camera frame after a preview start has set the pipeline up.
    virtual void recorderDidStartPreview() {}
    /// A copy of every camera frame after the first, before face detection.
    virtual void recorderOutputVideoRawSampleBuffer(const std::shared_ptr<const MivoraSampleBuffer>& sample) {
        (void)sample;
    }
    /// Every microphone buffer.
    virtual void recorderOutputAudioRawSampleBuffer(const std::shared_ptr<const MivoraSampleBuffer>& sample) {
        (void)sample;
    }
    /// Replaces the kit's rendering of every camera frame: nullopt means not implemented (the kit
    /// renders); a null buffer drops the frame; otherwise a BGRA buffer of the video size.
    virtual std::optional<std::shared_ptr<MivoraPixelBuffer>> customRenderedPixelBufferWithRawSampleBuffer(
        const std::shared_ptr<const MivoraSampleBuffer>& sample) {
        (void)sample;
        return std::nullopt;
    }
    /// The camera texture and its size while the kit renders a frame; the texture to render from.
    virtual int64_t recorderOutputVideoTextureName(int64_t texture, MivoraSize size) {
        (void)size;
        return texture;
    }
    /// Right after the previous hook: the camera buffer and its texture; a texture different from
    /// the input replaces the previous hook's answer.
    virtual int64_t recorderOutputVideoPixelBuffer(const std::shared_ptr<MivoraPixelBuffer>& buffer, int64_t texture) {
        (void)buffer;
        return texture;
    }
    /// The chroma texture of bi-planar 4:2:0 camera frames.
    virtual int64_t recorderOutputVideoUVTextureName(int64_t texture) { return texture; }
    /// The preview panel's own texture hook.
    virtual int32_t customRender(int32_t texture, MivoraSize size) {
        (void)size;
        return texture;
    }
    /// Recorded seconds, the current segment included (encoder thread); not sent for the report
    /// that first reaches the maximum duration.
    virtual void recorderVideoDuration(double seconds) { (void)seconds; }
    /// A segment completed (after a stop or an encoder error), once per segment started; after
    /// recoderError when it failed, and then it is no clip.
    virtual void recorderDidStopRecording() {}
    /// A segment completed that the maximum duration stopped (in place of recorderDidStopRecording).
    virtual void recorderDidStopWithMaxDuration() {}
    /// Finishing produced the output file.
    virtual void recorderDidFinishRecording() {}
    /// Finishing, a segment's file or an audio object failed (spelled so). A segment whose file
    /// could not be written whole (a full disk at a packet or at its end) gives one error of
    /// domain "MediaRecorder" with the native write code (0x40003068 header or end, 0x40003069,
    /// 0x40003070 a video or audio packet) and a text naming the file and the reason ("No space
    /// left on device"); an encoder that fails during a segment gives "MediaRecorder" with the
    /// encoder's code, a segment file someone else removed -100010, a segment the project could
    /// not be saved with ("project.json" not written: a full disk, the task held by another
    /// process; MivoraProjectClient.h) -100010 too, its text naming the file and the store's
    /// reason, a segment without a picture -100011 (stopRecording), each with a text naming the
    /// file; recorderDidStopRecording follows. Always on the main queue: the music
    /// player ("AudioPlayer") and the audio panel ("AudioPanel") report their failures on their
    /// mixing thread, and the recorder passes them on through the main queue rather than from
    /// that thread, so that no delegate code ever runs on (or blocks) an audio thread.
    virtual void recoderError(const MivoraError& error) { (void)error; }
};

class MIVORA_EXPORT MivoraIRecorder : public std::enable_shared_from_this<MivoraIRecorder> {
public:
    /// A recorder for output pictures of `videoSize`; asks for the capture permissions (blocking
    /// until they are answered) and makes the camera only when both are granted. Null for a size
    /// that is not finite and positive. Sends usage event 2001.
    static std::shared_ptr<MivoraIRecorder> create(std::weak_ptr<MivoraIRecorderDelegate> delegate, MivoraSize videoSize);
    /// The kit's version text.
    static std::string version();
    ~MivoraIRecorder();
    MivoraIRecorder(const MivoraIRecorder&) = delete;
    MivoraIRecorder& operator=(const MivoraIRecorder&) = delete;

    std::weak_ptr<MivoraIRecorderDelegate> delegate() const;
    void setDelegate(std::weak_ptr<MivoraIRecorderDelegate> delegate);
    MivoraSize videoSize() const;
    /// 0 granted, 1 microphone denied, 2 camera denied (from creation).
    int64_t authorizationStatus() const { return authorizationStatus_; }

    // ---- Preview ----
    // The camera starts and stops on its own session queue: these calls return at once, never
    // waiting for it, and take effect in the order they were made (a stop after a start wins, a
    // start after a stop runs). The preview shows once the camera's first picture has set the
    // render up, which recorderDidStartPreview reports on the main queue.
    /// Reports the permission, starts the camera (the stored position).
    void startPreview();
    /// 0 front, 1 back. Any other value starts no camera (a line at information level says so);
    /// the rest of the start still happens: recorderDeviceAuthorization reports the permission
    /// and the effects and the mirror are set again.
    void startPreviewWithPositon(int64_t position);
    /// Stops the camera and the rendering (the render lets its buffers go after the last picture
    /// of the stopped camera); torch and flash back to off at once.
    void stopPreview();
    /// Replaces render, camera, media recorder and audio panel for a new output size (a running
    /// segment is completed first) and starts the preview again. The same size, or one that is not
    /// finite and positive, is ignored. Segments of either size are joined at the finish (see
    /// finishRecording).
    void reStartPreviewWithVideoSize(MivoraSize size);
    void destroyRecorder();
    /// The host view (an application's from MivoraScreenHost::makeView()): the on-screen view is
    /// inserted under its other subviews and fills it. Null removes it.
    void setPreview(std::shared_ptr<MivoraView> view);
    std::shared_ptr<MivoraView> preview() const;

    // ---- Photos ----
    using PhotoHandler = std::function<void(std::shared_ptr<const MivoraImage> rendered, std::shared_ptr<const MivoraImage> raw)>;
    using RawPhotoHandler = std::function<void(std::shared_ptr<const MivoraImage> image, std::optional<MivoraError> error)>;
    /// The next rendered frame answers once with the rendered image and the raw camera image; a
    /// later request before that frame replaces the handler.
    void takePhoto(PhotoHandler handler);
    /// A still photo from the camera (null image and an error without a camera).
    void takeRawPhoto(RawPhotoHandler handler);

    // ---- Segments ----
    /// The task directory holding "project.json", "video" and "photo"; opens its project. An
    /// empty path is refused (an error line says so) and the task stays as it was.
    void setTaskPath(const std::string& path);
    const std::string& taskPath() const { return taskPath_; }
    /// The final file; its parent directory is made when missing.
    void setOutputPath(const std::string& path);
    const std::string& outputPath() const { return outputPath_; }
    void setGOP(int32_t gop);
    int32_t GOP() const { return gop_; }
    /// The recording's pictures a second: 0, or -100011 (video input parameters invalid, an error
    /// line says so, nothing changes) for a rate outside 1 ... 30 (the camera delivers 30; the
    /// encoder keeps at most one picture per 1 / fps of them).
    int32_t setRecordFps(int32_t fps);
    int32_t recordFps() const { return recordFps_; }
    void setVideoQuality(int64_t quality);
    int64_t videoQuality() const { return videoQuality_; }
    void setBitrate(int32_t bitrate);
    int32_t bitrate() const { return bitrate_; }
    void setMute(bool mute) { mute_ = mute; }
    bool mute() const { return mute_; }
    void setEncodeMode(int32_t mode) { encodeMode_ = mode; }
    int32_t encodeMode() const { return encodeMode_; }
    void setThumbnailPath(const std::string& path) { thumbnailPath_ = path; }
    const std::string& thumbnailPath() const { return thumbnailPath_; }
    /// Starts a segment: 0 (also when one is already running, which is left alone; every start
    /// that returned 0 ends with its own recorderDidStopRecording or
    /// recorderDidStopWithMaxDuration) or a negative public code, with no segment started, no
    /// clip file left behind and no delegate call: -500005 right after a stop, while the stopped
    /// segment still completes (recordingStatus() 2: its file is synced, renamed and read back on
    /// the encoder's thread), returned at once: the call never waits for that work, and the
    /// stopped segment is left to complete as it would; start again once
    /// recorderDidStopRecording (or recorderDidStopWithMaxDuration) has come. -100010 with no
    /// task path, no camera, no preview running (before startPreview or after stopPreview) or a
    /// segment file that cannot be written (a full disk among them), or once the recorded total
    /// is within one picture (1 / recordFps()) of the clip manager's maxDuration, where no picture
    /// would fit (an error line says so); the audio panel's or the encoder's code when one of
    /// them refused. A segment stops by itself at the maximum: no picture stamped at or past it
    /// is recorded and the sound ends with the pictures, so the recorded total ends within one
    /// picture of it (recorderDidStopWithMaxDuration).
    int32_t startRecording();
    /// Ends the running segment; it becomes a clip when its encoder completes and its file is
    /// whole and still there (deleteAllPart() during the segment removes it: no clip, no error).
    /// A segment stopped before its first picture and its sound came through (shorter than a
    /// quarter of a second) is dropped with a warning line: no clip, no error. A segment's time
    /// starts at its first recorded picture, however late that comes, and its sound waits for it;
    /// a longer segment in which no picture came through (a custom render that dropped every frame,
    /// pictures that never reached the render thread) is no clip either: it fails with
    /// "MediaRecorder" -100011, its text naming the file, before recorderDidStopRecording. An encoder failure
    /// ("MediaRecorder", the encoder's code), a file that could not be written whole, or a file
    /// someone else removed while it recorded (-100010) ends the segment at once, without a clip,
    /// its file removed, with recoderError naming the file before recorderDidStopRecording; so does
    /// a segment that "project.json" could not be saved with (-100010): the clip manager then
    /// lists what the file lists. When the application
    /// leaves the foreground the sound and music pause; a recording segment is cancelled at once
    /// (no clip, its file removed, recorderDidStopRecording once), a stopping one still completes.
    void stopRecording();
    bool isRecording() const;
    /// Stops a running segment and, on a global queue once that segment has completed (or after
    /// a bound, which fails the finish), joins the project's clips into outputPath (one is copied
    /// byte for byte, several are stitched, each picture keeping its own duration, so that the
    /// file lasts the clips' total (within a millisecond or two) and no more than the maximum
    /// they keep, with each segment's own sound made again under its pictures; a segment
    /// that cannot follow the first by copying (recorded at another size, after
    /// reStartPreviewWithVideoSize, at another turn of the device, or with other parameter sets)
    /// is encoded again upright in the shape the first one is shown in, with the recorder's
    /// settings, at no lower frame rate than its own, its pictures filling the frame as the
    /// preview showed them: scaled to cover it, centred; all of them are, when the first itself
    /// was recorded turned or with other settings), dubs the chosen music in, and reports
    /// recorderDidFinishRecording or recoderError ("videostitch" -1: no clip, a failed join, a
    /// clip among several whose file is missing or unreadable, or a segment that never completed;
    /// "videodub" with the crop's or the dub's code, no output left; a copy error with its errno,
    /// the one clip's own when it is missing or unreadable). A clip that cannot be read is named
    /// in the error's text with the reason. Ignored while a finish runs or after destroyRecorder.
    /// The finish holds the recorder until it has read the project, so a recorder dropped
    /// meanwhile still completes the stopped segment; destroyed mid-finish, the file is still
    /// written and nothing is reported.
    void finishRecording();
    /// A finish is running (cleared before its report).
    bool isFinishRecording() const;
    /// 0 idle, 1 recording, 2 stopping.
    int64_t recordingStatus() const;
    /// The segments of the task's project (made on first use).
    std::shared_ptr<MivoraClipManager> clipManager();
    /// The tempo of the next segments (video stamps are divided by it): finite and within
    /// 0.5 ... 2.0, else ignored. Sends usage event 2010.
    void setRate(double rate);
    double tempo() const;

    // ---- Beautification (the render's skin stage) ----
    void setBeautifyStatus(bool on);
    bool beautifyStatus() const;
    void setBeautifyValue(int32_t value);
    int32_t beautifyValue() const;

    // ---- Camera controls ----
    /// 1 back, 0 front afterwards; sends usage event 2012.
    int64_t switchCameraPosition();
    int64_t cameraPosition() const;
    /// A point of the host view, in its points; ignored without a host view of non-zero size.
    void setFocusPoint(MivoraPoint point);
    MivoraPoint focusPoint() const { return focusPoint_; }
    /// 0 ... 1; other values (NaN included) are ignored.
    void setExposureValue(double value);
    double exposureValue() const { return exposureValue_; }
    /// Advances the flash mode 0 -> 1 -> 2 -> 0 when the camera takes it; the mode afterwards.
    int64_t switchFlashMode();
    /// The camera's answer; flashMode() keeps its value.
    bool switchFlashWithMode(int64_t mode);
    int64_t switchTorchMode();
    /// The camera's answer; torchMode() takes the mode only when it is true (a mode the camera
    /// does not have, a camera without a torch or no camera leave it as it was).
    bool switchTorchWithMode(int64_t mode);
    int64_t flashMode() const { return flashMode_; }
    int64_t torchMode() const { return torchMode_; }
    bool hasFlash() const;
    bool hasTorch() const;
    /// A zoom step in hundredths: the camera's zoom becomes its current zoom + factor / 100,
    /// clamped to 1 ... videoMaxZoomFactor() (100 from 1 gives 2; -1e9 gives 1). Nothing changes
    /// on the front camera, without a camera, or for a step that is not finite (an error line).
    void setVideoZoomFactor(double factor);
    /// The zoom the camera applies (its pictures show the middle 1 / zoom of the sensor's,
    /// enlarged): 1 ... videoMaxZoomFactor() (1 on a camera that cannot zoom), 0 without a camera.
    double videoZoomFactor() const;
    /// The camera's largest zoom, at most 4; 0 without a camera.
    double videoMaxZoomFactor() const;
    /// The camera's pixel format: 0 full-range 4:2:0, 1 video-range 4:2:0, anything else BGRA.
    /// Also while the preview runs or a segment records: the camera's next pictures come in the
    /// new format and are converted for it (previewed, photographed and recorded in their own
    /// colours); the effects stay.
    void setOutputType(int64_t type);
    int64_t outputType() const { return outputType_; }
    void setFrontCaptureSessionPreset(const std::string& preset);
    const std::string& frontCaptureSessionPreset() const { return frontPreset_; }
    void setBackCaptureSessionPreset(const std::string& preset);
    const std::string& backCaptureSessionPreset() const { return backPreset_; }
    /// Device rotation in degrees (0, 90, 180, 270): recorded into each clip, orients photos.
    /// Another multiple of 90 is taken as its quarter turn (360 as 0, -90 as 270, 450 as 90);
    /// anything else is refused (an error line says so) and the rotation stays.
    void setCameraRotate(int32_t degrees);
    int32_t cameraRotate() const;

    // ---- Faces ----
    void setUseFaceDetect(bool on);
    bool useFaceDetect() const;
    void setFaceDetectCount(int32_t count);
    int32_t faceDetectCount() const;
    /// True: detection inline on the render thread; false: on "com.tolvek.sdk.face".
    void setFaceDectectSync(bool on);
    bool faceDectectSync() const;
    void setFaceNumbersCallback(std::function<void(int32_t)> callback);

    // ---- Live effects ----
    // Applying or removing an MV, music, a filter, a paster or an image while a segment records
    // leaves that segment whole: its picture and its sound go on to the stop. The segment keeps
    // the sound it started with (the microphone, or music applied before it): music chosen or
    // stopped during a segment is heard at once and recorded from the next segment on.

    /// A paster without a path or whose package is missing: -700011. -700012 for a package whose
    /// config cannot be read or one of whose pictures cannot be used (missing, no picture, beyond
    /// the kit's picture limit of 16384 pixels a side; for a drawn paster also a first picture
    /// that does not decode), with one line at error level naming the package and the picture,
    /// which the native error receiver gets too. Pictures are decoded at the size they are drawn
    /// (the smallest size the decoder offers that covers it), so a large picture costs what its
    /// place on the output does; a drawn paster's first picture is decoded before the call
    /// returns. A face sticker (type 1) is checked and kept: one copy follows each tracked face.
    /// Other types are drawn centred at position() with width() x height() (output pixels). Sends
    /// usage event 2007.
    int32_t applyPaster(const std::shared_ptr<MivoraEffectPaster>& paster);
    /// A face sticker removes every face copy and forgets the previous faces.
    void deletePaster(const std::shared_ptr<MivoraEffectPaster>& paster);
    /// 0, or -700014 for a filter that cannot be drawn, which is refused: no readable
    /// "config.json", a shader stage that does not compile or a program that does not link, or a
    /// lookup picture that is missing, no PNG, does not decode or is too large (lookups are read
    /// texel for texel: at most the GL texture size a side and 256 MiB decoded). The package is
    /// built on the render thread before the call returns (the call waits for it). A refusal is
    /// one line at error level naming the package and the reason, which the native error
    /// receiver (<mivora/native/error_log.h>) gets too as the code's description; the previous
    /// filter (or none) goes on showing and recording. -1 without a render (no camera). Sends 2009.
    int32_t applyFilter(const std::shared_ptr<MivoraEffect>& filter);
    void deleteFilter();
    int32_t applyAnimationFilter(const std::shared_ptr<MivoraEffect>& filter);
    void deleteAnimationFilter();
    /// 0 at once: the MV is switched off the main thread and the render's answer is logged. Null
    /// stops the MV and its music.
    int32_t applyMV(const std::shared_ptr<MivoraEffect>& mv);
    /// An image file in frame() (output pixels); images are not kept across preview starts.
    int32_t applyImage(const std::shared_ptr<MivoraEffectImage>& image);
    void deleteImage(const std::shared_ptr<MivoraEffectImage>& image);
    /// Moves an effect's view to `rect` (normalised, as given).
    void setEffectView(MivoraRect rect, const std::shared_ptr<MivoraEffect>& effect);
    /// The background music: 0, or a negative public code (missing file, negative start, duration
    /// not above 0) with nothing changed; a file the audio panel refuses leaves no music, with a
    /// warning naming it: a start at or past the file's end gives -100012, a file without sound
    /// MivoraErrorCode::kAudioCodecNotSupported (-100003), sound without a decoder here -100014.
    /// Any sound this FFmpeg decodes is music (AAC, MP3, WAV of any sample kind, Ogg Vorbis and
    /// Opus, FLAC, ..., at any rate). Sends usage event 2008.
    int32_t applyMusic(const std::shared_ptr<MivoraEffectMusic>& music);
    /// The faces of one detected frame: face-sticker copies appear, follow and disappear with them.
    void faceTrack(std::vector<MivoraFacePoint> faces);
    std::vector<MivoraFacePoint> preFacePoints() const;

    struct Internals;

private:
    MivoraIRecorder();
    friend class MivoraIRecorderAdapter;  // the recorder's steps on the capture, render and encoder threads
    friend class MivoraIRecorderTestAccess;

    void deviceAuthor();
    void resetCameraMirror();
    void scheduleRenewEffects();
    void renewEffects();
    int32_t startPlayMusic();
    void stopPlayMusic();
    void startAudioPlayerIfNeeded();
    void stopAudioPlayerIfNeeded();
    void frontMVBeginPlay(const char* path, float duration, bool needupdate);
    void audioError(const char* domain, int32_t code);
    void completeRunningSegment();
    void teardown(bool completeSegment);
    void applicationWillResignActive();

    std::unique_ptr<Internals> in_;
    int64_t authorizationStatus_ = 0;
    std::string taskPath_, outputPath_, thumbnailPath_;
    std::string frontPreset_, backPreset_;
    int32_t gop_ = 5, recordFps_ = 25, bitrate_ = 0, encodeMode_ = 0;
    int64_t videoQuality_ = 1;
    bool mute_ = false;
    MivoraPoint focusPoint_{};
    double exposureValue_ = 0.5;
    int64_t flashMode_ = 0, torchMode_ = 0;
    int64_t outputType_ = 0;
};
