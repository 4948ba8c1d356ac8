#include "panel/AudioProcess.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/Log.h"
#include "common/WkErrorCode.h"

using Wk::common::SoundBufferDescriptor;
using Wk::common::SoundElement;

namespace {
constexpr uint32_t kPushedQueueCapacity = 5;
// How often an append waiting for room sees whether the mix still reads its queue.
constexpr auto kRoomWaitStep = std::chrono::milliseconds(10);
constexpr int64_t kDecoderQueueUs = 100000;
constexpr auto kStopDrainStep = std::chrono::milliseconds(5);

SoundBufferDescriptor DefaultFormat() {
    return SoundBufferDescriptor::ForSamples(Wk::dj::kApuSamples, 44100, Wk::common::kSampleFormatS16, 1);
}
}  // namespace

// ---- SeekFencedQue ----

SeekFencedQue::SeekFencedQue(std::shared_ptr<Wk::common::SoundQue> inner, std::shared_ptr<SeekFence> fence)
    : Wk::common::SoundQue(inner->descriptor()), inner_(std::move(inner)), fence_(std::move(fence)) {}

void SeekFencedQue::commit() {
    inner_->commit();
    committed_.fetch_add(1, std::memory_order_relaxed);
}

bool SeekFencedQue::stale() const {
    // An element read before the decoder applied the last seek asked for was committed before it:
    // the seek's report precedes any later commit, and reading an element follows its commit.
    const uint64_t applied = fence_->applied.load(std::memory_order_acquire);
    if (applied < fence_->requested.load(std::memory_order_acquire)) return true;
    return taken_.load(std::memory_order_relaxed) < fence_->boundary.load(std::memory_order_acquire);
}

SoundElement* SeekFencedQue::get() {
    for (;;) {
        SoundElement* e = inner_->get();
        // Woken without an element (wakeConsumer): the caller checks isEmpty().
        if (inner_->isEmpty() || !stale()) return e;
        release();
    }
}

SoundElement* SeekFencedQue::tryGet() {
    for (;;) {
        SoundElement* e = inner_->tryGet();
        if (!e || !stale()) return e;
        release();
    }
}

void SeekFencedQue::release() {
    inner_->release();
    taken_.fetch_add(1, std::memory_order_relaxed);
}

void SeekFencedOutput::create(uint32_t capacity, const SoundBufferDescriptor& descriptor) {
    fenced_ = std::make_shared<SeekFencedQue>(
        std::make_shared<Wk::common::SemQue<SoundBufferDescriptor>>(capacity, descriptor), fence_);
    adopt(fenced_);
}

// ---- AudioProcessSource ----

AudioProcessSource::AudioProcessSource(int64_t trimStartUs, bool loopOn, int64_t sourceStartUs)
    : trimStart(trimStartUs), sourceStart(sourceStartUs), loop(loopOn) {}

AudioProcessSource::~AudioProcessSource() {
    close();
    if (decoder_) decoder_->release();
}

int AudioProcessSource::open(const char* path, int64_t seekUs, int64_t durationUs) {
    const char* p = path ? path : "";
    demuxer_.wantVideo = false;
    demuxer_.wantAudio = true;
    demuxer_.seekStartToFirstPacket = true;  // loops start as the first pass does
    if (const int rv = demuxer_.init(p); rv != 0) {
        WK_LOG("failed to created demuxer ,path : %s\n", p);
        demuxer_.close();
        return rv;
    }
    if (demuxer_.audioStreamIndex() < 0) {
        WK_LOG("failed to created demuxer ,path : %s\n", p);
        demuxer_.close();
        return static_cast<int>(WkErrorCode::Report(WkErrorCode::kNoAudioStreamFound));
    }
    const int64_t fileDuration = demuxer_.getAudioDuration();
    if (fileDuration > 0 && trimStart >= fileDuration) {
        // Nothing of the file would sound: refused now rather than playing silence.
        WK_LOGW("the music %s is %.3f s long: it has no sound from %.3f s\n", p, double(fileDuration) / 1e6,
                double(trimStart) / 1e6);
        demuxer_.close();
        return static_cast<int>(WkErrorCode::Report(WkErrorCode::kAudioInputParamsInvalid));
    }
    if (fileDuration > 0 && durationUs > 0) {
        // The window ends where the file does.
        duration = std::min(fileDuration - std::max<int64_t>(trimStart, 0), durationUs);
    } else if (fileDuration > 0 || durationUs > 0) {
        duration = std::max(fileDuration, durationUs);
    } else {
        duration = Wk::dj::kDJDay;  // length unknown: it plays until its sound ends
    }
    demuxer_.close();
    demuxer_.setPath(p);

    decoder_ = std::make_unique<Wk::decoder::Decoder>();
    decoder_->setInput(&demuxer_);
    decoder_->setOutput(nullptr, &soundOut_);
    decoder_->setLoop(loop);
    decoder_->setRange(trimStart, duration);
    seekRequested();
    decoder_->seek(seekUs + trimStart);
    decoder_->setStreams(false, true, kDecoderQueueUs);
    decoder_->setCallback(this);
    if (const int rv = decoder_->init(true); rv != 0) {
        WK_LOG("failed to init decoder\n");
        decoder_.reset();
        return rv;
    }
    started_ = true;
    decoder_->start();
    return 0;
}

void AudioProcessSource::makePushed() {
    const SoundBufferDescriptor format = DefaultFormat();
    std::lock_guard<std::mutex> lock(mu_);
    pushedQueue_ = std::make_shared<Wk::common::SemQue<SoundBufferDescriptor>>(kPushedQueueCapacity, format);
    queue_ = pushedQueue_;
    normalizer_ = std::make_unique<Wk::common::NormalizedSample>(format);
}

std::shared_ptr<Wk::common::SoundQue> AudioProcessSource::queue() {
    std::lock_guard<std::mutex> lock(mu_);
    return queue_;
}

int AudioProcessSource::waitForQueue(std::chrono::milliseconds bound) {
    {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait_for(lock, bound, [&] { return queue_ || errorCode_ != 0 || threadExited_; });
        // A decoder that failed after announcing its queue will never end its stream.
        if (errorCode_ != 0) return errorCode_;
        if (queue_) return 0;
    }
    WK_LOG("decoder of source %d gave no sound\n", id);
    const int code = static_cast<int>(WkErrorCode::Report(WkErrorCode::kAudioDecoderCreateFailed));
    if (AudioProcessCallback* cb = callback.load()) cb->error(code);
    return code;
}

void AudioProcessSource::onSoundQueue(std::shared_ptr<Wk::common::SoundQue> q) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        queue_ = std::move(q);
    }
    cv_.notify_all();
}

void AudioProcessSource::onError(int code) {
    // A damaged packet is skipped by the decoder, which goes on: the source still plays.
    if (code == Wk::decoder::kPacketDecodeFailed) return;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (errorCode_ == 0) errorCode_ = code;
    }
    cv_.notify_all();
    if (AudioProcessCallback* cb = callback.load()) cb->error(code);
}

void AudioProcessSource::onThreadExit() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        threadExited_ = true;
    }
    cv_.notify_all();
}

void AudioProcessSource::onSeekApplied() {
    fence_->boundary.store(soundOut_.committed(), std::memory_order_release);
    fence_->applied.fetch_add(1, std::memory_order_acq_rel);
}

void AudioProcessSource::drainQueue() {
    std::shared_ptr<Wk::common::SoundQue> q = queue();
    if (!q) return;
    while (q->tryGet()) q->release();
}

void AudioProcessSource::stopDecoder(bool drain) {
    if (!decoder_) return;
    if (started_) {
        decoder_->stop();
        // The decoder queues its end before it leaves; with nobody reading, make room for it.
        for (;;) {
            if (drain) drainQueue();
            std::unique_lock<std::mutex> lock(mu_);
            if (cv_.wait_for(lock, kStopDrainStep, [&] { return threadExited_; })) break;
        }
    }
    decoder_->release();
}

void AudioProcessSource::close() {
    closed_.store(true);
    if (!normalizer_) return;  // file source: nobody pushes
    if (std::shared_ptr<Wk::common::SoundQue> q = queue()) q->wakeProducer();
}

void AudioProcessSource::append(const void* data, uint32_t samples, int64_t ptsUs, const std::function<bool()>& mixing) {
    std::lock_guard<std::mutex> lock(appendMu_);
    // Set before the source was published (makePushed), never changed.
    const std::shared_ptr<PushedQue> q = pushedQueue_;
    if (closed_.load() || !normalizer_ || !q) return;
    if (dropRechunk_.exchange(false)) normalizer_->Reset();
    SoundElement in;
    in.data[0] = static_cast<uint8_t*>(const_cast<void*>(data));  // read only
    in.pts = ptsUs;
    in.samples = samples;
    in.eos = false;
    normalizer_->Push(in);
    const uint32_t bytes = q->descriptor().plane0Bytes;
    while (SoundElement* chunk = normalizer_->Pop()) {
        // Room comes only while the mix reads the queue: the append waits for it then (seeing
        // the mix stop within a step), and drops what it holds otherwise.
        SoundElement* e = q->tryObtain();
        while (!e && !closed_.load() && mixing()) e = q->obtainFor(kRoomWaitStep);
        if (closed_.load()) return;  // woken by close(): the slot is not ours to fill
        if (!e) {
            normalizer_->Reset();
            return;
        }
        if (dropRechunk_.exchange(false)) {
            // What this call holds came before the drop: the slot goes back unfilled.
            q->wakeProducer();
            normalizer_->Reset();
            return;
        }
        e->samples = chunk->samples;
        e->pts = chunk->pts;
        e->eos = false;
        std::memcpy(e->data[0], chunk->data[0], bytes);
        q->commit();
    }
}

void AudioProcessSource::dropRechunked() {
    // Never waits for an append: one waiting for room in a queue that nobody reads yet (the
    // mixing thread not started) would hold the caller for good. It sees the flag instead.
    dropRechunk_.store(true);
    std::unique_lock<std::mutex> lock(appendMu_, std::try_to_lock);
    if (lock && dropRechunk_.exchange(false) && normalizer_) normalizer_->Reset();
}

// ---- AudioProcess ----

AudioProcess::AudioProcess() = default;

AudioProcess::~AudioProcess() { shutdown(); }

void AudioProcess::onDrained() {
    if (AudioProcessCallback* cb = callback_.load()) cb->finish();
}

void AudioProcess::onError(int code) {
    if (AudioProcessCallback* cb = callback_.load()) cb->error(code);
}

std::shared_ptr<AudioProcessSource> AudioProcess::find(int id) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sources_.find(id);
    return it == sources_.end() ? nullptr : it->second;
}

int AudioProcess::setAudioWithPath(const char* path, int64_t seekUs, int64_t startUs, int64_t durationUs, bool loop) {
    if (sourceCount_ >= 2) {
        WK_LOG("only two inputs are supported\n");
        return static_cast<int>(WkErrorCode::Report(WkErrorCode::kTooManyAudioSources));
    }
    auto source = std::make_shared<AudioProcessSource>(startUs, loop, 0);
    source->callback.store(callback_.load());
    if (const int rv = source->open(path, seekUs, durationUs); rv != 0) {
        if (AudioProcessCallback* cb = callback_.load()) cb->error(rv);
        return rv;
    }
    source->id = ++sourceCount_;
    {
        std::lock_guard<std::mutex> lock(mu_);
        sources_[source->id] = source;
    }
    lastId_ = source->id;
    if (state_.load() != kIdle) {
        // Added after init: it joins the running mix now.
        if (const int rv = postSource(*source); rv != 0) {
            source->stopDecoder(false);
            std::lock_guard<std::mutex> lock(mu_);
            sources_.erase(source->id);
            return rv;
        }
    }
    return source->id;
}

int AudioProcess::addStreamSource(int64_t startUs) {
    if (sourceCount_ >= 2) {
        WK_LOG("only two inputs are supported\n");
        return -1;
    }
    auto source = std::make_shared<AudioProcessSource>(0, false, startUs);
    source->callback.store(callback_.load());
    source->duration = Wk::dj::kDJDay;
    source->makePushed();
    source->id = ++sourceCount_;
    {
        std::lock_guard<std::mutex> lock(mu_);
        sources_[source->id] = source;
    }
    if (state_.load() != kIdle) postSource(*source);
    return source->id;
}

int AudioProcess::appendAudioData(int id, const void* data, uint32_t samples, int64_t ptsUs) {
    std::shared_ptr<AudioProcessSource> source = find(id);
    if (!source) {
        WK_LOG("id %d widthout source\n", id);
        return -1;
    }
    if (!data && samples > 0) return -1;
    if (samples > 0) source->append(data, samples, ptsUs, [this] { return mixing(); });
    return 0;
}

int AudioProcess::postSource(AudioProcessSource& source) {
    if (const int rv = source.waitForQueue(kQueueWait); rv != 0) return rv;
    auto op = std::make_unique<Wk::dj::DJOperation>();
    op->code = Wk::dj::kOpAddSource;
    op->key = 0;
    op->level = 2;
    op->placement = 1;
    op->start = 0;
    op->duration = source.loop ? Wk::dj::kDJDay : source.duration;
    op->stream = source.queue();
    op->sourceStart = source.sourceStart;
    engine_.postOperation(std::move(op));
    return 0;
}

int AudioProcess::init() {
    if (state_.load() != kIdle) return static_cast<int>(WkErrorCode::Report(WkErrorCode::kAudioProcessInitFailed));
    engine_.setCallback(this);
    engine_.start();
    engine_.pause();
    for (int id = 1; id <= sourceCount_; ++id) {
        std::shared_ptr<AudioProcessSource> source = find(id);
        if (!source) {
            WK_LOG("id %d widthout source\n", id);
            continue;
        }
        source->callback.store(callback_.load());
        if (const int rv = postSource(*source); rv != 0) {
            // The source cannot play: drop it and leave the object as init found it.
            WK_LOG("source %d failed: %d\n", id, rv);
            engine_.flush();
            engine_.stop();
            source->stopDecoder(true);
            std::lock_guard<std::mutex> lock(mu_);
            sources_.erase(id);
            return rv;
        }
    }
    state_.store(kPrepared);
    return 0;
}

void AudioProcess::postSpeed(uint32_t code, int id, float factor) {
    if (id > sourceCount_) return;
    if (id >= 1 && !find(id)) return;
    auto op = std::make_unique<Wk::dj::DJOperation>();
    op->code = code;
    op->key = 0;
    op->level = id < 1 ? 2u : static_cast<uint32_t>(1 - sourceCount_ + id);
    op->placement = 1;
    op->start = 0;
    op->duration = Wk::dj::kDJDay;
    op->setFactor(factor);
    engine_.postOperation(std::move(op));
}

void AudioProcess::dropPushedSound() {
    std::vector<std::shared_ptr<AudioProcessSource>> pushed;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (const auto& [id, source] : sources_)
            if (source->pushed()) pushed.push_back(source);
    }
    for (const auto& source : pushed) {
        std::shared_ptr<Wk::common::SoundQue> q = source->queue();
        if (!q) continue;
        // The queue first: an append waiting for room then ends, and its re-chunker is emptied.
        engine_.discard(q, kDiscardWait, true);
        source->dropRechunked();
        engine_.discard(q, kDiscardWait, true);
    }
}

bool AudioProcess::mixPushedSound(std::chrono::milliseconds wait) {
    if (!mixing()) return true;
    std::vector<std::shared_ptr<Wk::common::SoundQue>> queues;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (const auto& [id, source] : sources_)
            if (source->pushed())
                if (auto q = source->queue()) queues.push_back(std::move(q));
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    bool mixed = true;
    for (const auto& q : queues) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        mixed = engine_.waitMixed(q.get(), std::max(left, std::chrono::milliseconds(0))) && mixed;
    }
    return mixed;
}

bool AudioProcess::mixing() const { return state_.load() == kPlaying && engine_.clock() >= 0; }

void AudioProcess::setRate(int id, float factor) { postSpeed(Wk::dj::kOpRate, id, factor); }
void AudioProcess::setTempo(int id, float factor) { postSpeed(Wk::dj::kOpTempo, id, factor); }

void AudioProcess::play() {
    const uint32_t s = state_.load();
    if (s != kPrepared && s != kPaused) {
        WK_LOG("ignore play\n");
        return;
    }
    engine_.play();
    state_.store(kPlaying);
}

void AudioProcess::pause() {
    if (state_.load() != kPlaying) {
        WK_LOG("ignore pause\n");
        return;
    }
    state_.store(kPaused);
    engine_.pause();
}

void AudioProcess::seek(int64_t timeUs) {
    std::shared_ptr<AudioProcessSource> source = find(lastId_);
    if (!source || !source->decoder()) return;
    const int64_t position = source->trimStart + timeUs;
    // From here on, what the decoder queued before it applies the seek is dropped unread. The
    // engine drops what it holds of the source before the decoder is told: nothing of the new
    // position can be among it then.
    source->seekRequested();
    if (std::shared_ptr<Wk::common::SoundQue> q = source->queue()) engine_.discard(std::move(q), kDiscardWait);
    source->decoder()->seek(position);
    WK_LOG("decoder seek %lld\n", static_cast<long long>(position));
}

void AudioProcess::stopDecoder() {
    if (std::shared_ptr<AudioProcessSource> source = find(lastId_)) source->stopDecoder(false);
}

void AudioProcess::release() {
    if (state_.load() == kIdle) {
        WK_LOG("ignore release\n");
        return;
    }
    state_.store(kIdle);
    shutdown();
}

void AudioProcess::shutdown() {
    std::map<int32_t, std::shared_ptr<AudioProcessSource>> sources;
    {
        std::lock_guard<std::mutex> lock(mu_);
        sources = sources_;
    }
    // Pushers waiting for room return first; then the engine stops reading, so each decoder's
    // queue can be emptied while it queues its end.
    for (auto& [id, source] : sources) source->close();
    engine_.flush();
    engine_.stop();
    // In the order they were added (ids count up). The copy, not the count: a release from an
    // error event may run while setAudioWithPath() is still adding the source that failed.
    for (auto& [id, source] : sources) {
        WK_LOG("decoder release\n");
        source->stopDecoder(true);
    }
    std::lock_guard<std::mutex> lock(mu_);
    sources_.clear();
}
