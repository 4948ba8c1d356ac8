/*
 * Runs a capture session that feeds microphone and camera buffers to a weakly held delegate, and
 * also switches cameras, drives the lights, focus and zoom, and takes still photos. Starting and
 * stopping go through a serial session queue, while buffers arrive in captureOutput on separate
 * audio and video queues. The fields these threads share are read and written under mu_, and the
 * delegate is called with mu_ released. A video format description marks the pipeline as set up:
 * without one, a video buffer only asks the delegate to set up, and stopping clears it again.
 */
#include "sdk/record/MivoraCamera.h"

#include <chrono>
#include <cmath>
#include <condition_variable>

#include "common/Log.h"

namespace cap = platform::capture;
namespace media = platform::media;
namespace dispatch = platform::dispatch;

namespace {

MivoraSize captureSizeOf(const std::string& preset) {
    int w = 0, h = 0;
    // Portrait capture sizes of the presets whose size is fixed; any other preset counts as 0 x 0.
    if (preset == cap::kPreset1280x720 || preset == cap::kPreset640x480 || preset == cap::kPresetiFrame960x540 ||
        preset == cap::kPreset1920x1080 || preset == cap::kPreset352x288) {
        cap::presetSize(preset, &w, &h);
    }
    // Width and height change places because the picture is portrait: a 1280 x 720 preset gives
    // 720 x 1280.
    return MivoraSize{double(h), double(w)};
}

// Type 0 and unknown types get the full range format, the one setUpCapture creates its output
// with, so the initial type_ of 0 matches the real output.
uint32_t pixelFormatOf(uint64_t type) {
    if (type == 2) return media::kPixelFormatBGRA;
    if (type == 1) return media::kPixelFormatNV12Video;
    return media::kPixelFormatNV12Full;
}

// The orientation belongs to the connection, so this has to be repeated whenever an output is
// added to the session again. A null output, or one with no video connection, is left alone.
void portrait(cap::CaptureOutput* output) {
    if (!output) return;
    if (auto* c = output->connectionWithMediaType(cap::MediaType::kVideo); c && c->isVideoOrientationSupported())
        c->setVideoOrientation(cap::kOrientationPortrait);
}

}  // namespace

// Setup is a second step because setUpCapture calls shared_from_this(), which works only once a
// shared_ptr owns the object; in the constructor it would throw.
std::shared_ptr<MivoraCamera> MivoraCamera::initWithVideoSize(MivoraSize videoSize) {
    std::shared_ptr<MivoraCamera> camera(new MivoraCamera(videoSize));
    camera->setUpCapture();
    return camera;
}

MivoraCamera::MivoraCamera(MivoraSize videoSize)
    : sessionQueue_(dispatch::Queue::createSerial("com.tolvek.sdk.recorder.session")),
      videoQueue_(dispatch::Queue::createSerial("com.tolvek.sdk.recorder.video.output")),
      audioQueue_(dispatch::Queue::createSerial("com.tolvek.sdk.recorder.audio.output")),
      session_(cap::CaptureSession::create()),
      videoSize_(videoSize) {}

MivoraCamera::~MivoraCamera() {
    // The producer stops before anything else goes; buffers already queued find the camera gone
    // (their weak reference no longer locks) and are dropped.
    session_->stopRunning();
    uint64_t task;
    {
        // The id is taken and invalidated in one locked step, as in dropPipeline, so a background
        // task is ended once, and the call that ends it runs without the lock.
        std::lock_guard<std::mutex> lock(mu_);
        task = taskId_;
        taskId_ = cap::kBackgroundTaskInvalid;
    }
    if (task != cap::kBackgroundTaskInvalid) cap::endBackgroundTask(task);
}

void MivoraCamera::setUpCapture() {
    const std::weak_ptr<cap::SampleBufferDelegate> self = shared_from_this();
    // Audio.
    std::string error;
    auto audioInput = cap::CaptureDeviceInput::create(cap::CaptureDevice::defaultAudioDevice(), &error);
    auto audioOutput = cap::AudioDataOutput::create();
    session_->beginConfiguration();
    if (session_->canAddInput(audioInput)) session_->addInput(audioInput);
    if (session_->canAddOutput(audioOutput)) session_->addOutput(audioOutput);
    session_->commitConfiguration();
    audioOutput->setSampleBufferDelegate(self, audioQueue_);
    // Video.
    std::shared_ptr<cap::CaptureDevice> device;
    int64_t position;
    {
        std::lock_guard<std::mutex> lock(mu_);
        position = position_;
    }
    // The first camera at the wanted position is taken. If there is none the device stays null,
    // which the light, focus, exposure and zoom methods check for before they use it.
    for (const auto& d : cap::CaptureDevice::devices(cap::MediaType::kVideo)) {
        if (d->position() == position) {
            device = d;
            break;
        }
    }
    auto videoInput = cap::CaptureDeviceInput::create(device, &error);
    auto videoOutput = cap::VideoDataOutput::create(media::kPixelFormatNV12Full);
    session_->beginConfiguration();
    if (session_->canAddInput(videoInput)) session_->addInput(videoInput);
    if (session_->canAddOutput(videoOutput)) session_->addOutput(videoOutput);
    session_->commitConfiguration();
    videoOutput->setSampleBufferDelegate(self, videoQueue_);
    {
        std::lock_guard<std::mutex> lock(mu_);
        audioOutput_ = audioOutput;
        // captureOutput tells sound from pictures by comparing its connection with this one, so it
        // has to be the connection of the output added above.
        audioConnection_ = audioOutput->connectionWithMediaType(cap::MediaType::kAudio);
        videoDevice_ = device;
        videoInput_ = videoInput;
        videoOutput_ = videoOutput;
        type_ = 0;
    }
    // Must come after the fields above are stored, since it reads videoDevice_ and videoOutput_,
    // and outside mu_, which it locks itself. It also selects the session preset that the size
    // settings below are taken from.
    setUpFrameRateAndSize();
    std::lock_guard<std::mutex> lock(mu_);
    int w = 0, h = 0;
    cap::presetSize(session_->sessionPreset(), &w, &h);
    // The encoder size is portrait, so the preset's height becomes the width: 1280 x 720 gives a
    // width of 720 and a height of 1280.
    videoSettings_ = {{"AVVideoCodecKey", "avc1"}, {"AVVideoWidthKey", std::to_string(h)},
                      {"AVVideoHeightKey", std::to_string(w)}};
    audioSettings_ = {{"AVFormatIDKey", "aac"},
                      {"AVSampleRateKey", std::to_string(cap::kSoundSampleRate)},
                      {"AVNumberOfChannelsKey", "1"}};
}

void MivoraCamera::setUpFrameRateAndSize() {
    std::string preset;
    std::shared_ptr<cap::CaptureDevice> device;
    std::shared_ptr<cap::VideoDataOutput> output;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Each camera has its own preset; a position that is neither back nor front falls back to
        // 640 x 480. A preset changed through the setters takes effect here, that is at the next
        // camera switch, not at once.
        preset = position_ == cap::kPositionBack    ? backPreset_
                 : position_ == cap::kPositionFront ? frontPreset_
                                                    : std::string(cap::kPreset640x480);
        device = videoDevice_;
        output = videoOutput_;
    }
    setSessionPreset(preset);
    // A fixed kFrameRate, whatever the recording rate.
    std::string error;
    if (device && device->lockForConfiguration(&error)) {
        // Equal minimum and maximum durations pin the rate. If the device cannot be locked, the
        // failure is logged and the preset chosen above still stands.
        device->setActiveVideoMinFrameDuration(media::MediaTime::Make(1, kFrameRate));
        device->setActiveVideoMaxFrameDuration(media::MediaTime::Make(1, kFrameRate));
        device->unlockForConfiguration();
    } else {
        WK_LOG("videoDevice lockForConfiguration returned error %s\n", device ? error.c_str() : "(no device)");
    }
    portrait(output.get());
}

// ---- properties ----

void MivoraCamera::setDelegate(std::weak_ptr<MivoraCameraDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mu_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<MivoraCameraDelegate> MivoraCamera::delegate() const {
    std::lock_guard<std::mutex> lock(mu_);
    return delegate_.lock();
}

MivoraSize MivoraCamera::videoSize() const {
    std::lock_guard<std::mutex> lock(mu_);
    return videoSize_;
}

int64_t MivoraCamera::cameraPosition() const {
    std::lock_guard<std::mutex> lock(mu_);
    return position_;
}

uint64_t MivoraCamera::type() const {
    std::lock_guard<std::mutex> lock(mu_);
    return type_;
}

std::string MivoraCamera::frontCaptureSessionPreset() const {
    std::lock_guard<std::mutex> lock(mu_);
    return frontPreset_;
}

std::string MivoraCamera::backCaptureSessionPreset() const {
    std::lock_guard<std::mutex> lock(mu_);
    return backPreset_;
}

void MivoraCamera::setFrontCaptureSessionPreset(const std::string& preset) {
    std::lock_guard<std::mutex> lock(mu_);
    frontPreset_ = preset;
}

void MivoraCamera::setBackCaptureSessionPreset(const std::string& preset) {
    std::lock_guard<std::mutex> lock(mu_);
    backPreset_ = preset;
}

std::string MivoraCamera::sessionPreset() const {
    std::lock_guard<std::mutex> lock(mu_);
    return sessionPreset_;
}

// sessionPreset_ records only a preset the session accepted; after a refusal it keeps the former
// one. The crop calculation and the return from a still photo both rely on it. Must be called
// without mu_ held.
void MivoraCamera::setSessionPreset(const std::string& preset) {
    session_->beginConfiguration();
    if (session_->canSetSessionPreset(preset) && session_->setSessionPreset(preset)) {
        std::lock_guard<std::mutex> lock(mu_);
        sessionPreset_ = preset;
    }
    session_->commitConfiguration();
}

std::shared_ptr<cap::CaptureDevice> MivoraCamera::videoDevice() const {
    std::lock_guard<std::mutex> lock(mu_);
    return videoDevice_;
}

std::shared_ptr<cap::VideoDataOutput> MivoraCamera::videoOutput() const {
    std::lock_guard<std::mutex> lock(mu_);
    return videoOutput_;
}

std::shared_ptr<cap::StillImageOutput> MivoraCamera::imageOutput() const {
    std::lock_guard<std::mutex> lock(mu_);
    return imageOutput_;
}

std::map<std::string, std::string> MivoraCamera::videoCompressionSettings() const {
    std::lock_guard<std::mutex> lock(mu_);
    return videoSettings_;
}

std::map<std::string, std::string> MivoraCamera::audioCompressionSettings() const {
    std::lock_guard<std::mutex> lock(mu_);
    return audioSettings_;
}

// The device pointer is copied under mu_ and queried after the lock is released, so a camera
// switch on another thread cannot free the device during the call. The other device getters work
// the same way.
int64_t MivoraCamera::torchMode() const {
    auto d = videoDevice();
    return d ? d->torchMode() : 0;
}

int64_t MivoraCamera::flashMode() const {
    auto d = videoDevice();
    return d ? d->flashMode() : 0;
}

bool MivoraCamera::hasTorch() const {
    auto d = videoDevice();
    return d && d->hasTorch();
}

bool MivoraCamera::hasFlash() const {
    auto d = videoDevice();
    return d && d->hasFlash();
}

double MivoraCamera::videoZoomFactor() const {
    std::lock_guard<std::mutex> lock(mu_);
    return zoomFactor_;
}

double MivoraCamera::videoMaxZoomFactor() const {
    auto d = videoDevice();
    // Zoom is capped at 4 even where the format allows more, the same limit setVideoZoomFactor
    // applies; without a device the answer is 0.
    return d ? std::min(d->activeFormatMaxZoomFactor(), 4.0) : 0.0;
}

MivoraRect MivoraCamera::cropRegin() {
    std::lock_guard<std::mutex> lock(mu_);
    // The crop is worked out on first use and then kept, until setCropRegin replaces it. Setting
    // an empty rectangle makes the next call compute it again. The negated test also treats NaN
    // sizes as empty.
    if (!(crop_.size.width > 0 && crop_.size.height > 0)) {
        crop_ = centerRatioFromSize(captureSizeOf(sessionPreset_), videoSize_);
    }
    return crop_;
}

void MivoraCamera::setCropRegin(MivoraRect rect) {
    std::lock_guard<std::mutex> lock(mu_);
    crop_ = rect;
}

bool MivoraCamera::sessionPause() const {
    std::lock_guard<std::mutex> lock(mu_);
    return sessionPause_;
}

// Pausing leaves the session running: captureOutput drops both audio and video buffers while the
// flag is set.
void MivoraCamera::setSessionPause(bool pause) {
    std::lock_guard<std::mutex> lock(mu_);
    sessionPause_ = pause;
}

MivoraCamera::FormatRef MivoraCamera::outputVideoFormatDescription() const {
    std::lock_guard<std::mutex> lock(mu_);
    return videoFormat_;
}

// Storing a format is what opens the pipeline: from then on captureOutput hands video buffers to
// the delegate instead of asking it to set up. Storing null closes it again.
void MivoraCamera::setOutputVideoFormatDescription(FormatRef format) {
    std::lock_guard<std::mutex> lock(mu_);
    videoFormat_ = std::move(format);
}

MivoraCamera::FormatRef MivoraCamera::outputAudioFormatDescription() const {
    std::lock_guard<std::mutex> lock(mu_);
    return audioFormat_;
}

std::shared_ptr<media::PixelBuffer> MivoraCamera::currentPreviewPixelBuffer() const {
    std::lock_guard<std::mutex> lock(mu_);
    return previewBuffer_;
}

void MivoraCamera::setCurrentPreviewPixelBuffer(std::shared_ptr<media::PixelBuffer> buffer) {
    std::lock_guard<std::mutex> lock(mu_);
    previewBuffer_ = std::move(buffer);
}

uint64_t MivoraCamera::taskIdentifier() const {
    std::lock_guard<std::mutex> lock(mu_);
    return taskId_;
}

// ---- running ----

void MivoraCamera::startPreview() {
    // The position is read inside the block, so it reflects any switch queued earlier. The call
    // waits for the session queue and would deadlock if made from that queue.
    sessionQueue_->sync([this] { startRunning(cameraPosition()); });
}

void MivoraCamera::startPreviewWithPositon(int64_t position) {
    sessionQueue_->sync([this, position] { startRunning(position); });
}

void MivoraCamera::startPreviewAsync(int64_t position) {
    // The weak reference keeps a queued start from prolonging the camera's life; if the camera is
    // gone by then, nothing happens.
    sessionQueue_->async([weak = weak_from_this(), position] {
        if (auto self = weak.lock()) self->startRunning(position);
    });
}

// Session queue.
void MivoraCamera::startRunning(int64_t position) {
    // The inputs are rebuilt only for a different position; a restart on the same camera keeps the
    // current configuration.
    if (position != cameraPosition()) switchTo(position);
    {
        // Set before the session starts, because a buffer that arrives while the flag is false
        // makes captureOutput stop the session and drop the pipeline.
        std::lock_guard<std::mutex> lock(mu_);
        isRunning_ = true;
    }
    session_->startRunning();
}

void MivoraCamera::switchTo(int64_t position) {
    std::shared_ptr<cap::CaptureDeviceInput> oldInput;
    {
        // The new position is stored first because setUpFrameRateAndSize, at the end, chooses the
        // preset by it.
        std::lock_guard<std::mutex> lock(mu_);
        position_ = position;
        oldInput = videoInput_;
    }
    if (session_->isRunning()) session_->stopRunning();
    session_->beginConfiguration();
    session_->removeInput(oldInput);
    // Set on the session directly, so sessionPreset_ is not touched. It is an interim value:
    // setUpFrameRateAndSize applies the preset of the new camera afterwards.
    session_->setSessionPreset(cap::kPresetHigh);
    std::shared_ptr<cap::CaptureDevice> device;
    for (const auto& d : cap::CaptureDevice::devices(cap::MediaType::kVideo)) {
        if (d->position() == position) {
            device = d;
            break;
        }
    }
    std::string error;
    auto input = cap::CaptureDeviceInput::create(device, &error);
    const bool added = input && session_->canAddInput(input) && session_->addInput(input);
    {
        std::lock_guard<std::mutex> lock(mu_);
        videoDevice_ = device;
        // An input the session did not take is not remembered, so the next switch will not try to
        // remove an input that was never added.
        videoInput_ = added ? input : nullptr;
    }
    session_->commitConfiguration();
    int64_t flash, torch;
    {
        std::lock_guard<std::mutex> lock(mu_);
        flash = flashMode_;
        torch = torchMode_;
    }
    // The lights act on videoDevice(), so they are set only now that it is the new camera.
    // switchCameraPosition clears both stored modes beforehand.
    switchFlashWithMode(flash);
    switchTorchWithMode(torch);
    setUpFrameRateAndSize();
}

void MivoraCamera::stopPreivew() {
    switchTorchWithMode(cap::kLightOff);
    switchFlashWithMode(cap::kLightOff);
    // Waits for the session queue, whose block waits in turn for the video queue in
    // teardownVideoPipeline. Calling this from either queue, for instance from a video delegate
    // callback, would deadlock; stopPreviewAsync does not wait.
    sessionQueue_->sync([this] { stopRunning(); });
}

void MivoraCamera::stopPreviewAsync(std::function<void()> stopped) {
    // The lights go off on the calling thread, before the stop is queued. The completion runs on
    // the session queue, and it runs even if the camera has been destroyed meanwhile.
    switchTorchWithMode(cap::kLightOff);
    switchFlashWithMode(cap::kLightOff);
    sessionQueue_->async([weak = weak_from_this(), stopped = std::move(stopped)] {
        if (auto self = weak.lock()) self->stopRunning();
        if (stopped) stopped();
    });
}

// Session queue.
void MivoraCamera::stopRunning() {
    const bool running = session_->isRunning(), interrupted = session_->isInterrupted();
    WK_LOG("~~~~is running :%d  interrupted:%d\n", running ? 1 : 0, interrupted ? 1 : 0);
    // For a session that an interruption has already halted, the flag is cleared so that a buffer
    // arriving later makes captureOutput stop the session and drop the pipeline first.
    // startRunning sets it again.
    if (!running && interrupted) {
        std::lock_guard<std::mutex> lock(mu_);
        isRunning_ = false;
    }
    session_->stopRunning();
    teardownVideoPipeline();
}

int MivoraCamera::switchCameraPosition() {
    const int64_t position = cameraPosition();
    if (position != cap::kPositionBack && position != cap::kPositionFront) return 0;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Both stored light modes are cleared before the switch, because switchTo applies them to
        // the new camera.
        torchMode_ = 0;
        flashMode_ = 0;
    }
    startPreviewWithPositon(position == cap::kPositionBack ? cap::kPositionFront : cap::kPositionBack);
    // The result describes the camera now in use: 1 for back, 0 for front. Going from front to
    // back gives 1; a position that is neither returns 0 above without switching.
    return cameraPosition() == cap::kPositionBack ? 1 : 0;
}

void MivoraCamera::teardownVideoPipeline() {
    // Running on the video queue lets a video buffer in progress finish first, so the format is
    // not cleared halfway through its delivery. Must not be called from that queue.
    videoQueue_->sync([this] { dropPipeline(); });
}

void MivoraCamera::dropPipeline() {
    uint64_t task;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // A missing format means there is no pipeline to drop, so repeated calls do nothing.
        if (!videoFormat_) return;
        videoFormat_.reset();
        previewBuffer_.reset();
        task = taskId_;
        taskId_ = cap::kBackgroundTaskInvalid;
    }
    if (task != cap::kBackgroundTaskInvalid) cap::endBackgroundTask(task);
}

// ---- buffers ----

void MivoraCamera::captureOutput(cap::CaptureOutput*, const cap::SampleBufferRef& buffer,
                                 cap::CaptureConnection* connection) {
    bool stop = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (sessionPause_) return;
        stop = !isRunning_;
    }
    if (stop) {
        WK_LOG("~~~~~isRunning droppipeline\n");
        session_->stopRunning();
        // Called directly and not through teardownVideoPipeline, because a video buffer is already
        // on the video queue and waiting for that queue here would deadlock.
        dropPipeline();
        std::lock_guard<std::mutex> lock(mu_);
        isRunning_ = true;
    }
    std::shared_ptr<MivoraCameraDelegate> delegate;
    FormatRef format;
    bool audio;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Everything the delivery needs is copied under one lock. The delegate is then called
        // without it, so it may use this class's getters and setters, which lock the same
        // non-recursive mutex.
        delegate = delegate_.lock();
        audio = connection == audioConnection_;
        if (audio) audioFormat_ = buffer->formatDescription();
        format = videoFormat_;
        // A pixel format changed while the pipeline runs (setType): the pipeline stays, its
        // description follows the pictures.
        if (!audio && format && buffer->formatDescription() &&
            buffer->formatDescription()->codecType() != format->codecType())
            videoFormat_ = buffer->formatDescription();
    }
    if (audio) {
        if (delegate) delegate->didOutputAudioSampleBuffer(buffer);
        return;
    }
    if (format) {
        if (delegate) delegate->didOutputVideoSampleBuffer(buffer);
        return;
    }
    // The first video buffer of a pipeline only sets it up.
    bool begin;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // At most one background task is held at a time. Several buffers may come through here
        // before the delegate has supplied a format, and the later ones find the id already set.
        begin = taskId_ == cap::kBackgroundTaskInvalid;
    }
    if (begin) {
        const uint64_t id =
            cap::beginBackgroundTask([] { WK_LOG("video capture pipeline background task expired\n"); });
        std::lock_guard<std::mutex> lock(mu_);
        taskId_ = id;
    }
    // This buffer is not delivered as a picture. Video buffers keep ending up here until
    // setOutputVideoFormatDescription stores a format.
    if (delegate) delegate->setupInputFormatDescription(buffer->formatDescription());
}

// ---- pixel format ----

void MivoraCamera::setType(uint64_t type) {
    std::shared_ptr<cap::VideoDataOutput> old;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (type == type_) return;
        old = videoOutput_;
    }
    auto output = cap::VideoDataOutput::create(pixelFormatOf(type));
    // The delegate and its queue are set before the output joins the session, so the first frames
    // in the new format already have a receiver.
    output->setSampleBufferDelegate(std::weak_ptr<cap::SampleBufferDelegate>(shared_from_this()), videoQueue_);
    session_->beginConfiguration();
    // The old output is removed before the new one is tested, within one configuration block.
    // type_ and videoOutput_ change only once the new output has been accepted.
    session_->removeOutput(old);
    if (session_->canAddOutput(output) && session_->addOutput(output)) {
        std::lock_guard<std::mutex> lock(mu_);
        videoOutput_ = output;
        type_ = type;
    } else {
        WK_LOG("session add data output failed when change output buffer pixel format\n");
        // The old output goes back, so frames keep coming in the old format; `type` stays.
        if (old && session_->canAddOutput(old)) session_->addOutput(old);
    }
    session_->commitConfiguration();
    // Asks for the output again instead of using the new one, since after a failure it is the old
    // output that was put back and needs its orientation set.
    portrait(videoOutput().get());
}

// ---- device controls ----

bool MivoraCamera::cycleLight(bool torch) {
    auto d = videoDevice();
    if (!d) return false;
    std::string error;
    if (!d->lockForConfiguration(&error)) return false;
    bool stepped = false;
    if (torch ? d->hasTorch() : d->hasFlash()) {
        auto supported = [&](int64_t m) { return torch ? d->isTorchModeSupported(m) : d->isFlashModeSupported(m); };
        auto set = [&](int64_t m) { return torch ? d->setTorchMode(m) : d->setFlashMode(m); };
        const int64_t mode = torch ? d->torchMode() : d->flashMode();
        // One step of the cycle off, on, auto, off. An unsupported next mode is not skipped: the
        // light stays as it is and the result is false.
        if (mode == cap::kLightOff && supported(cap::kLightOn)) stepped = set(cap::kLightOn);
        else if (mode == cap::kLightOn && supported(cap::kLightAuto)) stepped = set(cap::kLightAuto);
        else if (mode == cap::kLightAuto && supported(cap::kLightOff)) stepped = set(cap::kLightOff);
    }
    d->unlockForConfiguration();
    return stepped;
}

bool MivoraCamera::setLight(bool torch, int64_t mode) {
    auto d = videoDevice();
    if (!d) return false;
    // A light already in the wanted mode counts as success without locking the device. Otherwise
    // the result is true only if the device has the light, supports the mode and accepts it.
    if ((torch ? d->torchMode() : d->flashMode()) == mode) return true;
    std::string error;
    if (!d->lockForConfiguration(&error)) return false;
    bool set = false;
    if (torch ? (d->hasTorch() && d->isTorchModeSupported(mode)) : (d->hasFlash() && d->isFlashModeSupported(mode)))
        set = torch ? d->setTorchMode(mode) : d->setFlashMode(mode);
    d->unlockForConfiguration();
    return set;
}

bool MivoraCamera::switchTorchMode() { return cycleLight(true); }
bool MivoraCamera::switchFlashMode() { return cycleLight(false); }
bool MivoraCamera::switchTorchWithMode(int64_t mode) { return setLight(true, mode); }
bool MivoraCamera::switchFlashWithMode(int64_t mode) { return setLight(false, mode); }

void MivoraCamera::updateCameraFocusPointAtPoint(MivoraPoint point) {
    // NaN has to be rejected first, because clamp would let it through; infinite values simply end
    // up at an edge.
    if (std::isnan(point.x) || std::isnan(point.y)) return;
    const double px = std::clamp(point.x, 0.0, 1.0), py = std::clamp(point.y, 0.0, 1.0);
    const MivoraRect r = cropRegin();
    // From portrait view coordinates to the sensor's landscape ones.
    const double x = r.origin.y + r.size.height * py;
    // The crop maps the view point into the whole picture, then the axes are exchanged and one is
    // flipped. With the full picture as crop, the view point (0.25, 0.5) becomes (0.5, 0.75).
    const double y = 1.0 - (r.origin.x + r.size.width * px);
    auto d = videoDevice();
    if (!d) return;
    std::string error;
    if (!d->lockForConfiguration(&error)) {
        if (!error.empty()) WK_LOG("error locking device for focus adjustment (%s)\n", error.c_str());
        return;
    }
    if (d->isFocusPointOfInterestSupported() && d->isFocusModeSupported(cap::kFocusAuto)) {
        d->setFocusPointOfInterest(x, y);
        d->setFocusMode(cap::kFocusContinuous);
    }
    if (d->isExposurePointOfInterestSupported() && d->isExposureModeSupported(cap::kFocusContinuous)) {
        d->setExposurePointOfInterest(x, y);
        d->setExposureMode(cap::kFocusContinuous);
    }
    if (d->isWhiteBalanceModeSupported(cap::kFocusContinuous)) d->setWhiteBalanceMode(cap::kFocusContinuous);
    d->unlockForConfiguration();
}

void MivoraCamera::updateCameraExposureValue(double value) {
    if (std::isnan(value)) return;
    auto d = videoDevice();
    std::string error;
    if (!d || !d->lockForConfiguration(&error)) return;
    d->setExposureTargetBias(static_cast<float>(value));
    d->unlockForConfiguration();
}

void MivoraCamera::setVideoZoomFactor(double step) {
    if (std::isnan(step)) return;
    auto d = videoDevice();
    if (cameraPosition() == cap::kPositionFront || !d) return;
    {
        std::lock_guard<std::mutex> lock(mu_);
        zoomFactor_ = step;
    }
    std::string error;
    if (!d->lockForConfiguration(&error)) return;
    const double maxZoom = std::min(d->activeFormatMaxZoomFactor(), 4.0);
    // The argument is a change in hundredths, added to the device's current factor: 50 at a factor
    // of 1.0 gives 1.5, and -50 stays at 1.0. The inner max keeps the upper bound from falling
    // below the lower one, which clamp does not allow.
    const double z = std::clamp(d->videoZoomFactor() + step * 0.01, 1.0, std::max(1.0, maxZoom));
    d->setVideoZoomFactor(z);
    d->unlockForConfiguration();
}

MivoraRect MivoraCamera::centerRatioFromSize(MivoraSize from, MivoraSize to) {
    const float W = float(from.width), H = float(from.height), w = float(to.width), h = float(to.height);
    const MivoraRect whole{{0, 0}, {1, 1}};
    // Unusable sizes give the whole picture. A source of 0 x 0, as captureSizeOf returns for other
    // presets, passes this test but ends there too, since both margins below come out as 0.
    if (!std::isfinite(w) || !std::isfinite(h) || !(w > 0) || !(h > 0) || !std::isfinite(W) || !std::isfinite(H))
        return whole;
    const float a = w / h;
    const float dx = (W - H * a) / 2;
    // The source is too wide, so equal strips are cut left and right. From 480 x 640 to 360 x 640
    // the ratio is 0.5625, dx is 60, and the result starts at 0.125 with width 0.75.
    if (dx > 0) {
        const float x = dx / W;
        return MivoraRect{{x, 0}, {1 - 2 * x, 1}};
    }
    const float dy = (H - W / a) / 2;
    // The source is too tall, so strips are cut at top and bottom. From 720 x 1280 to a square, dy
    // is 280, which gives an origin of 0.21875 and a height of 0.5625.
    if (dy > 0) return MivoraRect{{0, dy / H}, {1, 1 - 2 * dy / H}};
    return whole;
}

// ---- still photo ----

void MivoraCamera::captureImageWithCompletionHandler(PhotoHandler handler) {
    std::shared_ptr<cap::VideoDataOutput> video;
    std::shared_ptr<cap::StillImageOutput> still;
    {
        std::lock_guard<std::mutex> lock(mu_);
        video = videoOutput_;
        // The still output is created for the first photo and reused for later ones.
        if (!imageOutput_) imageOutput_ = cap::StillImageOutput::create();
        still = imageOutput_;
    }
    session_->beginConfiguration();
    // The video output gives way to the still output, so no video buffers are delivered until the
    // completion below puts it back.
    session_->removeOutput(video);
    if (session_->canAddOutput(still)) session_->addOutput(still);
    else WK_LOG("session add data output failed when change output buffer pixel format\n");
    // Set on the session directly, so sessionPreset_ still holds the preset to return to after the
    // photo.
    session_->setSessionPreset(cap::kPresetPhoto);
    portrait(still.get());
    session_->commitConfiguration();

    std::weak_ptr<MivoraCamera> weak = weak_from_this();
    dispatch::mainQueue()->asyncAfter(std::chrono::milliseconds(100), [weak, still, handler = std::move(handler)] {
        still->captureStillImageAsynchronously(
            still->connectionWithMediaType(cap::MediaType::kVideo),
            [weak, still, handler](std::vector<uint8_t> jpeg, std::string error) {
                auto self = weak.lock();
                // The handler hears of the failure even when the camera no longer exists; there is
                // no session left to restore then.
                if (!self) {
                    if (handler) handler(nullptr, "the camera was destroyed before the photo was taken");
                    return;
                }
                std::shared_ptr<const MivoraImage> image;
                int w = 0, h = 0;
                std::vector<uint8_t> rgba;
                if (error.empty() && cap::decodeJpeg(jpeg, &w, &h, &rgba)) {
                    std::vector<uint32_t> pixels(size_t(w) * h);
                    for (size_t i = 0; i < pixels.size(); ++i) {
                        const uint8_t* p = &rgba[4 * i];
                        // Packs R, G, B bytes into one word with alpha forced to opaque: 0x10,
                        // 0x20, 0x30 becomes 0xFF102030. The decoded alpha byte is ignored.
                        pixels[i] = 0xFF000000u | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
                    }
                    image = MivoraImage::create(w, h, std::move(pixels));
                } else if (error.empty()) {
                    error = "the photo could not be decoded";
                }
                auto& session = self->session_;
                auto videoOutput = self->videoOutput();
                // The session is put back whether or not the photo succeeded, so that a failed
                // capture does not leave it without video.
                session->beginConfiguration();
                session->removeOutput(still);
                if (session->canAddOutput(videoOutput)) session->addOutput(videoOutput);
                else WK_LOG("session add data output failed when change output buffer pixel format\n");
                const std::string preset = self->sessionPreset();
                if (!preset.empty()) session->setSessionPreset(preset);
                portrait(videoOutput.get());
                session->commitConfiguration();
                // The reference is dropped before the handler runs, so the handler does not keep
                // the camera alive. The session variable refers into the camera and must not be
                // used past this point.
                self.reset();
                if (handler) handler(image, error);
            });
    });
}

// ---- permissions ----

int MivoraCamera::captureDeviceAuthorization() {
    // The camera is asked first; its refusal wins.
    const bool camera = authorizationWithType(cap::MediaType::kVideo);
    // The microphone is asked for even when the camera was refused. The result is 0 for both
    // granted, 1 for microphone refused and 2 for camera refused, so two refusals give 2.
    const bool microphone = authorizationWithType(cap::MediaType::kAudio);
    return !camera ? 2 : !microphone ? 1 : 0;
}

bool MivoraCamera::authorizationWithType(cap::MediaType type) {
    const int64_t status = cap::authorizationStatus(type);
    if (status == cap::kAuthAuthorized) return true;
    // Any settled answer other than authorized is returned as a refusal, without asking again.
    if (status != cap::kAuthNotDetermined) return false;
    auto queue = dispatch::Queue::createSerial("com.tolvek.sdk.authorSerial");
    dispatch::Group group;
    auto answer = std::make_shared<std::atomic<bool>>(false);
    // Entered before the request is queued; otherwise the wait below could find an empty group and
    // return before there is an answer.
    group.enter();
    queue->async([type, group, answer] {
        cap::requestAccess(type, [group, answer](bool granted) {
            // The answer is stored before leaving the group, so it is in place when the waiting
            // thread reads it.
            answer->store(granted);
            group.leave();
        });
    });
    // Blocks the calling thread until the access request has been answered.
    group.wait();
    return answer->load();
}
