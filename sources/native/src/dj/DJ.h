// Wk::dj::DJ: the audio mixing engine.
//
// One mixing thread runs the APUPipe once per mixed buffer, stamps the result with the media
// clock and hands it to the attached output (a speaker, or a sound queue a recorder reads).
// Every change (state, new Sources, new or retuned units) is posted as a DJOperation and
// applied by the mixing thread at the clock time it names; Rate and Tempo changes to one unit
// that are due together collapse to the latest (a dragged slider costs one rebuild a pass). The clock is the user's external
// clock when one is set, else the engine's own; -1 means not started: nothing is mixed.
// The format is signed 16-bit mono 44100 Hz in elements of 1024 samples: one period is
// 23219 microseconds.
//
// Waiting: the thread blocks in the output's obtain() (which paces it to the output), sleeps
// inside the pipe when a stream is empty, and otherwise waits for a post, an output change or,
// while operations wait for a later time and the clock runs, one period. An operation that
// waits for its time is logged once.
// Which roads sleep: the pipe's 4 ms sleeps (after a stream had nothing, and after a Rate or
// Tempo produced an element of its own) are the playback setting, the default: they pace the
// engine for sound played in real time. With setPipeSleepUs(0), the offline road, the engine
// mixes as fast as its streams deliver and only yields the thread when a stream is empty.
//
// Threading: setCallback/setClock before start(); postOperation, play, pause, flush and the
// output calls from any thread; start and stop from the owner's thread (stop joins the mixing
// thread, and may be followed by a new start). DJCallback events arrive on the mixing thread.
// The output and the callback are not owned; both must outlive stop() (or removeOutput()).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "common/SharedQueOutput.h"
#include "dj/APUPipe.h"
#include "dj/DJOperation.h"
#include "common/LockFreeStack.h"

namespace Wk::dj {

class DJ {
public:
    DJ();
    ~DJ();
    DJ(const DJ&) = delete;
    DJ& operator=(const DJ&) = delete;

    void setCallback(DJCallback* callback) { callback_ = callback; }
    /// The user's clock (microseconds), read and advanced in place; null: the engine's own.
    void setClock(std::atomic<int64_t>* clock) { externalClock_ = clock; }

    /// Attaches the output (its own clock starts at 0).
    void setOutput(Wk::common::SoundStreamOutput* output);
    /// Drops the output at once, without an end-of-stream element; a mixed buffer waiting for
    /// room in it is dropped.
    void removeOutput();
    /// One end-of-stream element is sent, then the output is dropped; returns once that is done,
    /// so that the output is no longer touched afterwards (at most kEndWait). The mixing thread
    /// sends it; a mixed buffer waiting for room is dropped; a reader that is gone leaves the end
    /// element waiting until removeOutput() or stop() (the wait here ends after kEndWait). Without
    /// a mixing thread (never started, or stopped) the caller sends it, waiting at most kEndWait
    /// for room; stop() sends one still asked for.
    void resetOutput();
    /// How long resetOutput() waits for the end element to be sent.
    static constexpr std::chrono::milliseconds kEndWait{5000};

    /// Computes the period and starts the mixing thread, running.
    void start();
    void play();
    void pause();
    /// Posts a stop and joins the mixing thread; no onDrained follows.
    void stop();
    void flush();
    /// `stream` was seeked: the engine drops the sound it holds back from it (the Source's
    /// re-chunked input, the output a Rate or Tempo of its list or of the master lists holds, a
    /// pass under way), keeping every Source and setting; the stream's own elements are not
    /// touched unless `emptyStream` (then the mixing thread, their reader, drops them too).
    /// Returns once the mixing thread has done so (at most `wait`), or at once on the mixing
    /// thread itself (done before its next pass) or without one. Performed once the clock runs.
    void discard(std::shared_ptr<Wk::common::SoundQue> stream, std::chrono::milliseconds wait,
                 bool emptyStream = false);
    void postOperation(std::unique_ptr<DJOperation> op);
    /// Waits until the mixing thread, waiting for input, has found `stream` empty: what it took
    /// from the stream before then has been mixed and handed to the output (the sound a Rate or
    /// Tempo holds back excepted). True then; false once `wait` has passed, and at once without a
    /// mixing thread or on it. One caller at a time (the owner's thread).
    bool waitMixed(const Wk::common::SoundQue* stream, std::chrono::milliseconds wait);

    /// Microseconds per mixed buffer (set by start()).
    int64_t period() const { return period_; }
    /// The clock in use.
    int64_t clock() const;
    /// Microseconds the pipe sleeps after results 1 and 3 (4000 by default, for playback; 0 for
    /// mixing offline, see above).
    void setPipeSleepUs(int64_t us) { pipe_.setSleepUs(us); }
    bool running() const { return thread_.joinable(); }
    const std::string& threadName() const { return threadName_; }

private:
    void onProcess();
    void perform(std::unique_ptr<DJOperation>& op);
    void applyOperation(DJOperation& op);
    /// Applies the unit operations due, in order; of the Rate and Tempo changes to one unit only
    /// the latest.
    void applyUnitOperations();
    void onFlush();
    void onReset();
    void deliver(Wk::common::SoundElement* buffer);
    /// Sends the end element asked for by resetOutput(), if still asked for. `mixingThread`
    /// false: the caller's thread, waiting for room at most kEndWait.
    void sendEndOfStream(bool mixingThread);
    void advanceClock();
    void wake();
    void idleWait(uint64_t seenWakes, bool opsWaiting, int64_t clock);
    /// A pass waits for input: ends waitMixed() when its stream is empty. Mixing thread.
    void reportWaitingForInput();

    std::thread thread_;
    std::atomic<bool> mixing_{false};  ///< the mixing thread runs (from start() to the end of stop())
    std::mutex endMutex_;               ///< with endCond_: resetOutput() waits for its end element
    std::condition_variable endCond_;
    std::atomic<std::thread::id> mixingThread_{};
    std::atomic<uint64_t> discardsPosted_{0};  ///< discard() tickets handed out
    uint64_t discardsDone_ = 0;                ///< under endMutex_: the last ticket performed
    const Wk::common::SoundQue* mixWatch_ = nullptr;  ///< under endMutex_: the stream waitMixed() waits for
    uint64_t mixWatchesDone_ = 0;                     ///< under endMutex_: waitMixed() calls ended by the mix
    std::atomic<bool> watching_{false};               ///< mixWatch_ is set (read without the lock)
    std::string threadName_ = "wk.dj.mixing";
    std::mutex wakeMutex_;
    std::condition_variable wakeCond_;
    uint64_t wakes_ = 0;  ///< under wakeMutex_: posts and output changes so far
    std::mutex outputMutex_;
    DJCallback* callback_ = nullptr;
    Wk::common::SoundStreamOutput* output_ = nullptr;        ///< under outputMutex_
    std::atomic<Wk::common::SoundStreamOutput*> wakeTarget_{nullptr};  ///< to interrupt its obtain
    Wk::common::SoundBufferDescriptor format_;
    int64_t period_ = 0;
    Wk::common::LockFreeStack<std::unique_ptr<DJOperation>> controlOps_;
    MixedList mixed_;
    APUPipe pipe_;
    uint32_t state_ = kDJStopped;  ///< mixing thread only (start sets it before the thread)
    std::atomic<uint32_t> outputState_{0};  ///< 0 none, 1 detach requested, 2 attached
    std::unordered_map<uint32_t, std::weak_ptr<APU>> registry_;
    std::mutex opsMutex_;
    Wk::common::LockFreeStack<std::shared_ptr<Source>> pendingSources_;
    Wk::common::LockFreeStack<std::unique_ptr<DJOperation>> unitOps_;
    std::atomic<uint32_t> sourceCount_{0};
    std::atomic<int64_t>* externalClock_ = nullptr;
    std::atomic<int64_t> ownClock_{-1};
    bool dropQueued_ = false;  ///< a reset drops the rest of the control operations
    std::atomic<bool> detaching_{false};  ///< removeOutput under way: deliver nothing more
    std::atomic<bool> stopping_{false};   ///< stop under way: deliver nothing more
    std::atomic<bool> finishing_{false};  ///< resetOutput under way: deliver nothing more
};

}  // namespace Wk::dj
