// The delegate's hooks into the picture pipeline, and faces with a scripted face engine.
#include "RecorderRig.h"

#include <GLES2/gl2.h>

#include "sdk/record/face/ScriptedFaceEngine.h"
#include "support/FfmpegDecode.h"
#include "support/GlTextures.h"
#include "support/MediaProbe.h"

using namespace irecorder_test;
namespace fs = std::filesystem;

namespace {

class MinimalDelegate : public MivoraIRecorderDelegate {
public:
    void recorderDeviceAuthorization(int64_t) override { ++reports; }
    std::atomic<int> reports{0};
};

std::vector<fs::path> Segments(const std::string& task) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::path(task) / "video", ec)) out.push_back(e.path());
    return out;
}

// A delegate with the required method only: the kit renders and records as usual.
TEST_F(RecorderTest, RequiredMethodAloneIsEnough) {
    auto d = std::make_shared<MinimalDelegate>();
    recorder_ = MivoraIRecorder::create(d, {180, 320});
    ASSERT_TRUE(recorder_);
    lightCameraUnderTsan();
    attachHost();
    previewTask();
    EXPECT_EQ(d->reports.load(), 1);
    EXPECT_GT(in().view->layer()->presentCount(), 0u);
    ASSERT_NO_FATAL_FAILURE(recordSegment(kSegmentSeconds));
    EXPECT_EQ(recorder_->clipManager()->partCount(), 1);
    EXPECT_EQ(Segments(task()).size(), 1u);
}

// A texture hook answering a blue texture of its own: the recorded pictures are blue.
class BlueTexture : public RecordingDelegate {
public:
    int64_t recorderOutputVideoTextureName(int64_t texture, MivoraSize) override {
        if (blue == 0) blue = mivora::test::solidTexture(0, 0, 255);
        ++calls;
        thread = dispatch::currentQueueLabel();
        (void)texture;
        return blue;
    }
    GLuint blue = 0;  // render thread
    std::atomic<int> calls{0};
    std::string thread;
};

TEST_F(RecorderTest, TextureHookChangesTheRecordedPicture) {
    auto d = std::make_shared<BlueTexture>();
    delegate_ = d;
    recorder_ = MivoraIRecorder::create(d, {180, 320});
    lightCameraUnderTsan();
    recorder_->setOutputType(2);  // BGRA camera pictures: the hook's texture is the whole picture
    previewTask();
    ASSERT_NO_FATAL_FAILURE(recordSegment(kSegmentSeconds));
    EXPECT_GT(d->calls.load(), 0);
    render()->renderThread()->perform([&] { EXPECT_EQ(d->thread, "com.mivora.preview.render"); }, true);
    const auto files = Segments(task());
    ASSERT_EQ(files.size(), 1u);
    const std::string rgb = mivora::test::ffmpegPicture(files[0], 5, "rgb24");
    ASSERT_EQ(rgb.size(), size_t(180) * 320 * 3);
    for (auto [x, y] : {std::pair{20, 20}, {160, 300}, {90, 160}}) {
        const size_t k = (size_t(y) * 180 + size_t(x)) * 3;
        EXPECT_TRUE(NearRgb({uint8_t(rgb[k]), uint8_t(rgb[k + 1]), uint8_t(rgb[k + 2])}, {0, 0, 255}, 30))
            << x << "," << y;
    }
}

// A custom render that gives no buffer drops every frame: nothing is shown, each dropped frame
// flushes the on-screen view's texture cache, and a segment gets no picture. Such a segment is no
// clip: its error (-100011, naming its file) comes before its stop, and its file is gone.
class NoBuffer : public RecordingDelegate {
public:
    std::optional<std::shared_ptr<MivoraPixelBuffer>> customRenderedPixelBufferWithRawSampleBuffer(
        const std::shared_ptr<const MivoraSampleBuffer>&) override {
        ++calls;
        return dropping.load() ? std::optional(std::shared_ptr<MivoraPixelBuffer>()) : std::nullopt;
    }
    std::atomic<int> calls{0};
    std::atomic<bool> dropping{true};
};

TEST_F(RecorderTest, CustomRenderWithoutBufferDropsTheFrame) {
    auto d = std::make_shared<NoBuffer>();
    delegate_ = d;
    recorder_ = MivoraIRecorder::create(d, {180, 320});
    lightCameraUnderTsan();
    attachHost();
    previewTask();
    pace_ = false;
    ASSERT_NO_FATAL_FAILURE(recordSegment(0.5));
    EXPECT_GE(d->calls.load(), 15);
    EXPECT_EQ(in().view->layer()->presentCount(), 0u);
    in().view->waitForQueuedWorkForTesting();
    EXPECT_EQ(in().view->flushCountForTesting(), uint64_t(d->calls.load()));
    EXPECT_EQ(Segments(task()), std::vector<fs::path>{});
    EXPECT_EQ(recorder_->clipManager()->partCount(), 0);
    std::vector<std::string> ends;
    for (const std::string& n : d->names())
        if (n == "error" || n == "didStop" || n == "didStopMax") ends.push_back(n);
    EXPECT_EQ(ends, (std::vector<std::string>{"error", "didStop"}));
    std::lock_guard<std::mutex> l(d->mu);
    ASSERT_EQ(d->errors.size(), 1u);
    EXPECT_EQ(d->errors[0].domain, "MediaRecorder");
    EXPECT_EQ(d->errors[0].code, -100011);
    EXPECT_NE(d->errors[0].text.find("holds no picture"), std::string::npos) << d->errors[0].text;
}

// Pictures that come late (the custom render drops the segment's first half second, as an
// application that picks the segment's first picture does; a render thread still busy on a loaded
// machine does the same): the segment's time starts at its first picture however long its sound
// waited, so the clip lasts as long as its pictures, its sound with them from their start.
class LateFirstPicture : public RecorderTest {};

TEST_F(LateFirstPicture, TheSegmentStartsThereAndLastsAsItsPictures) {
    auto d = std::make_shared<NoBuffer>();
    delegate_ = d;
    recorder_ = MivoraIRecorder::create(d, {180, 320});
    lightCameraUnderTsan();
    previewTask();
    pace_ = false;  // no picture is appended yet: the encoder is not waited for
    ASSERT_NO_FATAL_FAILURE(startSegment());
    step(0.5);
    d->dropping = false;
    // The segment's time, as the recorder counts it, starts now.
    segmentClock_ = lastStampSeconds_ = 0;
    pace_ = true;
    step(kSegmentSeconds);
    ASSERT_TRUE(stopSegment());
    EXPECT_EQ(delegate_->count("error"), 0u);
    const auto files = Segments(task());
    ASSERT_EQ(files.size(), 1u);
    const auto p = mivora::test::probe(files[0]);
    ASSERT_TRUE(p.video() && p.audio());
    const double pictures = p.video()->duration.value_or(0), sound = p.audio()->duration.value_or(0);
    EXPECT_NEAR(pictures, kSegmentSeconds, 0.1);
    EXPECT_NEAR(recorder_->clipManager()->duration(), kSegmentSeconds, 0.1);
    EXPECT_NEAR(sound, pictures, 0.05);
    EXPECT_NEAR(p.audio()->startTime.value_or(-1), p.video()->startTime.value_or(-2), 0.03);
}

// Faces: off makes no face manager and never calls back; on, the count of each frame arrives,
// inline on the render thread or on the face queue, with the mirror of the camera in use.
class FaceDelegate : public RecordingDelegate {
public:
    void recorderOutputVideoRawSampleBuffer(const std::shared_ptr<const MivoraSampleBuffer>&) override {
        std::lock_guard<std::mutex> l(rawMu);
        rawThreads.push_back(dispatch::currentQueueLabel());
    }
    std::mutex rawMu;
    std::vector<std::string> rawThreads;
};

TEST_F(RecorderTest, FacesFollowTheSwitches) {
    ScriptedFaceEngine engine;
    engine.result.count = 2;
    auto d = std::make_shared<FaceDelegate>();
    delegate_ = d;
    recorder_ = MivoraIRecorder::create(d, {180, 320});
    lightCameraUnderTsan();
    in().faceEngineFactory = FactoryFor(&engine);
    std::mutex mu;
    std::vector<std::pair<int32_t, std::string>> counts;
    recorder_->setFaceNumbersCallback([&](int32_t n) {
        std::lock_guard<std::mutex> l(mu);
        counts.emplace_back(n, dispatch::currentQueueLabel());
    });
    auto take = [&] {
        in().faceQueue->sync([] {});
        std::lock_guard<std::mutex> l(mu);
        return std::exchange(counts, {});
    };
    recorder_->startPreview();
    step(0.3);
    EXPECT_TRUE(take().empty());
    {
        std::lock_guard<std::mutex> l(in().faceMu);
        EXPECT_EQ(in().faceManager, nullptr);
    }
    {
        std::lock_guard<std::mutex> l(d->rawMu);
        ASSERT_FALSE(d->rawThreads.empty());
        for (const auto& t : d->rawThreads) EXPECT_EQ(t, "com.mivora.preview.render");
        d->rawThreads.clear();
    }

    recorder_->setUseFaceDetect(true);
    step(0.3);
    auto inline_ = take();
    ASSERT_GE(inline_.size(), 8u);
    for (const auto& [n, thread] : inline_) {
        EXPECT_EQ(n, 2);
        EXPECT_EQ(thread, "com.mivora.preview.render");
    }
    {
        std::lock_guard<std::mutex> l(in().faceMu);
        ASSERT_NE(in().faceManager, nullptr);
        EXPECT_FALSE(in().faceManager->cameraMirror());
    }

    recorder_->setFaceDectectSync(false);
    recorder_->startPreviewWithPositon(0);
    step(0.3);
    auto queued = take();
    ASSERT_GE(queued.size(), 5u);
    for (const auto& [n, thread] : queued) EXPECT_EQ(thread, "com.tolvek.sdk.face");
    {
        std::lock_guard<std::mutex> l(d->rawMu);
        ASSERT_FALSE(d->rawThreads.empty());
        EXPECT_EQ(d->rawThreads.back(), "com.tolvek.sdk.face");
    }
    {
        std::lock_guard<std::mutex> l(in().faceMu);
        EXPECT_TRUE(in().faceManager->cameraMirror());
    }
    recorder_->destroyRecorder();
    in().faceQueue->sync([] {});
}

}  // namespace
