// Paced capture: the producer makes the next picture only once the consumer has let the last one
// go, whatever the clock says, with the stamps of the camera's frame rate, and sound follows the
// pictures' stamps. The manual clock is installed and never moved, so everything seen here came
// from the pacing alone.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/capture/CaptureSession.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Dispatch.h"

namespace {

namespace cap = platform::capture;
namespace media = platform::media;
namespace dispatch = platform::dispatch;
using namespace std::chrono_literals;

/// Holds each picture until the test lets it go; notes whether the one before was still held.
class Holder : public cap::SampleBufferDelegate {
public:
    void captureOutput(cap::CaptureOutput* output, const cap::SampleBufferRef& buffer,
                       cap::CaptureConnection*) override {
        std::lock_guard<std::mutex> lock(mu);
        if (dynamic_cast<cap::VideoDataOutput*>(output)) {
            previousStillHeld.push_back(!previous.expired());
            previous = buffer;
            held = buffer;
            pictureUs.push_back(buffer->presentationTimeStamp().toMicroseconds());
        } else {
            soundUs.push_back(buffer->presentationTimeStamp().toMicroseconds());
        }
        cv.notify_all();
    }
    bool waitPictures(size_t n) {
        std::unique_lock<std::mutex> lock(mu);
        return cv.wait_for(lock, 20s, [&] { return pictureUs.size() >= n; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mu);
        held.reset();
    }

    std::mutex mu;
    std::condition_variable cv;
    cap::SampleBufferRef held;
    std::weak_ptr<const media::SampleBuffer> previous;
    std::vector<bool> previousStillHeld;
    std::vector<int64_t> pictureUs, soundUs;
};

TEST(PacedCaptureTest, NextPictureOnlyAfterReleaseWithCameraStampsAndSoundBehind) {
    dispatch::ScopedManualClock clock;
    const cap::CaptureSetup saved = cap::currentSetup();
    std::atomic<int> released{0};
    cap::CaptureSetup setup;
    setup.paced = true;
    setup.onPictureReleased = [&](int64_t heldNs) {
        EXPECT_GE(heldNs, 0);
        ++released;
    };
    cap::configure(setup);

    auto session = cap::CaptureSession::create();
    std::string error;
    auto camera = cap::CaptureDevice::devices(cap::MediaType::kVideo).at(0);
    ASSERT_TRUE(camera->lockForConfiguration(&error));
    camera->setActiveVideoMinFrameDuration(media::MediaTime::Make(1, 30));
    camera->unlockForConfiguration();
    auto video = cap::VideoDataOutput::create(media::kPixelFormatBGRA);
    auto audio = cap::AudioDataOutput::create();
    auto holder = std::make_shared<Holder>();
    auto videoQueue = dispatch::Queue::createSerial("test.video"), audioQueue = dispatch::Queue::createSerial("test.audio");
    video->setSampleBufferDelegate(holder, videoQueue);
    audio->setSampleBufferDelegate(holder, audioQueue);
    session->beginConfiguration();
    ASSERT_TRUE(session->setSessionPreset(cap::kPreset640x480));
    ASSERT_TRUE(session->addInput(cap::CaptureDeviceInput::create(camera, &error)));
    ASSERT_TRUE(session->addInput(cap::CaptureDeviceInput::create(cap::CaptureDevice::defaultAudioDevice(), &error)));
    ASSERT_TRUE(session->addOutput(video));
    ASSERT_TRUE(session->addOutput(audio));
    session->commitConfiguration();
    session->startRunning();

    constexpr size_t kPictures = 12;
    for (size_t n = 1; n <= kPictures; ++n) {
        ASSERT_TRUE(holder->waitPictures(n)) << "picture " << n << " never came";
        holder->release();
    }
    ASSERT_TRUE(holder->waitPictures(kPictures + 1));
    // Stopping while the consumer still holds a picture returns: the stop wakes the producer.
    session->stopRunning();
    holder->release();
    videoQueue->sync([] {});
    audioQueue->sync([] {});

    std::lock_guard<std::mutex> lock(holder->mu);
    for (size_t i = 0; i < holder->previousStillHeld.size(); ++i)
        EXPECT_FALSE(holder->previousStillHeld[i]) << "picture " << i << " came while the one before was held";
    EXPECT_EQ(released.load(), int(kPictures));
    const int64_t start = holder->pictureUs.at(0);
    for (size_t i = 0; i < holder->pictureUs.size(); ++i)
        EXPECT_NEAR(holder->pictureUs[i] - start, int64_t(i) * 1000000 / 30, 1) << "picture " << i;
    ASSERT_FALSE(holder->soundUs.empty());
    // Sound due up to a picture's stamp is made before it, and none is due past the next
    // picture's stamp (a buffer is 23.2 ms).
    EXPECT_LT(holder->soundUs.back(), holder->pictureUs.back() + 1000000 / 30);
    EXPECT_GE(holder->soundUs.back(), holder->pictureUs.back() - 23300);
    cap::configure(saved);
}

}  // namespace
