/*
 * Draws image, particle and player views onto small surfaces and checks where their pixels land
 * and in which colour. imageFile and imagePixels build the records that give a view its picture
 * and placement; the view loads or uploads the picture when it is drawn, so most checks follow a
 * draw. drawnBox and boxOf turn the pixels read back into a count and a bounding box, which
 * together show position, size and gaps. A draw result of 0 means the view was shown, and 8 that
 * an image or particle view had no picture.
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
#include "render/RenderFlags.h"
#include "render/texture/TextureUpload.h"
#include "render/view/EffectView.h"
#include "render/view/ImageView.h"
#include "render/view/ParticleView.h"
#include "render/view/PlayerView.h"
#include "render/view/Process.h"
#include "support/TempDir.h"

using namespace korva::render;
using namespace render_test;

namespace {

constexpr float kHalfPi = 1.5707963267948966f;

RenderOperationPtr imageFile(const std::string& path, float x, float y, float w, float h, float angle = 0.0f) {
    // The fields are set by byte offset and have to match what the view reads: the path at 32,
    // then the position at 56, the size at 68, and at 80 the angle in radians followed by its
    // axis. The axis (0, 0, 1) turns the sprite within the picture plane.
    RenderOperationPtr r = RenderOperation::create(ViewOp::kImageFile);
    putText(*r, 32, path);
    r->set<float>(56, x), r->set<float>(60, y), r->set<float>(64, 0.0f);
    r->set<float>(68, w), r->set<float>(72, h), r->set<float>(76, 1.0f);
    r->set<float>(80, angle), r->set<float>(84, 0.0f), r->set<float>(88, 0.0f), r->set<float>(92, 1.0f);
    return r;
}

RenderOperationPtr imagePixels(int32_t w, int32_t h, std::vector<uint8_t> px, float x, float y, float sw, float sh) {
    RenderOperationPtr r = RenderOperation::create(ViewOp::kImagePixels);
    // The row length is multiplied as unsigned because the tests pass widths such as 1 << 30 and
    // -2. A signed product could overflow, which is undefined; the unsigned one wraps, to 0 for 1
    // << 30.
    r->set<int32_t>(28, w), r->set<int32_t>(32, h), r->set<int32_t>(36, int32_t(uint32_t(w) * 4u));
    // The record becomes the sole owner of the pixels. Their number is not checked against w and h
    // here, so a test can send a buffer that does not fit.
    r->emplace<ImageView::Pixels>(40, std::make_unique<std::vector<uint8_t>>(std::move(px)));
    // Position, size and rotation follow in the same order as in imageFile, but 8 bytes lower.
    r->set<float>(48, x), r->set<float>(52, y), r->set<float>(56, 0.0f);
    r->set<float>(60, sw), r->set<float>(64, sh), r->set<float>(68, 1.0f);
    r->set<float>(72, 0.0f), r->set<float>(76, 0.0f), r->set<float>(80, 0.0f), r->set<float>(84, 1.0f);
    return r;
}

// The box (top-origin rows) and count of the pixels near one colour.
struct Box {
    // The starting values are beyond any pixel, so the first match sets all four edges. Without a
    // match the count stays 0 and each minimum stays above its maximum.
    int count = 0, minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
};
// The box of every pixel that is not black.
Box drawnBox(const Surface& s, const std::vector<uint8_t>& px) {
    // Relies on a black background, and a black pixel of the sprite itself would not be counted.
    // The sprite drawn here is red and blue only.
    Box b;
    for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width(); ++x) {
            const uint8_t* p = s.at(px, x, y);
            if (p[0] == 0 && p[1] == 0 && p[2] == 0) continue;
            ++b.count;
            b.minX = std::min(b.minX, x), b.maxX = std::max(b.maxX, x);
            b.minY = std::min(b.minY, y), b.maxY = std::max(b.maxY, y);
        }
    return b;
}
// Looks for one colour instead of anything drawn. The tolerance takes up rounding, and the player
// test widens it to 6 for video frames.
Box boxOf(const Surface& s, const std::vector<uint8_t>& px, Rgb c, int tolerance = 2) {
    Box b;
    for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width(); ++x)
            if (near(s.at(px, x, y), c, tolerance)) {
                ++b.count;
                b.minX = std::min(b.minX, x), b.maxX = std::max(b.maxX, x);
                b.minY = std::min(b.minY, y), b.maxY = std::max(b.maxY, y);
            }
    return b;
}

class ImageViewTest : public GlTest {
protected:
    void SetUp() override {
        // The base class goes first, before the fixture's own preparation. dir_ is a member and so
        // exists before SetUp runs.
        GlTest::SetUp();
        // 8 x 4: top half red, bottom half blue.
        std::vector<uint8_t> px(8 * 4 * 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) {
                uint8_t* p = &px[size_t(y * 8 + x) * 4];
                // The halves differ so that an upside-down picture is noticed, and the 2:1 shape
                // matches the boxes of the first two tests, so that the fit to the view crops
                // nothing there.
                p[0] = y < 2 ? 255 : 0, p[1] = 0, p[2] = y < 2 ? 0 : 255, p[3] = 255;
            }
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs without
        // its sprite.
        ASSERT_TRUE(writeRgbaPng(sprite(), 8, 4, px));
    }
    std::string sprite() const { return (dir_ / "sprite.png").string(); }
    mivora::test::TempDir dir_{"image-view"};
};

TEST_F(ImageViewTest, APngSpriteLandsAtThePositionAndSizeItsOperationGives) {
    struct Case {
        // x and y are the sprite's centre and w and h its size, as fractions of the target with y
        // counted down from the top. For the first row the centre is at pixel (16, 16) and the
        // size 32 x 16, so the box starts at column 0 and row 8.
        float x, y, w, h;
        int left, top, width, height;  // pixels of a 64 x 64 target, rows from the top
    } cases[] = {
        {0.25f, 0.25f, 0.5f, 0.25f, 0, 8, 32, 16},
        {0.75f, 0.5f, 0.25f, 0.125f, 40, 28, 16, 8},
        {0.5f, 0.75f, 1.0f, 0.5f, 0, 32, 64, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
        ImageView view(11);
        RenderOperationPtr r = imageFile(sprite(), c.x, c.y, c.w, c.h);
        EXPECT_EQ(view.handle(r), OpResult::kApplied);
        EXPECT_EQ(view.path(), sprite());
        Surface s(64, 64);
        int32_t result = -1;
        std::vector<uint8_t> px = s.draw(view, 0, &result);
        EXPECT_EQ(result, 0);
        const Box drawn = drawnBox(s, px);
        // The count equals the area of the box, so together with the four edges it shows that the
        // rectangle is filled without holes.
        EXPECT_EQ(drawn.count, c.width * c.height);
        EXPECT_EQ(drawn.minX, c.left);
        EXPECT_EQ(drawn.maxX, c.left + c.width - 1);
        EXPECT_EQ(drawn.minY, c.top);
        EXPECT_EQ(drawn.maxY, c.top + c.height - 1);
        // The picture's top half is on top.
        for (int x : {c.left, c.left + c.width - 1}) {
            EXPECT_TRUE(near(s.at(px, x, c.top), Rgb{255, 0, 0}, 0));
            EXPECT_TRUE(near(s.at(px, x, c.top + c.height - 1), Rgb{0, 0, 255}, 0));
        }
        EXPECT_TRUE(view.ownsTexture());
    }
}

// The 32 x 16 sprite keeps its size in pixels and its centre at (32, 32). After the quarter turn
// it is 16 wide and 32 high, which gives columns 24 to 39 and rows 16 to 47.
TEST_F(ImageViewTest, RotationTurnsTheSpriteAboutItsCentre) {
    ImageView view(1);
    RenderOperationPtr r = imageFile(sprite(), 0.5f, 0.5f, 0.5f, 0.25f, kHalfPi);
    view.handle(r);
    Surface s(64, 64);
    std::vector<uint8_t> px = s.draw(view, 0);
    const Box drawn = drawnBox(s, px);
    EXPECT_EQ(drawn.count, 32 * 16);
    EXPECT_EQ(drawn.minX, 24);
    EXPECT_EQ(drawn.maxX, 39);
    EXPECT_EQ(drawn.minY, 16);
    EXPECT_EQ(drawn.maxY, 47);
    // A quarter turn counter-clockwise puts the picture's top (red) on the left.
    EXPECT_TRUE(near(s.at(px, 24, 32), Rgb{255, 0, 0}, 0));
    EXPECT_TRUE(near(s.at(px, 39, 32), Rgb{0, 0, 255}, 0));
}

TEST_F(ImageViewTest, RawPixelsAreShownAndShortBuffersRefused) {
    ImageView view(1);
    // 2 x 1: green, white.
    RenderOperationPtr r = imagePixels(2, 1, {0, 255, 0, 255, 255, 255, 255, 255}, 0.5f, 0.5f, 1.0f, 1.0f);
    EXPECT_EQ(view.handle(r), OpResult::kApplied);
    Surface s(8, 4);
    std::vector<uint8_t> px = s.draw(view, 0);
    // Column 1 samples at 1.5 / 8 x 2 = 0.375 texels, before the first texel's centre at 0.5, and
    // column 6 at 1.625, past the second one at 1.5. Neither lies between the centres, where the
    // two colours would blend.
    EXPECT_TRUE(near(s.at(px, 1, 2), Rgb{0, 255, 0}, 0));
    EXPECT_TRUE(near(s.at(px, 6, 2), Rgb{255, 255, 255}, 0));

    // The sizes are one byte too few for 4 x 4, a negative width, an empty picture, and 2^30 x
    // 2^30. The last needs 2^62 bytes, a product that would wrap to 0 in 32 bits and seem to fit.
    for (auto [w, h, bytes] : {std::tuple{4, 4, size_t(63)}, std::tuple{-2, 4, size_t(64)}, std::tuple{0, 0, size_t(0)},
                               std::tuple{1 << 30, 1 << 30, size_t(16)}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h << " in " << bytes);
        ImageView bad(2);
        RenderOperationPtr b = imagePixels(w, h, std::vector<uint8_t>(bytes, 200), 0.5f, 0.5f, 1.0f, 1.0f);
        // A refused buffer is still answered with kApplied. The refusal shows in the log, and in
        // the draw below that finds no picture.
        std::string log = captureLog([&] { EXPECT_EQ(bad.handle(b), OpResult::kApplied); });
        EXPECT_NE(log.find("do not fit their buffer"), std::string::npos);
        int32_t result = 0;
        EXPECT_TRUE(allBlack(s.draw(bad, 0, &result)));
        EXPECT_EQ(result, 8);
    }

    // A longer buffer than needed is fine: only the picture's bytes are used.
    ImageView longer(3);
    std::vector<uint8_t> extra = {255, 0, 0, 255, 1, 2, 3, 4, 5, 6, 7, 8};
    RenderOperationPtr l = imagePixels(1, 1, extra, 0.5f, 0.5f, 1.0f, 1.0f);
    longer.handle(l);
    px = s.draw(longer, 0);
    EXPECT_TRUE(near(s.at(px, 4, 2), Rgb{255, 0, 0}, 0));
}

TEST_F(ImageViewTest, DamagedPngsDrawNothingUntilTheFileIsGood) {
    const auto truncated = dir_ / "truncated.png";
    const auto lying = dir_ / "lying.png";
    const auto huge = dir_ / "huge.png";
    // The closing IEND chunk of a PNG takes 12 bytes, so cutting 20 also damages the chunk before
    // it.
    writeTruncated(sprite(), truncated, readBytes(sprite()).size() - 20);
    writeLyingSize(sprite(), lying, 64, 64);
    // At four bytes per pixel this size would need 2^42 bytes, for a file whose data describes 8 x
    // 4 pixels.
    writeLyingSize(sprite(), huge, 1u << 20, 1u << 20);
    for (const auto& path : {truncated, lying, huge, dir_ / "missing.png"}) {
        SCOPED_TRACE(path.filename().string());
        ImageView view(1);
        RenderOperationPtr r = imageFile(path.string(), 0.5f, 0.5f, 1.0f, 1.0f);
        view.handle(r);
        Surface s(16, 16);
        // Two frames, because a view that remembered its first failure would stay quiet on the
        // second.
        for (int frame = 0; frame < 2; ++frame) {
            int32_t result = 0;
            std::string log = captureLog([&] { EXPECT_TRUE(allBlack(s.draw(view, frame, &result))); });
            EXPECT_EQ(result, 8);
            EXPECT_NE(log.find("read png"), std::string::npos);  // tried again every frame
        }
        EXPECT_FALSE(view.ownsTexture());
        // Once the file is good the view shows it.
        std::filesystem::copy_file(sprite(), path, std::filesystem::copy_options::overwrite_existing);
        // No new record is sent: the view has kept its path and loads the repaired file on the
        // next draw.
        int32_t result = 0;
        std::vector<uint8_t> px = s.draw(view, 3, &result);
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(near(s.at(px, 8, 2), Rgb{255, 0, 0}, 0));
    }

    // Neither a path nor pixels: 8 every frame.
    ImageView empty(2);
    Surface s(4, 4);
    for (int frame = 0; frame < 2; ++frame) {
        int32_t result = 0;
        s.draw(empty, frame, &result);
        EXPECT_EQ(result, 8);
    }
}

// The image fills the view and the excess is cut off. A 200 x 100 image in a square view shows
// half of its width, so m[0] is 1 / 2. The values -1 in m[5] and 1 in m[13] turn v into 1 - v,
// which flips the rows.
TEST_F(ImageViewTest, TheFitCropsTheImageToTheViewAspect) {
    ImageView view(1);
    view.setTextureBitmap(DrawBitmap::create(200, 100, std::vector<uint8_t>(200 * 100 * 4, 255)));
    Surface s(100, 100);
    // The draw lays the view out and brings in the image's size. The matrix is read afterwards
    // because it depends on both.
    s.draw(view, 0);
    const Matrix4& m = view.textureMatrix();
    EXPECT_FLOAT_EQ(m[0], 0.5f);
    EXPECT_FLOAT_EQ(m[5], -1.0f);
    EXPECT_FLOAT_EQ(m[12], 0.0f);
    EXPECT_FLOAT_EQ(m[13], 1.0f);
    EXPECT_FLOAT_EQ(view.imageAspect(), 2.0f);

    // A taller image: the vertical crop, shifted by the offset.
    ImageView tall(2);
    RenderOperationPtr offset = withArg<float>(ViewOp::kWindowOffset, 0.0f);
    // The second value of the record is the vertical offset. It arrives before the image does, so
    // the view has to keep it until the fit can be worked out.
    offset->set<float>(32, 0.25f);
    tall.handle(offset);
    tall.setTextureBitmap(DrawBitmap::create(50, 100, std::vector<uint8_t>(50 * 100 * 4, 255)));
    s.draw(tall, 0);
    EXPECT_FLOAT_EQ(tall.textureMatrix()[0], 1.0f);
    EXPECT_FLOAT_EQ(tall.textureMatrix()[5], -0.5f);
    // The flip's shift of 1 plus the offset of 0.25.
    EXPECT_FLOAT_EQ(tall.textureMatrix()[13], 1.25f);

    // No size known yet: the fit waits.
    ImageView unknown(3);
    RenderOperationPtr none = withArg<float>(ViewOp::kWindowOffset, 0.0f);
    unknown.handle(none);
    // Without the image's size there is no aspect to fit, and the update reports that by returning
    // false.
    EXPECT_FALSE(unknown.updateTextureMatrix());
}

TEST_F(ImageViewTest, FlagAlphaAndBlendCodes) {
    struct Case {
        // The argument switches the lowest bit on or off and leaves the others alone: 3 with 0
        // gives 2, and 2 with 1 gives 3. Any nonzero argument counts as on, so 0 with 5 gives 1,
        // not 5.
        uint32_t before, arg, after;
    } cases[] = {{3, 0, 2}, {2, 1, 3}, {0, 5, 1}, {1, 0, 0}};
    for (const Case& c : cases) {
        ImageView view(1);
        view.setDrawMode(c.before);
        RenderOperationPtr r = withArg<uint32_t>(ViewOp::kFlagWord, c.arg);
        EXPECT_EQ(view.handle(r), OpResult::kApplied);
        EXPECT_EQ(view.drawMode(), c.after) << c.before << " " << c.arg;
    }

    ImageView view(1);
    RenderOperationPtr r = imageFile(sprite(), 0.5f, 0.5f, 1.0f, 1.0f);
    view.handle(r);
    RenderOperationPtr a = withArg<float>(ViewOp::kAlpha, 0.5f);
    view.handle(a);
    EXPECT_FLOAT_EQ(view.alpha(), 0.5f);
    Surface s(8, 4);
    std::vector<uint8_t> px = s.draw(view, 0);
    EXPECT_TRUE(near(s.at(px, 4, 0), Rgb{128, 0, 0}, 1));  // half red over black
    // With GL_ONE the source colour is no longer multiplied by alpha when blended. Red over black
    // therefore returns to 255 although alpha is still 0.5.
    RenderOperationPtr one = withArg<uint32_t>(ViewOp::kBlendSource, GL_ONE);
    view.handle(one);
    EXPECT_EQ(view.blendSource(), uint32_t(GL_ONE));
    px = s.draw(view, 0);
    EXPECT_TRUE(near(s.at(px, 4, 0), Rgb{255, 0, 0}, 1));

    RenderOperationPtr other = withArg<uint32_t>(ViewOp::kBeauty, 1);
    // The view answers for its own codes only and leaves this one to its caller.
    EXPECT_EQ(view.handleOwn(other), OpResult::kNotHandled);
}

TEST_F(ImageViewTest, NewPicturesReplaceTheOwnedTexture) {
    ImageView view(1);
    RenderOperationPtr r = imageFile(sprite(), 0.5f, 0.5f, 1.0f, 1.0f);
    view.handle(r);
    Surface s(8, 4);
    s.draw(view, 0);
    // Taken after the draw, because the texture is created by the upload. A zero here would make
    // the comparison below meaningless.
    const uint32_t first = view.ownedTexture();
    ASSERT_NE(first, 0u);
    // A frame of the same size goes into the same texture; another size redefines it.
    view.setTextureBitmap(DrawBitmap::create(8, 4, flatRgba(8, 4, 0, 255, 0, 255)));
    std::vector<uint8_t> px = s.draw(view, 0);
    EXPECT_EQ(view.ownedTexture(), first);
    EXPECT_TRUE(near(s.at(px, 4, 1), Rgb{0, 255, 0}, 0));
    view.setTextureBitmap(DrawBitmap::create(2, 2, flatRgba(2, 2, 255, 255, 255, 255)));
    px = s.draw(view, 0);
    EXPECT_TRUE(near(s.at(px, 4, 1), Rgb{255, 255, 255}, 0));
    // The pixels are released once they are in the texture, so no copy stays in memory between
    // draws.
    EXPECT_EQ(view.bitmap(), nullptr);
}

// The view gets no picture of its own and must take the texture handed to the pass. It only
// borrows it: ownsTexture stays false, and the test deletes the texture itself.
TEST_F(ImageViewTest, InTheImagePassTheViewShowsThePassInput) {
    const std::vector<uint8_t> greenPx = {0, 255, 0, 255};
    const uint32_t green = createTexture(1, 1, greenPx.data());
    PProcess<ImageView, false> pass;
    auto view = std::make_shared<ImageView>(7);
    view->setSize(0.5f, 0.5f, 1.0f);
    RenderOperationPtr add = RenderOperation::create(OpCode::kImagePass);
    add->setObjectId(7);
    add->emplace<std::shared_ptr<View3D>>(OpField::kViewSlot, view);
    pass.handle(add);
    uint32_t out = 0;
    pass.renderChain(green, 32, 32, out, 0);
    std::vector<uint8_t> px(pass.target()->bufferSize());
    pass.target()->readPixels(px.data());
    int count = 0;
    for (size_t i = 0; i < px.size(); i += 4) count += px[i] == 0 && px[i + 1] == 255 && px[i + 2] == 0;
    // Half of 32 in each direction is 16, so 256 pixels are green. If the pass also copied its
    // input behind the view, the count would be 1024.
    EXPECT_EQ(count, 16 * 16);
    EXPECT_FALSE(view->ownsTexture());
    glDeleteTextures(1, &green);
}

// ---------------------------------------------------------------------------------------------
// Particles

TEST_F(ImageViewTest, ParticlesAreDrawnInPixelsOfTheView) {
    ParticleView view(5);
    Surface s(64, 32);
    int32_t result = 0;
    s.draw(view, 0, &result);
    EXPECT_EQ(result, 8);  // no picture yet

    view.setTextureBitmap(DrawBitmap::create(2, 2, flatRgba(2, 2, 255, 255, 255, 255)));
    // One square from (10, 4) to (20, 14) in pixels, coloured red by its vertices.
    Mesh& mesh = view.mesh();
    // Two triangles that share the diagonal from (10, 14) to (20, 4) and cover 10 x 10 pixels.
    const float square[6][2] = {{10, 4}, {10, 14}, {20, 4}, {10, 14}, {20, 14}, {20, 4}};
    for (int v = 0; v < 6; ++v) {
        // A position takes three floats and a colour four. Only x and y are written here, and the
        // texture coordinates are left alone: the picture is plain white, so the vertex colour
        // alone decides the result.
        mesh.positions()[size_t(v) * 3] = square[v][0];
        mesh.positions()[size_t(v) * 3 + 1] = square[v][1];
        float* colour = &mesh.colours()[size_t(v) * 4];
        colour[0] = 1, colour[1] = 0, colour[2] = 0, colour[3] = 1;
    }
    std::vector<uint8_t> px = s.draw(view, 0, &result);
    EXPECT_EQ(result, 0);
    const Box red = boxOf(s, px, {255, 0, 0});
    // Exactly 100 pixels means that the shared diagonal leaves no gap.
    EXPECT_EQ(red.count, 100);
    EXPECT_EQ(red.minX, 10);
    EXPECT_EQ(red.maxX, 19);
    EXPECT_EQ(red.minY, 32 - 14);  // y counts up from the bottom in the view's pixels
    EXPECT_EQ(red.maxY, 32 - 4 - 1);
    EXPECT_NE(view.ownedTexture(), 0u);

    RenderOperationPtr alpha = withArg<float>(ViewOp::kAlpha, 0.25f);
    EXPECT_EQ(view.handle(alpha), OpResult::kApplied);
    EXPECT_FLOAT_EQ(view.alpha(), 0.25f);
    RenderOperationPtr blend = withArg<uint32_t>(ViewOp::kBlendSource, GL_ONE);
    view.handle(blend);
    EXPECT_EQ(view.blendSource(), uint32_t(GL_ONE));
    RenderOperationPtr other = withArg<uint32_t>(ViewOp::kFlagWord, 0);
    // An ImageView applies this code, but a particle view does not.
    EXPECT_EQ(view.handleOwn(other), OpResult::kNotHandled);
}

// ---------------------------------------------------------------------------------------------
// Player

TEST_F(ImageViewTest, APlayerShowsItsVideoAsASpriteThroughItsFilterAndEndsWithIt) {
    auto q = makeQueue(Wk::common::ImageBufferDescriptor(16, 16, 5, 1), 4);
    PlayerView player(30);
    // Here the centre is given from -1 to 1 with y pointing up, unlike the fractions in
    // imageFile's record. On 32 pixels, -0.5 lies 8 pixels from the left and from the bottom, so
    // the 16 x 16 sprite covers columns 0 to 15 and rows 16 to 31.
    player.setPosition(-0.5f, -0.5f, 0.0f);  // the bottom-left quarter
    player.setSize(0.5f, 0.5f, 1.0f);
    RenderOperationPtr source = videoSource(q, 1);
    EXPECT_EQ(player.handle(source), OpResult::kApplied);
    Surface s(32, 32);

    // Nothing decoded yet: nothing shown.
    int32_t result = 0;
    std::vector<uint8_t> px;
    // The capture keeps the messages of this draw out of the test output; its text is not checked.
    captureLog([&] { px = s.draw(player, 0, &result); });
    // A player waiting for its first frame answers -1, where an image view without a picture
    // answers 8.
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(allBlack(px));

    ASSERT_TRUE(pushFrame(*q, 0, 100000, flat({255, 0, 0})));
    px = s.draw(player, 0, &result);
    EXPECT_EQ(result, 0);
    Box red = boxOf(s, px, {255, 0, 0}, 6);
    EXPECT_EQ(red.count, 16 * 16);
    EXPECT_EQ(red.minX, 0);
    EXPECT_EQ(red.minY, 16);

    // A filter turns it cyan.
    RenderOperationPtr filter = RenderOperation::create(OpCode::kFilter);
    writeFilterDescription(*filter, "", R"(precision mediump float;
varying vec2 textureCoordinate;
uniform sampler2D inputImageTexture;
void main() { vec4 c = texture2D(inputImageTexture, textureCoordinate); gl_FragColor = vec4(1.0 - c.rgb, 1.0); })");
    EXPECT_EQ(player.handle(filter), OpResult::kApplied);
    // The pass that runs the filter must exist once the record is handled, before the next draw.
    ASSERT_NE(player.filterPass(), nullptr);
    // Another red frame, stamped with the time of the next draw. The source stays the same, so the
    // change to cyan can only come from the filter.
    ASSERT_TRUE(pushFrame(*q, 100000, 100000, flat({255, 0, 0})));
    px = s.draw(player, 100000, &result);
    EXPECT_EQ(boxOf(s, px, {0, 255, 255}, 6).count, 16 * 16);

    // The end of the stream ends the player.
    ASSERT_TRUE(pushEos(*q));
    // Putting the end mark in the queue changes nothing by itself. The player notices it when it
    // next draws, so this call has to come before the check.
    s.draw(player, 200000, &result);
    EXPECT_TRUE(player.isDiscarded());
    RenderOperationPtr other = withArg<uint32_t>(ViewOp::kBeauty, 1);
    EXPECT_EQ(player.handleOwn(other), OpResult::kNotHandled);
}

}  // namespace
