/*
 * Runs a simulated camera and microphone: a session's producer thread draws pictures and fills
 * sound buffers from configured sources, then hands them to delegates on the delegates' own
 * queues. One registry for the whole process, set by configure(), holds the devices, the scripted
 * permissions and the background tasks. Every round of the producer takes a fresh snapshot of the
 * session's inputs, outputs and preset, so these may change while it runs. Time stamps are
 * computed from the start time and not read from the clock. startRunning() launches the thread;
 * stopRunning(), which the destructor also calls, wakes and joins it.
 */
#include "platform/capture/CaptureSession.h"

#include <libyuv/scale_argb.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>

#include "platform/dispatch/Dispatch.h"

namespace platform::capture {
namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;

// State shared by all sessions and by the free functions below, guarded by `mu`. In the
// two-element arrays index 0 is for video and 1 for audio. Task identifiers count up from 1, so 0
// is not handed out.
struct Registry {
    std::mutex mu;
    CaptureSetup setup;
    std::shared_ptr<CaptureDevice> back, front, microphone;
    int requests[2] = {0, 0};
    std::string requestQueues[2];
    uint64_t nextTask = 1;
    std::map<uint64_t, std::function<void()>> tasks;

    // Builds new device objects instead of resetting the old ones. Code that still holds a device
    // from before keeps that object with its settings, but devices() no longer lists it. Once the
    // registry is in use, call this with `mu` held.
    void makeDevices() {
        back = setup.back.present
                   ? std::make_shared<CaptureDevice>(MediaType::kVideo, kPositionBack, "camera.back", setup.back)
                   : nullptr;
        front = setup.front.present
                    ? std::make_shared<CaptureDevice>(MediaType::kVideo, kPositionFront, "camera.front", setup.front)
                    : nullptr;
        microphone = setup.microphone ? std::make_shared<CaptureDevice>(MediaType::kAudio, kPositionUnspecified,
                                                                        "microphone", CameraTraits{})
                                      : nullptr;
    }
};

// Built on first use and never destroyed, so threads still running while the process exits can go
// on using it. makeDevices() needs no lock here because no other thread can see the registry
// before the static is initialised.
Registry& registry() {
    static Registry* r = [] {
        auto* made = new Registry;
        made->makeDevices();
        return made;
    }();
    return *r;
}

// The queue is serial, so still images are drawn, encoded and reported one after another, in the
// order they were asked for.
dispatch::Queue& completionQueue() {
    static auto* q = new std::shared_ptr<dispatch::Queue>(dispatch::Queue::createSerial("com.tolvek.sdk.capture.completion"));
    return **q;
}

int64_t clockNow() { return dispatch::clock()->now().count(); }
int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::shared_ptr<const media::VideoFormatDescription> pcmDescription() {
    // Never destroyed: producer threads may still hand sound on while the process exits.
    static const auto* d = [] {
        std::shared_ptr<media::VideoFormatDescription> made;
        media::VideoFormatDescription::CreatePCM(kSoundSampleRate, 1, 16, &made);
        return new std::shared_ptr<const media::VideoFormatDescription>(std::move(made));
    }();
    return *d;
}

/// The frame duration in force: the device's, or 1/24 s for none or an unusable one.
media::MediaTime frameDuration(media::MediaTime d) {
    // The checks also protect framesNs(): a timescale of 0 would divide by zero there, and a value
    // of 0 would leave the producer's video timeline standing still.
    return d.valid && d.timescale > 0 && d.value > 0 ? d : media::MediaTime::Make(1, 24);
}

/// n frame durations in ns, exact to the ns (stamps do not drift).
int64_t framesNs(int64_t n, media::MediaTime d) {
    // Multiplies before dividing, in 128 bits so that the product cannot overflow on a long run.
    // With d = 1/30 s, n = 1, 2, 3 give 33333333, 66666666 and 100000000 ns: the rounding loss of
    // one frame is not carried to the next.
    return static_cast<int64_t>(static_cast<__int128>(n) * d.value * kNsPerSecond / d.timescale);
}

/// Shows a camera's zoom: the centre 1 / zoom of the w x h picture in `rgba`, enlarged to the whole
/// picture (`scratch` holds the result on the way).
void showZoom(double zoom, int w, int h, std::vector<uint8_t>* rgba, std::vector<uint8_t>* scratch) {
    // Written as !(zoom > 1.0) so that NaN is turned away too. At zoom 1 or below the picture
    // stays as it was drawn.
    if (!(zoom > 1.0) || !std::isfinite(zoom) || w <= 0 || h <= 0) return;
    // For 1280 x 720 at zoom 2 the cut is 640 x 360 with its corner at (320, 180). The max() keeps
    // at least one pixel each way at an extreme zoom.
    const int cw = std::max(1, int(std::lround(w / zoom))), ch = std::max(1, int(std::lround(h / zoom)));
    const int x = (w - cw) / 2, y = (h - ch) / 2;
    scratch->resize(rgba->size());
    // Four bytes a pixel whatever their order: the scaler treats each channel alike.
    libyuv::ARGBScale(rgba->data() + (size_t(y) * size_t(w) + size_t(x)) * 4, w * 4, cw, ch, scratch->data(), w * 4, w,
                      h, libyuv::kFilterBilinear);
    // Swapping saves a copy and leaves the old picture's memory in `scratch`, where the next call
    // can use it again.
    rgba->swap(*scratch);
}

}  // namespace

// An unknown preset returns false and leaves *width and *height untouched. Sizes are landscape;
// callers swap them for portrait.
bool presetSize(const std::string& preset, int* width, int* height) {
    static const auto& kSizes = *new std::map<std::string, std::pair<int, int>>{
        {kPreset1280x720, {1280, 720}}, {kPreset640x480, {640, 480}},   {kPresetiFrame960x540, {960, 540}},
        {kPreset1920x1080, {1920, 1080}}, {kPreset352x288, {352, 288}}, {kPresetHigh, {1920, 1080}},
        {kPresetPhoto, {1280, 960}}};
    auto it = kSizes.find(preset);
    if (it == kSizes.end()) return false;
    *width = it->second.first;
    *height = it->second.second;
    return true;
}

// Starts a new script: request counts and queue labels are cleared and the devices are rebuilt,
// while background tasks and their numbering carry on. A producer already running keeps the copy
// of the setup it took when it started.
void configure(const CaptureSetup& setup) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    r.setup = setup;
    r.requests[0] = r.requests[1] = 0;
    r.requestQueues[0].clear();
    r.requestQueues[1].clear();
    r.makeDevices();
}

// Returns a copy, so the caller can read it without the lock. Its permission statuses include
// changes made by requestAccess() since configure().
CaptureSetup currentSetup() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    return r.setup;
}

// ---- devices ----

CaptureDevice::CaptureDevice(MediaType type, int64_t position, std::string id, CameraTraits traits)
    : type_(type), position_(position), id_(std::move(id)), traits_(traits) {}

std::vector<std::shared_ptr<CaptureDevice>> CaptureDevice::devices(MediaType type) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    std::vector<std::shared_ptr<CaptureDevice>> out;
    // The back camera comes before the front one, and a device that the setup lacks is left out,
    // so the list may be empty.
    if (type == MediaType::kVideo) {
        if (r.back) out.push_back(r.back);
        if (r.front) out.push_back(r.front);
    } else if (r.microphone) {
        out.push_back(r.microphone);
    }
    return out;
}

std::shared_ptr<CaptureDevice> CaptureDevice::defaultAudioDevice() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    return r.microphone;
}

// The configuration lock is a flag and not a mutex: taking it again succeeds and counts again, and
// a single unlock clears it. A scripted failure changes neither the flag nor the count.
bool CaptureDevice::lockForConfiguration(std::string* error) {
    std::lock_guard<std::mutex> lock(mu_);
    if (lockFails_) {
        if (error) *error = "the device " + id_ + " could not be locked for configuration";
        return false;
    }
    locked_ = true;
    ++lockCount_;
    return true;
}

void CaptureDevice::unlockForConfiguration() {
    std::lock_guard<std::mutex> lock(mu_);
    locked_ = false;
}

bool CaptureDevice::isLocked() const {
    std::lock_guard<std::mutex> lock(mu_);
    return locked_;
}

void CaptureDevice::setLockFails(bool fails) {
    std::lock_guard<std::mutex> lock(mu_);
    lockFails_ = fails;
}

int CaptureDevice::lockCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lockCount_;
}

bool CaptureDevice::hasTorch() const { return type_ == MediaType::kVideo && traits_.hasTorch; }
bool CaptureDevice::hasFlash() const { return type_ == MediaType::kVideo && traits_.hasFlash; }
// The support checks read type_ and traits_ and do not take mu_. The setters rely on this, since
// they call them with the non-recursive mu_ already held.
bool CaptureDevice::isTorchModeSupported(int64_t m) const { return hasTorch() && m >= kLightOff && m <= kLightAuto; }
bool CaptureDevice::isFlashModeSupported(int64_t m) const { return hasFlash() && m >= kLightOff && m <= kLightAuto; }

int64_t CaptureDevice::torchMode() const {
    std::lock_guard<std::mutex> lock(mu_);
    return torch_;
}

int64_t CaptureDevice::flashMode() const {
    std::lock_guard<std::mutex> lock(mu_);
    return flash_;
}

// Like the other setters for light, focus, exposure, zoom and frame duration, this refuses the
// change unless lockForConfiguration() is in force, and a refusal leaves the old value in place.
bool CaptureDevice::setTorchMode(int64_t m) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!locked_ || !isTorchModeSupported(m)) return false;
    torch_ = m;
    return true;
}

bool CaptureDevice::setFlashMode(int64_t m) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!locked_ || !isFlashModeSupported(m)) return false;
    flash_ = m;
    return true;
}

bool CaptureDevice::isFocusPointOfInterestSupported() const {
    return type_ == MediaType::kVideo && traits_.pointsOfInterest;
}
bool CaptureDevice::isFocusModeSupported(int64_t m) const {
    // A camera without points of interest has 0 as its highest mode; one with them goes up to
    // kFocusContinuous. Exposure and white balance use the same range through this method.
    return type_ == MediaType::kVideo && m >= kFocusLocked && m <= (traits_.pointsOfInterest ? kFocusContinuous : 0);
}
bool CaptureDevice::isExposurePointOfInterestSupported() const { return isFocusPointOfInterestSupported(); }
bool CaptureDevice::isExposureModeSupported(int64_t m) const { return isFocusModeSupported(m); }
bool CaptureDevice::isWhiteBalanceModeSupported(int64_t m) const { return isFocusModeSupported(m); }

bool CaptureDevice::setFocusPointOfInterest(double x, double y) {
    std::lock_guard<std::mutex> lock(mu_);
    // NaN must be refused before the clamp, because std::clamp would pass it through unchanged.
    if (!locked_ || !traits_.pointsOfInterest || !std::isfinite(x) || !std::isfinite(y)) return false;
    // A finite point outside the picture is moved to its edge and accepted: x = 1.2 is stored as
    // 1.0.
    focusX_ = std::clamp(x, 0.0, 1.0);
    focusY_ = std::clamp(y, 0.0, 1.0);
    return true;
}

bool CaptureDevice::setExposurePointOfInterest(double x, double y) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!locked_ || !traits_.pointsOfInterest || !std::isfinite(x) || !std::isfinite(y)) return false;
    exposureX_ = std::clamp(x, 0.0, 1.0);
    exposureY_ = std::clamp(y, 0.0, 1.0);
    return true;
}

bool CaptureDevice::setFocusMode(int64_t m) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!locked_ || !isFocusModeSupported(m)) return false;
    focusMode_ = m;
    return true;
}

bool CaptureDevice::setExposureMode(int64_t m) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!locked_ || !isExposureModeSupported(m)) return false;
    exposureMode_ = m;
    return true;
}

bool CaptureDevice::setWhiteBalanceMode(int64_t m) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!locked_ || !isWhiteBalanceModeSupported(m)) return false;
    whiteBalanceMode_ = m;
    return true;
}

bool CaptureDevice::setExposureTargetBias(float bias) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!locked_ || !std::isfinite(bias)) return false;
    // A finite bias out of range is pulled in and not refused, so 9.5 is stored as 8.
    bias_ = std::clamp(bias, -8.0f, 8.0f);
    return true;
}

void CaptureDevice::focusPointOfInterest(double* x, double* y) const {
    std::lock_guard<std::mutex> lock(mu_);
    *x = focusX_;
    *y = focusY_;
}

void CaptureDevice::exposurePointOfInterest(double* x, double* y) const {
    std::lock_guard<std::mutex> lock(mu_);
    *x = exposureX_;
    *y = exposureY_;
}

int64_t CaptureDevice::focusMode() const {
    std::lock_guard<std::mutex> lock(mu_);
    return focusMode_;
}
int64_t CaptureDevice::exposureMode() const {
    std::lock_guard<std::mutex> lock(mu_);
    return exposureMode_;
}
int64_t CaptureDevice::whiteBalanceMode() const {
    std::lock_guard<std::mutex> lock(mu_);
    return whiteBalanceMode_;
}
float CaptureDevice::exposureTargetBias() const {
    std::lock_guard<std::mutex> lock(mu_);
    return bias_;
}

double CaptureDevice::videoZoomFactor() const {
    std::lock_guard<std::mutex> lock(mu_);
    return zoom_;
}

double CaptureDevice::activeFormatMaxZoomFactor() const { return traits_.maxZoom; }

bool CaptureDevice::setVideoZoomFactor(double f) {
    std::lock_guard<std::mutex> lock(mu_);
    // Zoom is refused outside 1 to maxZoom, not clamped as the points of interest are; a caller
    // has to check the result to know whether it took effect.
    if (!locked_ || !std::isfinite(f) || f < 1.0 || f > traits_.maxZoom) return false;
    zoom_ = f;
    return true;
}

media::MediaTime CaptureDevice::activeVideoMinFrameDuration() const {
    std::lock_guard<std::mutex> lock(mu_);
    return minFrame_;
}

media::MediaTime CaptureDevice::activeVideoMaxFrameDuration() const {
    std::lock_guard<std::mutex> lock(mu_);
    return maxFrame_;
}

// produce() reads this duration after each frame, so it sets the frame rate of a running session.
// The timescale is not checked here; frameDuration() falls back to 1/24 s if it is not positive.
bool CaptureDevice::setActiveVideoMinFrameDuration(media::MediaTime d) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!locked_ || !d.valid || d.value <= 0) return false;
    minFrame_ = d;
    return true;
}

bool CaptureDevice::setActiveVideoMaxFrameDuration(media::MediaTime d) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!locked_ || !d.valid || d.value <= 0) return false;
    maxFrame_ = d;
    return true;
}

std::shared_ptr<CaptureDeviceInput> CaptureDeviceInput::create(std::shared_ptr<CaptureDevice> device,
                                                               std::string* error) {
    if (!device) {
        if (error) *error = "no device";
        return nullptr;
    }
    // As the platform: an application refused (or restricted from) a device gets no input of it.
    const int64_t status = authorizationStatus(device->mediaType());
    // A status not yet determined passes, so an input can be made before the user has been asked.
    if (status == kAuthDenied || status == kAuthRestricted) {
        if (error) *error = "the application is not authorized to use the device";
        return nullptr;
    }
    return std::shared_ptr<CaptureDeviceInput>(new CaptureDeviceInput(std::move(device)));
}

// ---- outputs ----

void DataOutput::setSampleBufferDelegate(std::weak_ptr<SampleBufferDelegate> delegate,
                                         std::shared_ptr<dispatch::Queue> queue) {
    // Delegate and queue change under one lock, so deliver() cannot pair a new delegate with an
    // old queue. The delegate is held weakly: the output does not keep it alive.
    std::lock_guard<std::mutex> lock(mu_);
    delegate_ = std::move(delegate);
    queue_ = std::move(queue);
}

bool DataOutput::hasDelegate() const {
    std::lock_guard<std::mutex> lock(mu_);
    return queue_ && !delegate_.expired();
}

// True means that the call was queued, not that a delegate received the buffer. The delegate is
// the one set at this moment, and if it is gone by the time the call runs, the buffer is let go
// unseen.
bool DataOutput::deliver(const SampleBufferRef& buffer) {
    std::weak_ptr<SampleBufferDelegate> delegate;
    std::shared_ptr<dispatch::Queue> queue;
    {
        std::lock_guard<std::mutex> lock(mu_);
        delegate = delegate_;
        queue = queue_;
    }
    if (!queue) return false;
    // Queued after mu_ is released. The closure keeps this output and the buffer alive until it
    // has run, so for waitReleased() a picture still waiting in the queue counts as held.
    queue->async([delegate, buffer, self = shared_from_this()] {
        if (auto d = delegate.lock()) d->captureOutput(self.get(), buffer, self->connection());
    });
    return true;
}

std::shared_ptr<VideoDataOutput> VideoDataOutput::create(uint32_t f) {
    // Any format other than the two named here is replaced by full-range NV12 instead of failing.
    if (f != media::kPixelFormatBGRA && f != media::kPixelFormatNV12Video) f = media::kPixelFormatNV12Full;
    return std::shared_ptr<VideoDataOutput>(new VideoDataOutput(f));
}

// Returns a buffer of the given size, or null if the pool cannot be made or gives none under the
// kPoolSize threshold. produce() counts null as a dropped frame, so a consumer that holds on to
// pictures loses frames and does not make memory grow.
std::shared_ptr<media::PixelBuffer> VideoDataOutput::takeBuffer(int width, int height) {
    std::lock_guard<std::mutex> lock(poolMu_);
    if (!pool_ || int(pool_->width()) != width || int(pool_->height()) != height) {
        // Buffers of the old pool still held live on with their holders.
        pool_ = media::PixelBufferPool::create(uint32_t(width), uint32_t(height), format_);
        // The description states the size of the old pool's buffers, so it has to go with that
        // pool; the first buffer of the new one supplies the next.
        format_desc_.reset();
        if (!pool_) return nullptr;
    }
    media::PixelBufferPoolAuxAttributes aux;
    aux.allocationThreshold = kPoolSize;
    std::shared_ptr<media::PixelBuffer> buffer;
    if (pool_->createPixelBuffer(&aux, &buffer) != media::kPixelBufferNoErr) return nullptr;
    // Made once per pool and shared by its pictures, as buffers of one pool have the same size and
    // format.
    if (!format_desc_) {
        std::shared_ptr<media::VideoFormatDescription> made;
        if (media::VideoFormatDescription::CreateForImageBuffer(*buffer, &made) == media::kFormatDescriptionNoErr)
            format_desc_ = made;
    }
    return buffer;
}

std::shared_ptr<const media::VideoFormatDescription> VideoDataOutput::formatDescription() {
    std::lock_guard<std::mutex> lock(poolMu_);
    return format_desc_;
}

std::shared_ptr<AudioDataOutput> AudioDataOutput::create() {
    return std::shared_ptr<AudioDataOutput>(new AudioDataOutput());
}

std::shared_ptr<StillImageOutput> StillImageOutput::create() {
    return std::shared_ptr<StillImageOutput>(new StillImageOutput());
}

// Returns at once and reports on the completion queue: either the JPEG bytes with an empty error,
// or no bytes with an error text.
void StillImageOutput::captureStillImageAsynchronously(
    CaptureConnection* connection, std::function<void(std::vector<uint8_t>, std::string)> completion) {
    std::weak_ptr<CaptureSession> session;
    {
        std::lock_guard<std::mutex> lock(mu_);
        session = session_;
    }
    // The orientation is read now and not when the task runs, so turning the connection later does
    // not affect this picture. Without a connection the picture is landscape.
    const bool portrait = connection && connection->videoOrientation() == kOrientationPortrait;
    completionQueue().async([session, portrait, completion = std::move(completion)] {
        // Held weakly until here, so a waiting request does not keep the session alive. If this
        // becomes the last reference, the session is stopped and destroyed on this queue.
        auto s = session.lock();
        int w = 0, h = 0;
        std::vector<uint8_t> rgba, jpeg;
        if (!s || !s->drawStill(&w, &h, &rgba, portrait)) {
            completion({}, "the still image output is not in a running session with a camera");
            return;
        }
        if (!encodeJpeg(rgba.data(), w, h, &jpeg)) {
            completion({}, "the still image could not be encoded");
            return;
        }
        completion(std::move(jpeg), std::string());
    });
}

// ---- session ----

struct CaptureSession::Graph {
    // What the producer needs to know of the session for one round, copied by snapshot(). The
    // shared pointers keep the camera and outputs usable until the round ends, even if they are
    // removed from the session meanwhile.
    std::shared_ptr<CaptureDevice> camera;
    bool microphone = false;
    std::shared_ptr<VideoDataOutput> video;
    std::shared_ptr<AudioDataOutput> audio;
    std::string preset;
};

std::shared_ptr<CaptureSession> CaptureSession::create() {
    return std::shared_ptr<CaptureSession>(new CaptureSession());
}

// The producer thread uses `this` without owning it, so it has to be joined before the members go.
CaptureSession::~CaptureSession() { stopRunning(); }

// Calls may be nested, and only the outermost commit is counted: begin, begin, commit, commit adds
// one to commits_. Changes are not held back until the commit; a running producer sees them in its
// next round.
void CaptureSession::beginConfiguration() {
    std::lock_guard<std::mutex> lock(mu_);
    ++configDepth_;
}

void CaptureSession::commitConfiguration() {
    std::lock_guard<std::mutex> lock(mu_);
    // A commit without a matching begin does nothing.
    if (configDepth_ > 0 && --configDepth_ == 0) ++commits_;
}

int CaptureSession::commitCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    return commits_;
}

bool CaptureSession::canSetSessionPreset(const std::string& preset) const {
    int w, h;
    return presetSize(preset, &w, &h);
}

bool CaptureSession::setSessionPreset(const std::string& preset) {
    if (!canSetSessionPreset(preset)) return false;
    std::lock_guard<std::mutex> lock(mu_);
    // While running, the new size applies from the next snapshot, and takeBuffer() then replaces
    // its pool.
    preset_ = preset;
    return true;
}

std::string CaptureSession::sessionPreset() const {
    std::lock_guard<std::mutex> lock(mu_);
    return preset_;
}

bool CaptureSession::canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const {
    if (!input) return false;
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& i : inputs_) {
        // A session takes one input of each media type, so a second camera is accepted only after
        // the first has been removed.
        if (i == input || i->device()->mediaType() == input->device()->mediaType()) return false;
    }
    return true;
}

bool CaptureSession::addInput(const std::shared_ptr<CaptureDeviceInput>& input) {
    if (!canAddInput(input)) return false;
    std::lock_guard<std::mutex> lock(mu_);
    inputs_.push_back(input);
    return true;
}

void CaptureSession::removeInput(const std::shared_ptr<CaptureDeviceInput>& input) {
    std::lock_guard<std::mutex> lock(mu_);
    inputs_.erase(std::remove(inputs_.begin(), inputs_.end(), input), inputs_.end());
}

// Asking is not free of effects: it can use up one of the refusals set by refuseOutputs().
bool CaptureSession::canAddOutput(const std::shared_ptr<CaptureOutput>& output) const {
    if (!output) return false;
    std::lock_guard<std::mutex> lock(mu_);
    return canAddOutputLocked(output);
}

// The caller holds mu_ and passes an output that is not null. After refuseOutputs(1), asking about
// output a gives false, uses up the refusal and remembers a; adding a is then still refused, while
// another output b is judged by the normal rules.
bool CaptureSession::canAddOutputLocked(const std::shared_ptr<CaptureOutput>& output) const {
    // A scripted refusal sticks to the output it fell on; other outputs are taken again.
    for (const auto& r : refused_) {
        // A remembered output that has since been destroyed locks to null and so matches nothing.
        if (r.lock() == output) return false;
    }
    if (refuse_ > 0) {
        // An output already in the session would be turned down anyway, so it does not use up a
        // refusal.
        for (const auto& o : outputs_) {
            if (o == output) return false;
        }
        --refuse_;
        refused_.push_back(output);
        return false;
    }
    for (const auto& o : outputs_) {
        // One output of each kind.
        if (o == output || typeid(*o) == typeid(*output)) return false;
    }
    return true;
}

bool CaptureSession::addOutput(const std::shared_ptr<CaptureOutput>& output) {
    if (!output) return false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!canAddOutputLocked(output)) return false;
        outputs_.push_back(output);
    }
    // The session's mu_ is released before the output's is taken, so the two are not held
    // together. The link is weak because the session already owns the output.
    if (auto still = std::dynamic_pointer_cast<StillImageOutput>(output)) {
        std::lock_guard<std::mutex> lock(still->mu_);
        still->session_ = weak_from_this();
    }
    return true;
}

void CaptureSession::removeOutput(const std::shared_ptr<CaptureOutput>& output) {
    std::lock_guard<std::mutex> lock(mu_);
    outputs_.erase(std::remove(outputs_.begin(), outputs_.end(), output), outputs_.end());
}

// Sets how many refusals are left, with negative counts taken as 0. Outputs that were already
// refused stay refused.
void CaptureSession::refuseOutputs(int count) {
    std::lock_guard<std::mutex> lock(mu_);
    refuse_ = std::max(0, count);
}

// Takes mu_ itself, so the caller must not hold it. The graph is filled in either way; false means
// that a stop was requested.
bool CaptureSession::snapshot(Graph* g) const {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& i : inputs_) {
        if (i->device()->mediaType() == MediaType::kVideo) g->camera = i->device();
        else g->microphone = true;
    }
    for (const auto& o : outputs_) {
        if (auto v = std::dynamic_pointer_cast<VideoDataOutput>(o)) g->video = v;
        if (auto a = std::dynamic_pointer_cast<AudioDataOutput>(o)) g->audio = a;
    }
    g->preset = preset_;
    return !stopRequested_;
}

// Does nothing if already running. The clock is read here for start_, from which all stamps of
// this run are counted.
void CaptureSession::startRunning() {
    std::lock_guard<std::mutex> lock(mu_);
    if (running_) return;
    // This takes the registry's lock while mu_ is held. Keep that order: code holding the
    // registry's lock must not go on to lock a session.
    const CaptureSetup setup = currentSetup();
    picture_ = setup.picture ? setup.picture : makePatternSource();
    // `soundless` wins over a configured source. With neither, a 440 Hz tone is played.
    sound_ = setup.soundless ? nullptr : setup.sound ? setup.sound : makeToneSource(440.0);
    running_ = true;
    stopRequested_ = false;
    interrupted_ = false;
    frames_ = 0;
    caughtUpTo_ = 0;
    start_ = clockNow();
    // The new thread's first step is to lock mu_, so it waits until this method has returned and
    // all fields are set.
    producer_ = std::thread([this] { produce(); });
}

// Returns once the producer thread has ended. It must not be called on that thread, for instance
// from a picture source or onPictureReleased, since a thread cannot join itself.
void CaptureSession::stopRunning() {
    std::thread producer;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!running_) return;
        stopRequested_ = true;
        producer = std::move(producer_);
    }
    {
        // Looks empty but is needed: once this lock has been held, the producer either will still
        // see stopRequested_ or is already waiting, so the notify cannot fall between its check
        // and its sleep. The same goes for released_->mu below.
        std::lock_guard<std::mutex> lock(waitMu_);
    }
    waitCv_.notify_all();
    {
        std::lock_guard<std::mutex> lock(released_->mu);
    }
    released_->cv.notify_all();
    // Joined without mu_, which the producer needs in order to finish its round.
    if (producer.joinable()) producer.join();
    std::lock_guard<std::mutex> lock(mu_);
    running_ = false;
}

bool CaptureSession::isRunning() const {
    std::lock_guard<std::mutex> lock(mu_);
    return running_ && !stopRequested_;
}

bool CaptureSession::isInterrupted() const {
    std::lock_guard<std::mutex> lock(mu_);
    return interrupted_;
}

// Records the state for isInterrupted(); the producer does not look at it, so frames go on.
// startRunning() clears it.
void CaptureSession::setInterrupted(bool interrupted) {
    std::lock_guard<std::mutex> lock(mu_);
    interrupted_ = interrupted;
}

// Frames for which no buffer could be had. startRunning() does not reset the count, unlike that of
// framesMade().
int64_t CaptureSession::droppedFrames() const {
    std::lock_guard<std::mutex> lock(mu_);
    return dropped_;
}

// Counts the frame slots passed in this run, including those dropped and those with no camera or
// delegate to serve.
int64_t CaptureSession::framesMade() const {
    std::lock_guard<std::mutex> lock(mu_);
    return frames_;
}

// Draws the picture for the current moment, separately from the video frames. It runs on the
// completion queue while the producer may be drawing from the same source, so a source has to cope
// with both at once. The results are meaningful only if it returns true.
bool CaptureSession::drawStill(int* width, int* height, std::vector<uint8_t>* rgba, bool portrait) {
    Graph g;
    int64_t index, elapsed;
    std::shared_ptr<PictureSource> picture;
    {
        // Comes before the lock because snapshot() takes mu_ itself.
        if (!snapshot(&g)) return false;
        std::lock_guard<std::mutex> lock(mu_);
        if (!running_) return false;
        index = frames_;
        elapsed = clockNow() - start_;
        picture = picture_;
    }
    int w, h;
    if (!g.camera || !presetSize(g.preset, &w, &h)) return false;
    if (portrait) std::swap(w, h);
    rgba->assign(size_t(w) * h * 4, 0);
    picture->draw(index, elapsed, w, h, rgba->data());
    std::vector<uint8_t> scratch;
    showZoom(g.camera->videoZoomFactor(), w, h, rgba, &scratch);
    *width = w;
    *height = h;
    return true;
}

// The producer thread. Video and sound each have a timeline, and each round serves whichever is
// due first, or both if they fall together, as at the very start. Slots that nobody wants still
// pass, so stamps stay in step with time when a camera, output or delegate is added later.
void CaptureSession::produce() {
    pthread_setname_np(pthread_self(), "capture.produce");
    int64_t start, videoBase;
    std::shared_ptr<PictureSource> picture;
    std::shared_ptr<SoundSource> sound;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // `start` stays fixed as the origin for sound and for the pictures' elapsed time.
        // `videoBase` moves on whenever the frame duration changes.
        start = videoBase = start_;
        picture = picture_;
        sound = sound_;
    }
    Graph first;
    snapshot(&first);
    media::MediaTime frame =
        frameDuration(first.camera ? first.camera->activeVideoMinFrameDuration() : media::MediaTime{});
    int64_t videoN = 0, frameIndex = 0, audioK = 0;
    std::vector<uint8_t> rgba, zoomed;
    const CaptureSetup setup = currentSetup();
    std::weak_ptr<const media::SampleBuffer> lastPicture;
    int64_t lastDelivered = 0;
    for (;;) {
        const int64_t nextVideo = videoBase + framesNs(videoN, frame);
        const int64_t nextAudio =
            start + static_cast<int64_t>(static_cast<__int128>(audioK) * kSoundBufferSamples * kNsPerSecond /
                                         kSoundSampleRate);
        const int64_t due = std::min(nextVideo, nextAudio);
        // A paced run does not wait for the clock. The consumer's release of each picture sets the
        // speed, and the stamps follow the same timelines as otherwise.
        if (!setup.paced) {
            if (!waitFor(due)) break;
        } else if (stopRequested_) {
            break;
        }
        Graph g;
        if (!snapshot(&g)) break;
        if (due == nextVideo) {
            int w = 0, h = 0;
            std::shared_ptr<media::PixelBuffer> buffer;
            if (g.camera && g.video && g.video->hasDelegate() && presetSize(g.preset, &w, &h)) {
                if (g.video->connection()->videoOrientation() == kOrientationPortrait) std::swap(w, h);
                buffer = g.video->takeBuffer(w, h);
                // The slot is lost but its time passes: the next picture has its usual stamp, and
                // the consumer sees a gap.
                if (!buffer) {
                    std::lock_guard<std::mutex> lock(mu_);
                    ++dropped_;
                } else {
                    rgba.resize(size_t(w) * h * 4);
                    // The source is given the time on the video timeline and not the clock's, so a
                    // producer running late still draws what belongs to this frame.
                    picture->draw(frameIndex, nextVideo - start, w, h, rgba.data());
                    showZoom(g.camera->videoZoomFactor(), w, h, &rgba, &zoomed);
                    writePicture(rgba.data(), w, h, *buffer);
                }
            }
            if (setup.paced) {
                // The picture is made while the consumer still holds the last one (as a camera
                // keeps capturing) and handed over once that one is released.
                if (!waitReleased(lastPicture, lastDelivered, setup.onPictureReleased)) break;
                // 0 means that no picture is outstanding. If this round delivers none, the next
                // wait returns at once.
                lastDelivered = 0;
                // A session changed meanwhile: a picture for an output that left, or lost its
                // delegate, goes nowhere.
                Graph now;
                if (!snapshot(&now)) break;
                if (now.video != g.video || !now.video || !now.video->hasDelegate()) buffer.reset();
            }
            if (buffer) {
                // The duration is the difference of two rounded stamps, so each picture ends
                // exactly where the next begins. At 1/30 s the first three last 33333333, 33333333
                // and 33333334 ns.
                SampleBufferRef sample = media::SampleBuffer::createForImageBuffer(
                    std::move(buffer), g.video->formatDescription(), media::MediaTime::Make(nextVideo, kNsPerSecond),
                    media::MediaTime::Make(framesNs(videoN + 1, frame) - framesNs(videoN, frame), kNsPerSecond));
                if (sample && setup.paced) {
                    // The consumer says nothing when it lets the picture go: the last reference
                    // dropped wakes the producer.
                    sample = std::shared_ptr<const media::SampleBuffer>(
                        sample.get(), [keep = sample, signal = released_](const media::SampleBuffer*) mutable {
                            // The real sample goes first, so that it has been let go before the
                            // producer wakes. The closure holds released_ and not `this`, because
                            // a consumer may keep the picture longer than the session lives. The
                            // empty locked block keeps the notify from slipping in before the
                            // producer sleeps.
                            keep.reset();
                            { std::lock_guard<std::mutex> lock(signal->mu); }
                            signal->cv.notify_all();
                        });
                }
                if (sample) {
                    // Kept weakly, or the producer's own reference would stop the picture from
                    // ever counting as released. Both fields are set before deliver(), as the
                    // consumer may be done with the picture very soon after.
                    lastPicture = sample;
                    lastDelivered = steadyNs();
                    g.video->deliver(sample);
                }
            }
            ++frameIndex;
            ++videoN;
            {
                std::lock_guard<std::mutex> lock(mu_);
                frames_ = frameIndex;
            }
            // A new frame duration takes effect from the next frame.
            if (g.camera) {
                const media::MediaTime d = frameDuration(g.camera->activeVideoMinFrameDuration());
                // Compares the two fractions by cross-multiplying: 2/60 against 1/30 gives 60 on
                // both sides, so nothing changes.
                if (int64_t(d.value) * frame.timescale != int64_t(frame.value) * d.timescale) {
                    // The new timeline starts where the last frame made under the old duration
                    // ends. After 30 frames of 1/30 s the base moves on by one second and counting
                    // starts again at 0, without gap or overlap.
                    videoBase += framesNs(videoN, frame);
                    videoN = 0;
                    frame = d;
                }
            }
        }
        if (due == nextAudio) {
            if (g.microphone && g.audio && g.audio->hasDelegate() && sound) {
                std::vector<int16_t> pcm(kSoundBufferSamples);
                // The position is counted from the start of the run, so after a time without a
                // delegate the sound resumes at the right place and not where it left off.
                sound->fill(audioK * kSoundBufferSamples, pcm.data(), kSoundBufferSamples);
                std::vector<uint8_t> bytes(pcm.size() * sizeof(int16_t));
                std::memcpy(bytes.data(), pcm.data(), bytes.size());
                auto sample = media::SampleBuffer::createWithDataBlock(
                    std::move(bytes), pcmDescription(), media::MediaTime::Make(nextAudio, kNsPerSecond),
                    media::MediaTime::Make(int64_t(kSoundBufferSamples) * kNsPerSecond / kSoundSampleRate,
                                           kNsPerSecond),
                    kSoundBufferSamples);
                if (sample) g.audio->deliver(sample);
            }
            ++audioK;
        }
        {
            std::lock_guard<std::mutex> lock(mu_);
            // The stamp of the earliest slot not yet served; everything before it has been dealt
            // with. waitCaughtUp() compares this with the clock.
            caughtUpTo_ = std::min(videoBase + framesNs(videoN, frame),
                                   start + static_cast<int64_t>(static_cast<__int128>(audioK) * kSoundBufferSamples *
                                                                kNsPerSecond / kSoundSampleRate));
        }
        caughtUpCv_.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(mu_);
        // After the last round nothing more will come, so anyone in waitCaughtUp() is let through.
        caughtUpTo_ = INT64_MAX;
    }
    caughtUpCv_.notify_all();
}

// Sleeps until the clock reaches `due`, and returns false if the session is to stop. A time
// already past returns at once, so a late producer makes up its frames without pausing.
bool CaptureSession::waitFor(int64_t due) {
    if (due <= clockNow()) return !stopRequested_.load();
    {
        std::lock_guard<std::mutex> lock(waitMu_);
        // Cleared before scheduling; done afterwards, it could wipe out a call that had already
        // fired, and the wait would miss it.
        fired_ = false;
    }
    // The clock calls back on its own thread (or the thread advancing a manual clock); the call
    // only wakes the producer. cancel() below waits for a call in progress, so `this` outlives a
    // call that has not fired; one that has fired wakes the producer under the lock, so that it is
    // done with `this` once the producer sees it (the session may be destroyed right after).
    auto clock = dispatch::clock();
    const uint64_t id = clock->schedule(std::chrono::nanoseconds(due), [this] {
        std::lock_guard<std::mutex> lock(waitMu_);
        fired_ = true;
        waitCv_.notify_all();
    });
    // Time may have passed `due` between the check above and the scheduling (a manual clock
    // advanced meanwhile), and a manual clock fires such a call only at its next advance.
    if (due <= clock->now().count() && clock->cancel(id)) return !stopRequested_.load();
    // Also reached when the cancel above came too late: the call has then fired or is firing, and
    // the wait ends on fired_.
    std::unique_lock<std::mutex> lock(waitMu_);
    waitCv_.wait(lock, [this] { return fired_ || stopRequested_.load(); });
    const bool fired = fired_;
    // Must come before cancel(), which waits for a call in progress. That call needs waitMu_, so
    // cancelling with the lock held would deadlock.
    lock.unlock();
    if (!fired) clock->cancel(id);
    return fired && !stopRequested_.load();
}

bool CaptureSession::waitReleased(const std::weak_ptr<const media::SampleBuffer>& picture, int64_t deliveredNs,
                                  const std::function<void(int64_t)>& onReleased) {
    if (deliveredNs == 0) return !stopRequested_.load();  // none delivered since the last wait
    // The picture's release (its last reference dropped) and a stop wake the wait.
    std::unique_lock<std::mutex> lock(released_->mu);
    // Gives up after five seconds, so a consumer that never lets go of a picture slows the
    // producer but does not stop it.
    released_->cv.wait_for(lock, std::chrono::seconds(5), [&] { return picture.expired() || stopRequested_.load(); });
    lock.unlock();
    // Called without the lock, and only if the picture was really released. The time runs until
    // the producer notices, so it includes drawing the next picture if the release came during
    // that.
    if (onReleased && picture.expired()) onReleased(steadyNs() - deliveredNs);
    return !stopRequested_.load();
}

bool CaptureSession::waitCaughtUp(std::chrono::milliseconds timeout) {
    // Read once, so the target stays put while the clock runs on.
    const int64_t now = clockNow();
    std::unique_lock<std::mutex> lock(mu_);
    // The comparison is strict because a slot due exactly at `now` must have been served too. The
    // result is also true for a session that is stopped or stopping; false means the timeout
    // passed first.
    return caughtUpCv_.wait_for(lock, timeout, [&] { return !running_ || stopRequested_ || caughtUpTo_ > now; });
}

// ---- permissions and background tasks ----

int64_t authorizationStatus(MediaType type) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    return type == MediaType::kVideo ? r.setup.cameraStatus : r.setup.microphoneStatus;
}

void requestAccess(MediaType type, std::function<void(bool)> completion) {
    bool answer;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mu);
        // The request is counted even if the status was settled long ago.
        ++r.requests[type == MediaType::kVideo ? 0 : 1];
        // Has to be read here, on the caller's queue, since the completion runs on another one.
        r.requestQueues[type == MediaType::kVideo ? 0 : 1] = dispatch::currentQueueLabel();
        answer = type == MediaType::kVideo ? r.setup.cameraAnswer : r.setup.microphoneAnswer;
        int64_t& status = type == MediaType::kVideo ? r.setup.cameraStatus : r.setup.microphoneStatus;
        // Only an undetermined status changes, and it does so before the completion runs, so the
        // completion already sees the outcome in authorizationStatus().
        if (status == kAuthNotDetermined) status = answer ? kAuthAuthorized : kAuthDenied;
    }
    // Runs after the registry's lock is released, so the completion may call back into these
    // functions.
    dispatch::globalAsync([answer, completion = std::move(completion)] { completion(answer); });
}

std::string lastRequestQueue(MediaType type) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    return r.requestQueues[type == MediaType::kVideo ? 0 : 1];
}

int requestCount(MediaType type) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    return r.requests[type == MediaType::kVideo ? 0 : 1];
}

uint64_t beginBackgroundTask(std::function<void()> expirationHandler) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    const uint64_t id = r.nextTask++;
    r.tasks[id] = std::move(expirationHandler);
    return id;
}

void endBackgroundTask(uint64_t identifier) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    // An unknown or already ended identifier does nothing. The handler is destroyed with the
    // registry locked, so destroying what it captured must not call back into these functions.
    r.tasks.erase(identifier);
}

int activeBackgroundTasks() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    return static_cast<int>(r.tasks.size());
}

}  // namespace platform::capture
