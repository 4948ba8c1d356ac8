#include "dj/DJ.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include "common/Log.h"
#include "common/WkErrorCode.h"
#include "dj/Fade.h"
#include "dj/Mix.h"
#include "dj/Rate.h"
#include "dj/Tempo.h"
#include "dj/Volume.h"

namespace Wk::dj {

namespace {
// Visits every entry of `stack` in posting order; an entry for which `consume` returns false is
// pushed back and comes out again, in the same order among the kept ones, at the next drain.
template <class T, class Pred>
void Drain(Wk::common::LockFreeStack<T>& stack, Pred consume) {
    stack.consumeAll([&](T& entry) {
        if (!consume(entry)) stack.push(std::move(entry));
    });
}

template <class T>
void Clear(Wk::common::LockFreeStack<T>& stack) {
    stack.consumeAll([](T&) {});
}
}  // namespace

DJ::DJ() { format_ = Wk::common::SoundBufferDescriptor::ForSamples(kApuSamples, 44100, Wk::common::kSampleFormatS16, 1); }

DJ::~DJ() {
    stop();
    Clear(controlOps_);
    Clear(pendingSources_);
    Clear(unitOps_);
}

int64_t DJ::clock() const { return externalClock_ ? externalClock_->load() : ownClock_.load(); }

void DJ::wake() {
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        ++wakes_;
    }
    wakeCond_.notify_all();
}

void DJ::setOutput(Wk::common::SoundStreamOutput* output) {
    {
        std::lock_guard<std::mutex> lock(outputMutex_);
        output_ = output;
        wakeTarget_.store(output);
        outputState_.store(2);
        ownClock_.store(0);
    }
    wake();
}

void DJ::removeOutput() {
    // A mixing thread waiting for room in the output holds the output mutex: make it give up.
    detaching_.store(true);
    if (Wk::common::SoundStreamOutput* target = wakeTarget_.load()) target->wakeProducer();
    {
        std::lock_guard<std::mutex> lock(outputMutex_);
        outputState_.store(0);
        output_ = nullptr;
        wakeTarget_.store(nullptr);
        detaching_.store(false);
        std::lock_guard<std::mutex> wakeLock(wakeMutex_);
        ++wakes_;
    }
    wakeCond_.notify_all();
    {
        std::lock_guard<std::mutex> endLock(endMutex_);
        endCond_.notify_all();
    }
}

void DJ::resetOutput() {
    // A buffer waiting for room is dropped: the end of the stream must not wait behind it (its
    // reader may be gone already).
    finishing_.store(true);
    if (Wk::common::SoundStreamOutput* target = wakeTarget_.load()) target->wakeProducer();
    {
        std::lock_guard<std::mutex> lock(outputMutex_);
        outputState_.store(1);
        finishing_.store(false);
        std::lock_guard<std::mutex> wakeLock(wakeMutex_);
        ++wakes_;
    }
    wakeCond_.notify_all();
    if (!mixing_.load()) {
        // No mixing thread will send it (an engine never started, or released): the reader would
        // wait for the end for ever.
        sendEndOfStream(false);
        return;
    }
    // The caller is told the stream has ended: the output must not be touched once this returns.
    std::unique_lock<std::mutex> lock(endMutex_);
    if (!endCond_.wait_for(lock, kEndWait, [this] { return outputState_.load() != 1; }))
        WK_LOG("dj end of stream not sent yet: the output has no room\n");
}

void DJ::start() {
    if (thread_.joinable()) return;
    const uint32_t bps = Wk::common::BytesPerSample(static_cast<int32_t>(format_.format));
    if (bps == 0 || format_.channels == 0 || format_.sampleRate == 0) {
        WK_LOG("dj cannot start: format %u channels %u\n", format_.format, format_.channels);
        return;
    }
    const uint32_t samplesPerChannel = ((format_.plane0Bytes + format_.plane1Bytes) / bps) / format_.channels;
    period_ = static_cast<int64_t>(1000000.0f / static_cast<float>(format_.sampleRate) *
                                   static_cast<float>(samplesPerChannel));
    state_ = kDJRunning;
    mixing_.store(true);
    thread_ = std::thread([this] { onProcess(); });
}

namespace {
std::unique_ptr<DJOperation> ControlOp(uint32_t code, uint32_t arg) {
    auto op = std::make_unique<DJOperation>();
    op->code = code;
    op->level = 2;
    op->placement = 1;
    op->start = -1;
    op->duration = 0;
    op->arg = arg;
    return op;
}
}  // namespace

void DJ::play() { postOperation(ControlOp(kOpState, kDJRunning)); }
void DJ::pause() { postOperation(ControlOp(kOpState, kDJPaused)); }
void DJ::flush() { postOperation(ControlOp(kOpFlush, 0)); }

void DJ::discard(std::shared_ptr<Wk::common::SoundQue> stream, std::chrono::milliseconds wait, bool emptyStream) {
    auto op = ControlOp(kOpDiscard, emptyStream ? 1 : 0);
    op->stream = std::move(stream);
    const uint64_t ticket = discardsPosted_.fetch_add(1) + 1;
    op->sourceStart = static_cast<int64_t>(ticket);
    postOperation(std::move(op));
    if (!mixing_.load() || std::this_thread::get_id() == mixingThread_.load()) return;
    std::unique_lock<std::mutex> lock(endMutex_);
    if (!endCond_.wait_for(lock, wait, [&] { return discardsDone_ >= ticket || !mixing_.load(); }))
        WK_LOG("dj discard not done yet\n");
}

bool DJ::waitMixed(const Wk::common::SoundQue* stream, std::chrono::milliseconds wait) {
    if (!stream || !mixing_.load() || std::this_thread::get_id() == mixingThread_.load()) return false;
    std::unique_lock<std::mutex> lock(endMutex_);
    const uint64_t done = mixWatchesDone_;
    mixWatch_ = stream;
    watching_.store(true);
    const bool mixed = endCond_.wait_for(lock, wait, [&] { return mixWatchesDone_ > done || !mixing_.load(); }) &&
                       mixWatchesDone_ > done;
    if (!mixed) {
        mixWatch_ = nullptr;
        watching_.store(false);
        WK_LOG("dj stream not mixed yet after %lld ms\n", static_cast<long long>(wait.count()));
    }
    return mixed;
}

void DJ::reportWaitingForInput() {
    std::lock_guard<std::mutex> lock(endMutex_);
    if (!mixWatch_ || !mixWatch_->isEmpty()) return;
    mixWatch_ = nullptr;
    watching_.store(false);
    ++mixWatchesDone_;
    endCond_.notify_all();
}

void DJ::stop() {
    sourceCount_.store(0);
    if (!thread_.joinable()) return;
    postOperation(ControlOp(kOpState, kDJStopped));
    stopping_.store(true);
    if (Wk::common::SoundStreamOutput* target = wakeTarget_.load()) target->wakeProducer();
    thread_.join();
    {
        // A discard still waiting has nothing left to wait for.
        std::lock_guard<std::mutex> lock(endMutex_);
        mixing_.store(false);
        endCond_.notify_all();
    }
    stopping_.store(false);
    // An end asked for while the thread was stopping still reaches the reader.
    sendEndOfStream(false);
    // What the run left behind does not carry over into a later start.
    Clear(controlOps_);
    Clear(pendingSources_);
    Clear(unitOps_);
    pipe_.reset();
    mixed_.clear();
    registry_.clear();
    state_ = kDJStopped;
}

void DJ::postOperation(std::unique_ptr<DJOperation> op) {
    if (!op) return;
    if (op->code & 0xFFFF0000u) op->key = (op->code & 0xFFFF0000u) | op->level;
    {
        std::lock_guard<std::mutex> lock(opsMutex_);
        controlOps_.push(std::move(op));
    }
    wake();
}

void DJ::advanceClock() {
    std::atomic<int64_t>& c = externalClock_ ? *externalClock_ : ownClock_;
    int64_t v = c.load();
    // The owner may have moved the clock meanwhile: its value wins.
    if (v >= 0) c.compare_exchange_strong(v, v + period_);
}

void DJ::deliver(Wk::common::SoundElement* buffer) {
    std::lock_guard<std::mutex> lock(outputMutex_);
    if (!buffer || !output_ || outputState_.load() != 2 || detaching_.load() || stopping_.load() || finishing_.load())
        return;
    Wk::common::SoundElement* e = output_->obtain();
    if (!e) return;  // the output cannot take it now: dropped
    e->eos = buffer->eos;
    e->samples = buffer->samples;
    e->pts = buffer->pts;
    if (e->data[0] && buffer->data[0]) std::memcpy(e->data[0], buffer->data[0], format_.plane0Bytes);
    if (format_.plane1Bytes && e->data[1] && buffer->data[1])
        std::memcpy(e->data[1], buffer->data[1], format_.plane1Bytes);
    output_->commit();
}

void DJ::sendEndOfStream(bool mixingThread) {
    std::lock_guard<std::mutex> lock(outputMutex_);
    if (outputState_.load() != 1) return;
    if (output_) {
        Wk::common::SoundElement* e = nullptr;
        if (mixingThread) {
            // Even while stopping: an output with room still gets its end element.
            e = output_->obtain();
            // The first obtain may have taken the wake of resetOutput() itself: once more, unless
            // a detach or stop is what woke it.
            if (!e && !detaching_.load() && !stopping_.load()) e = output_->obtain();
        } else {
            // The reader frees room as it reads; one that has gone (its run ended) never does, so
            // the wait is bounded, and a detach ends it at once.
            const auto deadline = std::chrono::steady_clock::now() + kEndWait;
            while (!(e = output_->tryObtain()) && !detaching_.load() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!e) WK_LOG("dj end of stream dropped: the output has no room\n");
        }
        if (e) {
            e->eos = true;
            e->pts = 0;
            e->samples = 0;
            output_->commit();
        }
    }
    output_ = nullptr;
    wakeTarget_.store(nullptr);
    outputState_.store(0);
    std::lock_guard<std::mutex> endLock(endMutex_);
    endCond_.notify_all();
}

void DJ::idleWait(uint64_t seenWakes, bool opsWaiting, int64_t clock) {
    std::unique_lock<std::mutex> lock(wakeMutex_);
    auto woken = [&] { return wakes_ != seenWakes || outputState_.load() == 1; };
    if (opsWaiting && clock >= 0) {
        wakeCond_.wait_for(lock, std::chrono::microseconds(period_), woken);
    } else {
        wakeCond_.wait_for(lock, std::chrono::hours(24), woken);
    }
}

void DJ::onProcess() {
    pthread_setname_np(pthread_self(), threadName_.substr(0, 15).c_str());
    mixingThread_.store(std::this_thread::get_id());
    if (callback_) callback_->onStarted();
    for (;;) {
        uint64_t seen;
        {
            std::lock_guard<std::mutex> lock(wakeMutex_);
            seen = wakes_;
        }
        if (outputState_.load() == 1) sendEndOfStream(true);
        const int64_t t = clock();
        bool waiting = false;
        {
            std::lock_guard<std::mutex> lock(opsMutex_);
            dropQueued_ = false;
            Drain(controlOps_, [&](std::unique_ptr<DJOperation>& op) {
                if (dropQueued_) return true;
                if (op->start > t) {
                    if (!op->waitLogged) {
                        WK_LOG("DJ perform list not do operation %d cur %lld start time %lld\n", static_cast<int>(op->code),
                               static_cast<long long>(t), static_cast<long long>(op->start));
                        op->waitLogged = true;
                    }
                    waiting = true;
                    return false;
                }
                perform(op);
                return true;
            });
        }
        bool added = false;
        Drain(pendingSources_, [&](std::shared_ptr<Source>& s) {
            if (s->start() > t) {
                waiting = true;
                return false;
            }
            pipe_.addSource(s);
            added = true;
            return true;
        });
        if (added) {
            // The lists changed under an unfinished pass: start the next one afresh.
            mixed_.clear();
            pipe_.restartPass();
        }
        applyUnitOperations();
        if (state_ == kDJStopped) break;

        const int64_t now = clock();
        if (pipe_.hasSources() && state_ != kDJPaused && now >= 0) {
            if (!pipe_.process(mixed_, now)) {
                if (pipe_.waitingForInput() && watching_.load()) reportWaitingForInput();
                continue;
            }
            if (mixed_.empty()) continue;
            Wk::common::SoundElement* last = mixed_.back();
            if (last && clock() >= 0) advanceClock();
            if (outputState_.load() == 2) deliver(last);
            mixed_.clear();
            continue;
        }
        if (!pipe_.hasSources() && callback_ && sourceCount_.load() != 0) callback_->onDrained();
        idleWait(seen, waiting, now);
    }
}

void DJ::perform(std::unique_ptr<DJOperation>& op) {
    switch (op->code) {
    case kOpState:
        state_ = op->arg;
        break;
    case kOpFlush:
        onFlush();
        break;
    case kOpReset:
        onReset();
        break;
    case kOpRemoveSources:
        Clear(pendingSources_);
        pipe_.clearSources();
        mixed_.clear();
        break;
    case kOpDiscard: {
        mixed_.clear();
        pipe_.discard(op->stream.get());
        if (op->arg && op->stream)
            while (op->stream->tryGet()) op->stream->release();
        std::lock_guard<std::mutex> lock(endMutex_);
        discardsDone_ = std::max<uint64_t>(discardsDone_, static_cast<uint64_t>(op->sourceStart));
        endCond_.notify_all();
        break;
    }
    case kOpAddSource: {
        auto source = std::make_shared<Source>(std::move(op->stream), op->sourceStart, op->sourceStart + op->duration);
        pendingSources_.push(std::move(source));
        sourceCount_.fetch_add(1);
        break;
    }
    default:
        unitOps_.push(std::move(op));
        break;
    }
}

void DJ::applyUnitOperations() {
    std::vector<std::unique_ptr<DJOperation>> due;
    Drain(unitOps_, [&](std::unique_ptr<DJOperation>& op) {
        due.push_back(std::move(op));
        return true;
    });
    // A Rate or Tempo retuned again before the mixing thread came to it takes only its latest
    // factor: each retune rebuilds the unit (a filter graph for a Tempo), and a slider's every
    // step would otherwise be rebuilt in turn, the sound lagging the slider by all of them. A
    // factor the unit refuses supersedes nothing (it is applied, logged and refused in turn, and
    // the unit keeps the factor before it).
    std::vector<std::pair<uint32_t, uint32_t>> retuned;  // (code, key)
    std::vector<bool> superseded(due.size(), false);
    for (size_t i = due.size(); i-- > 0;) {
        const DJOperation& op = *due[i];
        const bool accepted = op.code == kOpRate    ? Rate::factorAccepted(op.factor())
                              : op.code == kOpTempo ? Tempo::factorAccepted(op.factor())
                                                    : false;
        if (!accepted) continue;
        const std::pair<uint32_t, uint32_t> unit{op.code, op.key};
        if (std::find(retuned.begin(), retuned.end(), unit) != retuned.end()) superseded[i] = true;
        else retuned.push_back(unit);
    }
    for (size_t i = 0; i < due.size(); ++i)
        if (!superseded[i]) applyOperation(*due[i]);
}

void DJ::onFlush() {
    mixed_.clear();
    pipe_.flush();
    Clear(pendingSources_);
}

void DJ::onReset() {
    mixed_.clear();
    pipe_.reset();
    dropQueued_ = true;   // the rest of the drain under way
    Clear(controlOps_);  // and whatever was posted meanwhile
}

void DJ::applyOperation(DJOperation& op) {
    std::shared_ptr<APU> existing;
    if (auto it = registry_.find(op.key); it != registry_.end()) existing = it->second.lock();
    const int64_t death = op.start + op.duration;
    switch (op.code) {
    case kOpFade:
        pipe_.add(op.level, std::make_shared<Fade>(op.duration, death), op.placement);
        return;
    case kOpMix: {
        auto mix = std::dynamic_pointer_cast<Mix>(existing);
        const bool created = !mix;
        if (created) mix = std::make_shared<Mix>(op.level);
        if (op.stream) mix->addMaterial(std::move(op.stream));
        mix->setWeight(op.weight);
        mix->setWindow(op.start, death);
        if (created) {
            pipe_.add(op.level, mix, op.placement);
            registry_[op.key] = mix;
        }
        return;
    }
    case kOpMixWeight: {
        if (auto mix = std::dynamic_pointer_cast<Mix>(existing)) {
            mix->setWeight(op.arg);
        } else {
            WK_LOG("dj not found mix id %d\n", static_cast<int>(op.key));
        }
        return;
    }
    case kOpVolume: {
        if (auto v = std::dynamic_pointer_cast<Volume>(existing)) {
            v->setVolume(static_cast<int32_t>(op.arg));
            return;
        }
        auto v = std::make_shared<Volume>(op.level);
        v->setVolume(static_cast<int32_t>(op.arg));
        v->setDeath(death);
        pipe_.add(op.level, v, op.placement);
        registry_[op.key] = v;
        return;
    }
    case kOpRate: {
        if (auto r = std::dynamic_pointer_cast<Rate>(existing)) {
            r->setRate(op.factor());  // a refused factor keeps the earlier one
            return;
        }
        auto r = std::make_shared<Rate>(op.level);
        if (r->setRate(op.factor()) != 0) return;  // no converter: no unit
        r->setDeath(death);
        pipe_.add(op.level, r, op.placement);
        registry_[op.key] = r;
        return;
    }
    case kOpTempo: {
        // A graph FFmpeg refuses is reported: the sound would otherwise keep its speed without a word.
        auto reportRefusedGraph = [this](int rv) {
            if (rv != Tempo::kGraphRefused) return;
            const int code = WkErrorCode::ReportAsInt32(WkErrorCode::kAudioProcessingFailed);
            if (callback_) callback_->onError(code);
        };
        if (auto tp = std::dynamic_pointer_cast<Tempo>(existing)) {
            reportRefusedGraph(tp->setTempo(op.factor()));
            return;
        }
        auto tp = std::make_shared<Tempo>(op.level);
        if (const int rv = tp->setTempo(op.factor()); rv != 0) {  // no graph: no unit
            reportRefusedGraph(rv);
            return;
        }
        tp->setDeath(death);
        pipe_.add(op.level, tp, op.placement);
        registry_[op.key] = tp;
        return;
    }
    default:
        WK_LOG("not find a defined operation %d\n", static_cast<int>(op.code));
        if (callback_) callback_->onError(-1);
        return;
    }
}

}  // namespace Wk::dj
