// Shared pieces of the media recorder and audio panel tests: CPU-made BGRA pictures laid out as
// the render thread gives them (row 0 is the bottom of the picture), microphone sample buffers
// of a tone, a delegate that records what it heard, and a picture feeder that keeps within the
// encoder's queue.
#pragma once

#include <mivora/MivoraAudioPanel.h>
#include <mivora/MivoraMediaRecorder.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"
#include "platform/media/VideoFormatDescription.h"
#include "support/AudioCheck.h"
#include "support/MediaFixtures.h"

namespace mivora::test {

using platform::media::PixelBuffer;
using platform::media::SampleBuffer;

constexpr int kWidth = 360;
constexpr int kHeight = 640;
constexpr int64_t kNsPerSecond = 1000000000;

/// A BGRA picture whose displayed top-left quarter is red and the rest blue. Rows are given in
/// GL order: the last row in memory is the top of the picture.
inline std::shared_ptr<PixelBuffer> QuarterRedPicture(int width = kWidth, int height = kHeight,
                                                      uint32_t format = platform::media::kPixelFormatBGRA) {
    auto p = PixelBuffer::create(static_cast<uint32_t>(width), static_cast<uint32_t>(height), format);
    if (!p || format != platform::media::kPixelFormatBGRA) return p;
    for (int row = 0; row < height; ++row) {
        uint8_t* line = p->baseAddress() + static_cast<size_t>(row) * p->bytesPerRow();
        const bool top = row >= height / 2;
        for (int x = 0; x < width; ++x) {
            const bool red = top && x < width / 2;
            line[x * 4 + 0] = red ? 0 : 255;
            line[x * 4 + 1] = 0;
            line[x * 4 + 2] = red ? 255 : 0;
            line[x * 4 + 3] = 255;
        }
    }
    return p;
}

/// Signed 16-bit mono 44100 Hz samples as a capture sample buffer (pts in nanoseconds).
inline std::shared_ptr<SampleBuffer> PcmBuffer(const std::vector<int16_t>& samples, int64_t ptsNs) {
    std::shared_ptr<platform::media::VideoFormatDescription> pcm;
    platform::media::VideoFormatDescription::CreatePCM(44100, 1, 16, &pcm);
    std::vector<uint8_t> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return SampleBuffer::createWithDataBlock(std::move(bytes), pcm, MivoraTime::Make(ptsNs, 1000000000),
                                             MivoraTime::Make(static_cast<int64_t>(samples.size()), 44100),
                                             static_cast<int64_t>(samples.size()));
}

/// A music file of `seconds` of a `hz` tone (AAC in M4A), made once and cached.
inline std::filesystem::path Music(double seconds, int hz) {
    MediaRecipe r;
    r.seconds = seconds;
    r.video = VideoCodec::None;
    r.audio = AudioCodec::AAC;
    r.toneHz = hz;
    r.container = Container::M4A;
    return makeMedia(r);
}

/// Keeps what a recorder reported; waits for the end of a segment.
class RecorderEvents : public MivoraMediaRecorderDelegate {
public:
    void recorderDidRecordDuration(int64_t us) override {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> l(mu_);
            durations_.push_back(us);
            latest_ = us;
            ++events_;
            hook = onDuration;
        }
        if (hook) hook();
        std::lock_guard<std::mutex> l(mu_);
        cv_.notify_all();
    }
    void recorderDidStopRecording(MivoraMediaRecorder* recorder) override {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> l(mu_);
            ++stops_;
            ++events_;
            hook = onStop;
        }
        if (hook) hook();
        (void)recorder;
        std::lock_guard<std::mutex> l(mu_);
        cv_.notify_all();
    }
    void recorderDidFailWithError(MivoraMediaRecorder*, int32_t code) override {
        std::lock_guard<std::mutex> l(mu_);
        errors_.push_back(code);
        ++events_;
        cv_.notify_all();
    }
    /// Waits for `count` stops (or an error); false on timeout.
    bool waitStops(int count, std::chrono::seconds patience = std::chrono::seconds(120)) {
        std::unique_lock<std::mutex> l(mu_);
        return cv_.wait_for(l, patience, [&] { return stops_ >= count || !errors_.empty(); }) && stops_ >= count;
    }
    /// Waits until the recorded duration is within `ahead` of `us` (or the segment ended).
    void waitCaughtUp(int64_t us, int64_t ahead = 400000) {
        std::unique_lock<std::mutex> l(mu_);
        cv_.wait_for(l, std::chrono::seconds(60), [&] { return stops_ > 0 || !errors_.empty() || us - latest_ <= ahead; });
    }
    int stops() {
        std::lock_guard<std::mutex> l(mu_);
        return stops_;
    }
    int events() {
        std::lock_guard<std::mutex> l(mu_);
        return events_;
    }
    std::vector<int64_t> durations() {
        std::lock_guard<std::mutex> l(mu_);
        return durations_;
    }
    std::vector<int32_t> errors() {
        std::lock_guard<std::mutex> l(mu_);
        return errors_;
    }
    /// Run inside recorderDidRecordDuration and recorderDidStopRecording (set before the segment
    /// starts).
    std::function<void()> onDuration, onStop;

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<int64_t> durations_;
    std::vector<int32_t> errors_;
    int64_t latest_ = 0;
    int stops_ = 0;
    int events_ = 0;
};

/// Appends `seconds` of pictures (25 per second, pts in nanoseconds) to `recorder`, keeping within
/// the encoder's picture queue by waiting for its reported duration (the recorder reports once
/// its sound has started or ended: a muted recorder, or one fed by a panel).
inline void FeedPictures(MivoraMediaRecorder& recorder, RecorderEvents& events, double seconds,
                         const std::shared_ptr<PixelBuffer>& picture, int64_t firstNs = 0) {
    const int frames = static_cast<int>(seconds * 25);
    for (int i = 0; i < frames; ++i) {
        const int64_t ns = firstNs + i * kNsPerSecond / 25;
        // A full picture queue (15) would drop the picture: stay within 10 of the encoder.
        events.waitCaughtUp(ns / 1000);
        recorder.appendVideoPixelBuffer(picture, MivoraTime::Make(ns, 1000000000));
    }
}

/// Waits until `object` is gone (its destruction runs on another thread, with no event of its
/// own); false after a minute.
template <typename T>
bool WaitGone(const std::weak_ptr<T>& object) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!object.expired()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace mivora::test
