// Stands in for the platform's camera capture: devices (one back and two front cameras and a
// microphone, each may be absent), device inputs, a session with presets, and video, audio and
// still-image outputs; the capture permissions and background tasks that go with them.
//
// What is captured comes from the process-wide CaptureSetup (configure()): the picture source
// (test pattern by default), the sound source (440 Hz tone by default), which devices exist and
// what they can do, and the permission statuses and answers.
//
// While a session runs, a producer thread of its own stamps picture n at start + n * d (ns,
// timescale 10^9, d the camera's active minimum frame duration, 1/24 s unless set; start is the
// clock's time at startRunning, never 0) and sound buffer k (1024 S16 mono samples at 44100 Hz)
// at start + k * 1024 * 10^9 / 44100, waiting between them on the installed clock
// (platform/dispatch/Clock.h). A picture is made when the session has a camera input and a video
// data output with a delegate: preset size (turned when the output's connection is portrait), the output's pixel
// format, from a pool of 8 buffers per output; with none free the picture is dropped and counted.
// A camera's zoom factor z above 1 shows in its pictures and stills as a centred crop: the middle
// 1 / z of the picture's width and height, enlarged (bilinear) to the whole picture.
// Sound is made when it has the microphone input and an audio data output with a delegate.
// Paced capture (CaptureSetup::paced, for benchmarks): the producer does not wait on the clock;
// picture n + 1 is made while the consumer holds picture n and delivered once picture n has been
// released (its last reference dropped), with the same stamps as above, and sound buffers follow
// the pictures' stamps.
// Each output calls its delegate on the delegate's queue.
//
// Threading: sessions, outputs and devices may be used from any thread (each takes its own lock);
// a device's settings change only under its configuration lock, as on the platform (a setter
// called without it changes nothing and returns false). Delegates are held weakly.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/capture/CaptureSources.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/media/MediaTime.h"
#include "platform/media/SampleBuffer.h"

namespace platform::capture {

enum class MediaType { kVideo, kAudio };
using SampleBufferRef = std::shared_ptr<const media::SampleBuffer>;

// Session presets.
inline constexpr const char* kPreset1280x720 = "1280x720";
inline constexpr const char* kPreset640x480 = "640x480";
inline constexpr const char* kPresetiFrame960x540 = "iFrame960x540";
inline constexpr const char* kPreset1920x1080 = "1920x1080";
inline constexpr const char* kPreset352x288 = "352x288";
inline constexpr const char* kPresetHigh = "High";
inline constexpr const char* kPresetPhoto = "Photo";
/// Landscape capture size of a preset; false for an unknown name.
bool presetSize(const std::string& preset, int* width, int* height);

inline constexpr int64_t kPositionUnspecified = 0, kPositionBack = 1, kPositionFront = 2;
inline constexpr int64_t kLightOff = 0, kLightOn = 1, kLightAuto = 2;  ///< torch and flash modes
inline constexpr int64_t kFocusLocked = 0, kFocusAuto = 1, kFocusContinuous = 2;  ///< and exposure, white balance
inline constexpr int64_t kOrientationPortrait = 1;
inline constexpr int64_t kAuthNotDetermined = 0, kAuthRestricted = 1, kAuthDenied = 2, kAuthAuthorized = 3;

/// What one camera can do.
struct CameraTraits {
    bool present = true;
    bool hasTorch = true;
    bool hasFlash = true;
    bool pointsOfInterest = true;  ///< focus and exposure points, continuous modes, white balance
    double maxZoom = 10.0;         ///< the active format's maximum zoom factor
};

/// The process-wide capture set-up. Changing it affects sessions started afterwards (devices
/// are made anew by configure()).
struct CaptureSetup {
    CameraTraits back{};
    CameraTraits front{true, false, false, true, 1.0};
    bool microphone = true;
    std::shared_ptr<PictureSource> picture;  ///< null: the test pattern
    std::shared_ptr<SoundSource> sound;      ///< null with soundless = false: a 440 Hz tone
    bool soundless = false;                  ///< true: no sound buffers at all
    int64_t cameraStatus = kAuthAuthorized, microphoneStatus = kAuthAuthorized;
    bool cameraAnswer = true, microphoneAnswer = true;  ///< what a request is answered
    /// Paced capture: the next picture delivered once the last one is released, not on the clock.
    bool paced = false;
    /// Paced capture: called on the producer thread with each picture's steady-clock ns from its
    /// delivery to its release.
    std::function<void(int64_t heldNs)> onPictureReleased;
};
void configure(const CaptureSetup& setup);
CaptureSetup currentSetup();

class CaptureDevice {
public:
    MediaType mediaType() const { return type_; }
    int64_t position() const { return position_; }
    const std::string& uniqueId() const { return id_; }

    /// All present devices of a type (cameras: back first, then the front ones).
    static std::vector<std::shared_ptr<CaptureDevice>> devices(MediaType type);
    static std::shared_ptr<CaptureDevice> defaultAudioDevice();

    /// False with `error` set while a lock failure is scripted.
    bool lockForConfiguration(std::string* error);
    void unlockForConfiguration();
    bool isLocked() const;
    /// Scripted: while true every lockForConfiguration fails.
    void setLockFails(bool fails);
    int lockCount() const;  ///< successful locks so far

    bool hasTorch() const;
    bool hasFlash() const;
    bool isTorchModeSupported(int64_t mode) const;
    bool isFlashModeSupported(int64_t mode) const;
    int64_t torchMode() const;
    int64_t flashMode() const;
    bool setTorchMode(int64_t mode);
    bool setFlashMode(int64_t mode);

    bool isFocusPointOfInterestSupported() const;
    bool isFocusModeSupported(int64_t mode) const;
    bool isExposurePointOfInterestSupported() const;
    bool isExposureModeSupported(int64_t mode) const;
    bool isWhiteBalanceModeSupported(int64_t mode) const;
    bool setFocusPointOfInterest(double x, double y);
    bool setFocusMode(int64_t mode);
    bool setExposurePointOfInterest(double x, double y);
    bool setExposureMode(int64_t mode);
    bool setWhiteBalanceMode(int64_t mode);
    bool setExposureTargetBias(float bias);
    void focusPointOfInterest(double* x, double* y) const;
    void exposurePointOfInterest(double* x, double* y) const;
    int64_t focusMode() const;
    int64_t exposureMode() const;
    int64_t whiteBalanceMode() const;
    float exposureTargetBias() const;

    double videoZoomFactor() const;
    double activeFormatMaxZoomFactor() const;
    bool setVideoZoomFactor(double factor);  ///< within 1 .. the format's maximum

    media::MediaTime activeVideoMinFrameDuration() const;
    media::MediaTime activeVideoMaxFrameDuration() const;
    bool setActiveVideoMinFrameDuration(media::MediaTime d);
    bool setActiveVideoMaxFrameDuration(media::MediaTime d);

    CaptureDevice(MediaType type, int64_t position, std::string id, CameraTraits traits);

private:
    bool lockedForChange() const { return locked_; }
    const MediaType type_;
    const int64_t position_;
    const std::string id_;
    const CameraTraits traits_;
    mutable std::mutex mu_;
    bool locked_ = false, lockFails_ = false;
    int lockCount_ = 0;
    int64_t torch_ = kLightOff, flash_ = kLightOff;
    int64_t focusMode_ = kFocusAuto, exposureMode_ = kFocusAuto, whiteBalanceMode_ = kFocusAuto;
    double focusX_ = 0.5, focusY_ = 0.5, exposureX_ = 0.5, exposureY_ = 0.5;
    float bias_ = 0.0f;
    double zoom_ = 1.0;
    media::MediaTime minFrame_ = media::MediaTime::Make(1, 24), maxFrame_ = media::MediaTime::Make(1, 24);
};

class CaptureDeviceInput {
public:
    /// Null with `error` set for a null device, or one whose media type the application is
    /// denied or restricted from using.
    static std::shared_ptr<CaptureDeviceInput> create(std::shared_ptr<CaptureDevice> device, std::string* error);
    const std::shared_ptr<CaptureDevice>& device() const { return device_; }

private:
    explicit CaptureDeviceInput(std::shared_ptr<CaptureDevice> d) : device_(std::move(d)) {}
    std::shared_ptr<CaptureDevice> device_;
};

class CaptureOutput;

class CaptureConnection {
public:
    bool isVideoOrientationSupported() const { return video_; }
    void setVideoOrientation(int64_t o) { orientation_ = o; }
    int64_t videoOrientation() const { return orientation_; }
    MediaType mediaType() const { return video_ ? MediaType::kVideo : MediaType::kAudio; }

    explicit CaptureConnection(bool video) : video_(video) {}

private:
    const bool video_;
    std::atomic<int64_t> orientation_{3};  // landscape right, the sensor's own
};

/// Called on the delegate's queue for every sample buffer of the output.
class SampleBufferDelegate {
public:
    virtual ~SampleBufferDelegate() = default;
    /// `captureOutput:didOutputSampleBuffer:fromConnection:`.
    virtual void captureOutput(CaptureOutput* output, const SampleBufferRef& buffer, CaptureConnection* connection) = 0;
};

class CaptureOutput : public std::enable_shared_from_this<CaptureOutput> {
public:
    virtual ~CaptureOutput() = default;
    /// The output's connection of that media type (one per output here).
    CaptureConnection* connectionWithMediaType(MediaType type) {
        return connection_->mediaType() == type ? connection_.get() : nullptr;
    }
    CaptureConnection* connection() { return connection_.get(); }

protected:
    explicit CaptureOutput(bool video) : connection_(std::make_shared<CaptureConnection>(video)) {}
    std::shared_ptr<CaptureConnection> connection_;
};

/// Video and audio data outputs: buffers to a delegate on its queue.
class DataOutput : public CaptureOutput {
public:
    void setSampleBufferDelegate(std::weak_ptr<SampleBufferDelegate> delegate, std::shared_ptr<dispatch::Queue> queue);
    /// Hands `buffer` to the delegate on its queue (nothing without one).
    bool deliver(const SampleBufferRef& buffer);
    bool hasDelegate() const;

protected:
    using CaptureOutput::CaptureOutput;
    mutable std::mutex mu_;
    std::weak_ptr<SampleBufferDelegate> delegate_;
    std::shared_ptr<dispatch::Queue> queue_;
};

class VideoDataOutput final : public DataOutput {
public:
    /// '420f', '420v' or BGRA; anything else is taken as '420f'.
    static std::shared_ptr<VideoDataOutput> create(uint32_t pixelFormat);
    uint32_t pixelFormat() const { return format_; }
    /// A free buffer of the pool of 8 for that size, null when all are in use.
    std::shared_ptr<media::PixelBuffer> takeBuffer(int width, int height);
    /// The raw-picture description of the buffers takeBuffer() gives.
    std::shared_ptr<const media::VideoFormatDescription> formatDescription();
    static constexpr size_t kPoolSize = 8;

private:
    explicit VideoDataOutput(uint32_t f) : DataOutput(true), format_(f) {}
    const uint32_t format_;
    std::mutex poolMu_;
    std::shared_ptr<media::PixelBufferPool> pool_;
    std::shared_ptr<const media::VideoFormatDescription> format_desc_;
};

class AudioDataOutput final : public DataOutput {
public:
    static std::shared_ptr<AudioDataOutput> create();

private:
    AudioDataOutput() : DataOutput(false) {}
};

class CaptureSession;

/// JPEG stills of the running session's camera, at the session's preset (turned when the
/// connection is portrait).
class StillImageOutput final : public CaptureOutput {
public:
    static std::shared_ptr<StillImageOutput> create();
    /// `completion(jpeg, error)` runs on the capture completion queue; the error is empty on
    /// success. Fails when the output is not in a running session with a camera.
    void captureStillImageAsynchronously(CaptureConnection* connection,
                                         std::function<void(std::vector<uint8_t>, std::string)> completion);

private:
    friend class CaptureSession;
    StillImageOutput() : CaptureOutput(true) {}
    std::mutex mu_;
    std::weak_ptr<CaptureSession> session_;
};

class CaptureSession : public std::enable_shared_from_this<CaptureSession> {
public:
    static std::shared_ptr<CaptureSession> create();
    ~CaptureSession();  ///< stops the producer

    void beginConfiguration();
    void commitConfiguration();
    int commitCount() const;  ///< commits of the outermost configuration so far

    bool canSetSessionPreset(const std::string& preset) const;
    /// False (and nothing changes) for a preset the session cannot take.
    bool setSessionPreset(const std::string& preset);
    std::string sessionPreset() const;

    bool canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const;
    bool addInput(const std::shared_ptr<CaptureDeviceInput>& input);
    void removeInput(const std::shared_ptr<CaptureDeviceInput>& input);
    bool canAddOutput(const std::shared_ptr<CaptureOutput>& output) const;
    bool addOutput(const std::shared_ptr<CaptureOutput>& output);
    void removeOutput(const std::shared_ptr<CaptureOutput>& output);
    /// Scripted: the next `count` outputs offered (to canAddOutput or addOutput) are refused,
    /// each for good; outputs offered afterwards are taken as usual.
    void refuseOutputs(int count);

    void startRunning();
    void stopRunning();  ///< returns once the producer has stopped
    bool isRunning() const;
    bool isInterrupted() const;
    void setInterrupted(bool interrupted);  ///< scripted

    /// Waits until the producer has made everything due at the clock's current time (or the
    /// session stopped); false on time-out. Tests step the manual clock with it.
    bool waitCaughtUp(std::chrono::milliseconds timeout);
    int64_t droppedFrames() const;
    int64_t framesMade() const;

    /// Draws the camera's current picture for a still: RGBA at `width` x `height`. False without
    /// a running camera.
    bool drawStill(int* width, int* height, std::vector<uint8_t>* rgba, bool portrait);

private:
    CaptureSession() = default;
    void produce();
    struct Graph;
    bool snapshot(Graph* g) const;
    bool canAddOutputLocked(const std::shared_ptr<CaptureOutput>& output) const;
    /// Waits until the clock reaches `due`; false when the session stops first.
    bool waitFor(int64_t due);
    /// Paced capture: waits until `picture` is released (or the session stops, or 5 s pass).
    bool waitReleased(const std::weak_ptr<const media::SampleBuffer>& picture, int64_t deliveredNs,
                      const std::function<void(int64_t)>& onReleased);

    mutable std::mutex mu_;
    int configDepth_ = 0, commits_ = 0;
    mutable int refuse_ = 0;
    mutable std::vector<std::weak_ptr<CaptureOutput>> refused_;
    std::string preset_ = kPresetHigh;
    std::vector<std::shared_ptr<CaptureDeviceInput>> inputs_;
    std::vector<std::shared_ptr<CaptureOutput>> outputs_;
    bool running_ = false, interrupted_ = false;
    std::atomic<bool> stopRequested_{false};
    int64_t start_ = 0, frames_ = 0, dropped_ = 0;
    std::shared_ptr<PictureSource> picture_;
    std::shared_ptr<SoundSource> sound_;
    int64_t caughtUpTo_ = 0;  ///< everything due before this has been made
    std::condition_variable caughtUpCv_;
    // The producer's wait for the clock: the clock's call sets fired_.
    std::mutex waitMu_;
    std::condition_variable waitCv_;
    bool fired_ = false;
    // Paced capture: a delivered picture's release wakes the producer through this (shared with
    // the picture, which may outlive the session).
    struct ReleaseSignal {
        std::mutex mu;
        std::condition_variable cv;
    };
    const std::shared_ptr<ReleaseSignal> released_ = std::make_shared<ReleaseSignal>();
    std::thread producer_;
};

/// Capture permission of a media type, and the request that asks the user: the answer comes on
/// another thread, and is what CaptureSetup says.
int64_t authorizationStatus(MediaType type);
void requestAccess(MediaType type, std::function<void(bool)> completion);
int requestCount(MediaType type);
/// Label of the queue the last request of `type` was made from ("" for none).
std::string lastRequestQueue(MediaType type);

/// Background tasks: counted, nothing else. Identifiers start at 1; 0 is invalid.
inline constexpr uint64_t kBackgroundTaskInvalid = 0;
uint64_t beginBackgroundTask(std::function<void()> expirationHandler);
void endBackgroundTask(uint64_t identifier);
int activeBackgroundTasks();

}  // namespace platform::capture
