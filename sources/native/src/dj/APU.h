// Wk::dj::APU: one audio processing unit of the mixing engine's pipe (APUPipe.h).
//
// A pass of the pipe hands every unit, in order, the shared list of sound-element pointers of
// that pass (`mixed`): Sources append the next chunk of their stream, the units after them
// combine or transform what is there, and after a complete pass the last element of the list is
// the mixed buffer. A null entry means "no buffer". Every unit works on signed 16-bit mono
// 44100 Hz elements of 1024 samples (2048 bytes).
//
// Threading: units are created and run on the engine's mixing thread only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/PktQue.h"

namespace Wk::dj {

using MixedList = std::vector<Wk::common::SoundElement*>;

/// Results of APU::process.
enum ApuResult : int {
    kApuNext = 0,       ///< go on with the next unit
    kApuNotReady = 1,   ///< input has nothing yet: resume at this unit after a short sleep
    kApuRemove = 2,     ///< erase the unit and go on
    kApuProduced = 3,   ///< appended an element of its own: the next pass resumes here
    kApuNeedInput = 4,  ///< took input, needs more before it can produce
};

/// Samples of one element and its size in bytes.
inline constexpr uint32_t kApuSamples = 1024;
inline constexpr uint32_t kApuBytes = kApuSamples * 2;

class APU {
public:
    virtual ~APU() = default;
    /// One step of a pass; `clock` is the engine's media time in microseconds.
    virtual int process(MixedList& mixed, int64_t clock) = 0;
    /// Drops internal and pending input state.
    virtual void flush() = 0;
    /// Drops the sound held back from earlier input, keeping every setting (a seek of `stream`:
    /// what follows must not join it). A Source acts only when it reads `stream`; the default
    /// holds nothing.
    virtual void discard(const Wk::common::SoundQue* stream) { (void)stream; }
    /// True for units that hold the head of the master list alone (Source, Fade).
    virtual bool headExclusive() const = 0;

    int64_t death() const { return death_; }
    void setDeath(int64_t us) { death_ = us; }

protected:
    int64_t death_ = -1;  ///< the unit removes itself once the clock reaches this time
};

/// A sound element with its own 2048-byte buffer (1024 samples), zeroed at creation.
struct OwnedElement {
    OwnedElement() : buffer(new int16_t[kApuSamples]()) {
        element.data[0] = reinterpret_cast<uint8_t*>(buffer.get());
        element.samples = kApuSamples;
    }
    int16_t* samples() { return buffer.get(); }
    /// Zero samples, full length, no end mark: ready to go in as a silent base.
    Wk::common::SoundElement* silent() {
        std::fill(buffer.get(), buffer.get() + kApuSamples, int16_t{0});
        element.samples = kApuSamples;
        element.eos = false;
        element.pts = 0;
        return &element;
    }
    Wk::common::SoundElement element;
    std::unique_ptr<int16_t[]> buffer;
};

}  // namespace Wk::dj
