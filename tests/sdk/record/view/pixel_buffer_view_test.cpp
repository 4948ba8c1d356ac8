// The on-screen view: what its layer presents for known pictures (read back from the layer),
// frames that must be skipped, reset, and destroy against a view thread held in its set-up while
// the main queue is not drained. Plus the shader helpers' failure reports.
#include <gtest/gtest.h>

#include <GLES2/gl2.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <future>
#include <vector>

#include "platform/dispatch/Dispatch.h"
#include "platform/gl/GlContext.h"
#include "platform/gl/GlLayer.h"
#include "platform/media/PixelBuffer.h"
#include "platform/ui/Render.h"
#include "sdk/record/MivoraOpenGLPixelBufferView.h"
#include "sdk/record/ShaderUtilities.h"
#include "support/LogCapture.h"

using platform::gl::GlLayer;
using platform::media::PixelBuffer;

namespace {

using Rgb = std::array<uint8_t, 3>;
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kBlue{0, 0, 255};
constexpr Rgb kYellow{255, 255, 0};

// A BGRA buffer whose pixel (x, y) has colour(x, y); row 0 is the buffer's first row.
std::shared_ptr<PixelBuffer> bgraBuffer(uint32_t w, uint32_t h, const std::function<Rgb(uint32_t, uint32_t)>& colour) {
    auto b = PixelBuffer::create(w, h, platform::media::kPixelFormatBGRA);
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* row = b->baseAddress() + y * b->bytesPerRow();
        for (uint32_t x = 0; x < w; ++x) {
            const Rgb c = colour(x, y);
            row[x * 4 + 0] = c[2];
            row[x * 4 + 1] = c[1];
            row[x * 4 + 2] = c[0];
            row[x * 4 + 3] = 255;
        }
    }
    return b;
}

Rgb pixel(const GlLayer::Frame& f, int x, int y) {
    const uint8_t* p = f.rgba.data() + (size_t(y) * size_t(f.width) + size_t(x)) * 4;
    return {p[0], p[1], p[2]};
}

bool near(Rgb a, Rgb b) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(int(a[i]) - int(b[i])) > 8) return false;
    return true;
}

// Shows `buffer` and returns the frame presented for it.
GlLayer::Frame show(MivoraOpenGLPixelBufferView& view, std::shared_ptr<PixelBuffer> buffer) {
    auto layer = view.layer();
    const uint64_t seen = layer->presentCount();
    view.displayPixelBuffer(std::move(buffer));
    EXPECT_TRUE(layer->waitForPresent(seen, std::chrono::seconds(30)));
    return layer->presentedFrame();
}

// Whether thread `tid` of this process still exists.
bool threadAlive(pid_t tid) { return std::filesystem::exists("/proc/self/task/" + std::to_string(tid)); }

bool has(const mivora_test::LogCapture& log, const std::string& part) {
    return log.text().find(part) != std::string::npos;
}

constexpr platform::ui::Rect kPhone{{0, 0}, {375, 667}};

}  // namespace

TEST(PixelBufferView, SquarePictureFillsThePortraitViewCroppingItsSides) {
    auto view = MivoraOpenGLPixelBufferView::create(kPhone);
    ASSERT_NE(view->layer(), nullptr);
    EXPECT_EQ(view->layer()->width(), 375);
    EXPECT_EQ(view->layer()->height(), 667);
    // sw = 375 / (720 * 667/720) = 0.5622: the view shows buffer columns 157.6 .. 562.4.
    const auto f = show(*view, bgraBuffer(720, 720, [](uint32_t x, uint32_t) { return x < 180 ? kRed : kGreen; }));
    ASSERT_EQ(f.width, 375);
    ASSERT_EQ(f.height, 667);
    for (int y : {0, 333, 666}) {
        for (int x = 0; x < 20; ++x) EXPECT_TRUE(near(pixel(f, x, y), kRed)) << x << "," << y;
        for (int x = 21; x < 375; ++x) EXPECT_TRUE(near(pixel(f, x, y), kGreen)) << x << "," << y;
    }
}

TEST(PixelBufferView, BufferRowZeroIsPresentedAtTheBottom) {
    auto view = MivoraOpenGLPixelBufferView::create(kPhone);
    // 720 x 1280 in 375 x 667: almost no crop.
    const auto f = show(*view, bgraBuffer(720, 1280, [](uint32_t, uint32_t y) { return y < 640 ? kBlue : kYellow; }));
    EXPECT_TRUE(near(pixel(f, 187, 666), kBlue));
    EXPECT_TRUE(near(pixel(f, 187, 340), kBlue));
    EXPECT_TRUE(near(pixel(f, 187, 326), kYellow));
    EXPECT_TRUE(near(pixel(f, 187, 0), kYellow));
}

TEST(PixelBufferView, TheViewTreeShowsThePresentedFrame) {
    auto root = std::make_shared<platform::ui::View>(platform::ui::Rect{{0, 0}, {100, 100}});
    auto view = MivoraOpenGLPixelBufferView::create({{20, 20}, {50, 60}});
    root->addSubview(view);
    // Top half blue, bottom half yellow (row 0 is the bottom).
    show(*view, bgraBuffer(50, 60, [](uint32_t, uint32_t y) { return y < 30 ? kYellow : kBlue; }));
    const auto p = platform::ui::renderPicture(*root, 2);
    ASSERT_EQ(p.width, 200);
    auto at = [&](int x, int y) {
        const uint32_t w = p.pixel(x * 2, y * 2);
        return Rgb{uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
    };
    EXPECT_TRUE(near(at(45, 30), kBlue));
    EXPECT_TRUE(near(at(45, 70), kYellow));
    EXPECT_EQ(p.pixel(10, 10) >> 24, 0u) << "outside the view: nothing";
    view->destroy();
}

// The drawing objects are made by the first frame, kept for the next, let go by reset and made
// again by the frame after it, and again for a new size.
TEST(PixelBufferView, DrawsAgainAfterResetAndFollowsANewSize) {
    auto view = MivoraOpenGLPixelBufferView::create(kPhone);
    auto makings = std::make_shared<std::atomic<int>>(0);
    view->setInitializeSeamForTesting([makings] { ++*makings; });
    show(*view, bgraBuffer(64, 64, [](uint32_t, uint32_t) { return kRed; }));
    show(*view, bgraBuffer(64, 64, [](uint32_t, uint32_t) { return kRed; }));
    EXPECT_EQ(makings->load(), 1);
    view->reset();
    auto f = show(*view, bgraBuffer(64, 64, [](uint32_t, uint32_t) { return kBlue; }));
    EXPECT_TRUE(near(pixel(f, 10, 10), kBlue));
    EXPECT_EQ(makings->load(), 2);

    view->setFrame({{0, 0}, {200, 100}});
    ASSERT_EQ(view->layer()->width(), 200);
    f = show(*view, bgraBuffer(64, 64, [](uint32_t, uint32_t) { return kGreen; }));
    EXPECT_EQ(f.width, 200);
    EXPECT_EQ(f.height, 100);
    EXPECT_TRUE(near(pixel(f, 199, 99), kGreen));
    EXPECT_EQ(makings->load(), 3);
}

TEST(PixelBufferView, SkipsFramesItCannotDrawAndIgnoresCallsAfterDestroy) {
    mivora_test::LogCapture log;
    auto view = MivoraOpenGLPixelBufferView::create(kPhone);
    auto layer = view->layer();
    view->displayPixelBuffer(nullptr);
    view->displayPixelBuffer(PixelBuffer::create(64, 64, platform::media::kPixelFormatI420));
    view->waitForQueuedWork();  // a newer picture would replace it before it is tried
    // A good frame after them still draws, and is the first presented.
    show(*view, bgraBuffer(64, 64, [](uint32_t, uint32_t) { return kRed; }));
    EXPECT_EQ(layer->presentCount(), 1u);
    EXPECT_TRUE(has(log, "NULL pixel buffer"));
    EXPECT_TRUE(has(log, "CVOpenGLESTextureCacheCreateTextureFromImage failed (error: -6683)"));

    view->destroy();
    view->displayPixelBuffer(bgraBuffer(64, 64, [](uint32_t, uint32_t) { return kRed; }));
    view->reset();
    view->flushPixelBufferCache();
    view->destroy();
    EXPECT_EQ(layer->presentCount(), 1u);
}

// Pictures that arrive while a drawing is under way replace one another: only the newest waits,
// the superseded ones are let go at once (back to their pool), and the newest is drawn next.
TEST(PixelBufferView, AStalledDisplayKeepsOnlyTheNewestPendingPicture) {
    auto view = MivoraOpenGLPixelBufferView::create(kPhone);
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    view->setInitializeSeamForTesting([&entered, released] {
        entered.set_value();
        released.wait();
    });
    auto layer = view->layer();
    const Rgb colours[] = {kRed, kGreen, kBlue, kYellow};
    std::vector<std::weak_ptr<PixelBuffer>> sent;
    for (const Rgb& c : colours) {
        auto b = bgraBuffer(64, 64, [c](uint32_t, uint32_t) { return c; });
        sent.push_back(b);
        view->displayPixelBuffer(std::move(b));
        if (sent.size() == 1) entered.get_future().wait();  // the first is being drawn, held
    }
    EXPECT_FALSE(sent[0].expired()) << "the picture being drawn";
    EXPECT_TRUE(sent[1].expired());
    EXPECT_TRUE(sent[2].expired());
    EXPECT_FALSE(sent[3].expired()) << "the newest waits for its drawing";
    view->setInitializeSeamForTesting(nullptr);
    release.set_value();
    view->waitForQueuedWork();
    EXPECT_EQ(layer->presentCount(), 2u);
    const GlLayer::Frame f = layer->presentedFrame();
    EXPECT_TRUE(near(pixel(f, f.width / 2, f.height / 2), kYellow));
    EXPECT_TRUE(sent[0].expired());
    EXPECT_TRUE(sent[3].expired());
}

TEST(PixelBufferView, ZeroSizeViewDrawsNothing) {
    mivora_test::LogCapture log;
    auto view = MivoraOpenGLPixelBufferView::create({{0, 0}, {0, 0}});
    EXPECT_EQ(view->layer(), nullptr);
    std::promise<void> tried;
    view->setInitializeSeamForTesting([&tried] { tried.set_value(); });
    view->displayPixelBuffer(bgraBuffer(64, 64, [](uint32_t, uint32_t) { return kRed; }));
    tried.get_future().wait();
    view->destroy();  // the queued frame has finished on the thread
    EXPECT_TRUE(has(log, "Problem initializing OpenGL buffers."));
}

TEST(PixelBufferView, DestroyDuringFirstSetUpReturnsWithoutTheMainQueue) {
    platform::dispatch::drainMain();  // this thread is the main thread from here on
    auto view = MivoraOpenGLPixelBufferView::create(kPhone);
    std::promise<pid_t> entered;
    std::promise<void> closing;
    std::shared_future<void> closingSeen = closing.get_future().share();
    view->setInitializeSeamForTesting([&entered, closingSeen] {
        entered.set_value(gettid());
        closingSeen.wait();
    });
    // Main-queue work that is never drained here.
    bool drained = false;
    platform::dispatch::mainAsync([&drained] { drained = true; });
    view->displayPixelBuffer(bgraBuffer(64, 64, [](uint32_t, uint32_t) { return kRed; }));
    const pid_t viewThread = entered.get_future().get();
    ASSERT_TRUE(threadAlive(viewThread));

    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    closing.set_value();
    std::thread([view, done] {
        view->destroy();
        done->set_value();
    }).detach();
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "destroy did not return";
    EXPECT_FALSE(threadAlive(viewThread)) << "the view thread outlived destroy";
    EXPECT_FALSE(drained);
    platform::dispatch::drainMain();
}

TEST(ShaderHelpers, ReportFailuresAndLeaveNothingBehind) {
    auto context = platform::gl::GlContext::create();
    ASSERT_NE(context, nullptr);
    platform::gl::ScopedCurrent current(*context);
    ASSERT_TRUE(current.ok());
    mivora_test::LogCapture log;
    const char* vert = "attribute vec4 position; void main() { gl_Position = position; }";
    const char* goodFrag = "uniform lowp vec4 tint; void main() { gl_FragColor = tint; }";
    const char* badFrag = "void main() { gl_FragColor = missing; }";
    const GLchar* attribs[] = {"position", ""};
    const GLint locations[] = {0, 1};
    const GLchar* uniforms[] = {"", "tint"};

    GLint found[2] = {-7, -7};
    GLuint program = 0;
    ASSERT_NE(glueCreateProgram(vert, goodFrag, 2, attribs, locations, 2, uniforms, found, &program), 0);
    EXPECT_NE(program, 0u);
    EXPECT_EQ(found[0], -7) << "an empty uniform name is skipped";
    EXPECT_EQ(found[1], glGetUniformLocation(program, "tint"));
    EXPECT_GE(found[1], 0);
    EXPECT_EQ(glGetAttribLocation(program, "position"), 0);
    EXPECT_NE(glueValidateProgram(program), 0);
    glDeleteProgram(program);

    GLuint failed = 12345;
    EXPECT_EQ(glueCreateProgram(vert, badFrag, 2, attribs, locations, 0, nullptr, nullptr, &failed), 0);
    EXPECT_EQ(failed, 12345u) << "no program is stored on failure";
    EXPECT_TRUE(has(log, "Failed to compile shader:"));
    EXPECT_TRUE(has(log, badFrag));
    // Nothing of the failed build is left: no program or shader names in use below the next one.
    const GLuint next = glCreateProgram();
    for (GLuint n = 1; n < next; ++n) EXPECT_FALSE(glIsProgram(n) || glIsShader(n)) << n;
    glDeleteProgram(next);

    // A program whose shaders were never attached does not link.
    const GLuint empty = glCreateProgram();
    EXPECT_EQ(glueLinkProgram(empty), 0);
    EXPECT_TRUE(has(log, "Failed to link program " + std::to_string(empty)));
    glDeleteProgram(empty);
}
