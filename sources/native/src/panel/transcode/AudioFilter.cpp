/*
 * Resamples decoded sound to the format of the output queue, trims or pads it to the element's
 * range, cross-fades neighbouring elements and sends it on in buffers of fixed size. A buffer
 * filled through tryObtain and handed over by commit goes through process, convert, place and
 * emitStaged; end drains the resampler and pads the rest. State is kept under one recursive mutex,
 * while the cancel and detach flags are set without it to release a waiting commit. Between
 * elements call reset first and then setFade, setRange and create, since reset marks the element
 * as ended and forgets the input format.
 */
#include "panel/transcode/AudioFilter.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/Log.h"
#include "common/WkErrorCode.h"

using Wk::common::SoundBufferDescriptor;
using Wk::common::SoundElement;

namespace Wk {
namespace {

// Pause between two attempts to get an output slot. It bounds how late a waiting commit notices a
// cancel or detach.
constexpr auto kSoundSlotPoll = std::chrono::milliseconds(1);

AVSampleFormat AvFormatOf(uint32_t code) {
    static constexpr AVSampleFormat kMap[] = {AV_SAMPLE_FMT_U8,  AV_SAMPLE_FMT_S16,  AV_SAMPLE_FMT_S32,  AV_SAMPLE_FMT_FLT,
                                              AV_SAMPLE_FMT_U8P, AV_SAMPLE_FMT_S16P, AV_SAMPLE_FMT_S32P, AV_SAMPLE_FMT_FLTP};
    // The table is indexed by the descriptor's format code: 0 to 3 are interleaved and 4 to 7 the
    // planar forms in the same order. Any other code becomes NONE, which attach and makeResampler
    // refuse.
    return code < 8 ? kMap[code] : AV_SAMPLE_FMT_NONE;
}

constexpr int64_t kSilenceChunk = 4096;  // samples of silence converted or placed at a time

/// Cross-fades `frames` sample frames of `values` values each: the stored tail fades out while the
/// current sound fades in, by weight (first + i) / length for frame i.
template <typename T>
void BlendSamples(uint8_t* current, const uint8_t* stored, int64_t frames, int values, int64_t first, int64_t length) {
    T* cur = reinterpret_cast<T*>(current);
    const T* old = reinterpret_cast<const T*>(stored);
    for (int64_t f = 0; f < frames; ++f) {
        // With a length of 100, frame 25 gets weight 0.25, so a stored 1000 and a current 2000 mix
        // to 1250.
        const double w = std::clamp(static_cast<double>(first + f) / static_cast<double>(length), 0.0, 1.0);
        for (int v = 0; v < values; ++v) {
            const int64_t i = f * values + v;
            // A null stored pointer leaves a at zero, which is silence for these signed and float
            // types. The memcpy calls let the byte buffers have any alignment.
            T a{}, b;
            if (old) std::memcpy(&a, old + i, sizeof a);
            std::memcpy(&b, cur + i, sizeof b);
            const T mixed = static_cast<T>(static_cast<double>(a) * (1.0 - w) + static_cast<double>(b) * w);
            std::memcpy(cur + i, &mixed, sizeof mixed);
        }
    }
}

void BlendU8(uint8_t* current, const uint8_t* stored, int64_t frames, int values, int64_t first, int64_t length) {
    for (int64_t f = 0; f < frames; ++f) {
        const double w = std::clamp(static_cast<double>(first + f) / static_cast<double>(length), 0.0, 1.0);
        for (int v = 0; v < values; ++v) {
            const int64_t i = f * values + v;
            // Unsigned samples rest at 128, so both sides are centred before they are weighted and
            // shifted back afterwards. At weight 0.25 a stored 228 and a current 28 give 75 - 25 =
            // 50, written as 178.
            const double a = (stored ? stored[i] : 128) - 128.0, b = current[i] - 128.0;
            current[i] = static_cast<uint8_t>(static_cast<int>(a * (1.0 - w) + b * w) + 128);
        }
    }
}

bool IsU8(uint32_t code) { return AvFormatOf(code) == AV_SAMPLE_FMT_U8 || AvFormatOf(code) == AV_SAMPLE_FMT_U8P; }

}  // namespace

AudioFilter::AudioFilter() = default;

AudioFilter::~AudioFilter() { stop(); }

// ---- RecorderSoundInput ----

void AudioFilter::attach(Wk::common::SoundQue* queue) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    // The old queue is dropped before the new one is checked, so a refused queue does not leave
    // the former one in use.
    outQ_ = nullptr;
    refused_ = false;
    if (!queue) return;
    const SoundBufferDescriptor& d = queue->descriptor();
    const AVSampleFormat fmt = AvFormatOf(d.format);
    const int needed = fmt == AV_SAMPLE_FMT_NONE || d.channels == 0
                           ? -1
                           : av_samples_get_buffer_size(nullptr, static_cast<int>(d.channels), kSamplesPerBuffer, fmt, 1);
    // Interleaved or planar, stereo S16 needs 1024 x 2 x 2 = 4096 bytes in a slot. The limit of
    // two channels matches the two-entry plane arrays used throughout this code.
    if (needed < 0 || d.totalBytes < static_cast<uint32_t>(needed) || d.channels > 2) {
        // Every buffer written holds 1024 samples: a smaller slot would be overrun.
        WK_LOG("audio filter output que capacity not enough\n");
        refused_ = true;
        detached_ = false;  // a commit then reports that there is no usable queue
        return;
    }
    outQ_ = queue;
    // The descriptor is copied and outlives detach, because the sample and byte arithmetic below
    // depends on it.
    outDesc_ = d;
    bytesPerSample_ = static_cast<int>(Wk::common::BytesPerSample(static_cast<int32_t>(d.format)));
    detached_ = false;
}

void AudioFilter::finish() {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (!outQ_) return;
    // This may wait for a free slot. A null answer means that the filter was cancelled or detached
    // meanwhile, and then no end item is written.
    if (SoundElement* e = obtainOutput()) {
        e->eos = true;
        e->samples = 0;
        outQ_->commit();
    }
}

void AudioFilter::detach() {
    detached_ = true;  // first: a commit waiting for a slot gives up and lets go of the lock
    std::lock_guard<std::recursive_mutex> lock(mu_);
    outQ_ = nullptr;
}

// ---- SoundStreamOutput ----

void AudioFilter::create(uint32_t /*capacity*/, const SoundBufferDescriptor& descriptor) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    inDesc_ = descriptor;
    haveInDesc_ = true;
    // One block holds both planes, the second directly behind the first. in_ points into it, so
    // the pointers must be set again whenever the block is reallocated.
    inBlock_.assign(size_t(descriptor.plane0Bytes) + descriptor.plane1Bytes, 0);
    in_.data[0] = inBlock_.data();
    in_.data[1] = descriptor.plane1Bytes ? inBlock_.data() + descriptor.plane0Bytes : nullptr;
    in_.eos = false;
    in_.samples = kSamplesPerBuffer;
}

SoundElement* AudioFilter::tryObtain() {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (!haveInDesc_ || cancelled_.load()) return nullptr;
    // There is a single input element, handed out each time. It can be refilled after commit
    // because commit uses up its samples before it returns.
    return &in_;
}

// Does the work under the lock but collects the outcome in locals, so the callbacks run after the
// lock is released and cannot block other threads that need the filter.
void AudioFilter::commit() {
    bool endNow = false;
    int32_t error = 0;
    int64_t progressUs = -1;
    {
        std::lock_guard<std::recursive_mutex> lock(mu_);
        if (cancelled_.load() || failed_) return;
        if (!outQ_) {
            if (detached_.load()) return;  // the recorder let go: nothing more is written
            WK_LOG("audio filter init swr failed\n");
            // Setting failed_ makes later commits return at the top, so this error is reported
            // once until reset clears the flag.
            failed_ = true;
            error = static_cast<int32_t>(WkErrorCode::Report(WkErrorCode::kNoAudioDescription));
        } else {
            process(in_, endNow, error, progressUs);
            // A failed conversion sets failed_ without an error code, so the code is supplied
            // here. A failed resampler setup has already filled in its own.
            if (failed_.load() && error == 0)
                error = static_cast<int32_t>(WkErrorCode::Report(WkErrorCode::kAudioTranscodeFailed));
        }
        in_.eos = false;
    }
    FilterCallback* cb = callback_.load();
    if (!cb) return;
    if (error != 0) cb->filterError(error);
    // progressUs stays at -1 when no full buffer went out, and then there is nothing to report.
    if (progressUs >= 0 && reportProgress_ && !cancelled_.load()) cb->progress(progressUs);
    if (endNow) {
        cb->endCheck();
        cb->exitCheck();
    }
}

int AudioFilter::planeCount() const { return Wk::common::IsPlanar(static_cast<int32_t>(outDesc_.format)) ? static_cast<int>(outDesc_.channels) : 1; }

int AudioFilter::planeBytes(int64_t samples) const {
    // Bytes within one plane: 1024 samples of stereo S16 take 4096 bytes interleaved, but 2048 in
    // each plane when planar.
    const int perSample = Wk::common::IsPlanar(static_cast<int32_t>(outDesc_.format))
                              ? bytesPerSample_
                              : bytesPerSample_ * static_cast<int>(outDesc_.channels);
    return static_cast<int>(samples * perSample);
}

int64_t AudioFilter::samplesOf(int64_t us) const {
    // 500000 us at 44100 Hz are 22050 samples. Zero and negative times count as none.
    return us > 0 ? av_rescale(us, static_cast<int64_t>(outDesc_.sampleRate), 1000000) : 0;
}

// A negative start counts as 0, so the range -1 to 1000000 lasts one second. An empty or unset
// range has no samples.
int64_t AudioFilter::elementSamples() const { return end_ > start_ ? samplesOf(end_ - std::max<int64_t>(start_, 0)) : 0; }

void AudioFilter::appendSilence(Planes& to, int64_t& count, int64_t samples) const {
    for (int p = 0; p < planeCount(); ++p) {
        // The plane is first cut to count, so the second resize fills exactly the new part with
        // silence: 128 for U8, 0 otherwise.
        to.p[p].resize(size_t(planeBytes(count)));
        to.p[p].resize(size_t(planeBytes(count + samples)), IsU8(outDesc_.format) ? 128 : 0);
    }
    count += samples;
}

int AudioFilter::makeResampler() {
    const AVSampleFormat inFmt = AvFormatOf(inDesc_.format);
    const AVSampleFormat outFmt = AvFormatOf(outDesc_.format);
    if (inFmt == AV_SAMPLE_FMT_NONE || outFmt == AV_SAMPLE_FMT_NONE || inDesc_.channels == 0 || inDesc_.sampleRate == 0)
        return -1;
    AVChannelLayout inLayout, outLayout;
    av_channel_layout_default(&inLayout, static_cast<int>(inDesc_.channels));
    av_channel_layout_default(&outLayout, static_cast<int>(outDesc_.channels));
    SwrContext* ctx = nullptr;
    int rv = swr_alloc_set_opts2(&ctx, &outLayout, outFmt, static_cast<int>(outDesc_.sampleRate), &inLayout, inFmt,
                                 static_cast<int>(inDesc_.sampleRate), 0, nullptr);
    // The resampler keeps its own copies of the layouts, so the local ones can be released whether
    // or not the call succeeded.
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (rv < 0 || !ctx) return -1;
    // swr_ takes ownership before the init, so the reset on failure frees the context and the next
    // buffer will not find a half-made one.
    swr_.reset(ctx);
    if (swr_init(ctx) < 0) {
        swr_.reset();
        return -1;
    }
    return 0;
}

// Places one input buffer by its timestamp. consumed_ counts input samples since the range start,
// while placed_ counts output samples; the two differ when the rates do and must not be mixed.
void AudioFilter::process(SoundElement& in, bool& endNow, int32_t& error, int64_t& progressUs) {
    if (in.eos) {
        end(progressUs);
        endNow = true;
        return;
    }
    if (ended_.load()) return;  // the element has all its sound
    if (!swr_ && makeResampler() != 0) {
        WK_LOG("audio filter init swr failed\n");
        failed_ = true;
        error = static_cast<int32_t>(WkErrorCode::Report(WkErrorCode::kNoAudioDescription));
        return;
    }
    // Where this buffer belongs in the element, in input samples. The decoder stamps whole
    // microseconds, so a sample either way is the same place.
    const int64_t rate = inDesc_.sampleRate;
    // With a start of 500000 and 48000 Hz, a pts of 1000000 belongs at sample 24000. A buffer from
    // before the start gets a negative place.
    const int64_t at = av_rescale(in.pts - std::max<int64_t>(start_, 0), rate, 1000000);
    int64_t skip = 0;
    if (at > consumed_ + 1) {
        // A late start or a hole: silence up to this buffer (no further than the element's end).
        const int64_t length = av_rescale(end_ - std::max<int64_t>(start_, 0), rate, 1000000);
        // With 1024 consumed, a buffer at 3000 and a long element, the hole is 1976 samples. If
        // the element is 2000 long, it is cut to 2001 - 1024 = 977, so a timestamp far ahead
        // cannot cause endless silence.
        int64_t hole = std::min(at, std::max(length, consumed_) + 1) - consumed_;
        // consumed_ jumps to the buffer's place even when the hole was shortened, so the samples
        // below are counted from the right position.
        consumed_ = at;
        while (hole > 0 && !ended_.load()) {
            const int64_t n = std::min(hole, kSilenceChunk);
            if (convert(nullptr, static_cast<int>(n), progressUs) != 0) return;
            hole -= n;
        }
    } else if (at < consumed_ - 1) {
        // Before the range start, or over sound already placed.
        skip = consumed_ - at;
    }
    // With 1000 consumed and a buffer at 900, the first 100 samples are left out. A buffer that
    // lies wholly in the past has skip >= samples and is dropped.
    if (!ended_.load() && skip < in.samples) {
        const bool planar = Wk::common::IsPlanar(static_cast<int32_t>(inDesc_.format));
        // Bytes from one sample to the next within a plane: interleaved data steps over all
        // channels, planar data over one value.
        const int64_t stride = int64_t{Wk::common::BytesPerSample(static_cast<int32_t>(inDesc_.format))} *
                               (planar ? 1 : int64_t{inDesc_.channels});
        const uint8_t* planes[2] = {in.data[0] ? in.data[0] + skip * stride : nullptr,
                                    in.data[1] ? in.data[1] + skip * stride : nullptr};
        const int64_t n = in.samples - skip;
        consumed_ += n;
        if (convert(planes, static_cast<int>(n), progressUs) != 0) return;
    }
    // A full element ends here without waiting for the decoder's end mark. Later sound for it is
    // ignored because ended_ is set.
    if (!ended_.load() && placed_ >= elementSamples()) {
        end(progressUs);
        endNow = true;
    }
}

// Null planes ask for silence, and then samples must not exceed kSilenceChunk, the size of the
// prepared block. Silence goes through the resampler like sound, so what it holds back stays in
// order.
int AudioFilter::convert(const uint8_t* const* planes, int samples, int64_t& progressUs) {
    const uint8_t* inPlanes[2] = {nullptr, nullptr};
    if (planes) {
        inPlanes[0] = planes[0];
        inPlanes[1] = planes[1];
    } else {
        // Silence in the input's format.
        const size_t bytes = size_t(kSilenceChunk) * Wk::common::BytesPerSample(static_cast<int32_t>(inDesc_.format)) *
                             std::max<uint32_t>(inDesc_.channels, 1);
        if (zeros_.size() < bytes) zeros_.assign(bytes, IsU8(inDesc_.format) ? 128 : 0);
        inPlanes[0] = inPlanes[1] = zeros_.data();
    }
    // swr_get_out_samples gives an upper bound that includes samples still held inside. An error
    // counts as 0, and 16 samples are added as a margin.
    const int room = std::max(swr_get_out_samples(swr_.get(), samples), 0) + 16;
    for (int p = 0; p < planeCount(); ++p)
        if (converted_.p[p].size() < size_t(planeBytes(room))) converted_.p[p].resize(size_t(planeBytes(room)));
    uint8_t* outPlanes[2] = {converted_.p[0].data(), planeCount() > 1 ? converted_.p[1].data() : nullptr};
    const int n = swr_convert(swr_.get(), outPlanes, room, inPlanes, samples);
    if (n < 0) {
        failed_ = true;
        return -1;
    }
    const uint8_t* out[2] = {outPlanes[0], outPlanes[1]};
    return place(out, n, progressUs);
}

// Cuts converted sound at the fade limits and sorts the pieces into the staged output or the
// stored tail. For a length of 48000 and a fade-out of 12000 the tail begins at 36000: with 35500
// placed, a block of 1000 puts 500 samples into staged_ and 500 into fadeOutStore_. Whatever lies
// beyond the length is dropped.
int AudioFilter::place(const uint8_t* const* planes, int64_t samples, int64_t& progressUs) {
    const int64_t length = elementSamples();
    const int64_t fadeOutFrom = std::max<int64_t>(0, length - samplesOf(fadeOut_));
    const int64_t fadeInUntil = samplesOf(fadeIn_);
    const int values = Wk::common::IsPlanar(static_cast<int32_t>(outDesc_.format)) ? 1 : static_cast<int>(outDesc_.channels);
    int64_t i = 0;
    while (i < samples && placed_ < length) {
        const int64_t p = placed_;
        if (p >= fadeOutFrom) {
            // The tail: kept for the next element's fade-in.
            const int64_t take = std::min(samples - i, length - p);
            for (int k = 0; k < planeCount(); ++k) {
                auto& store = fadeOutStore_.p[k];
                const size_t at = size_t(planeBytes(fadeOutStored_));
                store.resize(at + size_t(planeBytes(take)));
                if (planes[k]) std::memcpy(store.data() + at, planes[k] + planeBytes(i), size_t(planeBytes(take)));
            }
            // The tail counts as placed although it is not sent in this element. It is heard
            // later, mixed under the start of the next one.
            fadeOutStored_ += take;
            placed_ += take;
            i += take;
            continue;
        }
        // The piece ends where the tail begins, so no iteration has to serve both stores.
        const int64_t take = std::min(samples - i, fadeOutFrom - p);
        for (int k = 0; k < planeCount(); ++k) {
            auto& staged = staged_.p[k];
            const size_t at = size_t(planeBytes(stagedSamples_));
            staged.resize(at + size_t(planeBytes(take)));
            if (planes[k]) std::memcpy(staged.data() + at, planes[k] + planeBytes(i), size_t(planeBytes(take)));
            if (p < fadeInUntil) {
                // The start: blended with the previous element's tail (silence where it had none).
                const int64_t frames = std::min(take, fadeInUntil - p);
                const bool have = p < fadeInStored_;
                // The previous tail may be shorter than the fade. With a fade of 1000, a tail of
                // 600 and p at 500, a piece of 300 mixes 100 frames with the tail and 200 with
                // silence.
                const int64_t kept = have ? std::min(frames, fadeInStored_ - p) : 0;
                const uint8_t* old = have ? fadeInStore_.p[k].data() + planeBytes(p) : nullptr;
                uint8_t* cur = staged.data() + at;
                const auto blend = [&](uint8_t* c, const uint8_t* o, int64_t n, int64_t first) {
                    switch (AvFormatOf(outDesc_.format)) {
                    case AV_SAMPLE_FMT_U8: case AV_SAMPLE_FMT_U8P: BlendU8(c, o, n, values, first, fadeInUntil); break;
                    case AV_SAMPLE_FMT_S16: case AV_SAMPLE_FMT_S16P: BlendSamples<int16_t>(c, o, n, values, first, fadeInUntil); break;
                    case AV_SAMPLE_FMT_S32: case AV_SAMPLE_FMT_S32P: BlendSamples<int32_t>(c, o, n, values, first, fadeInUntil); break;
                    default: BlendSamples<float>(c, o, n, values, first, fadeInUntil); break;
                    }
                };
                if (kept > 0) blend(cur, old, kept, p);
                // The weight continues at p + kept, so the fade runs on evenly where the stored
                // tail stops.
                if (frames > kept) blend(cur + planeBytes(kept), nullptr, frames - kept, p + kept);
            }
        }
        stagedSamples_ += take;
        placed_ += take;
        i += take;
    }
    return emitStaged(progressUs);
}

// Waits for a free slot while the caller holds mu_. The two flags are read in each round because
// cancel and detach set them without the lock; otherwise a full queue that nobody empties would
// block for good.
SoundElement* AudioFilter::obtainOutput() {
    for (;;) {
        if (!outQ_ || cancelled_.load() || detached_.load()) return nullptr;
        if (SoundElement* e = outQ_->tryObtain()) return e;
        std::this_thread::sleep_for(kSoundSlotPoll);
    }
}

int AudioFilter::emitStaged(int64_t& progressUs) {
    const AVRational us{1, 1000000}, rate{1, static_cast<int>(outDesc_.sampleRate)};
    int64_t offset = 0;
    int rv = 0;
    // Full buffers alone leave here. The remainder stays staged and reset does not clear it, so
    // the next element's sound follows without a gap.
    while (stagedSamples_ - offset >= kSamplesPerBuffer) {
        SoundElement* slot = obtainOutput();
        if (!slot) {
            rv = -1;
            break;
        }
        for (int p = 0; p < planeCount(); ++p)
            std::memcpy(slot->data[p], staged_.p[p].data() + planeBytes(offset), size_t(planeBytes(kSamplesPerBuffer)));
        // The time comes from the running total, so rounding does not add up: at 48000 Hz the
        // second and third buffers start at 21333 and 42667, where adding 21333 twice would give
        // 42666.
        const int64_t pts = baseOffset_.load() + av_rescale_q(outSamples_, rate, us);
        outSamples_ += kSamplesPerBuffer;
        slot->pts = pts;
        slot->samples = kSamplesPerBuffer;
        slot->eos = false;
        outQ_->commit();
        runningEnd_ = baseOffset_.load() + av_rescale_q(outSamples_, rate, us);
        progressUs = pts;
        offset += kSamplesPerBuffer;
    }
    // The sent part is removed in one step after the loop. If the wait for a slot was given up,
    // the unsent samples stay staged.
    if (offset > 0) {
        for (int p = 0; p < planeCount(); ++p) {
            auto& staged = staged_.p[p];
            staged.erase(staged.begin(), staged.begin() + planeBytes(offset));
        }
        stagedSamples_ -= offset;
    }
    return rv;
}

// Completes the element once; a second call returns at the top. Without a queue or after a failure
// nothing is written, but the element is still marked as ended.
void AudioFilter::end(int64_t& progressUs) {
    if (ended_.load()) return;
    if (outQ_ && !failed_.load()) {
        // What the resampler still holds, then silence up to the element's length.
        if (swr_) {
            for (;;) {
                const int room = std::max(swr_get_out_samples(swr_.get(), 0), 0) + 16;
                for (int p = 0; p < planeCount(); ++p)
                    if (converted_.p[p].size() < size_t(planeBytes(room))) converted_.p[p].resize(size_t(planeBytes(room)));
                uint8_t* outPlanes[2] = {converted_.p[0].data(), planeCount() > 1 ? converted_.p[1].data() : nullptr};
                // Null input makes the resampler give out what it holds, until it returns 0.
                const int n = swr_convert(swr_.get(), outPlanes, room, nullptr, 0);
                if (n <= 0) break;
                const uint8_t* out[2] = {outPlanes[0], outPlanes[1]};
                if (place(out, n, progressUs) != 0) break;
            }
        }
        const int64_t length = elementSamples();
        if (placed_ < length) {
            Planes silence;
            int64_t count = 0;
            appendSilence(silence, count, std::min(kSilenceChunk, length - placed_));
            const uint8_t* planes[2] = {silence.p[0].data(), planeCount() > 1 ? silence.p[1].data() : nullptr};
            while (placed_ < length) {
                // The same silent block is placed repeatedly and goes through place like sound, so
                // a short element still gets its full tail and fade-in. The count shrinks in the
                // last round to hit the length exactly.
                if (place(planes, std::min(count, length - placed_), progressUs) != 0) break;
            }
        }
        // Other elements leave their partial buffer staged for the next one; filling it up there
        // would put a gap between them.
        if (lastElement_) {
            // The final partial buffer, filled up with silence, then the end item.
            if (const int64_t rest = stagedSamples_ % kSamplesPerBuffer; rest > 0)
                appendSilence(staged_, stagedSamples_, kSamplesPerBuffer - rest);
            // With 300 samples staged, 724 of silence complete the buffer that this call sends.
            emitStaged(progressUs);
            if (SoundElement* e = obtainOutput()) {
                e->eos = true;
                e->samples = 0;
                // The end item carries the time at which the last sent buffer stops.
                e->pts = runningEnd_.load();
                outQ_->commit();
            }
        }
    }
    ended_ = true;
}

// Ends the element from outside the input path, with the same padding and callbacks as an end
// mark. It does nothing if the element has already ended, failed or been cancelled.
void AudioFilter::finishElement() {
    bool endNow = false;
    int64_t progressUs = -1;
    {
        std::lock_guard<std::recursive_mutex> lock(mu_);
        if (ended_.load() || cancelled_.load() || failed_.load()) return;
        end(progressUs);
        endNow = true;
    }
    FilterCallback* cb = callback_.load();
    if (!cb) return;
    if (progressUs >= 0 && reportProgress_ && !cancelled_.load()) cb->progress(progressUs);
    if (endNow) {
        cb->endCheck();
        cb->exitCheck();
    }
}

// ---- setters ----

void AudioFilter::reset() {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    // Sound is ignored from here until setRange gives a range that is not empty.
    ended_ = true;
    swr_.reset();
    placed_ = consumed_ = 0;
    // This element's tail is what the next one fades in from.
    fadeInStore_ = std::move(fadeOutStore_);
    // The count has to move together with the store, since place uses it to decide how much of the
    // tail can be read.
    fadeInStored_ = fadeOutStored_;
    fadeOutStore_ = Planes();
    fadeOutStored_ = 0;
    // The next element fades in over the length this one faded out. This reads fadeOut_, so
    // setFade for the next element has to come after reset.
    fadeIn_ = fadeOut_;
    // tryObtain answers null until create describes the new input, so nobody writes into the block
    // cleared below.
    haveInDesc_ = false;
    inBlock_.clear();
    in_ = SoundElement();
    in_.data[0] = in_.data[1] = nullptr;
    failed_ = false;
}

void AudioFilter::setRange(int64_t start, int64_t end) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    start_ = start;
    end_ = end;
    if (end > start) ended_ = false;
}

void AudioFilter::setFade(int64_t fadeOut) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    // Takes effect twice: as the tail of the current element, and through reset as the fade-in of
    // the next.
    fadeOut_ = fadeOut;
}

void AudioFilter::setBaseOffset(int64_t us) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    baseOffset_ = us;
    // Samples already sent still count, so the end time is the new offset plus their duration.
    // Before a queue is attached the rate may be 0, and the division is avoided.
    runningEnd_ = us + (outDesc_.sampleRate ? av_rescale(outSamples_, 1000000, outDesc_.sampleRate) : 0);
}

void AudioFilter::setLastElement(bool last) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    lastElement_ = last;
}

// Takes no lock on purpose: a commit waiting for a slot holds it, and this flag is what makes that
// commit give up.
void AudioFilter::cancel() { cancelled_ = true; }

void AudioFilter::stop() {
    // This must come before the lock, or stop could wait for a commit that is itself waiting for a
    // slot.
    cancel();
    std::lock_guard<std::recursive_mutex> lock(mu_);
    reset();
    // Cleared after reset, because reset has just moved the last tail into the fade-in store.
    fadeInStore_ = fadeOutStore_ = Planes();
    fadeInStored_ = fadeOutStored_ = 0;
    fadeIn_ = fadeOut_ = 0;
    staged_ = converted_ = Planes();
    stagedSamples_ = 0;
    outSamples_ = 0;
    baseOffset_ = 0;
    runningEnd_ = 0;
    start_ = end_ = -1;
    lastElement_ = true;
}

}  // namespace Wk
