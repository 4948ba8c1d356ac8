/*
 * Sends small pictures through an image queue into video textures and views and checks drawn
 * pixels, return codes and the state of the queue. A VideoTexture fetches frames itself:
 * refresh(now) compares the time with a frame's pts and duration, in microseconds, and answers 1
 * for a consumed frame, 0 for none and -1 at the end of the stream. A VideoView is instead handed
 * a frame by its caller, who takes it from the queue and releases it after the upload. Both then
 * draw with the program of the pixel format into a Surface that returns the pixels. The real-time
 * flag is process-wide, so tests that change it hold a RealTimeGuard.
 */
#include <gtest/gtest.h>

#include <GLES2/gl2.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "GlTestContext.h"
#include "RenderHelpers.h"
#include "VideoFrames.h"
#include "render/RenderFlags.h"
#include "render/shader/ShaderCache.h"
#include "render/texture/FrameTexture.h"
#include "render/texture/VideoTexture.h"
#include "render/view/PAdaptView.h"
#include "render/view/VideoView.h"

namespace {
namespace video_texture_tests {

using namespace korva::render;
using namespace render_test;
using Wk::common::ImageBufferDescriptor;
using Wk::common::ImageElement;

// Red and blue use only the extreme values 0 and 255, where clamping can hide a conversion error;
// orange has three different values away from both ends.
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kBlue{0, 0, 255};
constexpr Rgb kOrange{230, 120, 30};

// Restores the process-wide real-time flag when a test changed it.
struct RealTimeGuard {
    // Read when the guard is constructed, so the guard has to be declared before the flag is
    // changed. The destructor also runs when an ASSERT leaves the test early.
    bool saved = realTimeOutput();
    ~RealTimeGuard() { setRealTimeOutput(saved); }
};

class VideoTextureTest : public GlTest {};

// ---------------------------------------------------------------------------------------------
// Plane layouts

TEST_F(VideoTextureTest, PlaneLayoutFollowsTheFormatAndTheVideoIndex) {
    // One row per format and video index. A plane count of 0 stands for a format that is not
    // supported, and the arrays are then left empty and not looked at. Formats with one plane use
    // uSrc whatever the index; the others append the index unless it is 0, so the luma sampler is
    // uTxtY for index 0 and uTxtY2 for index 2.
    struct Case {
        int32_t format;
        int index;
        int planes;
        uint32_t w[3], h[3];
        GLenum gl[3];
        const char* samplers[3];
    } cases[] = {
        {0, 0, 1, {1280}, {720}, {GL_RGB}, {"uSrc"}},
        {1, 2, 1, {1280}, {720}, {GL_RGB}, {"uSrc"}},
        {3, 0, 1, {1280}, {720}, {GL_RGBA}, {"uSrc"}},
        {4, 3, 1, {1280}, {720}, {GL_RGBA}, {"uSrc"}},
        {5, 0, 3, {1280, 640, 640}, {720, 360, 360}, {GL_LUMINANCE, GL_LUMINANCE, GL_LUMINANCE}, {"uTxtY", "uTxtU", "uTxtV"}},
        {8, 2, 3, {1280, 640, 640}, {720, 360, 360}, {GL_LUMINANCE, GL_LUMINANCE, GL_LUMINANCE}, {"uTxtY2", "uTxtU2", "uTxtV2"}},
        {6, 0, 2, {1280, 640}, {720, 360}, {GL_LUMINANCE, GL_LUMINANCE_ALPHA}, {"uTxtY", "uTxtUV"}},
        {7, 3, 2, {1280, 640}, {720, 360}, {GL_LUMINANCE, GL_LUMINANCE_ALPHA}, {"uTxtY3", "uTxtUV3"}},
        {9, 1, 2, {1280, 640}, {720, 360}, {GL_LUMINANCE, GL_LUMINANCE_ALPHA}, {"uTxtY1", "uTxtUV1"}},
        {12, 0, 3, {1280, 1280, 1280}, {720, 720, 720}, {GL_LUMINANCE, GL_LUMINANCE, GL_LUMINANCE}, {"uTxtY", "uTxtU", "uTxtV"}},
        {13, 1, 3, {1280, 1280, 1280}, {720, 720, 720}, {GL_LUMINANCE, GL_LUMINANCE, GL_LUMINANCE}, {"uTxtY1", "uTxtU1", "uTxtV1"}},
        {2, 0, 0, {}, {}, {}, {}},
        {10, 0, 0, {}, {}, {}, {}},
        {-1, 0, 0, {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " index " << c.index);
        VideoPlanes p;
        p.describe(c.format, 1280, 720, c.index);
        // Asserted, not merely expected, because the loop below asks for as many planes as the row
        // lists.
        ASSERT_EQ(p.planeCount(), c.planes);
        for (int i = 0; i < c.planes; ++i) {
            EXPECT_EQ(p.planeWidth(i), c.w[i]);
            EXPECT_EQ(p.planeHeight(i), c.h[i]);
            EXPECT_EQ(p.glFormat(i), c.gl[i]);
            EXPECT_STREQ(p.samplerName(i), c.samplers[i]);
        }
    }
}

TEST_F(VideoTextureTest, RotationTurnsTheTextureMatrixAndTheFittingRatio) {
    ImageBufferDescriptor d(1280, 720, 5, 1);
    d.rotation = 90;
    VideoTexture tex(makeQueue(d, 1), 0);
    // aspect() stays that of the stored picture, 1.78, even at 90 degrees; only the fitting uses
    // the turned ratio.
    EXPECT_FLOAT_EQ(tex.aspect(), 1280.0f / 720.0f);
    EXPECT_FALSE(tex.textureMatrix() == Matrix4());

    // r = 720 / 1280 against a square view: fit inside narrows x, crop shortens y.
    Matrix4 m;
    std::array<float, 3> scale{1, 1, 1};
    ASSERT_TRUE(tex.fitInside(1.0f, m, scale));
    // Turned upright, the picture is 720 wide and 1280 high, so in a square view it fills the
    // height and takes 0.5625 of the width.
    EXPECT_NEAR(scale[0], 720.0f / 1280.0f, 1e-5);
    EXPECT_FLOAT_EQ(scale[1], 1.0f);
    scale = {1, 1, 1};
    ASSERT_TRUE(tex.fitCrop(1.0f, 0.5f, m, scale));
    // Cropping leaves the scale at one, unlike fitting inside, so the view's rectangle stays
    // filled.
    EXPECT_EQ(scale, (std::array<float, 3>{1, 1, 1}));

    // Without rotation the ratio is the plain aspect, and a zero-height source never fits.
    VideoTexture flat(makeQueue(ImageBufferDescriptor(1280, 720, 5, 1), 1), 0);
    scale = {1, 1, 1};
    ASSERT_TRUE(flat.fitInside(1.0f, m, scale));
    // The same picture unturned is wider than the view, so now y is reduced to 0.5625 and x is
    // left alone.
    EXPECT_NEAR(scale[1], 720.0f / 1280.0f, 1e-5);
    VideoTexture empty(makeQueue(ImageBufferDescriptor(1280, 0, 5, 1), 1), 0);
    Matrix4 untouched;
    // Starting values other than identity and one, so that a refused fit that resets its outputs
    // would be noticed too.
    untouched.translate(3, 3, 3);
    Matrix4 before = untouched;
    scale = {2, 2, 2};
    EXPECT_FALSE(empty.fitCrop(1.0f, 0.5f, untouched, scale));
    EXPECT_FALSE(empty.fitInside(1.0f, untouched, scale));
    EXPECT_TRUE(untouched == before);
    EXPECT_EQ(scale, (std::array<float, 3>{2, 2, 2}));
}

// ---------------------------------------------------------------------------------------------
// Colours of every format, through the queue-fed view and the hand-fed view

struct FormatCase {
    // Packed RGB formats must match exactly; the YUV formats get a tolerance because both the
    // conversion to YUV bytes and the one back in the shader round.
    int32_t format;
    int tolerance;
};

class VideoFormatColour : public VideoTextureTest, public ::testing::WithParamInterface<FormatCase> {
protected:
    // Format 9 needs the packed descriptor: with the queue's own layout the planes are refused, as
    // the bad-input test shows.
    static ImageBufferDescriptor descriptorFor(int32_t format, uint32_t w, uint32_t h) {
        return format == 9 ? packedDescriptor(w, h, 9) : ImageBufferDescriptor(w, h, uint32_t(format), 1);
    }
};

TEST_P(VideoFormatColour, AFlatFrameInTheQueueRendersItsColour) {
    const FormatCase fc = GetParam();
    for (Rgb colour : {kRed, kOrange}) {
        SCOPED_TRACE(testing::Message() << "colour " << int(colour[0]) << "," << int(colour[1]) << "," << int(colour[2]));
        auto q = makeQueue(descriptorFor(fc.format, 32, 16));
        // The frame lasts a full second from time 0, so the draw at 0 finds it due.
        ASSERT_TRUE(pushFrame(*q, 0, 1000000, flat(colour)));
        PAdaptView view(7);
        RenderOperationPtr source = videoSource(q, 1);
        ASSERT_EQ(view.handle(source), OpResult::kApplied);
        // The view takes the operation over when it applies it and leaves the caller's pointer
        // empty.
        EXPECT_FALSE(source);
        Surface s(32, 16);
        // A value the draw does not return here, so that a result that was never written cannot
        // pass for 0.
        int32_t result = -9;
        std::vector<uint8_t> px = s.draw(view, 0, &result);
        EXPECT_EQ(result, 0);
        // The centre and points near two opposite corners, which shows that the picture fills the
        // surface.
        for (auto [x, y] : {std::pair{16, 8}, std::pair{1, 1}, std::pair{30, 14}}) {
            EXPECT_TRUE(near(s.at(px, x, y), colour, fc.tolerance)) << x << "," << y;
        }
    }
}

TEST_P(VideoFormatColour, AFlatFrameHandedToTheVideoViewRendersItsColour) {
    const FormatCase fc = GetParam();
    auto q = makeQueue(descriptorFor(fc.format, 32, 16));
    ASSERT_TRUE(pushFrame(*q, 0, 1000000, flat(kRed)));
    VideoView view(3);
    RenderOperationPtr source = videoSource(q);
    EXPECT_EQ(view.handle(source), OpResult::kApplied);
    EXPECT_EQ(view.frameTexture().format(), fc.format);
    // tryGet() lends the slot until release(), and afterwards a producer may write to it again.
    // The upload therefore happens in between, and the later draw uses only the textures.
    ImageElement* frame = q->tryGet();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(view.updateFrame(*frame), 1);
    q->release();
    Surface s(32, 16);
    int32_t result = -9;
    std::vector<uint8_t> px = s.draw(view, 0, &result);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(near(s.at(px, 16, 8), kRed, fc.tolerance));
}

// Formats 2 and 10 are absent because they have no planes, and 13 because no program draws it. The
// generator yields names such as format12, since test names allow only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Formats, VideoFormatColour,
                         ::testing::Values(FormatCase{0, 0}, FormatCase{1, 0}, FormatCase{3, 0}, FormatCase{4, 0},
                                           FormatCase{5, 6}, FormatCase{6, 6}, FormatCase{7, 6}, FormatCase{8, 6},
                                           FormatCase{9, 6}, FormatCase{12, 6}),
                         [](const testing::TestParamInfo<FormatCase>& i) { return "format" + std::to_string(i.param.format); });

TEST_F(VideoTextureTest, PicturesStandUprightAndKeepTheirChromaInPlace) {
    // Top half red, bottom half blue, left and right halves of the bottom distinct in chroma.
    const Picture picture = [](uint32_t x, uint32_t y) { return y < 16 ? kRed : (x < 32 ? kBlue : kOrange); };
    // One packed format, 5 with three planes, 6 and 7 with paired chroma, and 12 with chroma at
    // full size. A flat colour could not reveal swapped rows or chroma shifted against the luma.
    for (int32_t format : {0, 5, 6, 7, 12}) {
        SCOPED_TRACE(format);
        auto q = makeQueue(ImageBufferDescriptor(64, 32, uint32_t(format), 1));
        ASSERT_TRUE(pushFrame(*q, 0, 1000000, picture));
        PAdaptView view(1);
        RenderOperationPtr source = videoSource(q, 0);
        view.handle(source);
        Surface s(64, 32);
        std::vector<uint8_t> px = s.draw(view, 0);
        // The probes stay well away from the borders at y = 16 and x = 32, where reduced chroma
        // blends neighbouring colours.
        EXPECT_TRUE(near(s.at(px, 10, 4), kRed, 8));
        EXPECT_TRUE(near(s.at(px, 10, 28), kBlue, 8));
        EXPECT_TRUE(near(s.at(px, 54, 28), kOrange, 8));
    }
}

// ---------------------------------------------------------------------------------------------
// Pacing

class VideoPacing : public VideoTextureTest {
protected:
    // The fixture is built anew for each test, so frames left in one queue never reach the next
    // test.
    std::shared_ptr<Wk::common::ImageQue> queue_ = makeQueue(ImageBufferDescriptor(8, 8, 4, 1), 8);
    static Picture colour(uint8_t r) { return flat(Rgb{r, 0, 0}); }
};

TEST_F(VideoPacing, AFutureFrameIsShownEarlyOnlyAsTheFirstPictureAndStaysQueued) {
    VideoTexture tex(queue_, 0);
    // Nothing has been uploaded yet, so there is nothing to bind.
    EXPECT_EQ(tex.bind(ShaderCache::instance().get("pRGBAnormal"), 0), -1);
    ASSERT_TRUE(pushFrame(*queue_, 101000, 33000, colour(10)));

    // The frame is 100000 ahead of its time but is uploaded because the texture has no picture
    // yet. The answer is 0, as the frame was not consumed.
    EXPECT_EQ(tex.refresh(1000), 0);
    EXPECT_TRUE(tex.uploaded());
    EXPECT_EQ(tex.shownTime(), 101000);
    EXPECT_FALSE(queue_->isEmpty());  // handed back unconsumed
    EXPECT_EQ(tex.refresh(50000), 0);  // still ahead of its time
    EXPECT_FALSE(queue_->isEmpty());

    // Within 5 ms of its time it is consumed.
    EXPECT_EQ(tex.refresh(96000), 1);
    EXPECT_TRUE(queue_->isEmpty());
    // Counted from the frame's own time, 101000 + 33000, and not from the refresh at 96000 that
    // took it.
    EXPECT_EQ(tex.nextRefreshTime(), 134000);
    // bind() answers the next free unit: this format has one plane, so starting at unit 2 gives 3.
    EXPECT_EQ(tex.bind(ShaderCache::instance().get("pRGBAnormal"), 2), 3);
}

TEST_F(VideoPacing, BeforeThePreviewStartsAFutureFrameIsNotShownEarly) {
    VideoTexture tex(queue_, 0);
    tex.setPreviewStart(5000);
    // The frame is far ahead of both refresh times, so only the preview start decides whether it
    // is shown early.
    ASSERT_TRUE(pushFrame(*queue_, 100000, 33000, colour(10)));
    EXPECT_EQ(tex.refresh(5000), 0);  // preview start not earlier than now
    EXPECT_FALSE(tex.uploaded());
    EXPECT_EQ(tex.refresh(6000), 0);  // now it is
    EXPECT_TRUE(tex.uploaded());
}

TEST_F(VideoPacing, StaleFramesAreSkippedAndTheCurrentOneIsShown) {
    VideoTexture tex(queue_, 0);
    ASSERT_TRUE(pushFrame(*queue_, 0, 10000, colour(1)));
    ASSERT_TRUE(pushFrame(*queue_, 10000, 10000, colour(2)));
    ASSERT_TRUE(pushFrame(*queue_, 20000, 10000, colour(3)));
    ASSERT_TRUE(pushFrame(*queue_, 30000, 10000, colour(4)));
    // At 25000 the intervals starting at 0 and 10000 are over and the one from 20000 to 30000 is
    // running. One call has to pass over the first two, take the third and leave the fourth
    // queued.
    std::string log = captureLog([&] { EXPECT_EQ(tex.refresh(25000), 1); });
    EXPECT_EQ(tex.shownTime(), 20000);
    EXPECT_EQ(tex.nextRefreshTime(), 30000);
    size_t skipped = 0;
    // Counts the messages by searching again just behind each hit; one is due for each of the two
    // frames passed over.
    for (size_t at = log.find("not the current cur 25000"); at != std::string::npos;
         at = log.find("not the current cur 25000", at + 1))
        ++skipped;
    EXPECT_EQ(skipped, 2u) << log;

    // The picture holds until its interval ends; the next frame is left alone meanwhile.
    EXPECT_EQ(tex.refresh(29999), 0);
    EXPECT_FALSE(queue_->isEmpty());
    // The end of an interval belongs to the next frame: at 29999 the old picture holds, at 30000
    // the new one is taken.
    EXPECT_EQ(tex.refresh(30000), 1);
    EXPECT_EQ(tex.shownTime(), 30000);
}

TEST_F(VideoPacing, RealTimeKeepsThePictureWhenNoFrameIsReady) {
    RealTimeGuard guard;
    setRealTimeOutput(true);
    VideoTexture tex(queue_, 0);
    ASSERT_TRUE(pushFrame(*queue_, 0, 10000, colour(1)));
    EXPECT_EQ(tex.refresh(0), 1);
    // The picture's interval ended at 10000 and the queue is empty. In real-time mode refresh
    // reports the miss and returns at once instead of waiting.
    std::string log = captureLog([&] { EXPECT_EQ(tex.refresh(20000), 0); });
    EXPECT_NE(log.find("video texture fetch data failed but RealTimeRendering"), std::string::npos);
    EXPECT_TRUE(tex.uploaded());
    // Still the time of the old frame, so the texture keeps describing the picture it really
    // holds.
    EXPECT_EQ(tex.shownTime(), 0);
}

TEST_F(VideoPacing, WithoutRealTimeRefreshWaitsForTheNextFrame) {
    RealTimeGuard guard;
    setRealTimeOutput(false);
    VideoTexture tex(queue_, 0);
    // Holds the producer back until the consumer is about to call refresh. The pause after it only
    // makes an actual wait likely; the result is the same if the frame arrives first.
    std::atomic<bool> waiting{false};
    std::thread producer([&] {
        while (!waiting.load()) std::this_thread::yield();
        // Give the consumer time to find the queue empty and start waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        pushFrame(*queue_, 40000, 10000, colour(5));
    });
    waiting = true;
    const int result = tex.refresh(40000);
    // Joined before the expectations, as the producer refers to locals of this test.
    producer.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(tex.shownTime(), 40000);
}

TEST_F(VideoPacing, EndOfStreamEndsTheTextureAndReachesTheFinishedCallback) {
    // Both variables are declared outside the inner scope because the callback runs when the
    // texture is destroyed, at the end of that scope.
    int calls = 0;
    bool reported = false;
    {
        VideoTexture tex(queue_, 0);
        tex.setFinishedCallback([&](bool ended) {
            ++calls;
            reported = ended;
        });
        ASSERT_TRUE(pushFrame(*queue_, 0, 10000, colour(1)));
        // Queued behind the frame, so the end is noticed only once the frame's interval, 0 to
        // 10000, is over.
        ASSERT_TRUE(pushEos(*queue_));
        EXPECT_EQ(tex.refresh(0), 1);
        EXPECT_EQ(tex.refresh(5000), 0);  // the picture's interval is not over yet
        EXPECT_EQ(tex.refresh(10000), -1);
        EXPECT_EQ(tex.endState(), VideoTexture::kEndWhileRendering);
        // The end is final: further refreshes keep answering -1.
        EXPECT_EQ(tex.refresh(20000), -1);
        // Reaching the end does not call back by itself; the one call comes from the destructor.
        EXPECT_EQ(calls, 0);
    }
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(reported);
}

TEST_F(VideoPacing, DrainReleasesWaitingFramesAndNotesAnEndOfStream) {
    int calls = 0;
    // Starts as true so that the false expected below must have come from the callback. An end met
    // while draining is reported as false, one met while rendering as true.
    bool reported = true;
    {
        VideoTexture tex(queue_, 0);
        tex.setFinishedCallback([&](bool ended) {
            ++calls;
            reported = ended;
        });
        ASSERT_TRUE(pushFrame(*queue_, 0, 10000, colour(1)));
        EXPECT_EQ(tex.refresh(0), 1);
        ASSERT_TRUE(pushFrame(*queue_, 10000, 10000, colour(2)));
        ASSERT_TRUE(pushEos(*queue_));
        // Takes out both the waiting frame and the end mark behind it without showing either.
        tex.drain();
        EXPECT_TRUE(queue_->isEmpty());
        // All slots are free again, so the producer can use the full capacity.
        EXPECT_EQ(queue_->freeCount(), queue_->capacity());
        EXPECT_EQ(tex.endState(), VideoTexture::kEndWhileDraining);
        EXPECT_EQ(tex.nextRefreshTime(), 0);
        EXPECT_EQ(tex.refresh(1), -1);
    }
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(reported);
}

TEST_F(VideoPacing, FramesReplaceTheTexturesInPlace) {
    VideoTexture tex(makeQueue(ImageBufferDescriptor(16, 16, 5, 1), 4), 0);
    const auto& q = tex.source();
    ASSERT_TRUE(pushFrame(*q, 0, 10000, colour(1)));
    ASSERT_EQ(tex.refresh(0), 1);
    const uint32_t names[3] = {tex.planes().textureName(0), tex.planes().textureName(1), tex.planes().textureName(2)};
    for (int i = 1; i < 20; ++i) {
        // Frame i starts exactly where the one before ends, so each refresh takes one frame and
        // the queue of four slots never fills up.
        ASSERT_TRUE(pushFrame(*q, i * 10000, 10000, colour(uint8_t(i))));
        ASSERT_EQ(tex.refresh(i * 10000), 1);
    }
    // The same names after twenty frames mean that later uploads went into the existing textures.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(tex.planes().textureName(i), names[i]);
}

TEST_F(VideoPacing, AWakeUpWithoutAFrameIsNotTakenForOne) {
    VideoTexture tex(queue_, 0);
    queue_->wakeConsumer();  // the producer side unblocking a consumer, nothing committed
    // The wake-up ends the wait, but refresh still has to see that no frame was committed;
    // otherwise it would upload whatever an unused slot holds.
    EXPECT_EQ(tex.refresh(0), 0);
    EXPECT_FALSE(tex.uploaded());
    ASSERT_TRUE(pushFrame(*queue_, 0, 10000, colour(1)));
    EXPECT_EQ(tex.refresh(0), 1);
}

// ---------------------------------------------------------------------------------------------
// Bad input

TEST_F(VideoTextureTest, FramesSmallerThanTheirDescriptorAreRefused) {
    struct Case {
        const char* what;
        ImageBufferDescriptor d;
        bool drawable = true;  ///< a program exists, so the view consumes the frame in its turn
    };
    ImageBufferDescriptor shortLuma(64, 64, 5, 1);
    shortLuma.planeSize[0] = 100;  // the slot holds far fewer bytes than 64 rows
    ImageBufferDescriptor shortChroma(64, 64, 7, 1);
    // At 64 x 64 the paired chroma has 32 rows of 64 bytes, 2048 in all; 64 * 31 is one row short.
    shortChroma.planeSize[1] = 64 * 31;
    ImageBufferDescriptor narrowStride(64, 64, 4, 1);
    narrowStride.stride[0] = 64;  // rows of 256 bytes cannot lie 64 bytes apart
    // Each descriptor is wrong in one respect. Format 13 is the one marked as not drawable: it has
    // no program, so the view leaves the frame in the queue.
    const Case cases[] = {
        {"short luma plane", shortLuma},
        {"short chroma plane", shortChroma},
        {"stride below the row", narrowStride},
        {"format 9 from the queue's own layout", ImageBufferDescriptor(64, 64, 9, 1)},
        {"format 13 from the queue's own layout", ImageBufferDescriptor(64, 64, 13, 1), false},
        {"absurd width", ImageBufferDescriptor(100000, 2, 5, 1)},
        {"no rows", ImageBufferDescriptor(64, 0, 5, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto q = makeQueue(c.d, 2);
        // Write nothing past the slot: only mark the frame.
        ImageElement* e = q->tryObtain();
        ASSERT_NE(e, nullptr);
        e->eos = false;
        // Time 0 and a long duration make the frame due at the draw below, so a refusal cannot be
        // mistaken for a frame that is not yet due.
        e->pts = 0;
        e->duration = 1000000;
        q->commit();

        PAdaptView view(1);
        RenderOperationPtr source = videoSource(q, 1);
        view.handle(source);
        // Known from the descriptor alone, before a frame has been looked at.
        EXPECT_FALSE(view.texture()->planes().layoutValid());
        Surface s(16, 16);
        int32_t result = 0;
        std::vector<uint8_t> px = s.draw(view, 0, &result);
        EXPECT_EQ(result, -1);
        // A refused frame leaves the surface as it was, without any partly uploaded content.
        EXPECT_TRUE(allBlack(px));
        EXPECT_EQ(q->isEmpty(), c.drawable);  // a drawable frame is still consumed in its turn
    }
}

TEST_F(VideoTextureTest, RowsNoUnpackAlignmentExpressesStillUploadCorrectly) {
    // Odd widths and 16-byte row alignment give strides GL cannot take as one block. A grey ramp
    // (constant chroma) shows every row in its place.
    struct Case {
        // GL can round rows up only to 1, 2, 4 or 8 bytes. A 40-byte row padded to 48 matches none
        // of these, as 8 still gives 40; nor does a row of 20 RGBA pixels, 80 bytes, padded to
        // 128.
        uint32_t w, h, format, align;
    } cases[] = {{33, 6, 7, 1}, {33, 6, 6, 1}, {40, 8, 5, 16}, {21, 5, 1, 1}, {36, 4, 12, 16}, {20, 6, 4, 64}};
    const auto ramp = [](uint32_t x, uint32_t y) {
        // Neighbouring rows differ by 9, more than the tolerance of 4, so a row that lands one
        // place off is caught. In the 40 x 8 case the last pixel reaches 259 and wraps to 3, in
        // the frame and in the expectation alike.
        const uint8_t g = uint8_t(40 + 4 * x + 9 * y);
        return Rgb{g, g, g};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " format " << c.format << " align " << c.align);
        auto q = makeQueue(ImageBufferDescriptor(c.w, c.h, c.format, c.align), 2);
        ASSERT_TRUE(pushFrame(*q, 0, 1000000, ramp));
        PAdaptView view(1);
        RenderOperationPtr source = videoSource(q, 1);
        view.handle(source);
        Surface s(int(c.w), int(c.h));
        std::vector<uint8_t> px = s.draw(view, 0);
        // Mismatches are counted so that a shifted picture gives one failure and not one per
        // pixel.
        int bad = 0;
        for (uint32_t y = 0; y < c.h; ++y)
            for (uint32_t x = 0; x < c.w; ++x)
                if (!near(s.at(px, int(x), int(y)), ramp(x, y), 4)) ++bad;
        EXPECT_EQ(bad, 0);
    }
}

TEST_F(VideoTextureTest, FrameTextureRefusesMissingPlanesAndReconfigures) {
    FrameTexture tex(0);
    EXPECT_EQ(tex.format(), 5);
    tex.configure(5, 16, 8, 0, 1);
    // The frame only points at these buffers, so they have to live through the updates. A 16 x 8
    // picture in this format needs 128 luma bytes and 32 for each chroma plane; one chroma buffer
    // can serve for both.
    std::vector<uint8_t> luma(16 * 8), chroma(8 * 4);
    ImageElement frame;
    frame.data[0] = luma.data();
    frame.data[1] = chroma.data();
    EXPECT_EQ(tex.update(frame), -1);  // no V plane
    // The refused update left no picture behind, so bind refuses too.
    EXPECT_EQ(tex.bind(ShaderCache::instance().get("pI420"), 0), -1);
    frame.data[2] = chroma.data();
    EXPECT_EQ(tex.update(frame), 1);
    // Three planes from unit 1 take units 1, 2 and 3, so 4 is the next free one.
    EXPECT_EQ(tex.bind(ShaderCache::instance().get("pI420"), 1), 4);
    const uint32_t first = tex.planes().textureName(0);

    // A new geometry makes new textures, the same geometry keeps them.
    tex.configure(5, 16, 8, 90, 1);
    // Only the rotation changed, which affects the matrix and not the size or format of the
    // planes.
    EXPECT_EQ(tex.planes().textureName(0), first);
    tex.configure(4, 16, 8, 0, 1);
    // Another format drops the old textures at once, so bind refuses until a new frame has been
    // uploaded.
    EXPECT_FALSE(tex.planes().hasTextures());
    EXPECT_EQ(tex.bind(ShaderCache::instance().get("pRGBAnormal"), 0), -1);
}

// ---------------------------------------------------------------------------------------------
// The views' choices

TEST_F(VideoTextureTest, ViewsPickTheProgramOfTheFormatAndRefuseTheOthers) {
    ShaderCache& cache = ShaderCache::instance();
    {
        auto q = makeQueue(ImageBufferDescriptor(8, 8, 12, 1));
        ASSERT_TRUE(pushFrame(*q, 0, 1000000, flat(kRed)));
        PAdaptView view(1);
        RenderOperationPtr source = videoSource(q);
        view.handle(source);
        Surface s(8, 8);
        s.draw(view, 0);
        // The cache returns the same pointer for a name within a thread, so comparing pointers
        // identifies the program.
        EXPECT_EQ(view.program(), cache.get("pJ444"));
    }
    {
        // The packed descriptor gives a valid layout, so the refusal below is due to the missing
        // program and not to the planes.
        auto q = makeQueue(packedDescriptor(8, 8, 13));
        ASSERT_TRUE(pushFrame(*q, 0, 1000000, flat(kRed)));
        PAdaptView view(1);
        RenderOperationPtr source = videoSource(q);
        view.handle(source);
        Surface s(8, 8);
        int32_t result = 0;
        std::vector<uint8_t> px;
        std::string log = captureLog([&] { px = s.draw(view, 0, &result); });
        EXPECT_EQ(result, -1);
        EXPECT_NE(log.find("unsupported pixel format, so don't render!!!"), std::string::npos);
        EXPECT_TRUE(allBlack(px));
        // The texture itself takes the three full planes; no program draws them.
        VideoTexture tex(q, 0);
        ASSERT_TRUE(pushFrame(*q, 0, 1000000, flat(kRed)));
        EXPECT_EQ(tex.refresh(0), 1);
        EXPECT_EQ(tex.planes().planeCount(), 3);
        EXPECT_TRUE(tex.uploaded());
    }
    {
        VideoView view(1);
        auto q = makeQueue(ImageBufferDescriptor(8, 8, 12, 1));
        RenderOperationPtr source = videoSource(q);
        view.handle(source);
        ASSERT_TRUE(pushFrame(*q, 0, 1000000, flat(kRed)));
        // The frame was pushed just above, so tryGet() has one to return. It is released only
        // after the upload.
        view.updateFrame(*q->tryGet());
        q->release();
        Surface s(8, 8);
        s.draw(view, 0);
        EXPECT_EQ(view.program(), cache.get("pJ444"));
    }
    {
        VideoView view(1);
        // No frame has been handed in and the format is invalid, so the draw has to answer -1
        // before it needs a program.
        view.frameTexture().configure(-1, 8, 8, 0, 1);
        Surface s(8, 8);
        int32_t result = 0;
        std::string log = captureLog([&] { s.draw(view, 0, &result); });
        EXPECT_EQ(result, -1);
        EXPECT_NE(log.find("video view KORVA_RENDER_DATA_MISSED"), std::string::npos);
    }
}

TEST_F(VideoTextureTest, AdapterViewCodesAndEndOfStream) {
    auto q = makeQueue(ImageBufferDescriptor(8, 8, 4, 1), 4);
    int finishedCalls = 0;
    PAdaptView view(1);
    RenderOperationPtr source = videoSource(q, 0, 0, [&](bool) { ++finishedCalls; });
    view.handle(source);
    EXPECT_EQ(view.fitMode(), 0);

    // Offsets are limited to the range 0 to 1: 1.5 is stored as 1, -0.2 as 0, and 0.25 is kept.
    struct OffsetCase {
        float in, stored;
    } offsets[] = {{1.5f, 1.0f}, {-0.2f, 0.0f}, {0.25f, 0.25f}};
    for (const OffsetCase& c : offsets) {
        RenderOperationPtr r = withArg<float>(ViewOp::kCropOffset, c.in);
        EXPECT_EQ(view.handle(r), OpResult::kApplied);
        EXPECT_FLOAT_EQ(view.cropOffset(), c.stored);
        // A new offset only marks the texture matrix as out of date; it is not recomputed at this
        // point.
        EXPECT_TRUE(view.textureMatrixPending());
    }
    RenderOperationPtr fit = withArg<int32_t>(ViewOp::kFitMode, 1);
    view.handle(fit);
    EXPECT_EQ(view.fitMode(), 1);
    RenderOperationPtr other = withArg<int32_t>(ViewOp::kBeauty, 1);
    // An operation the view does not know is left with the caller, whose pointer stays set.
    EXPECT_EQ(view.handleOwn(other), OpResult::kNotHandled);
    EXPECT_TRUE(other);

    // A new source replaces the texture, calling the old one's callback.
    RenderOperationPtr again = videoSource(q);
    view.handle(again);
    EXPECT_EQ(finishedCalls, 1);
    // The fit mode of 1 set above does not survive the new source, which brings its own.
    EXPECT_EQ(view.fitMode(), 0);

    // The end of the stream finishes the view; its last picture is still drawn.
    ASSERT_TRUE(pushFrame(*q, 0, 10000, flat(kRed)));
    ASSERT_TRUE(pushEos(*q));
    Surface s(8, 8);
    std::vector<uint8_t> px = s.draw(view, 0);
    EXPECT_FALSE(view.isDiscarded());
    // 20000 lies past the frame's end at 10000, so this draw meets the end mark. It discards the
    // view but still draws the old picture.
    px = s.draw(view, 20000);
    EXPECT_TRUE(view.isDiscarded());
    EXPECT_TRUE(near(s.at(px, 4, 4), kRed, 0));

    // Stop with the finished flag drains and discards.
    PAdaptView stopped(2);
    auto q2 = makeQueue(ImageBufferDescriptor(8, 8, 4, 1), 4);
    RenderOperationPtr src2 = videoSource(q2);
    stopped.handle(src2);
    ASSERT_TRUE(pushFrame(*q2, 0, 10000, flat(kRed)));
    // Argument 0 empties the queue and keeps the view; argument 1 below also discards it.
    RenderOperationPtr stopKeep = withArg<uint32_t>(ViewOp::kVideoStop, 0);
    stopped.handle(stopKeep);
    EXPECT_TRUE(q2->isEmpty());
    EXPECT_FALSE(stopped.isDiscarded());
    RenderOperationPtr stopEnd = withArg<uint32_t>(ViewOp::kVideoStop, 1);
    stopped.handle(stopEnd);
    EXPECT_TRUE(stopped.isDiscarded());

    // Without a texture the view draws nothing and answers 8.
    PAdaptView bare(3);
    int32_t result = 0;
    s.draw(bare, 0, &result);
    EXPECT_EQ(result, 8);
}

TEST_F(VideoTextureTest, VideoViewAnswersEveryCodeItselfAndFlips) {
    VideoView view(4);
    RenderOperationPtr move = RenderOperation::create(OpCode::kSetPosition);
    move->set<float>(28, 0.0f);
    move->set<float>(32, 0.0f);
    EXPECT_EQ(view.handle(move), OpResult::kApplied);
    EXPECT_EQ(view.position(), (std::array<float, 3>{0, 0, 0}));  // the common code never ran
    RenderOperationPtr flip = RenderOperation::create(OpCode::kFlip);
    view.handle(flip);
    EXPECT_FLOAT_EQ(view.scale()[0], -1.0f);

    // A flipped view keeps its flip through the fit, in both modes.
    auto q = makeQueue(ImageBufferDescriptor(32, 16, 4, 1));
    RenderOperationPtr source = videoSource(q);
    view.handle(source);
    // The left half is red and the right half blue, so a mirrored picture shows blue on the left.
    ASSERT_TRUE(pushFrame(*q, 0, 1000000, [](uint32_t x, uint32_t) { return x < 16 ? kRed : kBlue; }));
    view.updateFrame(*q->tryGet());
    q->release();
    Surface s(32, 16);
    std::vector<uint8_t> px = s.draw(view, 0);
    // The fit computes a new scale during the draw, so the mirroring would be lost if the sign of
    // x were not carried over.
    EXPECT_LT(view.scale()[0], 0.0f);
    EXPECT_TRUE(near(s.at(px, 4, 8), kBlue, 0));
    EXPECT_TRUE(near(s.at(px, 28, 8), kRed, 0));
    view.setFitMode(1);
    px = s.draw(view, 0);
    EXPECT_LT(view.scale()[0], 0.0f);
    EXPECT_TRUE(near(s.at(px, 4, 8), kBlue, 0));
}

// The transcode filter's way: a thread of its own with its own context and shader cache draws a
// video view outside any canvas, then clears its programs.
TEST(VideoViewThread, AVideoViewRendersOnAThreadOfItsOwnOutsideAnyCanvas) {
    Rgb seen{};
    int32_t result = -9;
    // Tells a failed context from a wrong picture. It is asserted after the join, since an
    // assertion in the worker would only leave the lambda.
    bool ready = false;
    std::thread worker([&] {
        auto ctx = platform::gl::GlContext::create();
        if (!ctx || !ctx->makeCurrent()) return;
        ready = true;
        {
            // This inner scope destroys surface, view and queue while the context is current and
            // before the programs are cleared.
            auto q = makeQueue(ImageBufferDescriptor(16, 16, 5, 1), 2);
            VideoView view(1);
            RenderOperationPtr source = videoSource(q);
            view.handle(source);
            pushFrame(*q, 0, 40000, flat(kOrange));
            view.updateFrame(*q->tryGet());
            q->release();
            Surface s(16, 16);
            std::vector<uint8_t> px = s.draw(view, 0, &result);
            // The picture is one flat colour, so the first pixel stands for all of them.
            seen = {px[0], px[1], px[2]};
        }
        // Has to happen before the lambda ends, because the context is destroyed there and the
        // programs need it to be deleted.
        ShaderCache::instance().clear();
        EXPECT_EQ(ShaderCache::instance().builtCount(), 0u);
    });
    worker.join();
    ASSERT_TRUE(ready) << platform::gl::GlContext::lastError();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(near(seen.data(), kOrange, 6));
}

}  // namespace video_texture_tests
}  // namespace
