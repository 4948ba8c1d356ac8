#include "decoder/Decoder.h"

#include <pthread.h>

#include <algorithm>

#include "common/Log.h"
#include "ffcommon/NalParameterSets.h"
#include "common/WkErrorCode.h"
#include "decoder/WkDecoderFactory.h"
#include "platform/av/AnnexB.h"

namespace Wk::decoder {

using Wk::common::PacketDescriptor;
using enum Wk::common::PacketKind;

namespace {
constexpr auto kDaySlice = std::chrono::hours(24);
constexpr auto kFullQueueWait = std::chrono::milliseconds(20);   // a full output queue
constexpr auto kIdleWait = std::chrono::milliseconds(5);         // nothing to read yet
constexpr auto kEndWait = std::chrono::milliseconds(10);         // end sequence waits for room
constexpr int kStopFinishAttempts = 100;  // x kEndWait: how long a stop waits for room for the end elements

// End flags: the end kinds' bits (kPacketVideoEnd sets the video bit and the marker bit,
// kPacketAudioEnd the audio bit and the marker bit).
constexpr uint32_t kVideoEnded = Wk::common::kPacketVideo;
constexpr uint32_t kAudioEnded = Wk::common::kPacketAudio;
constexpr uint32_t kEndAll = Wk::common::kPacketEnd;
constexpr auto kOutputWaitStep = std::chrono::milliseconds(2);  // a codec thread's look for room
// How far before a seek's target sound alone is read (see seekTo): more than one frame of AAC at
// 8000 Hz (128 ms), several of MP3.
constexpr int64_t kSoundPreroll = 200000;
}  // namespace

Decoder::Decoder() = default;

Decoder::~Decoder() {
    stopAndJoin();
    releaseCodecs();
    dropCommands();
}

void Decoder::setOutput(Wk::common::ImageStreamOutput* image, Wk::common::SoundStreamOutput* sound) {
    outputs_.setOutput(image, sound);
}

void Decoder::setStreams(bool video, bool audio, int64_t queueDurationUs) {
    decodeVideo_ = video;
    decodeAudio_ = audio;
    if (!video) hookStream_ = 1;
    outputs_.setStreams(video, audio, queueDurationUs);
}

void Decoder::setOutputI420(bool on) { outputs_.setOutputI420(on); }

void Decoder::setRange(int64_t startUs, int64_t durationUs) {
    rangeStart_ = startUs;
    rangeEnd_ = startUs + durationUs;
}

void Decoder::setPtsOffset(int64_t us) {
    ptsOffset_ = us;
    outputs_.setPtsOffset(us);
}

void Decoder::setClockBase(int64_t us) { outputs_.setClockBase(us); }

void Decoder::setEndHook(int64_t timeUs, EndHook hook) {
    hookTime_ = timeUs;
    hook_ = std::move(hook);
}

uint32_t Decoder::state() const {
    std::lock_guard<std::mutex> lock(stateMu_);
    return state_;
}

void Decoder::setState(uint32_t s) {
    std::lock_guard<std::mutex> lock(stateMu_);
    state_ = s;
}

// ---------------------------------------------------------------------------------------------
// life

int Decoder::init(bool hardwareAllowed) {
    if (!input_) return static_cast<int>(WkErrorCode::Report(WkErrorCode::kDecoderUnusable));
    if (input_->open(decodeVideo_) != 0) return static_cast<int>(WkErrorCode::Report(WkErrorCode::kInputFileParseFailed));
    releaseCodecs();
    released_ = false;
    hardwareAllowed_ = hardwareAllowed;
    maxPacketEnd_ = 0;

    if (decodeAudio_) {
        const Wk::common::MediaStreamInfo* info = input_->audioInfo();
        // A duration of 0 is also what a container without durations says: the stream is
        // decoded all the same, and only a known length caps the sound.
        if (info) {
            DecoderConfig config;
            config.codec = info->audioCodec;
            config.codecId = info->audioCodecId;
            config.sampleRate = info->sampleRate;
            config.channels = info->channels;
            config.sampleFormat = info->sampleFormat;
            if (info->audioDuration >= 1 && !loop_) outputs_.setAudioCap(info->audioDuration);
            outputs_.setAudioOff(false);
            audio_ = WkDecoderFactory::create(config, hardwareAllowed, this);
            if (!audio_) return static_cast<int>(WkErrorCode::Report(WkErrorCode::kAudioDecoderCreateFailed));
        } else {
            outputs_.setAudioOff(true);
        }
    }
    if (decodeVideo_) {
        const Wk::common::MediaStreamInfo* info = input_->videoInfo();
        if (info) {
            DecoderConfig config;
            config.codec = info->videoCodec;
            config.width = info->width;
            config.height = info->height;
            config.profile = info->profile;
            config.level = info->level;
            config.imageFormat = info->imageFormat;
            videoNal_ = info->videoCodec == Wk::common::kVideoCodecH264 || info->videoCodec == Wk::common::kVideoCodecHEVC;
            videoStartCodes_ = false;
            outputs_.setRotation(info->rotation);
            outputs_.setPadVideo(false);
            video_ = WkDecoderFactory::create(config, hardwareAllowed, this);
            if (!video_) {
                WK_LOG("failed to create video decoder \n");
                return static_cast<int>(WkErrorCode::Report(WkErrorCode::kVideoDecoderCreateFailed));
            }
        } else {
            hookStream_ = 1;
            outputs_.setPadVideo(true);
        }
    }
    step_ = kStepRead;
    setState(kIdle);
    return 0;
}

void Decoder::start() {
    if (onDecodeThread()) {
        WK_LOG("start called on the decode thread\n");
        return;
    }
    if (released_) {
        WK_LOG("start after release: init first\n");
        return;
    }
    std::lock_guard<std::mutex> joining(joinMu_);
    if (thread_.joinable()) {
        if (state() != kIdle) pushCommand(Decoder_Operation::kStop);
        thread_.join();
    }
    finished_ = false;
    setState(kRunning);
    endFlags_ = 0;
    hookFired_ = false;
    outputs_.reset(this);
    step_ = kStepRead;
    loopCount_ = 0;
    loopAfterDrain_ = false;
    finishAttempts_ = 0;
    videoDamaged_ = audioDamaged_ = false;
    heldPacket_ = nullptr;
    thread_ = std::thread([this] { decodeWork(); });
}

void Decoder::seek(int64_t timestampUs) {
    // Counted before it is queued: from now on decoded frames are of the old position.
    pushCommand(Decoder_Operation::kSeek, timestampUs, false, seeksAsked_.fetch_add(1) + 1);
}

void Decoder::resume() { pushCommand(Decoder_Operation::kRun); }

void Decoder::stop() {
    if (state() >= kPaused) pushCommand(Decoder_Operation::kStop);
}

void Decoder::join() {
    if (onDecodeThread()) return;
    std::lock_guard<std::mutex> joining(joinMu_);
    if (thread_.joinable()) thread_.join();
}

void Decoder::stopAndJoin() {
    if (onDecodeThread()) return;
    // Two threads may release one decoder at once (a source failing while its engine is let go):
    // the second waits for the first join, then finds nothing to join.
    std::lock_guard<std::mutex> joining(joinMu_);
    if (!thread_.joinable()) return;
    if (state() != kIdle) pushCommand(Decoder_Operation::kStop);
    thread_.join();
}

void Decoder::releaseCodecs() {
    std::unique_ptr<WkDecoder> audio, video;
    {
        std::lock_guard<std::mutex> lock(stateMu_);
        audio = std::move(audio_);
        video = std::move(video_);
    }
    // Outside the state mutex: a hardware codec's output thread may be inside a callback that
    // pushes a command. A codec thread waiting for room gives up: the release waits for it.
    const OutputsDropped dropped(*this);
    for (auto* d : {audio.get(), video.get()}) {
        if (!d) continue;
        d->release();
        if (d->isHardware()) WkDecoderFactory::hardwareReleased();
    }
}

Decoder::OutputsDropped::OutputsDropped(Decoder& d) : decoder(d) {
    decoder.outputsDropped_.fetch_add(1);
    {
        // As pushCommand: the wake mutex orders the change before a waiter's predicate check.
        std::lock_guard<std::mutex> lock(decoder.wakeMu_);
    }
    decoder.wakeCv_.notify_all();
}

Decoder::OutputsDropped::~OutputsDropped() { decoder.outputsDropped_.fetch_sub(1); }

void Decoder::release() {
    if (onDecodeThread()) {
        WK_LOG("release called on the decode thread\n");
        return;
    }
    stopAndJoin();
    releaseCodecs();
    {
        std::lock_guard<std::mutex> lock(stateMu_);
        if (input_) input_->close();
        heldPacket_ = nullptr;
        endFlags_ = kEndAll;
        finished_ = false;
        released_ = true;
    }
    // Outside the state mutex: the output manager's lock is taken before the command and state
    // locks when a codec thread hands over the range's last picture.
    outputs_.releaseFormats();
}

// ---------------------------------------------------------------------------------------------
// commands

void Decoder::pushCommand(uint32_t kind, int64_t timestamp, bool fromLoop, uint64_t number) {
    Decoder_Operation op;
    op.kind = kind;
    op.timestamp = timestamp;
    op.fromLoop = fromLoop;
    op.number = number;
    commands_.push(op);
    {
        // Taking the wake mutex orders the push before a waiter's predicate check.
        std::lock_guard<std::mutex> lock(wakeMu_);
    }
    wakeCv_.notify_all();
}

void Decoder::dropCommands() {
    commands_.consumeAll([this](const Decoder_Operation& op) {
        if (op.kind == Decoder_Operation::kSeek && !op.fromLoop) settleSeek(op.number);
    });
}

void Decoder::settleSeek(uint64_t number) {
    // Seeks are settled on one thread at a time (the decode thread, or the owner's once it is gone).
    if (number > seeksSettled_.load()) seeksSettled_.store(number);
}

void Decoder::waitForCommand(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(wakeMu_);
    wakeCv_.wait_for(lock, timeout, [this] { return !commands_.empty(); });
}

void Decoder::applyCommands() {
    // In arrival order; commands pushed meanwhile wait for the next pass.
    commands_.consumeAll([this](const Decoder_Operation& op) { apply(op); });
}

void Decoder::releaseHeldPacket() {
    if (heldPacket_ && input_) input_->releasePacket();
    heldPacket_ = nullptr;
}

void Decoder::apply(const Decoder_Operation& op) {
    switch (op.kind) {
    case Decoder_Operation::kPause:
        if (state() != kPaused) setState(kPaused);
        break;
    case Decoder_Operation::kRun:
        finished_ = false;
        setState(kRunning);
        break;
    case Decoder_Operation::kStop:
        loopAfterDrain_ = false;
        if (step_ == kStepRetry) releaseHeldPacket();
        if (!finished_) step_ = kStepFinish;
        endFlags_ = kEndAll;
        setState(kStopping);
        break;
    case Decoder_Operation::kSeek: {
        if (op.fromLoop && op.number != seeksSettled_.load()) {
            // The loop decided on this seek at the end of a pass that a user's seek, applied
            // since, has left: the next pass starts from where that seek went.
            WK_LOG("loop seek dropped: a seek came first\n");
            break;
        }
        endFlags_ = 0;
        const int rv = seekTo(op.timestamp, op.fromLoop);
        // The codecs are flushed (or the seek failed and the old position goes on): frames are
        // taken again, unless a later seek is asked already.
        if (!op.fromLoop) settleSeek(op.number);
        if (rv != 0) {
            WK_LOG("failed to seek\n");
            if (op.fromLoop) {
                // The next pass cannot start: end the output instead of reading the end again.
                if (step_ == kStepRetry) releaseHeldPacket();
                endFlags_ = kEndAll;
                if (!finished_) step_ = kStepDrain;
            }
        } else {
            WK_LOG("res : %d\n", rv);
            if (step_ == kStepRetry) {
                // The packet waiting for room was read before the seek: decoded now, it would be
                // the first sound or picture of the new position.
                releaseHeldPacket();
                step_ = kStepRead;
            }
            if (loopAfterDrain_ && step_ == kStepDrain) {
                // A seek during the drain before a loop: reading goes on from the new position.
                loopAfterDrain_ = false;
                step_ = kStepRead;
            }
        }
        if (!op.fromLoop && callback_) callback_->onSeekApplied();
        break;
    }
    case Decoder_Operation::kEnd:
        loopAfterDrain_ = false;
        if (!finished_) {
            if (step_ == kStepRetry) releaseHeldPacket();
            step_ = kStepFinish;
            endFlags_ = kEndAll;
        }
        break;
    default:
        break;
    }
}

int Decoder::seekTo(int64_t target, bool nextPass) {
    int64_t rel = std::max<int64_t>(0, target - ptsOffset_);
    const int64_t start = rangeStart_.load(), end = rangeEnd_.load();
    const int64_t len = end - start;
    int64_t k = 0;
    if (loop_ && len > 0) {
        k = std::max<int64_t>(0, (rel - start) / len);
        outputs_.setWindow(rel, start + (k + 1) * len, nextPass);
        rel -= k * len;
    } else {
        // Without a known length the window has no end.
        outputs_.setWindow(rel, len > 0 ? end : -1);
    }
    if (!input_) return -1;
    // Sound alone is read from a little before the target: a sound codec's first frame after a
    // flush lacks what the frames before it carry over (the overlap of AAC's transform, MP3's bit
    // reservoir) and comes out distorted. Those frames lie before the window and are dropped.
    const int64_t readFrom = video_ ? rel : std::max<int64_t>(0, rel - kSoundPreroll);
    const int rv = input_->seek(readFrom);
    if (rv != 0) return rv;
    {
        // A codec thread waiting for room with a picture from before the seek gives up: the
        // flush waits for that thread, and the picture is of no use any more.
        const OutputsDropped dropped(*this);
        if (video_) video_->flush();
        if (audio_) audio_->flush();
    }
    if (loop_) loopCount_ = static_cast<int32_t>(k);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// the decode thread

void Decoder::decodeWork() {
    threadId_ = std::this_thread::get_id();
    pthread_setname_np(pthread_self(), "decode_work");
    for (;;) {
        applyCommands();
        const uint32_t st = state();
        if (st == kPaused) {
            waitForCommand(std::chrono::duration_cast<std::chrono::milliseconds>(kDaySlice));
            continue;
        }
        if (st == kIdle || (st == kStopping && step_ == kStepRead)) break;

        if (step_ == kStepRetry) {
            if (!heldPacket_) {
                step_ = kStepRead;
                continue;
            }
            const uint32_t kind = heldPacket_->kind;
            if ((kind == kPacketAudio || kind == kPacketAudioKey || kind == kPacketAudioConfig) && !firstOutputSeen_ &&
                video_) {
                PacketDescriptor nudge;
                nudge.kind = kPacketNudge;
                video_->decode(&nudge);
            }
            const int rv = decodePacket(heldPacket_);
            if (rv < 0) {
                WK_LOG("decoder failed this %p\n", static_cast<void*>(this));
                releaseHeldPacket();
                step_ = kStepRead;
                if (callback_) callback_->onError(rv);
                break;
            }
            step_ = static_cast<DecodeStep>(rv);
            if (step_ != kStepRetry) releaseHeldPacket();
            if (step_ == kStepDrain && finished_) step_ = kStepRead;
            continue;
        }
        if (step_ == kStepDrain) {
            if (!outputs_.pictureRoom() || !outputs_.soundRoom()) {
                waitForCommand(kEndWait);
                continue;
            }
            int rv = 0;
            if (video_) rv |= video_->drain();
            if (audio_) rv |= audio_->drain();
            if (rv < 0 && callback_) callback_->onError(rv);
            if (rv <= 0) {
                if (loopAfterDrain_) {
                    loopAfterDrain_ = false;
                    step_ = kStepRead;
                    pushLoopSeek();
                } else {
                    step_ = kStepPadSound;
                }
            }
            continue;
        }
        if (step_ == kStepPadSound) {
            if (outputs_.padAudio() == 0) {
                step_ = kStepFinish;
            } else {
                waitForCommand(kEndWait);
            }
            continue;
        }
        if (step_ == kStepFinish) {
            // Pictures lost on the way are said before the end items, so that a user who cannot
            // do without them fails before anything takes the end for complete. (A pass of which
            // no picture came out says so through endedWithoutPictures instead.)
            if (picturesLost_.exchange(false) && !outputs_.noPictureQueued() && callback_)
                callback_->onError(kPicturesLost);
            if (outputs_.finish() == 0) {
                finished_ = true;
                endedWithoutPictures_ = outputs_.noPictureQueued();
                outputs_.clear();
                finishAttempts_ = 0;
                step_ = kStepRead;
                if (callback_) callback_->onFinished();
            } else if (st == kStopping && ++finishAttempts_ >= kStopFinishAttempts) {
                // Nobody drains the queues any more: leave without the end elements.
                WK_LOG("end of stream not queued: output queue full\n");
                finished_ = true;
                outputs_.clear();
                finishAttempts_ = 0;
                step_ = kStepRead;
            } else {
                waitForCommand(kEndWait);
            }
            continue;
        }

        // step 0
        if ((endFlags_ & kEndAll) != kEndAll || st != kRunning) {
            PacketDescriptor* packet = input_ ? input_->pollPacket() : nullptr;
            if (!packet) {
                waitForCommand(kIdleWait);
                continue;
            }
            const int rv = decodePacket(packet);
            if (rv < 0) {
                WK_LOG("decoder failed this %p\n", static_cast<void*>(this));
                input_->releasePacket();
                step_ = kStepRead;
                if (callback_) callback_->onError(rv);
                break;
            }
            step_ = static_cast<DecodeStep>(rv);
            if (step_ == kStepRetry) {
                heldPacket_ = packet;
            } else {
                // Consumed, or an end marker (nothing to retry).
                input_->releasePacket();
                if (step_ == kStepDrain && finished_) step_ = kStepRead;  // the end was already delivered
            }
        } else {
            waitForCommand(std::chrono::duration_cast<std::chrono::milliseconds>(kDaySlice));
        }
    }
    heldPacket_ = nullptr;
    dropCommands();
    setState(kIdle);
    if (callback_) callback_->onThreadExit();
}

int Decoder::decodePacket(PacketDescriptor* packet) {
    const uint32_t kind = packet->kind;
    switch (kind) {
    case kPacketVideo:
    case kPacketVideoKey:
    case kPacketVideoConfig:
    case kPacketAudio:
    case kPacketAudioKey:
    case kPacketAudioConfig: {
        const bool video = (kind & kPacketVideo) != 0;
        WkDecoder* codec = video ? video_.get() : audio_.get();
        if (!(video ? decodeVideo_ : decodeAudio_) || !codec) return kStepRead;
        if (!(video ? outputs_.pictureRoom() : outputs_.soundRoom())) {
            waitForCommand(kFullQueueWait);
            return kStepRetry;
        }
        PacketDescriptor local = *packet;
        if (kind != kPacketVideoConfig && kind != kPacketAudioConfig) {
            const int64_t endPts = packet->pts + std::max<int64_t>(0, packet->duration);
            if (loopCount_ == 0 && endPts > maxPacketEnd_) maxPacketEnd_ = endPts;
        }
        const int32_t loops = loopCount_.load();
        if (loops > 0) {
            const int64_t shift = static_cast<int64_t>(loops) * (rangeEnd_.load() - rangeStart_.load());
            local.pts += shift;
            local.dts += shift;
        }
        if (video && videoNal_) {
            // H.264 / HEVC stored with start codes (program and transport streams: their
            // parameter sets are no avcC / hvcC record) reach the codecs as MP4 carries them,
            // each unit behind its 4-byte length, whatever its start code (an interlaced
            // picture's second field, or any later slice, often sits behind a 3-byte one). A
            // record is told from Annex B as FFmpeg tells it, whatever version it states.
            std::vector<Wk::ffcommon::NalUnit> units;
            if (kind == kPacketVideoConfig) {
                videoStartCodes_ =
                    local.data && local.size > 0 && !platform::av::IsConfigurationRecord(local.data, local.size);
            } else if (videoStartCodes_ && local.data &&
                       Wk::ffcommon::SplitAnnexB(local.data, local.size, units)) {
                videoUnits_ = Wk::ffcommon::JoinLengthPrefixed(units);
                local.data = videoUnits_.data();
                local.size = static_cast<uint32_t>(videoUnits_.size());
                local.pending = static_cast<int32_t>(local.size);
            }
        }
        if (video && kind != kPacketVideoConfig) lastVideoPts_ = packet->pts;
        const int rv = codec->decode(&local);
        bool& damaged = video ? videoDamaged_ : audioDamaged_;
        if (rv == kPacketDecodeFailed && kind != kPacketVideoConfig && kind != kPacketAudioConfig) {
            // Damaged data costs only its own packet: the failure is reported once for each
            // damaged stretch of the stream, and decoding goes on, so the end still comes.
            if (!damaged && callback_) callback_->onError(rv);
            damaged = true;
            if (video) pictureLostAt(packet->pts);
            return kStepRead;
        }
        if (rv == 0) damaged = false;
        return rv;
    }
    case kPacketVideoEnd:
    case kPacketAudioEnd:
    case kPacketEnd:
        return endOfStream(kind);
    default:
        return -5;
    }
}

void Decoder::onPictureLost() { pictureLostAt(lastVideoPts_.load()); }

void Decoder::pictureLostAt(int64_t pts) {
    const int64_t end = rangeEnd_.load();
    if (end <= rangeStart_.load() || pts < end) picturesLost_ = true;
}

int Decoder::endOfStream(uint32_t kind) {
    endFlags_ |= kind;
    // A stream that is not decoded, or that has no decoder, has nothing more to come.
    if (!decodeVideo_ || !video_) endFlags_ |= kVideoEnded;
    if (!decodeAudio_ || !audio_) endFlags_ |= kAudioEnded;
    if ((endFlags_ & kEndAll) != kEndAll) return kStepRead;
    // Looping drains the codecs first: the pictures they still hold belong to this pass, and the
    // seek's flush would drop them.
    if (loop_ && learnLoopLength()) loopAfterDrain_ = true;
    return kStepDrain;
}

bool Decoder::learnLoopLength() {
    const int64_t start = rangeStart_.load();
    if (rangeEnd_.load() - start > 0) return true;
    // No length was given (the container did not know it): one pass is as long as what was read.
    if (maxPacketEnd_ - start > 0) {
        rangeEnd_ = maxPacketEnd_;
        WK_LOG("loop length taken from the stream: %lld\n", static_cast<long long>(maxPacketEnd_ - start));
        return true;
    }
    WK_LOG("nothing to loop over: ending\n");
    return false;
}

// ---------------------------------------------------------------------------------------------
// callbacks

bool Decoder::frameStale() const {
    return seeksSettled_.load() < seeksAsked_.load() || outputsDropped_.load() > 0;
}

bool Decoder::outputAbandoned() const {
    if (!commands_.empty() || frameStale()) return true;
    const uint32_t st = state();
    return st == kIdle || st == kStopping;
}

int Decoder::queueFromCodecThread(DecodedFrame* frame) {
    int rv = kFrameQueueFull;
    while (rv == kFrameQueueFull) {
        {
            std::unique_lock<std::mutex> lock(wakeMu_);
            if (wakeCv_.wait_for(lock, kOutputWaitStep, [this] { return outputAbandoned(); })) break;
        }
        // Outside the wake mutex: the output manager may push a command (the range's end).
        rv = outputs_.push(frame);
    }
    return rv;
}

int Decoder::onFrame(DecodedFrame* frame) {
    int rv = outputs_.push(frame);
    // A codec's own thread (the decoder service's, a hardware session's output thread) can bring
    // several pictures at once, at the end of a pass or after a slow read: it waits for the
    // reader as long as the reader takes, since a picture given up here is lost. It gives up only
    // once the picture is of no use: a command is queued (seek, stop), the codecs are being
    // flushed or released, or the decode thread is stopping or gone.
    if (rv == kFrameQueueFull && !onDecodeThread()) rv = queueFromCodecThread(frame);
    if (rv != kFrameQueueFull && hookTime_ != -1 && frame && frame->pts >= hookTime_ && frame->type == hookStream_ && !hookFired_.exchange(true)) {
        if (hook_) hook_(true, this);
    }
    return rv;
}

void Decoder::onImageQueue(std::shared_ptr<Wk::common::ImageQue> queue) {
    if (callback_) callback_->onImageQueue(std::move(queue));
}

void Decoder::onSoundQueue(std::shared_ptr<Wk::common::SoundQue> queue) {
    WK_LOG("this %p add audio queueueue %p\n", static_cast<void*>(this), static_cast<void*>(queue.get()));
    if (callback_) callback_->onSoundQueue(std::move(queue));
}

void Decoder::onFirstOutput() {
    if (!finished_ && callback_) callback_->onFirstOutput();
    firstOutputSeen_ = true;
}

void Decoder::pushLoopSeek() {
    const int64_t start = rangeStart_.load();
    const int64_t len = rangeEnd_.load() - start;
    if (len <= 0) return;
    // The target is in output time, as a user's seek is: the offset comes off again in the seek.
    // Numbered with the user seeks settled so far: one applied before this is, makes it obsolete.
    pushCommand(Decoder_Operation::kSeek, start + (static_cast<int64_t>(loopCount_.load()) + 1) * len + ptsOffset_,
                true, seeksSettled_.load());
}

void Decoder::onRangeEnd() {
    if (loop_) {
        pushLoopSeek();
    } else {
        pushCommand(Decoder_Operation::kEnd);
    }
}

void Decoder::onError(int code) {
    WK_LOG("onerror\n");
    if (callback_) callback_->onError(code);
}

}  // namespace Wk::decoder
