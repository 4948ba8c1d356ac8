#include <mivora/MivoraCrop.h>
#include <mivora/MivoraErrorCode.h>
#include <mivora/MivoraVideoSDKInfo.h>
#include <mivora/native/transcode.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "common/Log.h"
#include "common/WkErrorCode.h"
#include "muxer/MediaInfoTable.h"
#include "panel/transcode/Transcode.h"
#include "platform/asset/Asset.h"
#include "platform/av/MediaInput.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/file/StagedOutput.h"
#include "platform/gl/GlContext.h"
#include "platform/ui/AppNotifications.h"

namespace fs = std::filesystem;
using platform::asset::ExportSession;
using platform::asset::ExportStatus;

namespace {

constexpr int64_t kEventStart = 8001;
constexpr int64_t kEventCancel = 8002;
constexpr int64_t kEventError = 8003;
constexpr int64_t kEventFinish = 8004;
constexpr int64_t kCutType = 2;

double nowSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Seconds to whole microseconds in 64 bits; non-finite values give 0.
int64_t micros(double seconds) { return std::isfinite(seconds) ? static_cast<int64_t>(seconds * 1e6) : 0; }

bool finite(const MivoraRect& r) {
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
           std::isfinite(r.size.height);
}

int32_t toInt32(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

}  // namespace

// What the native job's functions get as context: the task, weakly, and which run they belong
// to. It lives until the job is released, so it never dangles; a task that is gone or has moved
// on to another run ignores the call.
struct CropCallbackContext {
    std::weak_ptr<MivoraCrop> crop;
    uint64_t job = 0;
    int64_t handle = 0;  ///< the job's, set before it runs
    /// Why the job's output could not be written whole (the system's words), taken on the job's
    /// thread in its error event and read on the main thread after it.
    std::string writeFailure;
};

struct MivoraCrop::Job {
    std::unique_ptr<CropCallbackContext> context;              // transcode road
    std::unique_ptr<ExportSession> session;                // passthrough road
    std::unique_ptr<platform::dispatch::RepeatingTimer> passthroughExportTimer;
    // The input as startCrop() opened it (null: it could not be read), once for the probe, the
    // format names and the passthrough export alike; empty outside startCrop().
    std::optional<platform::av::MediaInputPtr> input;
    // Both roads write the output under a temporary name beside it; it is renamed into place
    // when the run completes and removed when the run fails, is cancelled or the task goes.
    platform::file::StagedOutput output;
    // The transcode job's cache, unless the application named one: a file of the run's own
    // beside the output, removed when the job is released.
    platform::file::StagedOutput cache;
};

MivoraCrop::MivoraCrop() : job_(std::make_unique<Job>()), eventManager_(MivoraEventManager::create()) {}

std::shared_ptr<MivoraCrop> MivoraCrop::create() {
    std::shared_ptr<MivoraCrop> crop(new MivoraCrop());
    crop->shouldOptimize_ = true;
    return crop;
}

std::shared_ptr<MivoraCrop> MivoraCrop::createWithDelegate(std::weak_ptr<MivoraCropDelegate> delegate) {
    std::shared_ptr<MivoraCrop> crop(new MivoraCrop());
    crop->delegate_ = std::move(delegate);
    return crop;
}

MivoraCrop::~MivoraCrop() {
    removeNotification();
    releaseTranscode();
    stopExport();
}

std::string MivoraCrop::version() { return MivoraVideoSDKInfo::version(); }

void MivoraCrop::addNotification() {
    if (notificationToken_) return;
    std::weak_ptr<MivoraCrop> weak = weak_from_this();
    notificationToken_ = platform::ui::addWillResignActiveObserver([weak] {
        // The notification may come from any thread; the task lives on the main queue.
        platform::dispatch::mainAsync([weak] {
            if (auto self = weak.lock()) self->applicationWillResignActive();
        });
    });
}

void MivoraCrop::removeNotification() {
    platform::ui::removeObserver(notificationToken_);
    notificationToken_ = 0;
}

void MivoraCrop::releaseTranscode() {
    if (handle_ != 0) {
        transcodeRelease(handle_);  // no function of the job runs after this returns
        handle_ = 0;
    }
    job_->cache.discard();
    job_->context.reset();
    isCutting_ = false;
}

void MivoraCrop::stopExport() {
    if (job_->passthroughExportTimer) job_->passthroughExportTimer->stop();
    job_->passthroughExportTimer.reset();
    job_->session.reset();  // cancels and waits for a running export
}

std::string MivoraCrop::cachePath() { return cachePath_.empty() ? job_->cache.tempPath() : cachePath_; }

int32_t MivoraCrop::colorRGB(const MivoraColor& c) {
    auto byte = [](double v) {
        if (!std::isfinite(v)) return 0L;
        return std::lround(std::clamp(v, 0.0, 1.0) * 255.0);
    };
    return static_cast<int32_t>((byte(c.red) << 16) | (byte(c.green) << 8) | byte(c.blue));
}

std::vector<std::string> MivoraCrop::supportedVideoEncodeFmt() { return {"h264", "mpeg4", "3gp", "h263", "hevc"}; }
std::vector<std::string> MivoraCrop::supportedAudioEncodeFmt() { return {"aac", "mp3", "amr", "pcm"}; }

bool MivoraCrop::isVideoSupport(const std::optional<std::string>& fmt) {
    if (!fmt) return false;
    const auto list = supportedVideoEncodeFmt();
    return std::find(list.begin(), list.end(), *fmt) != list.end();
}

bool MivoraCrop::isAudioSupport(const std::optional<std::string>& fmt) {
    if (!fmt) return false;
    const auto list = supportedAudioEncodeFmt();
    return std::find(list.begin(), list.end(), *fmt) != list.end();
}

void MivoraCrop::parseBasicInfo() {
    std::optional<platform::asset::AssetInfo> asset;
    if (!job_->input) asset = platform::asset::probe(inputPath_);
    else if (*job_->input) asset = platform::asset::describe(**job_->input);
    hasVideoTrack_ = asset && !asset->videoTracks.empty();
    hasAudioTrack_ = asset && !asset->audioTracks.empty();
    assetDuration_ = asset ? asset->duration : 0.0;
    mpegStream_ = asset && (asset->formatName == "mpeg" || asset->formatName == "mpegts");
    sourceDataRate_ = hasVideoTrack_ ? asset->videoTracks.front().estimatedDataRate : 0.0;
    // The tracks read lead their lists. PCM in a MOV stays on the copy road, which refuses it.
    const auto amr = [](const std::string& codec) { return codec == "amr_nb" || codec == "amr_wb"; };
    decodeToCopy_ = (hasVideoTrack_ && !platform::av::Mp4CarriesCodec(asset->videoTracks.front().codecName)) ||
                    (hasAudioTrack_ && amr(asset->audioTracks.front().codecName));
    if (hasVideoTrack_) {
        const auto& v = asset->videoTracks.front();
        videoSize_ = v.quarterTurn() ? MivoraSize{double(v.naturalHeight), double(v.naturalWidth)}
                                     : MivoraSize{double(v.naturalWidth), double(v.naturalHeight)};
    }
}

bool MivoraCrop::shouldPassthrough() const {
    // The copy writes the input's pictures into MP4 with the times its container gives them: an
    // MPEG program or transport stream's clock starts anywhere and may leave pictures unstamped.
    if (!shouldOptimize_ || !hasVideoTrack_ || mpegStream_ || decodeToCopy_) return false;
    const bool wholeRect = rect_ == MivoraRect{{0, 0}, videoSize_} || rect_ == MivoraRect{};
    const bool sameSize = outputSize_ == videoSize_ || outputSize_ == MivoraSize{};
    return wholeRect && sameSize;
}

void MivoraCrop::sendEvent(int64_t code, const MivoraEventParams& params) {
    eventManager_->sendEvent(code, params, kCutType);
}

int32_t MivoraCrop::startCrop() {
    if (isCutting_ || (job_->session && job_->session->status() == ExportStatus::kExporting)) {
        WK_LOG("crop task already running\n");
        return MivoraErrorCode::code(static_cast<int32_t>(WkErrorCode::kStartCalledTwice));
    }
    if (inputPath_.empty()) {
        const int32_t code = MivoraErrorCode::code(static_cast<int32_t>(WkErrorCode::kInputVideoPathEmpty));
        sendEvent(kEventError, {{"ec", int64_t{code}}});
        return code;
    }
    // One open of the input serves the probe, the media parser's format names (keys 1 and 16,
    // as the parser reads them) and the passthrough export: each open reads the stream
    // information again, decoding the first pictures, which costs more than copying the range.
    int openError = 0;
    job_->input = platform::av::OpenMediaInputWithInfo(inputPath_, &openError);
    if (!*job_->input)
        WK_LOGE("crop: cannot read %s: %s\n", inputPath_.c_str(),
                platform::av::MediaInputFailure(inputPath_, openError).c_str());
    struct DropInput {
        std::optional<platform::av::MediaInputPtr>& input;
        ~DropInput() { input.reset(); }
    } dropInput{job_->input};
    parseBasicInfo();

    const auto names = MediaInfoTable::codecNames(job_->input->get());
    const std::string& videoFmt = names.video;
    const std::string& audioFmt = names.audio;
    WK_LOG("~~~~~videoFmt:%s  audioFme:%s", videoFmt.c_str(), audioFmt.c_str());

    std::error_code ec;
    const auto fileSize = fs::file_size(inputPath_, ec);
    sendEvent(kEventStart, {
                               {"dr", micros(assetDuration_)},
                               {"ip", inputPath_},
                               {"wd", videoSize_.width},
                               {"ht", videoSize_.height},
                               {"vf", videoFmt},
                               {"af", audioFmt},
                               {"sz", uint64_t{ec ? 0 : fileSize}},
                               {"cw", outputSize_.width},
                               {"ch", outputSize_.height},
                               {"cs", micros(startTime_)},
                               {"cd", micros(double(endTime_) - double(startTime_))},
                               {"cm", cropMode_},
                               {"rx", rect_.origin.x},
                               {"ry", rect_.origin.y},
                               {"rw", rect_.size.width},
                               {"rh", rect_.size.height},
                               {"qa", videoQuality_},
                               {"fps", int64_t{fps_}},
                               {"gop", int64_t{gop_}},
                               {"sbr", sourceDataRate_},
                               {"obr", int64_t{bitrate_}},
                           });

    // A codec the kit does not decode: one line naming the input and the codec (by libavcodec's
    // name, whatever the parser's key calls it). The track read of each kind leads its list.
    const auto codecOf = [this](bool video) {
        if (!*job_->input) return std::string("unknown");
        const auto asset = platform::asset::describe(**job_->input);
        const auto& tracks = video ? asset.videoTracks : asset.audioTracks;
        return tracks.empty() ? std::string("unknown") : tracks.front().codecName;
    };
    if (!isVideoSupport(videoFmt) && hasVideoTrack_) {
        WK_LOGE("crop: cannot read %s: its video is %s, which the crop does not decode\n", inputPath_.c_str(),
                codecOf(true).c_str());
        sendEvent(kEventError, {{"ec", int64_t{MivoraErrorCode::kVideoCodecNotSupported}}});
        return MivoraErrorCode::kVideoCodecNotSupported;
    }
    if (!isAudioSupport(audioFmt) && hasAudioTrack_) {
        WK_LOGE("crop: cannot read %s: its sound is %s, which the crop does not decode\n", inputPath_.c_str(),
                codecOf(false).c_str());
        sendEvent(kEventError, {{"ec", int64_t{MivoraErrorCode::kAudioCodecNotSupported}}});
        return MivoraErrorCode::kAudioCodecNotSupported;
    }
    startTimeInterval_ = nowSeconds();
    cancelled_ = false;
    lastPercent_ = 0;
    ++jobId_;
    if (!*job_->input || (!hasVideoTrack_ && !hasAudioTrack_)) {
        // The line above named the input and why it cannot be read; nothing more is tried, so no
        // later step adds a line of its own.
        if (*job_->input) WK_LOGE("crop: cannot read %s: it holds neither video nor sound\n", inputPath_.c_str());
        road_ = Road::kNone;
        const int32_t code = MivoraErrorCode::code(static_cast<int32_t>(WkErrorCode::kNoVideoOrAudioOutput));
        reportSetupError(code);
        return code;
    }
    if (!job_->output.open(outputPath_)) {
        // Said before any work: the output's folder cannot be written, or the path is a folder.
        // Each road keeps its code for it: the export's, reported after a start that returned 0,
        // or the transcode job's, returned and reported.
        WK_LOGE("crop: cannot write %s: %s\n", outputPath_.c_str(), job_->output.reason().c_str());
        const bool passthrough = shouldPassthrough();
        road_ = Road::kNone;
        const int32_t code = passthrough ? platform::asset::kExportCannotWrite
                                         : MivoraErrorCode::code(static_cast<int32_t>(WkErrorCode::kOutputFileOpenFailed));
        reportSetupError(code);
        return passthrough ? 0 : code;
    }
    if (shouldPassthrough()) {
        road_ = Road::kPassthrough;
        return passthroughExport();
    }
    road_ = Road::kTranscode;
    return transcodeExport();
}

// ----- Passthrough road -----

int32_t MivoraCrop::passthroughExport() {
    stopExport();
    ExportSession::Options o;
    o.inputPath = inputPath_;
    o.outputPath = job_->output.tempPath();
    // Whole milliseconds; a range that is not a positive finite span is refused by the export.
    const bool validRange = std::isfinite(startTime_) && std::isfinite(endTime_) && endTime_ > startTime_;
    o.startMs = validRange ? static_cast<int64_t>(double(startTime_) * 1000.0) : 0;
    o.durationMs = validRange ? static_cast<int64_t>((double(endTime_) - double(startTime_)) * 1000.0) : 0;
    o.video = hasVideoTrack_;
    o.audio = hasAudioTrack_;
    platform::av::MediaInputPtr input;
    if (job_->input) input = std::move(*job_->input);
    job_->session = std::make_unique<ExportSession>(std::move(o), std::move(input));

    std::weak_ptr<MivoraCrop> weak = weak_from_this();
    const uint64_t job = jobId_;
    job_->passthroughExportTimer =
        std::make_unique<platform::dispatch::RepeatingTimer>(std::chrono::milliseconds(30), [weak, job] {
            if (auto self = weak.lock()) self->updateProgress(job);
        });
    job_->session->exportAsynchronously([weak, job](ExportStatus status, int32_t code) {
        platform::dispatch::mainAsync([weak, job, status, code] {
            if (auto self = weak.lock()) self->passthroughFinished(job, static_cast<int>(status), code);
        });
    });
    return 0;
}

void MivoraCrop::updateProgress(uint64_t job) {
    if (jobId_ != job || !job_->session) return;
    cropTaskProgress(job, static_cast<int>(job_->session->progress() * 100.0f));
}

void MivoraCrop::passthroughFinished(uint64_t job, int statusValue, int32_t code) {
    if (job != jobId_ || road_ != Road::kPassthrough) return;
    if (job_->passthroughExportTimer) job_->passthroughExportTimer->stop();
    const auto status = static_cast<ExportStatus>(statusValue);
    auto delegate = delegate_.lock();
    switch (status) {
        case ExportStatus::kCompleted:
            if (!publishOutput()) break;
            reportFinishEvent();
            if (delegate) delegate->cropTaskOnComplete();
            break;
        case ExportStatus::kCancelled:
            job_->output.discard();
            if (delegate) delegate->cropTaskOnCancel();
            break;
        default: {
            // A failure, or a status that is neither: never report success for it.
            const int32_t ec = code != 0 ? code : platform::asset::kExportFailed;
            const std::string why = job_->session ? job_->session->failureReason() : std::string();
            reportRunError(ec, why.empty() ? "the export failed" : why);
            break;
        }
    }
}

// ----- Transcode road -----

// The job's render callback, on its GPU worker: one context per worker thread, made on first use.
static void cropTaskRender(void*) {
    thread_local std::unique_ptr<platform::gl::GlContext> context;
    if (!context) context = platform::gl::GlContext::create();
    if (context && !context->isCurrent()) context->makeCurrent();
}

int32_t MivoraCrop::transcodeExport() {
    releaseTranscode();
    job_->context = std::make_unique<CropCallbackContext>(CropCallbackContext{weak_from_this(), jobId_, 0, {}});
    handle_ = transcodeCreate(
        [](void* ctx, int code) {
            auto* c = static_cast<CropCallbackContext*>(ctx);
            c->writeFailure = transcodeWriteFailure(c->handle);
            platform::dispatch::mainAsync([w = c->crop, j = c->job, code] {
                if (auto self = w.lock()) self->cropErrorCallBack(j, code);
            });
        },
        [](void* ctx) {
            auto* c = static_cast<CropCallbackContext*>(ctx);
            platform::dispatch::mainAsync([w = c->crop, j = c->job] {
                if (auto self = w.lock()) self->cropTaskComplete(j);
            });
        },
        [](void* ctx, int percent) {
            auto* c = static_cast<CropCallbackContext*>(ctx);
            platform::dispatch::mainAsync([w = c->crop, j = c->job, percent] {
                if (auto self = w.lock()) self->cropTaskProgress(j, percent);
            });
        },
        [](void*, int) {},
        cropTaskRender,
        job_->context.get());
    job_->context->handle = handle_;

    transcodeSetParam(handle_, 5, static_cast<int32_t>(videoQuality_));
    transcodeSetParam(handle_, 6, gop_);
    transcodeSetParam(handle_, 8, fps_);
    transcodeSetParam(handle_, 0, 1);
    transcodeSetParam(handle_, 11, 0);
    transcodeSetParam(handle_, 7, bitrate_);

    // Inputs the job cannot be given as they stand: a range that is not a positive finite span
    // or lies past the end of the file, and a rectangle that is not finite.
    if (!std::isfinite(startTime_) || !std::isfinite(endTime_) || startTime_ < 0 || !(endTime_ > startTime_) ||
        (assetDuration_ > 0 && startTime_ >= assetDuration_)) {
        reportSetupError(MivoraErrorCode::code(static_cast<int32_t>(WkErrorCode::kTranscodeDurationWrong)));
        return MivoraErrorCode::code(static_cast<int32_t>(WkErrorCode::kTranscodeDurationWrong));
    }
    if (!finite(rect_)) {
        reportSetupError(MivoraErrorCode::code(static_cast<int32_t>(WkErrorCode::kTranscodeCropParamsWrong)));
        return MivoraErrorCode::code(static_cast<int32_t>(WkErrorCode::kTranscodeCropParamsWrong));
    }
    transcodeAddInput(handle_, inputPath_.c_str(), micros(startTime_), micros(endTime_),
                      fadeDuration_ > 0 && fadeDuration_ < INT64_MAX / 1000000 ? fadeDuration_ * 1000000 : 0,
                      static_cast<int32_t>(cropMode_), toInt32(rect_.origin.x), toInt32(rect_.origin.y),
                      toInt32(rect_.size.width), toInt32(rect_.size.height));
    transcodeSetUseHardware(handle_, useHW_);
    if (fillBackgroundColor_) transcodeSetFillColor(handle_, static_cast<uint32_t>(colorRGB(*fillBackgroundColor_)));
    std::string cache = cachePath_;
    if (cache.empty()) {
        if (!job_->cache.openScratch(outputPath_)) {
            WK_LOGE("crop: cannot write %s: %s\n", outputPath_.c_str(), job_->cache.reason().c_str());
            const int32_t code = MivoraErrorCode::code(static_cast<int32_t>(WkErrorCode::kOutputFileOpenFailed));
            reportSetupError(code);
            return code;
        }
        cache = job_->cache.tempPath();
    }
    // An input left to copy (no size, no rectangle) that cannot be copied is encoded again at its
    // own size.
    const bool copyAsked = (mpegStream_ || decodeToCopy_) && outputSize_ == MivoraSize{} && shouldOptimize_;
    const MivoraSize size = copyAsked ? videoSize_ : outputSize_;
    const int rv = transcodeSetOutput(handle_, hasVideoTrack_, hasAudioTrack_, toInt32(size.width),
                                      toInt32(size.height), job_->output.tempPath().c_str(), cache.c_str());
    if (rv != 0) {
        WK_LOG("初始裁剪失败了");
        const int32_t code = MivoraErrorCode::code(rv);
        reportSetupError(code);
        return code;
    }
    isCutting_ = true;
    const int started = transcodeStart(handle_);
    if (started != 0) {
        // Nothing runs: clear the state and free the job so a new start can follow.
        releaseTranscode();
        job_->output.discard();
        return MivoraErrorCode::code(started);
    }
    return 0;
}

void MivoraCrop::reportSetupError(int32_t code) {
    releaseTranscode();
    job_->output.discard();
    sendEvent(kEventError, {{"ec", int64_t{code}}});
    std::weak_ptr<MivoraCropDelegate> weakDelegate = delegate_;
    std::weak_ptr<MivoraCrop> weak = weak_from_this();
    const uint64_t job = jobId_;
    platform::dispatch::mainAsync([weak, job, code] {
        auto self = weak.lock();
        if (!self || self->jobId_ != job) return;
        if (auto d = self->delegate_.lock()) d->cropOnError(code);
    });
}

void MivoraCrop::cropTaskProgress(uint64_t job, int percent) {
    if (job != jobId_ || cancelled_) return;
    if (percent <= lastPercent_) return;
    lastPercent_ = std::min(percent, 100);
    if (auto d = delegate_.lock()) d->cropTaskOnProgress(static_cast<float>(lastPercent_) / 100.0f);
}

void MivoraCrop::cropErrorCallBack(uint64_t job, int32_t code) {
    if (job != jobId_ || road_ != Road::kTranscode || handle_ == 0) return;
    if (cancelled_) {
        // The run was cancelled: the cancel is what the delegate hears.
        releaseTranscode();
        job_->output.discard();
        if (auto d = delegate_.lock()) d->cropTaskOnCancel();
        return;
    }
    const std::string written = job_->context ? job_->context->writeFailure : std::string();
    cancel();
    releaseTranscode();
    // The job's own lines said what failed (an input, a write with its system reason).
    const std::string what = WkErrorCode::Describe(code);
    std::string why = what.empty() ? "the transcode failed" : "the transcode failed: " + what;
    if (!written.empty()) why += ": " + written;
    reportRunError(code, why);
}

bool MivoraCrop::publishOutput() {
    // Both roads complete only once their writer has finished the file and said so.
    if (job_->output.commit()) return true;
    WK_LOGE("crop: cannot write %s: %s\n", outputPath_.c_str(), job_->output.reason().c_str());
    const int32_t code = MivoraErrorCode::code(static_cast<int32_t>(WkErrorCode::kOutputFileOpenFailed));
    sendEvent(kEventError, {{"ec", int64_t{code}}});
    if (auto d = delegate_.lock()) d->cropOnError(code);
    return false;
}

void MivoraCrop::reportRunError(int32_t code, const std::string& reason) {
    job_->output.discard();
    WK_LOGE("crop: %s not written: %s (%d)\n", outputPath_.c_str(), reason.c_str(), code);
    sendEvent(kEventError, {{"ec", int64_t{code}}});
    if (auto d = delegate_.lock()) d->cropOnError(code);
}

void MivoraCrop::cropTaskComplete(uint64_t job) {
    if (job != jobId_ || road_ != Road::kTranscode || handle_ == 0) return;
    const bool wasCancelled = cancelled_ || !isCutting_;
    WK_LOG("before crop task complete");
    releaseTranscode();
    WK_LOG("after crop task complete");
    if (wasCancelled) {
        job_->output.discard();
        if (auto d = delegate_.lock()) d->cropTaskOnCancel();
        return;
    }
    if (!publishOutput()) return;
    auto d = delegate_.lock();
    if (d) {
        reportFinishEvent();
        d->cropTaskOnComplete();
    }
}

void MivoraCrop::cancel() {
    bool stopped = false;
    if (road_ == Road::kTranscode) {
        if (isCutting_ && handle_ != 0) {
            transcodeCancel(handle_);
            isCutting_ = false;
            cancelled_ = true;
            stopped = true;
        }
    } else if (road_ == Road::kPassthrough) {
        if (job_->session && job_->session->status() == ExportStatus::kExporting && !cancelled_) {
            cancelled_ = true;
            job_->session->cancel();
            stopped = true;
        }
    }
    if (stopped) sendEvent(kEventCancel, {});
}

void MivoraCrop::reportFinishEvent() {
    const std::string out = outputPath_;
    const double started = startTimeInterval_;
    auto manager = eventManager_;
    platform::dispatch::globalAsync([out, started, manager] {
        auto asset = platform::asset::probe(out);
        double duration = 0, audioEnd = 0, videoEnd = 0, width = 0, height = 0, fps = 0, rate = 0;
        if (asset) {
            duration = asset->duration;
            if (!asset->audioTracks.empty()) audioEnd = asset->audioTracks.front().end();
            if (!asset->videoTracks.empty()) {
                const auto& v = asset->videoTracks.front();
                videoEnd = v.end();
                width = v.quarterTurn() ? v.naturalHeight : v.naturalWidth;
                height = v.quarterTurn() ? v.naturalWidth : v.naturalHeight;
                fps = v.nominalFrameRate;
                rate = v.estimatedDataRate;
            }
        }
        std::error_code ec;
        const auto size = fs::file_size(out, ec);
        manager->sendEvent(kEventFinish,
                           {
                               {"dr", micros(duration)},
                               {"adr", micros(audioEnd)},
                               {"vdr", micros(videoEnd)},
                               {"tc", micros(nowSeconds() - started)},
                               {"op", out},
                               {"sz", int64_t(ec ? 0 : size)},
                               {"wd", width},
                               {"ht", height},
                               {"cc", std::string("h264")},
                               {"fm", std::string("mp4")},
                               {"fps", fps},
                               {"br", rate},
                               {"crc64", MivoraEventManager::crc64WithPath(out)},
                           },
                           kCutType);
    });
}
