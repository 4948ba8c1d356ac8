/*
 * Draws merge layers into an 8 x 8 target and compares the pixels read back with blend formulas
 * worked out on the CPU. A test packs a mode, a video index and a frame queue into a record, hands
 * it to the pass with handle(), then renders at a chosen time. The queues are shared between test
 * and pass, so a test can add a frame later or see that the pass drained one.
 */
#include <gtest/gtest.h>

#include <GLES2/gl2.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GlTestContext.h"
#include "RenderHelpers.h"
#include "VideoFrames.h"
#include "render/shader/ShaderCache.h"
#include "render/texture/TextureUpload.h"
#include "render/view/MergeView.h"

namespace {
namespace merge_view_tests {

using namespace korva::render;
using namespace render_test;
using Wk::common::ImageBufferDescriptor;

constexpr Rgb kSrc{200, 120, 40};  // the canvas picture
constexpr Rgb kVid{60, 100, 180};  // video 0
constexpr uint8_t kMask = 64;      // luminance of video 1

RenderOperationPtr layer(uint32_t mode, uint32_t index, std::shared_ptr<Wk::common::ImageQue> q) {
    RenderOperationPtr r = RenderOperation::create(OpCode::kMvLayer);
    r->set<uint32_t>(MergeField::kMode, mode);
    r->set<uint32_t>(MergeField::kVideoIndex, index);
    r->emplace<std::shared_ptr<Wk::common::ImageQue>>(MergeField::kQueue, std::move(q));
    return r;
}

RenderOperationPtr stop(uint32_t finished) {
    RenderOperationPtr r = RenderOperation::create(OpCode::kMvStream);
    r->set<uint32_t>(MergeField::kFinished, finished);
    return r;
}

// An I420 stream whose frames carry the Y, U, V of `c` under the merge programs' matrix.
std::shared_ptr<Wk::common::ImageQue> stream(Rgb c) {
    auto q = makeQueue(ImageBufferDescriptor(8, 8, 5, 1), 4);
    Wk::common::ImageElement* e = q->tryObtain();
    const Yuv yuv = encode(kM709, c);
    std::fill(e->data[0], e->data[0] + 64, yuv.y);
    std::fill(e->data[1], e->data[1] + 16, yuv.u);
    std::fill(e->data[2], e->data[2] + 16, yuv.v);
    // Pixels and timing are set before commit(), which hands the frame to the reader. The frame
    // covers times 0 to 1000000, the span that the end-of-stream test steps beyond.
    e->eos = false, e->pts = 0, e->duration = 1000000;
    q->commit();
    return q;
}

// A stream whose luminance is `y` (no chroma cast): the mask video.
std::shared_ptr<Wk::common::ImageQue> mask(uint8_t y) {
    return stream(Rgb{y, y, y});
}

// The video colour as the programs compute it from the quantised planes.
std::array<double, 3> decoded(Rgb c) {
    // Starting from the rounded bytes keeps the rounding of encode() out of the comparison. A
    // chroma byte of 128 gives 0.00196 and not zero, which shifts a channel by less than one
    // level.
    const Yuv yuv = encode(kM709, c);
    const double Y = yuv.y / 255.0, U = yuv.u / 255.0 - 0.5, V = yuv.v / 255.0 - 0.5;
    return {Y + 1.57481 * V, Y - 0.18732 * U - 0.46813 * V, Y + 1.8556 * U};
}

struct Texture {
    uint32_t name = 0;
    explicit Texture(Rgb c) {
        const uint8_t px[4] = {c[0], c[1], c[2], 255};
        name = createTexture(1, 1, px);
    }
    ~Texture() { glDeleteTextures(1, &name); }
};

// The target is read back whatever renderChain() returns, so a test can also inspect it after a
// refused draw. The results expected here are 0 for a drawn layer, 8 without video 0, and -1 when
// the program or a video's picture is lacking.
std::vector<uint8_t> renderLayer(PProcess<MergeView, false>& pass, uint32_t input, int64_t now, int32_t* result) {
    uint32_t out = 0;
    *result = pass.renderChain(input, 8, 8, out, now);
    std::vector<uint8_t> px(pass.target()->bufferSize());
    pass.target()->readPixels(px.data());
    return px;
}

class MergeViewTest : public GlTest {};

TEST_F(MergeViewTest, EachBlendModeMatchesItsFormulaOnTwoFlatColours) {
    const std::array<double, 3> src = {kSrc[0] / 255.0, kSrc[1] / 255.0, kSrc[2] / 255.0};
    const std::array<double, 3> vid = decoded(kVid);
    const double y0 = encode(kM709, kVid).y / 255.0;
    const double a = encode(kM709, Rgb{kMask, kMask, kMask}).y / 255.0;
    // In 0x600 the mask weighs the two pictures: with a = 64 / 255 = 0.251, red is about 200 *
    // 0.749 + 60 * 0.251 = 165. 0x400 dims the canvas picture by the same weight but adds the
    // video in full, and 0x300 uses the video's luminance alone.
    struct Case {
        uint32_t mode;
        const char* program;
        std::function<double(int)> channel;
    } cases[] = {
        {0x100, "pMerScreen", [&](int i) { return 1.0 - (1.0 - src[i]) * (1.0 - vid[i]); }},
        {0x300, "pMerDark", [&](int i) { return src[i] * y0; }},
        {0x400, "pMerMinus", [&](int i) { return src[i] * (1.0 - a) + vid[i]; }},
        {0x500, "pMerAdd", [&](int i) { return src[i] + vid[i]; }},
        {0x600, "pMerSimple", [&](int i) { return src[i] * (1.0 - a) + vid[i] * a; }},
        {0x700, "pCommon", [&](int i) { return src[i]; }},
    };
    Texture input(kSrc);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        // A new pass for each case, since a view that has taken a mode refuses records of another.
        PProcess<MergeView, false> pass;
        RenderOperationPtr v0 = layer(c.mode, 0, stream(kVid));
        RenderOperationPtr v1 = layer(c.mode, 1, mask(kMask));
        EXPECT_EQ(pass.handle(v0), OpResult::kApplied);
        EXPECT_EQ(pass.handle(v1), OpResult::kApplied);
        EXPECT_EQ(pass.view().blendMode(), c.mode);
        int32_t result = -9;
        std::vector<uint8_t> px = renderLayer(pass, input.name, 0, &result);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(pass.view().program(), ShaderCache::instance().get(c.program));
        const Rgb expected{toByte(c.channel(0)), toByte(c.channel(1)), toByte(c.channel(2))};
        EXPECT_TRUE(near(&px[(4 * 8 + 4) * 4], expected, 2));
        EXPECT_EQ(px[(4 * 8 + 4) * 4 + 3], 255);  // the canvas picture's alpha
    }
}

TEST_F(MergeViewTest, TheOverlayModeHasNoProgramAndDrawsNothing) {
    Texture input(kSrc);
    PProcess<MergeView, false> pass;
    RenderOperationPtr v0 = layer(0x200, 0, stream(kVid));
    pass.handle(v0);
    int32_t result = 0;
    renderLayer(pass, input.name, 0, &result);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(pass.view().program(), nullptr);
    EXPECT_TRUE(pass.alive());
}

TEST_F(MergeViewTest, ARecordOfAnotherModeGoesBackUnconsumed) {
    PProcess<MergeView, false> pass;
    auto first = stream(kVid);
    RenderOperationPtr v0 = layer(0x500, 0, first);
    pass.handle(v0);
    VideoTexture* before = pass.view().video(0);
    RenderOperationPtr other = layer(0x100, 0, stream(kVid));
    // The first record fixed the mode at 0x500. A refusal has to leave the caller's pointer set,
    // so that the record can still be offered elsewhere.
    EXPECT_EQ(pass.handle(other), OpResult::kNotHandled);
    ASSERT_TRUE(other);  // still the caller's, queue and all
    EXPECT_NE(other->member<std::shared_ptr<Wk::common::ImageQue>>(MergeField::kQueue), nullptr);
    EXPECT_EQ(pass.view().blendMode(), 0x500u);
    EXPECT_EQ(pass.view().video(0), before);

    // The same mode replaces the video at that index.
    RenderOperationPtr again = layer(0x500, 0, stream(kVid));
    EXPECT_EQ(pass.handle(again), OpResult::kApplied);
    // Compares the queue and not the texture's address, which a new object could reuse; first is
    // still held here, so its own address cannot come up again.
    EXPECT_NE(pass.view().video(0)->source(), first);

    // An index beyond the four videos changes nothing, and no mode is adopted from it.
    PProcess<MergeView, false> fresh;
    // The pass reports this as applied though it had no effect, so the result alone does not tell
    // a caller that the index was out of range.
    RenderOperationPtr bad = layer(0x300, 7, stream(kVid));
    EXPECT_EQ(fresh.handle(bad), OpResult::kApplied);
    EXPECT_EQ(fresh.view().blendMode(), 0u);
}

TEST_F(MergeViewTest, NothingIsDrawnUntilEveryVideoHasAPicture) {
    Texture input(kSrc);
    PProcess<MergeView, false> pass;
    int32_t result = 0;
    renderLayer(pass, input.name, 0, &result);
    EXPECT_EQ(result, 8);  // no video 0

    RenderOperationPtr v0 = layer(0x600, 0, stream(kVid));
    auto late = makeQueue(ImageBufferDescriptor(8, 8, 5, 1), 4);
    RenderOperationPtr v1 = layer(0x600, 1, late);
    pass.handle(v0);
    pass.handle(v1);
    std::vector<uint8_t> px;
    captureLog([&] { px = renderLayer(pass, input.name, 0, &result); });
    EXPECT_EQ(result, -1);
    // The target was only cleared: the canvas picture was not drawn through.
    EXPECT_FALSE(near(&px[0], kSrc, 2));

    Wk::common::ImageElement* e = late->tryObtain();
    // Luminance 0 makes the mask weight 0, so src * (1 - 0) + vid * 0 leaves the canvas picture.
    std::fill(e->data[0], e->data[0] + 64, uint8_t(0));
    std::fill(e->data[1], e->data[1] + 32, uint8_t(128));
    e->eos = false, e->pts = 0, e->duration = 1000000;
    late->commit();
    // No new record is handed in: the pass looks at the queue again while rendering and finds the
    // late frame.
    px = renderLayer(pass, input.name, 1, &result);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(near(&px[0], kSrc, 2));  // mask 0: the canvas picture alone
}

TEST_F(MergeViewTest, StopDrainsTheVideosAndAFinishedStopOrAnEndEndsTheLayer) {
    Texture input(kSrc);
    PProcess<MergeView, false> pass;
    auto q = stream(kVid);
    RenderOperationPtr v0 = layer(0x500, 0, q);
    pass.handle(v0);
    // A stop with 0 empties the queue but keeps the layer alive; with 1 it ends the layer.
    RenderOperationPtr restart = stop(0);
    EXPECT_EQ(pass.handle(restart), OpResult::kApplied);
    EXPECT_TRUE(q->isEmpty());
    EXPECT_TRUE(pass.alive());
    RenderOperationPtr finish = stop(1);
    pass.handle(finish);
    EXPECT_FALSE(pass.alive());

    PProcess<MergeView, false> ending;
    auto q2 = stream(kVid);
    // The end marker follows the one frame. At time 0 that frame is still showing and the layer
    // lives; at 2000000 its span is over, the marker is reached and the layer ends.
    ASSERT_TRUE(pushEos(*q2));
    RenderOperationPtr v = layer(0x500, 0, q2);
    ending.handle(v);
    int32_t result = 0;
    renderLayer(ending, input.name, 0, &result);
    EXPECT_TRUE(ending.alive());
    renderLayer(ending, input.name, 2000000, &result);
    EXPECT_FALSE(ending.alive());

    RenderOperationPtr other = withArg<uint32_t>(OpCode::kFilterPass, 0);
    EXPECT_EQ(ending.handle(other), OpResult::kNotHandled);
}

}  // namespace merge_view_tests
}  // namespace
