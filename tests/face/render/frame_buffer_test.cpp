// The renderer's off-screen target: drawing lands in its texture (read back through a framebuffer
// made with plain GL), and the caller's binding and viewport survive every road, failures included.
#include <gtest/gtest.h>

#include <set>

#include "FaceRenderTestSupport.h"
#include "face/render/GLFrameBufObjCls.h"

namespace {
namespace frame_buffer_tests {

namespace zr = libZelkoRenderGLES;
using namespace face_render_test;

// Runs an off-screen target through creation, drawing, failed creation, re-creation and release,
// and judges each step by what GL itself reports. A PlainTarget stands for the caller's
// framebuffer, so its binding and viewport can be compared before and after. For the failure
// cases, entries of the renderer's function table are swapped for the functions below. Two of
// these note every generated name in one shared set, which is emptied before each case and then
// checked for names that are still alive.
class FrameBuffer : public GlTest {};

std::set<GLuint>& generatedNames() {
    static std::set<GLuint> names;
    return names;
}
void GL_APIENTRY recordingGenTextures(GLsizei n, GLuint* out) {
    ::glGenTextures(n, out);
    for (GLsizei i = 0; i < n; ++i) generatedNames().insert(out[i]);
}
void GL_APIENTRY recordingGenFramebuffers(GLsizei n, GLuint* out) {
    ::glGenFramebuffers(n, out);
    // GL numbers textures and framebuffers separately, so texture 1 and framebuffer 1 can both
    // exist. The top bit keeps them apart in one set: framebuffer 1 is stored as 0x80000001. This
    // needs real names to stay below 0x80000000.
    for (GLsizei i = 0; i < n; ++i) generatedNames().insert(out[i] | 0x80000000u);
}
// Stands in for glCheckFramebufferStatus, to force a failure at valid sizes after GL objects have
// been generated.
GLenum GL_APIENTRY unsupported(GLenum) { return GL_FRAMEBUFFER_UNSUPPORTED; }

TEST_F(FrameBuffer, DrawsIntoItsTextureAndGivesBackTheCallersTarget) {
    PlainTarget caller(16, 16);
    caller.bind();
    // Matches neither the 16 x 16 caller nor the 64 x 32 target, so only a viewport that was
    // really saved can come back.
    glViewport(1, 2, 3, 4);

    zr::CGLFrameBufObjCls target;
    EXPECT_EQ(target.textureId(), 0u);
    ASSERT_EQ(target.CreateFBO(64, 32, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE), 1);
    EXPECT_TRUE(target.isCreated());
    EXPECT_EQ(currentFramebuffer(), static_cast<GLint>(caller.fbo));

    target.BeginFBO();
    EXPECT_NE(currentFramebuffer(), static_cast<GLint>(caller.fbo));
    EXPECT_TRUE(currentViewport() == (Viewport{{0, 0, 64, 32}}));
    glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    target.EndFBO();

    EXPECT_EQ(currentFramebuffer(), static_cast<GLint>(caller.fbo));
    EXPECT_TRUE(currentViewport() == (Viewport{{1, 2, 3, 4}}));

    const auto px = readTexture(target.textureId(), 64, 32);
    ASSERT_EQ(px.size(), 64u * 32u * 4u);
    // First pixel, one inside (index 1041, which is row 16, column 17) and last (2047), so a
    // partly covered texture fails. The clear colour gives 0.2 x 255 = 51, 102 and 153, with 1
    // allowed for rounding.
    for (size_t i : {size_t(0), size_t(64 * 32 / 2 + 17), size_t(64 * 32 - 1)}) {
        EXPECT_NEAR(px[i * 4 + 0], 51, 1);
        EXPECT_NEAR(px[i * 4 + 1], 102, 1);
        EXPECT_NEAR(px[i * 4 + 2], 153, 1);
        EXPECT_EQ(px[i * 4 + 3], 255);
    }
}

TEST_F(FrameBuffer, EndRestoresTheBindingFoundAtBeginNotAtCreate) {
    PlainTarget atCreate(8, 8), atBegin(8, 8);
    atCreate.bind();
    zr::CGLFrameBufObjCls target;
    ASSERT_EQ(target.CreateFBO(8, 8, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE), 1);
    // Besides painting green, this has to leave atBegin bound, because BeginFBO follows without
    // another bind.
    atBegin.clear(0, 1, 0, 1);
    target.BeginFBO();
    target.EndFBO();
    EXPECT_EQ(currentFramebuffer(), static_cast<GLint>(atBegin.fbo));
    // Drawing after EndFBO reaches the framebuffer the caller had bound.
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    const auto px = readTexture(atBegin.tex, 8, 8);
    ASSERT_FALSE(px.empty());
    // Blue 255 with green 0 is the later clear; the earlier green one would give the reverse.
    EXPECT_EQ(px[2], 255);
    EXPECT_EQ(px[1], 0);
}

TEST_F(FrameBuffer, FailedCreateKeepsNothingAndLeavesTheCallerBound) {
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    struct Case {
        const char* what;
        int w, h;
        bool incomplete;
    } cases[] = {
        {"zero width", 0, 16, false},     {"zero height", 16, 0, false}, {"negative", -4, 4, false},
        {"oversized", maxSize + 1, 4, false}, {"incomplete framebuffer", 16, 16, true},
    };
    PlainTarget caller(8, 8);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        caller.bind();
        glViewport(0, 0, 5, 6);
        generatedNames().clear();
        zr::CGLFrameBufObjCls target;
        int created;
        {
            SwapEntry<decltype(zr::glGenTextures)> t(zr::glGenTextures, &recordingGenTextures);
            SwapEntry<decltype(zr::glGenFramebuffers)> f(zr::glGenFramebuffers, &recordingGenFramebuffers);
            // CreateFBO is called inside each branch because the status swap lasts only as long as
            // its own scope.
            if (c.incomplete) {
                SwapEntry<decltype(zr::glCheckFramebufferStatus)> s(zr::glCheckFramebufferStatus, &unsupported);
                created = target.CreateFBO(c.w, c.h, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE);
            } else {
                created = target.CreateFBO(c.w, c.h, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE);
            }
        }
        EXPECT_EQ(created, 0);
        EXPECT_FALSE(target.isCreated());
        EXPECT_EQ(target.textureId(), 0u);
        EXPECT_EQ(currentFramebuffer(), static_cast<GLint>(caller.fbo));
        for (GLuint name : generatedNames()) {
            // The top bit tells which kind of name this is, and the mask below removes it before
            // GL is asked.
            if (name & 0x80000000u) {
                EXPECT_FALSE(::glIsFramebuffer(name & 0x7fffffffu)) << "framebuffer kept";
            } else {
                EXPECT_FALSE(::glIsTexture(name)) << "texture kept";
            }
        }
        // Without a generated name the loop above would check nothing and still pass, so this case
        // must have produced some.
        if (c.incomplete) {
            EXPECT_FALSE(generatedNames().empty());
        }
        // Begin/End do nothing on a target that does not exist: drawing stays with the caller.
        target.BeginFBO();
        EXPECT_EQ(currentFramebuffer(), static_cast<GLint>(caller.fbo));
        EXPECT_TRUE(currentViewport() == (Viewport{{0, 0, 5, 6}}));
        target.EndFBO();
        EXPECT_EQ(currentFramebuffer(), static_cast<GLint>(caller.fbo));
    }
}

TEST_F(FrameBuffer, RecreateAndDestroyReleaseTheOldNames) {
    zr::CGLFrameBufObjCls target;
    ASSERT_EQ(target.CreateFBO(8, 8, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE), 1);
    const GLuint first = target.textureId();
    ASSERT_EQ(target.CreateFBO(4, 4, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE), 1);
    EXPECT_EQ(target.width(), 4);
    // GL may hand the freed name out again. The first name being alive is therefore a leak only if
    // the new texture has a different one.
    EXPECT_FALSE(::glIsTexture(first) && first != target.textureId());
    const GLuint second = target.textureId();
    target.DestroyFBO();
    EXPECT_FALSE(target.isCreated());
    EXPECT_FALSE(::glIsTexture(second));
}

}  // namespace frame_buffer_tests
}  // namespace
