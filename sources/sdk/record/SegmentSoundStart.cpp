/*
 * Lines a segment's sound up with its first picture by trimming or padding one buffer. Until the
 * picture's stamp is known, take() queues buffers in held_; once it is, the queue is emptied
 * through placed() until one buffer survives, and that sets placed_. From then on buffers pass
 * straight through until reset() starts the next segment.
 */
#include "sdk/record/SegmentSoundStart.h"

#include <cmath>
#include <cstring>

#include "common/Log.h"

namespace mivora::record {

int64_t NanosecondsOf(MivoraTime t) {
    if (!t.valid || t.timescale <= 0) return 0;
    // The product needs 128 bits: with a nanosecond timescale, 64 bits would overflow after about
    // 9.2 s.
    return static_cast<int64_t>(static_cast<__int128>(t.value) * 1'000'000'000 / t.timescale);
}

namespace {

/// The buffer's frame size in bytes and its rate, or false for anything but 16-bit PCM.
bool PcmLayout(const MivoraSampleBuffer& b, uint32_t* frameBytes, double* rate) {
    const auto& format = b.formatDescription();
    const MivoraAudioStreamDescription* d = format ? format->audioStreamDescription() : nullptr;
    if (!d || d->bitsPerChannel != 16 || d->channelsPerFrame == 0 || !(d->sampleRate > 0) || b.numSamples() <= 0)
        return false;
    *frameBytes = d->bytesPerFrame ? d->bytesPerFrame : 2 * d->channelsPerFrame;
    *rate = d->sampleRate;
    // placed() copies n whole frames from the data pointer, so a buffer shorter than its sample
    // count claims is turned away here.
    return b.dataLength() >= static_cast<size_t>(b.numSamples()) * *frameBytes;
}

int64_t DurationNs(const MivoraSampleBuffer& b) {
    uint32_t frameBytes = 0;
    double rate = 0;
    if (!PcmLayout(b, &frameBytes, &rate)) return 0;
    return static_cast<int64_t>(std::llround(double(b.numSamples()) * 1e9 / rate));
}

}  // namespace

void SegmentSoundStart::reset() {
    held_.clear();
    heldNs_ = waitedNs_ = 0;
    placed_ = false;
}

SegmentSoundStart::Sample SegmentSoundStart::placed(const Sample& buffer, int64_t startNs) {
    uint32_t frameBytes = 0;
    double rate = 0;
    if (!PcmLayout(*buffer, &frameBytes, &rate)) return buffer;
    const int64_t n = buffer->numSamples();
    const int64_t stampNs = NanosecondsOf(buffer->presentationTimeStamp());
    // Sample i is heard at stamp + i / rate: the first one kept is the one nearest the start.
    const int64_t first = std::llround(double(startNs - stampNs) * rate / 1e9);
    if (first == 0) return buffer;
    // Null tells take() to drop the buffer and try the next one.
    if (first >= n) return nullptr;
    const uint8_t* data = buffer->dataPointer();
    std::vector<uint8_t> bytes;
    int64_t count = 0;
    if (first > 0) {
        count = n - first;
        bytes.assign(data + first * frameBytes, data + n * frameBytes);
    } else {
        count = n - first;  // -first samples of silence, then the buffer
        bytes.assign(size_t(-first) * frameBytes, 0);
        bytes.insert(bytes.end(), data, data + n * frameBytes);
    }
    WK_LOG("segment sound placed on its first picture: %lld samples %s\n", static_cast<long long>(std::llabs(first)),
           first > 0 ? "dropped" : "of silence put first");
    const MivoraTime start = MivoraTime::Make(startNs, 1'000'000'000);
    const MivoraTime duration =
        MivoraTime::Make(static_cast<int64_t>(std::llround(double(count) * 1e9 / rate)), 1'000'000'000);
    auto out = MivoraSampleBuffer::createWithDataBlock(std::move(bytes), buffer->formatDescription(), start, duration,
                                                       count);
    // Null would mean "drop" to take(), so the untouched buffer goes back when no new one could be
    // made.
    return out ? out : buffer;
}

std::vector<SegmentSoundStart::Sample> SegmentSoundStart::take(Sample buffer, int64_t pictureStartNs) {
    std::vector<Sample> out;
    // Once placed, the picture's stamp is no longer looked at.
    if (placed_) {
        if (buffer) out.push_back(std::move(buffer));
        return out;
    }
    if (buffer) {
        const int64_t ns = DurationNs(*buffer);
        held_.push_back(std::move(buffer));
        heldNs_ += ns;
        // Dropping old buffers below lowers heldNs_ but not this total.
        if (pictureStartNs < 0) waitedNs_ += ns;
    }
    if (pictureStartNs < 0) {
        // No picture recorded yet: hold the sound, the newest kMaxHeldNs of it.
        while (held_.size() > 1 && heldNs_ > kMaxHeldNs) {
            // Buffers of 1024 samples at 48000 Hz last about 21.3 ms each, so 93 of them stay
            // held.
            heldNs_ -= DurationNs(*held_.front());
            held_.pop_front();
        }
        return out;
    }
    while (!held_.empty()) {
        Sample s = std::move(held_.front());
        held_.pop_front();
        if (!placed_) {
            s = placed(s, pictureStartNs);
            if (!s) continue;  // heard wholly before the first picture
            // Set only when a buffer survives; if all the held ones came too early, the next call
            // goes on looking.
            placed_ = true;
        }
        out.push_back(std::move(s));
    }
    heldNs_ = 0;
    return out;
}

}  // namespace mivora::record
