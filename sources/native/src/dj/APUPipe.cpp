#include "dj/APUPipe.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "common/Log.h"

namespace Wk::dj {

void APUPipe::pause() const {
    if (sleepUs_ > 0) std::this_thread::sleep_for(std::chrono::microseconds(sleepUs_));
}

void APUPipe::yieldForInput() const {
    if (sleepUs_ > 0) {
        pause();
    } else {
        // Offline: no pacing, but a stream that is empty now is filled by another thread; let
        // it run rather than spin against it.
        std::this_thread::yield();
    }
}

void APUPipe::clearPositions() {
    for (int32_t& p : positions_) p = 0;
    current_ = 0;
}

void APUPipe::addSource(std::shared_ptr<Source> source) {
    WK_LOG("add Source %p\n", static_cast<void*>(source.get()));
    auto& l0 = lists_[0];
    auto& l1 = lists_[1];
    const int64_t death = source->death();
    if (!HoldsSource(l1)) {
        // Units made for this level before any Source arrived stay behind it.
        l1.insert(l1.begin(), source);
        WK_LOG("pipes 1 size %u sapu %p death time %lld \n", static_cast<unsigned>(l1.size()),
               static_cast<void*>(source.get()), static_cast<long long>(death));
    } else if (CurrentDeath(l1) <= death) {
        std::swap(l0, l1);
        std::swap(positions_[0], positions_[1]);
        l1.clear();
        positions_[1] = 0;
        l1.insert(l1.begin(), source);
        WK_LOG("pipes 0 1 swap pipe 0 size %u  pipe 1 size %u sapu %p death time %lld \n",
               static_cast<unsigned>(l0.size()), static_cast<unsigned>(l1.size()), static_cast<void*>(source.get()),
               static_cast<long long>(death));
    } else {
        l0.insert(l0.begin(), source);
        WK_LOG("pipes 0 push front pipe 0 size %u  pipe 1 size %u sapu %p death time %lld \n",
               static_cast<unsigned>(l0.size()), static_cast<unsigned>(l1.size()), static_cast<void*>(source.get()),
               static_cast<long long>(death));
    }
    for (const auto& s : l0) WK_LOG("pipes 0 death time %lld \n", static_cast<long long>(s->death()));
    if (current_ == 1) {
        current_ = 2;
    } else if (current_ == 2) {
        current_ = 1;
    }
}

void APUPipe::add(uint32_t level, std::shared_ptr<APU> unit, uint32_t placement) {
    if (level > 3) level = 3;
    auto& l = lists_[level];
    if (level == 2 && unit->headExclusive()) {
        if (!l.empty() && l.front()->headExclusive()) l.erase(l.begin());
        l.insert(l.begin(), std::move(unit));
        return;
    }
    if (placement == 1) {
        l.push_back(std::move(unit));
    } else {
        l.insert(l.begin(), std::move(unit));
    }
}

bool APUPipe::HoldsSource(const std::vector<std::shared_ptr<APU>>& list) {
    return std::any_of(list.begin(), list.end(), [](const std::shared_ptr<APU>& u) { return u->headExclusive(); });
}

int64_t APUPipe::CurrentDeath(const std::vector<std::shared_ptr<APU>>& list) {
    for (const auto& u : list)
        if (u->headExclusive()) return u->death();
    return -1;
}

bool APUPipe::process(MixedList& mixed, int64_t clock) {
    waitingForInput_ = false;
    // Units whose Source has ended (a Rate or Tempo still giving out what it held when it did)
    // go with it: without a Source they would wait for input for ever.
    for (int i = 0; i < 2; ++i) {
        if (!lists_[i].empty() && !HoldsSource(lists_[i])) {
            lists_[i].clear();
            positions_[i] = 0;
            if (current_ == i) current_ = 0;
        }
    }
    if (clock == -1 || !hasSources()) return true;
    if (lists_[1].empty()) {
        // The current Source ended before the older ones: the oldest playing one becomes
        // current, rather than the pipe standing still with Sources it never reads.
        std::swap(lists_[0], lists_[1]);
        std::swap(positions_[0], positions_[1]);
        if (current_ == 0) current_ = 1;
    }
    int32_t resumeList = -1;
    for (int i = current_; i < 4; ++i) {
        auto& l = lists_[i];
        size_t k = 0;
        while (k < l.size()) {
            if (static_cast<int32_t>(k) < positions_[i]) {
                ++k;
                continue;
            }
            const int r = l[k]->process(mixed, clock);
            switch (r) {
            case kApuNext:
                ++k;
                break;
            case kApuNotReady:
                waitingForInput_ = true;
                current_ = i;
                positions_[i] = static_cast<int32_t>(k);
                yieldForInput();
                return false;
            case kApuRemove:
                l.erase(l.begin() + static_cast<std::ptrdiff_t>(k));
                break;
            case kApuProduced:
                pause();
                positions_[i] = static_cast<int32_t>(k);
                if (resumeList < 0) resumeList = i;
                ++k;
                break;
            case kApuNeedInput:
                if (i < 2) {
                    current_ = i;
                    for (int j = 0; j < 4; ++j) positions_[j] = 0;
                } else {
                    clearPositions();
                }
                return false;
            default:
                return false;
            }
        }
    }
    if (resumeList >= 0) {
        // Resume at the first unit that produced: it may hold more than one element's worth.
        const int32_t keep = positions_[resumeList];
        for (int32_t& p : positions_) p = 0;
        positions_[resumeList] = keep;
        current_ = resumeList;
    } else {
        clearPositions();
    }
    return true;
}

void APUPipe::flush() {
    for (auto& l : lists_)
        for (auto& u : l) u->flush();
    clearPositions();
}

void APUPipe::discard(const Wk::common::SoundQue* stream) {
    for (int i = 0; i < 4; ++i) {
        auto& l = lists_[i];
        // A Source list is touched only when it holds the stream's Source: another Source's
        // units keep what they hold.
        const bool ours = i >= 2 || std::any_of(l.begin(), l.end(), [&](const std::shared_ptr<APU>& u) {
                              auto* s = dynamic_cast<const Source*>(u.get());
                              return s && s->stream() == stream;
                          });
        if (!ours) continue;
        for (auto& u : l) u->discard(stream);
    }
    clearPositions();
}

void APUPipe::reset() {
    for (auto& l : lists_) {
        for (auto& u : l) u->flush();
        l.clear();
    }
    clearPositions();
}

void APUPipe::clearSources() {
    lists_[0].clear();
    lists_[1].clear();
    positions_[0] = positions_[1] = 0;
    if (current_ < 2) current_ = 0;
}

}  // namespace Wk::dj
