// The first segment of a recording started at once after recorderDidStartPreview: no camera
// picture of it waits for the render's one-off work of a new panel (its programs, textures and
// first read-back), and pictures that waited behind the pipeline's set-up do not open it. Each
// segment's picture times, read back with ffprobe, follow each other without a gap of more than
// two frame intervals.
#include "RecorderRig.h"

#include <algorithm>
#include <future>

#include "render/shader/ShaderCache.h"
#include "support/MediaProbe.h"

using namespace irecorder_test;

namespace {

constexpr int32_t kFps = 30;  // the camera's rate: the recording's grid keeps every picture

/// Programs built on the render thread so far.
size_t ProgramsBuilt(MivoraRender& render) {
    size_t n = 0;
    render.renderThread()->perform([&] { n = korva::render::ShaderCache::instance().builtCount(); }, true);
    return n;
}

/// The largest step between consecutive picture times of `file` (seconds), and how many there are.
std::pair<double, size_t> LargestPictureStep(const std::string& file) {
    mivora::test::ProbeOptions o;
    o.packets = true;
    const auto p = mivora::test::probe(file, o);
    std::vector<double> times;
    if (const auto* v = p.video())
        for (const auto& packet : p.packetsOf(v->index))
            if (packet.ptsTime) times.push_back(*packet.ptsTime);
    std::sort(times.begin(), times.end());
    double largest = 0;
    for (size_t i = 1; i < times.size(); ++i) largest = std::max(largest, times[i] - times[i - 1]);
    return {largest, times.size()};
}

class FirstSegmentTest : public RecorderTest {
protected:
    /// Moves the clock one camera frame and waits until the camera has handed it on, not for the
    /// render thread: the camera does not wait for rendering.
    void cameraFrame() {
        (*clock_)->advance(std::chrono::nanoseconds(kSecond / kFps));
        auto c = camera();
        ASSERT_TRUE(c->captureSession()->waitCaughtUp(std::chrono::seconds(30)));
        c->videoOutputQueue()->sync([] {});
    }
    /// Every segment's picture times step by at most two frame intervals.
    void expectEvenSegments(size_t segments) {
        const auto files = ClipPaths(task());
        ASSERT_EQ(files.size(), segments);
        for (const auto& f : files) {
            SCOPED_TRACE(f);
            const auto [largest, pictures] = LargestPictureStep(f);
            EXPECT_GE(pictures, size_t(5));
            EXPECT_LE(largest, 2.0 / kFps + 1e-3);
        }
    }
};

// With the beauty on, the panel's programs are built before the start is announced: the first
// camera frame after it builds none.
TEST_F(FirstSegmentTest, TheFirstCameraFrameAfterTheStartBuildsNoProgram) {
    ASSERT_TRUE(make());
    recorder_->setBeautifyValue(60);
    recorder_->setTaskPath(task());
    recorder_->startPreview();
    for (int i = 0; i < 10 && delegate_->count("didStartPreview") == 0; ++i) step(1.0 / kFps);
    ASSERT_EQ(delegate_->count("didStartPreview"), 1u);
    auto r = render();
    const size_t before = ProgramsBuilt(*r);
    EXPECT_GT(before, 0u) << "nothing was built before the start";
    step(1.0 / kFps);
    EXPECT_EQ(ProgramsBuilt(*r), before) << "the first camera frame built programs";
}

// The pipeline's set-up takes longer than the camera's pool lasts (the render thread is held
// meanwhile, as on a slow machine): the pictures that waited behind it and the ones the camera
// dropped meanwhile are no part of a segment started at once; two segments follow.
TEST_F(FirstSegmentTest, ASegmentStartedAtOnceHasNoGap) {
    ASSERT_TRUE(make());
    recorder_->setRecordFps(kFps);
    recorder_->setBeautifyValue(60);
    recorder_->clipManager()->setMaxDuration(60);
    recorder_->setTaskPath(task());
    int32_t started = 1;
    delegate_->onStartPreview = [&] {
        started = recorder_->startRecording();
        segmentClock_ = 0;
        lastStampSeconds_ = 0;
    };
    recorder_->startPreview();
    std::promise<void> release;
    render()->renderThread()->perform([held = release.get_future().share()] { held.wait(); }, false);
    // The first picture sets the pipeline up behind the held thread; 12 more come meanwhile, more
    // than the camera's pool holds.
    for (int i = 0; i < 13; ++i) ASSERT_NO_FATAL_FAILURE(cameraFrame());
    release.set_value();
    ASSERT_TRUE(waitCalls("didStartPreview"));
    ASSERT_EQ(started, 0);
    step(kSegmentSeconds / 2);
    ASSERT_TRUE(stopSegment());
    ASSERT_NO_FATAL_FAILURE(recordSegment(kSegmentSeconds / 2));
    expectEvenSegments(2);
}

}  // namespace
