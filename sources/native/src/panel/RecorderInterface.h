// RecorderInterface: the native recorder. One Muxer and one Encoder wired together, fed through
// an image input and a sound input, reporting through RecorderCallback (RecorderCallback.h); and
// the plain entry functions (recorderCreate ... recorderDestroy) through which the public media
// recorder drives it by an opaque 64-bit handle.
//
// Calling order: create, set callback, set parameters (frame max diff, mute, audio source),
// init (the file is created), start, append pictures and sound ..., finish (or cancel), wait for
// on_exit or on_error, destroy. After on_exit or on_error, init may be called again for a new
// file; the encoder's parameters are back at their defaults, so they are set again first.
//
// Appended pictures are 32-bit B, G, R, A rows (any row stride of at least width x 4) of the
// size given to init, converted to I420 with the rows flipped vertically (the first row of the
// recorded picture is the last row given). Appended sound is signed 16-bit PCM in the sound
// queue's channel layout (mono by default), cut into 1024-sample buffers. Appends never wait:
// when the queue is full the picture (return -1) or the sound chunk (return 0) is dropped; only
// with a picture slot wait set (recorderSetPictureSlotWait, internal) a picture waits up to that
// long for a free slot first. Dropped pictures are counted and logged when the stream ends. The
// file's sound ends with its last picture: sound that reaches the muxer past it (a finish that
// comes late) is cut there.
//
// A file that cannot be written whole (a full disk at its header, a packet or its end) ends the
// run at the first failed write: on_error carries the write's code (recorderWriteFailure says
// why) in place of on_exit, and the file is left for its owner to remove. A disk that takes no byte fails init.
// After a run, appends are refused with their code, reported once per run.
//
// Threading: the entry functions come from the caller's thread; appends may come from capture
// threads (one for pictures, one for sound) and lock only their input's mutex. recorderMutex
// serialises init, finish, cancel, setAudioSource, on_error and on_exit; start and the appends
// take no recorder lock. When a run ends, its inputs are detached on the worker thread before the
// encoder frees their queues (on_inputs_ending), so no producer writes into a freed queue even when
// the encoder ended the sound itself. Every RecorderCallback event is called on the encoder's
// worker thread. Destroying a recorder whose run has not ended cancels the run and waits for it;
// no callback is called after recorderDestroy has begun.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/NormalizedSample.h"
#include "encoder/Encoder.h"
#include "muxer/Muxer.h"
#include "panel/RecorderCallback.h"

class RecorderInterface final : public Wk::encoder::EncoderCallback {
public:
    RecorderInterface();
    ~RecorderInterface();
    RecorderInterface(const RecorderInterface&) = delete;
    RecorderInterface& operator=(const RecorderInterface&) = delete;

    void setCallback(RecorderCallback* callback) { callback_.store(callback); }
    /// Encoder::setParam; -1 for a key outside 0-16, kEncoderCalledTwice while a run is under way.
    int setParam(int32_t key, int32_t value);
    void setFrameMaxDiff(int64_t us);
    void setMute() { mute_.store(true); }
    /// How long an appended picture may wait for a free queue slot before it is dropped (0: no wait).
    void setPictureSlotWait(int64_t us) { externalImage_.setSlotWait(us); }
    /// Non-null: becomes the sound input (attached at start). Null: the current one is detached
    /// and cleared. During a run, the input attached to it is detached when it is cleared or
    /// replaced; the recorder then ends the run's sound stream itself at finish, so the file is
    /// finished with the sound that input gave (none: a file without sound).
    void setAudioSource(RecorderSoundInput* input);
    /// Another picture source than the appended pictures (attached at start). A LinkedImageInput
    /// (the preview) may be destroyed while set: the recorder then no longer calls it.
    void setImageSource(RecorderImageInput* input);
    /// Keys 1 and 2 and the size of appended pictures.
    int setSize(int32_t width, int32_t height);

    /// Creates the file and builds the encoder: 0, kRecordMuxerInitFailed (the file cannot be created),
    /// kRecordEncoderInitFailed (the encoder refused its parameters; the file is removed again) or kEncoderCalledTwice
    /// (a run is under way: from its start until its on_exit or on_error has returned, so that a
    /// run whose encoder has ended but whose last event is still to come keeps its file).
    int init(const char* path);
    /// Attaches the inputs and starts the encoder: 0, kRecordMuxerInitFailed (no successful init),
    /// kEncoderCalledTwice (already started) or kRecordVideoQueueEmpty (the picture source set was
    /// destroyed).
    int start();
    /// 0, -1 (dropped: the queue is full, or the pts is not later than the last one) or a code:
    /// kRecordRgbaWriteFailed before start, kRecordVideoQueueEmpty after finish or cancel, kRecordVideoWriteFailed
    /// for a null picture,
    /// a row stride below width x 4 or a negative pts.
    int appendVideo(int64_t ptsUs, int32_t stride, const uint8_t* pixels);
    /// 0 (also when muted, or when a chunk was dropped on a full queue) or a code: kRecordAudioWriteFailed
    /// without a sound input (or while another sound source is set), for null data or a negative
    /// pts or size; kRecordAudioQueueEmpty after finish or cancel.
    int appendAudio(int64_t ptsUs, int32_t size, const uint8_t* data);
    /// Puts the end items; returns at once: on_exit(0) follows once the file is complete. 0, or
    /// kRecordVideoQueueEmpty when the picture source was destroyed during the run: the recorder
    /// then ends the picture stream itself and the file holds the pictures the source gave.
    int32_t finish();
    /// Detaches the inputs and stops the encoder: on_exit(1) follows. 0.
    int cancel();

    int32_t status() const { return status_.load(); }
    Wk::encoder::Encoder& encoder() { return encoder_; }
    Wk::muxer::Muxer& muxer() { return muxer_; }

    // EncoderCallback (worker thread).
    void on_idle() override {}
    void on_duration(int64_t us) override;
    void on_error(int32_t code) override;
    void on_exit(int32_t rv) override;
    void on_encoder_info(Wk::encoder::EncoderInfo info) override;
    void on_inputs_ending() override;

    /// Called on the encoder thread as a run's end reaches the recorder, before on_exit takes the
    /// recorder's lock (null: nothing). Lets a test hold a run in that moment.
    static void setExitSeamForTesting(void (*seam)());

private:
    /// Appended pictures.
    class ExternalImageInput final : public RecorderImageInput {
    public:
        explicit ExternalImageInput(const std::atomic<bool>& consumerGone) : consumerGone_(consumerGone) {}
        void attach(Wk::common::ImageQue* queue) override;
        void finish() override;
        void detach() override;
        int append(int64_t ptsUs, int32_t stride, const uint8_t* pixels);
        void setSize(int32_t width, int32_t height);
        void setSlotWait(int64_t us) { slotWaitUs_.store(us); }

    private:
        const std::atomic<bool>& consumerGone_;
        Wk::common::ImageQue* queue_ = nullptr;
        int32_t width_ = 0;
        int32_t height_ = 0;
        int64_t lastPts_ = INT64_MIN;
        // This run's pictures: taken into the queue, refused for want of a free slot, refused
        // for a stamp not later than the last one. Logged when the run's stream ends.
        int64_t appended_ = 0, refusedFull_ = 0, refusedOrder_ = 0;
        bool goneReported_ = false;  ///< a picture after the run's end was reported
        std::atomic<int64_t> slotWaitUs_{0};
        void logCounts();
        std::mutex mutex_;
    };

    /// Appended sound, re-chunked into the queue's buffer size.
    class ExternalSoundInput final : public RecorderSoundInput {
    public:
        explicit ExternalSoundInput(const std::atomic<bool>& consumerGone) : consumerGone_(consumerGone) {}
        void attach(Wk::common::SoundQue* queue) override;
        void finish() override;
        void detach() override;
        int append(int64_t ptsUs, int32_t size, const uint8_t* data);

    private:
        const std::atomic<bool>& consumerGone_;
        Wk::common::SoundQue* queue_ = nullptr;
        std::mutex mutex_;
        std::unique_ptr<Wk::common::NormalizedSample> rechunker_;
        bool goneReported_ = false;  ///< sound after the run's end was reported
    };

    void drainQueues(bool image);
    /// Calls `call` with the picture source unless it was destroyed; false when it was.
    template <typename F>
    bool withImageInput(F&& call);

    std::atomic<int32_t> status_{0};
    /// Set when the encoder stops consuming (its run ends): a finish waiting for a free slot
    /// gives up instead of waiting for ever.
    std::atomic<bool> consumerGone_{true};
    ExternalImageInput externalImage_{consumerGone_};
    ExternalSoundInput externalSound_{consumerGone_};
    std::atomic<RecorderImageInput*> imageInput_{nullptr};
    std::atomic<RecorderSoundInput*> soundInput_{nullptr};
    /// Ends the run's sound stream with an end item of the recorder's own (its input has gone).
    void endSoundStream();
    /// Ends the run's sound stream once: through its input, or here when the input was taken away.
    void endSoundOfRun();

    /// The sound input attached to the run under way; null once detached, replaced or the run
    /// has ended.
    std::atomic<RecorderSoundInput*> runSound_{nullptr};
    /// The run's sound stream still lacks its end item (set at start; cleared by finish, which
    /// has the input or the recorder write it, and by cancel).
    std::atomic<bool> soundEndOwed_{false};
    /// A run was started whose last event (on_exit or on_error) has not been delivered yet; a new
    /// init waits for no such run and is refused meanwhile.
    std::atomic<bool> exitOwed_{false};
    Wk::muxer::Muxer muxer_;
    Wk::encoder::Encoder encoder_;
    std::mutex recorderMutex_;
    std::atomic<RecorderCallback*> callback_{nullptr};
    std::atomic<bool> mute_{false};
    Wk::encoder::EncoderInputQueues* inputQueues_ = nullptr;
    RecorderImageInput* imageSource_ = nullptr;  ///< set by setImageSource
    std::shared_ptr<LinkedImageInput::Link> imageLink_;  ///< imageSource_'s, when it has one
};

// The entry functions (recorderCreate ... recorderDestroy) are declared in the public
// <mivora/native/recorder.h>; the handle is the RecorderInterface's address.

/// Internal (not exported): sets RecorderInterface::setPictureSlotWait for the recorder of a handle.
void recorderSetPictureSlotWait(int64_t handle, int64_t us);
/// Internal (not exported): why the file of the recorder's last run (or its last init) could not
/// be written whole, in the system's words ("No space left on device"); empty when it was. Read it
/// in on_error on the recorder's thread, or once the run has ended.
std::string recorderWriteFailure(int64_t handle);
