// A GL context made current on the test thread for the whole test program, and small helpers
// for reading pixels back.
#pragma once

#include <gtest/gtest.h>

#include <GLES2/gl2.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gl/GlContext.h"

namespace render_test {

using Rgba = std::array<uint8_t, 4>;

/// Base fixture: every test runs with a current ES2 context on the calling thread.
class GlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!context()) {
            context() = platform::gl::GlContext::create();
        }
        ASSERT_TRUE(context()) << platform::gl::GlContext::lastError();
        ASSERT_TRUE(context()->makeCurrent()) << platform::gl::GlContext::lastError();
    }
    void SetUp() override {
        ASSERT_TRUE(context() && context()->isCurrent());
        while (glGetError() != GL_NO_ERROR) {
        }
    }
    void TearDown() override { EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)); }

    static std::unique_ptr<platform::gl::GlContext>& context() {
        static std::unique_ptr<platform::gl::GlContext> ctx;
        return ctx;
    }
};

/// Reads the bound framebuffer's pixel at GL coordinates (x, y), origin bottom left.
inline Rgba pixelAt(int x, int y) {
    Rgba px{};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px;
}

/// Reads width x height pixels of the bound framebuffer, bottom row first.
inline std::vector<uint8_t> readAll(int width, int height) {
    std::vector<uint8_t> px(size_t(width) * size_t(height) * 4);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px;
}

}  // namespace render_test
