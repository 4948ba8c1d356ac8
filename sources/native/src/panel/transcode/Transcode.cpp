/*
 * Collects inputs and output settings, checks them as a whole, then runs decoders and recorder
 * together until one final event reaches the user. Inputs gather in a list that setOutput hands to
 * the group decoder, and a successful setOutput is what lets start proceed. From then on the
 * recorder takes pictures and sound from the group's two filters. A decoder or filter failure does
 * not report itself: its code is stored, the recorder is cancelled, and the recorder's exit
 * delivers the code. The C entry functions at the end turn an integer handle back into the job and
 * forward to it.
 */
#include "panel/transcode/Transcode.h"

#include <cstdint>

#include "common/Log.h"
#include "common/WkErrorCode.h"
#include "encoder/EncoderParams.h"
#include "platform/gl/GlContext.h"

namespace Wk {

// ---- RecorderCallbackAccepter ----

void RecorderCallbackAccepter::storeCode(int32_t code) {
    int32_t none = 0;
    // The exchange succeeds only while the field is still 0, so a later failure cannot replace the
    // first. Because 0 means "nothing stored", a failure reported with code 0 is kept as -1;
    // otherwise on_exit would take the run for a good one.
    storedCode_.compare_exchange_strong(none, code == 0 ? -1 : code);
}

void RecorderCallbackAccepter::markCancelled() {
    std::lock_guard<std::mutex> lock(mu_);
    cancelled_ = true;
}

void RecorderCallbackAccepter::markReleased() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
}

// A stored code is tested first, so it wins over both a normal end and a cancel. A non-zero rv
// with neither a stored code nor a cancel delivers nothing and leaves done_ false, so a following
// on_error can still report. The user's function runs with mu_ held, which makes markReleased wait
// for a delivery in progress.
void RecorderCallbackAccepter::on_exit(int32_t rv) {
    std::lock_guard<std::mutex> lock(mu_);
    if (released_ || done_) return;
    if (const int32_t code = storedCode_.load(); code != 0) {
        done_ = true;
        user_->onError(code);
    } else if (rv == 0 || cancelled_) {
        done_ = true;
        user_->onComplete();
    }
}

void RecorderCallbackAccepter::on_error(int32_t code) {
    std::lock_guard<std::mutex> lock(mu_);
    if (released_ || done_) return;
    done_ = true;
    user_->onError(code);
}

// ---- Transcode::DecoderCallback ----

void Transcode::DecoderCallback::error(int32_t code) {
    // After a cancel, what fails on the way down is a consequence of it: the cancel's complete holds.
    if (job_.cancelled_.load()) return;
    // The code is stored before the recorder stops, so its on_exit finds it and reports error.
    job_.accepter_.storeCode(code);
    // Silenced before the recorder is cancelled, so that no progress or element change follows
    // while the run winds down.
    job_.group_.filterCallback().setQuiet(true);
    job_.recorder_->cancel();
}

// The end of decoding is not the end of the job: the recorder's on_exit brings the final event,
// through the accepter.
void Transcode::DecoderCallback::on_exit() { WK_LOG("on_exit\n"); }

// This and progress go straight to the user without passing the accepter, so its released_ and
// done_ flags do not hold them back; the filter callback's quiet flag does.
void Transcode::DecoderCallback::elementChanged(int32_t index) { job_.user_->onElementChanged(index); }

void Transcode::DecoderCallback::progress(int32_t percent) { job_.user_->onProgress(percent); }

void Transcode::DecoderCallback::render() { job_.user_->onRender(); }

// ---- Transcode ----

Transcode::Transcode(std::unique_ptr<TranscodeCallback> user)
    : user_(std::move(user)), accepter_(user_.get()), recorder_(std::make_unique<RecorderInterface>()) {
    group_.setCallback(&decoderCallback_);
    recorder_->setCallback(&accepter_);
}

Transcode::~Transcode() {
    // Comes before anything is stopped, so that the exit or error caused by the teardown itself is
    // not delivered.
    accepter_.markReleased();
    group_.filterCallback().setQuiet(true);
    // Decode threads and the filter worker end first (a worker waiting for a recorder slot gives
    // up), then the recorder cancels its run and waits for its worker.
    group_.stop();
    recorder_.reset();
}

int Transcode::setParam(int32_t key, int32_t value) {
    if (key < 0 || key > 16) return -1;
    return recorder_->setParam(key, value);
}

int Transcode::addInput(const char* path, int64_t start, int64_t end, int64_t fade, int32_t mode, int32_t x,
                        int32_t y, int32_t width, int32_t height) {
    // The table holds 64 entries, so the 65th call gets -1. Ranges and crop rectangles are not
    // looked at here; a bad one surfaces from setOutput.
    if (!path || inputs_.size() >= kMaxInputs) return -1;
    InputElement e;
    e.path = path;
    e.start = start;
    e.end = end;
    e.fade = fade;
    e.cropMode = mode;
    e.cropX = x;
    e.cropY = y;
    e.cropWidth = width;
    e.cropHeight = height;
    inputs_.push_back(std::move(e));
    return 0;
}

int Transcode::setOutput(bool hasVideo, bool hasAudio, int32_t width, int32_t height, const char* outputPath,
                         const char* cachePath) {
    if (started_) return WkErrorCode::ReportAsInt32(WkErrorCode::kStartCalledTwice);
    // A null path becomes the empty string, which init rejects.
    cachePath_ = cachePath ? cachePath : "";
    width_ = width;
    height_ = height;
    videoWanted_ = hasVideo;
    audioWanted_ = hasAudio;
    return init(outputPath);
}

int Transcode::init(const char* outputPath) {
    // Cleared first, so a setOutput that fails after an earlier success leaves start refusing to
    // run.
    outputSet_ = false;
    if (!audioWanted_ && !videoWanted_) {
        WK_LOG("transcode without work\n");
        return WkErrorCode::ReportAsInt32(WkErrorCode::kNoVideoOrAudioOutput);
    }
    if (videoWanted_ && (width_ < 1 || height_ < 1)) {
        WK_LOG("transcode without set output size\n");
        return WkErrorCode::ReportAsInt32(WkErrorCode::kVideoOutputSizeUnset);
    }
    // The OR has its lowest bit set when either side is odd: 1919x1080 becomes 1920x1080.
    // INT32_MAX is odd too, but goes down by one because adding would overflow.
    if (videoWanted_ && ((width_ | height_) & 1)) {
        // 4:2:0 pictures have whole chroma samples only: an odd side grows by one.
        auto even = [](int32_t side) { return (side & 1) == 0 ? side : side == INT32_MAX ? side - 1 : side + 1; };
        WK_LOGW("transcode: output size %dx%d rounded up to %dx%d: the encoder takes even sides only\n", width_,
                height_, even(width_), even(height_));
        width_ = even(width_);
        height_ = even(height_);
    }
    // Failures up to this point keep the input list, so setOutput can be called again with
    // corrected arguments. The failures after it empty the list, and the inputs must then be added
    // anew.
    if (!outputPath || inputs_.empty()) {
        WK_LOG("transocde widthout input file \n");
        return WkErrorCode::ReportAsInt32(WkErrorCode::kNoInputVideos);
    }
    outputPath_ = outputPath;
    if (videoWanted_ && useHardware_ && !platform::gl::GlContext::create()) {
        // The GPU road draws on the render function's context or else on one of its own: where
        // no context can be made at all, nothing is started.
        WK_LOGE("transcode: %s: the GPU road cannot make an OpenGL ES context: %s\n", outputPath,
                platform::gl::GlContext::lastError().c_str());
        inputs_.clear();
        return WkErrorCode::ReportAsInt32(WkErrorCode::kRecordVideoWriteFailed);
    }
    if (cachePath_.empty()) {
        inputs_.clear();
        return WkErrorCode::ReportAsInt32(WkErrorCode::kTranscodeCachePathMissing);
    }
    group_.setCachePath(cachePath_);
    group_.setSize(width_, height_);
    group_.setStreams(audioWanted_, videoWanted_);
    // The encoder must get the same stream choice as the group.
    recorder_->encoder().setStreams(audioWanted_, videoWanted_);
    if (videoWanted_) recorder_->setSize(width_, height_);
    const int rv = group_.init(inputs_);
    inputs_.clear();  // consumed, whatever the outcome
    if (rv != 0) return rv;
    total_ = group_.totalDuration();
    // The output is tagged with what its pictures are: the inputs' shared description (BT.709 for
    // tone-mapped HDR), or nothing where they differ.
    const ColourTags colour = group_.decodedColour();
    recorder_->encoder().setColour(colour.primaries, colour.transfer, colour.matrix);
    // The recorder gets plain pointers to filters that group_ owns; a null source marks a stream
    // that is not wanted.
    recorder_->setImageSource(videoWanted_ ? &group_.videoFilter() : nullptr);
    recorder_->setAudioSource(audioWanted_ ? &group_.audioFilter() : nullptr);
    recorder_->setFrameMaxDiff(kMaxTimestampGap);
    outputSet_ = true;
    return 0;
}

int Transcode::start() {
    if (started_) return WkErrorCode::ReportAsInt32(WkErrorCode::kStartCalledTwice);
    if (!outputSet_) {
        WK_LOG("transocde widthout input file \n");
        return WkErrorCode::ReportAsInt32(WkErrorCode::kNoInputVideos);
    }
    recorder_->setCallback(&accepter_);
    group_.setCallback(&decoderCallback_);
    // The recorder is running before the first element starts decoding. If its init or start
    // fails, started_ stays false and start may be called again; once it runs, a group failure is
    // final for this job.
    if (const int rv = recorder_->init(outputPath_.c_str()); rv != 0) return rv;
    if (const int rv = recorder_->start(); rv != 0) return rv;
    started_ = true;
    if (const int rv = group_.start(); rv != 0) {
        // Nothing was decoded: the run stops without an event (the code is the answer).
        accepter_.markReleased();
        recorder_->cancel();
        return rv;
    }
    return 0;
}

void Transcode::cancel() {
    // A cancel before start returns without setting cancelled_, so it does not affect a later
    // start. The flag goes up before anything stops, because DecoderCallback::error reads it to
    // ignore failures the cancel causes.
    if (!started_ || cancelled_.exchange(true)) return;
    // Has to precede the recorder's cancel: on_exit(1) arriving without this mark would deliver no
    // complete.
    accepter_.markCancelled();
    group_.cancel();
    // Detaches the filters and stops the encoder; its on_exit(1) brings the one complete.
    recorder_->cancel();
}

}  // namespace Wk

// ---- Entry functions ----

namespace {
Wk::Transcode* FromHandle(int64_t handle) { return reinterpret_cast<Wk::Transcode*>(handle); }
}  // namespace

extern "C" {

// The job owns the record, which stays alive until transcodeRelease. With a null context the
// record calls none of the functions.
int64_t transcodeCreate(TranscodeErrorFunction error, TranscodeCompleteFunction complete,
                        TranscodeProgressFunction progress, TranscodeElementFunction element,
                        TranscodeRenderFunction render, void* context) {
    auto record = std::make_unique<IosTranscodeCallback>(error, complete, progress, element, render, context);
    return reinterpret_cast<int64_t>(new Wk::Transcode(std::move(record)));
}

int32_t transcodeSetParam(int64_t handle, int32_t key, int32_t value) {
    Wk::Transcode* job = FromHandle(handle);
    return job ? job->setParam(key, value) : -1;
}

int32_t transcodeAddInput(int64_t handle, const char* path, int64_t startUs, int64_t endUs, int64_t fadeUs,
                          int32_t mode, int32_t x, int32_t y, int32_t width, int32_t height) {
    Wk::Transcode* job = FromHandle(handle);
    return job ? job->addInput(path, startUs, endUs, fadeUs, mode, x, y, width, height) : -1;
}

void transcodeSetFillColor(int64_t handle, uint32_t rgb) {
    if (Wk::Transcode* job = FromHandle(handle)) job->setFillColor(rgb);
}

// Takes effect on the context check only when called before transcodeSetOutput, where the flag is
// read.
void transcodeSetUseHardware(int64_t handle, bool on) {
    if (Wk::Transcode* job = FromHandle(handle)) job->setUseHardware(on);
}

int32_t transcodeSetOutput(int64_t handle, int32_t hasVideo, int32_t hasAudio, int32_t width, int32_t height,
                           const char* outputPath, const char* cachePath) {
    Wk::Transcode* job = FromHandle(handle);
    return job ? job->setOutput(hasVideo != 0, hasAudio != 0, width, height, outputPath, cachePath) : -1;
}

int32_t transcodeStart(int64_t handle) {
    Wk::Transcode* job = FromHandle(handle);
    return job ? job->start() : -1;
}

void transcodeCancel(int64_t handle) {
    if (Wk::Transcode* job = FromHandle(handle)) job->cancel();
}

// Blocks until the job's threads have ended; a zero handle does nothing.
void transcodeRelease(int64_t handle) { delete FromHandle(handle); }

}  // extern "C"

// Looks at the output file first, then the cross-fade cache, then the inputs, and returns the
// first reason found. It reads from the live job, so it must be called before transcodeRelease;
// the returned string is a copy and outlives the job.
std::string transcodeWriteFailure(int64_t handle) {
    Wk::Transcode* job = FromHandle(handle);
    if (!job) return {};
    if (std::string output = job->recorder().muxer().failureReason(); !output.empty()) return output;
    if (std::string cache = job->groupDecoder().videoFilter().cacheFailure(); !cache.empty()) return cache;
    return job->groupDecoder().inputFailure();
}
