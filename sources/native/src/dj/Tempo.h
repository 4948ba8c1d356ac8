// Wk::dj::Tempo: changes speed without changing pitch, through a libavfilter graph
// ("atempo", then "asetnsamples" cutting the output into 1024-sample frames). At factor 1 it holds
// no graph and the sound passes unchanged; a new graph is fed kPrimeSamples of silence first, so
// that its output starts with the sound's first sample rather than half a window into it.
//
// Threading: the mixing thread only.
#pragma once

#include "dj/APU.h"
#include "platform/av/AvHandles.h"

struct AVFilterGraph;
struct AVFilterContext;

namespace Wk::dj {

class Tempo final : public APU {
public:
    explicit Tempo(uint32_t level);
    ~Tempo() override;

    /// 0; kFactorRefused for a factor outside 0.5 ... 2.0 (NaN included), kGraphRefused for one
    /// whose graph FFmpeg refuses or cannot build (the earlier graph then stays).
    int setTempo(float factor);
    static constexpr int kFactorRefused = -1;
    /// Whether setTempo takes `factor` (0.5 ... 2.0; written so that NaN is outside).
    static constexpr bool factorAccepted(float factor) { return factor >= 0.5f && factor <= 2.0f; }
    static constexpr int kGraphRefused = -2;
    int process(MixedList& mixed, int64_t clock) override;
    /// Releases the graph; a unit without one passes its input through.
    void flush() override;
    /// Its partial output and what the graph holds go; the tempo stays.
    void discard(const Wk::common::SoundQue* stream) override;
    bool headExclusive() const override { return false; }

    bool ready() const { return graph_ != nullptr; }
    /// Graphs begun by every Tempo of the process so far (tests and benchmarks read it).
    static uint64_t graphsBuilt();
    /// Silence fed to a new graph ahead of the sound: what the filter's output leaves out of its
    /// input's start.
    static constexpr uint32_t kPrimeSamples = 1024;

private:
    /// Appends what the sink has; 0, or -1 on a filter failure or an overflowing frame.
    int fetch();
    /// Feeds one element; 0, -2 (frame) or -3 (graph).
    int feed(const Wk::common::SoundElement* in);
    void releaseGraph();

    uint32_t level_;
    uint32_t filled_ = 0;
    float tempo_ = 1.0f;  ///< the tempo of the graph in use
    AVFilterGraph* graph_ = nullptr;
    AVFilterContext* src_ = nullptr;
    AVFilterContext* sink_ = nullptr;
    platform::av::AvFramePtr inFrame_;
    platform::av::AvFramePtr outFrame_;
    int32_t fed_ = 0;
    int32_t produced_ = 0;
    OwnedElement out_;
};

}  // namespace Wk::dj
