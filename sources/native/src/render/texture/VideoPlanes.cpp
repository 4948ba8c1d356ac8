/*
 * Maps a video format to one to three GL textures, checks that the source memory covers them,
 * uploads the bytes and binds the textures to samplers. describe() comes first and fixes the plane
 * geometry; setSourceLayout() may then replace the packed layout it assumed. upload() relies on
 * the strides and alignments stored there and runs only while that layout is accepted, and bind()
 * works only after an upload. The fitting functions at the end share no state with the class: they
 * turn a texture matrix and two aspect ratios into a crop or a letterbox.
 */
#include "render/texture/VideoPlanes.h"

#include <GLES2/gl2.h>

#include <cmath>
#include <cstdio>

#include "common/Log.h"
#include "render/GlCheck.h"
#include "render/shader/ShaderProgram.h"
#include "render/texture/TextureUpload.h"

namespace korva::render {

namespace {

using namespace Wk::common;

constexpr float kPi = 3.14159265358979323846f;

// Counts bytes for GL_UNSIGNED_BYTE data, one byte per component. The 0 for other formats also
// serves unused planes, whose format is 0.
uint32_t bytesPerTexel(uint32_t glFormat) {
    switch (glFormat) {
        case GL_RGB: return 3;
        case GL_RGBA: return 4;
        case GL_LUMINANCE_ALPHA: return 2;
        case GL_LUMINANCE: return 1;
        default: return 0;
    }
}

// Rounds up to a multiple of align, which need not be a power of two: alignUp(15, 4) is 18 / 4 * 4
// = 16.
uint64_t alignUp(uint64_t value, uint64_t align) {
    if (align <= 1) return value;
    return (value + align - 1) / align * align;
}

// The largest GL texture side, read once per thread (every context of this build answers alike).
uint32_t maxTextureSide() {
    thread_local GLint side = 0;
    // A failed query leaves side at 0, so the next call asks again; the 2048 below is a fallback
    // that is not cached.
    if (side <= 0) glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
    return side > 0 ? uint32_t(side) : 2048u;
}

// Ratio |x / y| of (aspect, 1, 0) projected through m; 0 when it is not a finite positive number.
float projectedRatio(const Matrix4& m, float aspect) {
    const Matrix4::Point p = m.project({aspect, 1.0f, 0.0f});
    const float r = std::fabs(p.x / p.y);
    // A zero y gives infinity or NaN; both become 0, which the fitting functions take as a
    // refusal. With an identity matrix the ratio is the aspect itself.
    return std::isfinite(r) && r > 0.0f ? r : 0.0f;
}

// Half a turn about x, pivoting on the line y = 0.5. If each Matrix4 call multiplies on the right,
// texture coordinate y becomes 1 - y, so 0.25 turns into 0.75 and the range 0 to 1 is kept.
void appendFlip(Matrix4& m) {
    m.translate(0.0f, 0.5f, 0.0f);
    m.rotate(kPi, 1.0f, 0.0f, 0.0f);
    m.translate(0.0f, -0.5f, 0.0f);
}

}  // namespace

VideoPlanes::~VideoPlanes() {
    releaseTextures();
}

// Works out the new planes in locals first, because the old members are still needed to decide
// whether the existing textures can stay. Unknown formats end with no planes, which is a valid
// state and not an error.
void VideoPlanes::describe(int32_t format, uint32_t width, uint32_t height, int videoIndex, uint32_t align) {
    int count = 0;
    uint32_t w[kMaxPlanes] = {0, 0, 0}, h[kMaxPlanes] = {0, 0, 0}, gl[kMaxPlanes] = {0, 0, 0};
    const char* names[kMaxPlanes] = {"", "", ""};
    switch (format) {
        case kImageFormatBGR24:
        case kImageFormatRGB24:
            count = 1;
            w[0] = width, h[0] = height, gl[0] = GL_RGB, names[0] = "uSrc";
            break;
        case kImageFormatBGRA:
        case kImageFormatRGBA:
            count = 1;
            w[0] = width, h[0] = height, gl[0] = GL_RGBA, names[0] = "uSrc";
            break;
        case kImageFormatI420:
        case kImageFormatJ420:
            count = 3;
            w[0] = width, h[0] = height;
            // Integer halves drop the odd column or row: a 5 x 3 picture gets 2 x 1 chroma planes,
            // and a 1 x 1 picture gets empty ones.
            w[1] = w[2] = width / 2, h[1] = h[2] = height / 2;
            gl[0] = gl[1] = gl[2] = GL_LUMINANCE;
            names[0] = "uTxtY", names[1] = "uTxtU", names[2] = "uTxtV";
            break;
        case kImageFormatNV21:
        case kImageFormatNV12:
        case 9:
            count = 2;
            w[0] = width, h[0] = height, gl[0] = GL_LUMINANCE;
            w[1] = width / 2, h[1] = height / 2, gl[1] = GL_LUMINANCE_ALPHA;
            names[0] = "uTxtY", names[1] = "uTxtUV";
            break;
        case kImageFormatI444:
        case 13:
            count = 3;
            for (int i = 0; i < 3; ++i) w[i] = width, h[i] = height, gl[i] = GL_LUMINANCE;
            names[0] = "uTxtY", names[1] = "uTxtU", names[2] = "uTxtV";
            break;
        default:
            count = 0;
            break;
    }
    if (videoIndex < 0 || videoIndex > 3) videoIndex = 0;

    // Textures are kept when plane count, sizes and GL formats all match, so a change from RGB24
    // to BGR24 at the same size reuses them. uploaded_ then stays set too, and the previous
    // picture can still be bound until the next upload.
    bool sameGeometry = count == planeCount_;
    for (int i = 0; sameGeometry && i < count; ++i)
        sameGeometry = w[i] == planeWidth_[i] && h[i] == planeHeight_[i] && gl[i] == glFormat_[i];
    if (!sameGeometry) releaseTextures();

    format_ = format;
    width_ = width;
    height_ = height;
    videoIndex_ = videoIndex;
    planeCount_ = count;
    for (int i = 0; i < kMaxPlanes; ++i) {
        planeWidth_[i] = w[i];
        planeHeight_[i] = h[i];
        glFormat_[i] = gl[i];
        // "uSrc" never carries the index; the plane samplers of videos 1 to 3 do.
        if (videoIndex == 0 || i >= count || gl[i] == GL_RGB || gl[i] == GL_RGBA) {
            std::snprintf(sampler_[i].data(), sampler_[i].size(), "%s", names[i]);
        } else {
            // The longest name, "uTxtUV3", is 7 characters and fills the 8-byte buffer with its
            // terminator; a longer name or a two-digit index would be cut.
            std::snprintf(sampler_[i].data(), sampler_[i].size(), "%s%d", names[i], videoIndex);
        }
    }

    // Packed rows with the given alignment until the producer's layout says otherwise.
    ImageBufferDescriptor packed;
    packed.format = uint32_t(format);
    packed.align = align == 0 ? 1 : align;
    packed.width = width;
    packed.height = height;
    for (int i = 0; i < count; ++i) {
        const uint64_t stride = alignUp(uint64_t(w[i]) * bytesPerTexel(gl[i]), packed.align);
        const uint64_t size = stride * h[i];
        // Values beyond 32 bits become 0. A stride of 0 is computed again in setSourceLayout(),
        // while a size of 0 makes it refuse any plane that has bytes to read.
        packed.stride[i] = stride > UINT32_MAX ? 0 : uint32_t(stride);
        packed.planeSize[i] = size > UINT32_MAX ? 0 : uint32_t(size);
    }
    setSourceLayout(packed);
}

bool VideoPlanes::setSourceLayout(const ImageBufferDescriptor& d) {
    // Cleared first so that every early return below leaves uploads refused, even when the strides
    // of some planes were already replaced.
    layoutValid_ = false;
    if (planeCount_ > 0 && (width_ == 0 || height_ == 0)) return false;  // a picture without pixels
    const uint32_t maxSide = maxTextureSide();
    // An alignment that is 0 or not a power of two counts as 1, that is, no padding.
    const uint64_t align = (d.align == 0 || (d.align & (d.align - 1)) != 0) ? 1 : d.align;
    for (int i = 0; i < planeCount_; ++i) {
        if (planeWidth_[i] > maxSide || planeHeight_[i] > maxSide) {
            WK_LOG("video plane %d of %u x %u exceeds the texture limit %u\n", i, planeWidth_[i], planeHeight_[i],
                   maxSide);
            return false;
        }
        const uint64_t rowBytes = uint64_t(planeWidth_[i]) * bytesPerTexel(glFormat_[i]);
        const uint64_t stride = d.stride[i] != 0 ? d.stride[i] : alignUp(rowBytes, align);
        // The last row needs no padding. An RGB plane of 5 x 3 with stride 16 needs 16 * 2 + 15 =
        // 47 bytes, not 48.
        const uint64_t needed = planeHeight_[i] == 0 || rowBytes == 0 ? 0 : stride * (planeHeight_[i] - 1) + rowBytes;
        if (stride < rowBytes || needed > d.planeSize[i]) {
            WK_LOG("video plane %d needs %llu bytes (stride %llu) but holds %u; format %d %u x %u refused\n", i,
                   static_cast<unsigned long long>(needed), static_cast<unsigned long long>(stride), d.planeSize[i],
                   int(format_), width_, height_);
            return false;
        }
        stride_[i] = stride;
        alignment_[i] = 0;  // row by row unless an unpack alignment gives exactly this stride
        // Takes the largest GL alignment that reproduces the stride. With 5-byte rows, stride 8
        // gives alignment 8 and stride 6 gives 2; stride 16 matches none and stays 0.
        for (int a : {8, 4, 2, 1}) {
            if (alignUp(rowBytes, uint64_t(a)) == stride) {
                alignment_[i] = a;
                break;
            }
        }
    }
    layoutValid_ = true;
    return true;
}

void VideoPlanes::uploadPlane(int i, const uint8_t* data, bool create) {
    const GLsizei w = GLsizei(planeWidth_[i]);
    const GLsizei h = GLsizei(planeHeight_[i]);
    const GLenum fmt = glFormat_[i];
    glBindTexture(GL_TEXTURE_2D, textures_[i]);
    checkGlError("glBindTexture");
    setLinearClampSampling();
    checkGlError("glTexParameteri");
    const int alignment = alignment_[i];
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment > 0 ? alignment : 1);
    if (alignment > 0) {
        if (create) {
            // OpenGL ES 2.0 wants the internal format equal to the pixel format, hence fmt twice.
            glTexImage2D(GL_TEXTURE_2D, 0, GLint(fmt), w, h, 0, fmt, GL_UNSIGNED_BYTE, data);
            checkGlError("glTexImage2D");
        } else {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, fmt, GL_UNSIGNED_BYTE, data);
            checkGlError("glTexSubImage2D");
        }
        return;
    }
    // A stride no alignment expresses: define the image, then hand GL one row at a time.
    if (create) {
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(fmt), w, h, 0, fmt, GL_UNSIGNED_BYTE, nullptr);
        checkGlError("glTexImage2D");
    }
    for (GLsizei row = 0; row < h; ++row) {
        // The 64-bit product keeps the row offset from overflowing. The alignment of 1 set above
        // has no effect on a single row.
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, row, w, 1, fmt, GL_UNSIGNED_BYTE, data + uint64_t(row) * stride_[i]);
    }
    checkGlError("glTexSubImage2D");
}

bool VideoPlanes::upload(uint8_t* const* data) {
    if (!layoutValid_) return false;
    if (planeCount_ == 0) {
        uploaded_ = true;  // nothing to put on a texture; the first upload still counts as done
        return true;
    }
    if (!data) return false;
    // All pointers are checked before any texture is made, so a missing plane leaves the current
    // textures and picture untouched.
    for (int i = 0; i < planeCount_; ++i)
        if (!data[i]) return false;
    // Read before created_ changes, so every plane of the first upload gets its storage defined.
    const bool create = !created_;
    if (create) {
        glGenTextures(planeCount_, textures_);
        created_ = true;
    }
    for (int i = 0; i < planeCount_; ++i) uploadPlane(i, data[i], create);
    uploaded_ = true;
    return true;
}

int VideoPlanes::bind(ShaderProgram* program, int firstUnit) {
    if (!uploaded_ || !program) return -1;
    for (int i = 0; i < planeCount_; ++i) {
        glActiveTexture(GLenum(GL_TEXTURE0 + firstUnit + i));
        glBindTexture(GL_TEXTURE_2D, textures_[i]);
        program->setUniform1i(sampler_[i].data(), firstUnit + i);
    }
    // The next free unit: three planes from unit 2 take 2, 3 and 4, and the result is 5.
    return firstUnit + planeCount_;
}

void VideoPlanes::releaseTextures() {
    if (created_) {
        // Unused entries are 0, which glDeleteTextures ignores, so the full array can be passed
        // whatever the plane count. A second call makes no GL call because created_ is false.
        glDeleteTextures(kMaxPlanes, textures_);
        checkGlError("glDeleteTextures");
    }
    for (uint32_t& t : textures_) t = 0;
    created_ = false;
    uploaded_ = false;
}

Matrix4 videoRotationMatrix(uint32_t rotation) {
    Matrix4 m;
    if (rotation != 0) {
        m.translate(0.5f, 0.5f, 0.0f);
        m.rotate(-float(rotation) * kPi / 180.0f, 0.0f, 0.0f, 1.0f);
        m.translate(-0.5f, -0.5f, 0.0f);
    }
    return m;
}

bool videoFitCrop(const Matrix4& textureMatrix, float aspect, float viewAspect, float offset, Matrix4& out,
                  std::array<float, 3>& vertexScale, bool flip) {
    // Written as a negated comparison so that NaN is refused as well.
    if (!(aspect > 0.0f) || !(viewAspect > 0.0f)) return false;
    const float r = projectedRatio(textureMatrix, aspect);
    if (r == 0.0f) return false;
    const float a = viewAspect;
    float sx = 1.0f, sy = 1.0f, dx = 0.0f, dy = 0.0f;
    if (r > a) {
        sx = a / r;
        // offset places the visible window: 0 keeps the start of the picture, 0.5 the middle, 1
        // the end. With r = 2, a = 1 and offset 0.5, sx is 0.5 and dx is 0.25, so x runs from 0.25
        // to 0.75.
        dx = (1.0f - a / r) * offset;
    } else {
        sy = r / a;
        dy = (1.0f - r / a) * offset;
    }
    out = textureMatrix;
    out.translate(dx, dy, 0.0f);
    out.scale(sx, sy, 1.0f);
    // Appended after the scale so that the flip acts within the cropped window instead of moving
    // it.
    if (flip) appendFlip(out);
    vertexScale = {1.0f, 1.0f, 1.0f};
    return true;
}

bool videoFitInside(const Matrix4& textureMatrix, float aspect, float viewAspect, Matrix4& out,
                    std::array<float, 3>& vertexScale) {
    if (!(aspect > 0.0f) || !(viewAspect > 0.0f)) return false;
    const float r = projectedRatio(textureMatrix, aspect);
    if (r == 0.0f) return false;
    const float a = viewAspect;
    if (r > a) {
        // Shrinks the caller's scale in place and does not reset it, so the array must hold the
        // starting scale on each call. With r = 2 and a = 1, y is halved and bars appear above and
        // below.
        vertexScale[1] *= a / r;
    } else {
        vertexScale[0] *= r / a;
    }
    out = textureMatrix;
    appendFlip(out);
    return true;
}

}  // namespace korva::render
