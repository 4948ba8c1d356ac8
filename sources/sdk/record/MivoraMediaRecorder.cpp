#include <mivora/MivoraMediaRecorder.h>
#include <mivora/MivoraVideoEncoderInfo.h>
#include <mivora/native/recorder.h>

#include <climits>
#include <utility>

#include "common/Log.h"
#include "common/WkErrorCode.h"
#include "panel/RecorderInterface.h"
#include "platform/file/StagedOutput.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"
#include "sdk/record/MivoraRecordSupport.h"
#include "sdk/support/CallGate.h"

using mivora::record::DeliverEvent;
using mivora::record::DeliveringScope;
using mivora::record::MicrosecondsOf;
using mivora::record::ReleaseOnGlobalQueue;

namespace {

constexpr int64_t kPictureSlotWaitUs = 500000;

}  // namespace

struct MivoraMediaRecorder::Segment {
    std::mutex mu;
    /// The running segment's file: its temporary while it is written (none between segments).
    std::unique_ptr<platform::file::StagedOutput> file;

    /// The segment's end: a whole file takes its name, any other is removed.
    void end(bool whole) {
        std::unique_ptr<platform::file::StagedOutput> ending;
        {
            std::lock_guard<std::mutex> l(mu);
            ending = std::move(file);
        }
        if (!ending || ending->tempPath().empty()) return;
        if (!whole) return;  // the stage removes its temporary as it goes
        if (!ending->commit())
            WK_LOGE("the segment %s could not take its name: %s\n", ending->path().c_str(), ending->reason().c_str());
    }
};

MivoraMediaRecorder::MivoraMediaRecorder() : segment_(std::make_shared<Segment>()) {}

/// Brings the native recorder's events to the media recorder, which it holds weakly.
class MivoraMediaRecorderCb final : public RecorderCallback {
public:
    explicit MivoraMediaRecorderCb(std::weak_ptr<MivoraMediaRecorder> recorder) : recorder_(std::move(recorder)) {}

    void on_duration(int64_t us) override {
        deliver([us](MivoraMediaRecorder& r) { r.mediaRecordDuration(us); });
    }
    void on_exit(int32_t rv) override {
        deliver([rv](MivoraMediaRecorder& r) { r.mediaRecordComplete(rv); });
    }
    void on_error(int32_t code) override {
        deliver([code](MivoraMediaRecorder& r) { r.mediaRecordError(code); });
    }
    void on_encoder_info(Wk::encoder::EncoderInfo info) override {
        deliver([&info](MivoraMediaRecorder& r) {
            auto out = MivoraVideoEncoderInfo::create();
            out->setEncoderType(info.encoderType);
            out->setWidth(info.width);
            out->setHeight(info.height);
            out->setDuration(info.duration);
            out->setFps(info.fps);
            out->setBitrateDiff(info.bitrateDiff);
            out->setKeyframeDelay(info.keyframeDelay);
            out->setAvgUseTime(info.avgUseTime);
            out->setMaxCacheFrame(info.maxCacheFrame);
            r.mediaRecordCallbackInfo(out);
        });
    }

private:
    /// Forwards one event on the native recorder's thread, then hands the recorder and what its
    /// delegate asked for meanwhile (finish, cancel, destroyRecord) to the global queue: the
    /// native recorder may hold its lock here, and this thread is its own.
    template <typename F>
    void deliver(F&& forward) {
        DeliverEvent(recorder_, std::forward<F>(forward), [](MivoraMediaRecorder& r) { return r.takeDeferred(); });
    }

    const std::weak_ptr<MivoraMediaRecorder> recorder_;

public:
    /// Every delegate call passes it; closed when the application's last reference goes.
    mivora::support::CallGate gate;
};

std::shared_ptr<MivoraMediaRecorder> MivoraMediaRecorder::create(MivoraSize size,
                                                                 std::weak_ptr<MivoraMediaRecorderDelegate> delegate) {
    // The application's handle is not the reference an event holds while it is delivered: its
    // last reference going closes the delegate's gate at once (a call under way on another
    // thread is waited for); the native recorder goes with the last reference of all, on the
    // global queue when an event held it.
    std::shared_ptr<MivoraMediaRecorder> core;
    std::shared_ptr<MivoraMediaRecorder> r = mivora::support::ApplicationHandle(
        new MivoraMediaRecorder(), core, [](std::shared_ptr<MivoraMediaRecorder> core) { core->cb_->gate.close(); });
    r->delegate_ = std::move(delegate);
    r->handle_.store(recorderCreate(), std::memory_order_release);
    r->size_ = size;
    r->cb_ = new MivoraMediaRecorderCb(core);
    recorderSetCallback(r->handle(), r->cb_);
    return r;
}

MivoraMediaRecorder::~MivoraMediaRecorder() {
    // The native recorder goes first: it cancels a running segment and calls the adapter no more.
    destroyRecord();
    delete cb_;
}

std::weak_ptr<MivoraMediaRecorderDelegate> MivoraMediaRecorder::delegate() const {
    std::lock_guard<std::mutex> l(delegateMu_);
    return delegate_;
}

void MivoraMediaRecorder::setDelegate(std::weak_ptr<MivoraMediaRecorderDelegate> delegate) {
    std::lock_guard<std::mutex> l(delegateMu_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<MivoraMediaRecorderDelegate> MivoraMediaRecorder::lockedDelegate() const {
    std::lock_guard<std::mutex> l(delegateMu_);
    return delegate_.lock();
}

void MivoraMediaRecorder::setAudioSource(RecorderSoundInput* input) {
    audioSource_ = input;
    recorderSetAudioSource(handle(), input);
}

void MivoraMediaRecorder::setFrameMaxDiff(int64_t us) { recorderSetFrameMaxDiff(handle(), us); }

bool MivoraMediaRecorder::deferIfDelivering(std::function<void()> work) {
    if (!DeliveringScope<MivoraMediaRecorder>::deliveringHere(this)) return false;
    std::lock_guard<std::mutex> l(deferredMu_);
    deferred_.push_back(std::move(work));
    return true;
}

std::function<void()> MivoraMediaRecorder::takeDeferred() {
    std::vector<std::function<void()>> later;
    {
        std::lock_guard<std::mutex> l(deferredMu_);
        later = std::exchange(deferred_, {});
    }
    if (later.empty()) return {};
    return [later = std::move(later)] {
        for (const auto& work : later) work();
    };
}

int32_t MivoraMediaRecorder::startRecording() {
    const int64_t h = handle();
    if (h == 0) return -1;
    // Inside one of this recorder's events the segment's thread has not finished with it yet.
    if (DeliveringScope<MivoraMediaRecorder>::deliveringHere(this))
        return static_cast<int32_t>(WkErrorCode::kEncoderCalledTwice);
    {
        // A segment whose end has not been heard yet (finishing, or its encoder just ended and
        // its last event is on its way) still owns its file: a new one is refused until that end.
        // Refused before anything is set or made, so nothing of that segment is touched.
        std::lock_guard<std::mutex> l(segment_->mu);
        if (segment_->file) {
            WK_LOG("startRecording: the previous segment %s has not ended yet\n", segment_->file->path().c_str());
            return static_cast<int32_t>(WkErrorCode::kEncoderCalledTwice);
        }
    }
    recorderSetParam(h, Wk::encoder::kParamNone0, 1);
    recorderSetParam(h, Wk::encoder::kParamNone11, 0);
    recorderSetParam(h, Wk::encoder::kParamQuality, videoQuality_);
    recorderSetParam(h, Wk::encoder::kParamRotation, rotate_);
    recorderSetParam(h, Wk::encoder::kParamKeyFrameInterval, gop_);
    recorderSetParam(h, Wk::encoder::kParamBitRate, bitrate_);
    recorderSetParam(h, Wk::encoder::kParamFrameRate, fps_);
    if (mute_) recorderSetMute(h);
    const auto width = static_cast<int32_t>(size_.width);
    const auto height = static_cast<int32_t>(size_.height);
    // A picture waits for room in the encoder's queue (the encoder may sleep between passes, or
    // wait for sound still in the mixer) rather than being dropped at once: a camera that waits
    // for the picture's release (paced) then loses nothing, and a live camera is held to the
    // encoder's pace, its surplus pictures dropped at the capture. Only an encoder that takes
    // nothing for half a second loses the picture here.
    recorderSetPictureSlotWait(h, kPictureSlotWaitUs);
    // The segment is written under a temporary of its own and takes its name once whole. Its name
    // is new (a fresh UUID): no leftover of it can be there, and its folder is not read for one.
    auto file = std::make_unique<platform::file::StagedOutput>();
    if (!file->open(inputPath_, platform::file::StagedOutput::Leftovers::kLeave)) {
        WK_LOGE("the segment %s cannot be written: %s\n", inputPath_.c_str(), file->reason().c_str());
        return WkErrorCode::ReportAsInt32(WkErrorCode::kRecordMuxerInitFailed);
    }
    if (const int32_t rv = recorderInit(h, file->tempPath().c_str(), width, height); rv != 0) return rv;
    {
        std::lock_guard<std::mutex> l(segment_->mu);
        segment_->file = std::move(file);
    }
    const int32_t rv = recorderStart(h);
    if (rv != 0) {
        // No run: no end will come for this file.
        segment_->end(false);
        return rv;
    }
    recordWidth_.store(width, std::memory_order_relaxed);
    recordHeight_.store(height, std::memory_order_relaxed);
    return rv;
}

void MivoraMediaRecorder::appendVideoPixelBuffer(const std::shared_ptr<MivoraPixelBuffer>& buffer, MivoraTime pts) {
    // The native recorder reads height x stride bytes: a buffer of another size or format would be
    // read out of bounds, so it is skipped here.
    if (!buffer || buffer->pixelFormat() != platform::media::kPixelFormatBGRA) return;
    if (static_cast<int64_t>(buffer->width()) != recordWidth_.load(std::memory_order_relaxed) ||
        static_cast<int64_t>(buffer->height()) != recordHeight_.load(std::memory_order_relaxed))
        return;
    buffer->lock();
    recorderAppendVideo(handle(), MicrosecondsOf(pts), static_cast<int32_t>(buffer->bytesPerRow()),
                        buffer->baseAddress());
    buffer->unlock();
}

void MivoraMediaRecorder::appendAudioSampleBuffer(const std::shared_ptr<const MivoraSampleBuffer>& buffer,
                                                  MivoraTime pts) {
    if (!buffer || !buffer->dataPointer() || buffer->dataLength() > static_cast<size_t>(INT32_MAX)) return;
    recorderAppendAudio(handle(), MicrosecondsOf(pts), static_cast<int32_t>(buffer->dataLength()),
                        buffer->dataPointer());
}

void MivoraMediaRecorder::finishRecording() {
    if (deferIfDelivering([this] { finishRecording(); })) return;
    recorderFinish(handle());
}

void MivoraMediaRecorder::cancelRecording() {
    if (deferIfDelivering([this] { cancelRecording(); })) return;
    recorderCancel(handle());
}

void MivoraMediaRecorder::destroyRecord() {
    const int64_t h = handle_.exchange(0, std::memory_order_acq_rel);
    if (h == 0) return;
    // Inside an event the native recorder's lock is held by this thread, its own: it is destroyed
    // right after the event, on the global queue (it joins this thread, then frees itself). A
    // segment it cancels brings no event: its file is no clip.
    if (deferIfDelivering([h, segment = segment_] {
            recorderDestroy(h);
            segment->end(false);
        }))
        return;
    recorderDestroy(h);
    segment_->end(false);
}

void MivoraMediaRecorder::mediaRecordDuration(int64_t us) {
    cb_->gate.pass([&] {
        if (auto d = lockedDelegate()) d->recorderDidRecordDuration(us);
    });
}

void MivoraMediaRecorder::mediaRecordComplete(int32_t rv) {
    // 0: the file is finished; otherwise the run was cancelled.
    segment_->end(rv == 0);
    cb_->gate.pass([&] {
        if (auto d = lockedDelegate()) d->recorderDidStopRecording(this);
    });
}

void MivoraMediaRecorder::mediaRecordError(int32_t code) {
    // A file a write of which failed is not whole; after another error the muxer finished it with
    // what was written.
    segment_->end(recorderWriteFailure(handle()).empty());
    cb_->gate.pass([&] {
        if (auto d = lockedDelegate()) d->recorderDidFailWithError(this, code);
    });
}

void MivoraMediaRecorder::mediaRecordCallbackInfo(const std::shared_ptr<MivoraVideoEncoderInfo>&) {}

std::string mivora::record::SegmentWriteFailure(const MivoraMediaRecorder& recorder) {
    return recorderWriteFailure(recorder.handle());
}
