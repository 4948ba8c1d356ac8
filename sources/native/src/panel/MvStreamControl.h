// MvStreamControl: plays an MV package over the camera preview. A switch reads the package
// ("config.json", panel/resource/parseEffect.h), posts its filters and animated effects as render
// operations stamped with the preview's media clock, and decodes each overlay video with its own
// Wk::decoder::Decoder fed by a Wk::muxer::Demuxer; each video's picture queue becomes one video
// of an MV layer (MergeView) of the canvas. The tick, once per frame, replays the package's
// keyframe animations and timed effects. When every overlay video has its first picture, the
// OnMvPlayStartedCallback learns the music file and its duration.
//
// Layer keys: the k-th video of a merge code gets code + k (video index k of that layer). At most
// three distinct merge codes (the canvas has three MV layers) and four videos per code (a layer
// blends four) are played; further overlay videos are skipped (logged).
//
// Threading: switchMV, stop, resume, restart, setCallback and startExtraNext on the preview's
// caller thread; tick on the render thread (it may run while a switch replaces the package: the
// lists they share are locked). The start event comes on a decoder thread, under the control's
// mutex: the callback must not call back into the preview's MV functions.
//
// Ownership: the render facade and the clock belong to the preview and outlive the control; the
// control owns its streams (demuxer, decoder, callback) and the package data it copied; the MV
// callback is its caller's (see <mivora/native/preview.h>). A stop waits at most a second for the canvas to drop the MV layers; the destructor
// (run on the render thread by the preview's destroy) does not wait.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <mivora/native/preview.h>

#include "decoder/Decoder.h"
#include "decoder/DecoderCallback.h"
#include "muxer/Demuxer.h"
#include "panel/resource/parseEffect.h"
#include "render/RenderOperation.h"

class KorvaRenderer;
class PreviewAnimationClock;

class MvStreamControl;

struct MvStream;

/// A filter effect of the package played at times relative to the animations' start.
struct MvTimedEffect {
    int64_t start = 0;     ///< us
    int64_t duration = 0;  ///< us
    int32_t code = 0;      ///< filter-effect code (16, 32, 48, 64)
};

class MvStreamControl {
public:
    /// Slot 0 (picture queue ready) hands the stream's queue to the canvas as an MV layer video
    /// and counts the stream as started; the other slots do nothing.
    class MVDecoderCallback final : public Wk::decoder::DecoderCallback {
    public:
        MVDecoderCallback(MvStreamControl* control, MvStream* stream) : control_(control), stream_(stream) {}
        virtual ~MVDecoderCallback() = default;
        void onImageQueue(std::shared_ptr<Wk::common::ImageQue> queue) override;
        void onSoundQueue(std::shared_ptr<Wk::common::SoundQue>) override {}
        void onError(int) override {}
        void onFirstOutput() override;
        void onFinished() override {}
        void onThreadExit() override {}

    private:
        MvStreamControl* control_;
        MvStream* stream_;
    };

    /// Filter-effect codes.
    static constexpr int32_t kCodeFilter = 1;
    static constexpr int32_t kCodeAnimation = 2;
    static constexpr uint32_t kFirstViewId = 18;
    static constexpr uint32_t kViewIdLimit = 4096;
    /// Distinct merge codes per MV (the canvas's MV layers) and videos per layer.
    static constexpr size_t kMaxMergeCodes = 3;
    static constexpr uint32_t kMaxLayerVideos = 4;
    /// How long a stop waits for the canvas to drop the MV layers.
    static constexpr int kClearWaitMs = 1000;
    /// Decoding runs this far ahead of the media clock (us).
    static constexpr int64_t kDecodeLead = 80000;
    static constexpr int64_t kQueueDuration = 800000;

    /// `render` and `clock` belong to the preview and outlive the control.
    MvStreamControl(KorvaRenderer* render, PreviewAnimationClock* clock, uint32_t cameraViewId);
    /// Stops a running MV without waiting for the canvas, then deletes the MV callback.
    ~MvStreamControl();
    MvStreamControl(const MvStreamControl&) = delete;
    MvStreamControl& operator=(const MvStreamControl&) = delete;

    /// Stops the running MV and starts the one in `dir` (null only stops, 0). Answers 0, -1 when
    /// an overlay video cannot be opened or decoded (what started before it keeps playing until
    /// the next stop), or kEditMvConfigParseFailed for a package that cannot be read.
    int switchMV(const char* dir, bool needupdate);
    /// Posts what is due at the clock's time (render thread, before each render step).
    void tick();
    /// Drops the MV layers, effects and animations and releases every decoder; waits up to a
    /// second for the canvas to execute the clear.
    void stop();
    /// Clears the clock's paused flag while an MV is active.
    void resume();
    /// Plays the active MV again from its start: videos from their first frame, animations and
    /// timed effects from the next tick.
    void restart();
    /// Takes ownership of `callback`; the previous one is deleted.
    void setCallback(OnMvPlayStartedCallback* callback);
    /// Starts the stream at the current position (and those starting with it), seeking to `ts`.
    void startExtraNext(bool flag, long long ts);

    /// True while an MV plays (or is paused).
    bool active() const { return tick_.load() != -1; }
    OnMvPlayStartedCallback* callback() const;

    // Inspection (tests).
    /// The layer keys of the streams, in start order.
    std::vector<uint32_t> layerKeys() const;
    size_t streamCount() const { return streams_.size(); }
    size_t animationCount() const;
    uint32_t lastViewId() const { return nextViewId_.load(); }

    /// The filter-effect code of `name` (0 when not in the table).
    static int32_t effectCode(const std::string& name);
    /// The view id after `id`: id + 1 below 4096, else 18.
    static uint32_t followingViewId(uint32_t id) { return id + 1 < kViewIdLimit ? id + 1 : kFirstViewId; }

private:
    /// Set once by the canvas when it has executed the clear; shared with the completion so a
    /// late completion touches only this.
    struct ClearSignal {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };

    void stopStreams(bool waitForCanvas);
    int startStreams();
    int addStream(MvStream& stream);
    void onFirstPicture(const MvStream& stream, std::shared_ptr<Wk::common::ImageQue> queue);
    void onRestarted(MvStream& stream);
    uint32_t takeViewId();
    void postEffect(uint32_t kind, int64_t start, int64_t duration);
    void postTimedEffects(int64_t now);
    void playAnimation(const MvAnimation& animation, int64_t now, int64_t offset);
    void postFilter(const MvFilter& filter, const std::string& dir);
    void post(std::unique_ptr<korva::render::RenderOperation> record);

    KorvaRenderer* render_;
    PreviewAnimationClock* clock_;
    uint32_t cameraViewId_;

    // Caller thread.
    size_t currentStream_ = 0;
    std::vector<std::unique_ptr<MvStream>> streams_;
    std::vector<uint32_t> mergeCodes_;  ///< seen merge codes, in order of first appearance
    int64_t startTime_ = 0;

    std::atomic<uint32_t> nextViewId_{kFirstViewId};
    std::atomic<int64_t> tick_{-1};

    // Shared by the caller thread and the tick.
    mutable std::mutex listMutex_;
    std::vector<MvAnimation> animations_;
    std::vector<MvTimedEffect> timedEffects_;
    std::vector<int64_t> lastStarts_;

    // Shared with the decoder threads (start event).
    mutable std::mutex mutex_;
    uint32_t startedStreams_ = 0;
    uint32_t expectedStreams_ = 0;
    bool startAnnounced_ = false;
    std::string musicName_;
    std::string musicDir_;
    int64_t musicDuration_ = -1;
    bool needUpdate_ = true;
    OnMvPlayStartedCallback* callback_ = nullptr;  ///< not owned
};

/// One overlay video of an MV.
struct MvStream {
    std::string path;
    int64_t orderKey = 0;
    int64_t startTime = 0;  ///< us; 0 for every stream a switch creates
    int64_t duration = 0;   ///< us; 0 stands for the file's duration
    int64_t fileStartTime = 0;
    int64_t fileDuration = 0;
    uint32_t mode = 0;      ///< merge code in bits 8-15, the video's index in its effect in bits 0-7
    uint32_t layerKey = 0;  ///< merge code + the video's index in its layer
    uint32_t audio = 0;     ///< decode the sound instead (never set by a switch)
    std::unique_ptr<Wk::muxer::Demuxer> demuxer;
    std::unique_ptr<Wk::decoder::Decoder> decoder;
    std::unique_ptr<MvStreamControl::MVDecoderCallback> callback;
    /// Set by a restart until the stream's first picture after the seek is queued.
    std::atomic<bool> restartPending{false};

    uint32_t mergeCode() const { return mode & 0xFF00u; }
};
