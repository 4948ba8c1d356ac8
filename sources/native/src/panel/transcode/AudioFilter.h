// Wk::AudioFilter: the sound stage of a transcode job, between one file decoder at a time and the
// recorder's sound queue.
//
// Towards the file decoder it is the sound output (SoundStreamOutput): the decoder writes every
// buffer into the filter's one input element and commits it. Towards the recorder it is the sound
// input (RecorderSoundInput). It keeps sound inside the element's time range, at the sample: each
// buffer is placed by its stamp from the range's start, what lies before the start (or repeats
// sound already taken) is cut off, a stretch no buffer covers (a sound that begins after the range
// does, a hole) is silence, and the element ends at the range's last sample. It resamples it with
// libswresample into the recorder queue's format, cuts it into buffers of exactly 1024 samples
// stamped from the count of samples written (plus the element's base offset), keeps the element's
// fade-out tail in a fade store and blends the next element's start with it. Only the element
// marked last pads its final partial buffer with silence and puts the end item on the recorder's
// queue. A recorder queue whose slots hold fewer than 1024 samples is refused at attach.
//
// Threading: no thread of its own. commit runs on the decoder's thread, attach/finish/detach on
// the recorder's, the setters on the group decoder's caller between elements; a recursive mutex
// serialises them. Waiting for a recorder slot ends at cancel() or detach().
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "common/SharedQueOutput.h"
#include "platform/av/AvHandles.h"
#include "panel/RecorderCallback.h"
#include "panel/transcode/FilterCallback.h"

namespace Wk {

class AudioFilter final : public RecorderSoundInput, public Wk::common::SoundStreamOutput {
public:
    static constexpr int32_t kSamplesPerBuffer = 1024;

    AudioFilter();
    ~AudioFilter() override;
    AudioFilter(const AudioFilter&) = delete;
    AudioFilter& operator=(const AudioFilter&) = delete;

    // RecorderSoundInput.
    void attach(Wk::common::SoundQue* queue) override;
    void finish() override;
    void detach() override;

    // SoundStreamOutput (the decoder side).
    /// 0 once cancelled or failed: the decoder then holds its sound back.
    uint32_t freeCount() const override { return cancelled_.load() || failed_.load() ? 0 : 10000; }
    void adopt(std::shared_ptr<Wk::common::SoundQue>) override {}
    void create(uint32_t capacity, const Wk::common::SoundBufferDescriptor& descriptor) override;
    Wk::common::SoundElement* tryObtain() override;
    Wk::common::SoundElement* obtain() override { return tryObtain(); }
    void commit() override;
    void wakeProducer() override {}
    bool isOpen() const override { return true; }

    // Setters used by the group decoder.
    void reset();
    /// A range with end > start clears the ended flag.
    void setRange(int64_t start, int64_t end);
    void setFade(int64_t fadeOut);
    void setBaseOffset(int64_t us);
    void setLastElement(bool last);
    /// Progress from the sound (used when the job has no pictures).
    void setReportProgress(bool on) { reportProgress_ = on; }
    void setFilterCallback(FilterCallback* callback) { callback_.store(callback); }
    int64_t runningEnd() const { return runningEnd_.load(); }
    bool ended() const { return ended_.load(); }
    /// Nothing more is written; a commit waiting for a recorder slot gives up.
    void cancel();
    /// Ready for a new run after cancel() or stop().
    void rearm() { cancelled_ = false; }
    /// cancel() and back to the constructed state.
    void stop();

    /// True when the last attach refused its queue.
    bool refused() const { return refused_; }

private:
    void process(Wk::common::SoundElement& in, bool& endNow, int32_t& error, int64_t& progressUs);
    /// Takes the part of `in` that lies in the range, at its place (see the top of the file).
    void placeBuffer(Wk::common::SoundElement& in, bool& endNow, int64_t& progressUs);
    /// Resamples `samples` input samples and writes every whole buffer; -1 when it stopped
    /// (a resampler failure sets feedError_).
    int feed(const uint8_t* const* planes, int samples, int64_t& progressUs);
    int feedSilence(int64_t samples, int64_t& progressUs);
    /// Bytes from one input sample to the next in a plane.
    size_t inputStep() const;
    int makeResampler();
    int emit(const uint8_t* const* planes, int offset, int64_t& progressUs);
    void blend(uint8_t* const* planes, int64_t t);
    void store(const uint8_t* const* planes, int offset);
    void end();
    Wk::common::SoundElement* obtainOutput();
    int planeCount() const;
    int planeBytes(int samples) const;

    std::recursive_mutex mu_;
    std::atomic<FilterCallback*> callback_{nullptr};

    int64_t start_ = -1, end_ = -1;
    Wk::common::SoundQue* outQ_ = nullptr;
    Wk::common::SoundBufferDescriptor outDesc_;
    Wk::common::SoundBufferDescriptor inDesc_;
    bool haveInDesc_ = false;
    bool refused_ = false;

    Wk::common::SoundElement in_;
    std::vector<uint8_t> inBlock_;

    // Converted samples waiting for a full buffer (one vector per output plane).
    std::vector<uint8_t> pending_[2];
    int pendingSamples_ = 0;
    platform::av::SwrContextPtr swr_;
    int bytesPerSample_ = 0;

    std::vector<uint8_t> fadeStore_;
    size_t fadeWrite_ = 0;  ///< bytes written
    size_t fadeRead_ = 0;   ///< bytes read
    int64_t fadeOut_ = 0, fadeIn_ = 0;

    int64_t outSamples_ = 0;
    int64_t inTaken_ = 0;      ///< input samples of this element taken (silence included)
    int32_t feedError_ = 0;    ///< a failure of feed() in the commit under way
    std::atomic<int64_t> baseOffset_{0};
    std::atomic<int64_t> runningEnd_{0};
    std::atomic<bool> ended_{true};
    std::atomic<bool> failed_{false};
    bool lastElement_ = true;
    bool reportProgress_ = false;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> detached_{true};
};

}  // namespace Wk
