// Helpers of the transcode tests: a context that records a job's events, the GL render function
// the GPU path needs, and independent readers of the output (ffmpeg decodes pictures and sound).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <mivora/native/transcode.h>

#include "platform/gl/GlContext.h"
#include "support/EventLog.h"
#include "support/MediaFixtures.h"
#include "support/Process.h"

namespace transcode_test {

/// One job's events, in order.
struct JobEvents {
    struct Event {
        char kind;  ///< 'e' error, 'c' complete, 'p' progress, 'i' element, 'r' render
        int value;
    };

    mivora::test::EventLog<Event> log;
    bool renderGateClosed = false;        ///< set before the job starts: OnGatedRender waits for the gate
    mivora::test::EventLog<bool> gate;    ///< one element once the gate is open

    void add(char kind, int value) {
        if (kind != 'r') log.push({kind, value});
    }
    static bool Ended(const std::vector<Event>& events) {
        for (const Event& e : events)
            if (e.kind == 'e' || e.kind == 'c') return true;
        return false;
    }
    /// Waits for complete or error.
    bool waitEnd(std::chrono::seconds timeout = std::chrono::seconds(120)) { return log.waitUntil(Ended, timeout); }
    /// Waits for a progress report of at least `percent` (or the end).
    bool waitProgress(int percent, std::chrono::seconds timeout = std::chrono::seconds(120)) {
        return log.waitUntil(
            [percent](const std::vector<Event>& events) {
                for (const Event& e : events)
                    if (e.kind == 'p' && e.value >= percent) return true;
                return Ended(events);
            },
            timeout);
    }
    std::vector<Event> snapshot() const { return log.snapshot(); }
    int count(char kind) const {
        int n = 0;
        for (const Event& e : snapshot()) n += e.kind == kind;
        return n;
    }
    std::vector<int> values(char kind) const {
        std::vector<int> v;
        for (const Event& e : snapshot())
            if (e.kind == kind) v.push_back(e.value);
        return v;
    }
};

inline void OnError(void* c, int code) { static_cast<JobEvents*>(c)->add('e', code); }
inline void OnComplete(void* c) { static_cast<JobEvents*>(c)->add('c', 0); }
inline void OnProgress(void* c, int p) { static_cast<JobEvents*>(c)->add('p', p); }
inline void OnElement(void* c, int i) { static_cast<JobEvents*>(c)->add('i', i); }
/// Makes a context of this thread's own current, as an application's render function does.
inline void OnRender(void*) {
    thread_local std::unique_ptr<platform::gl::GlContext> context;
    if (!context) context = platform::gl::GlContext::create();
    if (context && !context->isCurrent()) context->makeCurrent();
}

/// A job with the encoder settings the video crop task gives (25 fps, 1 s GOP, 2 Mbit/s).
/// OnRender, after waiting (up to a minute) while the context's render gate is closed.
inline void OnGatedRender(void* c) {
    static_cast<JobEvents*>(c)->gate.waitForCount(1, std::chrono::seconds(60));
    OnRender(c);
}

inline void OpenRenderGate(JobEvents& ev) { ev.gate.push(true); }

inline int64_t CreateJob(JobEvents& events) {
    const int64_t handle = transcodeCreate(OnError, OnComplete, OnProgress, OnElement,
                                           events.renderGateClosed ? OnGatedRender : OnRender, &events);
    transcodeSetParam(handle, 8, 25);
    transcodeSetParam(handle, 6, 25);
    transcodeSetParam(handle, 7, 2000000);
    return handle;
}

/// An H.264 + AAC MP4 whose picture is one flat colour (an ffmpeg colour name) and whose sound a
/// tone of `toneHz`.
inline std::filesystem::path FlatClip(const std::string& colour, double seconds, int width, int height, int toneHz,
                                      int rotation = 0) {
    mivora::test::MediaRecipe r;
    r.seconds = seconds;
    r.width = width;
    r.height = height;
    r.fps = 25;
    r.toneHz = toneHz;
    r.rotation = rotation;
    r.extraArgs = {"-vf", "drawbox=x=0:y=0:w=iw:h=ih:color=" + colour + ":t=fill"};
    return mivora::test::makeMedia(r);
}

/// Every picture of `path` (one per stored frame, none repeated), scaled by ffmpeg to width x height, as RGB24.
inline std::vector<std::vector<uint8_t>> DecodeFrames(const std::filesystem::path& path, int width, int height,
                                                      const std::string& extraFilter = "") {
    const std::string vf = (extraFilter.empty() ? "" : extraFilter + ",") + "scale=" + std::to_string(width) + ":" +
                           std::to_string(height) + ":flags=area";
    const auto r = mivora::test::runChecked({"ffmpeg", "-v", "error", "-i", path.string(), "-an", "-fps_mode", "passthrough", "-vf", vf,
                                             "-pix_fmt", "rgb24", "-f", "rawvideo", "-"});
    const size_t frameBytes = size_t(width) * size_t(height) * 3;
    std::vector<std::vector<uint8_t>> frames;
    for (size_t off = 0; off + frameBytes <= r.out.size(); off += frameBytes)
        frames.emplace_back(r.out.begin() + static_cast<long>(off), r.out.begin() + static_cast<long>(off + frameBytes));
    return frames;
}

/// Zero crossings per second of samples [from, to).
inline double CrossingRate(const std::vector<int16_t>& s, size_t from, size_t to) {
    int n = 0;
    for (size_t i = from + 1; i < to && i < s.size(); ++i) n += (s[i - 1] < 0) != (s[i] < 0);
    return n * 44100.0 / double(to - from);
}

inline double Rms(const std::vector<int16_t>& s, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to && i < s.size(); ++i) sum += double(s[i]) * s[i];
    return std::sqrt(sum / double(std::max<size_t>(1, to - from)));
}

}  // namespace transcode_test
