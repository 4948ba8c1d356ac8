// AudioProcess: the audio engine behind the audio panel and the audio player
// (AudioInterface.h, AudioPlayer.h). It owns one mixing engine (Wk::dj::DJ) and up to two
// sources, sound files decoded by their own Decoder or PCM pushed by the caller; it turns them
// into add-Source operations, forwards rate and tempo as unit operations, and reports the end of
// playback and errors through the AudioProcessCallback (<mivora/native/audio.h>).
//
// Calling order: setCallback -> setAudioWithPath / addStreamSource (two at most) -> init ->
// setRate / setTempo -> play / pause / seek -> release -> destruction. A source added after init
// is posted to the engine at once. The object is used once: release does not reset the source
// count.
//
// seek() keeps the sound from before it out of what follows: what the decoder queued before it
// applies the seek is dropped as the engine reads it (SeekFence), and the engine first drops what
// it holds of the source (re-chunked input, the speed units' output, a pass under way; DJ::discard)
// before the decoder is told, so nothing of the new position is among what it drops. It waits
// for the mixing thread to have done so (bounded, kDiscardWait), except on the mixing thread.
//
// init() waits until every file source's decoder has announced its sound queue; the wait ends
// early on that decoder's error or the end of its thread and is bounded (kQueueWait). A source
// that fails there is dropped, the engine is stopped again and init returns the decoder's code
// (kAudioDecoderCreateFailed when none came).
//
// Threading: the caller's thread runs every operation except appendAudioData, which may come
// from one capture thread per source. It waits while that source's queue is full only as long as
// the mix reads it (playing, with the clock running: for the audio panel, a recording attached);
// otherwise what does not fit is dropped at once, and a release ends any wait. The engine calls onDrained/onError on its mixing thread; decoder errors arrive on
// the decode thread. The callback is not owned and must outlive the object.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <mivora/native/audio.h>

#include "common/NormalizedSample.h"
#include "common/SemQue.h"
#include "common/SharedQueOutput.h"
#include "decoder/Decoder.h"
#include "dj/DJ.h"
#include "muxer/Demuxer.h"

/// Keeps a seek of a file source apart from what its decoder queued before it. The caller
/// counts a seek as requested before the decoder is told; the decoder reports it applied (on the
/// decode thread, before it queues anything of the new position), which fixes the boundary: the
/// number of elements committed until then. An element read while the last seek requested is
/// not applied yet, or lying before the boundary, is stale.
struct SeekFence {
    std::atomic<uint64_t> requested{0};  ///< seeks asked for (caller's thread)
    std::atomic<uint64_t> applied{0};    ///< seeks the decoder has applied (decode thread)
    std::atomic<uint64_t> boundary{0};   ///< elements committed before the last seek applied
};

/// A file source's sound queue as its decoder fills it and the engine reads it: the decoder's
/// commits are counted, and the reader never sees a stale element (SeekFence): get()/tryGet()
/// release such elements unread and go on with the next. Otherwise it is the wrapped queue.
///
/// Threading: that of a sound queue (one producer, one consumer).
class SeekFencedQue final : public Wk::common::SoundQue {
public:
    SeekFencedQue(std::shared_ptr<Wk::common::SoundQue> inner, std::shared_ptr<SeekFence> fence);

    Element* obtain() override { return inner_->obtain(); }
    Element* tryObtain() override { return inner_->tryObtain(); }
    void commit() override;
    void wakeProducer() override { inner_->wakeProducer(); }
    Element* get() override;
    Element* tryGet() override;
    void release() override;
    void wakeConsumer() override { inner_->wakeConsumer(); }
    bool isEmpty() const override { return inner_->isEmpty(); }
    bool isFull() const override { return inner_->isFull(); }
    uint32_t freeCount() const override { return inner_->freeCount(); }
    uint32_t capacity() const override { return inner_->capacity(); }

    /// Elements committed so far (the producer's count).
    uint64_t committed() const { return committed_.load(std::memory_order_relaxed); }

private:
    bool stale() const;

    std::shared_ptr<Wk::common::SoundQue> inner_;
    std::shared_ptr<SeekFence> fence_;
    std::atomic<uint64_t> committed_{0};  ///< producer
    std::atomic<uint64_t> taken_{0};      ///< consumer: elements released so far
};

/// The decoder's sound output of a file source: its queues are SeekFencedQues.
class SeekFencedOutput final : public Wk::common::SharedSoundQueOutput {
public:
    explicit SeekFencedOutput(std::shared_ptr<SeekFence> fence) : fence_(std::move(fence)) {}
    void create(uint32_t capacity, const Wk::common::SoundBufferDescriptor& descriptor) override;
    /// Elements committed into the current queue (0 before there is one). Decode thread.
    uint64_t committed() const { return fenced_ ? fenced_->committed() : 0; }

private:
    std::shared_ptr<SeekFence> fence_;
    std::shared_ptr<SeekFencedQue> fenced_;  ///< decode thread
};

/// One source of an AudioProcess: a file decoded by its own Decoder, or pushed PCM.
class AudioProcessSource final : public Wk::decoder::DecoderCallback {
public:
    AudioProcessSource(int64_t trimStart, bool loop, int64_t sourceStart);
    ~AudioProcessSource();

    /// Opens `path` and starts its Decoder: 0 or the parser's / decoder's code.
    int open(const char* path, int64_t seekUs, int64_t durationUs);
    /// A pushed source: its own queue of 5 elements and a re-chunker.
    void makePushed();

    /// Waits for the decoder's queue: 0, the decoder's error code, or kAudioDecoderCreateFailed.
    int waitForQueue(std::chrono::milliseconds bound);
    /// Stops and releases the decoder; with `drain` (only once nothing else reads the queue) its
    /// queue is emptied meanwhile so the decoder can queue its end.
    void stopDecoder(bool drain);
    /// Ends pushing for good: a caller waiting for room returns.
    void close();
    /// Before the decoder is told to seek: what it queued until it applies the seek is stale.
    void seekRequested() { fence_->requested.fetch_add(1); }
    /// appendAudioData for this source: waits for room only while `mixing()` holds, and drops
    /// what does not fit otherwise.
    void append(const void* data, uint32_t samples, int64_t ptsUs, const std::function<bool()>& mixing);
    /// A pushed source: drops the samples its re-chunker holds. Never waits: an append under way
    /// (perhaps waiting for room) drops what it holds once it has room.
    void dropRechunked();
    bool pushed() const { return normalizer_ != nullptr; }

    // DecoderCallback (decode thread).
    void onImageQueue(std::shared_ptr<Wk::common::ImageQue>) override {}
    void onSoundQueue(std::shared_ptr<Wk::common::SoundQue> queue) override;
    void onError(int code) override;
    void onFirstOutput() override {}
    void onFinished() override {}
    void onThreadExit() override;
    void onSeekApplied() override;

    std::atomic<AudioProcessCallback*> callback{nullptr};
    int32_t id = 0;
    int64_t trimStart = 0;
    int64_t sourceStart = 0;
    bool loop = false;
    int64_t duration = 0;

    std::shared_ptr<Wk::common::SoundQue> queue();
    Wk::decoder::Decoder* decoder() { return decoder_.get(); }

private:
    void drainQueue();

    Wk::muxer::Demuxer demuxer_;  ///< declared before the decoder: it outlives it
    std::shared_ptr<SeekFence> fence_ = std::make_shared<SeekFence>();
    SeekFencedOutput soundOut_{fence_};
    std::unique_ptr<Wk::decoder::Decoder> decoder_;
    std::unique_ptr<Wk::common::NormalizedSample> normalizer_;

    std::mutex mu_;
    std::condition_variable cv_;
    using PushedQue = Wk::common::SemQue<Wk::common::SoundBufferDescriptor>;
    std::shared_ptr<Wk::common::SoundQue> queue_;  ///< under mu_
    std::shared_ptr<PushedQue> pushedQueue_;       ///< a pushed source's queue_, set by makePushed
    int errorCode_ = 0;                             ///< under mu_
    bool threadExited_ = false;                     ///< under mu_
    bool started_ = false;

    std::mutex appendMu_;  ///< one pusher at a time
    std::atomic<bool> closed_{false};
    /// dropRechunked() asked while an append held appendMu_ (one may wait for room in a queue
    /// the mixing thread does not read yet): that append drops what it holds once it has room,
    /// or the next one before it pushes.
    std::atomic<bool> dropRechunk_{false};
};

class AudioProcess : public Wk::dj::DJCallback {
public:
    /// How long init waits for a decoder's first sound.
    static constexpr std::chrono::milliseconds kQueueWait{10000};
    /// How long a seek waits for the mixing thread to drop what it holds of the source.
    static constexpr std::chrono::milliseconds kDiscardWait{2000};

    enum State : uint32_t { kIdle = 0, kPrepared = 1, kPlaying = 2, kPaused = 3 };

    AudioProcess();
    virtual ~AudioProcess();
    AudioProcess(const AudioProcess&) = delete;
    AudioProcess& operator=(const AudioProcess&) = delete;

    // DJCallback (mixing thread).
    void onStarted() override {}
    void onDrained() override;
    void onError(int code) override;

    virtual int init();
    virtual void play();
    virtual void pause();
    virtual void seek(int64_t timeUs);
    virtual void release();
    /// Stops and joins the Decoder of the source added last.
    virtual void stopDecoder();

    void setCallback(AudioProcessCallback* callback) { callback_.store(callback); }
    /// A file source: its id (1 or 2) or a code (kTooManyAudioSources, the parser's or decoder's;
    /// kAudioInputParamsInvalid, with a warning naming the file, for a start at or past its end).
    /// The window [startUs, startUs + durationUs) ends where the file does.
    int setAudioWithPath(const char* path, int64_t seekUs, int64_t startUs, int64_t durationUs, bool loop);
    /// A pushed-PCM source starting at `startUs`: its id or -1.
    int addStreamSource(int64_t startUs);
    /// Pushes signed 16-bit mono 44100 Hz PCM into source `id`; -1 for an unknown id. While the
    /// mix does not read the source (see mixing()), what does not fit its queue (five elements of
    /// 1024 samples) is dropped and the call returns at once; 0 all the same.
    int appendAudioData(int id, const void* data, uint32_t samples, int64_t ptsUs);
    /// True while the engine mixes the sources: playing, with the clock running.
    bool mixing() const;
    /// Drops every pushed sample not yet mixed (re-chunked, queued, or held by the engine), so
    /// that the next mix starts with the next sample pushed. Called while nothing is pushed and
    /// the clock runs (it waits for the mixing thread, at most kDiscardWait).
    void dropPushedSound();
    /// Waits, at most `wait` in all, until the mix has taken and handed on every element of
    /// pushed sound queued so far (what the re-chunker holds, under one element, is not queued).
    /// True then, or when there is nothing to wait for (not mixing); false once the time passed.
    bool mixPushedSound(std::chrono::milliseconds wait);
    void setRate(int id, float factor);
    void setTempo(int id, float factor);
    void setClock(std::atomic<int64_t>* clock) { engine_.setClock(clock); }
    void setOutput(Wk::common::SoundStreamOutput* output) { engine_.setOutput(output); }

    uint32_t state() const { return state_.load(); }
    Wk::dj::DJ& engine() { return engine_; }

protected:
    /// Stops the decoders, the engine and drops every source (release without the state check).
    void shutdown();

private:
    std::shared_ptr<AudioProcessSource> find(int id);
    int postSource(AudioProcessSource& source);
    void postSpeed(uint32_t code, int id, float factor);

    int32_t sourceCount_ = 0;
    int32_t lastId_ = -1;
    Wk::dj::DJ engine_;
    std::mutex mu_;  ///< guards sources_ against appendAudioData
    std::map<int32_t, std::shared_ptr<AudioProcessSource>> sources_;
    std::atomic<AudioProcessCallback*> callback_{nullptr};
    std::atomic<uint32_t> state_{kIdle};
};
