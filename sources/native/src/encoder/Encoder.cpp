#include "encoder/Encoder.h"

#include <pthread.h>

#include <chrono>

#include "common/Log.h"
#include "common/WkErrorCode.h"
#include "encoder/EncoderPackets.h"
#include "encoder/FmgAACEncoder.h"
#include "encoder/IOSHAudioEncoder.h"
#include "encoder/IOSHVideoEncoder.h"

namespace Wk::encoder {
namespace {
constexpr int kBothEnded = -111;
constexpr auto kIdleSleep = std::chrono::microseconds(8000);
}  // namespace

Encoder::Encoder() = default;

Encoder::~Encoder() { shutdown(); }

bool Encoder::isWorkerThread() const { return workerThread_.get_id() == std::this_thread::get_id(); }

void Encoder::shutdown() {
    if (workerAlive_.load()) stopFlag_.store(1);
    joinWorker();
}

void Encoder::joinWorker() {
    if (!workerThread_.joinable()) return;
    // Called from the worker itself (a callback destroying its owner): it ends on its own.
    if (workerThread_.get_id() == std::this_thread::get_id()) workerThread_.detach();
    else workerThread_.join();
}

int Encoder::setParam(int32_t key, uint32_t value) {
    if (videoParams_.set(key, value) || audioParams_.set(key, value)) return 0;
    WK_LOG("invalid encoder param key %d\n", key);
    return -1;
}

uint32_t Encoder::param(int32_t key) const {
    return key < kFirstAudioKey ? videoParams_.get(key) : audioParams_.get(key);
}

void Encoder::setStreams(bool audioOn, bool videoOn) {
    audioOn_ = audioChoice_ = audioOn;
    videoOn_ = videoChoice_ = videoOn;
}

void Encoder::enableSilentAudio() {
    silentAudio_ = true;
    audioOn_ = audioChoice_ = true;
    videoOn_ = videoChoice_;
}

EncoderInputQueues* Encoder::init() {
    if (workerAlive_.load()) {
        // A worker past its last callback only tidies up: wait for it. One still encoding (or
        // this very worker, calling from a callback) refuses the new run.
        if (!workerEnding_.load() || workerThread_.get_id() == std::this_thread::get_id()) {
            WK_LOG("encoder is running\n");
            WkErrorCode::Report(WkErrorCode::kEncoderCalledTwice);
            return nullptr;
        }
        joinWorker();
    }
    activeVideoParams_ = videoOn_ ? &videoParams_ : nullptr;
    activeAudioParams_ = audioOn_ ? &audioParams_ : nullptr;
    auto fail = [this](uint32_t code) -> EncoderInputQueues* {
        inputManager_.reset();
        inputQueues_ = nullptr;
        videoEncoder_.reset();
        audioEncoder_.reset();
        WkErrorCode::Report(code);
        return nullptr;
    };

    if (imageQueueCount_ < 1) imageQueueCount_ = 15;
    if (const VideoParams* v = activeVideoParams_) {
        const uint32_t w = v->width, h = v->height;
        if ((w & 1) || (h & 1) || w == 0 || h == 0 || w > kMaxSide || h > kMaxSide || v->keyFrameInterval < 0 ||
            v->frameRate < 1)
            return fail(WkErrorCode::kVideoInputParamsInvalid);
    }
    if (const AudioParams* a = activeAudioParams_) {
        const uint32_t ch = a->channels;
        const int32_t fmt = a->sampleFormat;
        const uint32_t rate = a->sampleRate;
        if ((ch != 1 && ch != 2) || fmt == -1 || fmt < 0 || fmt > 7 || rate < 1 || rate > 192000)
            return fail(WkErrorCode::kAudioInputParamsInvalid);
    }
    if (!activeVideoParams_ && !activeAudioParams_) {
        WK_LOG("encoder without work\n");
        return fail(WkErrorCode::kEncoderUnusable);
    }
    if (!outputSet_ || !output_) {
        WK_LOG("encoder without output\n");
        return fail(WkErrorCode::kEncoderUnusable);
    }

    audioEncoder_.reset();
    videoEncoder_.reset();
    if (activeAudioParams_) {
        switch (activeAudioParams_->encoder) {
        case 0:
        case 2: audioEncoder_ = std::make_unique<FmgAACEncoder>(*activeAudioParams_); break;
        case 1: audioEncoder_ = std::make_unique<IOSHAudioEncoder>(*activeAudioParams_); break;
        default: return fail(WkErrorCode::kAudioEncoderOpenFailed);
        }
    }
    if (activeVideoParams_) {
        videoEncoder_ = std::make_unique<IOSHVideoEncoder>(*activeVideoParams_);
        if (!videoEncoder_) return fail(WkErrorCode::kVideoEncoderOpenFailed);
    }

    if (videoEncoder_) {
        videoEncoder_->setOutput(output_);
        common::MediaStreamInfo info;
        info.videoCodec = common::kVideoCodecH264;
        info.rotation = static_cast<int32_t>(videoParams_.rotation);
        info.width = static_cast<int32_t>(videoParams_.width);
        info.height = static_cast<int32_t>(videoParams_.height);
        output_->setVideoParams(info);
    }
    if (audioEncoder_) {
        audioEncoder_->setOutput(output_);
        common::MediaStreamInfo info;
        info.channels = static_cast<int32_t>(audioParams_.channels);
        info.sampleRate = static_cast<int32_t>(audioParams_.sampleRate);
        info.sampleFormat = audioParams_.sampleFormat;
        output_->setAudioParams(info);
    }
    stopFlag_.store(1);
    init_input_queue();
    return inputQueues_;
}

void Encoder::init_input_queue() {
    if (videoEncoder_) videoEnded_ = false;
    if (audioEncoder_) audioEnded_ = false;
    const int32_t fps = videoParams_.frameRate;
    const uint32_t rate = audioParams_.sampleRate;
    int32_t soundSlots = 0;
    if (audioEncoder_) {
        if (!videoEncoder_) {
            soundSlots = imageQueueCount_;
        } else {
            // 1024-sample buffers lasting as long as the image queue's frames (15 at 25 fps, 44100 Hz: 25).
            soundSlots = static_cast<int32_t>(int64_t{imageQueueCount_} * (rate / 1024) / fps);
        }
        if (soundSlots < 1) soundSlots = 1;  // a sound stream needs a queue to end through
    }
    inputManager_ = std::make_unique<EncoderInputManager>(
        videoEncoder_ ? imageQueueCount_ : 0, videoParams_.width, videoParams_.height,
        videoParams_.imageFormat, soundSlots, rate, audioParams_.channels, audioParams_.sampleFormat);
    inputManager_->setMaxDiff(frameMaxDiffUs_);
    if (silentAudio_) inputManager_->setSilenceMode(true);
    inputManager_->setProgress([this](int64_t us) {
        if (EncoderCallback* cb = callback_.load()) cb->on_duration(us);
    });
    if (!inputManager_->hasQueues()) inputManager_->createQueues();
    inputQueues_ = inputManager_->queues();
    if (activeVideoParams_) inputManager_->setFrameRate(fps);
}

int Encoder::start() {
    if (stopFlag_.load() != 1 || !inputManager_ || workerAlive_.load()) return static_cast<int>(WkErrorCode::Report(WkErrorCode::kEncoderCalledTwice));
    joinWorker();  // the previous run's thread has finished its last callback
    stopFlag_.store(0);
    workerEnding_.store(false);
    workerAlive_.store(true);
    workerThread_ = std::thread([this] { workerMain(); });
    return 0;
}

int Encoder::stop() {
    stopFlag_.store(1);
    return 0;
}

void Encoder::reset() {
    silentAudio_ = false;
    videoEncoder_.reset();  // tears down the compression session
    audioEncoder_.reset();
    activeVideoParams_ = nullptr;
    activeAudioParams_ = nullptr;
    audioOn_ = videoOn_ = true;
    audioChoice_ = videoChoice_ = true;
    videoParams_ = VideoParams{};
    audioParams_ = AudioParams{};
}

int Encoder::dispatch(EncoderFrame* frame) {
    if (!frame) {
        WK_LOG("input frame is NULL\n");
        return -1;
    }
    EncoderInputQueues* q = inputManager_->queues();
    switch (frame->type) {
    case kFrameSound:
        return audioEncoder_ && q->sound ? audioEncoder_->encode(q->sound->descriptor(), frame->sound) : -3;
    case kFramePicture:
        return videoEncoder_ && q->image ? videoEncoder_->encode(q->image->descriptor(), frame->image) : -3;
    case kFrameSoundEnd:
        audioEnded_ = true;
        return videoEnded_ || !videoEncoder_ ? kBothEnded : 0;
    case kFramePictureEnd:
        videoEnded_ = true;
        return audioEnded_ || !audioEncoder_ ? kBothEnded : 0;
    case kFrameBothEnded: return kBothEnded;
    case kFrameNone: WK_LOG("input packet type unknow\n"); return -2;
    default: return -3;
    }
}

void Encoder::workerMain() {
    pthread_setname_np(pthread_self(), "wk.encoder");
    while (stopFlag_.load() == 0) {
        EncoderFrame* frame = inputManager_->nextFrame();
        if (!frame) {
            if (EncoderCallback* cb = callback_.load()) cb->on_idle();
            std::this_thread::sleep_for(kIdleSleep);
            continue;
        }
        const int result = dispatch(frame);
        if (result == 0) {
            inputManager_->releaseFrame();
            continue;
        }
        inputManager_->releaseFrame();
        if (result == kBothEnded) {
            if (stopFlag_.load() != 0) endStopped();
            else endNormally();
            return;
        }
        WK_LOG("encode_frame failed\n");
        WkErrorCode::Report(WkErrorCode::kEncodeFrameFailed);
        if (stopFlag_.load() != 0) endStopped();
        else endFailed(result);
        return;
    }
    endStopped();
}

void Encoder::endNormally() {
    workerEnding_.store(true);
    EncoderCallback* cb = callback_.load();
    if (cb && videoEncoder_) cb->on_encoder_info(videoEncoder_->getEncoderInfo());
    if (audioEncoder_) audioEncoder_->finish();
    if (videoEncoder_) videoEncoder_->finish();
    // Frames lost while finishing make the run a failure, not a complete file.
    int lost = videoEncoder_ ? videoEncoder_->lastError() : 0;
    if (lost == 0 && audioEncoder_) lost = audioEncoder_->lastError();
    if (lost != 0) {
        WK_LOG("encode_frame failed\n");
        WkErrorCode::Report(WkErrorCode::kEncodeFrameFailed);
        if (stopFlag_.load() != 0) {
            reset();
            if ((cb = callback_.load())) cb->on_inputs_ending();
            inputManager_.reset();
            inputQueues_ = nullptr;
            workerAlive_.store(false);
            if ((cb = callback_.load())) cb->on_exit(1);
        } else {
            endFailed(lost);
        }
        return;
    }
    const int soundEnded = audioEncoder_ ? audioEncoder_->sendEnd() : 0;
    // The end of the video stream goes through the encoder's own output: an audio-only run has no
    // video encoder to carry it.
    const int picturesEnded = WriteEndPacket(output_, PacketStream::Video, common::kPacketVideoEnd);
    // The end marker that completes the last stream closes the file, and its result says whether
    // the file was finished whole (-1 only says that the output took no more packets: it was
    // closed already, or never opened; -3 that its owner removed it while it was written, and the
    // owner knows). A file that was not finished ends the run as a failure, never as a complete
    // file.
    const auto unfinished = [](int rv) { return rv != 0 && rv != -1 && rv != -3; };
    if (unfinished(soundEnded) || unfinished(picturesEnded)) {
        WK_LOG("the output could not be finished: %d %d\n", soundEnded, picturesEnded);
        if (stopFlag_.load() == 0) {
            endFailed(WkErrorCode::ReportAsInt32(WkErrorCode::kOutputFileOpenFailed));
            return;
        }
    }
    reset();
    // A stream can end without its producer's end item (sound cut for running too far ahead):
    // producers still writing stop before the queues go.
    if ((cb = callback_.load())) cb->on_inputs_ending();
    inputManager_.reset();  // the final on_duration
    inputQueues_ = nullptr;
    const int rv = stopFlag_.load();
    workerAlive_.store(false);
    if ((cb = callback_.load())) cb->on_exit(rv);
}

void Encoder::endStopped() {
    workerEnding_.store(true);
    EncoderCallback* cb = callback_.load();
    if (cb && videoEncoder_) cb->on_encoder_info(videoEncoder_->getEncoderInfo());
    reset();
    if ((cb = callback_.load())) cb->on_inputs_ending();
    inputManager_.reset();
    inputQueues_ = nullptr;
    workerAlive_.store(false);
    if ((cb = callback_.load())) cb->on_exit(1);
}

void Encoder::endFailed(int result) {
    workerEnding_.store(true);
    reset();
    EncoderCallback* cb = callback_.load();
    // on_error is the run's last event: the manager's final duration is not reported after it.
    inputManager_->setProgress(nullptr);
    if (cb) cb->on_error(result);
    // The user detaches its producers in on_error; only then do the queues go.
    inputManager_.reset();
    inputQueues_ = nullptr;
    workerAlive_.store(false);
}

}  // namespace Wk::encoder
