/*
 * Tests contexts made without a window, and layers whose presented picture is read back on the
 * CPU. The context tests make a context current, clear a small texture-backed framebuffer and read
 * pixels back, so a wrong binding shows up as a wrong colour. Which context is current is
 * per-thread state, so the tests cover nesting, destruction, a thread that ends and two threads at
 * once. The layer test needs a current context first, then a bound renderbuffer, storage from the
 * layer, drawing and a present, after which it checks the frame copy and the present count.
 */
#include <gtest/gtest.h>

#include <GLES2/gl2.h>

#include <array>
#include <atomic>
#include <barrier>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/gl/GlContext.h"
#include "platform/gl/GlLayer.h"

using platform::gl::GlContext;
using platform::gl::GlLayer;
using platform::gl::GlWorkGuard;
using platform::gl::ScopedCurrent;

namespace {

// A framebuffer with one RGBA texture, for drawing checks.
struct Fbo {
    GLuint fbo = 0, tex = 0;
    // Needs a current context. Both the texture and the framebuffer stay bound on return, so the
    // caller can clear and read back without binding anything.
    Fbo(int w, int h) {
        glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
        glViewport(0, 0, w, h);
    }
    ~Fbo() {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo);
        glDeleteTextures(1, &tex);
    }
};

// Reads from whichever framebuffer is bound, with y counted from the bottom. A read that raises a
// GL error leaves the array as it was, so the result is then all zeros.
std::array<uint8_t, 4> pixelAt(int x, int y) {
    std::array<uint8_t, 4> px{};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px;
}

}  // namespace

TEST(GlContext, CreatesAnEs2ContextWithoutDisplayOrSurface) {
    auto ctx = GlContext::create();
    ASSERT_TRUE(ctx) << GlContext::lastError();
    EXPECT_FALSE(ctx->isCurrent());
    ASSERT_TRUE(ctx->makeCurrent()) << GlContext::lastError();
    EXPECT_TRUE(ctx->isCurrent());
    EXPECT_EQ(GlContext::current(), ctx.get());

    // glGetString gives null when no context is current, so this also shows that makeCurrent
    // reached GL itself and not just the wrapper's own record.
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(std::strncmp(version, "OpenGL ES", 9), 0) << version;

    Fbo fbo(8, 8);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    auto px = pixelAt(3, 3);
    EXPECT_EQ(px, (std::array<uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    EXPECT_TRUE(GlContext::clearCurrent());
    EXPECT_EQ(GlContext::current(), nullptr);
    EXPECT_FALSE(ctx->isCurrent());
}

TEST(GlContext, ScopedCurrentRestoresThePreviousContext) {
    auto a = GlContext::create();
    auto b = GlContext::create();
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->makeCurrent());
    {
        ScopedCurrent guard(*b);
        ASSERT_TRUE(guard.ok());
        EXPECT_TRUE(b->isCurrent());
        EXPECT_FALSE(a->isCurrent());
    }
    EXPECT_TRUE(a->isCurrent());
    // The second guard starts with nothing current, so its end must restore "none" rather than
    // leave its own context bound.
    GlContext::clearCurrent();
    {
        ScopedCurrent guard(*a);
        EXPECT_TRUE(a->isCurrent());
    }
    EXPECT_EQ(GlContext::current(), nullptr);
}

TEST(GlContext, DestroyingTheCurrentContextLeavesTheThreadWithNone) {
    auto ctx = GlContext::create();
    ASSERT_TRUE(ctx && ctx->makeCurrent());
    ctx.reset();
    EXPECT_EQ(GlContext::current(), nullptr);
    // A fresh context works afterwards on the same thread.
    auto again = GlContext::create();
    ASSERT_TRUE(again && again->makeCurrent());
    EXPECT_NE(glGetString(GL_RENDERER), nullptr);
}

TEST(GlContext, AContextLeftCurrentByAnEndedThreadCanBeDestroyedAndReused) {
    auto ctx = GlContext::create();
    ASSERT_TRUE(ctx);
    // A failed ASSERT inside the lambda returns from the lambda only; the join below still runs
    // and the failure is still recorded.
    std::thread t([&] { ASSERT_TRUE(ctx->makeCurrent()); });
    t.join();
    // The ended thread let go of it, so this thread can take it over.
    ASSERT_TRUE(ctx->makeCurrent()) << GlContext::lastError();
    Fbo fbo(2, 2);
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(pixelAt(0, 0)[1], 255);
}

// Two threads, each with its own context, take turns: every round each clears to a colour of its
// own and of that round, and reads it back only after the other thread's clear (a barrier between
// the two stretches); neither ever sees the other's colour or an earlier round's. Each stretch of GL
// calls holds the GL guard, as the kit's threads do (the software rasteriser's contexts share one
// screen), so the calls themselves never run at once: their stretches interleave.
TEST(GlContext, TwoThreadsWhoseStretchesInterleaveKeepTheirOwnContexts) {
    constexpr int kRounds = 50;
    // Both workers must make the same sequence of arrivals, two per round and one at the end, or
    // one would wait for a partner that never comes.
    std::barrier sync(2);
    std::atomic<int> mismatches{0};
    std::atomic<int> failures{0};
    auto worker = [&](int side) {
        auto ctx = GlContext::create();
        if (!ctx || !ctx->makeCurrent()) {
            ++failures;
            // Dropping out lowers the expected count for later phases, so the other worker carries
            // on alone instead of blocking forever.
            sync.arrive_and_drop();
            return;
        }
        // Held in an optional so that creation and deletion can each sit inside a guarded stretch
        // while the context is still current.
        std::optional<Fbo> fbo;
        {
            GlWorkGuard gl;
            fbo.emplace(16, 16);
        }
        for (int i = 0; i < kRounds; ++i) {
            // Over rounds 0 to 49, high runs from 255 down to 206 and low from 0 up to 196, so
            // neither wraps. In round 1 side 0 clears to (254, 4, 0) and side 1 to (0, 4, 254):
            // red and blue tell the sides apart, and high and low both change every round.
            const uint8_t high = uint8_t(255 - i), low = uint8_t(4 * i);
            const std::array<uint8_t, 3> colour = side == 0 ? std::array<uint8_t, 3>{high, low, 0}
                                                            : std::array<uint8_t, 3>{0, low, high};
            // Waited on outside the guard: a thread holding it here would keep the other from
            // finishing its GL calls and arriving.
            sync.arrive_and_wait();
            {
                GlWorkGuard gl;
                glClearColor(colour[0] / 255.0f, colour[1] / 255.0f, colour[2] / 255.0f, 1.0f);
                glClear(GL_COLOR_BUFFER_BIT);
            }
            sync.arrive_and_wait();  // both have cleared: each read-back follows the other's clear
            std::vector<uint8_t> px(16 * 16 * 4);
            {
                GlWorkGuard gl;
                glReadPixels(0, 0, 16, 16, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
            }
            for (size_t p = 0; p < px.size(); p += 4) {
                if (px[p] != colour[0] || px[p + 1] != colour[1] || px[p + 2] != colour[2]) {
                    ++mismatches;
                    // Counts a bad round once per side however many pixels are wrong, so the total
                    // is at most 100.
                    break;
                }
            }
        }
        {
            GlWorkGuard gl;
            fbo.reset();
        }
        sync.arrive_and_drop();
    };
    std::thread a(worker, 0);
    std::thread b(worker, 1);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(GlLayer, RejectsAbsurdSizes) {
    EXPECT_FALSE(GlLayer::create(0, 10));
    EXPECT_FALSE(GlLayer::create(10, -1));
    EXPECT_FALSE(GlLayer::create(100000, 10));
    EXPECT_TRUE(GlLayer::create(1, 1));
}

TEST(GlLayer, PresentShowsTheRenderbufferTopRowFirst) {
    auto ctx = GlContext::create();
    ASSERT_TRUE(ctx && ctx->makeCurrent());
    auto layer = GlLayer::create(4, 6);
    ASSERT_TRUE(layer);

    GLuint fbo = 0, rb = 0;
    glGenFramebuffers(1, &fbo);
    glGenRenderbuffers(1, &rb);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glBindRenderbuffer(GL_RENDERBUFFER, rb);
    // The renderbuffer has to be bound before this call, which is given no name; the size queries
    // below confirm that the bound one received the layer's 4 by 6 storage.
    ASSERT_TRUE(layer->allocateStorage());
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    GLint w = 0, h = 0;
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &w);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &h);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 6);

    glViewport(0, 0, 4, 6);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // GL's lowest two rows are the picture's bottom rows.
    glEnable(GL_SCISSOR_TEST);
    // glClear ignores the viewport but obeys the scissor box, so only GL rows 0 and 1 turn yellow
    // and the other four stay blue.
    glScissor(0, 0, 4, 2);
    glClearColor(1, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);

    EXPECT_EQ(layer->presentCount(), 0u);
    EXPECT_TRUE(layer->presentedFrame().rgba.empty());
    // Read before the viewer starts, so a present that lands before the viewer begins to wait
    // still counts as newer than this value.
    uint64_t seen = layer->presentCount();
    std::thread viewer([&] { EXPECT_TRUE(layer->waitForPresent(seen, std::chrono::seconds(30))); });
    ASSERT_TRUE(layer->present());
    viewer.join();

    GlLayer::Frame frame = layer->presentedFrame();
    ASSERT_EQ(frame.width, 4);
    ASSERT_EQ(frame.height, 6);
    ASSERT_EQ(frame.rgba.size(), 4u * 6u * 4u);
    auto at = [&](int x, int y) {
        // Rows are tightly packed, 4 pixels of 4 bytes, top row first: at(0, 4) starts at byte (4
        // * 4 + 0) * 4 = 64. GL row g lands in frame row 5 - g, so the yellow rows 0 and 1 are
        // expected at y = 5 and 4.
        const uint8_t* p = &frame.rgba[(static_cast<size_t>(y) * 4 + x) * 4];
        return std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(at(0, 0), (std::array<uint8_t, 4>{0, 0, 255, 255}));
    EXPECT_EQ(at(3, 3), (std::array<uint8_t, 4>{0, 0, 255, 255}));
    EXPECT_EQ(at(0, 4), (std::array<uint8_t, 4>{255, 255, 0, 255}));
    EXPECT_EQ(at(3, 5), (std::array<uint8_t, 4>{255, 255, 0, 255}));
    EXPECT_EQ(layer->presentCount(), 1u);

    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteRenderbuffers(1, &rb);
}
