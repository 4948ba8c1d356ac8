#include "panel/RecorderInterface.h"

#include <libyuv.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>
#include <utility>

#include "common/Log.h"
#include "common/WkErrorCode.h"

using Wk::common::ImageElement;
using Wk::common::SoundElement;

namespace {

constexpr auto kSlotPoll = std::chrono::milliseconds(1);
constexpr auto kSlotWaitPoll = std::chrono::microseconds(200);

// Takes a free slot, waiting while the queue's consumer still runs. Null once it is gone (the
// queue will never have room again).
template <typename Q>
auto* ObtainWhileConsumed(Q* queue, const std::atomic<bool>& consumerGone) {
    for (;;) {
        if (auto* e = queue->tryObtain()) return e;
        if (consumerGone.load()) return static_cast<decltype(queue->tryObtain())>(nullptr);
        std::this_thread::sleep_for(kSlotPoll);
    }
}

}  // namespace

// ---- ExternalImageInput ----

void RecorderInterface::ExternalImageInput::attach(Wk::common::ImageQue* queue) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_ = queue;
    lastPts_ = INT64_MIN;
    appended_ = refusedFull_ = refusedOrder_ = 0;
    goneReported_ = false;
}

void RecorderInterface::ExternalImageInput::logCounts() {
    if (refusedFull_ == 0 && refusedOrder_ == 0) return;
    WK_LOGW("pictures appended %lld, dropped with the queue full %lld, dropped as not later than the last %lld\n",
            static_cast<long long>(appended_), static_cast<long long>(refusedFull_),
            static_cast<long long>(refusedOrder_));
}

void RecorderInterface::ExternalImageInput::finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!queue_) return;
    logCounts();
    if (ImageElement* e = ObtainWhileConsumed(queue_, consumerGone_)) {
        e->eos = true;
        queue_->commit();
    }
    queue_ = nullptr;
}

void RecorderInterface::ExternalImageInput::detach() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_) logCounts();
    queue_ = nullptr;
}

void RecorderInterface::ExternalImageInput::setSize(int32_t width, int32_t height) {
    std::lock_guard<std::mutex> lock(mutex_);
    width_ = width;
    height_ = height;
}

int RecorderInterface::ExternalImageInput::append(int64_t ptsUs, int32_t stride, const uint8_t* pixels) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!queue_) {
        // The pictures that come after the run ended are refused alike: said once per run.
        if (std::exchange(goneReported_, true)) return static_cast<int32_t>(WkErrorCode::kRecordVideoQueueEmpty);
        return WkErrorCode::ReportAsInt32(WkErrorCode::kRecordVideoQueueEmpty);
    }
    const Wk::common::ImageBufferDescriptor& d = queue_->descriptor();
    // The slot must be the I420 picture of the appended size, and the rows must be there.
    if (!pixels || width_ < 1 || height_ < 1 || int64_t{stride} < int64_t{width_} * 4 || ptsUs < 0 ||
        (d.format != Wk::common::kImageFormatI420 && d.format != Wk::common::kImageFormatJ420) ||
        d.width != static_cast<uint32_t>(width_) || d.height != static_cast<uint32_t>(height_)) {
        WK_LOG("invalid video data: pixels %p stride %d pts %lld\n", static_cast<const void*>(pixels), stride,
               static_cast<long long>(ptsUs));
        return WkErrorCode::ReportAsInt32(WkErrorCode::kRecordVideoWriteFailed);
    }
    if (ptsUs <= lastPts_) {  // the encoder would drop it anyway
        ++refusedOrder_;
        return -1;
    }
    ImageElement* e = queue_->tryObtain();
    if (!e && slotWaitUs_.load() > 0) {
        // The encoder frees a slot with every picture it takes; it may be between two passes of
        // its idle sleep. Waiting here holds the producer back instead of losing the picture.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(slotWaitUs_.load());
        while (!(e = queue_->tryObtain()) && !consumerGone_.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(kSlotWaitPoll);
    }
    if (!e) {
        ++refusedFull_;
        return -1;
    }
    // Negative height: read bottom-up, so the picture is flipped vertically.
    libyuv::ARGBToI420(pixels, stride, e->data[0], static_cast<int>(d.stride[0]), e->data[1],
                       static_cast<int>(d.stride[1]), e->data[2], static_cast<int>(d.stride[2]), width_, -height_);
    e->pts = ptsUs;
    e->duration = 0;
    e->eos = false;
    queue_->commit();
    lastPts_ = ptsUs;
    ++appended_;
    return 0;
}

// ---- ExternalSoundInput ----

void RecorderInterface::ExternalSoundInput::attach(Wk::common::SoundQue* queue) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_ = queue;
    rechunker_ = queue ? std::make_unique<Wk::common::NormalizedSample>(queue->descriptor()) : nullptr;
    goneReported_ = false;
}

void RecorderInterface::ExternalSoundInput::finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!queue_) return;
    rechunker_.reset();
    if (SoundElement* e = ObtainWhileConsumed(queue_, consumerGone_)) {
        e->eos = true;
        queue_->commit();
    }
    queue_ = nullptr;
}

void RecorderInterface::ExternalSoundInput::detach() {
    std::lock_guard<std::mutex> lock(mutex_);
    rechunker_.reset();
    queue_ = nullptr;
}

int RecorderInterface::ExternalSoundInput::append(int64_t ptsUs, int32_t size, const uint8_t* data) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!queue_) {
        if (std::exchange(goneReported_, true)) return static_cast<int32_t>(WkErrorCode::kRecordAudioQueueEmpty);
        WK_LOG("mSndQ is NULL\n");
        return WkErrorCode::ReportAsInt32(WkErrorCode::kRecordAudioQueueEmpty);
    }
    const Wk::common::SoundBufferDescriptor& d = queue_->descriptor();
    const auto format = static_cast<int32_t>(d.format);
    const uint32_t bps = Wk::common::BytesPerSample(format);
    // Appended sound is one interleaved buffer: a planar queue cannot take it.
    if (!data || size < 0 || ptsUs < 0 || bps == 0 || Wk::common::IsPlanar(format) || d.channels == 0) {
        WK_LOG("invalid audio data: data %p size %d pts %lld\n", static_cast<const void*>(data), size,
               static_cast<long long>(ptsUs));
        return WkErrorCode::ReportAsInt32(WkErrorCode::kRecordAudioWriteFailed);
    }
    const uint32_t frameBytes = bps * d.channels;
    SoundElement in;
    in.data[0] = const_cast<uint8_t*>(data);  // read only
    in.data[1] = nullptr;
    in.pts = ptsUs;
    in.samples = static_cast<uint32_t>(size) / frameBytes;
    in.eos = false;
    if (in.samples == 0) return 0;
    rechunker_->Push(in);
    while (SoundElement* chunk = rechunker_->Pop()) {
        SoundElement* slot = queue_->tryObtain();
        if (!slot) continue;  // full: this chunk is dropped
        std::memcpy(slot->data[0], chunk->data[0], d.plane0Bytes);
        slot->pts = chunk->pts;
        slot->samples = chunk->samples;
        slot->eos = false;
        queue_->commit();
    }
    return 0;
}

// ---- RecorderInterface ----

namespace {
std::atomic<void (*)()> gExitSeam{nullptr};
}  // namespace

void RecorderInterface::setExitSeamForTesting(void (*seam)()) { gExitSeam.store(seam); }

RecorderInterface::RecorderInterface() {
    // A take's sound ends with its last picture, however late the end reaches the sound input.
    muxer_.setSoundEndsWithPictures(true);
    // A file that can no longer be written whole ends its run at once (on_exit then reports the
    // write's failure): nothing more is encoded for it.
    muxer_.setFailureHandler([this](uint32_t) {
        WK_LOG("the file is not written whole: the run ends\n");
        encoder_.stop();
    });
}

RecorderInterface::~RecorderInterface() {
    {
        std::lock_guard<std::mutex> lock(recorderMutex_);
        callback_.store(nullptr);  // nothing reaches the user once destruction has begun
    }
    if (encoder_.running()) cancel();
    encoder_.shutdown();
    // A running on_exit or on_error has finished once the lock can be had.
    std::lock_guard<std::mutex> lock(recorderMutex_);
}

int RecorderInterface::setParam(int32_t key, int32_t value) {
    if (encoder_.running()) return WkErrorCode::ReportAsInt32(WkErrorCode::kEncoderCalledTwice);
    return encoder_.setParam(key, static_cast<uint32_t>(value));
}

void RecorderInterface::setFrameMaxDiff(int64_t us) { encoder_.setFrameMaxDiff(us); }

int RecorderInterface::setSize(int32_t width, int32_t height) {
    if (encoder_.running()) return WkErrorCode::ReportAsInt32(WkErrorCode::kEncoderCalledTwice);
    encoder_.setParam(Wk::encoder::kParamWidth, static_cast<uint32_t>(width));
    encoder_.setParam(Wk::encoder::kParamHeight, static_cast<uint32_t>(height));
    externalImage_.setSize(width, height);
    return 0;
}

void RecorderInterface::setAudioSource(RecorderSoundInput* input) {
    std::lock_guard<std::mutex> lock(recorderMutex_);
    // The run's input stops feeding it once it is replaced or cleared: its owner may free it
    // from then on. The run's sound stream is ended at finish by the recorder.
    RecorderSoundInput* attached = runSound_.load();
    if (attached && attached != input) {
        runSound_.store(nullptr);
        attached->detach();
    }
    RecorderSoundInput* previous = soundInput_.exchange(input);
    if (!input && previous && previous != attached) previous->detach();
}

void RecorderInterface::endSoundStream() {
    if (!soundEndOwed_.exchange(false) || !inputQueues_ || !inputQueues_->sound) return;
    WK_LOG("sound source gone while recording: its stream is ended by the recorder\n");
    if (SoundElement* e = ObtainWhileConsumed(inputQueues_->sound, consumerGone_)) {
        e->eos = true;
        e->samples = 0;
        inputQueues_->sound->commit();
    }
}

void RecorderInterface::setImageSource(RecorderImageInput* input) {
    std::lock_guard<std::mutex> lock(recorderMutex_);
    imageSource_ = input;
    auto* linked = dynamic_cast<LinkedImageInput*>(input);
    imageLink_ = linked ? linked->link() : nullptr;
}

template <typename F>
bool RecorderInterface::withImageInput(F&& call) {
    RecorderImageInput* input = imageInput_.load();
    if (!input) return true;
    if (input != imageSource_ || !imageLink_) {
        call(input);
        return true;
    }
    std::lock_guard<std::mutex> lock(imageLink_->mutex);
    if (imageLink_->gone) return false;
    call(input);
    return true;
}

int RecorderInterface::init(const char* path) {
    std::lock_guard<std::mutex> lock(recorderMutex_);
    WK_LOG("recorder interface start\n");
    if (encoder_.running() || exitOwed_.load()) {
        // The file being written must not be replaced under the running encoder, nor the muxer
        // of a run whose encoder has ended but whose end (on_exit closes the muxer) is still to
        // come.
        WK_LOG("recorder is running\n");
        return WkErrorCode::ReportAsInt32(WkErrorCode::kEncoderCalledTwice);
    }
    if (!path || muxer_.init(path) != 0) {
        WK_LOG("muxer init failed %s\n", path ? path : "(null)");
        return WkErrorCode::ReportAsInt32(WkErrorCode::kRecordMuxerInitFailed);
    }
    encoder_.setCallback(this);
    encoder_.setOutput(&muxer_);
    if (mute_.load()) encoder_.enableSilentAudio();
    inputQueues_ = encoder_.init();
    if (!inputQueues_) {
        WK_LOG("encoder init failed\n");
        muxer_.close();  // nothing was written: no empty file is left behind
        return WkErrorCode::ReportAsInt32(WkErrorCode::kRecordEncoderInitFailed);
    }
    // A stream that will never come must not hold the other one back.
    muxer_.setStreams(inputQueues_->sound != nullptr, inputQueues_->image != nullptr);
    return 0;
}

int RecorderInterface::start() {
    // A run whose end is still to be delivered: its queues are going or gone.
    if (exitOwed_.load()) return WkErrorCode::ReportAsInt32(WkErrorCode::kEncoderCalledTwice);
    if (!inputQueues_) {
        WK_LOG("muxer init failed\n");
        return WkErrorCode::ReportAsInt32(WkErrorCode::kRecordMuxerInitFailed);
    }
    if (encoder_.running()) return WkErrorCode::ReportAsInt32(WkErrorCode::kEncoderCalledTwice);
    if (inputQueues_->image) {
        RecorderImageInput* input = imageSource_ ? imageSource_ : &externalImage_;
        imageInput_.store(input);
        if (!withImageInput([this](RecorderImageInput* in) { in->attach(inputQueues_->image); })) {
            imageInput_.store(nullptr);
            WK_LOG("picture source destroyed before start\n");
            return WkErrorCode::ReportAsInt32(WkErrorCode::kRecordVideoQueueEmpty);
        }
    }
    consumerGone_.store(false);
    if (inputQueues_->sound) {
        RecorderSoundInput* input = soundInput_.load();
        if (!input) {
            input = &externalSound_;
            soundInput_.store(input);
        }
        input->attach(inputQueues_->sound);
        runSound_.store(input);
        soundEndOwed_.store(true);
    }
    // Owed before the worker exists: its end may come at once.
    exitOwed_.store(true);
    const int rv = encoder_.start();
    if (rv != 0) exitOwed_.store(false);
    return rv;
}

int RecorderInterface::appendVideo(int64_t ptsUs, int32_t stride, const uint8_t* pixels) {
    RecorderImageInput* input = imageInput_.load();
    if (!input || input != &externalImage_) {
        WK_LOG("widthout video set, add video rgb data failed\n");
        return WkErrorCode::ReportAsInt32(WkErrorCode::kRecordRgbaWriteFailed);
    }
    return externalImage_.append(ptsUs, stride, pixels);
}

int RecorderInterface::appendAudio(int64_t ptsUs, int32_t size, const uint8_t* data) {
    RecorderSoundInput* input = soundInput_.load();
    if (!input || input != &externalSound_) {
        // No sound input yet, or another source feeds the sound queue.
        WK_LOG("widthout audio set, add audio data failed\n");
        return WkErrorCode::ReportAsInt32(WkErrorCode::kRecordAudioWriteFailed);
    }
    if (mute_.load()) return 0;
    return externalSound_.append(ptsUs, size, data);
}

void RecorderInterface::endSoundOfRun() {
    if (RecorderSoundInput* input = runSound_.load()) {
        // The input writes the end item before its finish() returns.
        if (soundEndOwed_.exchange(false)) input->finish();
    } else {
        // The run's sound input was taken away during the run: the stream is ended here, or the
        // encoder would wait for its end for ever.
        endSoundStream();
    }
}

int32_t RecorderInterface::finish() {
    WK_LOG("stop\n");
    std::lock_guard<std::mutex> lock(recorderMutex_);
    int32_t result = 0;
    // A full picture queue may be waiting for sound (the pictures ahead of it) that no longer
    // comes: the picture end would wait for room for ever. The sound ends first then, which lets
    // the encoder take the pictures.
    if (inputQueues_ && inputQueues_->image && inputQueues_->image->isFull()) endSoundOfRun();
    if (!withImageInput([](RecorderImageInput* in) { in->finish(); })) {
        // The picture source was destroyed during the run without ending its stream: end it
        // here, so that the file is finished with the pictures it gave.
        WK_LOG("picture source destroyed while recording: its stream is ended by the recorder\n");
        imageInput_.store(nullptr);
        if (inputQueues_ && inputQueues_->image) {
            if (ImageElement* e = ObtainWhileConsumed(inputQueues_->image, consumerGone_)) {
                e->eos = true;
                inputQueues_->image->commit();
            }
        }
        result = WkErrorCode::ReportAsInt32(WkErrorCode::kRecordVideoQueueEmpty);
    }
    endSoundOfRun();
    mute_.store(false);
    return result;
}

void RecorderInterface::drainQueues(bool image) {
    if (!inputQueues_) return;
    if (image && inputQueues_->image) {
        while (!inputQueues_->image->isEmpty()) {
            inputQueues_->image->get();
            inputQueues_->image->release();
        }
    } else if (!image && inputQueues_->sound) {
        while (!inputQueues_->sound->isEmpty()) {
            inputQueues_->sound->get();
            inputQueues_->sound->release();
        }
    }
}

int RecorderInterface::cancel() {
    WK_LOG("cancel\n");
    // Only the queues' one consumer, the encoder worker (here when a run fails), may empty them:
    // that frees a producer waiting for a slot. From any other thread the worker is still
    // consuming, so a waiting producer gets its slot and then lets go of its lock.
    const bool onWorker = encoder_.isWorkerThread();
    std::lock_guard<std::mutex> lock(recorderMutex_);
    if (onWorker) drainQueues(true);
    withImageInput([](RecorderImageInput* in) { in->detach(); });
    if (onWorker) drainQueues(false);
    if (RecorderSoundInput* input = runSound_.exchange(nullptr)) input->detach();
    soundEndOwed_.store(false);
    encoder_.stop();
    mute_.store(false);
    return 0;
}

void RecorderInterface::on_duration(int64_t us) {
    if (RecorderCallback* cb = callback_.load()) cb->on_duration(us);
}

void RecorderInterface::on_encoder_info(Wk::encoder::EncoderInfo info) {
    if (RecorderCallback* cb = callback_.load()) cb->on_encoder_info(info);
}

void RecorderInterface::on_inputs_ending() {
    // The encoder frees the queues once this returns. The sound may have been ended by the encoder
    // (cut for running ahead of the pictures) while its input still writes, even inside a finish
    // under way on the controlling thread: that input stops now, and a finish waiting for room
    // gives up. The lock then waits for such a finish to let go of the queues.
    consumerGone_.store(true);
    if (RecorderSoundInput* input = runSound_.exchange(nullptr)) input->detach();
    std::lock_guard<std::mutex> lock(recorderMutex_);
    withImageInput([](RecorderImageInput* in) { in->detach(); });
}

void RecorderInterface::on_error(int32_t code) {
    WK_LOG("RCDER interface on error  !!!!\n");
    consumerGone_.store(true);
    cancel();
    std::lock_guard<std::mutex> lock(recorderMutex_);
    muxer_.close();  // the file keeps what was written, unless a write of it failed
    // A write that failed is the reason the file is not whole: it is the run's error.
    if (muxer_.failureCode() != 0) code = static_cast<int32_t>(muxer_.failureCode());
    status_.store(code);
    inputQueues_ = nullptr;
    runSound_.store(nullptr);
    // The run is over once its queues are forgotten; the lock holds off a new init until this
    // event has returned.
    exitOwed_.store(false);
    if (RecorderCallback* cb = callback_.load()) cb->on_error(code);
}

void RecorderInterface::on_exit(int32_t rv) {
    if (void (*seam)() = gExitSeam.load()) seam();
    consumerGone_.store(true);
    std::lock_guard<std::mutex> lock(recorderMutex_);
    // After a normal end the end markers have closed the file. Still open means a stream never
    // started (its packets were held back for ever): the file is not complete.
    const bool incomplete = rv == 0 && muxer_.isOpen();
    muxer_.close();
    inputQueues_ = nullptr;
    // The run is over once its queues are forgotten; the lock holds off a new init until this
    // event has returned.
    exitOwed_.store(false);
    // The sound input has written its end (or was detached): the run no longer uses it.
    runSound_.store(nullptr);
    soundEndOwed_.store(false);
    if (const uint32_t failed = muxer_.failureCode(); failed != 0) {
        // A write of the file failed (its header, a packet, its end): the file is not whole.
        WK_LOG("recording failed, the file is not whole: %s\n", muxer_.failureReason().c_str());
        const auto code = static_cast<int32_t>(failed);
        status_.store(code);
        if (RecorderCallback* cb = callback_.load()) cb->on_error(code);
        return;
    }
    if (incomplete) {
        // Ended before its first picture or sound was encoded: no stream ever started, and the
        // file, holding nothing, is gone. An empty run, not a failure.
        WK_LOG("recording ended before any picture or sound was encoded: nothing written\n");
    }
    WK_LOG("RCDER interface on_exit  rv = %d !!!!\n", rv);
    if (RecorderCallback* cb = callback_.load()) cb->on_exit(rv);
}

// ---- Entry functions ----

namespace {
RecorderInterface* FromHandle(int64_t handle) { return reinterpret_cast<RecorderInterface*>(handle); }
}  // namespace

int64_t recorderCreate() { return reinterpret_cast<int64_t>(new RecorderInterface()); }

int32_t recorderSetCallback(int64_t handle, RecorderCallback* callback) {
    RecorderInterface* r = FromHandle(handle);
    if (!r) return -1;
    r->setCallback(callback);
    return 0;
}

int32_t recorderSetParam(int64_t handle, int32_t key, int32_t value) {
    RecorderInterface* r = FromHandle(handle);
    return r ? r->setParam(key, value) : -1;
}

int32_t recorderSetFrameMaxDiff(int64_t handle, int64_t us) {
    RecorderInterface* r = FromHandle(handle);
    if (!r) return -1;
    r->setFrameMaxDiff(us);
    return 0;
}

int32_t recorderSetMute(int64_t handle) {
    RecorderInterface* r = FromHandle(handle);
    if (!r) return -1;
    r->setMute();
    return 0;
}

int32_t recorderSetAudioSource(int64_t handle, RecorderSoundInput* input) {
    RecorderInterface* r = FromHandle(handle);
    if (!r) return -1;
    r->setAudioSource(input);
    return 0;
}

int32_t recorderInit(int64_t handle, const char* path, int32_t width, int32_t height) {
    RecorderInterface* r = FromHandle(handle);
    if (!r) return -1;
    if (const int rv = r->setSize(width, height); rv != 0) return rv;
    return r->init(path);
}

int32_t recorderStart(int64_t handle) {
    RecorderInterface* r = FromHandle(handle);
    return r ? r->start() : -1;
}

void recorderSetPictureSlotWait(int64_t handle, int64_t us) {
    if (RecorderInterface* r = FromHandle(handle)) r->setPictureSlotWait(us);
}

int32_t recorderAppendVideo(int64_t handle, int64_t ptsUs, int32_t stride, const uint8_t* pixels) {
    RecorderInterface* r = FromHandle(handle);
    return r ? r->appendVideo(ptsUs, stride, pixels) : -1;
}

int32_t recorderAppendAudio(int64_t handle, int64_t ptsUs, int32_t size, const uint8_t* data) {
    RecorderInterface* r = FromHandle(handle);
    return r ? r->appendAudio(ptsUs, size, data) : -1;
}

int32_t recorderFinish(int64_t handle) {
    RecorderInterface* r = FromHandle(handle);
    return r ? r->finish() : -1;
}

int32_t recorderCancel(int64_t handle) {
    RecorderInterface* r = FromHandle(handle);
    return r ? r->cancel() : -1;
}

void recorderDestroy(int64_t handle) { delete FromHandle(handle); }

std::string recorderWriteFailure(int64_t handle) {
    RecorderInterface* r = FromHandle(handle);
    return r ? r->muxer().failureReason() : std::string();
}
