// The exported face map: GIF stickers placed on three face points over a camera texture, read
// back from its result texture, and its refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include <mivora/native/face_map.h>

#include "PreviewFixtures.h"
#include "panel/FaceMapInterface.h"
#include "support/TempDir.h"

using mivora::test::TempDir;
using preview_test::rectangleMismatches;

namespace {

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00;
float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Drives one face map at a time over a flat green camera texture. open() makes the map and puts
// its clock on external time, so time moves only when renderAt() sets it. The tests then look
// either at the canvas view registered under the sticker's id or at the pixels of the returned
// texture.
class FaceMapTest : public render_test::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        // Green is the background expected outside the sticker, so it has to differ from the red
        // and blue the packages are filled with.
        camera = preview_test::flatTexture(8, 8, kGreen);
    }
    void TearDown() override {
        // The face map goes before the base fixture is torn down; left to the member's destructor,
        // it would outlive GlTest::TearDown().
        face.reset();
        glDeleteTextures(1, &camera);
        GlTest::TearDown();
    }
    // May be called repeatedly within a test: the old face map is destroyed before the next is
    // made. The time is set to 0 before the source is switched, so the first external reading is
    // 0.
    void open(int width, int height) {
        face.reset();
        face = std::make_unique<FaceMapInterface>(width, height);
        FaceMapAccess::clock(*face).setExternalTime(0);
        FaceMapAccess::clock(*face).setSource(PreviewAnimationClock::kExternalTime);
        width_ = width, height_ = height;
    }
    int renderAt(int64_t us) {
        FaceMapAccess::clock(*face).setExternalTime(us);
        return face->render(int(camera));
    }
    // Empty when the canvas holds no view with that id, so tests that expect a sticker to be
    // absent check the pointer itself.
    std::shared_ptr<korva::render::View3D> view(int id) {
        return FaceMapAccess::renderer(*face).canvas()->findView(uint32_t(id));
    }
    // The face map's result texture, drawn into a screen of the scene's size and read back.
    std::unique_ptr<preview_test::Screen> readBack(int texture) {
        auto screen = std::make_unique<preview_test::Screen>(width_, height_);
        korva::render::BasicView quad(0, 1);
        quad.setInputTexture(uint32_t(texture));
        screen->frame([&] { quad.render(width_, height_, 0); });
        return screen;
    }

    TempDir dir;
    GLuint camera = 0;
    std::unique_ptr<FaceMapInterface> face;
    int width_ = 0, height_ = 0;
};

TEST_F(FaceMapTest, AStickerFollowsTheFaceInTheRenderedTexture) {
    open(160, 160);
    const auto gif = dir / "gif";
    preview_test::writeGifPackage(gif, {{kRed, 0.0}}, 0.2);
    face->setTransforamMatrix(1.0f, kIdentity);
    ASSERT_EQ(face->addGif(3, gif.c_str(), 0), 0);
    renderAt(0);
    renderAt(1000);
    // Level eyes at y 0.6 (camera, y up) and the mouth below: the sticker spans the eyes.
    float points[6] = {0.3f, 0.6f, 0.7f, 0.6f, 0.5f, 0.3f};
    // The eyes are 0.7 - 0.3 = 0.4 apart, which gives the size, and their midpoint (0.5, 0.6)
    // turns into y 1 - 0.6 = 0.4 in display coordinates. On the 160-pixel scene that is a 64-pixel
    // square.
    face->setFace(3, points, 6);
    const int texture = renderAt(2000);
    ASSERT_NE(texture, 0);
    auto screen = readBack(texture);
    // Centre (0.5, 0.4) in display coordinates (y down), size 0.4 x 0.4.
    EXPECT_EQ(rectangleMismatches(*screen, 0.5f, 0.4f, 0.4f, 0.4f, kRed, kGreen), 0);

    // Another package under the same id replaces the first one on screen.
    const auto blue = dir / "blue";
    preview_test::writeGifPackage(blue, {{0x0000FF, 0.0}}, 0.2);
    ASSERT_EQ(face->addGif(3, blue.c_str(), 0), 0);
    renderAt(3000);
    face->setFace(3, points, 6);
    screen = readBack(renderAt(4000));
    EXPECT_EQ(rectangleMismatches(*screen, 0.5f, 0.4f, 0.4f, 0.4f, 0x0000FF, kGreen), 0);
}

TEST_F(FaceMapTest, StickersArePlacedOnThreeFacePoints) {
    for (const preview_test::PlacementCase& c : preview_test::kPlacements) {
        SCOPED_TRACE(c.name);
        // The aspect is width over height: 0.5 would give a 64 x 128 scene.
        open(64, int(std::lround(64 / c.aspect)));
        const auto gif = dir / c.name;
        preview_test::writeGifPackage(gif, {{kRed, 0.0}}, 0.2, c.package);
        ASSERT_EQ(face->addGif(5, gif.c_str(), 0), 0);
        face->setTransforamMatrix(c.aspect, kIdentity);
        renderAt(0);
        renderAt(1000);
        std::vector<float> points = c.points;
        face->setFace(5, points.data(), int(points.size()));
        renderAt(2000);
        auto v = view(5);
        ASSERT_TRUE(v);
        // Positions are compared in the range -1 to 1 with y up: a display point (0.5, 0.4)
        // becomes (0, 0.2). A hidden sticker is expected at display (0, 0), which is (-1, 1), and
        // its angle is not compared.
        const float x = c.hidden ? 0.0f : c.x, y = c.hidden ? 0.0f : c.y;
        EXPECT_NEAR(v->position()[0], 2 * x - 1, 1e-4f);
        EXPECT_NEAR(v->position()[1], 1 - 2 * y, 1e-4f);
        EXPECT_NEAR(v->size()[0], c.w, 1e-4f);
        EXPECT_NEAR(v->size()[1], c.h, 1e-4f);
        if (!c.hidden) {
            EXPECT_NEAR(v->angle(), c.rotate, 1e-4f);
        }
    }
}

TEST_F(FaceMapTest, WithoutAUsableTransformTheStickerIsHidden) {
    open(64, 64);
    const auto gif = dir / "gif";
    preview_test::writeGifPackage(gif, {{kRed, 0.0}}, 0.2);
    ASSERT_EQ(face->addGif(5, gif.c_str(), 0), 0);
    renderAt(0);
    float points[6] = {0.4f, 0.6f, 0.6f, 0.6f, 0.5f, 0.4f};
    // The second row is all zero, so y is lost and the matrix has no inverse.
    float singular[16] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float flat[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};  // z collapsed: finite, but singular
    struct Case {
        const char* name;
        bool set;  // call setTransforamMatrix with `matrix`
        float* matrix;
    };
    // The cases share one face map, so the one without any transform has to run first.
    for (const Case& c : {Case{"before any transform", false, nullptr}, Case{"null matrix refused", true, nullptr},
                          Case{"singular", true, singular}, Case{"z collapsed", true, flat}}) {
        SCOPED_TRACE(c.name);
        // Gives the sticker a visible place and size before each case, so the hidden state checked
        // below must come from this round's calls and not be left over from the round before.
        face->setPosition(5, 0.5f, 0.5f);
        face->setSize(5, 0.3f, 0.3f);
        if (c.set) face->setTransforamMatrix(1.0f, c.matrix);
        face->setFace(5, points, 6);
        renderAt(1000);
        EXPECT_FLOAT_EQ(view(5)->position()[0], -1.0f);
        EXPECT_FLOAT_EQ(view(5)->size()[0], 0.0f);
    }
    // A usable transform places it again.
    face->setTransforamMatrix(1.0f, kIdentity);
    face->setFace(5, points, 6);
    renderAt(2000);
    // The eyes are 0.6 - 0.4 = 0.2 apart.
    EXPECT_NEAR(view(5)->size()[0], 0.2f, 1e-4f);
}

TEST_F(FaceMapTest, BadPackagesAndPointsAreRefused) {
    open(64, 64);
    const auto noConfig = dir / "empty";
    std::filesystem::create_directories(noConfig);
    EXPECT_EQ(face->addGif(1, nullptr, 0), -1);
    EXPECT_EQ(face->addGif(2, (dir / "missing").c_str(), 0), -1);
    EXPECT_EQ(face->addGif(3, noConfig.c_str(), 0), -1);
    renderAt(0);
    renderAt(1000);
    // A refused package leaves neither a view on the canvas nor a sticker entry, even after two
    // frames.
    for (int id : {1, 2, 3}) {
        EXPECT_FALSE(view(id)) << id;
        EXPECT_EQ(FaceMapAccess::sticker(*face, id), nullptr) << id;
    }

    const auto gif = dir / "gif";
    preview_test::writeGifPackage(gif, {{kRed, 0.0}}, 0.2);
    ASSERT_EQ(face->addGif(4, gif.c_str(), 0), 0);
    face->setTransforamMatrix(1.0f, kIdentity);
    float points[6] = {0.4f, 0.6f, 0.6f, 0.6f, 0.5f, 0.4f};
    face->setFace(4, points, 6);
    renderAt(2000);
    const auto placed = view(4)->position();
    // These eyes are centred on x 0.15 rather than 0.5, so accepting any of the three calls below
    // would show as a changed position.
    float far[6] = {0.1f, 0.1f, 0.2f, 0.1f, 0.15f, 0.05f};
    face->setFace(4, nullptr, 6);
    face->setFace(4, far, 5);
    face->setFace(4, far, 0);
    renderAt(3000);
    EXPECT_EQ(view(4)->position(), placed);

    face->deleteGif(4);
    renderAt(4000);
    renderAt(5000);
    EXPECT_FALSE(view(4));
    // Deleting takes the view off the canvas, but the entry for the id stays, unlike the ids
    // refused above, which never got one.
    EXPECT_NE(FaceMapAccess::sticker(*face, 4), nullptr);
}

}  // namespace
