// Wk::dj::DJOperation: one change to the mixing engine, posted from any thread and applied by
// the mixing thread at the media time it names; and Wk::dj::DJCallback, the engine's events.
//
// Ownership: an operation is a heap record held by a unique pointer; posting passes it to the
// engine. The stream of an add-Source or Mix operation is shared with whoever fills it.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>

#include "common/PktQue.h"

namespace Wk::dj {

/// Operation codes. The upper 16 bits of a unit code name the unit kind and become the upper
/// half of the registry key.
enum DJOperationCode : uint32_t {
    kOpState = 1,          ///< arg: 2 running, 3 paused, 4 stopped
    kOpFlush = 2,
    kOpReset = 3,
    kOpRemoveSources = 4,
    kOpAddSource = 5,      ///< stream, sourceStart
    kOpFade = 6,
    kOpDiscard = 7,        ///< stream: it was seeked; the sound held back from it is dropped
    kOpMix = 0x10028,      ///< stream, weight
    kOpMixWeight = 0x10029,///< arg: weight
    kOpVolume = 0x2002a,   ///< arg: percent
    kOpRate = 0x3002b,     ///< arg: factor (float)
    kOpTempo = 0x4002c,    ///< arg: factor (float)
};

enum DJState : uint32_t { kDJRunning = 2, kDJPaused = 3, kDJStopped = 4 };

/// A media time of 24 hours: "for as long as it plays".
inline constexpr int64_t kDJDay = 86400000000LL;

struct DJOperation {
    uint32_t code = 0;
    uint32_t key = 0;        ///< completed by the engine on post
    uint32_t level = 2;      ///< pipe list 0-3 of a new unit
    uint32_t placement = 1;  ///< 1: back of its list; other: front
    int64_t start = -1;      ///< media time (microseconds) to perform it at; -1 at once
    int64_t duration = 0;    ///< a unit it creates dies at start + duration
    uint32_t arg = 0;        ///< state, volume percent or weight; or a float factor's bits

    // Long form (add Source, Mix, discard).
    std::shared_ptr<Wk::common::SoundQue> stream;
    int64_t sourceStart = 0;  ///< add Source: media time at which the Source starts
    uint32_t weight = 50;     ///< Mix: weight in percent

    bool waitLogged = false;  ///< the engine logged once that it waits for `start`

    float factor() const { return std::bit_cast<float>(arg); }
    void setFactor(float f) { arg = std::bit_cast<uint32_t>(f); }
};

/// Events of the engine, called on its mixing thread.
class DJCallback {
public:
    /// The mixing thread has begun.
    virtual void onStarted() = 0;
    /// The pipe holds no Source while Sources were added since the last stop; repeated on
    /// every idle wake of the thread until stop.
    virtual void onDrained() = 0;
    /// An operation could not be applied (-1: unknown code; WkErrorCode::kAudioProcessingFailed,
    /// reported: a tempo whose filter graph FFmpeg refused, the sound then keeping its speed).
    virtual void onError(int code) = 0;

protected:
    ~DJCallback() = default;
};

}  // namespace Wk::dj
