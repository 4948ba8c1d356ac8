// AudioInterface: the native audio panel. It mixes background music (a file source) with
// microphone sound pushed by the caller and delivers the mix to a recorder through the
// recorder's sound input: the recorder attaches its sound queue (the pushed sound not yet mixed
// is dropped, the mix's clock starts at 0 and the mix plays), finish() ends the stream with one end-of-stream element (clock back to
// -1: nothing is mixed until the next attach), detach() drops the queue without one. It plays
// nothing itself. Entry functions: <mivora/native/audio.h>.
//
// pause() while a recording takes the mix first lets the mix take the microphone sound already
// queued (at most kPauseMixWait, usually a few milliseconds): a recording stopped just after
// its last buffers keeps them, however late the mixing thread runs.
//
// Threading: as AudioProcess; attach/finish/detach come from the recorder's thread and take
// the engine's output lock. The recorder's queue must outlive finish()/detach().
#pragma once

#include <atomic>
#include <chrono>

#include "common/SoundQueOutput.h"
#include "panel/AudioProcess.h"
#include "panel/RecorderCallback.h"

class AudioInterface final : public AudioProcess, public RecorderSoundInput {
public:
    /// How long pause() waits for the queued microphone sound to be mixed.
    static constexpr std::chrono::milliseconds kPauseMixWait{200};

    AudioInterface();
    ~AudioInterface() override;

    void pause() override;

    // RecorderSoundInput.
    void attach(Wk::common::SoundQue* queue) override;
    void finish() override;
    void detach() override;

    int64_t clock() const { return clock_.load(); }

private:
    Wk::common::SoundQueOutput queueOutput_;
    std::atomic<int64_t> clock_{-1};
};
