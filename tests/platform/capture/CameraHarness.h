// A camera on the manual clock with a delegate that records every call: the queue it came on, the
// stamp, the picture's size and format, reads at the quadrant centres and the bar's slot, and the
// sound samples. step() moves the clock and waits until the capture has made and delivered
// everything due.
#pragma once

#include <gtest/gtest.h>

#include <mivora/MivoraCaptureSource.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/capture/CaptureSession.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Dispatch.h"
#include "sdk/record/MivoraCamera.h"

namespace capture_test {

namespace cap = platform::capture;
namespace media = platform::media;
namespace dispatch = platform::dispatch;

inline constexpr int64_t kSecond = 1'000'000'000;

/// One colour read: Y (or B, G, R for BGRA) at a point.
struct Read {
    int y = -1, b = -1, g = -1, r = -1;
};

struct VideoCall {
    std::string queue;
    int64_t pts = 0;
    int width = 0, height = 0;
    uint32_t format = 0;
    Read quadrant[4];  ///< top left, top right, bottom left, bottom right
    int barSlot = -1;  ///< slot (0..15) of the black bar on the picture's first row, -1 without one
};

struct AudioCall {
    std::string queue;
    int64_t pts = 0;
    std::vector<int16_t> samples;
};

struct SetupCall {
    std::string queue;
    int width = 0, height = 0;
    uint32_t codecType = 0;
};

inline Read readAt(const media::PixelBuffer& buffer, int x, int y) {
    Read r;
    if (buffer.pixelFormat() == media::kPixelFormatBGRA) {
        const uint8_t* p = buffer.baseAddressOfPlane(0) + size_t(y) * buffer.bytesPerRow() + size_t(x) * 4;
        r.b = p[0], r.g = p[1], r.r = p[2];
    } else {
        r.y = buffer.baseAddressOfPlane(0)[size_t(y) * buffer.bytesPerRowOfPlane(0) + x];
    }
    return r;
}

/// Upward zero crossings of a sound: its frequency times its length in seconds.
inline int risingZeroCrossings(const std::vector<int16_t>& s) {
    int n = 0;
    for (size_t i = 1; i < s.size(); ++i) n += s[i - 1] < 0 && s[i] >= 0;
    return n;
}

/// Luma (or the sum of B, G, R) is dark at the bar only: the pattern has no dark colour.
inline bool dark(const Read& r) { return r.y >= 0 ? r.y < 40 : r.b + r.g + r.r < 60; }

class RecordingDelegate : public MivoraCameraDelegate {
public:
    std::weak_ptr<MivoraCamera> camera;
    bool takeFormat = true;  ///< set the camera's output description on set-up, as the recorder does
    bool keepBuffers = false;  ///< hold on to every video buffer (the capture's pool runs dry)
    std::vector<cap::SampleBufferRef> kept;

    void didOutputVideoSampleBuffer(const cap::SampleBufferRef& b) override {
        VideoCall c;
        c.queue = dispatch::currentQueueLabel();
        c.pts = b->presentationTimeStamp().value;
        const auto& pic = *b->imageBuffer();
        c.width = int(pic.width());
        c.height = int(pic.height());
        c.format = pic.pixelFormat();
        const int xs[2] = {c.width / 4, 3 * c.width / 4}, ys[2] = {c.height / 4, 3 * c.height / 4};
        for (int i = 0; i < 4; ++i) c.quadrant[i] = readAt(pic, xs[i % 2], ys[i / 2]);
        for (int x = 0; x < c.width; ++x) {
            if (dark(readAt(pic, x, 0))) {
                c.barSlot = x * 16 / c.width;
                break;
            }
        }
        std::lock_guard<std::mutex> lock(mu);
        video.push_back(c);
        if (keepBuffers) kept.push_back(b);
    }
    void didOutputAudioSampleBuffer(const cap::SampleBufferRef& b) override {
        AudioCall c;
        c.queue = dispatch::currentQueueLabel();
        c.pts = b->presentationTimeStamp().value;
        c.samples.resize(b->dataLength() / 2);
        std::memcpy(c.samples.data(), b->dataPointer(), c.samples.size() * 2);
        std::lock_guard<std::mutex> lock(mu);
        audio.push_back(std::move(c));
    }
    void setupInputFormatDescription(const std::shared_ptr<const media::VideoFormatDescription>& f) override {
        {
            std::lock_guard<std::mutex> lock(mu);
            setups.push_back({dispatch::currentQueueLabel(), f->width(), f->height(), f->codecType()});
        }
        if (auto c = camera.lock(); c && takeFormat) c->setOutputVideoFormatDescription(f);
    }

    std::vector<VideoCall> videoCalls() {
        std::lock_guard<std::mutex> lock(mu);
        return video;
    }
    std::vector<AudioCall> audioCalls() {
        std::lock_guard<std::mutex> lock(mu);
        return audio;
    }
    std::vector<SetupCall> setupCalls() {
        std::lock_guard<std::mutex> lock(mu);
        return setups;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mu);
        video.clear();
        audio.clear();
        setups.clear();
    }

    std::mutex mu;
    std::vector<VideoCall> video;
    std::vector<AudioCall> audio;
    std::vector<SetupCall> setups;
};

/// Installs the manual clock and the default capture set-up for each test.
class CameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        cap::configure(cap::CaptureSetup{});
        clock_ = std::make_unique<dispatch::ScopedManualClock>();
    }
    void TearDown() override {
        camera_.reset();
        clock_.reset();
        cap::configure(cap::CaptureSetup{});
    }

    std::shared_ptr<MivoraCamera> makeCamera(MivoraSize size = {720, 1280}) {
        camera_ = MivoraCamera::initWithVideoSize(size);
        delegate_ = std::make_shared<RecordingDelegate>();
        delegate_->camera = camera_;
        camera_->setDelegate(delegate_);
        return camera_;
    }

    int64_t now() const { return (*clock_)->now().count(); }

    /// Moves the clock by `d` in steps shorter than a sound buffer and waits, after each, until
    /// everything due has been made and delivered.
    void step(int64_t d) {
        constexpr int64_t kStep = kSecond / 100;
        while (d > 0) {
            const int64_t s = std::min(d, kStep);
            (*clock_)->advance(std::chrono::nanoseconds(s));
            settle();
            d -= s;
        }
    }
    void settle() {
        ASSERT_TRUE(camera_->captureSession()->waitCaughtUp(std::chrono::seconds(20)));
        camera_->videoOutputQueue()->sync([] {});
        camera_->audioOutputQueue()->sync([] {});
    }

    std::unique_ptr<dispatch::ScopedManualClock> clock_;
    std::shared_ptr<MivoraCamera> camera_;
    std::shared_ptr<RecordingDelegate> delegate_;
};

}  // namespace capture_test
