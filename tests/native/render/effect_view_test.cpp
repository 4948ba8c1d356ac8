/*
 * Renders small pictures offscreen through the effect views and compares the pixels read back with
 * values worked out by hand. Settings travel in operation records: filterRecord builds a filter
 * description, handle takes the record, and the shader is built at the next draw, so the tests
 * handle first, draw second and look at the results last. Animated effects go through addEffect,
 * which puts a view into a pass, and renderPass, which runs the chain for a given time and returns
 * the target's bytes. Time is an argument rather than a clock reading, so the expected values can
 * be computed. Two tests check the timing formulas alone and use no GL fixture.
 */
#include <gtest/gtest.h>

#include <GLES2/gl2.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "GlTestContext.h"
#include "PngFiles.h"
#include "RenderHelpers.h"
#include "VideoFrames.h"
#include "render/shader/ShaderProgram.h"
#include "render/texture/TextureUpload.h"
#include "render/view/AnimatedEffectView.h"
#include "render/view/BlurView.h"
#include "render/view/DissolveView.h"
#include "render/view/EffectView.h"
#include "render/view/FlakeView.h"
#include "render/view/ShakeView.h"
#include "render/view/SoulView.h"
#include "support/TempDir.h"

using namespace korva::render;
using namespace render_test;

namespace {

// Alpha is passed through, so only the three colour channels differ from the input.
const char* const kInvert = R"(precision mediump float;
varying vec2 textureCoordinate;
uniform sampler2D inputImageTexture;
void main() {
    vec4 c = texture2D(inputImageTexture, textureCoordinate);
    gl_FragColor = vec4(1.0 - c.rgb, c.a);
}
)";

const char* const kRedOnly = R"(precision mediump float;
varying vec2 textureCoordinate;
uniform sampler2D inputImageTexture;
void main() {
    gl_FragColor = vec4(texture2D(inputImageTexture, textureCoordinate).r, 0.0, 0.0, 1.0);
}
)";

// Shows the second lookup picture where x < 0.5 and the first elsewhere.
const char* const kShowLookups = R"(precision mediump float;
varying vec2 textureCoordinate;
uniform sampler2D inputImageTexture2;
uniform sampler2D inputImageTexture3;
void main() {
    gl_FragColor = textureCoordinate.x < 0.5 ? texture2D(inputImageTexture3, textureCoordinate)
                                             : texture2D(inputImageTexture2, textureCoordinate);
}
)";

// An RGBA texture holding `px` (w x h, rows in GL order).
struct Texture {
    uint32_t name = 0;
    // Only the pointer reaches createTexture, so px has to hold w x h x 4 bytes.
    Texture(int w, int h, const std::vector<uint8_t>& px) { name = createTexture(uint32_t(w), uint32_t(h), px.data()); }
    // A single opaque texel gives the same colour at whatever coordinate it is sampled, so a test
    // using it does not depend on how the picture is scaled.
    explicit Texture(Rgb c) : Texture(1, 1, {c[0], c[1], c[2], 255}) {}
    // Deleting needs the GL context. A Texture local to a test body is destroyed before the
    // fixture's TearDown runs, while the context is still there.
    ~Texture() { glDeleteTextures(1, &name); }
};

// A 16 x 16 picture where every pixel differs.
std::vector<uint8_t> ramp() {
    // Red encodes the column and green the row, so a flip, a shift or a swapped axis changes the
    // bytes. The largest steps stay in range: pixel (15, 15) is (240, 240, 75).
    std::vector<uint8_t> px(16 * 16 * 4);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            uint8_t* p = &px[size_t(y * 16 + x) * 4];
            p[0] = uint8_t(x * 16), p[1] = uint8_t(y * 16), p[2] = uint8_t(255 - x * 8 - y * 4), p[3] = 255;
        }
    return px;
}

RenderOperationPtr filterRecord(uint32_t code, std::string vertex, std::string fragment,
                                const std::vector<std::string>& images = {}) {
    // The record is returned even when writing the description fails, because EXPECT_TRUE marks
    // the test as failed without leaving the function. The caller needs a named pointer for it,
    // since handle empties the one it is given.
    RenderOperationPtr r = RenderOperation::create(code);
    EXPECT_TRUE(writeFilterDescription(*r, std::move(vertex), std::move(fragment), images));
    return r;
}

// Gives the tests that draw a GL context, and a directory for the pictures they write. The two
// AnimatedEffectParams tests call static functions only and so do without it.
class EffectViewTest : public GlTest {
protected:
    mivora::test::TempDir dir_{"effect-view"};
};

// ---------------------------------------------------------------------------------------------
// Filter pass

TEST_F(EffectViewTest, WithoutADescriptionOrWithAnEmptyOneTheInputPassesUnchanged) {
    const std::vector<uint8_t> picture = ramp();
    Texture input(16, 16, picture);
    Surface s(16, 16);
    EffectView fresh(1);
    // A new view counts as having a description to apply although none was handled. The first draw
    // settles that by building a program, which is why the flag is read before and after it.
    EXPECT_TRUE(fresh.hasPendingDescription());
    fresh.setInputTexture(input.name);
    // Exact equality works because the surface has the input's size: each pixel centre falls on a
    // texel centre, so sampling does not blend neighbours.
    EXPECT_EQ(s.draw(fresh, 0), picture);
    EXPECT_FALSE(fresh.hasPendingDescription());
    ASSERT_NE(fresh.filterProgram(), nullptr);
    EXPECT_TRUE(fresh.filterProgram()->linked());

    EffectView described(2);
    // Empty text for both stages stands for the view's own shaders, so the result has to match
    // that of the view without a description.
    RenderOperationPtr empty = filterRecord(OpCode::kFilterPass, "", "");
    EXPECT_EQ(described.handle(empty), OpResult::kApplied);
    // Handling takes the record out of the caller's pointer, which is empty afterwards.
    EXPECT_FALSE(empty);
    described.setInputTexture(input.name);
    EXPECT_EQ(s.draw(described, 0), picture);
    EXPECT_EQ(described.lookupCount(), 0);

    // No input: nothing drawn.
    EffectView blind(3);
    // Starts at a value other than the expected 8, so the check passes only if the draw reports
    // it.
    int32_t result = 0;
    EXPECT_TRUE(allBlack(s.draw(blind, 0, &result)));
    EXPECT_EQ(result, 8);
}

// Runs the same filter under both record codes on one pass. The second round must replace the
// first filter: two inversions in a row would give back the original picture, and each pixel would
// be compared with its inverse.
TEST_F(EffectViewTest, AFilterWhoseShaderInvertsColoursInvertsThePicture) {
    const std::vector<uint8_t> picture = ramp();
    Texture input(16, 16, picture);
    PProcess<EffectView, false> pass;
    for (uint32_t code : {OpCode::kFilterPass, OpCode::kFilter}) {
        SCOPED_TRACE(code);
        RenderOperationPtr invert = filterRecord(code, "", kInvert);
        EXPECT_EQ(pass.handle(invert), OpResult::kApplied);
        uint32_t out = 0;
        EXPECT_EQ(pass.renderChain(input.name, 16, 16, out, 0), 0);
        // The buffer is sized after renderChain, when the target has the size of this render.
        std::vector<uint8_t> px(pass.target()->bufferSize());
        pass.target()->readPixels(px.data());
        int bad = 0;
        // Counts colour channels off by more than 1, which leaves room for rounding in the shader,
        // and skips alpha. Texel (1, 0) is (16, 0, 247) and has to come back as (239, 255, 8).
        for (size_t i = 0; i < px.size(); i += 4)
            for (int c = 0; c < 3; ++c) bad += std::abs(int(px[i + c]) - (255 - int(picture[i + c]))) > 1;
        EXPECT_EQ(bad, 0);
    }
    EXPECT_TRUE(pass.alive());
}

TEST_F(EffectViewTest, ALaterDescriptionReplacesAnUnappliedOne) {
    Texture input(Rgb{200, 100, 50});
    EffectView view(1);
    // The count of this pointer shows whether the record that holds a copy is still alive: 2 while
    // it exists, 1 once it has been destroyed.
    auto witness = std::make_shared<int>(0);
    RenderOperationPtr first = filterRecord(OpCode::kFilterPass, "", kInvert);
    first->emplace<std::shared_ptr<int>>(400, witness);
    view.handle(first);
    // The view holds on to the record until a draw applies it, so the copy inside still counts.
    EXPECT_EQ(witness.use_count(), 2);
    RenderOperationPtr second = filterRecord(OpCode::kFilterPass, "", kRedOnly);
    view.handle(second);
    EXPECT_EQ(witness.use_count(), 1);  // the first was freed unapplied
    view.setInputTexture(input.name);
    Surface s(4, 4);
    std::vector<uint8_t> px = s.draw(view, 0);
    // Red alone is left of (200, 100, 50). Had the first filter been applied as well, red would be
    // 255 - 200 = 55.
    EXPECT_TRUE(near(s.at(px, 2, 2), Rgb{200, 0, 0}, 1));
}

// Index 0 of the view's lookup pictures feeds inputImageTexture2 and index 1 feeds
// inputImageTexture3. The shader never samples the input, so its colour (9, 9, 9) must not show
// up.
TEST_F(EffectViewTest, LookupPicturesAreBoundInOrderAndUnreadableOnesStayEmpty) {
    ASSERT_TRUE(writeRgbaPng(dir_ / "green.png", 4, 4, flatRgba(4, 4, 0, 255, 0, 255)));
    ASSERT_TRUE(writeRgbaPng(dir_ / "blue.png", 2, 2, flatRgba(2, 2, 0, 0, 255, 255)));
    Texture input(Rgb{9, 9, 9});
    Surface s(8, 8);

    EffectView view(1);
    RenderOperationPtr both = filterRecord(OpCode::kFilterPass, "", kShowLookups,
                                           {(dir_ / "green.png").string(), (dir_ / "blue.png").string()});
    view.handle(both);
    view.setInputTexture(input.name);
    std::vector<uint8_t> px = s.draw(view, 0);
    EXPECT_EQ(view.lookupCount(), 2);
    EXPECT_NE(view.lookupTexture(0), 0u);
    // Column 6 of 8 has its centre at 6.5 / 8 = 0.8125 and shows the first picture. Column 1 has
    // it at 0.1875 and shows the second.
    EXPECT_TRUE(near(s.at(px, 6, 4), Rgb{0, 255, 0}, 0));
    EXPECT_TRUE(near(s.at(px, 1, 4), Rgb{0, 0, 255}, 0));

    // A missing picture leaves its slot empty and the filter still draws.
    RenderOperationPtr missing = filterRecord(OpCode::kFilterPass, "", kShowLookups,
                                              {(dir_ / "green.png").string(), (dir_ / "nothing.png").string()});
    // The same view is used again, so slot 1 still holds the blue picture from before. The new
    // description has to clear it, not just skip the file it cannot read.
    view.handle(missing);
    int32_t result = -1;
    px = s.draw(view, 0, &result);
    EXPECT_EQ(result, 0);
    // The count follows the paths in the description, not the pictures that loaded.
    EXPECT_EQ(view.lookupCount(), 2);
    EXPECT_EQ(view.lookupTexture(1), 0u);
    // Just the right half is checked, because the left half samples the empty slot.
    EXPECT_TRUE(near(s.at(px, 6, 4), Rgb{0, 255, 0}, 0));

    // Counts outside 0..4 are clamped: no more than the four path slots are ever read.
    for (int32_t count : {7, -3}) {
        RenderOperationPtr odd = filterRecord(OpCode::kFilterPass, "", "", {(dir_ / "green.png").string()});
        // Overwrites the count that filterRecord stored for its single path: 7 becomes 4 and -3
        // becomes 0.
        odd->set<int32_t>(FilterField::kImageCount, count);
        view.handle(odd);
        s.draw(view, 0);
        EXPECT_EQ(view.lookupCount(), count < 0 ? 0 : 4);
        EXPECT_NE(view.lookupTexture(0), count < 0 ? 1u : 0u);
    }
}

// The view keeps the pending record and the record holds a strong pointer to the view. Unless the
// view drops that pointer when it takes the record, the two own each other and neither is ever
// freed.
TEST_F(EffectViewTest, AFilterRecordCarryingTheViewItselfDoesNotKeepItAlive) {
    std::weak_ptr<View3D> watch;
    {
        auto view = std::make_shared<EffectView>(5);
        watch = view;
        RenderOperationPtr r = filterRecord(OpCode::kFilterPass, "", kInvert);
        r->emplace<std::shared_ptr<View3D>>(FilterField::kView, view);
        view->handle(r);
        // No draw happens here, so the record is still pending when the scope ends. That is the
        // state in which a cycle would keep the view alive.
        EXPECT_TRUE(view->hasPendingDescription());
    }
    EXPECT_TRUE(watch.expired());
}

TEST_F(EffectViewTest, AStageThatDoesNotCompileYieldsAProgramAndTheNextDescriptionRecovers) {
    Texture input(Rgb{10, 20, 30});
    EffectView view(1);
    view.setInputTexture(input.name);
    Surface s(4, 4);
    RenderOperationPtr broken = filterRecord(OpCode::kFilterPass, "", "this is not glsl");
    view.handle(broken);
    int32_t result = -1;
    // The log is captured around the draw rather than around handle, because the stages are
    // compiled when the description is applied.
    std::string log = captureLog([&] { s.draw(view, 0, &result); });
    // A shader that fails to compile does not fail the draw: the result is still 0, and the
    // failure shows in the log and in linked().
    EXPECT_EQ(result, 0);
    EXPECT_NE(log.find("Error compiling shader type"), std::string::npos);
    ASSERT_NE(view.filterProgram(), nullptr);
    EXPECT_FALSE(view.filterProgram()->linked());
    // Drawing with an unlinked program can leave GL errors behind. glGetError hands back one
    // recorded error per call, so it is called until none is left, and the recovery below starts
    // from a clean state.
    while (glGetError() != GL_NO_ERROR) {
    }
    RenderOperationPtr good = filterRecord(OpCode::kFilterPass, "", kInvert);
    view.handle(good);
    std::vector<uint8_t> px = s.draw(view, 0);
    // Inverting (10, 20, 30) gives (245, 235, 225), so the failed program is no longer in use.
    EXPECT_TRUE(near(s.at(px, 1, 1), Rgb{245, 235, 225}, 1));
}

// ---------------------------------------------------------------------------------------------
// Animated effects

TEST(AnimatedEffectParams, SoulRepeatsEverySecond) {
    // The rows fit k = (now mod 1000000) / 30000 rounded down, scale = 1 + 0.05 k and mix = 0.3 -
    // 0.01 k held at 0. For 450000, k is 15, the scale 1.75 and the mix 0.15. The time -550000
    // must wrap forward to 450000 instead of giving a negative remainder.
    struct Case {
        int64_t now;
        int k;
        float scale, mix;
    } cases[] = {
        {0, 0, 1.0f, 0.3f},          {450000, 15, 1.75f, 0.15f}, {950000, 31, 2.55f, 0.0f},
        {1450000, 15, 1.75f, 0.15f}, {999999, 33, 2.65f, 0.0f},  {-550000, 15, 1.75f, 0.15f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.now);
        const SoulView::Params p = SoulView::paramsAt(c.now);
        EXPECT_EQ(p.k, c.k);
        EXPECT_NEAR(p.scalePercent, c.scale, 1e-5);
        EXPECT_NEAR(p.mixturePercent, c.mix, 1e-5);
    }
}

TEST(AnimatedEffectParams, ShakePulsesOnOddPeriods) {
    // In an even period the scale rests at 1; in an odd one it is 1 + 0.5 x the square root of the
    // time since that period began. The third row implies a period of about 0.243: 0.3 lies 0.0565
    // into period 1, giving 1.1189. The last row lies in period 3, hence the 3 x kPeriod.
    struct Case {
        double t;
        float scale;
    } cases[] = {{0.0, 1.0f}, {0.1, 1.0f}, {0.3, 1.1189f}, {0.6, 1.0f}, {0.8, 1.0f + 0.5f * float(std::sqrt(0.8 - 3 * ShakeView::kPeriod))}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_NEAR(ShakeView::scaleAt(c.t), c.scale, 1e-4);
    }
}

TEST_F(EffectViewTest, TheFactoryMakesTheViewOfEachKind) {
    // The temporary shared pointer lives until the comparison is done, so the raw pointer is still
    // valid when it is checked.
    EXPECT_NE(dynamic_cast<SoulView*>(createAnimatedEffect(1, 9).get()), nullptr);
    EXPECT_NE(dynamic_cast<FlakeView*>(createAnimatedEffect(2, 9).get()), nullptr);
    EXPECT_NE(dynamic_cast<DissolveView*>(createAnimatedEffect(3, 9).get()), nullptr);
    EXPECT_NE(dynamic_cast<ShakeView*>(createAnimatedEffect(4, 9).get()), nullptr);
    EXPECT_NE(dynamic_cast<BlurView*>(createAnimatedEffect(5, 9).get()), nullptr);
    // Kinds run from 1 to 5; the values just outside both ends give null.
    EXPECT_EQ(createAnimatedEffect(0, 9), nullptr);
    EXPECT_EQ(createAnimatedEffect(6, 9), nullptr);
    EXPECT_EQ(createAnimatedEffect(5, 9)->id(), 9u);
}

// Adds the effect of `kind` to an animated-effect pass, with `dir` as its package directory.
std::shared_ptr<View3D> addEffect(PProcess<View3D, false>& pass, uint32_t kind, const std::string& dir) {
    // Returned to the caller as well as stored in the record, so a test can inspect the view's
    // targets and textures while the pass draws it.
    std::shared_ptr<View3D> view = createAnimatedEffect(kind, 20 + kind);
    RenderOperationPtr r = RenderOperation::create(OpCode::kEffectPass);
    r->setObjectId(view->id());
    r->set<uint32_t>(OpField::kEffectKind, kind);
    r->emplace<std::shared_ptr<View3D>>(OpField::kEffectViewSlot, view);
    // The longest possible duration keeps the effect from running out at any time the tests
    // render.
    r->set<int64_t>(OpField::kEffectDuration, INT64_MAX);
    // With an empty dir the field is not written at all, which differs from naming a directory
    // that does not exist.
    if (!dir.empty()) putText(*r, kEffectPackageDir, dir);
    EXPECT_EQ(pass.handle(r), OpResult::kApplied);
    return view;
}

std::vector<uint8_t> renderPass(PProcess<View3D, false>& pass, uint32_t input, int w, int h, int64_t now) {
    uint32_t out = 0;
    pass.renderChain(input, w, h, out, now);
    // The target is read after the chain has run, so the byte count fits the w x h just rendered.
    std::vector<uint8_t> px(pass.target()->bufferSize());
    pass.target()->readPixels(px.data());
    return px;
}

TEST_F(EffectViewTest, EffectsKeepAFlatPictureFlat) {
    const Rgb colour{180, 90, 40};
    Texture input(colour);
    // Kind 2 has a test of its own below, with lookup and noise pictures.
    for (uint32_t kind : {1u, 3u, 4u, 5u}) {
        SCOPED_TRACE(kind);
        PProcess<View3D, false> pass;
        addEffect(pass, kind, "");
        // For kind 1 these times give mixes of 0.3, 0.2 and 0.15, so an enlarged copy is blended
        // in at each of them. Blending, scaling or blurring one colour must still give that
        // colour.
        for (int64_t now : {0, 300000, 450000}) {
            std::vector<uint8_t> px = renderPass(pass, input.name, 24, 16, now);
            EXPECT_TRUE(near(&px[(8 * 24 + 12) * 4], colour, 2)) << now;
            // The corner is checked besides the centre because samples reaching past the picture's
            // edge would show there first.
            EXPECT_TRUE(near(&px[0], colour, 2)) << now;
        }
    }
}

// Each frame is blended with the one before, so the order and number of the renders decide the
// expected values.
TEST_F(EffectViewTest, DissolveLeavesATrailWithPerChannelWeights) {
    const Rgb a{200, 200, 200};
    const Rgb b{0, 0, 0};
    Texture first(a), second(b);
    PProcess<View3D, false> pass;
    auto view = std::static_pointer_cast<DissolveView>(addEffect(pass, 3, ""));
    std::vector<uint8_t> px = renderPass(pass, first.name, 8, 8, 0);
    // There is no previous frame yet, so the first output is the input itself rather than a blend
    // with black.
    EXPECT_TRUE(near(&px[0], a, 1));
    EXPECT_TRUE(view->hasPrevious());
    // previous x (1 - w) + input x w, w = (0.05, 0.2, 0.5), twice.
    px = renderPass(pass, second.name, 8, 8, 1);
    // With black as input only the first term counts: 200 x 0.95 = 190, 200 x 0.8 = 160 and 200 x
    // 0.5 = 100. The next frame starts from these: 180.5, 128 and 50.
    EXPECT_TRUE(near(&px[0], Rgb{190, 160, 100}, 1));
    px = renderPass(pass, second.name, 8, 8, 2);
    EXPECT_TRUE(near(&px[0], Rgb{181, 128, 50}, 1));

    // A new size restarts the trail from the input.
    RenderOperationPtr size = RenderOperation::create(OpCode::kSetSize);
    size->set<float>(28, 0.5f);
    size->set<float>(32, 0.5f);
    view->handle(size);
    px = renderPass(pass, first.name, 8, 8, 3);
    // Half of the 8 pixel width. A trail carried over from the old size would leave blue near 50 x
    // 0.5 + 200 x 0.5 = 125, well away from the 200 checked next.
    EXPECT_EQ(view->target(0)->width(), 4u);
    EXPECT_TRUE(near(&px[0], a, 1));
}

TEST_F(EffectViewTest, EffectTargetsAreMadeOnceAtTheLaidOutSize) {
    Texture input(Rgb{1, 2, 3});
    PProcess<View3D, false> pass;
    auto blur = std::static_pointer_cast<BlurView>(addEffect(pass, 5, ""));
    renderPass(pass, input.name, 20, 10, 0);
    // The loop below reads targets 0 to 5 by index, so a wrong count has to stop the test here.
    ASSERT_EQ(blur->targetCount(), 6u);
    std::vector<uint32_t> names;
    for (size_t i = 0; i < 6; ++i) {
        ASSERT_NE(blur->target(i), nullptr);
        EXPECT_EQ(blur->target(i)->width(), 20u);
        EXPECT_EQ(blur->target(i)->height(), 10u);
        names.push_back(blur->target(i)->framebuffer());
    }
    // Only the time changes between these frames. The framebuffer names noted after the first
    // frame must still be in place after four more.
    for (int frame = 1; frame < 5; ++frame) renderPass(pass, input.name, 20, 10, frame);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(blur->target(i)->framebuffer(), names[i]);
}

TEST_F(EffectViewTest, BlurLaysThePackageOverlayOverTheBlurredPicture) {
    const auto pkg = dir_.path() / "blur";
    std::filesystem::create_directories(pkg);
    ASSERT_TRUE(writeRgbaPng(pkg / "color.png", 4, 4, flatRgba(4, 4, 0, 0, 255, 128)));
    Texture input(Rgb{200, 100, 0});
    PProcess<View3D, false> pass;
    auto blur = std::static_pointer_cast<BlurView>(addEffect(pass, 5, pkg.string()));
    // The overlay is loaded while the record is handled, before anything is drawn.
    EXPECT_NE(blur->overlayTexture(), 0u);
    ASSERT_NE(blur->record(), nullptr);  // kept
    std::vector<uint8_t> px = renderPass(pass, input.name, 16, 16, 0);
    // mix(blurred, overlay, 128/255 x 0.5)
    const double w = 128.0 / 255.0 * 0.5;
    // The weight is about 0.251, so (200, 100, 0) under the blue overlay becomes about (150, 75,
    // 64). The blur itself does not alter a flat picture.
    EXPECT_TRUE(near(&px[(8 * 16 + 8) * 4], Rgb{uint8_t(std::lround(200 * (1 - w))), uint8_t(std::lround(100 * (1 - w))),
                                                 uint8_t(std::lround(255 * w))},
                     2));

    // The handler keeps the record but answers 2; a package without the picture blurs only.
    BlurView other(30);
    RenderOperationPtr r = RenderOperation::create(OpCode::kEffectPass);
    putText(*r, kEffectPackageDir, (dir_.path() / "empty").string());
    // The answer says not handled, yet the pointer comes back empty, so a caller cannot go on to
    // use the record. The pass does not hand this answer on: addEffect gets kApplied for the same
    // kind of record.
    EXPECT_EQ(other.handleOwn(r), OpResult::kNotHandled);
    EXPECT_FALSE(r);
    EXPECT_EQ(other.overlayTexture(), 0u);
    PProcess<View3D, false> plain;
    auto bare = addEffect(plain, 5, (dir_.path() / "empty").string());
    px = renderPass(plain, input.name, 16, 16, 0);
    EXPECT_TRUE(near(&px[(8 * 16 + 8) * 4], Rgb{200, 100, 0}, 2));
}

TEST_F(EffectViewTest, FlakeLooksColoursUpAtHalfIntensityThenGlitches) {
    const auto pkg = dir_.path() / "flake";
    std::filesystem::create_directories(pkg);
    // A lookup picture that maps every colour to black, and a plain noise picture.
    ASSERT_TRUE(writeRgbaPng(pkg / "color.png", 512, 512, flatRgba(512, 512, 0, 0, 0, 255)));
    ASSERT_TRUE(writeRgbaPng(pkg / "color2.png", 64, 64, flatRgba(64, 64, 255, 255, 255, 255)));
    Texture input(Rgb{200, 100, 50});
    PProcess<View3D, false> pass;
    auto flake = std::static_pointer_cast<FlakeView>(addEffect(pass, 2, pkg.string()));
    EXPECT_NE(flake->lookupTexture(), 0u);
    EXPECT_NE(flake->noiseTexture(), 0u);
    ASSERT_NE(flake->record(), nullptr);
    // At t = 0 both glitch thresholds are 0: the glitch passes the looked-up picture through.
    std::vector<uint8_t> px = renderPass(pass, input.name, 16, 16, 0);
    // Half of the original plus half of the black it is mapped to: (200, 100, 50) becomes (100,
    // 50, 25).
    EXPECT_TRUE(near(&px[(8 * 16 + 8) * 4], Rgb{100, 50, 25}, 2));

    // Without a package the colours pass the lookup unchanged.
    PProcess<View3D, false> bare;
    auto plain = std::static_pointer_cast<FlakeView>(addEffect(bare, 2, (dir_.path() / "none").string()));
    EXPECT_EQ(plain->lookupTexture(), 0u);
    px = renderPass(bare, input.name, 16, 16, 0);
    EXPECT_TRUE(near(&px[(8 * 16 + 8) * 4], Rgb{200, 100, 50}, 2));
}

TEST_F(EffectViewTest, SoulMixesAnEnlargedCopyIn) {
    // A red ramp across 16 texels (texel i holds 17 i): with linear sampling the red at u is
    // 17 (16 u - 0.5) between texel centres, so the mix can be computed exactly.
    std::vector<uint8_t> picture(16 * 4);
    for (int x = 0; x < 16; ++x) picture[size_t(x) * 4] = uint8_t(17 * x), picture[size_t(x) * 4 + 3] = 255;
    Texture input(16, 1, picture);
    // Holds from the first texel centre to the last. At u = 5.5 / 16 it gives 17 x 5 = 85, the
    // value of texel 5.
    const auto red = [](double u) { return 17.0 * (16.0 * u - 0.5); };
    PProcess<View3D, false> pass;
    addEffect(pass, 1, "");
    // The mixes are 0.3, 0.2 and 0. At 0 the copy has scale 1 and so equals the picture, at 950000
    // it has faded out, and only at 300000 do scale 1.5 and mix 0.2 change the result.
    for (int64_t now : {0, 300000, 950000}) {
        SCOPED_TRACE(now);
        const SoulView::Params p = SoulView::paramsAt(now);
        std::vector<uint8_t> px = renderPass(pass, input.name, 16, 1, now);
        for (int x : {5, 9, 13}) {
            const double u = (x + 0.5) / 16.0;
            // Enlarging about the centre means that a pixel shows what lay nearer to the centre.
            // For x = 13 at 300000, u is 0.84375 and the copy is read at 0.729, so 221 x 0.8 +
            // 189.8 x 0.2 gives about 214.8.
            const double copy = (u - 0.5) / p.scalePercent + 0.5;
            const double expected = red(u) * (1.0 - p.mixturePercent) + red(copy) * p.mixturePercent;
            EXPECT_NEAR(px[size_t(x) * 4], expected, 1.5) << x;
        }
    }
}

}  // namespace
