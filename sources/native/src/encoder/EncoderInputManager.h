// EncoderInputManager: owns the two input queues of one Encoder run and decides, each time the
// Encoder's worker asks, which item is encoded next: a picture or a 1024-sample sound buffer.
//
// It interleaves the streams by time, caps pictures to the frame-rate grid (a picture earlier
// than the next grid point, or not later than the last one, is dropped), regenerates sound times
// from a running sample count (only the first sound item's pts is used), can substitute silence
// for missing or muted sound without running ahead of the pictures, ends the sound stream when it
// runs more than maxDiffUs ahead of the pictures, and reports the recorded duration through a
// progress function (at least 100001 us apart, plus a final value at destruction). The pictures
// the grid drops are counted and logged with the run's total at destruction. In silence
// mode the sound's end item is held back until the silence has reached the last picture of a
// picture stream that has ended, so a muted recording's sound lasts as long as its pictures.
//
// Threading: producers write into the queues from their own threads (one producer per queue);
// nextFrame(), releaseFrame() and destruction are called only by the Encoder's worker thread, the
// queues' one consumer. The progress function is called on that thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "common/SemQue.h"

namespace Wk::encoder {

/// The image and sound queues of a run; either may be absent. Owned by the input manager.
struct EncoderInputQueues {
    common::ImageQue* image = nullptr;
    common::SoundQue* sound = nullptr;
};

/// Frame types handed to the worker.
enum EncoderFrameType : int32_t {
    kFrameNone = 0,
    kFrameSound = 32,
    kFrameSoundEnd = 48,
    kFramePicture = 64,
    kFramePictureEnd = 80,
    kFrameBothEnded = 112,
};

/// One item handed to the worker: a sound item or a picture, and its type.
struct EncoderFrame {
    common::SoundElement* sound = nullptr;
    common::ImageElement* image = nullptr;
    int32_t type = kFrameNone;
};

class EncoderInputManager {
public:
    /// `imageSlots` 0 means no picture stream, `soundSlots` 0 no sound stream. The remaining
    /// values are used only for the streams that are on. Builds the silent buffer when sound is on.
    EncoderInputManager(int32_t imageSlots, uint32_t width, uint32_t height, uint32_t imageFormat, int32_t soundSlots,
                        uint32_t sampleRate, uint32_t channels, uint32_t sampleFormat);
    /// Destroys the queues, then reports the final duration (see the header note).
    ~EncoderInputManager();
    EncoderInputManager(const EncoderInputManager&) = delete;
    EncoderInputManager& operator=(const EncoderInputManager&) = delete;

    /// Builds the queues of the streams that are on (a stream without slots counts as ended).
    void createQueues();
    bool hasQueues() const { return queuesCreated_; }
    EncoderInputQueues* queues() { return &pair_; }

    /// Picture rate of the grid; fps >= 1.
    void setFrameRate(int32_t fps);
    void setMaxDiff(int64_t us) { maxDiffUs_ = us; }
    void setSilenceMode(bool on) { silenceMode_ = on; }
    void setProgress(std::function<void(int64_t)> progress) { progress_ = std::move(progress); }

    /// The next item to encode, or null when none can be had now (the worker sleeps and asks
    /// again). The item stays in its queue until releaseFrame().
    EncoderFrame* nextFrame();
    /// Gives the item of the last frame back to its queue.
    void releaseFrame();

    int64_t lastVideoPtsUs() const { return lastVideoPtsUs_; }
    int64_t nextSoundPtsUs() const { return nextSoundPtsUs_; }
    int64_t soundBufferUs() const { return soundBufferUs_; }
    /// Pictures handed out for encoding, and pictures dropped by the frame-rate grid, so far.
    int64_t picturesTaken() const { return picturesTaken_; }
    int64_t picturesDroppedByRate() const { return picturesDroppedByRate_; }
    const common::SoundElement* silentBuffer() const { return silent_ ? &silent_->element : nullptr; }

private:
    bool fetchPicture();
    bool fetchSound();
    bool takeSilence();
    bool takeSound(common::SoundElement* item, bool cut);
    bool handOut(common::SoundElement* item);
    uint32_t filledSound() const;

    std::unique_ptr<common::SemQue<common::ImageBufferDescriptor>> imageQueue_;
    std::unique_ptr<common::SemQue<common::SoundBufferDescriptor>> soundQueue_;
    EncoderInputQueues pair_;
    bool queuesCreated_ = false;

    int32_t frameType_ = kFrameNone;
    int64_t lastProgressUs_ = -1;
    int64_t lastVideoPtsUs_ = -1;
    int64_t nextSoundPtsUs_ = -1;
    int64_t firstSoundPtsUs_ = -1;
    int64_t firstVideoPtsUs_ = -1;
    int64_t soundBufferUs_ = 0;
    int64_t maxDiffUs_ = 86400000000LL;
    bool videoEnded_ = false;
    bool soundEnded_ = false;
    int32_t fps_ = 0;
    int64_t nextVideoAllowedUs_ = -1;
    int32_t frameIntervalUs_ = 0;
    int64_t picturesTaken_ = 0;
    int64_t picturesDroppedByRate_ = 0;

    struct Silent {
        common::SoundElement element;
        std::unique_ptr<uint8_t[]> block;
    };
    std::unique_ptr<Silent> silent_;

    // Configuration.
    int32_t imageSlots_;
    uint32_t imageFormat_, width_, height_;
    int32_t soundSlots_;
    uint32_t sampleFormat_, channels_, sampleRate_;

    std::function<void(int64_t)> progress_;
    EncoderFrame frame_;
    bool silenceMode_ = false;
    common::SoundElement* heldSoundEnd_ = nullptr;  ///< silence mode: the sound's end item, taken aside
};

}  // namespace Wk::encoder
