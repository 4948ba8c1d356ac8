#include <mivora/MivoraErrorCode.h>
#include <mivora/MivoraIRecorder.h>
#include <mivora/MivoraVideoSDKInfo.h>

#include <libyuv.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "common/Log.h"
#include "common/WkErrorCode.h"
#include "platform/asset/Asset.h"
#include "platform/capture/CaptureSession.h"
#include "platform/gl/GlContext.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"
#include "sdk/project/ClipFiles.h"
#include "sdk/record/MivoraIRecorderInternals.h"
#include "sdk/record/MivoraRecordSupport.h"

namespace fs = std::filesystem;
using mivora::record::ReleaseOnGlobalQueue;
using platform::media::PixelBuffer;

namespace {

using mivora::record::kEventBeauty;
using mivora::record::kEventCreate;
using mivora::record::kEventError;
using mivora::record::kEventRate;
using mivora::record::kEventSegment;
using mivora::record::kEventStart;
using mivora::record::kEventStop;
using mivora::record::kEventSwitchCamera;
using mivora::record::kEventTypeRecord;
constexpr int32_t kRetainedBuffers = 6;
constexpr int32_t kNativeFileError = 0x40003035;  // the segment file cannot be made
// How long a stop, a cancel or a destroy waits for the encoder to settle the segment.
constexpr auto kSegmentWait = std::chrono::seconds(10);
// A segment shorter than this that lacks its pictures or its sound was stopped before they came
// through: it is dropped. A longer one is kept as it is.
constexpr double kShortSegmentSeconds = 0.25;
// A segment stopped by the maximum duration ends within a picture of it, either side; the start
// after it is refused for want of room for one picture, with this much slack for the rounding
// of the durations added up.
constexpr double kRoomTolerance = 0.001;

/// What a completed segment's file lacks of a clip, in words: "no picture", "no sound"; null
/// when it holds both (or cannot be read, which the finish then names).
const char* MissingStream(const std::string& path) {
    const auto facts = platform::asset::probe(path);
    if (!facts) return nullptr;
    if (facts->videoTracks.empty()) return "no picture";
    if (facts->audioTracks.empty()) return "no sound";
    return nullptr;
}

/// Seconds as "%.2f".
std::string SecondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    return text;
}

bool UsableSize(MivoraSize s) {
    return std::isfinite(s.width) && std::isfinite(s.height) && s.width >= 1 && s.height >= 1 && s.width <= 16384 &&
           s.height <= 16384;
}

/// The platform's image orientation of a photo (see takePhoto): the rendered picture is stored
/// bottom row first, the raw one as the camera gave it.
MivoraImageOrientation PhotoOrientation(int32_t rotate, bool raw, bool back) {
    using O = MivoraImageOrientation;
    switch (rotate) {
        case 0: return !raw ? O::kDownMirrored : back ? O::kUp : O::kUpMirrored;
        case 90: return !raw ? O::kLeftMirrored : back ? O::kRight : O::kRightMirrored;
        case 270: return !raw ? O::kRightMirrored : back ? O::kLeft : O::kLeftMirrored;
        default: return !raw ? O::kUpMirrored : back ? O::kDown : O::kDownMirrored;
    }
}

/// The picture of `pb` as ARGB32 words, rows as stored; null for a format it cannot read.
std::shared_ptr<const MivoraImage> ImageOf(MivoraPixelBuffer& pb, MivoraImageOrientation orientation) {
    const int w = int(pb.width()), h = int(pb.height());
    std::vector<uint32_t> words(size_t(w) * size_t(h));
    auto* dst = reinterpret_cast<uint8_t*>(words.data());
    const int stride = w * 4;
    int rv = -1;
    pb.lock();
    switch (pb.pixelFormat()) {
        case platform::media::kPixelFormatBGRA:
            rv = libyuv::ARGBCopy(pb.baseAddressOfPlane(0), int(pb.bytesPerRowOfPlane(0)), dst, stride, w, h);
            break;
        case platform::media::kPixelFormatNV12Full:
        case platform::media::kPixelFormatNV12Video:
            rv = libyuv::NV12ToARGBMatrix(pb.baseAddressOfPlane(0), int(pb.bytesPerRowOfPlane(0)), pb.baseAddressOfPlane(1),
                                          int(pb.bytesPerRowOfPlane(1)), dst, stride,
                                          pb.pixelFormat() == platform::media::kPixelFormatNV12Full
                                              ? &libyuv::kYuvJPEGConstants
                                              : &libyuv::kYuvI601Constants,
                                          w, h);
            break;
        case platform::media::kPixelFormatI420:
            rv = libyuv::I420ToARGB(pb.baseAddressOfPlane(0), int(pb.bytesPerRowOfPlane(0)), pb.baseAddressOfPlane(1),
                                    int(pb.bytesPerRowOfPlane(1)), pb.baseAddressOfPlane(2),
                                    int(pb.bytesPerRowOfPlane(2)), dst, stride, w, h);
            break;
        default: break;
    }
    pb.unlock();
    if (rv != 0) return nullptr;
    return MivoraImage::create(w, h, std::move(words), 1.0, orientation);
}

}  // namespace

/// The recorder's side of its camera, render, media recorder and audio panel: each call locks the
/// recorder (held weakly) and runs the matching step. The recorder is let go on the global queue
/// from these threads, so its destruction never waits for the thread it runs on.
class MivoraIRecorderAdapter final : public MivoraCameraDelegate,
                                     public MivoraRenderDelegate,
                                     public MivoraMediaRecorderDelegate,
                                     public MivoraAudioPanelDelegate,
                                     public MivoraAudioPlayerDelegate {
public:
    using Sample = std::shared_ptr<const MivoraSampleBuffer>;
    using Format = std::shared_ptr<const MivoraFormatDescription>;

    explicit MivoraIRecorderAdapter(std::weak_ptr<MivoraIRecorder> recorder) : recorder_(std::move(recorder)) {}

    template <typename F>
    void with(F&& f) {
        auto r = recorder_.lock();
        if (!r) return;
        f(*r);
        ReleaseOnGlobalQueue(std::move(r));
    }

    // Camera (video output queue, audio output queue).
    void setupInputFormatDescription(const Format& format) override {
        with([&](MivoraIRecorder& r) { setupInput(r, format); });
    }
    void didOutputVideoSampleBuffer(const Sample& sample) override {
        with([&](MivoraIRecorder& r) { hopToRenderThread(r, sample); });
    }
    void didOutputAudioSampleBuffer(const Sample& sample) override {
        with([&](MivoraIRecorder& r) { audioFrame(r, sample); });
    }

    // Render (render thread).
    uint32_t renderOutputTextureName(uint32_t texture, MivoraSize size) override {
        uint32_t out = texture;
        with([&](MivoraIRecorder& r) {
            toDelegate(r, [&](MivoraIRecorderDelegate& d) {
                out = uint32_t(d.recorderOutputVideoTextureName(texture, size));
            });
        });
        return out;
    }
    uint32_t renderOutputPixelBuffer(const std::shared_ptr<MivoraPixelBuffer>& buffer, uint32_t texture) override {
        uint32_t out = texture;
        with([&](MivoraIRecorder& r) {
            toDelegate(r, [&](MivoraIRecorderDelegate& d) {
                out = uint32_t(d.recorderOutputVideoPixelBuffer(buffer, texture));
            });
        });
        return out;
    }
    uint32_t renderOutputUVPannelTextureName(uint32_t texture) override {
        uint32_t out = texture;
        with([&](MivoraIRecorder& r) {
            toDelegate(r, [&](MivoraIRecorderDelegate& d) {
                out = uint32_t(d.recorderOutputVideoUVTextureName(texture));
            });
        });
        return out;
    }
    int32_t customRender(int32_t texture, MivoraSize size) override {
        int32_t out = texture;
        with([&](MivoraIRecorder& r) {
            toDelegate(r, [&](MivoraIRecorderDelegate& d) { out = d.customRender(texture, size); });
        });
        return out;
    }
    // An MV began (its decoder's thread): its music becomes the recorder's.
    void frontMVBeginPlay(const char* path, float duration, bool needupdate) override {
        with([&](MivoraIRecorder& r) { r.frontMVBeginPlay(path, duration, needupdate); });
    }

    // Media recorder (encoder thread).
    void recorderDidRecordDuration(int64_t us) override {
        with([&](MivoraIRecorder& r) { duration(r, us); });
    }
    void recorderDidStopRecording(MivoraMediaRecorder* recorder) override {
        with([&](MivoraIRecorder& r) { completed(r, recorder); });
    }
    void recorderDidFailWithError(MivoraMediaRecorder* recorder, int32_t code) override {
        with([&](MivoraIRecorder& r) { failed(r, recorder, code); });
    }

    // Audio panel and music player (mixing thread): failures go to the delegate on the main queue.
    void panelOnFinish() override {}
    void panelOnError(int32_t code) override {
        with([&](MivoraIRecorder& r) { r.audioError("AudioPanel", code); });
    }
    void playerOnFinish() override {}
    void playerOnError(int32_t code) override {
        with([&](MivoraIRecorder& r) { r.audioError("AudioPlayer", code); });
    }

    // ---- The steps ----

    static std::shared_ptr<MivoraIRecorderDelegate> delegateOf(MivoraIRecorder& r) {
        if (r.in_->destroyed.load()) return nullptr;
        std::lock_guard<std::mutex> l(r.in_->delegateMu);
        return r.in_->delegate.lock();
    }

    /// Runs `call` with the delegate through the recorder's gate: never once the application has
    /// let the recorder go or destroyRecorder() has returned, whatever thread is working.
    template <typename F>
    static void toDelegate(MivoraIRecorder& r, F&& call) {
        r.in_->gate.pass([&] {
            if (auto d = delegateOf(r)) call(*d);
        });
    }

    /// Runs `call` with the delegate on the main queue, unless the recorder is destroyed by then.
    static void onMain(MivoraIRecorder& r, std::function<void(MivoraIRecorder&)> call) {
        platform::dispatch::mainAsync([weak = r.in_->self, call = std::move(call)] {
            auto self = weak.lock();
            if (self && !self->in_->destroyed.load()) call(*self);
        });
    }

    static void setupInput(MivoraIRecorder& r, const Format& format) {
        auto& in = *r.in_;
        std::shared_ptr<MivoraRender> render;
        std::shared_ptr<MivoraCamera> camera;
        MivoraSize size;
        {
            std::lock_guard<std::mutex> l(in.mu);
            render = in.render;
            camera = in.camera;
            size = in.videoSize;
        }
        if (!render) return;
        render->prepareForInputWithFormatDescription(std::const_pointer_cast<MivoraFormatDescription>(format),
                                                     {std::trunc(size.width), std::trunc(size.height)},
                                                     kRetainedBuffers);
        if (camera) camera->setOutputVideoFormatDescription(format);
        // The panel is made by the preparation on the render thread: the beauty follows it there.
        const bool beauty = in.beautifyStatus.load();
        const int32_t value = in.beautifyValue.load();
        // The start is announced from there too, once the panel exists: effects applied from
        // recorderDidStartPreview reach it instead of being refused. Before it, with the beauty
        // set, the panel renders one picture of the camera's format, so that the first frame's
        // one-off work (textures, programs, read-back) holds up no camera picture of a segment
        // started at once. The pictures that came meanwhile waited behind that work and are
        // stale: they are dropped, and the pictures after the start follow each other evenly.
        in.pipelineReady.store(false);
        render->executeOnRenderThreadBlock(
            [weak = in.self, weakRender = std::weak_ptr<MivoraRender>(render), beauty, value] {
                auto rd = weakRender.lock();
                auto self = weak.lock();
                if (rd && self) {
                    rd->setSkinBeautyEnabled(beauty);
                    if (beauty) rd->setBeautifyValue(value);
                    rd->warmUp();
                    self->in_->pipelineReady.store(true);
                    // Only the weak reference travels: the recorder is never released on this thread.
                    platform::dispatch::mainAsync([weak] {
                        auto self = weak.lock();
                        if (!self || self->in_->destroyed.load()) return;
                        toDelegate(*self, [](MivoraIRecorderDelegate& d) { d.recorderDidStartPreview(); });
                    });
                }
                ReleaseOnGlobalQueue(std::move(rd));
                ReleaseOnGlobalQueue(std::move(self));
            });
    }

    static void hopToRenderThread(MivoraIRecorder& r, const Sample& sample) {
        std::shared_ptr<MivoraRender> render;
        {
            std::lock_guard<std::mutex> l(r.in_->mu);
            render = r.in_->render;
        }
        if (!render || !sample) return;
        // A picture handed over while the pipeline sets itself up waits behind that work: stale.
        const bool stale = !r.in_->pipelineReady.load();
        render->renderThread()->perform(
            [weak = r.in_->self, sample = Sample(sample), weakRender = std::weak_ptr<MivoraRender>(render),
             stale]() mutable {
                auto self = weak.lock();
                auto rd = weakRender.lock();
                {
                    // GL work, skipped once the process is exiting.
                    platform::gl::GlWork work;
                    if (work && self && rd && !stale) didRealOutputVideoSampleBuffer(*self, std::move(sample), *rd);
                }
                sample.reset();
                ReleaseOnGlobalQueue(std::move(rd));
                ReleaseOnGlobalQueue(std::move(self));
            },
            false);
    }

    // Takes the camera's picture and lets it go as soon as it is rendered (or photographed), so
    // that the camera has it back while the frame is shown and appended. It does the whole frame
    // in one place: the flush on the main queue when the pool runs out of buffers, a photo's
    // picture (ImageOf with PhotoOrientation), the display slot (taken and shown on the main
    // queue) and the delegate calls (onMain).
    static void didRealOutputVideoSampleBuffer(MivoraIRecorder& r, Sample s, MivoraRender& render) {
        auto& in = *r.in_;
        const MivoraTime pts = s->presentationTimeStamp();
        Sample copy = s->createCopy();
        if (in.faceSync.load()) {
            externRawSampleBuffer(r, copy);
            copy.reset();
        } else if (in.faceQueue) {
            in.faceQueue->async([weak = in.self, copy = std::move(copy)] {
                if (auto self = weak.lock()) {
                    externRawSampleBuffer(*self, copy);
                    ReleaseOnGlobalQueue(std::move(self));
                }
            });
        }

        std::shared_ptr<MivoraPixelBuffer> p;
        std::optional<std::shared_ptr<MivoraPixelBuffer>> custom;
        toDelegate(r, [&](MivoraIRecorderDelegate& d) { custom = d.customRenderedPixelBufferWithRawSampleBuffer(s); });
        if (custom) {
            p = std::move(*custom);
        } else {
            if (!in.gpuRenderEnabled.load()) return;
            p = render.copyRenderedPixelBuffer(s->imageBuffer());
        }
        if (!p) {
            onMain(r, [](MivoraIRecorder& self) {
                if (self.in_->view) self.in_->view->flushPixelBufferCache();
            });
            return;
        }

        MivoraIRecorder::PhotoHandler photo;
        {
            std::lock_guard<std::mutex> l(in.photoMu);
            if (in.isTakePhoto && in.photoHandler) {
                in.isTakePhoto = false;
                photo = in.photoHandler;
            }
        }
        if (photo) {
            const int32_t rotate = in.cameraRotate.load();
            const bool back = in.cameraPosition.load() == 1;
            auto image = ImageOf(*p, PhotoOrientation(rotate, false, back));
            std::shared_ptr<const MivoraImage> raw;
            if (s->imageBuffer()) raw = ImageOf(*s->imageBuffer(), PhotoOrientation(rotate, true, back));
            in.gate.pass([&] { photo(image, raw); });
        }
        // Whether the picture is recorded is settled before the camera has it back: a picture let
        // go while recording is appended (stopRecording waits for it), never left out.
        std::shared_ptr<MivoraMediaRecorder> recorder;
        if (in.recordingStatus.load() == 1) {
            std::lock_guard<std::mutex> l(in.mu);
            recorder = in.mediaRecorder;
        }
        std::unique_lock<std::mutex> appending(in.appendMu);
        const bool record = recorder && in.recordingStatus.load() == 1;
        if (!record) appending.unlock();
        s.reset();

        {
            std::lock_guard<std::mutex> l(in.slotMu);
            in.currentPreviewPixelBuffer = p;
        }
        onMain(r, [](MivoraIRecorder& self) {
            std::shared_ptr<MivoraPixelBuffer> shown;
            {
                std::lock_guard<std::mutex> l(self.in_->slotMu);
                shown = std::move(self.in_->currentPreviewPixelBuffer);
                self.in_->currentPreviewPixelBuffer.reset();
            }
            if (shown && self.in_->gpuRenderEnabled.load() && onScreen(self))
                self.in_->view->displayPixelBuffer(std::move(shown));
        });

        if (!record) return;
        const int64_t stampNs = mivora::record::NanosecondsOf(pts);
        // The segment's time starts at its first recorded picture, however late that comes: its
        // sound waits for it (SegmentSoundStart).
        if (in.startVideo.exchange(false)) in.segmentPictureStartNs.store(stampNs);
        const int64_t since = stampNs - in.segmentPictureStartNs.load();
        if (since < 0) return;  // stamped before the segment's first picture
        const double tempo = in.segmentTempo.load();
        const MivoraTime stamp = MivoraTime::Make(int64_t(double(since) / tempo), 1'000'000'000);
        // The maximum duration: a picture that would begin at or past it is not recorded (the
        // encoder ends the sound with the last picture) and the segment stops.
        if (double(stamp.value) / double(stamp.timescale) >= in.segmentRoom.load()) {
            if (!in.beyondMaxDuration.exchange(true)) onMain(r, [](MivoraIRecorder& self) { self.stopRecording(); });
            return;
        }
        recorder->appendVideoPixelBuffer(p, stamp);
    }

    /// Whether anyone can see the on-screen view (main thread): it is in its host view, has a size
    /// and neither it nor a view above it is hidden. Pictures nobody can see are not drawn.
    static bool onScreen(MivoraIRecorder& r) {
        const auto& view = r.in_->view;
        const auto& host = r.in_->host;
        if (!view || !host || view->superview() != host.get()) return false;
        const platform::ui::Size size = view->bounds().size;
        if (!(size.width > 0 && size.height > 0)) return false;
        for (const platform::ui::View* v = view.get(); v; v = v->superview())
            if (v->isHidden()) return false;
        return true;
    }

    static void externRawSampleBuffer(MivoraIRecorder& r, const Sample& copy) {
        auto& in = *r.in_;
        toDelegate(r, [&](MivoraIRecorderDelegate& d) { d.recorderOutputVideoRawSampleBuffer(copy); });
        if (!in.useFaceDetect.load()) return;
        std::unique_lock<std::mutex> l(in.faceMu);
        if (!in.faceManager) {
            in.faceManager = std::make_unique<MivoraFaceManager>(in.faceEngineFactory);
            in.faceManager->setDetectFaceCount(in.faceDetectCount.load());
        }
        if (in.faceManager->detectFaceCount() != in.faceDetectCount.load())
            in.faceManager->setDetectFaceCount(in.faceDetectCount.load());
        if (in.faceManager->cameraMirror() != in.cameraMirror.load())
            in.faceManager->setCameraMirror(in.cameraMirror.load());
        std::vector<MivoraFacePoint> faces = in.faceManager->detectFaceWithSampleBuffer(*copy);
        if (in.faceNumbersCallback && !in.destroyed.load())
            in.gate.pass([&] { in.faceNumbersCallback(int32_t(faces.size())); });
        l.unlock();
        r.faceTrack(std::move(faces));
    }

    static void audioFrame(MivoraIRecorder& r, const Sample& a) {
        auto& in = *r.in_;
        toDelegate(r, [&](MivoraIRecorderDelegate& d) { d.recorderOutputAudioRawSampleBuffer(a); });
        if (in.recordingStatus.load() != 1 || !a) return;
        if (in.statusChanged.exchange(false)) in.segmentSound.reset();
        // The panel counts the segment's sound from the first sample it gets: that sample is the
        // one heard at the segment's first picture (held until that picture is recorded).
        const std::vector<Sample> placed = in.segmentSound.take(a, in.segmentPictureStartNs.load());
        in.segmentSoundWaitedNs.store(in.segmentSound.waitedNs());
        if (placed.empty()) return;
        std::shared_ptr<MivoraAudioPanel> panel;
        {
            std::lock_guard<std::mutex> l(in.mu);
            panel = in.audioPanel;
        }
        if (!panel) return;
        const int64_t startNs = in.segmentPictureStartNs.load();
        for (const Sample& s : placed)
            panel->appendAudioData(std::const_pointer_cast<MivoraSampleBuffer>(s),
                                   MivoraTime::Make(mivora::record::NanosecondsOf(s->presentationTimeStamp()) - startNs,
                                                    1'000'000'000));
    }

    static bool isCurrent(MivoraIRecorder& r, const MivoraMediaRecorder* m) {
        std::lock_guard<std::mutex> l(r.in_->mu);
        return r.in_->mediaRecorder.get() == m;
    }

    static void duration(MivoraIRecorder& r, int64_t us) {
        auto& in = *r.in_;
        if (in.recordingStatus.load() == 0) return;  // a cancelled run's late report
        const double seconds = double(us) / 1e6;
        in.recordDuration.store(seconds);
        double recorded = 0;
        if (auto project = in.projectClient()) recorded = project->totalDuration();
        if (recorded + seconds >= in.maxDuration.load()) {
            // The render thread may have seen the maximum first (a picture stamped past it); the
            // first report that reaches it is held back either way.
            if (!in.beyondMaxDuration.exchange(true)) onMain(r, [](MivoraIRecorder& self) { self.stopRecording(); });
            if (!in.maxReportHeld.exchange(true)) return;
        }
        toDelegate(r, [&](MivoraIRecorderDelegate& d) { d.recorderVideoDuration(double(float(recorded)) + seconds); });
    }

    /// A cancelled run ended: true when this event was its end (it is consumed here).
    static bool consumeCancelled(MivoraIRecorder& r) {
        auto& in = *r.in_;
        std::lock_guard<std::mutex> l(in.segmentMu);
        if (in.cancelledRunsDue == 0) return false;
        --in.cancelledRunsDue;
        in.segmentCv.notify_all();
        return true;
    }

    static void completed(MivoraIRecorder& r, const MivoraMediaRecorder* m) {
        if (!isCurrent(r, m) || consumeCancelled(r)) return;
        settle(r);
    }

    /// The segment's end: its usage event and its clip (when it lasted and its file is still
    /// there, with a picture and its sound), then idle, then the report. A segment that failed
    /// (`failure`: its file could not be written whole, the encoder failed, someone else
    /// removed its file, or the project could not be saved with its clip) is no clip: its file is
    /// gone, and the delegate hears the failure before the end.
    static void settle(MivoraIRecorder& r, std::optional<MivoraError> failure = std::nullopt) {
        auto& in = *r.in_;
        std::string path;
        std::shared_ptr<MivoraTrack> began;
        {
            std::lock_guard<std::mutex> l(in.segmentMu);
            path = in.segmentPath;
            began = std::exchange(in.segmentTrack, nullptr);
        }
        const double seconds = in.recordDuration.load();
        MivoraSize size;
        {
            std::lock_guard<std::mutex> l(in.mu);
            size = in.videoSize;
        }
        // A segment without a picture is no clip, whatever sound (or music) it recorded: one
        // stopped before its first picture came is dropped below, a longer one failed (the
        // camera's pictures never came through: a custom render that gave none, a stalled render).
        const double waited = double(in.segmentSoundWaitedNs.load()) / 1e9 / in.segmentTempo.load();
        const double length = std::max(seconds, waited);
        if (!failure && in.segmentPictureStartNs.load() < 0 && length >= kShortSegmentSeconds) {
            const int32_t code = MivoraErrorCode::code(int32_t(WkErrorCode::kVideoInputParamsInvalid));
            failure = MivoraError{"MediaRecorder", code,
                                  "the segment " + path + " holds no picture: none came through in its " +
                                      SecondsText(length) + " s"};
            WK_LOGE("recording failed: %s\n", failure->text.c_str());
        }
        if (!failure) {
            platform::dispatch::globalAsync([events = in.events, path, seconds, size] {
                mivora::record::SendFileFactsEvent(*events, kEventSegment, path, size, seconds);
            });
        }
        bool kept = false;
        if (!failure && seconds > 0) {
            if (auto project = in.projectClient()) {
                // Under the project's lock: deleteAllPart() removes every file of the video folder,
                // this one too while it was written; a clip is only made of a file that is there.
                auto l = project->lock();
                std::error_code ec;
                if (!fs::is_regular_file(path, ec)) {
                    // The owner's deleteAllPart() empties the track list the segment began with;
                    // a file removed by anyone else is the segment's failure.
                    const auto tracks = project->projectJson()->trackList();
                    if (began && (tracks.empty() || tracks.front() != began)) {
                        WK_LOGW("the segment %s was deleted while it recorded: no clip\n", path.c_str());
                    } else {
                        failure = MivoraError{"MediaRecorder", MivoraErrorCode::code(kNativeFileError),
                                              "the segment file " + path + " was removed while it recorded"};
                        WK_LOGE("recording failed: %s\n", failure->text.c_str());
                    }
                } else if (const char* lacks = seconds < kShortSegmentSeconds ? MissingStream(path) : nullptr) {
                    // Stopped before its first picture or its first sound came through.
                    WK_LOGW("the segment %s is too short to hold a picture and its sound (%s): dropped\n",
                            path.c_str(), lacks);
                } else {
                    const auto doc = project->projectJson();
                    auto& tracks = doc->trackList();
                    const bool hadTrack = !tracks.empty();
                    const int64_t before = project->videoClipCount();
                    project->appendVideoWithPath(path, size, seconds, in.cameraRotate.load());
                    const bool added = project->videoClipCount() > before;
                    const std::string unsaved = added ? project->writeFailure() : "its file cannot be opened";
                    kept = added && unsaved.empty();
                    if (!kept) {
                        // Not in "project.json": no clip here either, so that the clip manager lists
                        // what the task holds, and the delegate hears why.
                        if (added) tracks.front()->clipList().pop_back();
                        if (!hadTrack && !tracks.empty()) tracks.clear();
                        project->setClipCountChanged(true);
                        failure = MivoraError{"MediaRecorder", MivoraErrorCode::code(kNativeFileError),
                                              "the segment " + path + " could not be recorded into the project: " + unsaved};
                        WK_LOGE("recording failed: %s\n", failure->text.c_str());
                    }
                }
            }
        }
        if (!failure && seconds <= 0)
            WK_LOGW("the segment %s is too short to hold a picture and its sound (nothing came through): dropped\n",
                    path.c_str());
        if (!kept && !path.empty()) {
            // Nothing was recorded, or nothing whole: the file is no clip.
            std::error_code ec;
            fs::remove(path, ec);
        }
        in.recordDuration.store(0);
        {
            std::lock_guard<std::mutex> l(in.segmentMu);
            in.recordingStatus.store(0);
            in.segmentCv.notify_all();
        }
        if (failure) {
            in.beyondMaxDuration.store(false);
            onMain(r, [failure = std::move(*failure)](MivoraIRecorder& self) {
                toDelegate(self, [&](MivoraIRecorderDelegate& d) { d.recoderError(failure); });
                toDelegate(self, [](MivoraIRecorderDelegate& d) { d.recorderDidStopRecording(); });
            });
        } else if (in.beyondMaxDuration.exchange(false)) {
            onMain(r, [](MivoraIRecorder& self) {
                toDelegate(self, [](MivoraIRecorderDelegate& d) { d.recorderDidStopWithMaxDuration(); });
            });
        } else {
            onMain(r, [](MivoraIRecorder& self) {
                toDelegate(self, [](MivoraIRecorderDelegate& d) { d.recorderDidStopRecording(); });
            });
        }
    }

    static void failed(MivoraIRecorder& r, const MivoraMediaRecorder* m, int32_t code) {
        // An error is the last event of a run: it ends a cancelled run as well.
        if (!isCurrent(r, m) || consumeCancelled(r)) return;
        r.in_->events->sendEvent(kEventError, {{"ec", int64_t(code)}}, kEventTypeRecord);
        // A file that could not be written whole (a full disk) is no clip, and the delegate hears
        // why, once. Asked here, on the encoder's thread, before another segment can start.
        std::optional<MivoraError> failure;
        if (const std::string reason = mivora::record::SegmentWriteFailure(*m); !reason.empty()) {
            std::string path;
            {
                std::lock_guard<std::mutex> l(r.in_->segmentMu);
                path = r.in_->segmentPath;
            }
            failure = MivoraError{"MediaRecorder", MivoraErrorCode::code(code),
                                  "the segment could not be written to " + path + ": " + reason};
            WK_LOGE("recording failed: %s\n", failure->text.c_str());
        }
        // An encoder failure (the encoder refused its settings or a picture) is the segment's
        // failure too.
        auto& in = *r.in_;
        std::string path;
        uint64_t serial = 0;
        {
            std::lock_guard<std::mutex> l(in.segmentMu);
            path = in.segmentPath;
            serial = in.segmentSerial;
        }
        if (in.recordingStatus.load() == 0) return;
        if (!failure) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(code));
            failure = MivoraError{"MediaRecorder", MivoraErrorCode::code(code),
                                  "the segment " + path + " failed: the encoder stopped with " + hex};
            WK_LOGE("recording failed: %s\n", failure->text.c_str());
        }
        // The segment closes as after a stop (its sound, music and MV stop too, though its run
        // has ended). It settles here, on the encoder's thread, as a completed one does, so that a
        // stop or a finish waiting for it goes on; the sound, music and MV stop on the main thread
        // unless another segment has started by then.
        if (in.recordingStatus.load() == 1) {
            // Posted before the report that settling posts, so that the delegate hears the end
            // once they have stopped.
            platform::dispatch::mainAsync([weak = in.self, serial] {
                auto self = weak.lock();
                if (!self || self->in_->destroyed.load()) return;
                {
                    std::lock_guard<std::mutex> l(self->in_->segmentMu);
                    if (self->in_->segmentSerial != serial) return;
                }
                std::shared_ptr<MivoraAudioPanel> panel;
                std::shared_ptr<MivoraRender> render;
                {
                    std::lock_guard<std::mutex> l(self->in_->mu);
                    panel = self->in_->audioPanel;
                    render = self->in_->render;
                }
                if (panel) panel->pause();
                self->stopAudioPlayerIfNeeded();
                if (render) render->pauseMV();
            });
        }
        settle(r, std::move(failure));
    }

private:
    const std::weak_ptr<MivoraIRecorder> recorder_;
};

// ---- Creation ----

static std::shared_ptr<MivoraCamera> CameraOf(MivoraIRecorder::Internals& in) {
    if (in.destroyed.load()) return nullptr;
    std::lock_guard<std::mutex> l(in.mu);
    return in.camera;
}


MivoraIRecorder::MivoraIRecorder() : in_(std::make_unique<Internals>()) {}

std::shared_ptr<MivoraIRecorder> MivoraIRecorder::create(std::weak_ptr<MivoraIRecorderDelegate> delegate,
                                                         MivoraSize videoSize) {
    if (!UsableSize(videoSize)) return nullptr;
    // The application's handle is not the reference the recorder's threads lock while they work:
    // its last reference going is seen at once, on the application's thread, and ends the
    // recorder as destroyRecorder() does, so that no delegate call follows.
    std::shared_ptr<MivoraIRecorder> core;
    std::shared_ptr<MivoraIRecorder> r =
        mivora::support::ApplicationHandle(new MivoraIRecorder(), core, [](std::shared_ptr<MivoraIRecorder> core) {
            auto& in = *core->in_;
            if (in.gate.insideHere()) {
                // Let go from inside one of its own delegate calls, maybe on a thread the teardown
                // waits for: the delegate hears nothing more from now on (the calls under way on
                // other threads return first), and the rest happens on the global queue.
                in.gate.close();
                platform::dispatch::globalAsync([core = std::move(core)] { core->teardown(true); });
                return;
            }
            core->teardown(true);
        });
    auto& in = *r->in_;
    in.self = core;
    in.delegate = std::move(delegate);
    in.videoSize = videoSize;
    in.adapter = std::make_shared<MivoraIRecorderAdapter>(core);
    in.panelEvents = in.adapter;
    in.playerEvents = in.adapter;

    r->authorizationStatus_ = MivoraCamera::captureDeviceAuthorization();
    if (r->authorizationStatus_ == 0) {
        in.camera = MivoraCamera::initWithVideoSize(videoSize);
        in.camera->setDelegate(in.adapter);
    }
    in.mediaRecorder = MivoraMediaRecorder::create(videoSize, in.adapter);
    in.mediaRecorder->setFrameMaxDiff(0);
    in.audioPanel = MivoraAudioPanel::create();
    in.audioPanel->setDelegate(in.adapter);
    in.audioPanel->setRecordTarget(in.mediaRecorder);
    in.faceQueue = platform::dispatch::Queue::createSerial("com.tolvek.sdk.face");
    in.render = MivoraRender::create(videoSize);
    if (!in.render) return nullptr;
    in.render->setSkinBeautyEnabled(true);
    in.render->setDelegate(in.adapter);
    in.resignToken = platform::ui::addWillResignActiveObserver([weak = in.self] {
        if (auto self = weak.lock()) self->applicationWillResignActive();
    });
    in.events->sendEvent(kEventCreate, {}, kEventTypeRecord);
    return r;
}

std::string MivoraIRecorder::version() { return MivoraVideoSDKInfo::version(); }

// Torn down already when the application's handle went (see create()).
MivoraIRecorder::~MivoraIRecorder() { teardown(false); }

std::weak_ptr<MivoraIRecorderDelegate> MivoraIRecorder::delegate() const {
    std::lock_guard<std::mutex> l(in_->delegateMu);
    return in_->delegate;
}

void MivoraIRecorder::setDelegate(std::weak_ptr<MivoraIRecorderDelegate> delegate) {
    std::lock_guard<std::mutex> l(in_->delegateMu);
    in_->delegate = std::move(delegate);
}

MivoraSize MivoraIRecorder::videoSize() const {
    std::lock_guard<std::mutex> l(in_->mu);
    return in_->videoSize;
}

// ---- Preview ----

void MivoraIRecorder::deviceAuthor() {
    MivoraIRecorderAdapter::toDelegate(
        *this, [&](MivoraIRecorderDelegate& d) { d.recorderDeviceAuthorization(authorizationStatus_); });
}

void MivoraIRecorder::resetCameraMirror() {
    std::shared_ptr<MivoraRender> render;
    {
        std::lock_guard<std::mutex> l(in_->mu);
        render = in_->render;
    }
    // The face stage takes the new value before its next frame.
    in_->cameraMirror.store(render && render->cameraPosition() == platform::capture::kPositionFront);
}

void MivoraIRecorder::scheduleRenewEffects() {
    platform::dispatch::mainQueue()->asyncAfter(std::chrono::milliseconds(500), [weak = in_->self] {
        if (auto self = weak.lock(); self && !self->in_->destroyed.load()) self->renewEffects();
    });
}

void MivoraIRecorder::startPreview() {
    if (in_->destroyed.load()) return;
    in_->gpuRenderEnabled.store(true);
    deviceAuthor();
    std::shared_ptr<MivoraCamera> camera;
    {
        std::lock_guard<std::mutex> l(in_->mu);
        camera = in_->camera;
    }
    if (camera) {
        // Started on the camera's session queue: the preview shows once its first picture has
        // set the render up (recorderDidStartPreview).
        camera->startPreviewAsync(camera->cameraPosition());
        in_->previewRunning.store(true);
    }
    scheduleRenewEffects();
    resetCameraMirror();
}

void MivoraIRecorder::startPreviewWithPositon(int64_t position) {
    if (in_->destroyed.load()) return;
    in_->cameraPosition.store(position);
    in_->gpuRenderEnabled.store(true);
    deviceAuthor();
    if (position == 0 || position == 1) {
        const int64_t device = position == 0 ? platform::capture::kPositionFront : platform::capture::kPositionBack;
        std::shared_ptr<MivoraCamera> camera;
        std::shared_ptr<MivoraRender> render;
        {
            std::lock_guard<std::mutex> l(in_->mu);
            camera = in_->camera;
            render = in_->render;
        }
        if (camera) {
            camera->startPreviewAsync(device);
            in_->previewRunning.store(true);
        }
        if (render) render->setCameraPosition(device);
    } else {
        // Any other position starts no camera; the rest of a start (the report, the replay of
        // the effects, the mirror) still happens.
        WK_LOG("startPreviewWithPositon: position %lld is neither front (0) nor back (1)\n", (long long)position);
    }
    scheduleRenewEffects();
    resetCameraMirror();
}

void MivoraIRecorder::stopPreview() {
    if (in_->destroyed.load()) return;
    if (auto project = in_->projectClient()) {
        auto l = project->lock();
        MivoraSize s = videoSize();
        const int32_t rotation = project->firstClipVideoRotation();
        if (rotation == 90 || rotation == 270) std::swap(s.width, s.height);
        // Written (and synced to the disk, which the main thread must not wait for at every stop)
        // only when it changes, or when the last write failed.
        const MivoraSize stored = project->videoSize();
        if (stored.width != std::trunc(s.width) || stored.height != std::trunc(s.height) ||
            !project->writeFailure().empty())
            project->setVideoSize(s);
    }
    torchMode_ = 0;
    flashMode_ = 0;
    in_->gpuRenderEnabled.store(false);
    in_->previewRunning.store(false);
    std::shared_ptr<MivoraCamera> camera;
    std::shared_ptr<MivoraRender> render;
    {
        std::lock_guard<std::mutex> l(in_->mu);
        camera = in_->camera;
        render = in_->render;
    }
    if (in_->view) in_->view->reset();
    // The camera stops on its session queue; the render lets its buffers and panel go after the
    // last picture that session handed over (a start asked meanwhile is queued behind the stop).
    if (camera) {
        camera->stopPreviewAsync([weak = std::weak_ptr<MivoraRender>(render)] {
            if (auto r = weak.lock()) {
                r->stop();
                ReleaseOnGlobalQueue(std::move(r));
            }
        });
    } else if (render) {
        render->stop();
    }
    // The music heard with the preview ends with it.
    std::shared_ptr<MivoraAudioPlayer> player;
    {
        std::lock_guard<std::mutex> l(in_->effectsMu);
        player = std::move(in_->musicPlayer);
    }
    if (player) {
        player->stop();
        player->destroy();
    }
}

void MivoraIRecorder::completeRunningSegment() {
    if (in_->recordingStatus.load() == 1) stopRecording();
    std::unique_lock<std::mutex> l(in_->segmentMu);
    if (!in_->segmentCv.wait_for(l, kSegmentWait, [&] { return in_->recordingStatus.load() == 0; }))
        WK_LOG("the running segment did not complete in time\n");
}

void MivoraIRecorder::reStartPreviewWithVideoSize(MivoraSize size) {
    if (in_->destroyed.load() || !UsableSize(size)) return;
    const MivoraSize old = videoSize();
    if (size.width == old.width && size.height == old.height) return;
    completeRunningSegment();
    stopPreview();

    auto render = MivoraRender::create(size);
    if (!render) {
        WK_LOG("reStartPreviewWithVideoSize: no render for the new size\n");
        return;
    }
    render->setDelegate(in_->adapter);
    render->setSkinBeautyEnabled(in_->beautifyStatus.load());
    // Made whatever authorizationStatus says: without the permissions the platform gives the
    // camera no input, so it delivers nothing (and startRecording still refuses a segment).
    std::shared_ptr<MivoraCamera> camera = MivoraCamera::initWithVideoSize(size);
    camera->setType(outputType_ == 0 ? 0 : outputType_ == 1 ? 1 : 2);
    if (!frontPreset_.empty()) camera->setFrontCaptureSessionPreset(frontPreset_);
    if (!backPreset_.empty()) camera->setBackCaptureSessionPreset(backPreset_);
    // The new camera was set up with its own presets: it takes the recorder's now rather
    // than at its first camera switch.
    camera->setUpFrameRateAndSize();
    camera->setDelegate(in_->adapter);
    auto recorder = MivoraMediaRecorder::create(size, in_->adapter);
    recorder->setFrameMaxDiff(0);
    recorder->setGOP(gop_);
    recorder->setFps(recordFps_);
    recorder->setVideoQuality(int32_t(videoQuality_));
    recorder->setBitrate(bitrate_);
    recorder->setRotate(in_->cameraRotate.load());
    auto panel = MivoraAudioPanel::create();
    panel->setDelegate(in_->adapter);

    std::shared_ptr<MivoraRender> oldRender;
    std::shared_ptr<MivoraCamera> oldCamera;
    std::shared_ptr<MivoraMediaRecorder> oldRecorder;
    std::shared_ptr<MivoraAudioPanel> oldPanel;
    {
        std::lock_guard<std::mutex> l(in_->mu);
        oldRender = std::exchange(in_->render, render);
        oldCamera = std::exchange(in_->camera, camera);
        oldRecorder = std::exchange(in_->mediaRecorder, recorder);
        oldPanel = std::exchange(in_->audioPanel, panel);
        in_->videoSize = size;
    }
    if (oldCamera) oldCamera->setDelegate({});
    oldCamera.reset();
    // The old render thread ends before its media recorder goes: no frame is appended to it after.
    if (oldRender) oldRender->destroy();
    // The native recorder is destroyed before the wrapper lets its adapter go.
    if (oldRecorder) oldRecorder->destroyRecord();
    if (oldPanel) oldPanel->destory();
    oldPanel.reset();
    panel->setRecordTarget(recorder);
    if (auto project = in_->projectClient()) project->setVideoSize(size);
    startPreviewWithPositon(in_->cameraPosition.load() == 1 ? 1 : 0);
}

static void LeaveViewTree(MivoraIRecorder::Internals& in) {
    // The view tree is the main thread's: the preview leaves it there, at once on the main thread,
    // else from the main queue (never waited for: the main thread may be the one waiting for this
    // teardown, or not drain until later). The views are let go there too.
    const auto leave = [](std::shared_ptr<MivoraOpenGLPixelBufferView> view, std::shared_ptr<platform::ui::View>) {
        if (!view) return;
        view->destroy();
        view->removeFromSuperview();
    };
    if (platform::dispatch::isMainQueueThread()) {
        leave(std::move(in.view), std::move(in.host));
    } else if (auto self = in.self.lock()) {
        // Main-queue work of this recorder may be reading the fields until it has run.
        platform::dispatch::mainAsync([self = std::move(self), fields = &in, leave] {
            leave(std::move(fields->view), std::move(fields->host));
        });
    } else {
        // The recorder itself is going (nothing else can reach it): the views go alone.
        platform::dispatch::mainAsync(
            [view = std::move(in.view), host = std::move(in.host), leave]() mutable { leave(std::move(view), std::move(host)); });
    }
}

void MivoraIRecorder::destroyRecorder() { teardown(true); }

void MivoraIRecorder::teardown(bool completeSegment) {
    if (in_->destroyed.load()) return;
    // Nothing reaches the application from here on; the calls under way on other threads return
    // first (the render, encoder, face and audio threads may be inside one).
    in_->gate.close();
    platform::ui::removeObserver(std::exchange(in_->resignToken, 0));
    if (completeSegment) completeRunningSegment();
    in_->destroyed.store(true);
    in_->gpuRenderEnabled.store(false);
    std::shared_ptr<MivoraRender> render;
    std::shared_ptr<MivoraCamera> camera;
    std::shared_ptr<MivoraMediaRecorder> recorder;
    std::shared_ptr<MivoraAudioPanel> panel;
    {
        std::lock_guard<std::mutex> l(in_->mu);
        render = in_->render;
        camera = in_->camera;
        recorder = in_->mediaRecorder;
        panel = in_->audioPanel;
    }
    if (camera) {
        camera->setDelegate({});
        camera->stopPreivew();
    }
    if (render) render->destroy();
    // The face stage goes with its engine and device-motion updates once no frame is left for it.
    if (in_->faceQueue) in_->faceQueue->sync([] {});
    {
        std::lock_guard<std::mutex> l(in_->faceMu);
        in_->faceManager.reset();
    }
    if (recorder) recorder->destroyRecord();
    if (in_->recordingStatus.exchange(0) != 0) {
        // The segment was cancelled with its native recorder: its file is no clip.
        std::lock_guard<std::mutex> l(in_->segmentMu);
        std::error_code ec;
        fs::remove(in_->segmentPath, ec);
    }
    if (panel) panel->destory();
    stopAudioPlayerIfNeeded();
    LeaveViewTree(*in_);
}

void MivoraIRecorder::applicationWillResignActive() {
    if (in_->destroyed.load()) return;
    std::shared_ptr<MivoraMediaRecorder> recorder;
    std::shared_ptr<MivoraAudioPanel> panel;
    {
        std::lock_guard<std::mutex> l(in_->mu);
        recorder = in_->mediaRecorder;
        panel = in_->audioPanel;
    }
    if (panel) panel->pause();
    {
        std::lock_guard<std::mutex> l(in_->effectsMu);
        if (in_->musicPlayer) in_->musicPlayer->pause();
    }
    // A segment that is stopping completes as the user ended it; a recording one is cancelled
    // and settled here, since its cancelled run brings no completion.
    if (in_->recordingStatus.load() != 1 || !recorder) return;
    std::string path;
    {
        std::unique_lock<std::mutex> l(in_->segmentMu);
        ++in_->cancelledRunsDue;
        const int due = in_->cancelledRunsDue;
        path = in_->segmentPath;
        in_->recordingStatus.store(0);
        in_->segmentCv.notify_all();  // a waiting finish: the cancelled segment is settled
        l.unlock();
        recorder->cancelRecording();
        l.lock();
        // The cancelled run ends quickly; until it has, the encoder refuses a new segment.
        in_->segmentCv.wait_for(l, kSegmentWait, [&] { return in_->cancelledRunsDue < due; });
    }
    std::error_code ec;
    fs::remove(path, ec);
    in_->recordDuration.store(0);
    in_->beyondMaxDuration.store(false);
    // The segment is over: its music goes as after a stop.
    stopAudioPlayerIfNeeded();
    MivoraIRecorderAdapter::onMain(*this, [](MivoraIRecorder& self) {
        MivoraIRecorderAdapter::toDelegate(self, [](MivoraIRecorderDelegate& d) { d.recorderDidStopRecording(); });
    });
}

void MivoraIRecorder::setPreview(std::shared_ptr<MivoraView> host) {
    if (in_->destroyed.load()) return;
    // Every MivoraView is one of the tree's views.
    in_->host = std::dynamic_pointer_cast<platform::ui::View>(std::move(host));
    if (!in_->host) {
        if (in_->view) in_->view->removeFromSuperview();
        return;
    }
    if (!in_->view) {
        in_->view = MivoraOpenGLPixelBufferView::create({});
        in_->view->setAutoresizingMask(platform::ui::View::kAutoresizingFlexibleWidth |
                                       platform::ui::View::kAutoresizingFlexibleHeight);
    }
    in_->host->insertSubview(in_->view, 0);
    const platform::ui::Rect b = in_->host->bounds();
    in_->view->setBounds({{0, 0}, b.size});
    in_->view->setCenter({b.size.width / 2, b.size.height / 2});
}

std::shared_ptr<MivoraView> MivoraIRecorder::preview() const { return in_->host; }

// ---- Photos ----

void MivoraIRecorder::takePhoto(PhotoHandler handler) {
    if (in_->destroyed.load()) return;
    std::lock_guard<std::mutex> l(in_->photoMu);
    in_->isTakePhoto = true;
    in_->photoHandler = std::move(handler);
}

void MivoraIRecorder::takeRawPhoto(RawPhotoHandler handler) {
    if (in_->destroyed.load() || !handler) return;
    std::shared_ptr<MivoraCamera> camera;
    {
        std::lock_guard<std::mutex> l(in_->mu);
        camera = in_->camera;
    }
    if (!camera) {
        handler(nullptr, MivoraError{"MivoraIRecorder", -1, "no camera"});
        return;
    }
    camera->captureImageWithCompletionHandler(
        [handler, weak = in_->self](std::shared_ptr<const MivoraImage> image, std::string error) {
            auto self = weak.lock();
            if (!self) return;
            std::optional<MivoraError> e;
            if (!error.empty()) e = MivoraError{"MivoraCamera", -1, error};
            self->in_->gate.pass([&] { handler(std::move(image), std::move(e)); });
            ReleaseOnGlobalQueue(std::move(self));
        });
}

// ---- Segments ----

void MivoraIRecorder::setTaskPath(const std::string& path) {
    if (in_->destroyed.load()) return;
    if (path.empty()) {
        // An empty path would put the project and its folders into the working directory.
        WK_LOGE("setTaskPath: an empty task path is refused; the task stays %s\n",
                taskPath_.empty() ? "unset" : taskPath_.c_str());
        return;
    }
    taskPath_ = path;
    auto project = MivoraProjectClient::create(path);
    {
        auto l = project->lock();
        project->setVideoSize(videoSize());
        auto param = project->videoParam();
        param->setScaleMode(0);
        param->setGop(gop_);
        param->setVideoQuality(int32_t(videoQuality_));
        project->projectJson()->setRequestId(in_->events->requestID());
        project->syncToDisk();
    }
    {
        std::lock_guard<std::mutex> l(in_->mu);
        in_->project = project;
    }
    clipManager()->setProjClient(project);
}

void MivoraIRecorder::setOutputPath(const std::string& path) {
    if (in_->destroyed.load()) return;
    outputPath_ = path;
    const fs::path parent = fs::path(path).parent_path();
    std::error_code ec;
    if (!parent.empty() && !fs::exists(parent, ec) && !fs::create_directories(parent, ec) && ec)
        WK_LOG("create directory error:%s\n", ec.message().c_str());
}

template <typename F>
static void WithVideoParam(MivoraIRecorder::Internals& in, F&& f) {
    auto project = in.projectClient();
    if (!project) return;
    auto l = project->lock();
    f(*project->videoParam());
}

static std::shared_ptr<MivoraMediaRecorder> RecorderOf(MivoraIRecorder::Internals& in) {
    std::lock_guard<std::mutex> l(in.mu);
    return in.mediaRecorder;
}

void MivoraIRecorder::setGOP(int32_t gop) {
    gop_ = gop;
    if (auto m = RecorderOf(*in_)) m->setGOP(gop);
    WithVideoParam(*in_, [&](MivoraVideoParam& p) { p.setGop(gop); });
}

int32_t MivoraIRecorder::setRecordFps(int32_t fps) {
    // The encoder keeps at most one picture per 1 / fps of the camera's: a rate above the
    // camera's would be a label its pictures do not fill, and the encoder takes none below 1.
    if (fps < 1 || fps > MivoraCamera::kFrameRate) {
        WK_LOGE("setRecordFps: %d is outside 1 ... %d pictures a second, the rate stays %d\n", fps,
                MivoraCamera::kFrameRate, recordFps_);
        return MivoraErrorCode::code(int32_t(WkErrorCode::kVideoInputParamsInvalid));
    }
    recordFps_ = fps;
    if (auto m = RecorderOf(*in_)) m->setFps(fps);
    WithVideoParam(*in_, [&](MivoraVideoParam& p) { p.setFps(fps); });
    return 0;
}

void MivoraIRecorder::setVideoQuality(int64_t quality) {
    videoQuality_ = quality;
    if (auto m = RecorderOf(*in_)) m->setVideoQuality(int32_t(quality));
    WithVideoParam(*in_, [&](MivoraVideoParam& p) { p.setVideoQuality(int32_t(quality)); });
}

void MivoraIRecorder::setBitrate(int32_t bitrate) {
    bitrate_ = bitrate;
    if (auto m = RecorderOf(*in_)) m->setBitrate(bitrate);
    WithVideoParam(*in_, [&](MivoraVideoParam& p) { p.setBitrate(bitrate); });
}

int32_t MivoraIRecorder::startRecording() {
    auto& in = *in_;
    if (in.destroyed.load()) return MivoraErrorCode::code(kNativeFileError);
    if (in.recordingStatus.load() == 1) return 0;
    if (in.recordingStatus.load() == 2) {
        // Right after a stop: the stopped segment completes on the encoder's thread (its file is
        // synced, renamed and read back, which slow storage makes long). The calling thread, the
        // application's main thread, does not wait for that: the start is refused, and the
        // application starts again once recorderDidStopRecording has come.
        WK_LOG("startRecording: the stopped segment has not completed yet\n");
        return MivoraErrorCode::code(static_cast<int32_t>(WkErrorCode::kEncoderCalledTwice));
    }
    mivora::record::TakeNextAudioPanel(in);
    std::shared_ptr<MivoraRender> render;
    std::shared_ptr<MivoraMediaRecorder> recorder;
    std::shared_ptr<MivoraAudioPanel> panel;
    MivoraSize size;
    {
        std::lock_guard<std::mutex> l(in.mu);
        render = in.render;
        recorder = in.mediaRecorder;
        panel = in.audioPanel;
        size = in.videoSize;
    }
    if (!CameraOf(in) || authorizationStatus_ != 0) {
        // Without the capture permissions no picture comes: the segment could never complete.
        WK_LOG("startRecording: no camera\n");
        return MivoraErrorCode::code(kNativeFileError);
    }
    if (!in.previewRunning.load()) {
        // No camera runs before startPreview (or after stopPreview): no picture would come.
        WK_LOGE("startRecording: the preview is not running\n");
        return MivoraErrorCode::code(kNativeFileError);
    }
    const auto project = in.projectClient();
    if (!project) {
        WK_LOG("startRecording: no task path\n");
        return MivoraErrorCode::code(kNativeFileError);
    }
    auto clips = clipManager();
    // Once the recorded total is within one picture of the maximum, no picture would fit.
    const double recorded = project->totalDuration();
    const double room = clips->maxDuration() - recorded;
    if (!(room > 1.0 / recordFps_ + kRoomTolerance)) {
        WK_LOGE("startRecording: the recorded %.3f s have reached the maximum duration of %.3f s\n", recorded,
                clips->maxDuration());
        return MivoraErrorCode::code(kNativeFileError);
    }
    if (render) {
        if (clips->partCount() > 0) render->resumeMV();
        else render->restartMV();
    }
    if (const int32_t rv = panel->prepare(); rv != 0) return MivoraErrorCode::code(rv);
    const double tempo = in.tempo.load();
    panel->setTempo(tempo);
    if (render) render->setRate(tempo);
    // The segment's clip name, which its file takes only once whole (the media recorder stages it).
    const std::string path = mivora::project::NewClipName(project->videoPath());
    recorder->setInputPath(path);
    recorder->setMute(mute_);
    if (const int32_t rv = recorder->startRecording(); rv != 0) {
        std::error_code ec;
        fs::remove(path, ec);
        return MivoraErrorCode::code(rv);
    }
    std::shared_ptr<MivoraTrack> track;
    {
        auto l = project->lock();
        const auto& tracks = project->projectJson()->trackList();
        if (!tracks.empty()) track = tracks.front();
    }
    {
        std::lock_guard<std::mutex> l(in.segmentMu);
        in.segmentPath = path;
        in.segmentTrack = track;
        ++in.segmentSerial;
    }
    in.segmentTempo.store(tempo);
    in.maxDuration.store(clips->maxDuration());
    in.segmentRoom.store(room);
    in.beyondMaxDuration.store(false);
    in.maxReportHeld.store(false);
    in.recordDuration.store(0);
    in.segmentPictureStartNs.store(-1);
    in.segmentSoundWaitedNs.store(0);
    in.statusChanged.store(true);
    in.startVideo.store(true);
    in.recordingStatus.store(1);
    startAudioPlayerIfNeeded();
    in.events->sendEvent(kEventStart, {{"wd", size.width}, {"ht", size.height}, {"qu", videoQuality_}},
                         kEventTypeRecord);
    return 0;
}

void MivoraIRecorder::stopRecording() {
    auto& in = *in_;
    if (in.destroyed.load() || in.recordingStatus.load() != 1) return;
    WK_LOG("结束录制\n");
    in.statusChanged.store(true);
    // Stopping first: neither the audio queue nor the render thread appends from here on, and a
    // picture the render thread is appending goes in before the stream is finished below.
    {
        std::lock_guard<std::mutex> appending(in.appendMu);
        in.recordingStatus.store(2);
    }
    std::shared_ptr<MivoraRender> render;
    std::shared_ptr<MivoraMediaRecorder> recorder;
    std::shared_ptr<MivoraAudioPanel> panel;
    {
        std::lock_guard<std::mutex> l(in.mu);
        render = in.render;
        recorder = in.mediaRecorder;
        panel = in.audioPanel;
    }
    if (panel) panel->pause();
    stopAudioPlayerIfNeeded();
    if (recorder) recorder->finishRecording();
    in.events->sendEvent(kEventStop, {}, kEventTypeRecord);
    if (render) render->pauseMV();
}

bool MivoraIRecorder::isRecording() const { return in_->recordingStatus.load() == 1; }

int64_t MivoraIRecorder::recordingStatus() const { return in_->recordingStatus.load(); }

std::shared_ptr<MivoraClipManager> MivoraIRecorder::clipManager() {
    if (!in_->clipManager) {
        in_->clipManager = MivoraClipManager::create();
        in_->clipManager->setEventManager(in_->events);
    }
    return in_->clipManager;
}

void MivoraIRecorder::setRate(double rate) {
    if (in_->destroyed.load()) return;
    // The sound's tempo takes 0.5 ... 2.0 only, and the video stamps are divided by the rate.
    if (!std::isfinite(rate) || rate < 0.5 || rate > 2.0) {
        WK_LOG("setRate: %f is outside 0.5 ... 2.0, the tempo stays %f\n", rate, in_->tempo.load());
        return;
    }
    in_->tempo.store(rate);
    in_->events->sendEvent(kEventRate, {{"rate", rate}}, kEventTypeRecord);
}

double MivoraIRecorder::tempo() const { return in_->tempo.load(); }

// ---- Beautification ----

void MivoraIRecorder::setBeautifyStatus(bool on) {
    in_->events->sendEvent(kEventBeauty, {{"on", int64_t(on ? 1 : 0)}}, kEventTypeRecord);
    in_->beautifyStatus.store(on);
    std::lock_guard<std::mutex> l(in_->mu);
    if (in_->render) in_->render->setSkinBeautyEnabled(on);
}

bool MivoraIRecorder::beautifyStatus() const { return in_->beautifyStatus.load(); }

void MivoraIRecorder::setBeautifyValue(int32_t value) {
    in_->beautifyValue.store(value);
    std::lock_guard<std::mutex> l(in_->mu);
    if (in_->render) in_->render->setBeautifyValue(value);
}

int32_t MivoraIRecorder::beautifyValue() const { return in_->beautifyValue.load(); }

// ---- Camera controls ----


int64_t MivoraIRecorder::switchCameraPosition() {
    if (in_->destroyed.load()) return 0;
    auto c = CameraOf(*in_);
    const int64_t p = c ? c->switchCameraPosition() : 0;
    in_->cameraPosition.store(p);
    if (c) {
        torchMode_ = c->torchMode();
        flashMode_ = c->flashMode();
    }
    {
        std::lock_guard<std::mutex> l(in_->mu);
        if (in_->render)
            in_->render->setCameraPosition(p == 1 ? platform::capture::kPositionBack : platform::capture::kPositionFront);
    }
    in_->events->sendEvent(kEventSwitchCamera, {{"back", int64_t(p == 1 ? 1 : 0)}}, kEventTypeRecord);
    resetCameraMirror();
    return p;
}

int64_t MivoraIRecorder::cameraPosition() const { return in_->cameraPosition.load(); }

void MivoraIRecorder::setFocusPoint(MivoraPoint point) {
    if (in_->destroyed.load() || !in_->host || !std::isfinite(point.x) || !std::isfinite(point.y)) return;
    const MivoraSize s = in_->host->bounds().size;
    if (!(s.width > 0) || !(s.height > 0)) return;
    focusPoint_ = point;
    if (auto c = CameraOf(*in_)) c->updateCameraFocusPointAtPoint({point.x / s.width, point.y / s.height});
}

void MivoraIRecorder::setExposureValue(double value) {
    if (in_->destroyed.load() || !(value >= 0 && value <= 1)) return;
    exposureValue_ = value;
    if (auto c = CameraOf(*in_)) c->updateCameraExposureValue(value);
}

int64_t MivoraIRecorder::switchFlashMode() {
    auto c = CameraOf(*in_);
    if (c && c->switchFlashMode()) flashMode_ = (flashMode_ + 1) % 3;
    return flashMode_;
}

bool MivoraIRecorder::switchFlashWithMode(int64_t mode) {
    auto c = CameraOf(*in_);
    return c && c->switchFlashWithMode(mode);
}

int64_t MivoraIRecorder::switchTorchMode() {
    auto c = CameraOf(*in_);
    if (c && c->switchTorchMode()) torchMode_ = (torchMode_ + 1) % 3;
    return torchMode_;
}

bool MivoraIRecorder::switchTorchWithMode(int64_t mode) {
    if (in_->destroyed.load()) return false;
    // A mode the camera refused (one it does not have, or no torch at all) changes nothing.
    auto c = CameraOf(*in_);
    if (!c || !c->switchTorchWithMode(mode)) return false;
    torchMode_ = mode;
    return true;
}

bool MivoraIRecorder::hasFlash() const {
    auto c = CameraOf(*in_);
    return c && c->hasFlash();
}

bool MivoraIRecorder::hasTorch() const {
    auto c = CameraOf(*in_);
    return c && c->hasTorch();
}

void MivoraIRecorder::setVideoZoomFactor(double factor) {
    if (in_->destroyed.load()) return;
    if (!std::isfinite(factor)) {
        WK_LOGE("setVideoZoomFactor: %f is no zoom step, the zoom stays %f\n", factor, videoZoomFactor());
        return;
    }
    if (auto c = CameraOf(*in_)) c->setVideoZoomFactor(factor);
}

double MivoraIRecorder::videoZoomFactor() const {
    auto c = CameraOf(*in_);
    auto d = c ? c->videoDevice() : nullptr;
    if (!d) return 0;
    // The device's own zoom, within what the camera offers (a camera that cannot zoom shows 1).
    return std::clamp(d->videoZoomFactor(), 1.0, std::max(1.0, c->videoMaxZoomFactor()));
}

double MivoraIRecorder::videoMaxZoomFactor() const {
    auto c = CameraOf(*in_);
    return c ? c->videoMaxZoomFactor() : 0;
}

void MivoraIRecorder::setOutputType(int64_t type) {
    if (in_->destroyed.load()) return;
    outputType_ = type;
    if (auto c = CameraOf(*in_)) c->setType(type == 0 ? 0 : type == 1 ? 1 : 2);
}

void MivoraIRecorder::setFrontCaptureSessionPreset(const std::string& preset) {
    if (in_->destroyed.load()) return;
    frontPreset_ = preset;
    if (auto c = CameraOf(*in_)) c->setFrontCaptureSessionPreset(preset);
}

void MivoraIRecorder::setBackCaptureSessionPreset(const std::string& preset) {
    if (in_->destroyed.load()) return;
    backPreset_ = preset;
    if (auto c = CameraOf(*in_)) c->setBackCaptureSessionPreset(preset);
}

void MivoraIRecorder::setCameraRotate(int32_t degrees) {
    if (in_->destroyed.load()) return;
    // Photos and clips know the four quarter turns only: a multiple of 90 is taken as its turn
    // (360 is 0, -90 is 270), anything else would have them disagree.
    if (degrees % 90 != 0) {
        WK_LOGE("setCameraRotate: %d is no multiple of 90 degrees, the rotation stays %d\n", degrees,
                in_->cameraRotate.load());
        return;
    }
    const int32_t turn = (degrees % 360 + 360) % 360;
    in_->cameraRotate.store(turn);
    if (auto m = RecorderOf(*in_)) m->setRotate(turn);
}

int32_t MivoraIRecorder::cameraRotate() const { return in_->cameraRotate.load(); }

// ---- Faces ----

void MivoraIRecorder::setUseFaceDetect(bool on) { in_->useFaceDetect.store(on); }
bool MivoraIRecorder::useFaceDetect() const { return in_->useFaceDetect.load(); }
void MivoraIRecorder::setFaceDetectCount(int32_t count) { in_->faceDetectCount.store(count); }
int32_t MivoraIRecorder::faceDetectCount() const { return in_->faceDetectCount.load(); }
void MivoraIRecorder::setFaceDectectSync(bool on) { in_->faceSync.store(on); }
bool MivoraIRecorder::faceDectectSync() const { return in_->faceSync.load(); }

void MivoraIRecorder::setFaceNumbersCallback(std::function<void(int32_t)> callback) {
    std::lock_guard<std::mutex> l(in_->faceMu);
    in_->faceNumbersCallback = std::move(callback);
}
