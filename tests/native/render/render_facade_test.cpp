// The render facade: construction and logs, posting from other threads while a frame renders,
// the process-wide real-time flag shared by facades, and the shader cache emptied at the end.
#include <gtest/gtest.h>

#include <GLES2/gl2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "CanvasTestViews.h"
#include "GlTestContext.h"
#include "render/RenderFlags.h"
#include "render/render.h"
#include "render/shader/ShaderCache.h"
#include "support/LogCapture.h"

namespace {
namespace render_facade_tests {

using namespace korva::render;
using render_test::GlTest;

/// The kit's log lines written while `fn` runs.
std::string captureLog(const std::function<void()>& fn) {
    mivora_test::LogCapture capture;
    fn();
    return capture.text();
}

/// Views whose camera view is a red underlay, logging the records it handles at `clock`.
ViewFactory redCameraFactory(const std::shared_ptr<canvas_test::ViewLog>& log, const int64_t* clock) {
    ViewFactory factory;
    factory.camView = [log, clock](uint32_t id) {
        return std::make_shared<canvas_test::ColourView>(id, canvas_test::Rgba{255, 0, 0, 255}, true, log, clock);
    };
    return factory;
}

class RenderFacadeTest : public GlTest {
protected:
    void TearDown() override {
        ShaderCache::instance().clear();
        setRealTimeOutput(true);
        GlTest::TearDown();
    }
};

TEST_F(RenderFacadeTest, ConstructionSizesTheCanvasAndLogs) {
    std::unique_ptr<KorvaRenderer> r;
    std::string out = captureLog([&] { r = std::make_unique<KorvaRenderer>(720, 1280); });
    EXPECT_NE(out.find("render init w 720 h 1280\n"), std::string::npos) << out;
    ASSERT_NE(r->canvas(), nullptr);
    EXPECT_EQ(r->canvas()->width(), 720);
    EXPECT_EQ(r->canvas()->height(), 1280);
    out = captureLog([&] { r->onChange(360, 640); });
    EXPECT_NE(out.find("render onChange w 360 h 640\n"), std::string::npos) << out;
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 360);
    EXPECT_EQ(viewport[3], 640);

    RenderOperationPtr record = RenderOperation::create(0x12345678);
    EXPECT_EQ(r->postOperation(record), 0);
    EXPECT_EQ(record, nullptr);  // taken
}

TEST_F(RenderFacadeTest, DestructionEmptiesTheThreadsShaderCache) {
    {
        // A scene smaller than the display is copied to it by the default view.
        KorvaRenderer r(16, 16);
        r.onChange(32, 32);
        RenderTarget screen;
        ASSERT_TRUE(screen.init(32, 32));
        screen.bind(true);
        r.render(0);  // the default view builds "pBasic"
        screen.unbind();
        EXPECT_GE(ShaderCache::instance().builtCount(), 1u);
    }
    EXPECT_EQ(ShaderCache::instance().builtCount(), 0u);
}

// Two facades on one thread share its programs: the one that goes first leaves them to the other,
// whose views keep drawing with them; the last one empties the cache.
TEST_F(RenderFacadeTest, TheLastFacadeOnAThreadEmptiesItsShaderCache) {
    auto log = std::make_shared<canvas_test::ViewLog>();
    int64_t clock = 0;
    const ViewFactory factory = redCameraFactory(log, &clock);
    RenderTarget screen;
    ASSERT_TRUE(screen.init(32, 32));
    screen.bind(true);
    // Scenes smaller than the display: their default views copy them with "pBasic".
    auto survivor = std::make_unique<KorvaRenderer>(16, 16, factory);
    survivor->onChange(32, 32);
    auto create = RenderOperation::create(OpCode::kCreateCamView);
    create->setObjectId(1);
    survivor->postOperation(create);
    survivor->render(0);  // its default view keeps "pBasic"
    {
        KorvaRenderer other(16, 16);
        other.onChange(32, 32);
        other.render(0);
    }
    EXPECT_GE(ShaderCache::instance().builtCount(), 1u);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    survivor->onChange(32, 32);
    survivor->render(1);
    EXPECT_EQ(render_test::pixelAt(16, 16), (render_test::Rgba{255, 0, 0, 255}));
    survivor.reset();
    EXPECT_EQ(ShaderCache::instance().builtCount(), 0u);
    screen.unbind();
}

TEST_F(RenderFacadeTest, PostingNeverWaitsForAFrameInProgress) {
    // The frame's texture hook holds the frame open until another thread has posted its records;
    // a post that waited for the frame would never get there.
    auto log = std::make_shared<canvas_test::ViewLog>();
    int64_t clock = 0;
    const ViewFactory factory = redCameraFactory(log, &clock);
    KorvaRenderer r(32, 32, factory);
    r.onChange(32, 32);
    auto create = RenderOperation::create(OpCode::kCreateCamView);
    create->setObjectId(1);
    r.postOperation(create);

    constexpr int kRecords = 500;
    std::mutex m;
    std::condition_variable cv;
    bool posted = false;
    std::atomic<bool> inFrame{false};
    bool hookSawPosts = false;
    r.setTextureCallback([&](uint32_t texture, int32_t, int32_t) {
        if (clock != 1) return texture;
        inFrame = true;
        std::unique_lock<std::mutex> lock(m);
        hookSawPosts = cv.wait_for(lock, std::chrono::seconds(20), [&] { return posted; });
        return texture;
    });
    std::thread poster([&] {
        while (!inFrame) std::this_thread::yield();
        for (int i = 0; i < kRecords; ++i) {
            auto op = RenderOperation::create(0x00010039, 0);
            op->setTargetId(1);
            EXPECT_EQ(r.postOperation(op), 0);
        }
        std::lock_guard<std::mutex> lock(m);
        posted = true;
        cv.notify_all();
    });

    RenderTarget screen;
    ASSERT_TRUE(screen.init(32, 32));
    screen.bind(true);
    clock = 0;
    r.render(0);
    clock = 1;
    r.render(1);  // held open by the hook until the posts are done
    clock = 2;
    r.render(2);
    screen.unbind();
    poster.join();
    EXPECT_TRUE(hookSawPosts);
    EXPECT_EQ(log->handled.size(), size_t(kRecords));
    for (const auto& h : log->handled) EXPECT_EQ(h.second, 2);
}

TEST_F(RenderFacadeTest, OutputOperationsDriveTheSharedRealTimeFlag) {
    KorvaRenderer a(16, 16);
    KorvaRenderer b(16, 16);
    EXPECT_TRUE(realTimeOutput());  // before any attach, frames that are not ready are skipped
    int target = 0;
    a.attachOutput(&target);
    EXPECT_FALSE(realTimeOutput());
    EXPECT_EQ(a.attachedOutput(), &target);
    b.detachOutput();  // the other facade's operation decides now
    EXPECT_TRUE(realTimeOutput());
    EXPECT_EQ(a.attachedOutput(), &target);
    b.attachOutput(&target);
    EXPECT_FALSE(realTimeOutput());
    a.suspendOutput();
    EXPECT_TRUE(realTimeOutput());
    a.detachOutput();
    EXPECT_EQ(a.attachedOutput(), nullptr);
    EXPECT_TRUE(realTimeOutput());
}

}  // namespace render_facade_tests
}  // namespace
