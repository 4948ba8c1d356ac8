// Wk::AudioFilter: the sound stage of a transcode job, between one file decoder at a time and the
// recorder's sound queue.
//
// Towards the file decoder it is the sound output (SoundStreamOutput): the decoder writes every
// buffer into the filter's one input element and commits it. Towards the recorder it is the sound
// input (RecorderSoundInput). It resamples with libswresample into the recorder queue's format and
// writes buffers of exactly 1024 samples, stamped from one count of samples that runs on across the
// job's elements (plus the base offset, 0 in a job), so the sound has neither a hole nor an overlap
// at a join.
//
// Each element gives exactly its range's length of sound at the output rate: every decoded buffer
// is placed by its timestamp at sample precision (what lies before the range start or repeats what
// was placed is dropped, a hole is filled with silence), what runs past the range end is cut, and a
// sound that ends early, starts late or is missing (finishElement() for a file without sound) is
// made up with silence. The element's fade-out tail goes to a fade store and is blended sample by
// sample, linearly, into the next element's start. Samples short of a whole buffer at an element's
// end lead the next element's first buffer; only the element marked last pads its final partial
// buffer with silence and puts the end item on the recorder's queue. A recorder queue whose slots
// hold fewer than 1024 samples is refused at attach.
//
// Threading: no thread of its own. commit runs on the decoder's thread, attach/finish/detach on
// the recorder's, the setters and finishElement on the group decoder's caller or the decode thread
// that ends an element; a recursive mutex serialises them. Waiting for a recorder slot ends at
// cancel() or detach().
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
    /// Ready for the next element: the fade-out becomes the fade-in; the running sample count and
    /// the samples waiting for a whole buffer are kept.
    void reset();
    /// The element's range in its file, microseconds. A range with end > start clears the ended flag.
    void setRange(int64_t start, int64_t end);
    void setFade(int64_t fadeOut);
    /// Time of the first output sample (0 in a job).
    void setBaseOffset(int64_t us);
    /// The element's sound is over (its decoder ended, or its file has none): what it did not give
    /// up to its length is silence; the last element then ends the stream. Harmless twice.
    void finishElement();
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
    /// Samples per plane, one vector per output plane.
    struct Planes {
        std::vector<uint8_t> p[2];
    };

    void process(Wk::common::SoundElement& in, bool& endNow, int32_t& error, int64_t& progressUs);
    int makeResampler();
    /// Converts `samples` input samples (null planes: silence) and places them.
    int convert(const uint8_t* const* planes, int samples, int64_t& progressUs);
    /// Places converted samples at the element's next positions: cut at its length, kept for the
    /// fade-out, blended with the previous element's tail, or staged for output.
    int place(const uint8_t* const* planes, int64_t samples, int64_t& progressUs);
    /// Writes every whole buffer staged.
    int emitStaged(int64_t& progressUs);
    void end(int64_t& progressUs);
    Wk::common::SoundElement* obtainOutput();
    int planeCount() const;
    int planeBytes(int64_t samples) const;
    int64_t elementSamples() const;
    int64_t samplesOf(int64_t us) const;
    void appendSilence(Planes& to, int64_t& count, int64_t samples) const;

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
    std::vector<uint8_t> zeros_;  ///< silent input, for holes in the element's sound

    platform::av::SwrContextPtr swr_;
    int bytesPerSample_ = 0;
    Planes converted_;

    // The element: samples placed (output rate) and input samples consumed (input rate).
    int64_t placed_ = 0;
    int64_t consumed_ = 0;

    // Staged output waiting for a whole buffer; runs on across elements.
    Planes staged_;
    int64_t stagedSamples_ = 0;

    // Cross-fade: the previous element's tail (read) and this element's (written).
    Planes fadeInStore_, fadeOutStore_;
    int64_t fadeInStored_ = 0, fadeOutStored_ = 0;
    int64_t fadeOut_ = 0, fadeIn_ = 0;

    int64_t outSamples_ = 0;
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
