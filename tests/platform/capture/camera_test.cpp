// The recorder's camera on the stand-in capture, driven by the manual clock.
#include <cmath>

#include "CameraHarness.h"
#include "support/CameraPictures.h"
#include "support/LogCapture.h"

namespace capture_test {
namespace {

// The delegate records the label of the queue each call arrives on. The first test compares
// set-ups and pictures with this label and sound with the other, so renaming a queue in the camera
// means changing it here too.
constexpr const char* kVideoQueue = "com.tolvek.sdk.recorder.video.output";
constexpr const char* kAudioQueue = "com.tolvek.sdk.recorder.audio.output";

// Picks whole buffers by their starting stamp, so the result can run past the limit: the 44
// buffers that start within a second hold 45056 samples, not 44100. A caller that wants a rate has
// to divide by the length it got back.
std::vector<int16_t> joined(const std::vector<AudioCall>& calls, int64_t before) {
    std::vector<int16_t> all;
    for (const auto& c : calls) {
        if (c.pts < before) all.insert(all.end(), c.samples.begin(), c.samples.end());
    }
    return all;
}

TEST_F(CameraTest, FirstFrameSetsUpThenThirtyFramesASecondOnTheVideoQueue) {
    auto camera = makeCamera();
    const int64_t start = now();
    camera->startPreview();
    // One nanosecond short of a second keeps the picture due at exactly 1 s out. Pictures 0 to 29
    // are then due, and the one at start goes to the set-up, which leaves 29.
    step(kSecond - 1);

    auto setups = delegate_->setupCalls();
    ASSERT_EQ(setups.size(), 1u);
    EXPECT_EQ(setups[0].queue, kVideoQueue);
    EXPECT_EQ(setups[0].width, 720);
    EXPECT_EQ(setups[0].height, 1280);
    EXPECT_EQ(setups[0].codecType, media::kPixelFormatNV12Full);
    EXPECT_NE(camera->taskIdentifier(), cap::kBackgroundTaskInvalid);

    auto video = delegate_->videoCalls();
    ASSERT_EQ(video.size(), 29u);
    EXPECT_EQ(video[0].pts, start + 33333333);  // the set-up frame (at start) is not passed on
    for (size_t i = 0; i < video.size(); ++i) {
        EXPECT_EQ(video[i].queue, kVideoQueue);
        EXPECT_EQ(video[i].width, 720);
        EXPECT_EQ(video[i].height, 1280);
        if (i > 0) {
            const int64_t gap = video[i].pts - video[i - 1].pts;
            // Stamps are whole nanoseconds and a thirtieth of a second is 33333333.33 of them.
            // Stamps of 33333333, 66666666 and 100000000 therefore give two short gaps and then
            // one longer by a nanosecond.
            EXPECT_TRUE(gap == 33333333 || gap == 33333334) << gap;
        }
    }
    EXPECT_EQ(camera->captureSession()->droppedFrames(), 0);

    // Sound: 1024 samples at 44100 Hz from the same start, a 440 Hz tone.
    auto audio = delegate_->audioCalls();
    ASSERT_EQ(audio.size(), 44u);  // k * 1024 / 44100 s < 1 s for k = 0 .. 43
    for (size_t k = 0; k < audio.size(); ++k) {
        EXPECT_EQ(audio[k].queue, kAudioQueue);
        // The multiplication comes before the division, so rounding does not add up from buffer to
        // buffer. Buffer 2 is due at 46439909 ns, whereas twice the rounded length of one buffer
        // (23219954) would be a nanosecond early.
        EXPECT_EQ(audio[k].pts, start + int64_t(k) * 1024 * kSecond / 44100);
        EXPECT_EQ(audio[k].samples.size(), 1024u);
    }
    const auto samples = joined(audio, start + kSecond);
    // 45056 samples last about 1.022 s. Taking them for one second would read the 440 Hz tone as
    // about 450 and miss the tolerance.
    const double seconds = double(samples.size()) / 44100;
    EXPECT_NEAR(risingZeroCrossings(samples) / seconds, 440.0, 2.0);
    ASSERT_TRUE(camera->outputAudioFormatDescription());
    EXPECT_EQ(camera->outputAudioFormatDescription()->audioStreamDescription()->sampleRate, 44100);
}

TEST_F(CameraTest, AfterStopAndStartTheFirstFrameOnlySetsUpAgain) {
    auto camera = makeCamera();
    camera->startPreview();
    step(kSecond / 10);
    camera->stopPreivew();
    EXPECT_FALSE(camera->outputVideoFormatDescription());
    EXPECT_EQ(camera->taskIdentifier(), cap::kBackgroundTaskInvalid);
    // Forgets the first run, so that the single set-up counted below can only come from the
    // restart.
    delegate_->clear();

    const int64_t restart = now();
    camera->startPreview();
    step(kSecond / 10);
    auto setups = delegate_->setupCalls();
    auto video = delegate_->videoCalls();
    ASSERT_EQ(setups.size(), 1u);
    ASSERT_FALSE(video.empty());
    // Strictly later: the picture stamped at the restart itself is used up by the set-up, as on
    // the first start.
    EXPECT_GT(video.front().pts, restart);
}

TEST_F(CameraTest, QuadrantsAndBarInEachPixelFormat) {
    struct Case {
        uint64_t type;
        uint32_t format;
        // A -1 stands for a channel the format does not give: the colours for the two NV12
        // formats, the luma for BGRA. The comparison of the other two quadrants below uses the
        // sign of the luma to choose which channel to read.
        Read topLeft, bottomRight;
    };
    // BT.709: red's luma is 0.2126 x 255 = 54.2 (full range) or 16 + 54.2 x 219 / 255 = 62.6 (video).
    const Case cases[] = {
        {0, media::kPixelFormatNV12Full, {54, -1, -1, -1}, {255, -1, -1, -1}},
        {1, media::kPixelFormatNV12Video, {63, -1, -1, -1}, {235, -1, -1, -1}},
        {2, media::kPixelFormatBGRA, {-1, 0, 0, 255}, {-1, 255, 255, 255}},
        {5, media::kPixelFormatNV12Full, {54, -1, -1, -1}, {255, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto camera = makeCamera();
        camera->setType(c.type);
        EXPECT_EQ(camera->type(), c.type);
        EXPECT_EQ(camera->videoOutput()->pixelFormat(), c.format);
        camera->startPreview();
        step(kSecond / 2);
        auto video = delegate_->videoCalls();
        // Half a second makes 15 pictures due after the set-up one; the bound leaves room for one
        // less.
        ASSERT_GE(video.size(), 14u);
        int checked = 0;
        for (size_t i = 0; i < video.size(); ++i) {
            const VideoCall& v = video[i];
            EXPECT_EQ(v.format, c.format);
            // A negative slot means that no bar was found, and the step check that follows would
            // make no sense with it.
            ASSERT_GE(v.barSlot, 0);
            if (i > 0) {
                // The bar moves one slot per picture and goes from 15 back to 0, so a skipped,
                // repeated or reordered picture shows up here.
                EXPECT_EQ(v.barSlot, (video[i - 1].barSlot + 1) % 16);
            }
            if (v.barSlot == 4 || v.barSlot == 12) continue;  // the bar is over a quadrant centre
            ++checked;
            const Read& tl = v.quadrant[0];
            const Read& br = v.quadrant[3];
            EXPECT_EQ(tl.y, c.topLeft.y);
            EXPECT_EQ(tl.b, c.topLeft.b);
            EXPECT_EQ(tl.g, c.topLeft.g);
            EXPECT_EQ(tl.r, c.topLeft.r);
            EXPECT_EQ(br.y, c.bottomRight.y);
            EXPECT_EQ(br.b, c.bottomRight.b);
            // Top right green is brighter than bottom left blue.
            if (tl.y >= 0) {
                EXPECT_GT(v.quadrant[1].y, v.quadrant[2].y);
            } else {
                EXPECT_EQ(v.quadrant[2].b, 255);
            }
        }
        // Guards against the skip above hiding everything. Among 14 pictures in a row at most two
        // have the bar in slot 4 or 12, so at least 12 are compared.
        EXPECT_GT(checked, 10);
        // The fixture holds a reference of its own beside the local one. Both have to go for this
        // camera to end before the next case makes another.
        camera_.reset();
    }
}

TEST_F(CameraTest, SetTypeWithTheCurrentTypeLeavesTheSessionAlone) {
    auto camera = makeCamera();
    // Taken after the camera is made, so that only commits caused by setType count.
    const int commits = camera->captureSession()->commitCount();
    auto output = camera->videoOutput();
    camera->setType(0);
    EXPECT_EQ(camera->captureSession()->commitCount(), commits);
    EXPECT_EQ(camera->videoOutput(), output);
}

TEST_F(CameraTest, RefusedOutputInSetTypeKeepsTheOldOutputAndFormat) {
    mivora_test::LogCapture log;
    auto camera = makeCamera();
    camera->startPreview();
    step(kSecond / 10);
    auto old = camera->videoOutput();
    // Only the next output offered to the session is refused. setType reports nothing to its
    // caller, so the refusal is seen through the log line and the unchanged type, output and
    // pictures.
    camera->captureSession()->refuseOutputs(1);
    camera->setType(2);
    EXPECT_EQ(log.count(kWkLogInfo, "session add data output failed when change output buffer pixel format"), 1u);
    EXPECT_EQ(camera->type(), 0u);
    EXPECT_EQ(camera->videoOutput(), old);
    // From here on the delegate holds only pictures made after the refusal, which shows that the
    // old output is still connected and delivering, not merely remembered.
    delegate_->clear();
    step(kSecond / 5);
    auto video = delegate_->videoCalls();
    ASSERT_GE(video.size(), 5u);
    for (const auto& v : video) {
        EXPECT_EQ(v.format, media::kPixelFormatNV12Full);
        EXPECT_EQ(v.width, 720);
    }
    // The refusal was for that one output: the next change goes through.
    camera->setType(2);
    EXPECT_EQ(camera->type(), 2u);
    delegate_->clear();
    step(kSecond / 10);
    video = delegate_->videoCalls();
    ASSERT_FALSE(video.empty());
    EXPECT_EQ(video.back().format, media::kPixelFormatBGRA);
}

TEST_F(CameraTest, ZoomStepsInHundredthsUpToFourAndNotOnTheFrontCamera) {
    struct Case {
        int64_t position;
        double step;
        double zoom;
    };
    // A step s asks for a zoom of 1 + s / 100, held between 1 and 4: 100 gives 2, 1000 would give
    // 11 and stops at 4, and -500 would give -4 and stops at 1. On the front camera the step of
    // 100 leaves the zoom at 1.
    const Case cases[] = {{1, 100, 2.0}, {1, 1000, 4.0}, {1, -500, 1.0}, {2, 100, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        auto camera = makeCamera();
        if (c.position == 2) camera->switchCameraPosition();
        camera->setVideoZoomFactor(c.step);
        EXPECT_DOUBLE_EQ(camera->videoDevice()->videoZoomFactor(), c.zoom);
        // The configuration lock has to be given back on every path, including the one where the
        // front camera ignores the step.
        EXPECT_FALSE(camera->videoDevice()->isLocked());
    }
    auto camera = makeCamera();
    EXPECT_DOUBLE_EQ(camera->videoMaxZoomFactor(), 4.0);
}

// The device's zoom shows in the pictures and the stills as a centred crop: at 2 the middle half
// of the picture fills it, from the next picture on.
TEST_F(CameraTest, ZoomShowsTheCentreOfPicturesAndStills) {
    cap::CaptureSetup setup;
    setup.picture = mivora::test::makeFramedQuadrantsSource();
    cap::configure(setup);
    auto camera = makeCamera();
    camera->setType(2);
    camera->startPreview();
    step(kSecond / 10);
    // RGBA of a still at (x, y) as fractions of its size.
    auto still = [&](double fx, double fy) {
        int w = 0, h = 0;
        std::vector<uint8_t> rgba;
        EXPECT_TRUE(camera->captureSession()->drawStill(&w, &h, &rgba, true));
        const size_t k = (size_t(fy * h) * size_t(w) + size_t(fx * w)) * 4;
        return k + 2 < rgba.size() ? std::array<int, 3>{rgba[k], rgba[k + 1], rgba[k + 2]} : std::array<int, 3>{};
    };
    // The scaler's filter may take a step or two off a flat colour.
    EXPECT_TRUE(mivora::test::nearRgb(still(0.125, 0.125), {255, 0, 0}, 4));
    camera->setVideoZoomFactor(100);
    // Cleared after the zoom is set, so every picture checked below was recorded under the new
    // zoom and none may still show the uncropped frame.
    delegate_->clear();
    step(kSecond / 10);
    // At zoom 2 the point 0.125 shows what lies at 0.25 + 0.125 / 2 = 0.3125 of the full picture.
    // That is inside the frame, so the red of the border gives way to the green quadrant.
    EXPECT_TRUE(mivora::test::nearRgb(still(0.125, 0.125), {0, 255, 0}, 4));
    const auto video = delegate_->videoCalls();
    ASSERT_FALSE(video.empty());
    // Quadrant centres: green, blue / white, yellow.
    const std::array<int, 3> want[4] = {{0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {255, 255, 0}};
    for (const VideoCall& v : video)
        for (int q = 0; q < 4; ++q)
            EXPECT_TRUE(mivora::test::nearRgb({v.quadrant[q].r, v.quadrant[q].g, v.quadrant[q].b}, want[q], 4)) << q;
}

TEST_F(CameraTest, CropRegionAndFocusPoint) {
    struct Case {
        MivoraSize video;
        int64_t position;
        MivoraRect crop;
    };
    // The crop is the largest centred part of the upright picture with the video's shape, in
    // fractions. The back gives 720 x 1280, so a square keeps 720 / 1280 = 0.5625 of the height
    // and leaves 0.21875 above. The front gives 480 x 640, so 9:16 keeps 360 / 480 = 0.75 of the
    // width. A size that is zero, NaN or infinite gives the whole picture.
    const Case cases[] = {
        {{720, 1280}, 1, {{0, 0}, {1, 1}}},
        {{540, 540}, 1, {{0, 0.21875}, {1, 0.5625}}},
        {{720, 1280}, 2, {{0.125, 0}, {0.75, 1}}},
        {{540, 540}, 2, {{0, 0.125}, {1, 0.75}}},
        {{0, 0}, 1, {{0, 0}, {1, 1}}},
        {{NAN, 1280}, 1, {{0, 0}, {1, 1}}},
        {{720, INFINITY}, 1, {{0, 0}, {1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.video.width << "x" << c.video.height << " position " << c.position);
        auto camera = makeCamera(c.video);
        if (c.position == 2) camera->switchCameraPosition();
        const MivoraRect r = camera->cropRegin();
        EXPECT_NEAR(r.origin.x, c.crop.origin.x, 1e-6);
        EXPECT_NEAR(r.origin.y, c.crop.origin.y, 1e-6);
        EXPECT_NEAR(r.size.width, c.crop.size.width, 1e-6);
        EXPECT_NEAR(r.size.height, c.crop.size.height, 1e-6);
    }
    // Focus (0, 0) on the front camera with the 540 x 540 crop, then points out of range and NaN.
    auto camera = makeCamera({540, 540});
    camera->switchCameraPosition();
    struct Focus {
        MivoraPoint at;
        double x, y;
    };
    // The order matters, since each entry starts from the point the last one left. The axes are
    // swapped on the device: the crop's top margin of 0.125 becomes x, and the left edge becomes y
    // = 1. (2, -1) is first limited to (1, 0), which gives (0.125, 0). The NaN point changes
    // nothing, so it expects that same result; had its 0.5 been used, x would have moved.
    const Focus focuses[] = {{{0, 0}, 0.125, 1.0}, {{2, -1}, 0.125, 0.0}, {{NAN, 0.5}, 0.125, 0.0}};
    for (const Focus& f : focuses) {
        camera->updateCameraFocusPointAtPoint(f.at);
        double x, y;
        camera->videoDevice()->focusPointOfInterest(&x, &y);
        EXPECT_NEAR(x, f.x, 1e-6);
        EXPECT_NEAR(y, f.y, 1e-6);
        camera->videoDevice()->exposurePointOfInterest(&x, &y);
        EXPECT_NEAR(x, f.x, 1e-6);
        EXPECT_EQ(camera->videoDevice()->focusMode(), cap::kFocusContinuous);
        EXPECT_EQ(camera->videoDevice()->whiteBalanceMode(), cap::kFocusContinuous);
        EXPECT_FALSE(camera->videoDevice()->isLocked());
    }
}

TEST_F(CameraTest, NanZoomAndBiasAreIgnored) {
    auto camera = makeCamera();
    // Values other than the defaults come first, so that a NaN which reset them would be noticed
    // as well as one that was stored.
    camera->setVideoZoomFactor(100);
    camera->updateCameraExposureValue(0.5);
    camera->setVideoZoomFactor(NAN);
    camera->updateCameraExposureValue(NAN);
    // The camera reports the step it was given, while the device holds the zoom worked out from
    // it: 100 against 2.0.
    EXPECT_DOUBLE_EQ(camera->videoZoomFactor(), 100);
    EXPECT_DOUBLE_EQ(camera->videoDevice()->videoZoomFactor(), 2.0);
    EXPECT_FLOAT_EQ(camera->videoDevice()->exposureTargetBias(), 0.5f);
}

TEST_F(CameraTest, UnknownPresetIsNotApplied) {
    auto camera = makeCamera({540, 540});
    camera->setSessionPreset("4096x2160");
    EXPECT_EQ(camera->sessionPreset(), cap::kPreset1280x720);
    EXPECT_EQ(camera->captureSession()->sessionPreset(), cap::kPreset1280x720);
    // A front preset the session cannot take: the back one stays, and so does its crop.
    camera->setFrontCaptureSessionPreset("bogus");
    camera->switchCameraPosition();
    EXPECT_EQ(camera->sessionPreset(), cap::kPreset1280x720);
    // With the front's own 640 x 480 the square crop would start at 0.125. Staying at 0.21875
    // shows that the crop is still worked out from the 1280 x 720 preset.
    EXPECT_NEAR(camera->cropRegin().origin.y, 0.21875, 1e-6);
    // A preset without a fixed size takes the 0 x 0 rule.
    camera->setSessionPreset(cap::kPresetHigh);
    // The crop is emptied before it is read, so the whole picture found below cannot be a value
    // left over from the earlier preset.
    camera->setCropRegin({});
    const MivoraRect r = camera->cropRegin();
    EXPECT_EQ(r, (MivoraRect{{0, 0}, {1, 1}}));
}

TEST_F(CameraTest, TorchAndFlashCycle) {
    auto camera = makeCamera();
    // Both lights start at 0 and step through 1 and 2 back to 0. The fourth entry checks that the
    // cycle goes on after wrapping.
    const int64_t cycle[] = {1, 2, 0, 1};
    for (int64_t m : cycle) {
        EXPECT_TRUE(camera->switchTorchMode());
        EXPECT_EQ(camera->torchMode(), m);
        EXPECT_TRUE(camera->switchFlashMode());
        EXPECT_EQ(camera->flashMode(), m);
        EXPECT_FALSE(camera->videoDevice()->isLocked());
    }
    EXPECT_TRUE(camera->switchTorchWithMode(1));  // already in it
    EXPECT_TRUE(camera->switchTorchWithMode(2));
    EXPECT_EQ(camera->torchMode(), 2);
}

TEST_F(CameraTest, WithoutATorchTheAnswerIsNoAndTheDeviceUnlocked) {
    cap::CaptureSetup setup;
    setup.back.hasTorch = false;
    setup.back.hasFlash = false;
    // Has to come before makeCamera, so that the camera is built on a device without lights.
    cap::configure(setup);
    auto camera = makeCamera();
    EXPECT_FALSE(camera->hasTorch());
    EXPECT_FALSE(camera->switchTorchWithMode(1));
    EXPECT_FALSE(camera->videoDevice()->isLocked());
    EXPECT_FALSE(camera->switchTorchMode());
    EXPECT_FALSE(camera->switchFlashMode());
    EXPECT_FALSE(camera->videoDevice()->isLocked());
    // One lock for the frame rate when the camera is made, then one each for switchTorchWithMode,
    // switchTorchMode and switchFlashMode. Asking hasTorch takes none.
    EXPECT_EQ(camera->videoDevice()->lockCount(), 4);  // frame rate, then one per light call that locks
}

TEST_F(CameraTest, SwitchFromTheBackGivesZeroWithBothLightsOff) {
    auto camera = makeCamera();
    // Both lights are switched on first, so that the zeros after the switch are a real change and
    // not the starting state.
    ASSERT_TRUE(camera->switchTorchWithMode(1));
    ASSERT_TRUE(camera->switchFlashWithMode(1));
    camera->startPreview();
    step(kSecond / 10);
    EXPECT_EQ(camera->switchCameraPosition(), 0);
    EXPECT_EQ(camera->cameraPosition(), cap::kPositionFront);
    EXPECT_EQ(camera->torchMode(), 0);
    EXPECT_EQ(camera->flashMode(), 0);
    EXPECT_EQ(camera->sessionPreset(), cap::kPreset640x480);
    delegate_->clear();
    step(kSecond / 10);
    auto video = delegate_->videoCalls();
    ASSERT_FALSE(video.empty());
    // The 640 x 480 preset is delivered upright, so its width and height change places.
    EXPECT_EQ(video.back().width, 480);
    EXPECT_EQ(video.back().height, 640);
    // The answer is 1 on the way to the back camera and 0 on the way to the front, so 0 above is
    // not a failure.
    EXPECT_EQ(camera->switchCameraPosition(), 1);
}

TEST_F(CameraTest, PermissionAnswers) {
    struct Case {
        int64_t camera, microphone;
        int expected;
    };
    // The camera is judged first: any camera status here other than 3 gives 2, whatever the
    // microphone says. With the camera at 3, a microphone below 3 gives 1, and both at 3 give 0.
    const Case cases[] = {{2, 2, 2}, {3, 1, 1}, {3, 3, 0}, {1, 3, 2}};
    for (const Case& c : cases) {
        cap::CaptureSetup setup;
        setup.cameraStatus = c.camera;
        setup.microphoneStatus = c.microphone;
        cap::configure(setup);
        EXPECT_EQ(MivoraCamera::captureDeviceAuthorization(), c.expected);
        // A status that is already decided has to be answered without asking the user.
        EXPECT_EQ(cap::requestCount(cap::MediaType::kVideo), 0);
    }
    // Undetermined: asked once, from the permission queue, answered on another thread.
    MivoraCaptureSource::setPermission(MivoraCaptureMedia::kCamera, MivoraCapturePermission::kNotDetermined, true);
    MivoraCaptureSource::setPermission(MivoraCaptureMedia::kMicrophone, MivoraCapturePermission::kNotDetermined,
                                       false);
    EXPECT_EQ(MivoraCamera::captureDeviceAuthorization(), 1);
    EXPECT_EQ(cap::requestCount(cap::MediaType::kVideo), 1);
    EXPECT_EQ(cap::requestCount(cap::MediaType::kAudio), 1);
    EXPECT_EQ(cap::lastRequestQueue(cap::MediaType::kVideo), "com.tolvek.sdk.authorSerial");
    // The first answers were kept: the result is the same and the request counts stay at one.
    EXPECT_EQ(MivoraCamera::captureDeviceAuthorization(), 1);
    EXPECT_EQ(cap::requestCount(cap::MediaType::kVideo), 1);
    EXPECT_EQ(cap::requestCount(cap::MediaType::kAudio), 1);
}

TEST_F(CameraTest, ThirtyFramesASecondOrTheLogAndTwentyFour) {
    {
        auto camera = makeCamera();
        const auto d = camera->videoDevice()->activeVideoMinFrameDuration();
        // Multiplying across compares the fraction exactly and accepts any timescale, 1/30 as well
        // as 20/600.
        EXPECT_EQ(d.value * 30, d.timescale);
        const auto m = camera->videoDevice()->activeVideoMaxFrameDuration();
        EXPECT_EQ(m.value * 30, m.timescale);
        camera_.reset();
    }
    mivora_test::LogCapture log;
    cap::configure(cap::CaptureSetup{});
    // The lock has to fail before the camera is made, because that is when it sets the frame rate.
    cap::CaptureDevice::devices(cap::MediaType::kVideo).front()->setLockFails(true);
    auto camera = makeCamera();
    EXPECT_EQ(log.count(kWkLogInfo, "videoDevice lockForConfiguration returned error "), 1u);
    camera->startPreview();
    step(kSecond / 2);
    auto video = delegate_->videoCalls();
    ASSERT_GE(video.size(), 5u);
    for (size_t i = 1; i < video.size(); ++i) {
        const int64_t gap = video[i].pts - video[i - 1].pts;
        // With the lock refused the rate cannot be set, and pictures come 24 a second. That is
        // 41666666.67 ns apart, so the whole-number gaps vary by one.
        EXPECT_TRUE(gap == 41666666 || gap == 41666667) << gap;
    }
}

TEST_F(CameraTest, StillPhotoAtThePhotoPresetThenVideoAgain) {
    auto camera = makeCamera();
    camera->startPreview();
    step(kSecond / 10);
    // The handler writes the image and the error before it sets this flag, and the test reads them
    // only after seeing it set. That order makes the two plain variables safe to hand over between
    // threads.
    std::atomic<bool> done{false};
    std::shared_ptr<const MivoraImage> image;
    std::string error;
    camera->captureImageWithCompletionHandler([&](std::shared_ptr<const MivoraImage> i, std::string e) {
        image = std::move(i);
        error = std::move(e);
        done = true;
        dispatch::mainAsync([] {});  // wakes the main-queue wait below
    });
    // The session is at the photo preset while the request is open. The clock has to move on
    // before a picture can be taken at it.
    EXPECT_EQ(camera->captureSession()->sessionPreset(), cap::kPresetPhoto);
    step(kSecond / 10);
    ASSERT_TRUE(dispatch::runUntil([&] { return done.load(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image->pixelWidth(), 960);
    EXPECT_EQ(image->pixelHeight(), 1280);
    // Quadrants, read where the bar is not: two points per quadrant, one of them clear of it.
    const int w = image->pixelWidth(), h = image->pixelHeight();
    const uint32_t expected[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    for (int q = 0; q < 4; ++q) {
        // For 960 x 1280 the rows read are 320 and 960, and the columns 120 and 360, with 480
        // added for the right-hand quadrants.
        const int y = (q / 2) * h / 2 + h / 4;
        bool match = false;
        for (int x : {w / 8, 3 * w / 8}) {
            const uint32_t px = image->pixels()[size_t(y) * w + size_t(x + (q % 2) * w / 2)];
            bool near = true;
            for (int shift : {16, 8, 0})
                near = near && std::abs(int((px >> shift) & 0xFF) - int((expected[q] >> shift) & 0xFF)) <= 12;
            // One clear point is enough, since the bar may cover the other. A point counts only if
            // red, green and blue are each within 12 of the expected colour.
            match = match || near;
        }
        EXPECT_TRUE(match) << "quadrant " << q;
    }
    EXPECT_EQ(camera->captureSession()->sessionPreset(), cap::kPreset1280x720);
    delegate_->clear();
    step(kSecond / 10);
    auto video = delegate_->videoCalls();
    ASSERT_FALSE(video.empty());
    EXPECT_EQ(video.back().width, 720);
    EXPECT_EQ(video.back().height, 1280);
}

TEST_F(CameraTest, DestroyedWithBuffersAndAPhotoInFlight) {
    auto camera = makeCamera();
    camera->startPreview();
    step(kSecond / 10);
    // Hold the video queue so that buffers queue up behind the block, then drop the camera.
    auto videoQueue = camera->videoOutputQueue();
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    // The block stays on the video queue until the flag is set, so pictures made meanwhile wait
    // behind it undelivered.
    videoQueue->async([&] {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return release; });
    });
    (*clock_)->advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(camera->captureSession()->waitCaughtUp(std::chrono::seconds(20)));
    std::atomic<bool> done{false};
    std::string error;
    // The handler still has to be called once the camera is gone, with no image and with an error
    // text.
    camera->captureImageWithCompletionHandler([&](std::shared_ptr<const MivoraImage> image, std::string e) {
        EXPECT_FALSE(image);
        error = std::move(e);
        done = true;
        dispatch::mainAsync([] {});  // wakes the main-queue wait below
    });
    // Counted while the queue is held. Buffers waiting behind the block are not in it and must not
    // be added later.
    const size_t before = delegate_->videoCalls().size();
    // The producer has caught up: once the sound queue has handed on what it had (a delivery holds
    // the camera while it runs), dropping these references destroys the camera here.
    camera->audioOutputQueue()->sync([] {});
    camera.reset();
    camera_.reset();
    {
        // The flag changes under the mutex, so the waiting block cannot check it, miss the
        // notification and sleep on.
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    // Waits for the held block and for the deliveries queued behind it. Without this the count
    // below could be read too early, and the block could outlive the mutex and condition variable
    // it refers to.
    videoQueue->sync([] {});
    EXPECT_EQ(delegate_->videoCalls().size(), before);
    (*clock_)->advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(dispatch::runUntil([&] { return done.load(); }, std::chrono::seconds(30)));
    EXPECT_FALSE(error.empty());
}

TEST_F(CameraTest, FramesAreDroppedAndCountedWhileThePoolIsEmpty) {
    auto camera = makeCamera();
    delegate_->keepBuffers = true;
    camera->startPreview();
    step(kSecond / 2);  // 15 frames after the set-up one
    EXPECT_EQ(delegate_->videoCalls().size(), cap::VideoDataOutput::kPoolSize);
    // The delegate keeps every buffer, so the pool never refills and each of the 15 pictures
    // beyond its size is dropped. The set-up picture is in neither count, as it is not passed on.
    EXPECT_EQ(camera->captureSession()->droppedFrames(), 15 - int64_t(cap::VideoDataOutput::kPoolSize));
    {
        // Deliveries use the same members on the video queue, hence the lock. Keeping is switched
        // off along with the clearing, or the pool would drain again.
        std::lock_guard<std::mutex> lock(delegate_->mu);
        delegate_->keepBuffers = false;
        delegate_->kept.clear();
    }
    step(kSecond / 10);
    // A tenth of a second brings three more pictures, and all of them get through once the buffers
    // are back.
    EXPECT_EQ(delegate_->videoCalls().size(), cap::VideoDataOutput::kPoolSize + 3);
}

TEST_F(CameraTest, PausedSessionPassesNothing) {
    auto camera = makeCamera();
    camera->startPreview();
    step(kSecond / 10);
    camera->setSessionPause(true);
    // Cleared after the pause takes hold, so pictures and sound from before it do not count.
    delegate_->clear();
    step(kSecond / 10);
    EXPECT_TRUE(delegate_->videoCalls().empty());
    EXPECT_TRUE(delegate_->audioCalls().empty());
}

}  // namespace
}  // namespace capture_test
