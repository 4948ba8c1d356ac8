// Wk::decoder::Decoder: turns the compressed packets of one PktStreamInput into decoded pictures
// and PCM sound in shared queues, on a decode thread of its own.
//
// It picks a codec decoder per stream (WkDecoderFactory), keeps a play range with optional
// looping, takes seek / resume / stop commands from any thread without blocking them, and
// reports queues, first output, completion, errors and the thread's exit to its DecoderCallback.
// Decoded frames pass through its DecoderOutputManager.
//
// Threading:
// - Configuration (set*) is plain stores: call it before init() and start(), from one thread.
// - init(), start(), join() and release() are called from the owner's thread, never from a
//   DecoderCallback slot (they join the decode thread).
// - seek(), resume() and stop() may be called from any thread at any time, callbacks included:
//   they push a record on a lock-free stack and wake the thread; the decode thread applies the
//   commands at the top of each pass, so seeking, flushing and the end sequence never race with
//   decoding. Commands pushed before start() are applied when the thread starts.
// - The input is used only on the decode thread (and by init/release while it is not running).
// - DecoderCallback slots arrive on the decode thread; pictures of a hardware codec are queued on
//   its output thread, so onImageQueue, onFirstOutput and onError may come from there too. The end
//   hook is called on the thread that delivered the frame. A codec thread (the decoder service's,
//   a hardware session's output thread) that finds the picture queue full waits for the reader,
//   however slow, rather than drop the picture; it gives up (onFrame returns kFrameQueueFull) only
//   when a command is queued, while the codecs are flushed for a seek or released, or once the
//   decode thread is stopping or gone, so none of these waits for it forever.
// - From the moment seek() is called until the decode thread has flushed the codecs for it, every
//   decoded frame, from whichever thread, is of the old position: onFrame hands it back
//   (kFrameQueueFull) and it never reaches a queue, so nothing of the old timeline is queued after
//   a seek's flush (the check and the write are under the output manager's mutex).
// - A packet whose data does not decode (kPacketDecodeFailed) is reported through onError once for
//   each damaged stretch of its stream and skipped; other codec failures end the decode thread.
//   A pass that lost pictures so (the decoder service's failures included) while others came out
//   also says kPicturesLost through onError once, before its end items are queued.
// - Every wait of the decode thread is bounded and ends early when a command arrives; release()
//   and the destructor stop a running thread before joining it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/LockFreeStack.h"
#include "common/PktStreamInput.h"
#include "decoder/PktQueInput.h"
#include "common/SharedQueOutput.h"
#include "decoder/DecoderCallback.h"
#include "decoder/DecoderOutputManager.h"
#include "decoder/WkDecoder.h"

namespace Wk::decoder {

/// One command for the decode thread.
struct Decoder_Operation {
    enum Kind : uint32_t {
        kPause = 0,   ///< state = paused
        kRun = 1,     ///< finished = false, state = running (resume)
        kStop = 2,    ///< finish if not finished, then leave
        kSeek = 3,    ///< seek to `timestamp`
        kEnd = 4,     ///< the play range is over
    };
    uint32_t kind = 0;
    int64_t timestamp = 0;        ///< microseconds (seek)
    bool fromLoop = false;        ///< a seek queued by the loop itself (a failure ends the output)
    /// A user's seek: its number (Decoder::seek counts them). A loop's seek: the user seeks
    /// settled when it was queued (a user seek applied before it makes it obsolete).
    uint64_t number = 0;
};

class Decoder final : public WkDecoderCB, public DecoderOutputCallback {
public:
    /// Called once when a frame of the hook stream reaches the hook time: (true, this Decoder).
    using EndHook = std::function<void(bool, Decoder*)>;

    enum State : uint32_t { kIdle = 0, kStopping = 1, kPaused = 2, kRunning = 3 };

    Decoder();
    ~Decoder() override;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Configuration. None of these takes ownership: the callback, the input and the outputs must
    // outlive the decode thread (until stop() or release() has returned, or destruction).
    void setCallback(DecoderCallback* callback) { callback_ = callback; }
    void setInput(Wk::common::PktStreamInput* input) { input_ = input; }
    /// The decoder's own queue input, built empty: a user that produces packets itself gives it
    /// rings (PktQueInput::setRings) and passes it to setInput. It lives as long as the decoder.
    PktQueInput& queInput() { return queInput_; }
    /// The shared queue outputs; a null output means that stream is not output.
    void setOutput(Wk::common::ImageStreamOutput* image, Wk::common::SoundStreamOutput* sound);
    /// Which streams to decode; a positive duration sizes the output queues.
    void setStreams(bool video, bool audio, int64_t queueDurationUs);
    void setOutputI420(bool on);
    /// See DecoderOutputManager::unconvertedFormat().
    std::string unconvertedFormat() const { return outputs_.unconvertedFormat(); }
    /// The play range: [startUs, startUs + durationUs]. A duration of 0 or less means the length
    /// is not known (no range end; a loop then learns the length from the first pass).
    void setRange(int64_t startUs, int64_t durationUs);
    void setPtsOffset(int64_t us);
    void setClockBase(int64_t us);
    void setLoop(bool on) {
        loop_ = on;
        outputs_.setLooping(on);
    }
    void setEndHook(int64_t timeUs, EndHook hook);

    // Life.
    /// Opens the input and makes the codec decoders. 0, or kDecoderUnusable (no input), kInputFileParseFailed
    /// (input does not open), kAudioDecoderCreateFailed (no audio decoder), kVideoDecoderCreateFailed (no video
    /// decoder).
    int init(bool hardwareAllowed);
    void start();
    void seek(int64_t timestampUs);
    void resume();
    void stop();
    void join();
    void release();

    // WkDecoderCB.
    int onFrame(DecodedFrame* frame) override;
    void onPictureLost() override;

    // DecoderOutputCallback.
    void onImageQueue(std::shared_ptr<Wk::common::ImageQue> queue) override;
    void onSoundQueue(std::shared_ptr<Wk::common::SoundQue> queue) override;
    void onFirstOutput() override;
    void onRangeEnd() override;
    void onError(int code) override;
    bool frameStale() const override;

    // Observers.
    uint32_t state() const;
    int32_t loopCount() const { return loopCount_.load(); }
    int64_t rangeEnd() const { return rangeEnd_.load(); }
    /// The last pass ended (onFinished) with pictures wanted and not one decoded: no end item
    /// went to the image output either.
    bool endedWithoutPictures() const { return endedWithoutPictures_.load(); }
    bool hasVideoDecoder() const { return video_ != nullptr; }
    bool hasAudioDecoder() const { return audio_ != nullptr; }
    const WkDecoder* videoDecoder() const { return video_.get(); }
    const WkDecoder* audioDecoder() const { return audio_.get(); }
    DecoderOutputManager& outputManager() { return outputs_; }

private:
    void decodeWork();
    void applyCommands();
    void apply(const Decoder_Operation& op);
    /// `nextPass`: a loop's seek to the start of its next pass (the sound goes on without a gap).
    int seekTo(int64_t target, bool nextPass = false);
    /// Where the decode thread is in its pass.
    enum DecodeStep : int32_t {
        kStepRead = 0,       ///< read and decode the next packet
        kStepRetry = 1,      ///< offer the held packet again (its codec or queue was full)
        kStepDrain = 2,      ///< the streams ended: drain the codecs
        kStepPadSound = 3,   ///< pad the sound up to the play length
        kStepFinish = 4,     ///< queue the end elements
    };
    /// kStepRead (consumed or dropped), kStepRetry, kStepDrain (the last stream ended), or a
    /// negative failure.
    int decodePacket(Wk::common::PacketDescriptor* packet);
    int endOfStream(uint32_t kind);
    bool learnLoopLength();
    void pushLoopSeek();
    void pushCommand(uint32_t kind, int64_t timestamp = 0, bool fromLoop = false, uint64_t number = 0);
    /// A user's seek numbered `number` is done with (applied, failed or dropped).
    void settleSeek(uint64_t number);
    void dropCommands();
    /// Waits on the wake condition until a command is queued or `timeout` passes.
    void waitForCommand(std::chrono::milliseconds timeout);
    void setState(uint32_t s);
    void stopAndJoin();
    void releaseCodecs();
    void releaseHeldPacket();
    bool onDecodeThread() const { return std::this_thread::get_id() == threadId_.load(); }
    /// A codec thread's picture found the queue full: waits for room (kFrameQueueFull once the
    /// picture is of no use, outputAbandoned()).
    int queueFromCodecThread(DecodedFrame* frame);
    bool outputAbandoned() const;
    /// While alive, codec threads waiting for room in the picture queue give up (a flush or a
    /// release of the codecs waits for those threads).
    struct OutputsDropped {
        explicit OutputsDropped(Decoder& d);
        ~OutputsDropped();
        OutputsDropped(const OutputsDropped&) = delete;
        OutputsDropped& operator=(const OutputsDropped&) = delete;
        Decoder& decoder;
    };

    // The user, the input and the codec decoders.
    DecoderCallback* callback_ = nullptr;
    Wk::common::PktStreamInput* input_ = nullptr;
    PktQueInput queInput_;  ///< empty unless a user gives it rings
    std::unique_ptr<WkDecoder> audio_;
    std::unique_ptr<WkDecoder> video_;
    DecoderOutputManager outputs_;

    bool decodeVideo_ = true, decodeAudio_ = true;
    std::atomic<int64_t> rangeStart_{0}, rangeEnd_{0};  ///< play range (microseconds)
    bool loop_ = false;
    std::atomic<int32_t> loopCount_{0};  ///< completed loops, 0 at start
    int64_t ptsOffset_ = 0;

    // End hook.
    int64_t hookTime_ = -1;
    EndHook hook_;
    uint32_t hookStream_ = 0;  ///< 0 pictures, 1 sound
    std::atomic<bool> hookFired_{false};

    // Decode-thread state.
    uint32_t state_ = kIdle;  ///< under stateMu_
    DecodeStep step_ = kStepRead;
    uint32_t endFlags_ = 0;   ///< bit 0 video ended, bit 1 audio ended, bit 4 an end marker came
    std::atomic<bool> finished_{false};
    std::atomic<bool> endedWithoutPictures_{false};
    std::atomic<bool> picturesLost_{false};  ///< a picture of this pass's range did not decode
    /// The time of the last picture packet handed to the video codec (the decoder service says
    /// which packet failed only by when it says so: this or an earlier one).
    std::atomic<int64_t> lastVideoPts_{0};
    /// A picture packet at `pts` did not decode: lost, unless it lies past the range's end (read
    /// ahead, or the damaged tail of a file cut short).
    void pictureLostAt(int64_t pts);
    // Decode thread only: the video is H.264 / HEVC, and stored with start codes (its parameter
    // sets were Annex B); the last such picture rewritten length-prefixed.
    bool videoNal_ = false;
    bool videoStartCodes_ = false;
    std::vector<uint8_t> videoUnits_;
    std::atomic<bool> firstOutputSeen_{false};
    bool hardwareAllowed_ = false;
    bool released_ = false;
    Wk::common::PacketDescriptor* heldPacket_ = nullptr;  ///< handed out, waiting for a retry
    int64_t maxPacketEnd_ = 0;   ///< largest pts + duration read in the first pass (loop length)
    int finishAttempts_ = 0;
    bool videoDamaged_ = false, audioDamaged_ = false;  ///< the stream's last packet did not decode
    bool loopAfterDrain_ = false;  ///< the end of a pass: drain the codecs, then seek for the next

    // Commands and the thread.
    Wk::common::LockFreeStack<Decoder_Operation> commands_;
    mutable std::mutex stateMu_;
    std::mutex wakeMu_;
    std::condition_variable wakeCv_;
    std::mutex joinMu_;  ///< one caller at a time joins or replaces thread_ (release may come from two threads)
    std::thread thread_;
    std::atomic<std::thread::id> threadId_{};
    std::atomic<int> outputsDropped_{0};  ///< OutputsDropped scopes alive
    std::atomic<uint64_t> seeksAsked_{0};    ///< user seeks asked (seek())
    std::atomic<uint64_t> seeksSettled_{0};  ///< the highest of them flushed for, failed or dropped
};

}  // namespace Wk::decoder
