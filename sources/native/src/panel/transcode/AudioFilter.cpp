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

constexpr auto kSoundSlotPoll = std::chrono::milliseconds(1);

AVSampleFormat AvFormatOf(uint32_t code) {
    static constexpr AVSampleFormat kMap[] = {AV_SAMPLE_FMT_U8,  AV_SAMPLE_FMT_S16,  AV_SAMPLE_FMT_S32,  AV_SAMPLE_FMT_FLT,
                                              AV_SAMPLE_FMT_U8P, AV_SAMPLE_FMT_S16P, AV_SAMPLE_FMT_S32P, AV_SAMPLE_FMT_FLTP};
    return code < 8 ? kMap[code] : AV_SAMPLE_FMT_NONE;
}

template <typename T>
void BlendSamples(uint8_t* current, const uint8_t* stored, size_t count, double w) {
    T* cur = reinterpret_cast<T*>(current);
    const T* old = reinterpret_cast<const T*>(stored);
    for (size_t i = 0; i < count; ++i) {
        T a, b;
        std::memcpy(&a, old + i, sizeof a);
        std::memcpy(&b, cur + i, sizeof b);
        const T mixed = static_cast<T>(static_cast<double>(a) * (1.0 - w) + static_cast<double>(b) * w);
        std::memcpy(cur + i, &mixed, sizeof mixed);
    }
}

void BlendU8(uint8_t* current, const uint8_t* stored, size_t count, double w) {
    for (size_t i = 0; i < count; ++i) {
        const double a = stored[i] - 128.0, b = current[i] - 128.0;
        current[i] = static_cast<uint8_t>(static_cast<int>(a * (1.0 - w) + b * w) + 128);
    }
}

}  // namespace

AudioFilter::AudioFilter() = default;

AudioFilter::~AudioFilter() { stop(); }

// ---- RecorderSoundInput ----

void AudioFilter::attach(Wk::common::SoundQue* queue) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    outQ_ = nullptr;
    refused_ = false;
    if (!queue) return;
    const SoundBufferDescriptor& d = queue->descriptor();
    const AVSampleFormat fmt = AvFormatOf(d.format);
    const int needed = fmt == AV_SAMPLE_FMT_NONE || d.channels == 0
                           ? -1
                           : av_samples_get_buffer_size(nullptr, static_cast<int>(d.channels), kSamplesPerBuffer, fmt, 1);
    if (needed < 0 || d.totalBytes < static_cast<uint32_t>(needed) || d.channels > 2) {
        // Every buffer written holds 1024 samples: a smaller slot would be overrun.
        WK_LOG("audio filter output que capacity not enough\n");
        refused_ = true;
        detached_ = false;  // a commit then reports that there is no usable queue
        return;
    }
    outQ_ = queue;
    outDesc_ = d;
    detached_ = false;
}

void AudioFilter::finish() {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (!outQ_) return;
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
    inBlock_.assign(size_t(descriptor.plane0Bytes) + descriptor.plane1Bytes, 0);
    in_.data[0] = inBlock_.data();
    in_.data[1] = descriptor.plane1Bytes ? inBlock_.data() + descriptor.plane0Bytes : nullptr;
    in_.eos = false;
    in_.samples = kSamplesPerBuffer;
}

SoundElement* AudioFilter::tryObtain() {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (!haveInDesc_ || cancelled_.load()) return nullptr;
    return &in_;
}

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
            failed_ = true;
            error = static_cast<int32_t>(WkErrorCode::Report(WkErrorCode::kNoAudioDescription));
        } else {
            process(in_, endNow, error, progressUs);
        }
        in_.eos = false;
    }
    FilterCallback* cb = callback_.load();
    if (!cb) return;
    if (error != 0) cb->filterError(error);
    if (progressUs >= 0 && reportProgress_ && !cancelled_.load()) cb->progress(progressUs);
    if (endNow) {
        cb->endCheck();
        cb->exitCheck();
    }
}

int AudioFilter::planeCount() const { return Wk::common::IsPlanar(static_cast<int32_t>(outDesc_.format)) ? static_cast<int>(outDesc_.channels) : 1; }

int AudioFilter::planeBytes(int samples) const {
    const int perSample = Wk::common::IsPlanar(static_cast<int32_t>(outDesc_.format))
                              ? bytesPerSample_
                              : bytesPerSample_ * static_cast<int>(outDesc_.channels);
    return samples * perSample;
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
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (rv < 0 || !ctx) return -1;
    swr_.reset(ctx);
    if (swr_init(ctx) < 0) {
        swr_.reset();
        return -1;
    }
    bytesPerSample_ = static_cast<int>(Wk::common::BytesPerSample(static_cast<int32_t>(outDesc_.format)));
    pendingSamples_ = 0;
    for (auto& p : pending_) p.assign(size_t(planeBytes(kSamplesPerBuffer * 4)), 0);
    return 0;
}

void AudioFilter::process(SoundElement& in, bool& endNow, int32_t& error, int64_t& progressUs) {
    if (in.eos) {
        end();
        endNow = true;
        return;
    }
    if (ended_.load()) return;  // past this element's end
    if (!swr_ && makeResampler() != 0) {
        WK_LOG("audio filter init swr failed\n");
        failed_ = true;
        error = static_cast<int32_t>(WkErrorCode::Report(WkErrorCode::kNoAudioDescription));
        return;
    }
    feedError_ = 0;
    placeBuffer(in, endNow, progressUs);
    error = feedError_;
}

void AudioFilter::placeBuffer(SoundElement& in, bool& endNow, int64_t& progressUs) {
    // The buffer's place in the range, in input samples counted from the range's start: the
    // decoder's stamps are whole microseconds, so a place within a sample of the samples already
    // taken continues them. What lies before the start, or was taken already, is cut off at
    // the sample; a stretch the sound does not cover (a sound that begins after the range
    // does) is silence; nothing past the range's end is taken.
    const int64_t inRate = inDesc_.sampleRate;
    const int64_t from = std::max<int64_t>(start_, 0);
    const int64_t at = av_rescale_rnd(in.pts - from, inRate, 1000000, AV_ROUND_NEAR_INF);
    const int64_t cap = end_ >= 0 ? av_rescale_rnd(end_ - from, inRate, 1000000, AV_ROUND_NEAR_INF) : INT64_MAX;
    int64_t skip = 0;
    if (at < inTaken_ - 1) skip = std::min<int64_t>(inTaken_ - at, in.samples);
    if (at > inTaken_ + 1) {
        const int64_t gap = std::min(at, cap) - inTaken_;
        if (gap > 0 && feedSilence(gap, progressUs) != 0) return;
    }
    const int64_t count = std::min<int64_t>(int64_t(in.samples) - skip, cap - inTaken_);
    if (count > 0) {
        const size_t step = inputStep();
        const bool planar = Wk::common::IsPlanar(static_cast<int32_t>(inDesc_.format));
        const uint8_t* inPlanes[2] = {in.data[0] + size_t(skip) * step,
                                      planar && in.data[1] ? in.data[1] + size_t(skip) * step : nullptr};
        if (feed(inPlanes, int(count), progressUs) != 0) return;
    } else if (skip >= int64_t(in.samples) && inTaken_ < cap) {
        WK_LOG("audio filter skip frame\n");
    }
    if (inTaken_ >= cap && outSamples_ + pendingSamples_ > 0) {
        end();
        endNow = true;
    }
}

size_t AudioFilter::inputStep() const {
    const bool planar = Wk::common::IsPlanar(static_cast<int32_t>(inDesc_.format));
    return size_t(Wk::common::BytesPerSample(static_cast<int32_t>(inDesc_.format))) *
           (planar ? 1 : size_t(inDesc_.channels));
}

int AudioFilter::feedSilence(int64_t samples, int64_t& progressUs) {
    const bool planar = Wk::common::IsPlanar(static_cast<int32_t>(inDesc_.format));
    const size_t step = inputStep();
    const AVSampleFormat fmt = AvFormatOf(inDesc_.format);
    const bool u8 = fmt == AV_SAMPLE_FMT_U8 || fmt == AV_SAMPLE_FMT_U8P;
    std::vector<uint8_t> quiet(size_t(kSamplesPerBuffer) * step, u8 ? 128 : 0);
    const uint8_t* planes[2] = {quiet.data(), planar && inDesc_.channels > 1 ? quiet.data() : nullptr};
    while (samples > 0) {
        const int n = int(std::min<int64_t>(samples, kSamplesPerBuffer));
        if (feed(planes, n, progressUs) != 0) return -1;
        samples -= n;
    }
    return 0;
}

int AudioFilter::feed(const uint8_t* const* inPlanes, int samples, int64_t& progressUs) {
    inTaken_ += samples;
    // Room for what this stretch can give.
    const int room = swr_get_out_samples(swr_.get(), samples);
    const size_t need = size_t(planeBytes(pendingSamples_ + std::max(room, 0) + kSamplesPerBuffer));
    for (int p = 0; p < planeCount(); ++p)
        if (pending_[p].size() < need) pending_[p].resize(need);
    uint8_t* outPlanes[2] = {pending_[0].data() + planeBytes(pendingSamples_),
                             planeCount() > 1 ? pending_[1].data() + planeBytes(pendingSamples_) : nullptr};
    const uint8_t* in[2] = {inPlanes[0], inPlanes[1]};
    const int n = swr_convert(swr_.get(), outPlanes, std::max(room, 0) + kSamplesPerBuffer, in, samples);
    if (n < 0) {
        failed_ = true;
        feedError_ = static_cast<int32_t>(WkErrorCode::Report(WkErrorCode::kAudioTranscodeFailed));
        return -1;
    }
    pendingSamples_ += n;
    int offset = 0;
    while (pendingSamples_ - offset >= kSamplesPerBuffer) {
        const uint8_t* planes[2] = {pending_[0].data(), planeCount() > 1 ? pending_[1].data() : nullptr};
        if (emit(planes, offset, progressUs) != 0) return -1;
        offset += kSamplesPerBuffer;
    }
    // The rest is carried to lead the next buffer.
    if (offset > 0) {
        for (int p = 0; p < planeCount(); ++p)
            std::memmove(pending_[p].data(), pending_[p].data() + planeBytes(offset), size_t(planeBytes(pendingSamples_ - offset)));
        pendingSamples_ -= offset;
    }
    return 0;
}

SoundElement* AudioFilter::obtainOutput() {
    for (;;) {
        if (!outQ_ || cancelled_.load() || detached_.load()) return nullptr;
        if (SoundElement* e = outQ_->tryObtain()) return e;
        std::this_thread::sleep_for(kSoundSlotPoll);
    }
}

int AudioFilter::emit(const uint8_t* const* planes, int offset, int64_t& progressUs) {
    const int64_t rate = outDesc_.sampleRate;
    const int64_t t = av_rescale_q(outSamples_, AVRational{1, static_cast<int>(rate)}, AVRational{1, 1000000});
    outSamples_ += kSamplesPerBuffer;
    const int64_t length = end_ - std::max<int64_t>(start_, 0);
    if (fadeOut_ > 0 && end_ >= 0 && t > length - fadeOut_) {
        store(planes, offset);
        return 0;
    }
    SoundElement* slot = obtainOutput();
    if (!slot) return -1;
    uint8_t* dst[2] = {slot->data[0], slot->data[1]};
    for (int p = 0; p < planeCount(); ++p)
        std::memcpy(dst[p], planes[p] + planeBytes(offset), size_t(planeBytes(kSamplesPerBuffer)));
    if (fadeIn_ > 0 && t < fadeIn_) blend(dst, t);
    const int64_t pts = t + baseOffset_.load();
    slot->pts = pts;
    slot->samples = kSamplesPerBuffer;
    slot->eos = false;
    outQ_->commit();
    runningEnd_ = pts + av_rescale_q(kSamplesPerBuffer, AVRational{1, static_cast<int>(rate)}, AVRational{1, 1000000});
    progressUs = pts;
    return 0;
}

void AudioFilter::store(const uint8_t* const* planes, int offset) {
    if (fadeStore_.empty()) {
        const int64_t samples = int64_t{outDesc_.channels} * outDesc_.sampleRate * fadeOut_ / 1000000;
        fadeStore_.assign(size_t(samples) * size_t(bytesPerSample_), 0);
        fadeWrite_ = fadeRead_ = 0;
    }
    const size_t slotBytes = size_t(planeBytes(kSamplesPerBuffer)) * size_t(planeCount());
    if (fadeWrite_ + slotBytes > fadeStore_.size()) return;  // the store is full
    for (int p = 0; p < planeCount(); ++p) {
        std::memcpy(fadeStore_.data() + fadeWrite_, planes[p] + planeBytes(offset), size_t(planeBytes(kSamplesPerBuffer)));
        fadeWrite_ += size_t(planeBytes(kSamplesPerBuffer));
    }
}

void AudioFilter::blend(uint8_t* const* planes, int64_t t) {
    const size_t planeLen = size_t(planeBytes(kSamplesPerBuffer));
    const size_t slotBytes = planeLen * size_t(planeCount());
    if (fadeStore_.empty() || fadeRead_ + slotBytes > fadeWrite_) return;
    const double w = std::clamp(static_cast<double>(t) / static_cast<double>(fadeIn_), 0.0, 1.0);
    const size_t count = planeLen / size_t(bytesPerSample_);
    for (int p = 0; p < planeCount(); ++p) {
        const uint8_t* stored = fadeStore_.data() + fadeRead_;
        switch (AvFormatOf(outDesc_.format)) {
        case AV_SAMPLE_FMT_U8: case AV_SAMPLE_FMT_U8P: BlendU8(planes[p], stored, count, w); break;
        case AV_SAMPLE_FMT_S16: case AV_SAMPLE_FMT_S16P: BlendSamples<int16_t>(planes[p], stored, count, w); break;
        case AV_SAMPLE_FMT_S32: case AV_SAMPLE_FMT_S32P: BlendSamples<int32_t>(planes[p], stored, count, w); break;
        default: BlendSamples<float>(planes[p], stored, count, w); break;
        }
        fadeRead_ += planeLen;
    }
    if (fadeRead_ >= fadeWrite_) {
        fadeStore_ = {};
        fadeRead_ = fadeWrite_ = 0;
    }
}

void AudioFilter::end() {
    if (ended_.load()) return;
    if (lastElement_ && outQ_) {
        // What the resampler still holds, then the final partial buffer padded with silence.
        if (swr_) {
            const size_t need = size_t(planeBytes(pendingSamples_ + 4 * kSamplesPerBuffer));
            for (int p = 0; p < planeCount(); ++p)
                if (pending_[p].size() < need) pending_[p].resize(need);
            uint8_t* outPlanes[2] = {pending_[0].data() + planeBytes(pendingSamples_),
                                     planeCount() > 1 ? pending_[1].data() + planeBytes(pendingSamples_) : nullptr};
            const int n = swr_convert(swr_.get(), outPlanes, 3 * kSamplesPerBuffer, nullptr, 0);
            if (n > 0) pendingSamples_ += n;
        }
        int64_t ignored = -1;
        int offset = 0;
        const uint8_t* planes[2] = {pending_[0].data(), planeCount() > 1 ? pending_[1].data() : nullptr};
        while (pendingSamples_ - offset > 0) {
            if (pendingSamples_ - offset < kSamplesPerBuffer) {
                const bool u8 = AvFormatOf(outDesc_.format) == AV_SAMPLE_FMT_U8 || AvFormatOf(outDesc_.format) == AV_SAMPLE_FMT_U8P;
                for (int p = 0; p < planeCount(); ++p)
                    std::memset(pending_[p].data() + planeBytes(pendingSamples_), u8 ? 128 : 0,
                                size_t(planeBytes(offset + kSamplesPerBuffer - pendingSamples_)));
                pendingSamples_ = offset + kSamplesPerBuffer;
            }
            if (emit(planes, offset, ignored) != 0) break;
            offset += kSamplesPerBuffer;
        }
        pendingSamples_ = 0;
        if (SoundElement* e = obtainOutput()) {
            e->eos = true;
            e->samples = 0;
            e->pts = runningEnd_.load();
            outQ_->commit();
        }
    }
    ended_ = true;
}

// ---- setters ----

void AudioFilter::reset() {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    ended_ = true;
    swr_.reset();
    pendingSamples_ = 0;
    outSamples_ = 0;
    inTaken_ = 0;
    fadeIn_ = fadeOut_;
    baseOffset_ = runningEnd_.load();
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
    fadeOut_ = fadeOut;
}

void AudioFilter::setBaseOffset(int64_t us) {
    baseOffset_ = us;
    runningEnd_ = us;
}

void AudioFilter::setLastElement(bool last) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    lastElement_ = last;
}

void AudioFilter::cancel() { cancelled_ = true; }

void AudioFilter::stop() {
    cancel();
    std::lock_guard<std::recursive_mutex> lock(mu_);
    reset();
    fadeStore_ = {};
    fadeRead_ = fadeWrite_ = 0;
    fadeIn_ = fadeOut_ = 0;
    baseOffset_ = 0;
    runningEnd_ = 0;
    start_ = end_ = -1;
    for (auto& p : pending_) p = {};
    lastElement_ = true;
}

}  // namespace Wk
