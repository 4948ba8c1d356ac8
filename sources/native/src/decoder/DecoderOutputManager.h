// DecoderOutputManager: between a Decoder's codec decoders and its two output queues.
//
// It makes the queues on the first frame of each kind, copies or converts every decoded picture
// into a picture element (full-range pictures become video range), resamples every sound frame
// into S16 / 44100 Hz / mono buffers of exactly 1024 samples whose timestamps follow each other
// without a gap (each buffer's pts is the previous one's plus 1024 samples; the last real chunk
// of a stream or window is filled up with silence, except at a loop, where the next pass's sound
// follows it in the same buffer; a hole of up to kMaxSilentGap in the source becomes silence), applies the play window and the timestamp offsets, keeps a missing
// stream alive with black pictures or silence, announces queues and the first output to its
// DecoderOutputCallback (the Decoder), and queues the end-of-stream elements.
//
// Threading: the setters and reset() are called before the decode thread runs (or from it).
// push() runs on whichever thread calls Decoder::onFrame (a hardware codec's output thread, or the
// decode thread); every public operation takes the one mutex, so push, the end sequence and the
// resets never overlap. Callbacks are made with the mutex held, on the pushing thread: they must
// not call back into this manager. pictureRoom()/soundRoom() read the queues' free counts, which
// may be stale by the time they are used (the queues have one producer, one consumer).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/BufferDescriptor.h"
#include "common/SharedQueOutput.h"
#include "decoder/DecoderCallback.h"
#include "decoder/SoundConversion.h"
#include "decoder/WkDecoder.h"

namespace Wk::decoder {

class DecoderOutputManager {
public:
    static constexpr int64_t kDefaultQueueDuration = 300000;
    static constexpr int64_t kNoCap = 86400000000LL;
    static constexpr uint32_t kOutRate = 44100;
    static constexpr uint32_t kOutChannels = 1;
    static constexpr int32_t kOutFormat = Wk::common::kSampleFormatS16;
    static constexpr uint32_t kSamplesPerBuffer = 1024;
    static constexpr int64_t kBlackFrameDuration = 50000;
    static constexpr uint32_t kBlackSize = 360;
    /// Longest hole in the sound that is filled with silence; a longer one is a jump in the
    /// source's timestamps, which the output follows.
    static constexpr int64_t kMaxSilentGap = 10000000;

    DecoderOutputManager();
    ~DecoderOutputManager();
    DecoderOutputManager(const DecoderOutputManager&) = delete;
    DecoderOutputManager& operator=(const DecoderOutputManager&) = delete;

    // Settings (stores).
    /// Where queues are made; a null argument leaves that stream unwanted.
    void setOutput(Wk::common::ImageStreamOutput* image, Wk::common::SoundStreamOutput* sound);
    /// Streams the Decoder decodes; a positive duration sizes the queues.
    void setStreams(bool video, bool audio, int64_t queueDurationUs);
    /// Every picture queued as I420 of video range, whatever its decoded layout; a picture of a
    /// layout that cannot be converted fails its push with WkErrorCode::kVideoFormatUnsupported
    /// (unconvertedFormat() then names it).
    void setOutputI420(bool on);
    /// The name of the picture layout a push could not convert; empty while none failed. Takes
    /// a lock of its own: callable from the manager's callbacks.
    std::string unconvertedFormat() const;
    void setPtsOffset(int64_t us);
    void setClockBase(int64_t us);
    void setRotation(int32_t degrees);
    /// No video stream: black pictures follow the sound.
    void setPadVideo(bool on);
    /// No usable audio stream: silence follows the pictures.
    void setAudioOff(bool on);
    /// Sound is output only up to this length (microseconds).
    void setAudioCap(int64_t us);

    /// From Decoder::start: both queue announcements pending; stores the callback.
    void reset(DecoderOutputCallback* callback);
    /// From a seek: the play window [start, end) (end -1 = open), first output re-armed; pictures
    /// stop at its end, and a sound that starts late in it runs that much past it. A loop's
    /// next pass (`nextPass`) keeps the sound of the pass before that did not fill a buffer yet:
    /// the new pass's first sample follows its last one, and the window's clock starts that much
    /// earlier.
    void setWindow(int64_t start, int64_t end, bool nextPass = false);
    /// Looping: the end of a window leaves its last partial buffer for the next pass.
    void setLooping(bool on);

    /// One decoded frame (Decoder::onFrame). 0 when queued or dropped by design; kFrameQueueFull
    /// when the picture queue has no free slot, or when the frame is stale (the callback's
    /// frameStale(), checked under the mutex, so no stale frame is written after a setWindow); -1 when no queue or sound element could be had; -3 for an unknown
    /// frame type; a conversion failure reports
    /// through onError and returns its code.
    int push(DecodedFrame* frame);

    /// True without a picture queue, else more than 2 free slots.
    bool pictureRoom() const;
    /// True without a sound queue, else free slots minus 2 greater than the reserve.
    bool soundRoom() const;

    /// End sequence, step 1: silence up to the play length. 0 when done, 1 when the queue ran out
    /// of room first (call again), -1 when no element could be had.
    int padAudio();
    /// End sequence, step 2: the end-of-stream elements. 0 when done, -1 to try again later.
    int finish();
    /// After finish(): drops the queues, forgets the outputs given by setOutput, frees the
    /// resampler; the next frames make new queues (announced again).
    void clear();
    /// From Decoder::release: clear() and every per-file setting back to its default.
    void releaseFormats();

    // Read-only views for tests and the Decoder.
    /// Pictures are wanted and none was queued since the last clear(): no picture queue was made,
    /// so no end item can follow them.
    bool noPictureQueued() const;
    int64_t windowStart() const;
    int64_t windowEnd() const;
    uint32_t reserve() const;

private:
    bool videoWanted() const { return outVideo_ && streamVideo_; }
    bool audioWanted() const { return outAudio_ && streamAudio_; }
    bool soundCapped() const;
    bool pictureRoomLocked() const;
    bool soundRoomLocked() const;
    int64_t windowStartOrZero() const { return windowStart_ < 0 ? 0 : windowStart_; }
    int64_t playLength() const;

    int makePictureQueue(const DecodedFrame& frame);
    int makeSoundQueue(const DecodedFrame& frame);
    void makeSilentSoundQueue(uint32_t capacity);
    void makeBlackPictureQueue();
    void announceImageQueue();
    void announceSoundQueue();
    int writePicture(DecodedFrame& frame);
    int writeSound(DecodedFrame& frame);
    /// Resamples the frame and appends the result to pending_. 0, or -1 on failure.
    int convertSound(const DecodedFrame& frame);
    /// Output-clock time of the sample `samples` after the clock's start.
    int64_t clockAt(int64_t samples) const;
    /// Starts the output clock at `at` unless it runs.
    void startClock(int64_t at);
    /// Queues one buffer from pending_ (filled up with silence). False when no element was free.
    bool queueSoundBuffer();
    /// Queues every whole buffer in pending_; -1 when the queue ran out of elements (the rest stays).
    int queueFullSoundBuffers();
    /// Queues what is left in pending_, filled up with silence; -1 when no element was free.
    int flushPendingSound();
    int fillPicture(const DecodedFrame& frame, Wk::common::ImageElement& element);
    int padSilence(int64_t length);
    int addBlackPictures(int64_t untilPts);
    void firstOutput();
    std::shared_ptr<Wk::common::ImageQue> imageQueue() const;
    std::shared_ptr<Wk::common::SoundQue> soundQueue() const;

    mutable std::mutex mu_;
    mutable std::mutex unconvertedMu_;
    std::string unconverted_;  ///< under unconvertedMu_
    DecoderOutputCallback* callback_ = nullptr;

    // Where queues live: the outputs given by setOutput, or the manager's own holders.
    Wk::common::SharedImageQueOutput ownImage_;
    Wk::common::SharedSoundQueOutput ownSound_;
    Wk::common::ImageStreamOutput* imageOut_ = &ownImage_;
    Wk::common::SoundStreamOutput* soundOut_ = &ownSound_;
    bool outVideo_ = true, outAudio_ = true;        ///< from setOutput (null = unwanted)
    bool streamVideo_ = true, streamAudio_ = true;  ///< from setStreams

    int64_t queueDuration_ = kDefaultQueueDuration;  ///< sizes the queues
    int64_t ptsOffset_ = 0, clockBase_ = 0;          ///< added to every output timestamp
    int32_t rotation_ = 0;                           ///< copied into the picture descriptor
    bool outputI420_ = false;
    bool padVideo_ = false;
    bool audioOff_ = false;
    int64_t audioCap_ = kNoCap;
    int64_t bufferDuration_ = 23000;  ///< one sound buffer; recomputed when the sound queue is made
    uint32_t reserve_ = 2;            ///< sound buffers one decoded frame may need, plus one
    uint32_t maxOutSamples_ = kSamplesPerBuffer;

    // Running state.
    int64_t windowStart_ = -1, windowEnd_ = -1;  ///< play window; -1 = open
    /// Where the pictures end: the window's end as set (a late sound moves only the sound's end).
    int64_t picturesEnd_ = -1;
    bool videoEnded_ = false, audioEnded_ = false;
    bool firstOutputPending_ = true;
    bool announceImage_ = true, announceSound_ = true;
    bool imageEndMarked_ = false;     ///< the picture queue's end element is queued
    uint64_t pictureCount_ = 0, soundCount_ = 0;
    int64_t lastVideoPts_ = 0, lastVideoDuration_ = 0;
    int64_t audioClock_ = 0;          ///< timestamp of the last sound buffer, without offsets
    bool audioClockSet_ = false;      ///< a sound buffer was queued since the window was set
    int64_t audioProduced_ = 0;       ///< microseconds of sound queued in this window
    int64_t producedSamples_ = 0;     ///< the same in samples
    int64_t clockStart_ = 0;          ///< time of the first buffer of this window (no offsets)
    int64_t clockSamples_ = 0;        ///< samples queued since clockStart_
    bool clockRunning_ = false;
    std::vector<int16_t> pending_;    ///< converted samples not yet in a buffer
    bool looping_ = false;  ///< see setLooping()
    bool shiftEndOnFirstSound_ = true;
    std::optional<Wk::common::ImageBufferDescriptor> imageDesc_;
    std::optional<Wk::common::SoundBufferDescriptor> soundDesc_;
    SoundConversion conversion_;
    bool sizeWarned_ = false;
};

}  // namespace Wk::decoder
