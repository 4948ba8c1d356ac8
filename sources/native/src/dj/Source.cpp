/*
 * Reads a sound queue as equal chunks and puts one chunk per pass into the mixing list.
 * StreamChunks hands out chunks that are ready and turns to the queue only when none is left;
 * Source stamps each with the clock of the pass. A null element in the list tells the later units
 * that the sound is over.
 */
#include "dj/Source.h"

#include "common/Log.h"

namespace Wk::dj {

namespace {
Wk::common::SoundBufferDescriptor DefaultFormat() {
    return Wk::common::SoundBufferDescriptor::ForSamples(kApuSamples, 44100, Wk::common::kSampleFormatS16, 1);
}
}  // namespace

StreamChunks::StreamChunks(std::shared_ptr<Wk::common::SoundQue> stream)
    : stream_(std::move(stream)), normalizer_(DefaultFormat()) {}

Wk::common::SoundElement* StreamChunks::next() {
    for (;;) {
        if (Wk::common::SoundElement* chunk = normalizer_.Pop()) {
            // With the end handed out, elements queued behind it may be read again.
            if (chunk->eos) eosTaken_ = false;
            return chunk;
        }
        if (!stream_) return nullptr;
        int taken = 0;
        while (taken < kReadAhead && !eosTaken_) {
            Wk::common::SoundElement* e = stream_->tryGet();
            if (!e) break;
            eosTaken_ = e->eos;
            normalizer_.Push(*e);
            stream_->release();
            ++taken;
        }
        // Short elements may not add up to a chunk, so the loop tries again until a round takes
        // nothing.
        if (taken == 0) return nullptr;
    }
}

bool StreamChunks::flush() {
    normalizer_.Reset();
    // An end taken ahead counts as one still in the stream.
    bool sawEos = eosTaken_;
    eosTaken_ = false;
    if (!stream_) return false;
    while (Wk::common::SoundElement* e = stream_->tryGet()) {
        sawEos = sawEos || e->eos;
        stream_->release();
    }
    return sawEos;
}

void StreamChunks::discard() {
    normalizer_.Reset();
    eosTaken_ = false;
}

Source::Source(std::shared_ptr<Wk::common::SoundQue> stream, int64_t start, int64_t death)
    : start_(start), chunks_(std::move(stream)) {
    death_ = death;
}

int Source::process(MixedList& mixed, int64_t clock) {
    // A pass before the start time also removes the unit; it does not wait for its start.
    if (start_ > clock || death_ <= clock || ended_) {
        mixed.push_back(nullptr);
        return kApuRemove;
    }
    Wk::common::SoundElement* chunk = chunks_.next();
    // Nothing is pushed here, so the list is as it was when the pass is tried again.
    if (!chunk) return kApuNotReady;
    chunk->pts = clock;
    if (!chunk->eos) {
        mixed.push_back(chunk);
        return kApuNext;
    }
    mixed.push_back(nullptr);
    if (clock < death_) {
        WK_LOG("Abnormal end stream, maybe audio process will be aborted! CurrClock %lld, deathTime %lld\n",
               static_cast<long long>(clock), static_cast<long long>(death_));
    }
    return kApuRemove;
}

void Source::flush() {
    // ended_ is not cleared again, so each later process call reports removal.
    if (chunks_.flush()) ended_ = true;
}

void Source::discard(const Wk::common::SoundQue* stream) {
    if (stream == chunks_.stream().get()) chunks_.discard();
}

}  // namespace Wk::dj
