// Encoder: turns raw pictures and PCM sound from its two input queues into H.264 and AAC packets
// pushed into a PktStreamOutput (the Muxer).
//
// A run: set the parameter keys (EncoderParams.h), setCallback, setOutput, init() (builds the
// encoders and the input manager, configures the output's streams, returns the input queues),
// start() (starts the worker thread). Producers then fill the queues; the run ends normally once
// the worker has taken an end item on every stream it encodes (on_encoder_info, the final
// on_duration, on_exit(0)), or at stop() (on_encoder_info, on_exit(1); frames inside the encoders
// are lost), or on a failure (on_error(code), no on_exit). An output that could not finish the
// file at the end markers (its trailer, a write before it or its close failed) makes the normal
// end a failure: on_error(kOutputFileOpenFailed). Every end deletes the encoders and the
// input manager (its queues with it) and puts both parameter tables back to their defaults.
//
// Threading: setParam, setStreams, enableSilentAudio, setFrameMaxDiff, setCallback, setOutput,
// init and start are called from one controlling thread and not while a worker runs (the recorder
// serialises them). stop() may be called from any thread at any time; it does not wait. Every
// EncoderCallback operation runs on the worker thread ("wk.encoder"); the worker is the only
// consumer of the input queues. The destructor stops a worker that still runs and waits for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "common/PktStreamOutput.h"
#include "encoder/AudioEncoder.h"
#include "encoder/EncoderCallback.h"
#include "encoder/EncoderInputManager.h"
#include "encoder/EncoderParams.h"
#include "encoder/VideoEncoder.h"

namespace Wk::encoder {

class Encoder {
public:
    /// Largest accepted picture side.
    static constexpr uint32_t kMaxSide = 8192;

    Encoder();
    ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    /// Keys 0-11 go to the video table, 12-16 to the audio table. Returns 0, or -1 (logged, nothing
    /// stored) for a key outside 0-16.
    int setParam(int32_t key, uint32_t value);
    /// The stored value of `key` (0 for a key outside 0-16).
    uint32_t param(int32_t key) const;
    void setStreams(bool audioOn, bool videoOn);
    /// Silence stands in for missing sound: audio on, video as last chosen by setStreams.
    void enableSilentAudio();
    void setFrameMaxDiff(int64_t us) { frameMaxDiffUs_ = us; }
    /// The colour description the video stream is tagged with (H.273 codes; 2 unspecified).
    void setColour(int32_t primaries, int32_t transfer, int32_t matrix) {
        videoParams_.colourPrimaries = primaries;
        videoParams_.colourTransfer = transfer;
        videoParams_.colourMatrix = matrix;
    }
    void setCallback(EncoderCallback* callback) { callback_.store(callback); }
    void setOutput(common::PktStreamOutput* output) {
        output_ = output;
        outputSet_ = true;
    }

    /// Builds the run; the input queues, or null after reporting the failure: kEncoderUnusable (no
    /// stream, or no output), kVideoInputParamsInvalid (video values), kAudioInputParamsInvalid (audio values),
    /// kVideoEncoderOpenFailed,
    /// kAudioEncoderOpenFailed (no audio encoder for key 12), kEncoderCalledTwice (a worker still runs).
    EncoderInputQueues* init();
    /// 0, or kEncoderCalledTwice (reported) when already running or not initialised.
    int start();
    /// Asks the worker to end at its next loop pass; 0.
    int stop();

    bool running() const { return workerAlive_.load(); }
    /// True on the worker thread of the current (or last) run.
    bool isWorkerThread() const;
    /// Stops a worker that still runs and waits for it to end (its last callbacks included).
    /// Must not be called from the worker itself.
    void shutdown();
    /// The input manager of the current run (null between runs). For the worker's users only.
    EncoderInputManager* inputManager() { return inputManager_.get(); }

private:
    void workerMain();
    int dispatch(EncoderFrame* frame);
    void init_input_queue();
    void reset();
    void endNormally();
    void endStopped();
    void endFailed(int result);
    void joinWorker();

    std::thread workerThread_;
    bool audioEnded_ = false;
    bool videoEnded_ = false;
    bool outputSet_ = false;
    common::PktStreamOutput* output_ = nullptr;
    EncoderInputQueues* inputQueues_ = nullptr;
    std::unique_ptr<VideoEncoder> videoEncoder_;
    std::unique_ptr<AudioEncoder> audioEncoder_;
    int64_t frameMaxDiffUs_ = 86400000000LL;
    std::atomic<uint8_t> stopFlag_{0};
    const VideoParams* activeVideoParams_ = nullptr;
    const AudioParams* activeAudioParams_ = nullptr;
    VideoParams videoParams_;
    AudioParams audioParams_;
    bool audioOn_ = true;
    bool videoOn_ = true;
    bool silentAudio_ = false;
    bool audioChoice_ = true;
    bool videoChoice_ = true;
    int32_t imageQueueCount_ = 15;
    std::atomic<EncoderCallback*> callback_{nullptr};
    std::unique_ptr<EncoderInputManager> inputManager_;
    std::atomic<bool> workerAlive_{false};   ///< the worker may still use the members
    std::atomic<bool> workerEnding_{false};  ///< the worker is in one of its three ends
};

}  // namespace Wk::encoder
