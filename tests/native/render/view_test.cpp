/*
 * Runs views, the passes that hold them and the routing of operation records against a real GL
 * context, and judges them by returned codes, counters and pixels read back. The usual path is to
 * build a record, hand it to a view or pass, render into a target, then count the pixels of one
 * flat colour. QuadView stands in as the concrete view, so a test can tell which calls reached it
 * and steer its answers. Passing a record to a handler may empty the caller's pointer, which is
 * why records are rebuilt between steps. The shader cache is shared state and has to be emptied
 * while its GL context still exists.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <optional>
#include <thread>
#include <vector>

#include "GlTestContext.h"
#include "render/OperationRouting.h"
#include "render/shader/ShaderCache.h"
#include "render/texture/RenderTarget.h"
#include "render/texture/TextureUpload.h"
#include "render/view/Process.h"
#include "render/view/View3D.h"
#include "support/LogCapture.h"

namespace {
namespace view_tests {

using namespace korva::render;
using render_test::GlTest;
using render_test::pixelAt;
using render_test::readAll;
using render_test::Rgba;

constexpr float kPi = 3.14159265358979f;

// A view that draws its input texture through "pPreview" with its own matrices, and records what
// the base asks of it.
class QuadView : public View3D {
public:
    using View3D::View3D;

    // Running totals that nothing here resets, so a test that renders several times compares
    // differences or accumulated values.
    int layouts = 0;
    int draws = 0;
    int fits = 0;
    // Returned by updateTextureMatrix; false keeps the fit pending, so the base asks again on the
    // next render.
    bool fitAnswer = true;
    // The default lets the base go on to its common codes after handleOwn; another answer ends the
    // handling there.
    int32_t ownResult = OpResult::kNotHandled;
    // When set, handleOwn moves the record into `kept`, and the base gets its pointer back empty.
    bool keepRecords = false;
    uint32_t ownTexture = 0;  ///< drawn instead of the input when set
    std::vector<uint32_t> ownCodes;
    std::vector<RenderOperationPtr> kept;

    bool updateTextureMatrix() override {
        ++fits;
        return fitAnswer;
    }
    void onLayout() override { ++layouts; }
    int32_t draw(int64_t) override {
        ++draws;
        // Without an input nothing is drawn and 8 comes back, the same code BasicView gives in
        // that state.
        if (inputTexture_ == kNoTexture) return 8;
        ShaderProgram* p = ShaderCache::instance().get("pPreview");
        p->use();
        // The attribute names run against intuition: aPos carries the two-component texture
        // coordinates and aVtx the three-component positions. Swapping them would break the
        // picture.
        p->setAttrib("aPos", mesh_.texCoords().data(), 2);
        p->setAttrib("aVtx", mesh_.positions().data(), 3);
        p->setUniformMatrix4fv("uProjMat", projection_.data(), false, 1);
        p->setUniformMatrix4fv("uTxtMat", textureMatrix_.data(), false, 1);
        glActiveTexture(GL_TEXTURE0);
        // The input check above still applies when ownTexture is set, so a view with its own
        // texture needs an input as well.
        glBindTexture(GL_TEXTURE_2D, ownTexture ? ownTexture : inputTexture_);
        p->setUniform1i("uSrc", 0);
        mesh_.draw();
        p->setAttrib("aPos", nullptr, 2);
        p->setAttrib("aVtx", nullptr, 3);
        p->unuse();
        return 0;
    }
    int32_t handleOwn(RenderOperationPtr& record) override {
        // The code has to be read before the move below, which leaves `record` null.
        ownCodes.push_back(record->code());
        if (keepRecords) kept.push_back(std::move(record));
        return ownResult;
    }
};

// The smallest concrete View3DExt, needed only to ask isUnderlay() of that branch of the
// hierarchy.
class OverlayQuad : public View3DExt {
public:
    using View3DExt::View3DExt;
    int32_t draw(int64_t) override { return 0; }
    int32_t handleOwn(RenderOperationPtr&) override { return OpResult::kNotHandled; }
};

// An RGBA texture of w x h pixels given in GL row order, nearest filtering.
struct Texture {
    GLuint name = 0;
    // `px` must hold w * h * 4 bytes. The texture stays bound to GL_TEXTURE_2D afterwards.
    Texture(int w, int h, const std::vector<uint8_t>& px) {
        name = createTexture(uint32_t(w), uint32_t(h), px.data());
        glBindTexture(GL_TEXTURE_2D, name);
        // Nearest filtering keeps texel colours exact, which the equality tests on pixels need;
        // blending red with blue at a texel border would match neither. GL's default minifying
        // filter would also expect mipmaps.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    // One texel gives the same colour at whatever coordinate it is sampled, so the drawn area
    // shows geometry alone.
    explicit Texture(Rgba c) : Texture(1, 1, {c[0], c[1], c[2], c[3]}) {}
    ~Texture() { glDeleteTextures(1, &name); }
};

const Rgba kRed{255, 0, 0, 255};
const Rgba kGreen{0, 255, 0, 255};
const Rgba kBlue{0, 0, 255, 255};
const Rgba kBlack{0, 0, 0, 255};

// The bounding box and count of the pixels of one colour in a bottom-up RGBA read-back.
struct Coverage {
    int count = 0;
    // The bounds start inverted so that the first match replaces all four. With no match, count
    // stays 0 and max lies below min.
    int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
};
// Compares red, green and blue exactly and ignores alpha. Row 0 is the bottom of the picture, so a
// larger y means higher up. `px` must hold w * h * 4 bytes.
Coverage coverage(const std::vector<uint8_t>& px, int w, int h, Rgba c) {
    Coverage cov;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Rows are tightly packed at four bytes a pixel: in a picture 64 wide, pixel (4, 8)
            // starts at byte (8 * 64 + 4) * 4 = 2064.
            const uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 4];
            if (p[0] == c[0] && p[1] == c[1] && p[2] == c[2]) {
                ++cov.count;
                cov.minX = std::min(cov.minX, x);
                cov.maxX = std::max(cov.maxX, x);
                cov.minY = std::min(cov.minY, y);
                cov.maxY = std::max(cov.maxY, y);
            }
        }
    return cov;
}

// Builds a record whose float arguments lie one after another from byte 28. For {0.5, 0.5, 1.0}
// they land at 28, 32 and 36; with no arguments the record stays as create() made it.
RenderOperationPtr op(uint32_t code, std::initializer_list<float> args = {}) {
    auto r = RenderOperation::create(code);
    size_t at = 28;
    for (float a : args) {
        r->set<float>(at, a);
        at += 4;
    }
    return r;
}

/// The kit's log lines written while `fn` runs.
std::string captureLog(const std::function<void()>& fn) {
    mivora_test::LogCapture capture;
    fn();
    return capture.text();
}

// A target with black clear colour, bound for the scope.
struct BoundTarget {
    RenderTarget target;
    BoundTarget(int w, int h) {
        // The clear colour must be in place before bind(true), which clears with it.
        target.setClearColor(0x000000);
        EXPECT_TRUE(target.init(uint32_t(w), uint32_t(h)));
        target.bind(true);
    }
    // The body runs before the member is destroyed, so the target is unbound while it still
    // exists.
    ~BoundTarget() { target.unbind(); }
};

class ViewTest : public GlTest {
protected:
    void TearDown() override {
        // Cached programs are GL objects of this test's context, so they are released before the
        // base fixture tears down.
        ShaderCache::instance().clear();
        GlTest::TearDown();
    }
};

TEST_F(ViewTest, HalfSizeViewInA720x1280TargetLaysOutAndDraws360x640) {
    Texture red(kRed);
    QuadView view(1);
    view.setInputTexture(red.name);
    RenderOperationPtr size = op(OpCode::kSetSize, {0.5f, 0.5f, 1.0f});
    ASSERT_EQ(view.handle(size), OpResult::kApplied);
    EXPECT_EQ(size, nullptr);  // taken and freed

    BoundTarget t(720, 1280);
    EXPECT_EQ(view.render(720, 1280, 0), 0);
    EXPECT_EQ(view.laidOutWidth(), 360);
    EXPECT_EQ(view.laidOutHeight(), 640);
    EXPECT_EQ(view.layouts, 1);

    // Half of 720 x 1280 is 360 x 640, centred: x runs from (720 - 360) / 2 = 180 to 539 and y
    // from (1280 - 640) / 2 = 320 to 959. A count equal to the area of that box means it is filled
    // without holes.
    Coverage c = coverage(readAll(720, 1280), 720, 1280, kRed);
    EXPECT_EQ(c.count, 360 * 640);
    EXPECT_EQ(c.minX, 180);
    EXPECT_EQ(c.maxX, 539);
    EXPECT_EQ(c.minY, 320);
    EXPECT_EQ(c.maxY, 959);
}

TEST_F(ViewTest, PositionCodeUsesNormalisedImageCoordinatesFromTheTopLeft) {
    Texture green(kGreen);
    QuadView view(2);
    view.setInputTexture(green.name);
    view.setSize(0.5f, 0.5f, 1.0f);
    view.setPosition(0.0f, 0.0f, 0.3f);
    // Image coordinates run 0..1 from the top left, view positions -1..1 with y up: x = 2 * 0.25 -
    // 1 = -0.5 and y = 1 - 2 * 0.25 = 0.5. The 9.0 in the third place must have no effect.
    RenderOperationPtr pos = op(OpCode::kSetPosition, {0.25f, 0.25f, 9.0f});
    EXPECT_EQ(view.handle(pos), OpResult::kApplied);
    EXPECT_EQ(view.position(), (std::array<float, 3>{-0.5f, 0.5f, 0.3f}));  // z unchanged

    // z goes back to 0 because the projection is a perspective one, and a shifted depth would
    // change the size on screen and with it the exact pixel counts.
    view.setPosition(-0.5f, 0.5f, 0.0f);
    BoundTarget t(720, 1280);
    view.render(720, 1280, 0);
    // The centre x = -0.5 falls on column 180 of 720, and half the width is 180, giving 0..359.
    // The centre y = 0.5 falls on row 960 of 1280, and half the height is 320, giving 640..1279.
    Coverage c = coverage(readAll(720, 1280), 720, 1280, kGreen);
    EXPECT_EQ(c.count, 360 * 640);
    EXPECT_EQ(c.minX, 0);
    EXPECT_EQ(c.maxX, 359);
    EXPECT_EQ(c.minY, 640);  // the upper half in GL's bottom-up rows
    EXPECT_EQ(c.maxY, 1279);
}

TEST_F(ViewTest, FlipInvertsTheXScaleAndTwiceRestoresIt) {
    // Left texel red, right texel blue.
    Texture two(2, 1, {255, 0, 0, 255, 0, 0, 255, 255});
    QuadView view(3);
    view.setInputTexture(two.name);
    BoundTarget t(64, 16);
    // No clear is needed between calls, since the view covers the whole target. Pixel (4, 8) lies
    // well inside the left half, which ends at column 31.
    auto leftPixel = [&] {
        view.render(64, 16, 0);
        return pixelAt(4, 8);
    };
    EXPECT_EQ(leftPixel(), kRed);
    RenderOperationPtr flip = op(OpCode::kFlip);
    EXPECT_EQ(view.handle(flip), OpResult::kApplied);
    EXPECT_EQ(view.scale()[0], -1.0f);
    EXPECT_EQ(leftPixel(), kBlue);
    // The first record was taken by handle(), so the second flip needs a new one.
    flip = op(OpCode::kFlip);
    view.handle(flip);
    EXPECT_EQ(view.scale()[0], 1.0f);
    EXPECT_EQ(leftPixel(), kRed);
}

TEST_F(ViewTest, RotationTurnsThePictureKeepingItsPixelAspect) {
    Texture red(kRed);
    QuadView view(4);
    view.setInputTexture(red.name);
    // 0.5 * 720 = 360 wide and 0.25 * 1280 = 320 high, unequal sides so that a quarter turn shows
    // up as swapped extents.
    view.setSize(0.5f, 0.25f, 1.0f);
    BoundTarget t(720, 1280);
    view.render(720, 1280, 0);
    Coverage upright = coverage(readAll(720, 1280), 720, 1280, kRed);
    EXPECT_EQ(upright.maxX - upright.minX + 1, 360);
    EXPECT_EQ(upright.maxY - upright.minY + 1, 320);

    // The arguments are the angle in radians followed by the axis, here z.
    RenderOperationPtr rot = op(OpCode::kSetRotation, {kPi / 2, 0.0f, 0.0f, 1.0f});
    EXPECT_EQ(view.handle(rot), OpResult::kApplied);
    ASSERT_TRUE(view.rotationAxis().has_value());
    // Clears the upright picture. Without this the bounding box would span both drawings and
    // measure 360 in each direction.
    t.target.bind(true);
    view.render(720, 1280, 0);
    Coverage turned = coverage(readAll(720, 1280), 720, 1280, kRed);
    // One pixel of slack allows for rounding of the rotated edges; the upright picture above is
    // compared exactly.
    EXPECT_NEAR(turned.maxX - turned.minX + 1, 320, 1);
    EXPECT_NEAR(turned.maxY - turned.minY + 1, 360, 1);
    // Matches the second bind; the destructor of BoundTarget matches the first.
    t.target.unbind();
}

TEST_F(ViewTest, ProjectionMatrixIsComposedInTheDocumentedOrder) {
    QuadView view(5);
    view.setPosition(0.1f, -0.2f, 0.0f);
    view.setOffset(0.05f, 0.05f, 0.5f);
    view.setSize(0.5f, 0.25f, 1.0f);
    view.setScale(2.0f, 1.0f, 1.0f);
    // No input is set, so nothing is drawn; the render serves to lay the view out and compose its
    // matrix.
    view.render(400, 800, 0);  // lays out to 200 x 200
    Matrix4 want;
    want.perspective(1.0f, 10.0f, 0.1f, 100.0f);
    // Position and offset add up: 0.1 + 0.05, -0.2 + 0.05 and 0 + 0.5.
    want.translate(0.15f, -0.15f, 0.5f);
    // Size and scale multiply: 0.5 * 2 = 1 in x and 0.25 * 1 in y.
    want.scale(1.0f, 0.25f, 1.0f);
    EXPECT_TRUE(view.projectionMatrix() == want);

    // An axis with angle 0 adds no rotation block.
    view.setRotationAxis(0, 0, 1);
    // Setters alone are not relied on to refresh the matrix; without a render, updateMatrix() has
    // to be called before comparing.
    view.updateMatrix();
    EXPECT_TRUE(view.projectionMatrix() == want);

    view.setAngle(0.3f);
    view.setPivot(0.1f, 0.2f, 0.0f);
    view.updateMatrix();
    // Laid-out width times size x over laid-out height times size y: 100 / 50 = 2. The x scale of
    // 2 does not enter the ratio.
    const float r = (200.0f * 0.5f) / (200.0f * 0.25f);
    Matrix4 rotated;
    rotated.perspective(1.0f, 10.0f, 0.1f, 100.0f);
    rotated.translate(0.15f, -0.15f, 0.5f);
    // The rotation sits inside two nested pairs, r with 1 / r and the pivot shift with its
    // opposite. At angle 0 they would cancel out; otherwise they turn the view about its pivot in
    // evenly scaled space. Reordering any of these calls gives another matrix.
    rotated.scale(r, 1, 1);
    rotated.translate(0.1f, 0.2f, -10.0f);
    rotated.rotate(0.3f, 0, 0, 1);
    rotated.translate(-0.1f, -0.2f, 10.0f);
    rotated.scale(1 / r, 1, 1);
    rotated.scale(1.0f, 0.25f, 1.0f);
    EXPECT_TRUE(view.projectionMatrix() == rotated);

    // The reset flag drops the rotation once.
    view.setRotationReset(true);
    // One update uses up the flag and clears both axis and angle, so the matrix returns to the
    // form without rotation.
    view.updateMatrix();
    EXPECT_FALSE(view.rotationReset());
    EXPECT_FALSE(view.rotationAxis().has_value());
    EXPECT_EQ(view.angle(), 0.0f);
    EXPECT_TRUE(view.projectionMatrix() == want);
}

TEST_F(ViewTest, LayoutHappensOnceUntilASizeChangeAndHiddenViewsStillLayOut) {
    QuadView view(6);
    view.setDrawMode(View3D::kDrawEnabled);  // shown flag cleared: not drawn
    // The hidden view is laid out on its first render but its draw() is not reached.
    EXPECT_EQ(view.render(100, 200, 0), 0);
    EXPECT_EQ(view.layouts, 1);
    EXPECT_EQ(view.draws, 0);
    EXPECT_EQ(view.layoutState(), View3D::kLaidOut);
    view.setDrawFlag(View3D::kDrawShown, true);
    view.render(100, 200, 0);
    view.render(300, 300, 0);
    EXPECT_EQ(view.layouts, 1);  // no new layout without a request
    EXPECT_EQ(view.draws, 2);
    // Still 100 although the last target was 300 wide: a new target size alone does not trigger a
    // layout.
    EXPECT_EQ(view.laidOutWidth(), 100);

    RenderOperationPtr size = op(OpCode::kSetSize, {0.5f, 0.1f, 1.0f});
    view.handle(size);
    EXPECT_EQ(view.layoutState(), View3D::kNeedsLayout);
    view.render(300, 300, 0);
    EXPECT_EQ(view.layouts, 2);
    // The new fractions apply to the current 300 x 300 target: 0.5 * 300 = 150 and 0.1 * 300 = 30.
    EXPECT_EQ(view.laidOutWidth(), 150);
    EXPECT_EQ(view.laidOutHeight(), 30);

    // Absurd sizes lay out to clamped values instead of an undefined conversion.
    view.setSize(std::nanf(""), 1e30f, 1.0f);
    view.requestLayout();
    view.render(300, 300, 0);
    EXPECT_EQ(view.laidOutWidth(), 0);
    EXPECT_EQ(view.laidOutHeight(), 2147483647);

    // A discarded view stays discarded through a size change.
    RenderOperationPtr discard = op(OpCode::kDiscard);
    view.handle(discard);
    // A size change normally moves the layout state to kNeedsLayout, which must not overwrite the
    // discarded state.
    size = op(OpCode::kSetSize, {1.0f, 1.0f, 1.0f});
    view.handle(size);
    EXPECT_TRUE(view.isDiscarded());
}

TEST_F(ViewTest, TextureMatrixFitIsRetriedUntilItSucceeds) {
    QuadView view(7);
    view.fitAnswer = false;
    view.setTextureMatrixPending(true);
    view.render(10, 10, 0);
    view.render(10, 10, 0);
    // Two renders, two failed attempts, and the request is still pending.
    EXPECT_EQ(view.fits, 2);
    EXPECT_TRUE(view.textureMatrixPending());
    view.fitAnswer = true;
    view.render(10, 10, 0);
    view.render(10, 10, 0);
    // The third render succeeds and clears the request, so the fourth does not ask again.
    EXPECT_EQ(view.fits, 3);
    EXPECT_FALSE(view.textureMatrixPending());
}

TEST_F(ViewTest, CommonCodesApplyAfterTheViewsOwnHandler) {
    // One row per code: 0 means a common code was applied, 3 that neither the view nor the base
    // knew it.
    struct Case {
        uint32_t code;
        int32_t result;
        const char* log;  // expected log text, or empty
    } cases[] = {
        {OpCode::kSetPosition, 0, ""},      {OpCode::kSetRotation, 0, ""},
        {OpCode::kSetSize, 0, ""},          {OpCode::kFlip, 0, ""},
        {OpCode::kDiscardWill, 0, "discard view will  9 \n"},
        {OpCode::kDiscard, 0, "discard view 9 \n"},
        {0x00010033, 3, ""},                {0x12345678, 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        // A new view for each row keeps a discard from one row out of the next.
        QuadView view(9);
        RenderOperationPtr r = op(c.code, {0.5f, 0.5f, 0.5f, 0.5f});
        int32_t result = -1;
        const std::string log = captureLog([&] { result = view.handle(r); });
        EXPECT_EQ(result, c.result);
        // The view's own handler sees the code first and exactly once, even for codes the base
        // then applies or rejects.
        EXPECT_EQ(view.ownCodes, std::vector<uint32_t>{c.code});
        if (*c.log) {
            // Only the end of the line is compared, because a prefix closed by "] " comes before
            // the message.
            EXPECT_TRUE(log.ends_with(std::string("] ") + c.log)) << log;
            EXPECT_TRUE(view.isDiscarded());
        } else {
            EXPECT_EQ(log, "");
        }
    }

    // An own handler that answers anything but 2 stops the common codes.
    QuadView own(10);
    own.ownResult = OpResult::kApplied;
    // If the common code ran, these arguments would move the view to (1, -1), so a position of
    // zero shows that it did not.
    RenderOperationPtr pos = op(OpCode::kSetPosition, {1.0f, 1.0f});
    EXPECT_EQ(own.handle(pos), OpResult::kApplied);
    EXPECT_EQ(own.position(), (std::array<float, 3>{0, 0, 0}));
    // A record the own handler kept is not applied again.
    QuadView keeper(11);
    keeper.keepRecords = true;
    pos = op(OpCode::kSetPosition, {1.0f, 1.0f});
    // The base finds the pointer empty after the own handler and passes that handler's answer on
    // instead of kApplied.
    EXPECT_EQ(keeper.handle(pos), OpResult::kNotHandled);
    EXPECT_EQ(keeper.kept.size(), 1u);
    EXPECT_EQ(keeper.position(), (std::array<float, 3>{0, 0, 0}));
    RenderOperationPtr none;
    // A record that is null on entry gets a different answer from one taken on the way, and must
    // be answered before handleOwn, which dereferences it.
    EXPECT_EQ(keeper.handle(none), OpResult::kUnknownCode);
}

TEST_F(ViewTest, SetTextureBitmapTakesTheFirstSizeAndReportsMismatches) {
    QuadView view(12);
    std::string log = captureLog([&] { view.setTextureBitmap(nullptr); });
    EXPECT_TRUE(log.ends_with("] view setTxt Bitmap null\n")) << log;
    // A null bitmap must not ask for a texture matrix fit, as there is no size to fit to.
    EXPECT_FALSE(view.textureMatrixPending());

    // The buffer is 4 * 2 pixels of four bytes, hence 32.
    auto first = DrawBitmap::create(4, 2, std::vector<uint8_t>(32, 7));
    log = captureLog([&] { view.setTextureBitmap(first); });
    EXPECT_EQ(log, "");
    EXPECT_EQ(view.bitmapWidth(), 4u);
    EXPECT_EQ(view.bitmapHeight(), 2u);
    EXPECT_TRUE(view.textureMatrixPending());
    EXPECT_EQ(view.bitmap(), first);

    auto same = DrawBitmap::create(4, 2, std::vector<uint8_t>(32, 9));
    EXPECT_EQ(captureLog([&] { view.setTextureBitmap(same); }), "");
    EXPECT_EQ(view.bitmap(), same);
    EXPECT_EQ(first.use_count(), 1);  // the previous picture was released

    auto other = DrawBitmap::create(3, 3, std::vector<uint8_t>(36, 1));
    log = captureLog([&] { view.setTextureBitmap(other); });
    EXPECT_TRUE(log.ends_with("] unmatched data when set Texture Bitmap\n")) << log;
    EXPECT_EQ(view.bitmap(), other);  // stored all the same
    // The size recorded from the first bitmap stays at 4 x 2 although the bitmap now held is 3 x
    // 3.
    EXPECT_EQ(view.bitmapWidth(), 4u);

    // A bitmap object without pixels is reported, yet its dimensions are still taken over.
    QuadView empty(13);
    log = captureLog([&] { empty.setTextureBitmap(DrawBitmap::wrap(2, 2, nullptr)); });
    EXPECT_NE(log.find("] view bitmap ptr null\n"), std::string::npos) << log;
    EXPECT_EQ(empty.bitmapWidth(), 2u);
}

TEST_F(ViewTest, BasicViewShowsItsInputOverTheWholeTarget) {
    Texture blue(kBlue);
    BasicView view(0, 1);
    view.setSize(0.25f, 0.25f, 1.0f);  // ignored: the quad program covers the target
    BoundTarget t(32, 32);
    EXPECT_EQ(view.render(32, 32, 0), 8);  // no input yet
    EXPECT_EQ(pixelAt(16, 16), kBlack);
    view.setInputTexture(blue.name);
    EXPECT_EQ(view.render(32, 32, 0), 0);
    // All 1024 pixels are covered; had the size of 0.25 counted, only 8 * 8 = 64 would be blue.
    EXPECT_EQ(coverage(readAll(32, 32), 32, 32, kBlue).count, 32 * 32);
    RenderOperationPtr pos = op(OpCode::kSetPosition, {0.0f, 0.0f});
    // BasicView does not fall back to the common codes: a position record that QuadView applies is
    // unknown here.
    EXPECT_EQ(view.handle(pos), OpResult::kUnknownCode);
    EXPECT_TRUE(view.isUnderlay());
    EXPECT_FALSE(OverlayQuad(1).isUnderlay());
}

TEST_F(ViewTest, RoutingSendsViewAndPassCodesToLivingViewsAndTheRestToTheDispatcher) {
    auto view = std::make_shared<QuadView>(21);
    // The map holds weak pointers, so being registered does not keep a view alive and a lookup can
    // find an entry whose view is gone.
    std::map<uint32_t, std::weak_ptr<View3D>> ids{{21, view}};
    auto expired = std::make_shared<QuadView>(22);
    ids[22] = expired;
    expired.reset();
    // Returns null both for an id that is not registered and for one whose view has expired, so
    // routing treats the two alike.
    auto find = [&](uint32_t id) -> std::shared_ptr<View3D> {
        auto it = ids.find(id);
        return it == ids.end() ? nullptr : it->second.lock();
    };
    std::vector<uint32_t> dispatched;
    // Answers kApplied for kFilter alone, which makes that row's 0 distinguishable from the 3 a
    // view would give.
    auto dispatch = [&](RenderOperationPtr& r) {
        dispatched.push_back(r->code());
        return r->code() == OpCode::kFilter ? OpResult::kApplied : OpResult::kUnknownCode;
    };
    struct Case {
        uint32_t code, target;
        int32_t result;
        bool toView;
    } cases[] = {
        {OpCode::kSetPosition, 21, 0, true},   // view operation, view alive
        {OpCode::kSetPosition, 22, 3, false},  // expired view: the dispatcher answers 3
        {OpCode::kSetPosition, 99, 3, false},  // unregistered view
        {OpCode::kFilter, 21, 3, true},        // the view's handler does not know 0x00010037
        {OpCode::kFilter, 99, 0, false},       // no such view: the canvas's filter pass
        {OpCode::kMvStream, 21, 3, true},      // pass code with a living target
        {OpCode::kMvStream, 0, 3, false},      // target 0: the canvas
        {OpCode::kImageGif, 21, 3, false},     // view creation never goes to a view
        {0x1000007E, 0, 3, false},             // the unused pass value
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code << " -> " << std::dec << c.target);
        // The view and the list are shared by the rows, so both are emptied before each one.
        view->ownCodes.clear();
        dispatched.clear();
        RenderOperationPtr r = RenderOperation::create(c.code);
        r->setTargetId(c.target);
        EXPECT_EQ(routeOperation(r, find, dispatch), c.result);
        // The result alone cannot tell who answered, since view and dispatcher both give 3 for
        // several codes. The two counts show that a record reached exactly one of them.
        EXPECT_EQ(view->ownCodes.size(), c.toView ? 1u : 0u);
        EXPECT_EQ(dispatched.size(), c.toView ? 0u : 1u);
    }
}

// --- Passes ---------------------------------------------------------------------------------

RenderOperationPtr viewRecord(uint32_t code, uint32_t objectId, size_t slot, std::shared_ptr<View3D> view) {
    // The view is stored in the record at byte offset `slot`, so the record shares ownership until
    // it is freed or the slot is emptied. A null view leaves the slot untouched.
    auto r = RenderOperation::create(code);
    r->setObjectId(objectId);
    if (view) r->emplace<std::shared_ptr<View3D>>(slot, std::move(view));
    return r;
}

Rgba centreOf(RenderTarget& t) {
    // Reads the whole target and picks one pixel: for 16 x 16 it starts at byte (8 * 16 + 8) * 4 =
    // 544.
    std::vector<uint8_t> px(t.bufferSize());
    t.readPixels(px.data());
    const size_t at = (size_t(t.height() / 2) * t.width() + t.width() / 2) * 4;
    return {px[at], px[at + 1], px[at + 2], px[at + 3]};
}

TEST_F(ViewTest, CollectorOnlyOwnsTheCanvasTarget) {
    Collector c;
    EXPECT_FALSE(c.alive());
    EXPECT_EQ(c.target(), nullptr);
    RenderTarget& t = c.canvasTarget(16, 8);
    EXPECT_EQ(t.width(), 16u);
    // Later sizes are ignored; a caller asking for 99 x 99 still gets the 16 x 8 target.
    EXPECT_EQ(&c.canvasTarget(99, 99), &t);  // created once
    RenderOperationPtr r = op(OpCode::kDeleteAll);
    EXPECT_EQ(c.handle(r), 0);
    EXPECT_EQ(c.render(0, 1, 1, 0), 0);
}

TEST_F(ViewTest, BmpProcessShowsTheInputAndDrawsItsImageViewsAtItsOwnSize) {
    Texture green(kGreen), red(kRed);
    BmpProcess pass(64, 64);
    EXPECT_TRUE(pass.alive());

    auto image = std::make_shared<QuadView>(31);
    image->setInputTexture(red.name);
    image->setSize(0.5f, 0.5f, 1.0f);
    RenderOperationPtr add = viewRecord(OpCode::kImageGif, 31, OpField::kViewSlot, image);
    EXPECT_EQ(pass.handle(add), OpResult::kApplied);
    EXPECT_EQ(add, nullptr);
    ASSERT_EQ(pass.views().size(), 1u);
    EXPECT_EQ(image.use_count(), 2);  // the list and this test; the record is gone

    // Object id 0 appends nothing; other codes are not the pass's.
    RenderOperationPtr none = viewRecord(OpCode::kImageGif, 0, OpField::kViewSlot, std::make_shared<QuadView>(32));
    EXPECT_EQ(pass.handle(none), OpResult::kApplied);
    EXPECT_EQ(pass.views().size(), 1u);
    RenderOperationPtr other = op(OpCode::kImagePass);
    // An unhandled record stays with the caller, so another pass can still be offered it.
    EXPECT_EQ(pass.handle(other), OpResult::kNotHandled);
    EXPECT_NE(other, nullptr);

    uint32_t out = 0;
    EXPECT_EQ(pass.renderChain(green.name, 64, 64, out, 0), 0);
    ASSERT_NE(pass.target(), nullptr);
    EXPECT_EQ(out, pass.target()->texture());
    EXPECT_EQ(image->laidOutWidth(), 32);  // the process's own size
    std::vector<uint8_t> px(pass.target()->bufferSize());
    pass.target()->readPixels(px.data());
    // The view covers 32 x 32 = 1024 pixels in the middle, and the remaining 3072 show the input
    // beneath it.
    EXPECT_EQ(coverage(px, 64, 64, kRed).count, 32 * 32);
    EXPECT_EQ(coverage(px, 64, 64, kGreen).count, 64 * 64 - 32 * 32);

    image->discard();
    // A discarded view leaves the list during the next render, not at discard(). The centre, red
    // until now, then shows the input again.
    const std::string log = captureLog([&] { pass.renderChain(green.name, 64, 64, out, 0); });
    EXPECT_TRUE(log.ends_with("] image process erase view   31 size 0\n")) << log;
    EXPECT_TRUE(pass.views().empty());
    EXPECT_EQ(centreOf(*pass.target()), kGreen);
}

TEST_F(ViewTest, EffectPassDrawsViewsInTheirWindowAndTheInputOtherwise) {
    Texture green(kGreen), red(kRed);
    PProcess<View3D, false> pass;
    // An empty list makes the pass not alive, but renderChain still works when called and copies
    // its input.
    EXPECT_FALSE(pass.alive());
    uint32_t out = 0;
    pass.renderChain(green.name, 16, 16, out, 0);
    EXPECT_EQ(centreOf(*pass.target()), kGreen);  // empty list: the plain input

    // The effect view draws red instead of its input, so the picture shows when it ran.
    auto effect = std::make_shared<QuadView>(41);
    effect->ownTexture = red.name;
    RenderOperationPtr add = viewRecord(OpCode::kEffectPass, 41, OpField::kEffectViewSlot, effect);
    add->set<uint32_t>(OpField::kEffectKind, 1);
    add->set<int64_t>(OpField::kEffectStart, 1000);
    add->set<int64_t>(OpField::kEffectDuration, 500);
    // The pass answers kApplied although the view's own handler, which also receives the record,
    // answers kNotHandled.
    EXPECT_EQ(pass.handle(add), OpResult::kApplied);
    EXPECT_TRUE(pass.alive());
    EXPECT_EQ(effect->ownCodes, std::vector<uint32_t>{OpCode::kEffectPass});
    EXPECT_EQ(effect->startTime(), 1000);
    EXPECT_EQ(effect->duration(), 500);
    // The list and this test hold the view; the record no longer does.
    EXPECT_EQ(effect.use_count(), 2);

    struct Frame {
        int64_t now;
        int draws;
        Rgba picture;
    } frames[] = {{999, 0, kGreen}, {1000, 1, kRed}, {1500, 1, kRed}, {1501, 0, kGreen}};
    for (const Frame& f : frames) {
        SCOPED_TRACE(f.now);
        // `draws` keeps growing over the frames, so each frame is judged by the difference.
        const int before = effect->draws;
        pass.renderChain(green.name, 16, 16, out, f.now);
        EXPECT_EQ(effect->draws - before, f.draws);
        if (f.draws) {
            EXPECT_EQ(effect->inputTexture(), green.name);  // the pass hands its input on
        }
        EXPECT_EQ(centreOf(*pass.target()), f.picture);
    }
    // A discarded effect view is skipped like one outside its window.
    effect->discard();
    // 1200 lies inside the window, leaving the discard as the only reason for the view to be
    // skipped.
    pass.renderChain(green.name, 16, 16, out, 1200);
    EXPECT_EQ(centreOf(*pass.target()), kGreen);

    // Object id 0 empties the list.
    RenderOperationPtr clear = op(OpCode::kEffectPass);
    EXPECT_EQ(pass.handle(clear), OpResult::kApplied);
    EXPECT_FALSE(pass.alive());
    EXPECT_EQ(effect.use_count(), 1);

    // A kind without a view adds nothing.
    RenderOperationPtr noView = op(OpCode::kEffectPass);
    noView->setObjectId(42);
    // An id without a view is neither an addition nor the clearing that id 0 stands for, so the
    // record is refused and the list stays empty.
    EXPECT_EQ(pass.handle(noView), OpResult::kNotHandled);
    EXPECT_FALSE(pass.alive());
}

TEST_F(ViewTest, AnEffectViewThatKeepsItsRecordDoesNotKeepItselfAlive) {
    std::weak_ptr<View3D> watch;
    {
        PProcess<View3D, false> pass;
        auto keeper = std::make_shared<QuadView>(51);
        keeper->keepRecords = true;
        // A weak pointer observes the view's lifetime without prolonging it.
        watch = keeper;
        RenderOperationPtr add = viewRecord(OpCode::kEffectPass, 51, OpField::kEffectViewSlot, keeper);
        add->emplace<std::string>(248, "/packages/flake");
        pass.handle(add);
        ASSERT_EQ(keeper->kept.size(), 1u);
        // The pass empties the view slot before the view sees the record. Otherwise the view would
        // own a record that owns the view, and the pair would never be freed. Other members, such
        // as the string at 248, must survive.
        EXPECT_EQ(keeper->kept[0]->member<std::shared_ptr<View3D>>(OpField::kEffectViewSlot), nullptr);
        EXPECT_EQ(*keeper->kept[0]->member<std::string>(248), "/packages/flake");
    }
    // The pass and the local pointer are gone by now, so only a cycle through the kept record
    // could still hold the view.
    EXPECT_TRUE(watch.expired());
}

TEST_F(ViewTest, ImagePassClearsThenDrawsItsViewsWithTheInput) {
    Texture red(kRed);
    PProcess<ImageView, false> pass;
    EXPECT_FALSE(pass.alive());
    auto a = std::make_shared<QuadView>(61);
    a->setSize(0.5f, 0.5f, 1.0f);
    RenderOperationPtr add = viewRecord(OpCode::kImagePass, 61, OpField::kViewSlot, a);
    EXPECT_EQ(pass.handle(add), OpResult::kApplied);
    EXPECT_TRUE(pass.alive());

    uint32_t out = 0;
    EXPECT_EQ(pass.renderChain(red.name, 32, 32, out, 0), 0);
    std::vector<uint8_t> px(pass.target()->bufferSize());
    pass.target()->readPixels(px.data());
    // Half of 32 is 16, so 256 pixels are red and the corner read below lies outside the view.
    EXPECT_EQ(coverage(px, 32, 32, kRed).count, 16 * 16);
    // The clear colour in bytes: 0.18 * 255 = 45.9 gives 46, 0.16 * 255 = 40.8 gives 41 and 0.17 *
    // 255 = 43.35 gives 43.
    EXPECT_EQ(render_test::Rgba({px[0], px[1], px[2], px[3]}), (Rgba{46, 41, 43, 0}));  // (0.18, 0.16, 0.17, 0)

    a->discard();
    // The render drops the discarded view and still clears, so the centre turns from red to the
    // clear colour, not to the input.
    pass.renderChain(red.name, 32, 32, out, 0);
    EXPECT_FALSE(pass.alive());
    EXPECT_EQ(centreOf(*pass.target()), (Rgba{46, 41, 43, 0}));

    // handle() takes its record by reference, so the new record is assigned to a variable rather
    // than passed as a temporary.
    pass.handle(add = viewRecord(OpCode::kImagePass, 62, OpField::kViewSlot, std::make_shared<QuadView>(62)));
    EXPECT_TRUE(pass.alive());
    // Id 0 clears the list even if the record carries a view, and that view is not added.
    // BmpProcess, by contrast, leaves its list alone for id 0.
    RenderOperationPtr clear = viewRecord(OpCode::kImagePass, 0, OpField::kViewSlot, std::make_shared<QuadView>(63));
    EXPECT_EQ(pass.handle(clear), OpResult::kApplied);
    EXPECT_FALSE(pass.alive());
    RenderOperationPtr other = op(OpCode::kImageGif);
    EXPECT_EQ(pass.handle(other), OpResult::kNotHandled);
}

TEST_F(ViewTest, EmbeddedViewPassForwardsRecordsAndKeepsItsTargetBetweenFrames) {
    Texture red(kRed);
    EmbeddedViewProcess<QuadView> pass;
    EXPECT_EQ(pass.view().id(), 0u);
    // The pass owns its view, so it is alive from the start and no record has to add one.
    EXPECT_TRUE(pass.alive());
    RenderOperationPtr r = op(OpCode::kFilterPass);
    // The embedded view's answer is returned unchanged.
    EXPECT_EQ(pass.handle(r), OpResult::kNotHandled);
    EXPECT_EQ(pass.view().ownCodes, std::vector<uint32_t>{OpCode::kFilterPass});

    uint32_t out = 0;
    EXPECT_EQ(pass.renderChain(red.name, 8, 8, out, 0), 0);
    EXPECT_EQ(centreOf(*pass.target()), kRed);
    // Hidden view: the chain binds without clearing, so the last picture stays.
    pass.view().setDrawMode(View3D::kDrawEnabled);
    pass.renderChain(red.name, 8, 8, out, 0);
    EXPECT_EQ(centreOf(*pass.target()), kRed);
    // renderToTexture clears first.
    pass.target()->setClearColor(0x0000FF);
    const uint32_t tex = pass.renderToTexture(red.name, 8, 8, 0);
    EXPECT_EQ(tex, pass.target()->texture());
    EXPECT_EQ(centreOf(*pass.target()), kBlue);
    pass.target()->setClearColor(0x000000);

    pass.view().discard();
    // Being alive follows the embedded view: discarding it ends the pass.
    EXPECT_FALSE(pass.alive());
}

// Two threads, each with its own context, shader cache, target and view, take turns: every frame
// each draws into its target, and reads the picture back only after the other thread has drawn
// (a barrier between the two stretches); each always reads its own picture. Each stretch of GL
// calls holds the GL guard, as the kit's own threads do: the software rasteriser's contexts share
// one screen, and two of them drawing at once read each other's freed drawings. So the calls never
// run at once; their stretches interleave.
TEST(ViewThreads, TwoThreadsWhoseStretchesInterleaveEachReadTheirOwnPicture) {
    constexpr int kFrames = 30;
    std::barrier sync(2);
    // The workers only count, and the main thread checks the totals after joining them.
    std::atomic<int> bad{0};
    std::atomic<int> failures{0};
    auto worker = [&](Rgba colour, float size, int expectedCount) {
        auto ctx = platform::gl::GlContext::create();
        if (!ctx || !ctx->makeCurrent()) {
            ++failures;
            // Dropping out lowers the number of threads the barrier expects; otherwise the other
            // worker would wait forever for this one.
            sync.arrive_and_drop();
            return;
        }
        {
            // Optionals let the objects live across the frames while being created and destroyed
            // inside guarded stretches.
            std::optional<Texture> tex;
            std::optional<RenderTarget> target;
            std::optional<QuadView> view;
            {
                platform::gl::GlWorkGuard gl;
                tex.emplace(colour);
                target.emplace();
                target->init(128, 128);
                view.emplace(1);
                view->setInputTexture(tex->name);
                view->setSize(size, size, 1.0f);
            }
            for (int i = 0; i < kFrames; ++i) {
                // Both threads start the frame together, so neither can draw the next picture
                // before the other has read its last.
                sync.arrive_and_wait();
                {
                    // The guard ends with this block, before the barrier. Holding it while waiting
                    // would deadlock, as the other thread needs it to draw before it can arrive.
                    platform::gl::GlWorkGuard gl;
                    target->bind(true);
                    view->render(128, 128, i);
                }
                sync.arrive_and_wait();  // both have drawn: each read-back follows the other's drawing
                platform::gl::GlWorkGuard gl;
                std::vector<uint8_t> px = readAll(128, 128);
                // Unbinding comes after the read-back, which reads whatever target is bound.
                target->unbind();
                if (coverage(px, 128, 128, colour).count != expectedCount) ++bad;
            }
            // GL objects are released under the guard and while `ctx`, declared in the outer
            // scope, is still alive. The cache is emptied here too, because this thread has no
            // fixture to do it.
            platform::gl::GlWorkGuard gl;
            view.reset();
            target.reset();
            tex.reset();
            ShaderCache::instance().clear();
        }
        sync.arrive_and_drop();
    };
    // Colours and sizes both differ: 0.5 * 128 = 64 and 0.25 * 128 = 32 pixels a side. A thread
    // that read the other's picture would count none of its own colour.
    std::thread a(worker, kRed, 0.5f, 64 * 64);
    std::thread b(worker, kBlue, 0.25f, 32 * 32);
    a.join();
    b.join();
    // Checked as well as `bad`, because a worker without a context compares no frames and would
    // leave `bad` at 0.
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace view_tests
}  // namespace
