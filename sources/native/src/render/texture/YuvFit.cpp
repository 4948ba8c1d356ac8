/*
 * Scales the three planes of a 4:2:0 picture on the GPU and places them in a filled output
 * picture. draw() drives it all: prepare() makes or reuses the GL objects, upload() fills the
 * source textures, pass() draws luma and then chroma, and the pixels read back are split into the
 * output planes. Plane i keeps to texture i on unit i, which is how pass() finds what upload()
 * left bound. Objects, programs and buffers stay with the instance, so further pictures of the
 * same sizes reuse them.
 */
#include "render/texture/YuvFit.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "common/Log.h"
#include "render/shader/ShaderProgram.h"

namespace korva::render {
namespace {

// Also sets the spacing of the keys in program(). Bilinear taps still reach every source texel up
// to a reduction of 16, where they stand two texels apart; beyond that some texels are skipped.
constexpr int kMaxTaps = 8;

const char* const kFitVertex = R"(attribute vec2 aVtx;
varying vec2 vTxt;
void main() {
    vTxt = aVtx * 0.5 + 0.5;
    gl_Position = vec4(aVtx, 0.0, 1.0);
}
)";

// The taps per axis (TX, TY) are constants of each program, defined ahead of this text: the
// software rasteriser unrolls constant loops, where a loop bounded by a uniform runs its slow
// general path for every sample. uStep: between two taps, in texture units.
const char* const kFitFragment = R"(precision highp float;
uniform sampler2D uA;
uniform sampler2D uB;
uniform vec2 uStep;
varying vec2 vTxt;
void main() {
    vec2 sum = vec2(0.0);
    vec2 origin = vTxt - uStep * vec2(float(TX - 1), float(TY - 1)) * 0.5;
    for (int j = 0; j < TY; ++j) {
        for (int i = 0; i < TX; ++i) {
            vec2 p = origin + uStep * vec2(float(i), float(j));
            sum += vec2(texture2D(uA, p).r, texture2D(uB, p).r);
        }
    }
    gl_FragColor = vec4(sum / float(TX * TY), 0.0, 1.0);
}
)";

// Corners in triangle strip order, covering all of clip space, so the viewport alone decides where
// a plane lands.
const float kQuad[8] = {-1.f, -1.f, 1.f, -1.f, -1.f, 1.f, 1.f, 1.f};

// Taps along one axis: 1920 to 1280 is 1.5 and takes 2, 640 to 1280 is 0.5 and takes 1, 4000 to
// 400 is 10 and is held at 8. The 1e-6 keeps a ratio a hair above a whole number from costing one
// more tap. `drawn` must not be 0; draw() refuses empty boxes first.
int Taps(int source, int drawn) {
    const double ratio = double(source) / double(drawn);
    return std::clamp(static_cast<int>(std::ceil(ratio - 1e-6)), 1, kMaxTaps);
}

}  // namespace

YuvFit::YuvFit() = default;

YuvFit::~YuvFit() {
    for (uint32_t& t : textures_) {
        if (t) glDeleteTextures(1, &t);
        t = 0;
    }
    if (target_) glDeleteTextures(1, &target_);
    if (framebuffer_) glDeleteFramebuffers(1, &framebuffer_);
}

ShaderProgram* YuvFit::program(int tx, int ty) {
    // ty is at most 8, so a factor of 9 gives each pair its own key: 2 x 3 is 21, 3 x 2 is 29. A
    // failed link leaves a null entry, and the next call for that pair builds it again.
    std::unique_ptr<ShaderProgram>& p = programs_[tx * (kMaxTaps + 1) + ty];
    if (!p) {
        const std::string source = "#define TX " + std::to_string(tx) + "\n#define TY " + std::to_string(ty) + "\n" +
                                   kFitFragment;
        p = std::make_unique<ShaderProgram>(kFitVertex, source.c_str());
        if (!p->linked()) {
            WK_LOGE("transcode: the GPU fit program does not link: %s\n", p->fault().c_str());
            p.reset();
        }
    }
    return p.get();
}

bool YuvFit::prepare(int sw, int sh, int ow, int oh) {
    // Chroma sizes round up, so an odd edge keeps its last sample: 1279 x 719 luma has 640 x 360
    // chroma.
    const int sizes[3][2] = {{sw, sh}, {(sw + 1) / 2, (sh + 1) / 2}, {(sw + 1) / 2, (sh + 1) / 2}};
    for (int i = 0; i < 3; ++i) {
        if (textures_[i] && textureW_[i] == sizes[i][0] && textureH_[i] == sizes[i][1]) continue;
        if (!textures_[i]) glGenTextures(1, &textures_[i]);
        if (!textures_[i]) return false;
        glBindTexture(GL_TEXTURE_2D, textures_[i]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // OpenGL ES 2.0 samples textures whose sides are not powers of two only with edge clamping
        // and no mipmaps. Clamping also keeps filtering at one border from mixing in the opposite
        // one.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, sizes[i][0], sizes[i][1], 0, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                     nullptr);
        textureW_[i] = sizes[i][0];
        textureH_[i] = sizes[i][1];
    }
    // For 1280 x 720 the target is 1280 x 1080: luma in rows 0 to 719, chroma in the left 640
    // columns of rows 720 to 1079.
    const int tw = ow, th = oh + (oh + 1) / 2;
    if (!target_ || targetW_ != tw || targetH_ != th) {
        if (!target_) glGenTextures(1, &target_);
        if (!framebuffer_) glGenFramebuffers(1, &framebuffer_);
        if (!target_ || !framebuffer_) return false;
        glBindTexture(GL_TEXTURE_2D, target_);
        // The target is drawn to and read back but never sampled, so it needs no wrap mode.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, tw, th, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target_, 0);
        const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
        if (status != GL_FRAMEBUFFER_COMPLETE) {
            WK_LOGE("transcode: the GPU fit target %dx%d is incomplete (0x%x)\n", tw, th, status);
            return false;
        }
        targetW_ = tw;
        targetH_ = th;
        readBack_.assign(size_t(tw) * size_t(th) * 4, 0);
    }
    return true;
}

void YuvFit::upload(int unit, const uint8_t* data, int stride, int width, int height) {
    // OpenGL ES 2.0 reads rows packed: padded rows are packed first.
    const uint8_t* rows = data;
    if (stride != width) {
        // One buffer serves all planes in turn: GL has copied the rows by the time glTexSubImage2D
        // returns.
        packed_.resize(size_t(width) * size_t(height));
        for (int r = 0; r < height; ++r)
            std::memcpy(packed_.data() + size_t(r) * size_t(width), data + size_t(r) * size_t(stride), size_t(width));
        rows = packed_.data();
    }
    // The texture stays bound to this unit for pass(). prepare() binds on whichever unit is
    // active, so uploads have to come after it.
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, textures_[unit]);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_LUMINANCE, GL_UNSIGNED_BYTE, rows);
}

// Draws one or two planes into the target rectangle x, y, w, h: unitA goes to red, unitB to green.
// Luma names unit 0 twice and its green is ignored. With a 720-row output, a box at y 140 of 1280
// x 440 puts chroma at row 720 + 70, 640 x 220 in size.
bool YuvFit::pass(int unitA, int unitB, int sw, int sh, int x, int y, int w, int h) {
    const int tx = Taps(sw, w), ty = Taps(sh, h);
    ShaderProgram* p = program(tx, ty);
    if (!p) return false;
    p->use();
    p->setAttrib("aVtx", kQuad, 2);
    p->setUniform1i("uA", unitA);
    p->setUniform1i("uB", unitB);
    // An output sample spans 1 / w of the source, shared by tx taps. From 1920 to 960 that is 1 /
    // (960 x 2), one source texel, and the two taps fall on texel centres.
    p->setUniform2f("uStep", 1.f / float(w * tx), 1.f / float(h * ty));
    glViewport(x, y, w, h);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    p->setAttrib("aVtx", nullptr, 2);
    p->unuse();
    return true;
}

bool YuvFit::draw(const Planes& src, int sw, int sh, int ow, int oh, const Box& box, const uint8_t fill[3],
                  const OutPlanes& dst) {
    // Also guards the divisions in Taps() and pass(), which need a box of at least 1 x 1.
    if (sw < 1 || sh < 1 || ow < 1 || oh < 1 || box.width < 1 || box.height < 1) return false;
    if (!prepare(sw, sh, ow, oh)) return false;
    const int scw = (sw + 1) / 2, sch = (sh + 1) / 2;
    const int ocw = (ow + 1) / 2, och = (oh + 1) / 2;
    // Plane rows are uploaded without padding. At the default alignment of 4, GL would take a row
    // of 1278 bytes for 1280 and each row would start further off.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    upload(0, src.data[0], src.stride[0], sw, sh);
    upload(1, src.data[1], src.stride[1], scw, sch);
    upload(2, src.data[2], src.stride[2], scw, sch);

    GLint savedFramebuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &savedFramebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_SCISSOR_TEST);
    // glClear ignores the viewport, so the scissor is what gives the luma and chroma areas their
    // separate fills.
    glScissor(0, 0, ow, oh);
    // Dividing by 255 matches the 8-bit channel's scale, so a fill of 16 reads back as 16.
    glClearColor(float(fill[0]) / 255.f, 0.f, 0.f, 1.f);
    glClear(GL_COLOR_BUFFER_BIT);
    glScissor(0, oh, ocw, och);
    glClearColor(float(fill[1]) / 255.f, float(fill[2]) / 255.f, 0.f, 1.f);
    glClear(GL_COLOR_BUFFER_BIT);
    // Left on, the chroma scissor would cut away the luma pass.
    glDisable(GL_SCISSOR_TEST);

    // Rows run top first: row r of a plane is the target's row r counted from GL's bottom.
    const bool drawn = pass(0, 0, sw, sh, box.x, box.y, box.width, box.height) &&
                       pass(1, 2, scw, sch, box.x / 2, oh + box.y / 2, (box.width + 1) / 2, (box.height + 1) / 2);
    glActiveTexture(GL_TEXTURE0);

    glReadPixels(0, 0, targetW_, targetH_, GL_RGBA, GL_UNSIGNED_BYTE, readBack_.data());
    const GLenum error = glGetError();
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(savedFramebuffer));
    // Checked only after the framebuffer is bound back, so a failed pass leaves the same binding
    // as a good one.
    if (!drawn) return false;
    if (error != GL_NO_ERROR) {
        WK_LOGE("transcode: the GPU fit failed (GL error 0x%x)\n", error);
        return false;
    }
    const uint8_t* rb = readBack_.data();
    for (int r = 0; r < oh; ++r) {
        const uint8_t* s = rb + size_t(r) * size_t(ow) * 4;
        uint8_t* y = dst.data[0] + size_t(r) * size_t(dst.stride[0]);
        for (int c = 0; c < ow; ++c) y[c] = s[size_t(c) * 4];
    }
    for (int r = 0; r < och; ++r) {
        // Chroma rows follow the oh luma rows and are also ow pixels long, though only the first
        // ocw hold samples. For 1280 x 720 they start at byte 720 x 1280 x 4 = 3686400.
        const uint8_t* s = rb + size_t(oh + r) * size_t(ow) * 4;
        uint8_t* u = dst.data[1] + size_t(r) * size_t(dst.stride[1]);
        uint8_t* v = dst.data[2] + size_t(r) * size_t(dst.stride[2]);
        for (int c = 0; c < ocw; ++c) {
            u[c] = s[size_t(c) * 4];
            v[c] = s[size_t(c) * 4 + 1];
        }
    }
    return true;
}

}  // namespace korva::render
