// End to end through the render facade with the engine's own views: a camera picture with beauty
// and a filter read from a filter package, an image view over it in the image/gif pass, and an
// animated sticker whose package is read from its "config.json" and played by a frames animation.
// Everything is read back from the framebuffer the frame was rendered into.
#include <gtest/gtest.h>

#include <GLES2/gl2.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "GlTestContext.h"
#include "PngFiles.h"
#include "panel/resource/Dongtu.h"
#include "panel/resource/FilterPackageHandler.h"
#include "render/Animation.h"
#include "render/FramesAnimation.h"
#include "render/render.h"
#include "render/shader/ShaderCache.h"
#include "render/texture/RenderTarget.h"
#include "render/texture/TextureUpload.h"
#include "render/view/ImageView.h"
#include "render/view/RecordFields.h"
#include "support/TempDir.h"

namespace {
namespace render_pipeline_tests {

using namespace korva::render;
using render_test::GlTest;
using render_test::Rgba;

constexpr int kSize = 64;
constexpr uint32_t kCamera = 99;

// R and B exchanged.
const char* const kSwapFragment = R"(precision highp float;
varying vec2 textureCoordinate;
uniform sampler2D inputImageTexture;
void main() {
    vec4 c = texture2D(inputImageTexture, textureCoordinate);
    gl_FragColor = vec4(c.b, c.g, c.r, c.a);
}
)";

bool near(const uint8_t* px, Rgba c, int tolerance = 2) {
    for (int i = 0; i < 3; ++i) {
        if (std::abs(int(px[i]) - int(c[size_t(i)])) > tolerance) return false;
    }
    return true;
}

RenderOperationPtr op(uint32_t code, int64_t time = 0, uint32_t object = 0, uint32_t target = 0) {
    auto r = RenderOperation::create(code, time);
    r->setObjectId(object);
    r->setTargetId(target);
    return r;
}

void setVec3(RenderOperation& r, size_t at, float x, float y, float z) {
    r.set<float>(at, x);
    r.set<float>(at + 4, y);
    r.set<float>(at + 8, z);
}

class RenderPipelineTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        screen_.setClearColor(0x000000);
        ASSERT_TRUE(screen_.init(kSize, kSize));
        renderer_ = std::make_unique<KorvaRenderer>(kSize, kSize);
        renderer_->onChange(kSize, kSize);
        renderer_->start();
        // The camera picture: left half red, right half blue.
        std::vector<uint8_t> px(size_t(kSize) * kSize * 4);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                uint8_t* p = &px[(size_t(y) * kSize + size_t(x)) * 4];
                p[0] = x < kSize / 2 ? 255 : 0, p[1] = 0, p[2] = x < kSize / 2 ? 0 : 255, p[3] = 255;
            }
        camera_ = createTexture(kSize, kSize, px.data());
        ASSERT_NE(camera_, 0u);

        renderer_->postOperation(op(OpCode::kCreateCamView, 0, kCamera));
        auto window = op(0x0001004D, 0, 0, kCamera);
        window->set<float>(28, 1.0f);
        window->set<float>(32, 0.5f);
        renderer_->postOperation(window);
        auto texture = op(0x00010039, 0, 0, kCamera);
        texture->set<uint32_t>(28, camera_);
        renderer_->postOperation(texture);
        auto beauty = op(0x00010033, 0, 0, kCamera);
        beauty->set<uint32_t>(28, 0);
        renderer_->postOperation(beauty);
    }
    void TearDown() override {
        renderer_.reset();
        glDeleteTextures(1, &camera_);
        screen_.release();
        ShaderCache::instance().clear();
        GlTest::TearDown();
    }

    /// One frame at `now` into the screen; its pixels, bottom row first.
    std::vector<uint8_t> frame(int64_t now) {
        screen_.bind(true);
        glViewport(0, 0, kSize, kSize);
        renderer_->render(now);
        std::vector<uint8_t> px(screen_.bufferSize());
        screen_.readPixels(px.data());
        screen_.unbind();
        return px;
    }
    static const uint8_t* at(const std::vector<uint8_t>& px, int x, int y) {
        return &px[(size_t(y) * kSize + size_t(x)) * 4];
    }

    mivora::test::TempDir dir_{"render-pipeline"};
    RenderTarget screen_;
    std::unique_ptr<KorvaRenderer> renderer_;
    GLuint camera_ = 0;
};

TEST_F(RenderPipelineTest, CameraThroughAFilterPackageWithAnImageOnTop) {
    std::vector<uint8_t> px = frame(0);  // the camera view joins at the next frame
    px = frame(1);
    EXPECT_TRUE(near(at(px, 8, 32), {255, 0, 0, 255}));
    EXPECT_TRUE(near(at(px, 56, 32), {0, 0, 255, 255}));

    // A filter package whose fragment exchanges red and blue becomes the canvas's filter pass.
    std::filesystem::create_directories(dir_ / "swap");
    std::ofstream(dir_ / "swap" / "config.json")
        << R"({"name": "swap", "fragment": )" << '"' << [] {
               std::string escaped;
               for (const char* c = kSwapFragment; *c; ++c) escaped += *c == '\n' ? std::string("\\n") : std::string(1, *c);
               return escaped;
           }() << R"(", "images": []})";
    auto filter = op(OpCode::kFilterPass, 2);
    readFilterPackage((dir_ / "swap").c_str(), *filter);
    ASSERT_NE(textAt(*filter, 56), nullptr);
    renderer_->postOperation(filter);

    // A yellow picture in the middle quarter, in the image/gif pass (after the filter).
    renderer_->postOperation(op(OpCode::kImageGif, 2, 5));
    auto pixels = op(0x00010051, 2, 0, 5);
    pixels->set<int32_t>(28, 8);
    pixels->set<int32_t>(32, 8);
    ASSERT_TRUE(pixels->emplace<ImageView::Pixels>(40, std::make_unique<std::vector<uint8_t>>(
                                                           render_test::flatRgba(8, 8, 255, 255, 0, 255))));
    setVec3(*pixels, 48, 0.5f, 0.5f, 0.0f);
    setVec3(*pixels, 60, 0.25f, 0.25f, 1.0f);
    setVec3(*pixels, 76, 0.0f, 0.0f, 1.0f);
    renderer_->postOperation(pixels);
    auto display = op(OpCode::kDisplayAnimation, 2, 0, 5);
    display->setDuration(0x7FFFFFFF);
    display->set<int64_t>(AnimField::kHold, 0x7FFFFFFF);
    display->set<int32_t>(AnimField::kEasing, 1);
    renderer_->postOperation(display);

    frame(2);
    px = frame(3);
    EXPECT_TRUE(near(at(px, 4, 4), {0, 0, 255, 255}));     // red through the filter
    EXPECT_TRUE(near(at(px, 60, 60), {255, 0, 0, 255}));   // blue through the filter
    EXPECT_TRUE(near(at(px, 32, 32), {255, 255, 0, 255})); // the picture, drawn after the filter
    EXPECT_TRUE(near(at(px, 20, 20), {0, 0, 255, 255}));   // outside the picture's quarter
    EXPECT_EQ(renderer_->canvas()->chainSize(), 2u);

    // Deleting everything leaves the camera alone.
    renderer_->postOperation(op(OpCode::kDeleteAll, 4));
    frame(4);
    px = frame(5);
    EXPECT_TRUE(near(at(px, 8, 32), {255, 0, 0, 255}));   // no filter
    EXPECT_TRUE(near(at(px, 36, 32), {0, 0, 255, 255}));  // no picture
    EXPECT_EQ(renderer_->canvas()->chainSize(), 0u);
    EXPECT_EQ(renderer_->canvas()->underViews().size(), 1u);
}

TEST_F(RenderPipelineTest, AnimatedStickerPlaysTheFramesOfItsPackage) {
    const auto sticker = dir_ / "sticker";
    std::filesystem::create_directories(sticker);
    ASSERT_TRUE(render_test::writeRgbaPng(sticker / "p1.png", 4, 4, render_test::flatRgba(4, 4, 0, 255, 0, 255)));
    ASSERT_TRUE(render_test::writeRgbaPng(sticker / "p2.png", 4, 4, render_test::flatRgba(4, 4, 255, 255, 255, 255)));
    std::ofstream(sticker / "config.json") << R"({"n": "p", "du": 0.2, "x": 0.25, "y": 0.75, "w": 0.25, "h": 0.25,
        "frameArry": [{"time": 0, "pic": 1}, {"time": 0.1, "pic": 2}], "timeArry": []})";
    std::unique_ptr<Dongtu> pkg = readPasterPackageConfig(sticker.c_str());
    ASSERT_TRUE(pkg);

    // The records a preview posts for a GIF sticker: the image view, its display without end and
    // the frames animation looping over the package.
    frame(0);
    const uint32_t id = 12;
    const int64_t now = 1000;
    renderer_->postOperation(op(OpCode::kImageGif, now, id));
    auto display = op(OpCode::kDisplayAnimation, 0, 0, id);
    display->setDuration(0x7FFFFFFF);
    display->set<int64_t>(AnimField::kHold, 0x7FFFFFFF);
    display->set<int32_t>(AnimField::kEasing, 1);
    renderer_->postOperation(display);
    auto frames = op(OpCode::kFramesAnimation, now, 0, id);
    frames->setDuration(pkg->du);
    frames->set<int64_t>(AnimField::kGap, pkg->du - pkg->frameTimes.back());
    frames->set<int32_t>(AnimField::kRepeat, RepeatMode::kLoop);
    frames->set<int32_t>(AnimField::kEasing, 1);
    frames->set<int32_t>(AnimField::kFrameCache, 4);
    frames->set<int64_t>(AnimField::kPackageDuration, pkg->du);
    frames->emplace<std::vector<std::string>>(AnimField::kFramePaths, pkg->framePaths);
    frames->emplace<std::vector<int32_t>>(AnimField::kFramePics, pkg->pics);
    frames->emplace<std::vector<int64_t>>(AnimField::kFrameTimes, pkg->frameTimes);
    frames->emplace<std::vector<FrameTimeSection>>(AnimField::kFrameSections);
    setVec3(*frames, AnimField::kFramePosition, pkg->x, pkg->y, 0.0f);
    setVec3(*frames, AnimField::kFrameSize, pkg->w, pkg->h, 1.0f);
    setVec3(*frames, AnimField::kFrameAxis, 0.0f, 0.0f, 1.0f);
    renderer_->postOperation(frames);

    // The sticker sits at (0.25, 0.75) from the top left: GL pixel (16, 16). Cycles of 200 ms
    // with a gap of 100 ms start at `now` and `now` + 300 ms; the step that ends a cycle shows the
    // wrapped progress (the first frame). The image/gif pass holds its views itself, so the
    // sticker shows in the frame that creates it.
    struct Case {
        int64_t now;
        Rgba sticker;
    } cases[] = {{now, {0, 255, 0, 255}},
                 {now + 50000, {0, 255, 0, 255}},
                 {now + 150000, {255, 255, 255, 255}},
                 {now + 250000, {0, 255, 0, 255}},
                 {now + 280000, {0, 255, 0, 255}},
                 {now + 350000, {0, 255, 0, 255}},
                 {now + 450000, {255, 255, 255, 255}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.now);
        std::vector<uint8_t> px = frame(c.now);
        EXPECT_TRUE(near(at(px, 16, 16), c.sticker));
        EXPECT_TRUE(near(at(px, 48, 48), {0, 0, 255, 255}));  // elsewhere the camera
    }
}

}  // namespace render_pipeline_tests
}  // namespace
