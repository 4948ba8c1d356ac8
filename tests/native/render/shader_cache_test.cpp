/*
 * Draws through the programs that a per-thread shader cache hands out and compares the centre
 * pixel of a 4 x 4 target with a colour worked out on the CPU. The colour tests go through
 * drawWith, which supplies mesh, matrices and samplers and takes a hook for further uniforms; the
 * wanted colours are floats that expectNear turns into bytes and compares within a tolerance. The
 * remaining tests look at names, declared variables, sharing between threads, clearing and logged
 * messages. The cache outlives a single test, so the fixture empties it in TearDown, and a test
 * that starts a thread needs a context there before it asks for a program.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "GlTestContext.h"
#include "render/Matrix4.h"
#include "render/Mesh.h"
#include "render/RenderFlags.h"
#include "render/shader/ShaderCache.h"
#include "render/shader/ShaderSources.h"
#include "render/texture/RenderTarget.h"
#include "support/LogCapture.h"

namespace {
namespace shader_cache_tests {

using korva::render::Matrix4;
using korva::render::Mesh;
using korva::render::RenderTarget;
using korva::render::ShaderCache;
using korva::render::ShaderProgram;
using render_test::GlTest;
using render_test::pixelAt;
using render_test::Rgba;

// Must name the same programs as cache.names(): the first test compares the two lists after
// sorting, so the order is free but a missing, extra or repeated name fails.
const std::vector<std::string> kAllPrograms = {
    "pCommon", "pParticle", "pSakura", "pSpirit", "pPreview", "pPreviewBty", "pBasic",
    "pColorExchange", "pBlurRelay", "pI420", "pI420sp", "pJ420", "pJ420sp", "pV709sp", "pRGBA",
    "pRGBAnormal", "pJ444", "pMerScreen", "pMerMinus", "pMerDark", "pMerAdd", "pMerSimple"};

// A 1 x 1 texture of the given format (GL_RGBA, GL_LUMINANCE or GL_LUMINANCE_ALPHA).
struct Texture {
    // Owned by this object and deleted in its destructor, so the object has to outlive the draws
    // that sample the texture, and one name belongs to one object.
    GLuint name = 0;
    // `bytes` has to hold one whole texel: four bytes for GL_RGBA, one for GL_LUMINANCE, two for
    // GL_LUMINANCE_ALPHA. The new texture stays bound to the unit that is active at the time.
    Texture(GLenum format, std::vector<uint8_t> bytes) {
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        // Unpack alignment is context state seen by later uploads too, so it goes back to the GL
        // default of 4 after the upload.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // The default minifying filter expects mipmaps; without this line the texture would be
        // incomplete and sample as black.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        // ES 2 wants the internal format to equal the pixel format, which is why `format` is
        // passed twice.
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), 1, 1, 0, format, GL_UNSIGNED_BYTE, bytes.data());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    }
    ~Texture() { glDeleteTextures(1, &name); }
};

// Pairs a sampler uniform with the texture it reads. The position in the list given to drawWith
// decides the texture unit, and the texture is only referred to, not owned.
struct Sampler {
    const char* uniform;
    GLuint texture;
};

// Draws a full 4 x 4 target with `program` the way views do (perspective projection over the
// depth -10 mesh, identity texture matrix), with the samplers bound to units 0, 1, ... and any
// further setup; returns the centre pixel.
Rgba drawWith(ShaderProgram* program, const std::vector<Sampler>& samplers,
              const std::function<void(ShaderProgram&, Mesh&)>& setup = {}) {
    RenderTarget target;
    EXPECT_TRUE(target.init(4, 4));
    target.bind(true);
    Mesh mesh;
    mesh.build();
    Matrix4 proj, txt;
    proj.perspective(1.0f, 10.0f, 0.1f, 100.0f);
    // The setters act only on the program in use, so this has to come before the attributes,
    // matrices and samplers below.
    program->use();
    program->setAttrib("aPos", mesh.texCoords().data(), 2);
    program->setAttrib("aVtx", mesh.positions().data(), 3);
    // Some programs declare neither matrix. The setters ignore undeclared names, which lets one
    // setup serve all the programs.
    program->setUniformMatrix4fv("uProjMat", proj.data(), false, 1);
    program->setUniformMatrix4fv("uTxtMat", txt.data(), false, 1);
    for (size_t i = 0; i < samplers.size(); ++i) {
        // Entry i takes unit i: for uTxtY, uTxtU, uTxtV the units are 0, 1 and 2, and the uniform
        // receives that unit number, not the texture name.
        glActiveTexture(GL_TEXTURE0 + GLenum(i));
        glBindTexture(GL_TEXTURE_2D, samplers[i].texture);
        program->setUniform1i(samplers[i].uniform, int(i));
    }
    // Runs while the program is current and just before the draw, so the hook's setters take
    // effect and may replace what was set above. Data it hands to setAttrib has to live until
    // mesh.draw() returns.
    if (setup) setup(*program, mesh);
    mesh.draw();
    // The arrays are reset while the program is still current, since the setters refuse otherwise,
    // and before the mesh that holds the data goes away. aColor is included because a hook may
    // have set it.
    program->setAttrib("aPos", nullptr, 2);
    program->setAttrib("aVtx", nullptr, 3);
    program->setAttrib("aColor", nullptr, 4);
    program->unuse();
    // Later Texture constructors bind to the active unit, so unit 0 is made active again however
    // many samplers were used.
    glActiveTexture(GL_TEXTURE0);
    // Read before unbind(), while the target is still the framebuffer that pixels come from.
    Rgba px = pixelAt(2, 2);
    target.unbind();
    return px;
}

// Components are nominally 0 to 1 but may lie outside it, as a YUV conversion can overshoot;
// clamping is left to toByte.
struct Rgbf {
    float r, g, b, a;
};

// Clamps first and then rounds to the nearest byte: 1.2 gives 255, -0.1 gives 0, and 0.5 becomes
// 127.5 and so 128.
uint8_t toByte(float v) {
    return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

// The tolerance counts byte steps per channel and leaves room for shader precision. All four
// channels are checked even after one fails, so a swapped pair shows up as two messages.
void expectNear(const Rgba& got, const Rgbf& want, int tolerance = 2) {
    const uint8_t w[4] = {toByte(want.r), toByte(want.g), toByte(want.b), toByte(want.a)};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(int(got[size_t(i)]), int(w[i]), tolerance) << "channel " << i;
    }
}

float n(uint8_t b) {
    return float(b) / 255.0f;
}

// Full-range luma with chroma centred on 0.5, not on 128 / 255, so a chroma byte of 128 leaves a
// small offset of about 0.002. The result is not clamped.
Rgbf m709(uint8_t y, uint8_t u, uint8_t v) {
    const float Y = n(y), U = n(u) - 0.5f, V = n(v) - 0.5f;
    return {Y + 1.57481f * V, Y - 0.18732f * U - 0.46813f * V, Y + 1.8556f * U, 1.0f};
}

/// The kit's log lines written while `fn` runs.
std::string captureLog(const std::function<void()>& fn) {
    mivora_test::LogCapture capture;
    fn();
    return capture.text();
}

class ShaderCacheTest : public GlTest {
protected:
    void TearDown() override {
        // Deleting programs needs the context, so the cache is emptied before the base class tears
        // down. It also gives the next test a cache with nothing built, which the builtCount
        // checks rely on.
        ShaderCache::instance().clear();
        GlTest::TearDown();
    }
};

TEST_F(ShaderCacheTest, EveryNamedProgramCompilesLinksAndValidates) {
    ShaderCache& cache = ShaderCache::instance();
    std::vector<std::string> names = cache.names();
    std::vector<std::string> expected = kAllPrograms;
    // Both copies are sorted because the order in which the cache lists its names is not part of
    // the check.
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);

    for (const std::string& name : kAllPrograms) {
        SCOPED_TRACE(name);
        ShaderProgram* program = nullptr;
        // The first get() of a name builds the program, so compile and link messages fall inside
        // this capture; a program built earlier would log nothing here and prove nothing.
        const std::string log = captureLog([&] { program = cache.get(name); });
        ASSERT_NE(program, nullptr);
        EXPECT_EQ(log, "");  // no compile, link or validation message
        EXPECT_NE(program->program(), 0u);
        EXPECT_TRUE(program->linked());
        GLint status = GL_FALSE;
        // Asks GL directly, so that linked() is checked against the driver's own answer.
        glGetProgramiv(program->program(), GL_LINK_STATUS, &status);
        EXPECT_EQ(status, GL_TRUE);
        // Shader sources stay within GLSL ES 1.00: no version directive, no ES 3 keywords.
        for (const char* src : {cache.vertexSource(name), cache.fragmentSource(name)}) {
            const std::string s(src);
            // These are plain text searches over the whole source, comments included, so a shader
            // comment containing " in " or "out " fails the test as well.
            EXPECT_EQ(s.find("#version"), std::string::npos);
            EXPECT_EQ(s.find(" in "), std::string::npos);
            EXPECT_EQ(s.find("out "), std::string::npos);
            EXPECT_EQ(s.find("texture("), std::string::npos);
        }
    }
    // Programs are counted by name: pRGBA and pRGBAnormal have the same sources and still count as
    // two.
    EXPECT_EQ(cache.builtCount(), kAllPrograms.size());
}

TEST_F(ShaderCacheTest, ProgramsDeclareTheConventionalAttributesAndUniforms) {
    struct Case {
        std::string name;
        std::vector<const char*> attributes;
        std::vector<const char*> uniforms;
    };
    const std::vector<Case> cases = {
        {"pCommon", {"aPos"}, {"uSrc"}},
        {"pBasic", {"aPos"}, {"uSrc"}},
        {"pPreview", {"aPos", "aVtx"}, {"uSrc", "uProjMat", "uTxtMat"}},
        {"pSpirit", {"aPos", "aVtx"}, {"uSrc", "uAlpha", "uProjMat", "uTxtMat"}},
        {"pParticle", {"aPos", "aVtx", "aColor"}, {"uSrc", "uProjMat"}},
        {"pPreviewBty", {"aPos", "aVtx"}, {"uSrc", "uStep", "uStrength", "uParam"}},
        {"pBlurRelay", {"aPos"}, {"uSrc", "uStrength", "uAspect"}},
        {"pI420", {"aPos", "aVtx"}, {"uTxtY", "uTxtU", "uTxtV"}},
        {"pI420sp", {"aPos", "aVtx"}, {"uTxtY", "uTxtUV"}},
        {"pJ420sp", {"aPos", "aVtx"}, {"uTxtY", "uTxtUV"}},
        {"pJ444", {"aPos", "aVtx"}, {"uTxtY", "uTxtU", "uTxtV"}},
        {"pMerMinus", {"aPos", "aVtx"}, {"uSrc", "uTxtY", "uTxtU", "uTxtV", "uTxtY1"}},
        {"pMerSimple", {"aPos", "aVtx"}, {"uSrc", "uTxtY", "uTxtU", "uTxtV", "uTxtY1"}},
        {"pMerDark", {"aPos", "aVtx"}, {"uSrc", "uTxtY"}},
        {"pSakura", {"aPosSak", "aEulerSak"}, {"uProjMat", "uLookMat", "uLength", "uOffset", "uDOF", "uFade"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShaderProgram* p = ShaderCache::instance().get(c.name);
        ASSERT_NE(p, nullptr);
        // GL reports -1 both for a name that is not declared and for one the linker dropped as
        // unused, so a location of 0 or more shows that the program really uses the variable.
        for (const char* a : c.attributes) EXPECT_GE(glGetAttribLocation(p->program(), a), 0) << a;
        for (const char* u : c.uniforms) EXPECT_GE(glGetUniformLocation(p->program(), u), 0) << u;
    }
}

TEST_F(ShaderCacheTest, CopyAndSwapProgramsDrawTheirInput) {
    // Four different channel values, so that a swapped or dropped channel cannot go unnoticed; the
    // exchange program below has to turn 10, 20, 30 into 30, 20, 10 and keep the 40.
    Texture src(GL_RGBA, {10, 20, 30, 40});
    for (const char* name : {"pCommon", "pBasic", "pPreview", "pRGBA", "pRGBAnormal"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(drawWith(ShaderCache::instance().get(name), {{"uSrc", src.name}}), (Rgba{10, 20, 30, 40}));
    }
    EXPECT_EQ(drawWith(ShaderCache::instance().get("pColorExchange"), {{"uSrc", src.name}}), (Rgba{30, 20, 10, 40}));

    Texture opaque(GL_RGBA, {100, 150, 200, 255});
    Rgba spirit = drawWith(ShaderCache::instance().get("pSpirit"), {{"uSrc", opaque.name}},
                           [](ShaderProgram& p, Mesh&) { p.setUniform1f("uAlpha", 0.5f); });
    // The colour comes back unscaled and only alpha follows uAlpha, so the output is not
    // premultiplied. Half of 255 is 127.5, and a tolerance of 1 accepts either rounding.
    expectNear(spirit, {n(100), n(150), n(200), 0.5f}, 1);

    Texture white(GL_RGBA, {200, 200, 200, 200});
    // Declared outside the hook because the draw happens after the hook has returned, and the
    // attribute data must still exist then.
    std::vector<float> colours;
    Rgba particle = drawWith(ShaderCache::instance().get("pParticle"), {{"uSrc", white.name}},
                             [&](ShaderProgram& p, Mesh& mesh) {
                                 mesh.buildColours();
                                 colours = mesh.colours();
                                 // Four floats per vertex: red and blue are changed, green and
                                 // alpha stay as buildColours() left them, which the expectation
                                 // takes as 1. A texel of 200 in all channels should become 100,
                                 // 200, 50, 200.
                                 for (size_t i = 0; i < colours.size(); i += 4) {
                                     colours[i] = 0.5f;
                                     colours[i + 2] = 0.25f;
                                 }
                                 p.setAttrib("aColor", colours.data(), 4);
                             });
    expectNear(particle, {n(200) * 0.5f, n(200), n(200) * 0.25f, n(200)}, 1);

    Rgba blur = drawWith(ShaderCache::instance().get("pBlurRelay"), {{"uSrc", src.name}},
                         [](ShaderProgram& p, Mesh&) {
                             p.setUniform1f("uStrength", 1.0f);
                             p.setUniform1f("uAspect", 0.5625f);
                         });
    EXPECT_EQ(blur, (Rgba{10, 20, 30, 40}));  // the blur of a flat picture is the picture
}

TEST_F(ShaderCacheTest, YuvProgramsConvertWithTheirMatrices) {
    struct Case {
        const char* name;
        uint8_t y, u, v;
        // True for one two-channel chroma texture (uTxtUV), false for separate uTxtU and uTxtV.
        bool semiPlanar;
        std::function<Rgbf(uint8_t, uint8_t, uint8_t)> expect;
    };
    // Video-range luma: 0.062745 is 16 / 255 and 1.164 is about 255 / 219, so a luma byte of 235
    // comes out just under 1. With chroma at 128 the wanted pixel is 255, 254, 255, as the chroma
    // centre is 0.5 and not 128 / 255.
    auto bt601 = [](uint8_t y, uint8_t u, uint8_t v) {
        const float Y = (n(y) - 0.062745f) * 1.164f, U = n(u) - 0.5f, V = n(v) - 0.5f;
        return Rgbf{Y + 1.596f * V, Y - 0.391f * U - 0.813f * V, Y + 2.018f * U, 1.0f};
    };
    // Full-range counterpart of the conversion above: luma is used as it is, without offset or
    // gain.
    auto m601f = [](uint8_t y, uint8_t u, uint8_t v) {
        const float Y = n(y), U = n(u) - 0.5f, V = n(v) - 0.5f;
        return Rgbf{Y + 1.4f * V, Y - 0.343f * U - 0.711f * V, Y + 1.765f * U, 1.0f};
    };
    // BT.709 video range, from its exact coefficients: luma 16-235, chroma 16-240.
    auto bt709v = [](uint8_t y, uint8_t u, uint8_t v) {
        // Works on byte values so that the centre is exactly 128: 235, 128, 128 gives Y = 219 /
        // 219 = 1 and pure white, and 16, 128, 128 gives pure black.
        const float Y = (float(y) - 16.0f) / 219.0f, U = (float(u) - 128.0f) / 224.0f, V = (float(v) - 128.0f) / 224.0f;
        return Rgbf{Y + 1.5748f * V, Y - 0.187324f * U - 0.468124f * V, Y + 1.8556f * U, 1.0f};
    };
    const std::vector<Case> cases = {
        {"pV709sp", 90, 200, 60, true, bt709v}, {"pV709sp", 235, 128, 128, true, bt709v},
        {"pV709sp", 16, 128, 128, true, bt709v},
        {"pI420", 128, 64, 192, false, bt601}, {"pI420", 235, 128, 128, false, bt601},
        {"pI420sp", 90, 200, 60, true, bt601}, {"pJ420", 128, 64, 192, false, m709},
        {"pJ420sp", 90, 200, 60, true, m709},  {"pJ444", 128, 64, 192, false, m601f},
        {"pJ444", 40, 150, 100, false, m601f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << int(c.y) << "," << int(c.u) << "," << int(c.v));
        Texture y(GL_LUMINANCE, {c.y}), u(GL_LUMINANCE, {c.u}), v(GL_LUMINANCE, {c.v});
        // A GL_LUMINANCE_ALPHA texel samples its first byte into red, green and blue and its
        // second into alpha, so U has to come before V.
        Texture uv(GL_LUMINANCE_ALPHA, {c.u, c.v});
        std::vector<Sampler> samplers = c.semiPlanar
                                            ? std::vector<Sampler>{{"uTxtY", y.name}, {"uTxtUV", uv.name}}
                                            : std::vector<Sampler>{{"uTxtY", y.name}, {"uTxtU", u.name}, {"uTxtV", v.name}};
        expectNear(drawWith(ShaderCache::instance().get(c.name), samplers), c.expect(c.y, c.u, c.v));
    }
}

TEST_F(ShaderCacheTest, MergeProgramsBlendTheVideoOverTheSource) {
    // sy serves twice: as the luma of the video colour and, unconverted, as the darkening factor
    // of pMerDark. a1 is the blend weight read through uTxtY1.
    const uint8_t sy = 120, su = 100, sv = 160, a1 = 64;
    Texture src(GL_RGBA, {200, 100, 50, 180});
    Texture y(GL_LUMINANCE, {sy}), u(GL_LUMINANCE, {su}), v(GL_LUMINANCE, {sv}), y1(GL_LUMINANCE, {a1});
    const Rgbf s{n(200), n(100), n(50), n(180)};
    // For 120, 100, 160 this is about 0.671, 0.431, 0.270, or 171, 110, 69 in bytes.
    const Rgbf vid = m709(sy, su, sv);
    const float a = n(a1), dark = n(sy);
    // Wanted colours are kept unclamped and the alpha is the source's throughout. In red,
    // pMerSimple mixes 200 and 171 with weight 64 / 255 into 193, pMerDark gives 200 * 120 / 255 =
    // 94, and pMerAdd exceeds 1 and has to saturate at 255.
    struct Case {
        const char* name;
        Rgbf want;
    } cases[] = {
        {"pMerScreen", {1 - (1 - s.r) * (1 - vid.r), 1 - (1 - s.g) * (1 - vid.g), 1 - (1 - s.b) * (1 - vid.b), s.a}},
        {"pMerMinus", {s.r * (1 - a) + vid.r, s.g * (1 - a) + vid.g, s.b * (1 - a) + vid.b, s.a}},
        {"pMerDark", {s.r * dark, s.g * dark, s.b * dark, s.a}},
        {"pMerAdd", {s.r + vid.r, s.g + vid.g, s.b + vid.b, s.a}},
        {"pMerSimple", {s.r * (1 - a) + vid.r * a, s.g * (1 - a) + vid.g * a, s.b * (1 - a) + vid.b * a, s.a}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All five samplers are offered to each program; those a program does not declare are
        // ignored by setUniform1i.
        Rgba got = drawWith(ShaderCache::instance().get(c.name), {{"uSrc", src.name},
                                                                  {"uTxtY", y.name},
                                                                  {"uTxtU", u.name},
                                                                  {"uTxtV", v.name},
                                                                  {"uTxtY1", y1.name}});
        expectNear(got, c.want);
    }
}

// The skin smoothing of a flat picture, computed as the fragment stage does it.
Rgbf smoothFlat(Rgbf c, const float param[4], float strength, bool reduced) {
    auto hardlight = [](float x) { return x <= 0.5f ? 2 * x * x : 1 - 2 * (1 - x) * (1 - x); };
    float h = 0.5f;  // a flat picture's green equals its blur
    // 0.5 is a fixed point of hardlight, as 2 * 0.5 * 0.5 = 0.5, so h stays 0.5 after four passes
    // or five and the pass count makes no difference on a flat picture.
    for (int i = 0; i < (reduced ? 4 : 5); ++i) h = hardlight(h);
    const float C[3] = {c.r, c.g, c.b};
    const float l = 0.299f * c.r + 0.587f * c.g + 0.114f * c.b;
    // The effect's weight grows with brightness. For 204, 120, 60 the luma is about 0.542, and
    // with param[0] = 0.5 the weight is its square root, about 0.736.
    const float a = std::pow(l, param[0]);
    float o[3];
    for (int i = 0; i < 3; ++i) {
        float s = C[i] + (C[i] - h) * a * 0.1f;
        // The inner max keeps a negative base away from pow, which would give NaN for a fractional
        // exponent. In red, 0.8 is first pushed to about 0.822 and an exponent of 0.7 lifts it to
        // about 0.872.
        s = std::clamp(std::pow(std::max(s, 0.0f), param[1]), 0.0f, 1.0f);
        const float screen = 1 - (1 - s) * (1 - C[i]);
        const float lighten = std::max(s, C[i]);
        const float soft = 2 * C[i] * s + C[i] * C[i] - 2 * C[i] * C[i] * s;
        // The three blends are chained, each starting from the previous result, so their order
        // matters.
        float x = C[i] + (screen - C[i]) * a;
        x = x + (lighten - x) * a;
        o[i] = x + (soft - x) * param[2];
    }
    // Only the full variant has this colour matrix, mixed in by param[3]; the reduced one ignores
    // that parameter.
    if (!reduced) {
        const float t[3] = {std::clamp(1.1102f * o[0] - 0.0598f * o[1] - 0.061f * o[2], 0.0f, 1.0f),
                            std::clamp(-0.0774f * o[0] + 1.0826f * o[1] - 0.1186f * o[2], 0.0f, 1.0f),
                            std::clamp(-0.0228f * o[0] - 0.0228f * o[1] + 1.1772f * o[2], 0.0f, 1.0f)};
        for (int i = 0; i < 3; ++i) o[i] = o[i] + (t[i] - o[i]) * param[3];
    }
    return {C[0] + (o[0] - C[0]) * strength, C[1] + (o[1] - C[1]) * strength, C[2] + (o[2] - C[2]) * strength, 1.0f};
}

Rgba drawBty(const float param[4], float strength, GLuint texture) {
    return drawWith(ShaderCache::instance().get("pPreviewBty"), {{"uSrc", texture}}, [&](ShaderProgram& p, Mesh&) {
        // The step sizes have no influence here: the texture is a single texel, so the
        // neighbouring samples return the same colour.
        p.setUniform2f("uStep", 1.0f / 720.0f, 1.0f / 1280.0f);
        p.setUniform1f("uStrength", strength);
        p.setUniform4f("uParam", param[0], param[1], param[2], param[3]);
    });
}

TEST_F(ShaderCacheTest, SkinSmoothingFollowsItsStepsAndTheQuirkChoosesTheReducedVariant) {
    // The flag is shared by all threads and decides which variant a cache picks, so the comparison
    // with the full variant makes sense only while it is off.
    ASSERT_FALSE(korva::render::adreno200Quirk());
    const float param[4] = {0.5f, 0.7f, 0.3f, 0.9f};
    const Rgbf c{n(204), n(120), n(60), 1.0f};
    Texture flat(GL_RGBA, {204, 120, 60, 255});
    EXPECT_EQ(ShaderCache::instance().fragmentSource("pPreviewBty"), korva::render::shader_sources::kFragmentPreviewBty);
    expectNear(drawBty(param, 0.0f, flat.name), c, 1);  // strength 0 keeps the picture
    const Rgbf full = smoothFlat(c, param, 0.8f, false);
    expectNear(drawBty(param, 0.8f, flat.name), full);

    // A cache built on another thread after the quirk renderer was seen uses the reduced stage.
    EXPECT_FALSE(korva::render::noteRenderer(reinterpret_cast<const char*>(glGetString(GL_RENDERER))));
    EXPECT_FALSE(korva::render::noteRenderer(nullptr));
    EXPECT_TRUE(korva::render::noteRenderer("Adreno (TM) 200"));
    Rgba reducedPx{};
    const char* reducedSource = nullptr;
    std::string error;
    // The results are written by the worker and read only after join(), so they need no lock.
    std::thread other([&] {
        auto ctx = platform::gl::GlContext::create();
        // An assertion here would only leave the lambda, so the failure is carried out as text and
        // asserted after the join.
        if (!ctx || !ctx->makeCurrent()) {
            error = platform::gl::GlContext::lastError();
            return;
        }
        reducedSource = ShaderCache::instance().fragmentSource("pPreviewBty");
        Texture tex(GL_RGBA, {204, 120, 60, 255});
        reducedPx = drawBty(param, 0.8f, tex.name);
        // Runs while this thread's context is still current; ctx was declared first and is
        // therefore destroyed last, after the texture.
        ShaderCache::instance().clear();
    });
    other.join();
    // Switched off before the next ASSERT, which could leave the test early and pass the flag on
    // to later tests.
    korva::render::setAdreno200Quirk(false);
    ASSERT_EQ(error, "");
    EXPECT_EQ(reducedSource, korva::render::shader_sources::kFragmentPreviewBtyReduced);
    const Rgbf reduced = smoothFlat(c, param, 0.8f, true);
    expectNear(reducedPx, reduced);
    // The saturation step makes the two variants visibly different here.
    EXPECT_GT(std::abs(int(toByte(full.r)) - int(toByte(reduced.r))) + std::abs(int(toByte(full.b)) - int(toByte(reduced.b))), 4);
    // This thread's cache was built before and keeps the full variant.
    EXPECT_EQ(ShaderCache::instance().fragmentSource("pPreviewBty"), korva::render::shader_sources::kFragmentPreviewBty);
}

TEST_F(ShaderCacheTest, GetReturnsTheSameProgramPerThreadAndNullForUnknownNames) {
    ShaderCache& cache = ShaderCache::instance();
    EXPECT_EQ(&cache, &ShaderCache::instance());
    ShaderProgram* a = cache.get("pCommon");
    EXPECT_EQ(a, cache.get("pCommon"));
    EXPECT_NE(cache.get("pRGBA"), cache.get("pRGBAnormal"));
    // Same sources, different names: the cache keeps one program per name and does not merge equal
    // ones.
    EXPECT_STREQ(cache.vertexSource("pRGBA"), cache.vertexSource("pRGBAnormal"));
    EXPECT_STREQ(cache.fragmentSource("pRGBA"), cache.fragmentSource("pRGBAnormal"));
    EXPECT_NE(cache.get("pRGBA")->program(), cache.get("pRGBAnormal")->program());

    // An unknown or empty name yields null without a message, so the caller has to check the
    // pointer.
    const std::string log = captureLog([&] {
        EXPECT_EQ(cache.get("pMerOverlay"), nullptr);
        EXPECT_EQ(cache.get(""), nullptr);
    });
    EXPECT_EQ(log, "");

    ShaderCache* otherCache = nullptr;
    ShaderProgram* otherProgram = nullptr;
    std::thread t([&] {
        auto ctx = platform::gl::GlContext::create();
        ASSERT_TRUE(ctx && ctx->makeCurrent());
        otherCache = &ShaderCache::instance();
        otherProgram = otherCache->get("pCommon");
        EXPECT_NE(otherProgram, nullptr);
        otherCache->clear();
    });
    t.join();
    // Both pointers are compared by address only. The other thread has ended and cleared its
    // cache, so neither may be dereferenced.
    EXPECT_NE(otherCache, &cache);
    EXPECT_NE(otherProgram, a);
}

TEST_F(ShaderCacheTest, ClearDeletesTheProgramsAndTheNextGetBuildsAgain) {
    ShaderCache& cache = ShaderCache::instance();
    // The GL name is copied out because clear() ends the life of the program behind the pointer.
    const GLuint first = cache.get("pCommon")->program();
    ASSERT_TRUE(glIsProgram(first));
    cache.clear();
    EXPECT_EQ(cache.builtCount(), 0u);
    // GL only marks a program for deletion while it is in use, and glIsProgram would still say
    // true, so the program must not be current when the cache is cleared.
    EXPECT_FALSE(glIsProgram(first));
    ShaderProgram* again = cache.get("pCommon");
    ASSERT_NE(again, nullptr);
    // The new name is not compared with the old one, as GL is free to hand out a deleted name
    // again.
    EXPECT_TRUE(glIsProgram(again->program()));
    EXPECT_EQ(cache.builtCount(), 1u);
}

TEST_F(ShaderCacheTest, SettersActOnlyOnTheCurrentProgramAndIgnoreUnknownNames) {
    ShaderProgram* spirit = ShaderCache::instance().get("pSpirit");
    ShaderProgram* common = ShaderCache::instance().get("pCommon");
    // The location is fetched from GL so that the stored value can be read back without going
    // through the class.
    const GLint alpha = glGetUniformLocation(spirit->program(), "uAlpha");
    ASSERT_GE(alpha, 0);
    spirit->use();
    spirit->setUniform1f("uAlpha", 0.25f);

    // With another program current, the refused call must leave the earlier value in place and log
    // a single line.
    common->use();
    std::string log = captureLog([&] { spirit->setUniform1f("uAlpha", 0.75f); });
    EXPECT_TRUE(log.ends_with("] please use this shader before set uniform\n")) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
    GLfloat value = 0;
    glGetUniformfv(spirit->program(), alpha, &value);
    // 0.25 is exact in binary, so plain equality is enough.
    EXPECT_EQ(value, 0.25f);

    float m[16] = {};
    log = captureLog([&] { spirit->setUniformMatrix4fv("uProjMat", m, false, 1); });
    // The message names the current program first and the refused one second.
    EXPECT_NE(log.find("please use this shader before set uniform current shader " + std::to_string(common->program()) +
                       " prog " + std::to_string(spirit->program()) + "\n"),
              std::string::npos)
        << log;
    log = captureLog([&] { spirit->setAttrib("aPos", m, 2); });
    EXPECT_NE(log.find("please use this shader before set attrib, current program " + std::to_string(common->program()) +
                       ", this->Program " + std::to_string(spirit->program()) + "\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[shader_program.cpp "), std::string::npos) << log;

    // Names the program does not declare are ignored without a message or a GL error.
    spirit->use();
    log = captureLog([&] {
        spirit->setUniform1f("uNoSuchThing", 1.0f);
        spirit->setUniform4f("uParam", 1, 2, 3, 4);
        spirit->setAttrib("aColor", m, 4);
        spirit->setAttrib("aPos", m, 7);  // bad component count: refused
        spirit->setUniformMatrix4fv("uProjMat", nullptr, false, 1);
    });
    EXPECT_EQ(log, "");
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    spirit->unuse();
}

TEST_F(ShaderCacheTest, BrokenSourcesAreLoggedAndTheProgramStillExists) {
    std::string log;
    // Built directly, not through the cache, so the broken program is not kept under any name. It
    // is destroyed at the end of the test body, before the fixture tears down.
    std::unique_ptr<ShaderProgram> broken;
    log = captureLog([&] {
        broken = std::make_unique<ShaderProgram>(korva::render::shader_sources::kVertexQuad, "void main() { oops }");
    });
    ASSERT_TRUE(broken);
    EXPECT_NE(broken->program(), 0u);
    EXPECT_FALSE(broken->linked());
    // 35632 is GL_FRAGMENT_SHADER; the vertex source is a valid one. Construction goes on after
    // the failed compile, so link and validation report as well.
    EXPECT_NE(log.find("Error compiling shader type 35632: '"), std::string::npos) << log;
    EXPECT_NE(log.find("Error linking shader program: '"), std::string::npos) << log;
    EXPECT_NE(log.find("Invalid shader program: '"), std::string::npos) << log;
    // Using it draws nothing useful but raises no GL error from the setters.
    broken->use();
    log = captureLog([&] { broken->setUniform1f("uSrc", 1.0f); });
    broken->unuse();
    // Using a program that did not link is itself a GL error. The loop reads until none is left,
    // so nothing carries over.
    while (glGetError() != GL_NO_ERROR) {
    }
}

// A thread that ends with programs still in its cache (its context already gone) frees the cache
// without touching GL; a later thread starts with a fresh cache.
TEST(ShaderCacheThreads, AThreadEndingWithBuiltProgramsLeavesNoStateBehind) {
    // The second round is the check proper: its thread must find no built programs although the
    // first thread ended with two in its cache.
    for (int round = 0; round < 2; ++round) {
        // A start value that cannot pass for an empty cache if the thread gives up before reading
        // the count.
        size_t builtAtStart = 99;
        bool ok = false;
        std::thread t([&] {
            auto ctx = platform::gl::GlContext::create();
            if (!ctx || !ctx->makeCurrent()) return;
            builtAtStart = ShaderCache::instance().builtCount();
            ok = ShaderCache::instance().get("pI420") && ShaderCache::instance().get("pMerAdd");
            ctx.reset();  // the context goes first; the cache is freed when the thread ends
        });
        t.join();
        EXPECT_TRUE(ok);
        EXPECT_EQ(builtAtStart, 0u);
    }
}

}  // namespace shader_cache_tests
}  // namespace
