// The GL entry table and the shader/program objects, checked against GL's own answers.
#include <gtest/gtest.h>

#include <cstring>

#include "FaceRenderTestSupport.h"
#include "face/render/GlslProgram.h"

namespace {
namespace gl_program_tests {

namespace zr = libZelkoRenderGLES;
using face_render_test::GlTest;
using face_render_test::SwapEntry;

// Exercises the renderer's GL function table, then single shaders, then whole programs, comparing
// ids and locations with direct calls to the platform's GL. The two valid sources link into one
// program, and the broken one makes either stage fail. Table entries are replaced only within a
// scope, to count calls or force a failure, and the tests rely on the old entry being back
// afterwards.
const char kVertex[] = R"(
attribute vec4 position;
attribute vec2 coord;
uniform mat4 transform;
uniform vec2 offsets[3];
varying vec2 v;
void main() { gl_Position = transform * position; v = coord + offsets[0] + offsets[2]; }
)";
const char kFragment[] = R"(
precision mediump float;
varying vec2 v;
uniform sampler2D image;
uniform float gain;
void main() { gl_FragColor = texture2D(image, v) * gain; }
)";
const char kBroken[] = "void main() { this is not glsl }";

// A global, because a GL entry is a bare function pointer with no room for context. It must be
// reset before each counted stretch.
int gCompileCalls = 0;
void GL_APIENTRY countingCompile(GLuint shader) {
    ++gCompileCalls;
    ::glCompileShader(shader);
}
// Zero is how GL reports that no program object could be made.
GLuint GL_APIENTRY failingCreateProgram() { return 0; }

class GlProgram : public GlTest {};

TEST_F(GlProgram, EntryTableStartsAtThePlatformFunctionsAndIsComplete) {
    EXPECT_TRUE(zr::glstubInit());
    EXPECT_EQ(zr::glActiveTexture, &::glActiveTexture);
    EXPECT_EQ(zr::glViewport, &::glViewport);
    {
        // One null entry is enough for glstubInit to return false, so it does not refill the gap.
        // Once the scope ends it returns true again.
        SwapEntry<decltype(zr::glHint)> missing(zr::glHint, nullptr);
        EXPECT_FALSE(zr::glstubInit());
    }
    EXPECT_TRUE(zr::glstubInit());
}

TEST_F(GlProgram, ShaderCompilesOnceAndDropsAFailedCompile) {
    zr::CShader shader("vs", GL_VERTEX_SHADER);
    EXPECT_STREQ(shader.name, "vs");
    ASSERT_TRUE(shader.Compile(kVertex, 1));
    const unsigned first = shader.shaderId;
    ASSERT_NE(first, 0u);
    // False here means that nothing was compiled, not that the shader is unusable: the id from the
    // first call stays valid.
    EXPECT_FALSE(shader.Compile(kVertex, 1));
    EXPECT_EQ(shader.shaderId, first);
    EXPECT_TRUE(::glIsShader(first));

    zr::CShader broken("bad", GL_FRAGMENT_SHADER);
    EXPECT_FALSE(broken.Compile(kBroken, 1));
    EXPECT_EQ(broken.shaderId, 0u);

    shader.DeleteID();
    EXPECT_EQ(shader.shaderId, 0u);
    EXPECT_FALSE(::glIsShader(first));
}

TEST_F(GlProgram, LinkRecordsEveryActiveNameWithGlsOwnLocation) {
    zr::CGlslProgram program;
    gCompileCalls = 0;
    {
        SwapEntry<decltype(zr::glCompileShader)> counted(zr::glCompileShader, &countingCompile);
        ASSERT_EQ(program.Create("vs", kVertex, "fs", kFragment, 1), 1);
    }
    EXPECT_EQ(gCompileCalls, 2);  // every call goes through the table
    ASSERT_NE(program.programId, 0u);
    const GLuint id = program.programId;
    // The shaders use each of these names, since GL may drop unused ones and then has no location
    // for them. GL lists the array as "offsets[0]", yet the plain name must be found too.
    for (const char* name : {"transform", "image", "gain", "offsets"}) {
        const GLint expected = ::glGetUniformLocation(id, name);
        // If GL itself answered -1, the comparison below could pass with both sides at -1.
        ASSERT_GE(expected, 0) << name;
        EXPECT_EQ(program.GetUniformLocation(name), expected) << name;
    }
    for (const char* name : {"position", "coord"}) {
        const GLint expected = ::glGetAttribLocation(id, name);
        ASSERT_GE(expected, 0) << name;
        EXPECT_EQ(program.GetVertexAttribLocation(name), expected) << name;
    }
    EXPECT_EQ(program.GetUniformLocation("unused"), -1);
    // "gain" exists, but as a uniform, so the attribute lookup must not find it.
    EXPECT_EQ(program.GetVertexAttribLocation("gain"), -1);

    EXPECT_EQ(program.Link(1), 0);  // already linked: untouched
    EXPECT_EQ(program.programId, id);
    EXPECT_TRUE(::glIsProgram(id));

    program.Draw();
    GLint current = 0;
    ::glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(static_cast<GLuint>(current), id);
    ::glUniform1f(program.GetUniformLocation("unused"), 1.0f);  // -1: ignored by GL, no error
    ::glUseProgram(0);

    // Program 0 was made current just before. GL puts off deleting a program in use, so
    // glIsProgram would otherwise still be true below.
    program.FreeResourse();
    EXPECT_EQ(program.programId, 0u);
    EXPECT_EQ(program.uniformCount, 0u);
    EXPECT_FALSE(::glIsProgram(id));
}

TEST_F(GlProgram, FailedBuildsDrawNothingAndLookUpMinusOne) {
    struct Case {
        const char* what;
        const char* vertex;
        const char* fragment;
        bool failCreate;
    } cases[] = {
        {"broken fragment", kVertex, kBroken, false},
        {"broken vertex", kBroken, kFragment, false},
        {"no program object", kVertex, kFragment, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zr::CGlslProgram program;
        int linked;
        if (c.failCreate) {
            // Create has to run while this swap is in scope, so the call is repeated in each
            // branch.
            SwapEntry<decltype(zr::glCreateProgram)> fail(zr::glCreateProgram, &failingCreateProgram);
            linked = program.Create("vs", c.vertex, "fs", c.fragment, 1);
        } else {
            linked = program.Create("vs", c.vertex, "fs", c.fragment, 0);
        }
        EXPECT_EQ(linked, 0);
        EXPECT_EQ(program.programId, 0u);
        // Both names occur in the valid sources, so -1 comes from the failed build and not from a
        // missing name.
        EXPECT_EQ(program.GetUniformLocation("gain"), -1);
        EXPECT_EQ(program.GetVertexAttribLocation("position"), -1);
        program.Draw();  // binds program 0: nothing to draw with
    }
}

}  // namespace gl_program_tests
}  // namespace
