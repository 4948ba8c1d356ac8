#include <mivora/MivoraAudioCrop.h>
#include <mivora/native/transcode.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "common/Log.h"
#include "common/WkErrorCode.h"
#include "platform/asset/Asset.h"
#include "platform/asset/AudioFileExport.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/file/StagedOutput.h"
#include "platform/sync/Semaphore.h"
#include "sdk/record/AudioCropSettings.h"


namespace mivora::record {
namespace {
std::mutex settingsMu;
AudioCropSettings& settings() {
    static auto& s = *new AudioCropSettings();  // never destroyed
    return s;
}
}  // namespace

AudioCropSettings GetAudioCropSettings() {
    std::lock_guard<std::mutex> l(settingsMu);
    return settings();
}

void SetAudioCropSettings(AudioCropSettings s) {
    std::lock_guard<std::mutex> l(settingsMu);
    settings() = std::move(s);
}
}  // namespace mivora::record

namespace {

/// Longest range end the job is given, in seconds: its microseconds stay far inside 64 bits.
constexpr float kLongestSeconds = 9.0e12f;

int32_t toInt32(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

/// Judges what a completed job wrote to `written` and, for a type the job does not write itself,
/// writes `output` from it: 0, or the reported code of the failure.
int32_t FinishCropOutput(const std::string& written, const std::string& output, platform::asset::AudioFileType type,
                         const std::string& input) {
    // A job that completed may have written no sound at all: that is a failure, never a
    // completion without a file.
    const auto cut = platform::asset::probe(written);
    if (!cut || cut->audioTracks.empty()) {
        WK_LOGE("audio crop: the range of %s gave no sound\n", input.c_str());
        return static_cast<int32_t>(WkErrorCode::Report(WkErrorCode::kTranscodeDurationWrong));
    }
    if (type == platform::asset::AudioFileType::kIsoAac) return 0;
    std::string why;
    if (platform::asset::ExportAudioFile(written, output, type, why) != 0) {
        WK_LOGE("audio crop: %s cannot be written: %s\n", output.c_str(), why.c_str());
        return static_cast<int32_t>(WkErrorCode::Report(WkErrorCode::kOutputFileOpenFailed));
    }
    return 0;
}

}  // namespace

// One cut: what the job's functions get as context. It outlives its job (the crop and the
// waiting startCrop hold it until the job is released), so it never dangles.
struct MivoraAudioCrop::Run : std::enable_shared_from_this<MivoraAudioCrop::Run> {
    std::weak_ptr<MivoraAudioCrop> crop;
    platform::sync::Semaphore ended;
    /// The delegate hears nothing more of this cut (cancelled, released or timed out).
    std::atomic<bool> silent{false};
    /// cancel() stopped the job: its completion is not a success.
    std::atomic<bool> cancelled{false};
    /// The job's cache file, beside the output; removed when startCrop() returns.
    platform::file::StagedOutput cache;
    /// For an output the job does not write itself (WAV, MP3, ADTS, FLAC): the job's MP4 of the
    /// cut, beside the output, from which the output is written; removed when startCrop() returns.
    platform::file::StagedOutput sound;
    /// What the cut makes: the output under its temporary name until the cut is judged whole.
    platform::file::StagedOutput output;

    /// Records how the cut ended and wakes startCrop; only the first ending counts. True when
    /// this one did.
    bool end(int32_t code) {
        std::lock_guard<std::mutex> l(mu_);
        if (done_) return false;
        done_ = true;
        result_ = code;
        ended.post();
        return true;
    }
    int32_t result() {
        std::lock_guard<std::mutex> l(mu_);
        return result_;
    }

private:
    std::mutex mu_;
    bool done_ = false;
    int32_t result_ = -1;
};

std::shared_ptr<MivoraAudioCrop> MivoraAudioCrop::createWithDelegate(std::weak_ptr<MivoraAudioCropDelegate> delegate) {
    std::shared_ptr<MivoraAudioCrop> crop(new MivoraAudioCrop());
    crop->delegate_ = std::move(delegate);
    return crop;
}

MivoraAudioCrop::~MivoraAudioCrop() { releaseJob(nullptr, true); }

std::weak_ptr<MivoraAudioCropDelegate> MivoraAudioCrop::delegate() const {
    std::lock_guard<std::mutex> l(mu_);
    return delegate_;
}

void MivoraAudioCrop::setDelegate(std::weak_ptr<MivoraAudioCropDelegate> delegate) {
    std::lock_guard<std::mutex> l(mu_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<MivoraAudioCropDelegate> MivoraAudioCrop::lockedDelegate() const {
    std::lock_guard<std::mutex> l(mu_);
    return delegate_.lock();
}

bool MivoraAudioCrop::isCutting() const {
    std::lock_guard<std::mutex> l(mu_);
    return isCutting_;
}

int64_t MivoraAudioCrop::handle() const {
    std::lock_guard<std::mutex> l(mu_);
    return handle_;
}

void MivoraAudioCrop::setInputPath(const std::string& path) {
    inputPath_ = path;
    const auto asset = platform::asset::probe(path);
    const bool video = asset && !asset->videoTracks.empty();
    const bool sound = asset && !asset->audioTracks.empty();
    if (video && sound) {
        trackType_ = kTrackVideoAndSound;
    } else if (video) {
        trackType_ = kTrackVideoOnly;
    } else if (sound) {
        trackType_ = kTrackSoundOnly;
    } else {
        WK_LOG("Video maybe has error: %s\n", "MivoraAudioCrop::setInputPath");
    }
}

std::string MivoraAudioCrop::cachePath() {
    std::lock_guard<std::mutex> l(mu_);
    return cachePath_;
}

int32_t MivoraAudioCrop::startCrop() {
    const auto keep = shared_from_this();
    const auto settings = mivora::record::GetAudioCropSettings();
    const auto run = std::make_shared<Run>();
    run->crop = weak_from_this();
    const platform::asset::AudioFileType fileType = platform::asset::AudioFileTypeOf(outputPath_);
    const bool converted = fileType != platform::asset::AudioFileType::kIsoAac;
    // The job's cache is a file of this cut's own beside the output, gone when the cut ends.
    struct DropCache {
        MivoraAudioCrop& crop;
        Run& run;
        ~DropCache() {
            std::lock_guard<std::mutex> l(crop.mu_);
            if (!run.cache.tempPath().empty() && crop.cachePath_ == run.cache.tempPath()) crop.cachePath_.clear();
            run.cache.discard();
            run.sound.discard();
            run.output.discard();  // a cut that did not complete: only its own file goes
        }
    } dropCache{*this, *run};
    {
        std::unique_lock<std::mutex> lock(mu_);
        if (isCutting_) {
            WK_LOG("audio crop already cutting\n");
            return static_cast<int32_t>(WkErrorCode::kStartCalledTwice);
        }
        if (!std::isfinite(startTime_) || !std::isfinite(endTime_) || startTime_ < 0 || !(endTime_ > startTime_) ||
            endTime_ > kLongestSeconds) {
            WK_LOG("audio crop range %f - %f refused\n", double(startTime_), double(endTime_));
            lock.unlock();
            return failBeforeStart(run, static_cast<int32_t>(WkErrorCode::Report(WkErrorCode::kTranscodeDurationWrong)));
        }
        if (fileType == platform::asset::AudioFileType::kUnknown) {
            WK_LOGE("audio crop: the extension of %s names no container written here (%s)\n", outputPath_.c_str(),
                    platform::asset::KnownAudioFileExtensions().c_str());
            lock.unlock();
            return failBeforeStart(run, static_cast<int32_t>(WkErrorCode::Report(WkErrorCode::kOutputFormatCreateFailed)));
        }

        if (!run->cache.openScratch(outputPath_)) {
            WK_LOGE("audio crop: cannot write beside %s: %s\n", outputPath_.c_str(), run->cache.reason().c_str());
            lock.unlock();
            return failBeforeStart(run, static_cast<int32_t>(WkErrorCode::Report(WkErrorCode::kOutputFileOpenFailed)));
        }
        cachePath_ = run->cache.tempPath();
        // The output is written under a temporary of the cut's own: a cut that fails leaves the
        // path as it was (an earlier file, or a folder there, is never removed).
        if (!run->output.open(outputPath_)) {
            WK_LOGE("audio crop: cannot write %s: %s\n", outputPath_.c_str(), run->output.reason().c_str());
            lock.unlock();
            return failBeforeStart(run, static_cast<int32_t>(WkErrorCode::Report(WkErrorCode::kOutputFileOpenFailed)));
        }
        if (converted && !run->sound.openScratch(outputPath_, ".m4a")) {
            WK_LOGE("audio crop: cannot write beside %s: %s\n", outputPath_.c_str(), run->sound.reason().c_str());
            lock.unlock();
            return failBeforeStart(run, static_cast<int32_t>(WkErrorCode::Report(WkErrorCode::kOutputFileOpenFailed)));
        }
        const std::string jobOutput = converted ? run->sound.tempPath() : run->output.tempPath();

        // The set-up holds the lock: cancel() and releaseTranscode() from another thread wait until
        // the job runs (or was given up). The job's functions never take it.
        auto create = settings.createJob ? settings.createJob : mivora::record::AudioCropSettings::CreateJob(transcodeCreate);
        const int64_t h = create(
            [](void* ctx, int code) {
                auto* r = static_cast<Run*>(ctx);
                if (!r->end(code)) return;
                WK_LOG("callBack  裁剪失败\n");
                platform::dispatch::mainAsync([w = r->crop, run = r->shared_from_this(), code] {
                    if (auto c = w.lock()) c->cropErrorCallBack(run, code);
                });
            },
            [](void* ctx) {
                // The file is judged, and the delegate told, once startCrop has it.
                auto* r = static_cast<Run*>(ctx);
                if (r->end(r->cancelled.load() ? -1 : 0)) WK_LOG("callBack  完成裁剪\n");
            },
            [](void* ctx, int percent) {
                auto* r = static_cast<Run*>(ctx);
                if (r->silent.load()) return;
                platform::dispatch::mainAsync([w = r->crop, run = r->shared_from_this(), percent] {
                    if (auto c = w.lock()) c->cropTaskProgress(run, percent);
                });
            },
            [](void*, int) {}, [](void*) {}, run.get());
        handle_ = h;
        run_ = run;

        transcodeSetParam(h, 5, static_cast<int32_t>(std::clamp<int64_t>(videoQuality_, INT32_MIN, INT32_MAX)));
        transcodeSetParam(h, 6, gop_);
        transcodeSetParam(h, 8, fps_);
        transcodeSetParam(h, 0, 1);
        transcodeSetParam(h, 11, 0);
        const int64_t fadeUs = fadeDuration_ > 0 && fadeDuration_ < INT64_MAX / 1000000 ? fadeDuration_ * 1000000 : 0;
        transcodeAddInput(h, inputPath_.c_str(), static_cast<int64_t>(startTime_ * 1000000.0f),
                          static_cast<int64_t>(endTime_ * 1000000.0f), fadeUs,
                          static_cast<int32_t>(std::clamp<int64_t>(cropMode_, INT32_MIN, INT32_MAX)),
                          toInt32(rect_.origin.x), toInt32(rect_.origin.y), toInt32(rect_.size.width),
                          toInt32(rect_.size.height));
        const int32_t rv = transcodeSetOutput(h, 0, trackType_ != kTrackVideoOnly ? 1 : 0, toInt32(outputSize_.width),
                                              toInt32(outputSize_.height), jobOutput.c_str(), cachePath_.c_str());
        if (rv != 0) {
            WK_LOG("初始裁剪失败了\n");
            lock.unlock();
            releaseJob(run, false);
            return failBeforeStart(run, rv);
        }
        isCutting_ = true;
        if (const int32_t started = transcodeStart(h); started != 0) {
            lock.unlock();
            releaseJob(run, false);
            return failBeforeStart(run, started);  // the job's files go with the cut
        }
    }

    if (run->ended.waitFor(settings.timeLimit) == platform::sync::Semaphore::WaitResult::TimedOut && run->end(-1)) {
        run->silent.store(true);
        WK_LOG("audio crop did not end within %lld ms\n", static_cast<long long>(settings.timeLimit.count()));
    }
    // Whatever ended the cut, the job goes now (a stalled one is cancelled first), before its
    // file is judged: no thread of it writes any more.
    releaseJob(run, false);
    int32_t result = run->result();
    if (result == 0) {
        result = FinishCropOutput(converted ? run->sound.tempPath() : run->output.tempPath(), run->output.tempPath(), fileType, inputPath_);
        if (result == 0 && !run->output.commit()) {
            WK_LOGE("audio crop: cannot write %s: %s\n", outputPath_.c_str(), run->output.reason().c_str());
            result = static_cast<int32_t>(WkErrorCode::Report(WkErrorCode::kOutputFileOpenFailed));
        }
        if (!run->silent.load()) {
            platform::dispatch::mainAsync([w = weak_from_this(), run, result] {
                if (auto c = w.lock()) result == 0 ? c->cropTaskComplete(run) : c->cropErrorCallBack(run, result);
            });
        }
    }
    return result;  // a cut that did not end whole left its temporaries, which go now
}

int32_t MivoraAudioCrop::failBeforeStart(const std::shared_ptr<Run>& run, int32_t code) {
    run->end(code);
    platform::dispatch::mainAsync([w = weak_from_this(), run, code] {
        if (auto c = w.lock()) c->cropErrorCallBack(run, code);
    });
    return code;
}

std::shared_ptr<MivoraAudioCrop::Run> MivoraAudioCrop::releaseJob(const std::shared_ptr<Run>& run, bool silence) {
    std::lock_guard<std::mutex> l(mu_);
    if (!run_ || (run && run_ != run)) return nullptr;
    if (silence) run_->silent.store(true);
    if (handle_ != 0) {
        transcodeCancel(handle_);
        transcodeRelease(handle_);  // no function of the job runs after this returns
    }
    handle_ = 0;
    isCutting_ = false;
    return std::move(run_);
}

void MivoraAudioCrop::cancel() {
    std::lock_guard<std::mutex> l(mu_);
    if (!isCutting_) return;
    WK_LOG("call 取消裁剪\n");
    run_->silent.store(true);
    run_->cancelled.store(true);
    transcodeCancel(handle_);
    isCutting_ = false;
}

void MivoraAudioCrop::releaseTranscode() {
    // A waiting startCrop wakes once the job's threads are gone.
    if (auto run = releaseJob(nullptr, true)) run->end(-1);
}

void MivoraAudioCrop::cropErrorCallBack(const std::shared_ptr<Run>& run, int32_t code) {
    if (run->silent.load()) return;
    releaseJob(run, false);
    if (auto d = lockedDelegate()) d->cropOnError(code);
}

void MivoraAudioCrop::cropTaskComplete(const std::shared_ptr<Run>& run) {
    if (run->silent.load()) return;
    releaseJob(run, false);
    if (auto d = lockedDelegate()) d->cropTaskOnComplete();
}

void MivoraAudioCrop::cropTaskProgress(const std::shared_ptr<Run>& run, int percent) {
    if (run->silent.load()) return;
    if (auto d = lockedDelegate()) d->cropTaskOnProgress(static_cast<float>(percent) / 100.0f);
}
