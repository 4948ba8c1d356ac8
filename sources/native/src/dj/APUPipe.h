// Wk::dj::APUPipe: the ordered chain of audio processing units that the mixing engine runs once
// per mixed buffer.
//
// Four lists. List 1 holds the current Source, list 0 the older Sources still playing out; a
// unit made for level 0 or 1 sits behind its Source and moves with it. Lists 2 and 3 hold the
// master units that act on what the Sources produced. A pass walks the lists in order and acts
// on each unit's result (APU.h); a pass that cannot finish (a unit waits for input) ends
// incomplete and the next pass resumes where it stopped. After a unit produced an element of its
// own (a Rate or Tempo with more output than input), the next pass resumes at that unit, so
// it gives out what it holds before its Source is read again.
//
// Threading: the engine's mixing thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dj/APU.h"
#include "dj/Source.h"

namespace Wk::dj {

class APUPipe {
public:
    /// The add rule for Sources (by death time, see the .cpp).
    void addSource(std::shared_ptr<Source> source);
    /// The add rule for other units: placement 1 appends to list `level`, any other value
    /// inserts at the front; a head-exclusive unit at level 2 replaces a head-exclusive head.
    void add(uint32_t level, std::shared_ptr<APU> unit, uint32_t placement);
    /// One pass; true when it completed. A clock of -1 or no Source completes at once.
    bool process(MixedList& mixed, int64_t clock);
    /// The last pass stopped at a Source whose stream was empty (result 1): every element taken
    /// from that stream before then is in a delivered pass, except in a pass that other Sources
    /// had begun.
    bool waitingForInput() const { return waitingForInput_; }
    /// True when list 0 or 1 holds a Source (units left behind by an ended Source do not count).
    bool hasSources() const { return HoldsSource(lists_[0]) || HoldsSource(lists_[1]); }
    /// Every unit's flush(); resume positions cleared.
    void flush();
    /// Every unit's flush(), then every list emptied.
    void reset();
    /// A seek of `stream`: the units of the Source list reading it and the master units drop the
    /// sound they hold back (settings stay); the next pass starts afresh.
    void discard(const Wk::common::SoundQue* stream);
    void clearSources();
    /// The next pass starts from the first list, whatever the last one left to resume.
    void restartPass() { clearPositions(); }

    /// Microseconds slept after results 1 and 3 (4000 by default, pacing playback; 0 = none: the
    /// offline road, which yields the thread after result 1 instead).
    void setSleepUs(int64_t us) { sleepUs_ = us; }
    int64_t sleepUs() const { return sleepUs_; }

    const std::vector<std::shared_ptr<APU>>& list(int i) const { return lists_[i]; }

private:
    static bool HoldsSource(const std::vector<std::shared_ptr<APU>>& list);
    /// Death time of the list's Source.
    static int64_t CurrentDeath(const std::vector<std::shared_ptr<APU>>& list);
    void pause() const;
    /// After result 1: the sleep, or with sleeps at 0 a yield of the thread.
    void yieldForInput() const;
    void clearPositions();

    std::vector<std::shared_ptr<APU>> lists_[4];
    int32_t positions_[4] = {0, 0, 0, 0};
    int32_t current_ = 0;
    int64_t sleepUs_ = 4000;
    bool waitingForInput_ = false;
};

}  // namespace Wk::dj
