// The camera recorder's capture: one camera input, the microphone, a video data output, an audio
// data output and, while a photo is taken, a still-image output. Every audio buffer and every
// video buffer after the first of a pipeline goes to the delegate; the first video buffer of a
// pipeline only calls setupInputFormatDescription, and the delegate is expected to set
// outputVideoFormatDescription (which marks the pipeline as running). Also: presets, the frame
// rate (30 fps), the front/back switch, torch, flash, focus and exposure point, exposure bias,
// zoom, still photos and the kit's capture-permission question.
//
// Made with initWithVideoSize() (held by std::shared_ptr: queued work holds only weak
// references, so destroying the camera with buffers or a photo in flight calls nothing on it).
//
// Threading: the delegate is called on "com.tolvek.sdk.recorder.video.output" (video buffers and
// the set-up call) and "com.tolvek.sdk.recorder.audio.output" (audio buffers); session start and
// stop run on "com.tolvek.sdk.recorder.session": startPreview, startPreviewWithPositon and
// stopPreivew wait there for the session, startPreviewAsync and stopPreviewAsync return at once
// (what is queued there runs in the order asked, so the last request wins; work queued for a
// camera that has gone does nothing). The still-photo handler runs on
// the capture completion queue after a main-queue step (so the main queue must be drained).
// Device controls run on the caller's thread and rely on the device's configuration lock. Every
// property may be read and written from any thread; outputVideoFormatDescription, written from
// both output queues, takes the camera's lock. authorizationWithType() blocks its caller until
// the answer comes.
#pragma once

#include <mivora/MivoraGeometry.h>
#include <mivora/MivoraImage.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/capture/CaptureSession.h"

/// The camera's callbacks; every method is optional (the defaults do nothing).
class MivoraCameraDelegate {
public:
    virtual ~MivoraCameraDelegate() = default;
    virtual void didOutputVideoSampleBuffer(const platform::capture::SampleBufferRef&) {}
    virtual void didOutputAudioSampleBuffer(const platform::capture::SampleBufferRef&) {}
    virtual void setupInputFormatDescription(const std::shared_ptr<const platform::media::VideoFormatDescription>&) {}
};

class MivoraCamera final : public platform::capture::SampleBufferDelegate,
                           public std::enable_shared_from_this<MivoraCamera> {
public:
    using FormatRef = std::shared_ptr<const platform::media::VideoFormatDescription>;
    using PhotoHandler = std::function<void(std::shared_ptr<const MivoraImage> image, std::string error)>;

    /// The camera's frame rate, whatever the recording's (pictures a second).
    static constexpr int32_t kFrameRate = 30;

    static std::shared_ptr<MivoraCamera> initWithVideoSize(MivoraSize videoSize);
    ~MivoraCamera() override;
    MivoraCamera(const MivoraCamera&) = delete;
    MivoraCamera& operator=(const MivoraCamera&) = delete;

    void setDelegate(std::weak_ptr<MivoraCameraDelegate> delegate);
    std::shared_ptr<MivoraCameraDelegate> delegate() const;

    MivoraSize videoSize() const;
    int64_t cameraPosition() const;
    uint64_t type() const;
    void setType(uint64_t type);

    std::string frontCaptureSessionPreset() const;
    std::string backCaptureSessionPreset() const;
    void setFrontCaptureSessionPreset(const std::string& preset);
    void setBackCaptureSessionPreset(const std::string& preset);
    /// The preset last applied with success ("" before any).
    std::string sessionPreset() const;
    void setSessionPreset(const std::string& preset);
    /// Applies the current position's preset and the fixed frame rate (done at set-up and after a
    /// camera switch; presets stored later wait for the next of these).
    void setUpFrameRateAndSize();

    int64_t torchMode() const;  ///< the device's current mode
    int64_t flashMode() const;
    bool hasTorch() const;
    bool hasFlash() const;
    double videoZoomFactor() const;     ///< the last value given to setVideoZoomFactor
    double videoMaxZoomFactor() const;  ///< the active format's maximum, at most 4.0
    void setVideoZoomFactor(double step);

    MivoraRect cropRegin();
    void setCropRegin(MivoraRect rect);
    bool sessionPause() const;
    void setSessionPause(bool pause);

    FormatRef outputVideoFormatDescription() const;
    void setOutputVideoFormatDescription(FormatRef format);
    FormatRef outputAudioFormatDescription() const;
    std::shared_ptr<platform::media::PixelBuffer> currentPreviewPixelBuffer() const;
    void setCurrentPreviewPixelBuffer(std::shared_ptr<platform::media::PixelBuffer> buffer);
    uint64_t taskIdentifier() const;

    std::shared_ptr<platform::capture::CaptureSession> captureSession() const { return session_; }
    std::shared_ptr<platform::capture::CaptureDevice> videoDevice() const;
    std::shared_ptr<platform::capture::VideoDataOutput> videoOutput() const;
    std::shared_ptr<platform::capture::StillImageOutput> imageOutput() const;
    /// The outputs' recommended writer settings (QuickTime movie), copied at set-up.
    std::map<std::string, std::string> videoCompressionSettings() const;
    std::map<std::string, std::string> audioCompressionSettings() const;
    const std::shared_ptr<platform::dispatch::Queue>& sessionQueue() const { return sessionQueue_; }
    const std::shared_ptr<platform::dispatch::Queue>& videoOutputQueue() const { return videoQueue_; }
    const std::shared_ptr<platform::dispatch::Queue>& audioOutputQueue() const { return audioQueue_; }

    void startPreview();
    void startPreviewWithPositon(int64_t position);
    void stopPreivew();
    /// As startPreviewWithPositon, on the session queue: returns at once.
    void startPreviewAsync(int64_t position);
    /// As stopPreivew, on the session queue: returns at once. `stopped` runs there afterwards
    /// (also when the camera has gone meanwhile), once the session has stopped and every picture
    /// it made has been handed to the delegate.
    void stopPreviewAsync(std::function<void()> stopped);
    /// 1 when the back camera is in use afterwards, else 0.
    int switchCameraPosition();
    bool switchTorchMode();
    bool switchFlashMode();
    bool switchTorchWithMode(int64_t mode);
    bool switchFlashWithMode(int64_t mode);
    /// A point of the preview, 0..1 from the top left (clamped; NaN is ignored).
    void updateCameraFocusPointAtPoint(MivoraPoint point);
    void updateCameraExposureValue(double value);
    void captureImageWithCompletionHandler(PhotoHandler handler);
    void teardownVideoPipeline();

    /// 0 camera and microphone granted, 1 microphone not granted, 2 camera not granted.
    static int captureDeviceAuthorization();
    static bool authorizationWithType(platform::capture::MediaType type);
    /// The normalised centre crop of `from` that has the aspect of `to`.
    static MivoraRect centerRatioFromSize(MivoraSize from, MivoraSize to);

    void captureOutput(platform::capture::CaptureOutput* output, const platform::capture::SampleBufferRef& buffer,
                       platform::capture::CaptureConnection* connection) override;

private:
    explicit MivoraCamera(MivoraSize videoSize);
    void setUpCapture();
    void switchTo(int64_t position);
    void startRunning(int64_t position);
    void stopRunning();
    void dropPipeline();
    bool cycleLight(bool torch);
    bool setLight(bool torch, int64_t mode);

    const std::shared_ptr<platform::dispatch::Queue> sessionQueue_, videoQueue_, audioQueue_;
    const std::shared_ptr<platform::capture::CaptureSession> session_;

    mutable std::mutex mu_;
    std::weak_ptr<MivoraCameraDelegate> delegate_;
    MivoraSize videoSize_;
    int64_t position_ = platform::capture::kPositionBack;
    uint64_t type_ = 0;
    std::string frontPreset_ = platform::capture::kPreset640x480;
    std::string backPreset_ = platform::capture::kPreset1280x720;
    std::string sessionPreset_;
    int64_t torchMode_ = 0, flashMode_ = 0;  ///< remembered, re-applied after a switch
    double zoomFactor_ = 0;
    MivoraRect crop_{};
    bool sessionPause_ = false;
    bool isRunning_ = true;
    FormatRef videoFormat_, audioFormat_;
    std::shared_ptr<platform::media::PixelBuffer> previewBuffer_;
    uint64_t taskId_ = platform::capture::kBackgroundTaskInvalid;
    std::shared_ptr<platform::capture::CaptureDevice> videoDevice_;
    std::shared_ptr<platform::capture::CaptureDeviceInput> videoInput_;
    std::shared_ptr<platform::capture::VideoDataOutput> videoOutput_;
    std::shared_ptr<platform::capture::AudioDataOutput> audioOutput_;
    std::shared_ptr<platform::capture::StillImageOutput> imageOutput_;
    /// The audio output's connection; the video output's (`videoConnection`) is asked of the
    /// output where it is needed.
    platform::capture::CaptureConnection* audioConnection_ = nullptr;
    std::map<std::string, std::string> videoSettings_, audioSettings_;
};
