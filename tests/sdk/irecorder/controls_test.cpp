// Camera controls on a scripted device, the recorder without a camera, and photos.
#include "RecorderRig.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/media/PixelBuffer.h"
#include "support/FfmpegDecode.h"
#include "support/CameraPictures.h"
#include "support/LogCapture.h"
#include "support/MediaProbe.h"
#include "support/ProjectFiles.h"

using namespace irecorder_test;

namespace {

// A back camera with a flash and no torch.
class ControlsTest : public RecorderTest {
protected:
    cap::CaptureSetup setup() override {
        cap::CaptureSetup s;
        s.back.hasTorch = false;
        return s;
    }
};

TEST_F(ControlsTest, ControlsReachTheDeviceAndKeepTheirValues) {
    ASSERT_TRUE(make());
    recorder_->startPreview();
    step(0.1);
    auto device = camera()->videoDevice();
    ASSERT_TRUE(device);

    recorder_->setExposureValue(0.25);
    for (double bad : {1.5, -0.1, std::numeric_limits<double>::quiet_NaN()}) recorder_->setExposureValue(bad);
    EXPECT_EQ(recorder_->exposureValue(), 0.25);
    EXPECT_FLOAT_EQ(device->exposureTargetBias(), 0.25f);

    // No torch: cycling leaves the mode, and so does a mode the camera refuses.
    EXPECT_FALSE(recorder_->hasTorch());
    EXPECT_EQ(recorder_->switchTorchMode(), 0);
    EXPECT_FALSE(recorder_->switchTorchWithMode(1));
    EXPECT_EQ(recorder_->torchMode(), 0);

    EXPECT_TRUE(recorder_->hasFlash());
    EXPECT_EQ(recorder_->switchFlashMode(), 1);
    EXPECT_EQ(recorder_->switchFlashMode(), 2);
    EXPECT_EQ(recorder_->switchFlashMode(), 0);
    EXPECT_TRUE(recorder_->switchFlashWithMode(1));
    EXPECT_EQ(recorder_->flashMode(), 0);

    // Focus needs a host view of some size.
    recorder_->setFocusPoint({10, 10});
    EXPECT_EQ(recorder_->focusPoint().x, 0);
    host_ = std::make_shared<platform::ui::View>(platform::ui::Rect{{0, 0}, {0, 0}});
    recorder_->setPreview(host_);
    recorder_->setFocusPoint({10, 10});
    EXPECT_EQ(recorder_->focusPoint().x, 0);
    host_->setBounds({{0, 0}, {90, 160}});
    recorder_->setFocusPoint({45, 40});
    EXPECT_EQ(recorder_->focusPoint().x, 45);
    // The camera turns the view's (0.5, 0.25) into the landscape sensor's (0.25, 0.5).
    double fx = 0, fy = 0;
    device->focusPointOfInterest(&fx, &fy);
    EXPECT_NEAR(fx, 0.25, 1e-9);
    EXPECT_NEAR(fy, 0.5, 1e-9);

    recorder_->stopPreview();
    EXPECT_EQ(recorder_->torchMode(), 0);
    EXPECT_EQ(recorder_->flashMode(), 0);
}

TEST_F(ControlsTest, OutputTypeSevenGivesBgraFrames) {
    ASSERT_TRUE(make());
    recorder_->setOutputType(7);
    EXPECT_EQ(recorder_->outputType(), 7);
    recorder_->startPreview();
    step(0.2);
    auto format = camera()->outputVideoFormatDescription();
    ASSERT_TRUE(format);
    EXPECT_EQ(format->codecType(), platform::media::kPixelFormatBGRA);
}

// Switching to the front camera: 0, the render told, face results mirrored, event 2012 "back" 0;
// and back again.
TEST_F(ControlsTest, SwitchingCamerasTellsRenderFacesAndTelemetry) {
    ASSERT_TRUE(make());
    recorder_->startPreview();
    step(0.1);
    EXPECT_FALSE(in().cameraMirror.load());
    EXPECT_EQ(recorder_->switchCameraPosition(), 0);
    EXPECT_EQ(recorder_->cameraPosition(), 0);
    EXPECT_EQ(render()->cameraPosition(), cap::kPositionFront);
    EXPECT_TRUE(in().cameraMirror.load());
    auto front = events("2012");
    ASSERT_EQ(front.size(), 1u);
    EXPECT_EQ(Arg(front[0], "back"), "0");
    EXPECT_EQ(recorder_->switchCameraPosition(), 1);
    EXPECT_FALSE(in().cameraMirror.load());
    server_.waitFor([](const std::string& t) { return mivora::test::field(t, "e") == "2012" && Arg(t, "back") == "1"; });
    EXPECT_EQ(events("2012").size(), 2u);
}

// A rate the camera and the encoder cannot give is refused with -100011 and changes nothing: the
// next segment starts and records at the rate kept.
TEST_F(RecorderTest, RecordFpsOutsideTheCamerasRateIsRefused) {
    mivora_test::LogCapture log;
    ASSERT_TRUE(make());
    previewTask();
    for (const int32_t good : {1, 30, 20}) EXPECT_EQ(recorder_->setRecordFps(good), 0) << good;
    for (const int32_t bad : {0, -5, 31, 100000, std::numeric_limits<int32_t>::min()}) {
        SCOPED_TRACE(bad);
        const size_t lines = log.count(kWkLogError, "setRecordFps");
        EXPECT_EQ(recorder_->setRecordFps(bad), -100011);
        EXPECT_EQ(log.count(kWkLogError, "setRecordFps"), lines + 1);
        EXPECT_EQ(recorder_->recordFps(), 20);
        EXPECT_EQ(mediaRecorder()->fps(), 20);
        auto project = in().projectClient();
        auto l = project->lock();
        EXPECT_EQ(project->videoParam()->fps(), 20);
    }
    ASSERT_NO_FATAL_FAILURE(recordSegment(0.3));
    EXPECT_EQ(ClipPaths(task()).size(), 1u);
    EXPECT_EQ(delegate_->count("error"), 0u);
}

/// The camera shows a red frame around four quadrants (support/CameraPictures.h).
class ZoomTest : public RecorderTest {
protected:
    cap::CaptureSetup setup() override {
        cap::CaptureSetup s;
        s.picture = mivora::test::makeFramedQuadrantsSource();
        return s;
    }
};

// A torch mode the camera refuses (one it does not have, or any on the front camera, which has
// no torch) leaves the mode as it was, on the recorder and on the device.
TEST_F(RecorderTest, RefusedTorchModeChangesNothing) {
    ASSERT_TRUE(make());
    recorder_->startPreview();
    step(0.1);
    auto device = camera()->videoDevice();
    EXPECT_TRUE(recorder_->switchTorchWithMode(1));
    for (const int64_t bad : {int64_t(7), int64_t(-1)}) {
        EXPECT_FALSE(recorder_->switchTorchWithMode(bad)) << bad;
        EXPECT_EQ(recorder_->torchMode(), 1);
        EXPECT_EQ(device->torchMode(), 1);
    }
    EXPECT_EQ(recorder_->switchCameraPosition(), 0);
    EXPECT_EQ(recorder_->torchMode(), 0);
    EXPECT_FALSE(recorder_->switchTorchWithMode(1));
    EXPECT_EQ(recorder_->torchMode(), 0);
    EXPECT_TRUE(recorder_->switchTorchWithMode(0));
}

// The rotation takes quarter turns: another multiple of 90 becomes its turn, anything else is
// refused and the rotation stays; photos and clips then say the same turn.
TEST_F(RecorderTest, CameraRotateTakesQuarterTurnsAndPhotosAndClipsAgree) {
    if (mivora::test::kUnderThreadSanitizer) GTEST_SKIP() << "rotation checked without ThreadSanitizer";
    using O = MivoraImageOrientation;
    struct Case {
        int32_t given, kept;
        O photo;  // the rendered photo's orientation for the kept turn
    };
    const Case cases[] = {{450, 90, O::kLeftMirrored},
                          {45, 90, O::kLeftMirrored},
                          {-90, 270, O::kRightMirrored},
                          {360, 0, O::kDownMirrored}};
    mivora_test::LogCapture log;
    ASSERT_TRUE(make());
    previewTask();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        recorder_->setCameraRotate(c.given);
        EXPECT_EQ(recorder_->cameraRotate(), c.kept);
        EXPECT_EQ(mediaRecorder()->rotate(), c.kept);
        std::shared_ptr<const MivoraImage> rendered;
        recorder_->takePhoto([&](auto image, auto) { rendered = image; });
        ASSERT_NO_FATAL_FAILURE(recordSegment(0.1));
        ASSERT_TRUE(rendered);
        EXPECT_EQ(rendered->orientation(), c.photo);
    }
    EXPECT_EQ(log.count(kWkLogError, "setCameraRotate"), 1u);
    const auto clips = mivora::test::projectClips(task());
    ASSERT_EQ(clips.size(), std::size(cases));
    for (size_t i = 0; i < clips.size(); ++i) {
        SCOPED_TRACE(cases[i].given);
        EXPECT_EQ(clips[i].rotation, cases[i].kept);
        const auto p = mivora::test::probe(clips[i].src);
        ASSERT_NE(p.video(), nullptr);
        EXPECT_EQ(p.video()->rotation, cases[i].kept);
    }
}

// A zoom of 2 shows the middle half of the camera's picture over the whole recorded picture, from
// the next picture on; the zoom stays within 1 ... 4 whatever the steps, and the front camera,
// which cannot zoom, stays at 1.
TEST_F(ZoomTest, ZoomShowsTheCentreEnlargedWithinItsRange) {
    ASSERT_TRUE(make());
    previewTask();
    EXPECT_EQ(recorder_->videoMaxZoomFactor(), 4.0);
    EXPECT_EQ(recorder_->videoZoomFactor(), 1.0);
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()}) {
        recorder_->setVideoZoomFactor(bad);
        EXPECT_EQ(recorder_->videoZoomFactor(), 1.0) << bad;
    }
    ASSERT_NO_FATAL_FAILURE(startSegment());
    step(0.15);
    recorder_->setVideoZoomFactor(100);
    EXPECT_DOUBLE_EQ(recorder_->videoZoomFactor(), 2.0);
    step(0.2);
    ASSERT_TRUE(stopSegment());
    const auto files = ClipPaths(task());
    ASSERT_EQ(files.size(), 1u);
    const size_t pictures = mivora::test::ffmpegPictureDigests(files[0]).size();
    ASSERT_GE(pictures, 6u);
    auto at = [](const std::string& rgb, int x, int y) {
        const size_t k = (size_t(y) * 180 + size_t(x)) * 3;
        return std::array<int, 3>{uint8_t(rgb[k]), uint8_t(rgb[k + 1]), uint8_t(rgb[k + 2])};
    };
    const std::string before = mivora::test::ffmpegPicture(files[0], 1, "rgb24");
    ASSERT_EQ(before.size(), size_t(180) * 320 * 3);
    EXPECT_TRUE(NearRgb(at(before, 11, 20), {255, 0, 0}));  // the frame
    EXPECT_TRUE(NearRgb(at(before, 60, 120), {0, 255, 0}));
    const std::string after = mivora::test::ffmpegPicture(files[0], int(pictures - 1), "rgb24");
    ASSERT_EQ(after.size(), size_t(180) * 320 * 3);
    EXPECT_TRUE(NearRgb(at(after, 11, 20), {0, 255, 0}));  // the frame is out of sight
    EXPECT_TRUE(NearRgb(at(after, 45, 80), {0, 255, 0}));
    EXPECT_TRUE(NearRgb(at(after, 135, 80), {0, 0, 255}));
    EXPECT_TRUE(NearRgb(at(after, 45, 240), {255, 255, 255}));
    EXPECT_TRUE(NearRgb(at(after, 135, 240), {255, 255, 0}));

    for (const auto& [step, zoom] : {std::pair{1e9, 4.0}, {-1.0, 3.99}, {-1e9, 1.0}, {-1.0, 1.0}}) {
        recorder_->setVideoZoomFactor(step);
        EXPECT_DOUBLE_EQ(recorder_->videoZoomFactor(), zoom) << step;
    }
    EXPECT_EQ(recorder_->switchCameraPosition(), 0);
    EXPECT_EQ(recorder_->videoMaxZoomFactor(), 1.0);
    recorder_->setVideoZoomFactor(100);
    EXPECT_EQ(recorder_->videoZoomFactor(), 1.0);
}

class NoCameraTest : public RecorderTest {
protected:
    cap::CaptureSetup setup() override {
        cap::CaptureSetup s;
        s.cameraStatus = cap::kAuthDenied;
        return s;
    }
};

// Without a camera every answer is 0 or NO; switching still stores 0 and sends its event.
TEST_F(NoCameraTest, EveryAnswerIsZero) {
    ASSERT_TRUE(make());
    EXPECT_FALSE(recorder_->hasFlash());
    EXPECT_FALSE(recorder_->hasTorch());
    EXPECT_EQ(recorder_->videoMaxZoomFactor(), 0);
    EXPECT_EQ(recorder_->switchFlashMode(), 0);
    EXPECT_EQ(recorder_->switchTorchMode(), 0);
    EXPECT_FALSE(recorder_->switchFlashWithMode(1));
    EXPECT_EQ(recorder_->switchCameraPosition(), 0);
    EXPECT_EQ(recorder_->cameraPosition(), 0);
    EXPECT_EQ(render()->cameraPosition(), cap::kPositionFront);
    const auto e = events("2012");
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(Arg(e[0], "back"), "0");
    std::optional<MivoraError> error;
    recorder_->takeRawPhoto([&](auto image, auto e) {
        EXPECT_EQ(image, nullptr);
        error = e;
    });
    EXPECT_TRUE(error.has_value());
}

/// ARGB word at (x, y) of an image as R, G, B.
std::array<int, 3> ImageRgb(const MivoraImage& image, int x, int y) {
    const uint32_t w = image.pixels()[size_t(y) * size_t(image.pixelWidth()) + size_t(x)];
    return {int((w >> 16) & 0xff), int((w >> 8) & 0xff), int(w & 0xff)};
}

/// The colour of quadrant (qx, qy) of the test pattern as stored in `image` (0 left / top),
/// read beside the pattern's moving black bar.
std::array<int, 3> Quadrant(const MivoraImage& image, int qx, int qy) {
    const int w = image.pixelWidth(), h = image.pixelHeight();
    const int y = qy == 0 ? h / 4 : 3 * h / 4;
    for (int x : {w / 4 + qx * w / 2, 3 * w / 8 + qx * w / 2}) {
        const auto c = ImageRgb(image, x, y);
        if (c[0] + c[1] + c[2] > 60) return c;
    }
    return {0, 0, 0};
}

struct PhotoCase {
    int32_t rotate;
    int64_t position;  // 1 back, 0 front
    MivoraImageOrientation rendered, raw;
};

/// The camera pattern's four quadrants (red, green / blue, white) without its moving bar: every
/// picture is the same, so any rendered frame is the photographed one.
class StillQuadrants : public cap::PictureSource {
public:
    void draw(int64_t, int64_t, int w, int h, uint8_t* rgba) override {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool right = x >= w / 2, bottom = y >= h / 2;
                const uint8_t r = !bottom ? (right ? 0 : 255) : (right ? 255 : 0);
                const uint8_t g = right ? 255 : 0;
                const uint8_t b = bottom ? 255 : 0;
                uint8_t* px = rgba + (size_t(y) * size_t(w) + size_t(x)) * 4;
                px[0] = r;
                px[1] = g;
                px[2] = b;
                px[3] = 255;
            }
    }
};

/// A recorder whose camera films the still quadrants, for the cases of `Case`.
template <class Case>
class QuadrantsTest : public RecorderTest, public testing::WithParamInterface<Case> {
protected:
    cap::CaptureSetup setup() override {
        cap::CaptureSetup s;
        s.picture = std::make_shared<StillQuadrants>();
        return s;
    }
};

using PhotoTest = QuadrantsTest<PhotoCase>;

// Orientations by device rotation and camera, and the pictures: the rendered image holds the
// rendered frame as stored (bottom row first), the raw one the camera's picture.
TEST_P(PhotoTest, PhotoCarriesBothPictures) {
    const PhotoCase c = GetParam();
    // The rotations differ only in orientation arithmetic: under ThreadSanitizer the unturned
    // cases (both cameras) run the photo's threads, the others run in the other builds.
    if (mivora::test::kUnderThreadSanitizer && c.rotate != 0) GTEST_SKIP() << "rotation checked without ThreadSanitizer";
    ASSERT_TRUE(make());
    recorder_->setCameraRotate(c.rotate);
    recorder_->startPreviewWithPositon(c.position);
    step(0.1);
    std::mutex mu;
    std::vector<std::pair<std::shared_ptr<const MivoraImage>, std::shared_ptr<const MivoraImage>>> answers;
    std::vector<std::string> threads;
    auto handler = [&](auto rendered, auto raw) {
        std::lock_guard<std::mutex> l(mu);
        answers.emplace_back(rendered, raw);
        threads.push_back(dispatch::currentQueueLabel());
    };
    recorder_->takePhoto(handler);
    // The main queue held: the display slot keeps the last rendered frame.
    holdMain_ = true;
    step(0.1);
    std::shared_ptr<MivoraPixelBuffer> frame;
    {
        std::lock_guard<std::mutex> l(in().slotMu);
        frame = in().currentPreviewPixelBuffer;
    }
    holdMain_ = false;
    dispatch::drainMain();
    std::lock_guard<std::mutex> l(mu);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(threads[0], "com.mivora.preview.render");
    const auto& [rendered, raw] = answers[0];
    ASSERT_TRUE(rendered && raw);
    EXPECT_EQ(rendered->orientation(), c.rendered);
    EXPECT_EQ(raw->orientation(), c.raw);
    ASSERT_EQ(rendered->pixelWidth(), 180);
    ASSERT_EQ(rendered->pixelHeight(), 320);
    // The rendered image holds the rendered frame's pixels, row for row.
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->pixelFormat(), platform::media::kPixelFormatBGRA);
    ASSERT_EQ(frame->width(), 180u);
    frame->lock();
    size_t rowsDiffering = 0;
    for (int y = 0; y < 320; ++y)
        if (std::memcmp(rendered->pixels().data() + size_t(y) * 180, frame->baseAddress() + size_t(y) * frame->bytesPerRow(),
                        180 * 4) != 0)
            ++rowsDiffering;
    frame->unlock();
    EXPECT_EQ(rowsDiffering, 0u);
    if (c.position != 1) return;
    // Back camera: the pattern upright on screen, so the stored rows run bottom to top.
    EXPECT_TRUE(NearRgb(Quadrant(*rendered, 0, 0), {0, 0, 255}));
    EXPECT_TRUE(NearRgb(Quadrant(*rendered, 1, 0), {255, 255, 255}));
    EXPECT_TRUE(NearRgb(Quadrant(*rendered, 0, 1), {255, 0, 0}));
    EXPECT_TRUE(NearRgb(Quadrant(*rendered, 1, 1), {0, 255, 0}));
    EXPECT_TRUE(NearRgb(Quadrant(*raw, 0, 0), {255, 0, 0}));
    EXPECT_TRUE(NearRgb(Quadrant(*raw, 1, 0), {0, 255, 0}));
    EXPECT_TRUE(NearRgb(Quadrant(*raw, 1, 1), {255, 255, 255}));
}

using O = MivoraImageOrientation;
INSTANTIATE_TEST_SUITE_P(
    Rotations, PhotoTest,
    testing::Values(PhotoCase{0, 1, O::kDownMirrored, O::kUp}, PhotoCase{0, 0, O::kDownMirrored, O::kUpMirrored},
                    PhotoCase{90, 1, O::kLeftMirrored, O::kRight}, PhotoCase{90, 0, O::kLeftMirrored, O::kRightMirrored},
                    PhotoCase{270, 1, O::kRightMirrored, O::kLeft}, PhotoCase{270, 0, O::kRightMirrored, O::kLeftMirrored},
                    PhotoCase{180, 1, O::kUpMirrored, O::kDown}, PhotoCase{180, 0, O::kUpMirrored, O::kDownMirrored}));

struct TypeChange {
    int64_t before, after;
};

void PrintTo(const TypeChange& c, std::ostream* os) { *os << c.before << " to " << c.after; }

/// The colours at the centres of the four quadrants of a recorded picture (rgb24, top row first):
/// top left, top right, bottom left, bottom right.
std::array<std::array<int, 3>, 4> FileQuadrants(const std::string& rgb, int w, int h) {
    std::array<std::array<int, 3>, 4> out{};
    for (int q = 0; q < 4; ++q) {
        const int x = (q % 2 == 0 ? w / 4 : 3 * w / 4), y = (q / 2 == 0 ? h / 4 : 3 * h / 4);
        const size_t k = (size_t(y) * size_t(w) + size_t(x)) * 3;
        out[size_t(q)] = {uint8_t(rgb[k]), uint8_t(rgb[k + 1]), uint8_t(rgb[k + 2])};
    }
    return out;
}

using OutputTypeTest = QuadrantsTest<TypeChange>;

// The output type changed while the preview runs, and back again during a segment: the next
// pictures, photographed and recorded, show the camera's true colours in the new format.
TEST_P(OutputTypeTest, ChangeWhileRunningKeepsTheColours) {
    const TypeChange c = GetParam();
    // The cases differ only in the formats' conversions: under ThreadSanitizer the first runs
    // the threads of a change, the others run in the other builds.
    if (mivora::test::kUnderThreadSanitizer && c.before != 0) GTEST_SKIP() << "checked without ThreadSanitizer";
    ASSERT_TRUE(make());
    recorder_->setOutputType(c.before);
    previewTask();
    recorder_->setOutputType(c.after);
    EXPECT_EQ(recorder_->outputType(), c.after);
    std::shared_ptr<const MivoraImage> rendered;
    std::atomic<int> photos{0};
    recorder_->takePhoto([&](auto image, auto) {
        rendered = image;
        ++photos;
    });
    step(0.1);
    ASSERT_EQ(photos.load(), 1);
    ASSERT_TRUE(rendered);
    auto format = camera()->outputVideoFormatDescription();
    ASSERT_TRUE(format);
    EXPECT_EQ(format->codecType(), c.after == 1   ? platform::media::kPixelFormatNV12Video
                                   : c.after == 0 ? platform::media::kPixelFormatNV12Full
                                                  : platform::media::kPixelFormatBGRA);
    // Stored bottom row first.
    EXPECT_TRUE(NearRgb(Quadrant(*rendered, 0, 1), {255, 0, 0}));
    EXPECT_TRUE(NearRgb(Quadrant(*rendered, 1, 1), {0, 255, 0}));
    EXPECT_TRUE(NearRgb(Quadrant(*rendered, 0, 0), {0, 0, 255}));
    EXPECT_TRUE(NearRgb(Quadrant(*rendered, 1, 0), {255, 255, 255}));

    ASSERT_NO_FATAL_FAILURE(startSegment());
    step(0.2);
    recorder_->setOutputType(c.before);
    step(0.2);
    ASSERT_TRUE(stopSegment());
    const auto files = ClipPaths(task());
    ASSERT_EQ(files.size(), 1u);
    const size_t pictures = mivora::test::ffmpegPictureDigests(files[0]).size();
    ASSERT_GE(pictures, 6u);
    for (const size_t index : {size_t(1), pictures - 1}) {
        SCOPED_TRACE(testing::Message() << "picture " << index << " of " << pictures);
        const std::string rgb = mivora::test::ffmpegPicture(files[0], int(index), "rgb24");
        ASSERT_EQ(rgb.size(), size_t(180) * 320 * 3);
        const auto q = FileQuadrants(rgb, 180, 320);
        const std::array<int, 3> want[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
        for (size_t i = 0; i < 4; ++i)
            EXPECT_TRUE(NearRgb(q[i], want[i])) << "quadrant " << i << ": " << q[i][0] << " " << q[i][1] << " " << q[i][2];
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, OutputTypeTest,
                         testing::Values(TypeChange{0, 5}, TypeChange{2, 0}, TypeChange{2, 1}),
                         [](const testing::TestParamInfo<TypeChange>& i) {
                             return "From" + std::to_string(i.param.before) + "To" + std::to_string(i.param.after);
                         });

// Two requests before a frame: the second handler answers, once.
TEST_F(RecorderTest, LaterPhotoRequestReplacesTheEarlierOne) {
    ASSERT_TRUE(make());
    std::atomic<int> first{0}, second{0};
    recorder_->takePhoto([&](auto, auto) { ++first; });
    recorder_->takePhoto([&](auto, auto) { ++second; });
    recorder_->startPreview();
    step(0.3);
    EXPECT_EQ(first.load(), 0);
    EXPECT_EQ(second.load(), 1);
}

}  // namespace
