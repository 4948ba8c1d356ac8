/*
 * Draws a 3D glasses model onto 4:2:0 video frames with interleaved chroma, once per tracked face.
 * The outer class keeps the model bytes, the rotation and the load flags, and passes the drawing
 * to the try-on class. For a face, the model is tilted, posed and projected, and a frame rectangle
 * around it is scaled to a normalised raster. Texture, background reflection and shadow are built
 * in that raster, then merged into a premultiplied glasses image and a frame weight, which are
 * sampled back into the frame in place. Initialize must come first, then a model must load before
 * drawing does anything; the background image is optional.
 */
#include "face/EyeglassTryOn.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "common/Log.h"
#include "face/LittleEndian.h"
#include "face/MeanHead.h"
#include "face/beauty/image/YuvFormatTrans.h"

namespace zelko_face_library {

namespace {

using P2 = Zelko_FL51PT_KEY_POINT_2D;
using P3 = Zelko_FL51PT_KEY_POINT_3D;
constexpr float kPi = 3.14159265358979f;
// Half the square root of two, so a direction made of two such components has length one.
constexpr float kLightS = 0.707107f;
constexpr float kDefaultReflectRate = 2.5f;
constexpr float kModelLightFactor = 0.6f;
// Larger rectangles than this many rendered widths come from a degenerate projection.
constexpr int kMaxRectFactor = 8;

// Intensity of the lens reflection by coverage: rises by one a step from 25 and falls back to 25.
constexpr std::array<unsigned char, 256> builtInLightTable() {
    std::array<unsigned char, 256> t{};
    for (int i = 0; i < 256; ++i) {
        // The two ramps meet in the middle: entry 0 gives 25 because the negative ramp is cut to
        // 0, entries 127 and 128 both give 25 + 126 = 151, and entry 255 is back at 25.
        const int up = i - 1, down = 254 - i;
        t[i] = static_cast<unsigned char>(25 + std::max(0, std::min(up, down)));
    }
    return t;
}
constexpr std::array<unsigned char, 256> kBuiltInLightTable = builtInLightTable();

// 8 x 8 smoothing kernel, rows summing to 256 in all.
constexpr int kKernel[8][8] = {
    {1, 1, 1, 1, 2, 1, 1, 1}, {1, 1, 2, 3, 4, 3, 2, 1}, {1, 2, 4, 6, 7, 6, 4, 2}, {1, 3, 6, 9, 10, 9, 6, 3},
    {2, 4, 7, 10, 11, 10, 7, 4}, {1, 3, 6, 9, 10, 9, 6, 3}, {1, 2, 4, 6, 7, 6, 4, 2}, {1, 1, 2, 3, 4, 3, 2, 1},
};

// Integer division cuts toward zero, so 7 becomes 6 and -7 becomes -6.
int evenDown(int v) { return v / 2 * 2; }
int evenUp(int v) { return v % 2 != 0 ? v + 1 : v; }

}  // namespace

CEyeglassTryOnCls::CEyeglassTryOnCls() : lightTable(kBuiltInLightTable) {}

int CEyeglassTryOnCls::initialize(int size) {
    reflectRate = reflectScale = kDefaultReflectRate;
    // The raster width less both margins becomes the numerator of the rectangle scale, so it has
    // to stay positive. A refused size leaves the earlier normSize in force.
    if (size <= 2 * margin) return 3;
    normSize = size;
    return 1;
}

// Takes over a model held in the caller's buffer and derives the light table for it. A refused
// buffer leaves the current model and table as they were. With typeOS 1 the texture chroma is
// changed inside the buffer itself, so the buffer must be writable and should go through here once
// per copy.
bool CEyeglassTryOnCls::LoadEyeGlassModel(unsigned char* buffer, int size, float lightFactor, int typeOS) {
    EyeGlassModelRecord rec;
    if (size < 0 || rec.Load(buffer, static_cast<size_t>(size)) != libZelkoRenderGLES::kGlassModelAccepted)
        return false;
    model = rec;
    // Scaling starts from the built-in table rather than the current one, so repeated loads do not
    // compound the factor. With 0.6, the entry 25 becomes 15 and the peak 151 becomes 91.
    for (int i = 0; i < 256; ++i)
        lightTable[i] = static_cast<unsigned char>(static_cast<int>(kBuiltInLightTable[i] * lightFactor + 0.5f));
    if (typeOS == 1) {
        // The luma plane takes one byte per texel and the chroma behind it half as many, which
        // makes texels / 4 pairs of two bytes.
        const size_t texels = static_cast<size_t>(rec.layout.textureWidth) * rec.layout.textureHeight;
        YUV_FORMAT_TRANS::SwapChromaPairs(buffer + rec.layout.textureOffset + texels, texels / 4);
    }
    return true;
}

void CEyeglassTryOnCls::Release3DModel() { model = EyeGlassModelRecord{}; }

// Writes the source turned by rot into dst and reports the resulting size. The caller provides w *
// h * 3 / 2 bytes, which suffices at right angles too because turning does not change the pixel
// count. An angle other than 0, 90, 180 or 270 fails.
bool CEyeglassTryOnCls::getCurBkImage(const unsigned char* src, int w, int h, int rot, unsigned char* dst,
                                      int& outW, int& outH) {
    switch (rot) {
        case 0:
            if (src == nullptr || dst == nullptr || w <= 0 || h <= 0 || w % 2 || h % 2) return false;
            std::memcpy(dst, src, static_cast<size_t>(w) * h * 3 / 2);
            outW = w;
            outH = h;
            return true;
        case 90: return glass_fitting_yuv_rotate_90(src, w, h, dst, outW, outH);
        case 180: return glass_fitting_yuv_rotate_180(src, w, h, dst, outW, outH);
        case 270: return glass_fitting_yuv_rotate_270(src, w, h, dst, outW, outH);
        default: return false;
    }
}

bool CEyeglassTryOnCls::LoadBackgroundImages(const unsigned char* image, int w, int h, int rot) {
    // The old image is dropped before the checks, so a failed load leaves an empty background
    // instead of a stale one.
    bkImage.clear();
    bkWidth = bkHeight = 0;
    bkRotation = rotation = rot;
    if (image == nullptr || w <= 0 || h <= 0 || w % 2 || h % 2) return false;
    std::vector<unsigned char> img(static_cast<size_t>(w) * h * 3 / 2);
    int ow = 0, oh = 0;
    if (!getCurBkImage(image, w, h, rot, img.data(), ow, oh)) return false;
    // The members change after the turn has succeeded, so size and pixels stay in step.
    bkImage = std::move(img);
    bkWidth = ow;
    bkHeight = oh;
    return true;
}

// Turns the stored image by the difference between the new and the stored angle, so the caller
// need not supply the image again. Going from 270 to 0 gives -270, which becomes a turn of 90. On
// failure the old pixels stay but bkRotation has already moved on, so the caller has to stop using
// the image, as SetRotate does.
bool CEyeglassTryOnCls::UpdateBkImage(int rot, int, int) {
    int d = rot - bkRotation;
    if (d < 0) d += 360;
    bkRotation = rot;
    if (d == 0) return true;
    std::vector<unsigned char> turned(bkImage.size());
    int ow = 0, oh = 0;
    if (!getCurBkImage(bkImage.data(), bkWidth, bkHeight, d, turned.data(), ow, oh)) return false;
    bkImage = std::move(turned);
    bkWidth = ow;
    bkHeight = oh;
    return true;
}

// Picks a unit vector for the light that matches the frame rotation; 0 and unlisted angles share
// the default. The z part is the same nonzero value in each case, which the shadow code relies on
// when it divides by it.
void CEyeglassTryOnCls::UpdateLightDirection(int rot) {
    switch (rot) {
        case 90: lightDirection = {-kLightS, 0.0f, kLightS}; break;
        case 180: lightDirection = {0.0f, kLightS, kLightS}; break;
        case 270: lightDirection = {kLightS, 0.0f, kLightS}; break;
        default: lightDirection = {0.0f, -kLightS, kLightS}; break;
    }
}

namespace {

// Tilts the glasses and the head about the x axis, keeping the head's pivot in place.
void GetGlassMove(std::vector<P3>& glass, std::vector<P3>& head, float upDownAngle) {
    // These are copies because the loops below overwrite the head vertices that define the pivot.
    const P3 a = head[kMeanHeadPivotA], b = head[kMeanHeadPivotB];
    const P3 pivot{(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
    const float ang = -upDownAngle * kPi / 180.0f, c = std::cos(ang), s = std::sin(ang);
    auto turn = [&](P3& v) {
        const float y = c * v.y + s * v.z, z = -s * v.y + c * v.z;
        v.y = y;
        v.z = z;
    };
    for (P3& v : glass) turn(v);
    for (P3& v : head) turn(v);
    // The turn is about the origin and so carries the pivot away. Turning a copy of the pivot
    // shows by how much, and adding that difference to both meshes puts it back. For a pivot at y
    // 0, z 10 and an angle of 90, the turned point is y -10, z 0, so both offsets are 10.
    P3 moved = pivot;
    turn(moved);
    const float dy = pivot.y - moved.y, dz = pivot.z - moved.z;
    for (P3& v : glass) v.y += dy, v.z += dz;
    for (P3& v : head) v.y += dy, v.z += dz;
}

}  // namespace

void CEyeglassTryOnCls::ProcessMultipleEyeGlassTryOn(unsigned char* yPlane, unsigned char* uvPlane, int W, int H,
                                                     const Zelko_FL51PT_FACE_RESULT* faces, int faceCount, bool,
                                                     float upDownAngle, bool reflection) {
    if (!model.loaded() || yPlane == nullptr || uvPlane == nullptr || faces == nullptr || W < 2 || H < 2) return;
    // Background pixels per frame pixel, times the reflection rate: a background 640 wide, a frame
    // 1280 wide and a rate of 2.5 give 1.25. This and reflectionOn are members that the helpers
    // read, so they must be set before the face loop.
    reflectScale = static_cast<float>(rotation == 0 || rotation == 180 ? bkWidth : bkHeight) * reflectRate / W;
    reflectionOn = bkImageValid && reflection && !bkImage.empty();
    const int nv = model.layout.vertexCount;

    // The tilt is the same for every face: the glasses and the head are tilted once per call.
    std::vector<P3> glass(nv), head(MeanHeadVertices(), MeanHeadVertices() + kMeanHeadVertexCount);
    for (int i = 0; i < nv; ++i) glass[i] = model.vertex(i);
    GetGlassMove(glass, head, upDownAngle);

    // Faces are blended into the same frame in turn, so where two rectangles overlap the later
    // face is drawn over the earlier result. A face with unusable numbers is skipped without
    // stopping the rest.
    for (int fi = 0; fi < faceCount; ++fi) {
        const Zelko_FL51PT_FACE_RESULT& face = faces[fi];
        const float f = face.focalLength;
        // A zero focal length would collapse the projection to a point, and NaN or infinity would
        // spread into the coordinates.
        if (f == 0.0f || !std::isfinite(f)) continue;
        bool finite = true;
        for (float p : face.pose) finite = finite && std::isfinite(p);
        if (!finite) continue;

        float ex = 0, ey = 0;
        // Landmarks 6 to 21 inclusive are 16 points, hence the division by 16 for their mean
        // position.
        for (int k = 6; k <= 21; ++k) ex += face.landmarks[k].x, ey += face.landmarks[k].y;
        ex /= 16;
        ey /= 16;

        std::vector<P3> posed;
        std::vector<P2> g2;
        GlassRect r;
        if (!GetExpandGlassRect(face, glass, posed, g2, r, W, H)) continue;
        std::vector<unsigned char> mask, glassYuv, weight;
        GetGlassRectPixelWeight(face, ex, ey, W, H, r, g2, posed, head, mask, glassYuv, weight);
        CombineOriGlassPixel(yPlane, uvPlane, W, H, r, mask.data(), glassYuv, weight);
    }
}

// Poses and projects the vertices, then derives the rectangle in frame pixels and the scale,
// offset, focal length and pose that repeat the same projection in the raster. False means that
// this face is not to be drawn; g2 and the raster pose are filled on success alone.
bool CEyeglassTryOnCls::GetExpandGlassRect(const Zelko_FL51PT_FACE_RESULT& face, const std::vector<P3>& glass,
                                           std::vector<P3>& posed, std::vector<P2>& g2, GlassRect& r, int W,
                                           int H) const {
    const int nv = static_cast<int>(glass.size());
    const float f = face.focalLength;
    float m[9];
    GetRotateMatrix_ZYX(m, face.pose);
    posed.resize(nv);
    std::vector<P2> proj(nv);
    bool ok = nv > 0;
    float minX = 1e30f, minY = 1e30f, maxX = -1e30f, maxY = -1e30f;
    for (int i = 0; i < nv && ok; ++i) {
        const P3& v = glass[i];
        // The pose holds three angles, then a depth added to z, then the image position of the
        // projection centre. Image rows grow downward, so the projected y is subtracted from that
        // centre.
        P3 p{m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
             m[6] * v.x + m[7] * v.y + m[8] * v.z + face.pose[3]};
        if (p.z == 0.0f) ok = false;
        posed[i] = p;
        proj[i] = {p.x * f / p.z + face.pose[4], face.pose[5] - p.y * f / p.z};
        // The limit keeps the later conversions from float to int in range, and the finite test
        // also catches a division by a zero depth.
        if (!std::isfinite(proj[i].x) || !std::isfinite(proj[i].y) || std::fabs(proj[i].x) > 1e6f ||
            std::fabs(proj[i].y) > 1e6f)
            ok = false;
        minX = std::min(minX, proj[i].x), maxX = std::max(maxX, proj[i].x);
        minY = std::min(minY, proj[i].y), maxY = std::max(maxY, proj[i].y);
    }
    if (!ok) return false;
    const int bx0 = static_cast<int>(minX), by0 = static_cast<int>(minY);
    const int bx1 = static_cast<int>(maxX), by1 = static_cast<int>(maxY);
    const int bw = bx1 - bx0, bh = by1 - by0;
    float roll = std::fmod(face.pose[2] * 180.0f / kPi, 360.0f);
    if (roll < 0) roll += 360.0f;
    // Near a quarter turn the width of the glasses runs along the image's y axis, so the box
    // height has to set the scale.
    const bool sideways = (roll > 45 && roll < 135) || (roll > 225 && roll < 315);
    if ((sideways ? bh : bw) <= 0) return false;
    const float A = static_cast<float>(normSize - 2 * margin);
    // Fits the width of the glasses between the two margins. With normSize 320, a margin of 16 and
    // a box 144 wide, the scale is 288 / 144 = 2, and the margin is 8 frame pixels.
    r.scale = A / static_cast<float>(sideways ? bh : bw);
    const int mg = static_cast<int>(margin / r.scale + 0.5f);
    r.left = bx0 - mg, r.right = bx1 + mg, r.top = by0 - mg, r.bottom = by1 + mg;
    // One side, chosen by the roll, is set from a fraction of the box instead of the plain margin:
    // the bottom when upright, then left, top and right for the following quarter turns. A box 60
    // high and a divisor of 2 would reach 31 pixels below.
    if (roll <= 45 || roll >= 315) r.bottom = by1 + bh / expandDivisor + 1;
    else if (roll < 135) r.left = bx0 - 1 - bw / expandDivisor;
    else if (roll <= 225) r.top = by0 - bh / expandDivisor - 1;
    else r.right = bx1 + bw / expandDivisor + 1;
    // Even edges and even raster sizes keep the two-byte chroma pairs aligned with their 2 x 2
    // luma blocks.
    r.left = evenDown(r.left), r.top = evenDown(r.top), r.right = evenUp(r.right), r.bottom = evenUp(r.bottom);
    // A frame x maps to x * scale + offsetX in the raster, so the left edge lands on 0.
    // CombineOriGlassPixel uses the same mapping to find its samples.
    r.offsetX = -r.left * r.scale;
    r.offsetY = -r.top * r.scale;
    r.w = evenUp(static_cast<int>((r.right - r.left) * r.scale + 0.5f));
    r.h = evenUp(static_cast<int>((r.bottom - r.top) * r.scale + 0.5f));
    // Bounds the buffers allocated per face, and leaves room inside the four-pixel border that the
    // smoothing skips.
    if (r.w < 16 || r.h < 16 || r.w > kMaxRectFactor * normSize || r.h > kMaxRectFactor * normSize) return false;
    // Nothing of the rectangle in the frame: nothing to draw.
    if (r.right <= 0 || r.bottom <= 0 || r.left >= W || r.top >= H) return false;
    // Multiplying the focal length and the centre by the scale gives the old projection in raster
    // pixels. Angles and depth do not depend on pixel size and are copied.
    r.focal = f * r.scale;
    r.pose[0] = face.pose[0], r.pose[1] = face.pose[1], r.pose[2] = face.pose[2], r.pose[3] = face.pose[3];
    r.pose[4] = face.pose[4] * r.scale + r.offsetX;
    r.pose[5] = face.pose[5] * r.scale + r.offsetY;

    g2.resize(nv);
    for (int i = 0; i < nv; ++i)
        g2[i] = {static_cast<float>(static_cast<int>(proj[i].x * r.scale + r.offsetX + 0.5f)),
                 static_cast<float>(static_cast<int>(proj[i].y * r.scale + r.offsetY + 0.5f))};
    return true;

}

// Runs the raster stages for one face. The visibility flags come first because the mask and the
// shadow take them as input, and the mask must exist before the texture and reflection can be
// sampled. g2 is clamped in place, so the later stages all see the clamped points.
void CEyeglassTryOnCls::GetGlassRectPixelWeight(const Zelko_FL51PT_FACE_RESULT& face, float ex, float ey, int W,
                                                int H, const GlassRect& r, std::vector<P2>& g2,
                                                const std::vector<P3>& posed, const std::vector<P3>& head,
                                                std::vector<unsigned char>& mask, std::vector<unsigned char>& glassYuv,
                                                std::vector<unsigned char>& weight) const {
    const int nv = static_cast<int>(posed.size());
    const int w = r.w, h = r.h;
    const size_t n = static_cast<size_t>(w) * h;
    for (P2& v : g2) {
        // The upper limit is w - 2 so that a neighbour at x + 1 still exists: in a raster 320
        // wide, 319 becomes 318.
        if (v.x < 0 || v.x >= w - 1) v.x = v.x < 0 ? 0.0f : static_cast<float>(w - 2);
        if (v.y < 0 || v.y >= h - 1) v.y = v.y < 0 ? 0.0f : static_cast<float>(h - 2);
    }
    std::vector<unsigned char> visibleFlags(nv);
    mask.assign(n, 0);
    std::vector<P2> texel(n);
    Get3DEyeGlassFaceVisibleFlag(visibleFlags.data(), w, h, g2.data(), posed.data(), r.focal, r.pose, head.data());
    Get3DEyeGlassMaskData(visibleFlags.data(), mask.data(), texel.data(), w, h, g2.data(), posed.data());

    std::vector<unsigned char> tex, alpha;
    GetRenderTextureImage(mask.data(), texel.data(), alpha, tex, w, h);
    // Luma 0 with chroma 128 is neutral black, which stands where no reflection is sampled.
    std::vector<unsigned char> refl(n * 3 / 2, 128);
    std::fill(refl.begin(), refl.begin() + static_cast<long>(n), 0);
    // Sampling clamps to size - 2, so a background side below 2 would give an empty range.
    if (reflectionOn && bkWidth >= 2 && bkHeight >= 2) GetReflexBackgroundImage(face, ex, ey, W, H, r, mask.data(), refl);
    std::vector<unsigned char> shadow;
    GetShadowRegionMask(r, g2, posed, visibleFlags.data(), shadow);
    SmoothCombineRenderOriImage(w, h, mask.data(), shadow.data(), alpha, tex, refl, glassYuv, weight);
}

// Fills colour and coverage for the masked pixels from the model's texture. Other pixels stay
// neutral black with coverage 1, which later still yields the top frame weight of 255.
void CEyeglassTryOnCls::GetRenderTextureImage(const unsigned char* mask, const P2* texel,
                                              std::vector<unsigned char>& alpha, std::vector<unsigned char>& tex,
                                              int w, int h) const {
    const size_t n = static_cast<size_t>(w) * h;
    const auto& L = model.layout;
    const size_t texels = static_cast<size_t>(L.textureWidth) * L.textureHeight;
    const unsigned char* texY = model.base + L.textureOffset;
    const unsigned char* texUV = texY + texels;
    const unsigned char* texA = model.base + L.alphaOffset;
    tex.assign(n * 3 / 2, 128);
    alpha.assign(n, 1);
    std::fill(tex.begin(), tex.begin() + static_cast<long>(n), 0);
    const int TW = L.textureWidth, TH = L.textureHeight;
    if (TW >= 2 && TH >= 2) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t i = static_cast<size_t>(y) * w + x;
                if (!mask[i]) continue;
                // Interpolating large coordinates can still give NaN, which std::clamp would
                // pass through: it reads the first texel.
                const float s = std::isnan(texel[i].x) ? 0.0f : std::clamp(texel[i].x, 0.0f, static_cast<float>(TW - 2));
                const float t = std::isnan(texel[i].y) ? 0.0f : std::clamp(texel[i].y, 0.0f, static_cast<float>(TH - 2));
                // The clamp to size - 2 lets the next column and row be read without a further
                // check. Luma is interpolated: 100 and 200 a quarter of the way across give 125.
                // Coverage comes from the texel at the truncated position.
                const int s0 = static_cast<int>(s), t0 = static_cast<int>(t);
                const float fs = s - s0, ft = t - t0;
                const unsigned char* p = texY + static_cast<size_t>(t0) * TW + s0;
                const float l = (1 - ft) * ((1 - fs) * p[0] + fs * p[1]) + ft * ((1 - fs) * p[TW] + fs * p[TW + 1]);
                tex[i] = static_cast<unsigned char>(l);
                alpha[i] = texA[static_cast<size_t>(t0) * TW + s0];
                if (x % 2 == 0 && y % 2 == 0) {
                    // Clearing the low bit finds the start of the chroma pair: column 7 reads from
                    // 6, and row 5 reads chroma row 2.
                    const unsigned char* c = texUV + static_cast<size_t>(t0 / 2) * TW + (s0 & ~1);
                    unsigned char* o = tex.data() + n + static_cast<size_t>(y / 2) * w + x;
                    o[0] = c[0];
                    o[1] = c[1];
                }
            }
    }

}

// Maps raster columns and rows to background columns and rows separately, so two small tables
// serve the whole image. The sampled area moves with the face position and the head angles.
void CEyeglassTryOnCls::GetReflexBackgroundImage(const Zelko_FL51PT_FACE_RESULT& face, float ex, float ey, int W,
                                                 int H, const GlassRect& r, const unsigned char* mask,
                                                 std::vector<unsigned char>& refl) const {
    const int w = r.w, h = r.h;
    const size_t n = static_cast<size_t>(w) * h;
    // Offset of the face from the frame centre as a fraction of the frame: x 960 in a frame 1280
    // wide gives 0.25.
    const float nx = (ex - W / 2) / W, ny = (ey - H / 2) / H;
    auto wrap = [](float v, int size) {
        // Wraps by one size at most. For 640, -50 becomes 590 and 700 becomes 60, while 1500
        // becomes 860 and is left to the clamp in coord.
        if (v < 0) v += size;
        if (v >= size) v -= size;
        return v;
    };
    // With an offset of 0.25, a zero angle and a background 640 wide, the centre is 320 + 160 =
    // 480. The sine term shifts it by up to 0.4 of the width as the head turns.
    const float bxc = wrap(bkWidth / 2 + (nx + 0.4f * std::sin(face.pose[1])) * bkWidth, bkWidth);
    const float byc = wrap(bkHeight / 2 + (ny - 0.4f * std::sin(face.pose[0])) * bkHeight, bkHeight);
    auto coord = [&](int i, float c0, float e, float b, int size) {
        float v = std::floor(((i - c0) / r.focal - e) * reflectScale + b + 0.5f);
        if (!std::isfinite(v)) v = 0;
        v = wrap(v, size);
        // The inner clamp comes before the conversion because converting a float outside the int
        // range is undefined.
        return std::clamp(static_cast<int>(std::clamp(v, -1e6f, 1e6f)), 0, size - 2);
    };
    std::vector<int> us(w), vs(h);
    for (int i = 0; i < w; ++i) us[i] = coord(i, r.pose[4], ex, bxc, bkWidth);
    for (int j = 0; j < h; ++j) vs[j] = coord(j, r.pose[5], ey, byc, bkHeight);
    const unsigned char* bkUV = bkImage.data() + static_cast<size_t>(bkWidth) * bkHeight;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const size_t k = static_cast<size_t>(j) * w + i;
            // Reflection is sampled where the mask is exactly 255; other nonzero values count as
            // glasses elsewhere but keep the neutral black here.
            if (mask[k] != 255) continue;
            refl[k] = bkImage[static_cast<size_t>(vs[j]) * bkWidth + us[i]];
            if (i % 2 == 0 && j % 2 == 0) {
                const unsigned char* c = bkUV + static_cast<size_t>(vs[j] / 2) * bkWidth + (us[i] & ~1);
                refl[n + static_cast<size_t>(j / 2) * w + i] = c[0];
                refl[n + static_cast<size_t>(j / 2) * w + i + 1] = c[1];
            }
        }
}

// Casts the visible vertices along the light onto the face depth and fills the model's triangles
// between the cast points. If the depth map cannot be built, the shadow stays empty.
void CEyeglassTryOnCls::GetShadowRegionMask(const GlassRect& r, const std::vector<P2>& g2,
                                            const std::vector<P3>& posed, const unsigned char* flags,
                                            std::vector<unsigned char>& shadow) const {
    const int nv = static_cast<int>(posed.size());
    const int w = r.w, h = r.h;
    const size_t n = static_cast<size_t>(w) * h;
    const auto& L = model.layout;
    shadow.assign(n, 0);
    std::vector<short> faceDepth(n);
    if (GetFaceRegionZValue(faceDepth.data(), r.focal, r.pose, w, h, kFacePlanePointCount)) {
        const float lx = lightDirection[0], ly = lightDirection[1], lz = lightDirection[2];
        // Depths in the map are in units of 1/128. This factor turns a depth step into a sideways
        // shift along the light: when lx equals lz, 64 steps shift x by 0.5.
        const float kk = 1.0f / (lz * 128.0f);
        std::vector<P2> sp(nv);
        std::vector<int> strength(nv, 0);
        std::vector<unsigned char> usable(nv, 0);
        auto depthAt = [&](int x, int y) {
            return static_cast<int>(faceDepth[static_cast<size_t>(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)]);
        };
        for (int i = 0; i < nv; ++i) {
            if (!flags[i]) continue;
            const float px = g2[i].x, py = g2[i].y;
            const P3& v = posed[i];
            const int a = model.shadowStrength(i);
            const int fz = depthAt(static_cast<int>(px + 0.5f), static_cast<int>(py + 0.5f));
            // A zero depth means there is no face surface to receive a shadow, and both depths are
            // divisors below.
            if (fz == 0 || v.z == 0.0f) continue;
            const int d = static_cast<int>(std::clamp(v.z * 128.0f, -1e6f, 1e6f)) - fz;
            usable[i] = 1;
            // The vertex practically touches the surface, so its shadow stays under it at half
            // strength.
            if (d < 2) {
                sp[i] = {px, py};
                strength[i] = a / 2;
                continue;
            }
            const int s = d / 2;
            // Projects the point shifted along the light at the depth of the face. Subtracting the
            // vertex's own exact projection and adding px carries the rounding and clamping of g2
            // over to the shadow point.
            const float qxf = px - (v.x * r.focal / v.z + r.pose[4]) +
                              (v.x - lx * s * kk) * r.focal * 128.0f / fz + r.pose[4] + 0.5f;
            const float qyf = py - (-v.y * r.focal / v.z + r.pose[5]) +
                              (ly * s * kk + v.y) * (-r.focal) * 128.0f / fz + r.pose[5] + 0.5f;
            // Far-out vertices can overflow these to NaN, which std::clamp passes through.
            const int qx = std::isnan(qxf) ? 0 : static_cast<int>(std::clamp(qxf, 0.0f, static_cast<float>(w - 1)));
            const int qy = std::isnan(qyf) ? 0 : static_cast<int>(std::clamp(qyf, 0.0f, static_cast<float>(h - 1)));
            // Depth change between the two positions, relative to the step. A change of 5 for a
            // step of 20 gives 0.25, so the point lies a quarter of the way back from the shifted
            // position to the vertex; 1 keeps it at the vertex.
            const float t = std::clamp(static_cast<float>(depthAt(qx, qy) - fz) / s, 0.0f, 1.0f);
            sp[i] = {px * t + qx * (1 - t), py * t + qy * (1 - t)};
            // Strength fades with distance and joins both neighbouring cases: d = 2 gives a / 2, d
            // = 128 with a = 200 gives 80 * 200 / 256 = 62, and d = 257 gives a / 8.
            strength[i] = d < 258 ? ((s * -96) / 128 + 128) * a / 256 : a / 8;
        }
        for (int t = 0; t < L.faceCount; ++t) {
            const int i0 = model.positionIndex(t, 0), i1 = model.positionIndex(t, 1), i2 = model.positionIndex(t, 2);
            // One corner without a shadow point drops the triangle, since its sp entry was not
            // computed.
            if (!usable[i0] || !usable[i1] || !usable[i2]) continue;
            const int v = std::clamp((strength[i0] + strength[i1] + strength[i2]) / 3, 0, 255);
            TriangleFill_BC_Shadow_Value(sp[i0], sp[i1], sp[i2], static_cast<unsigned char>(v), w, h, shadow.data());
        }
    }

}

// Merges the layers into glassYuv, already multiplied by coverage, and the matching frame weight.
// Shadow takes part as coverage over black texture, so it darkens luma without a separate pass.
void CEyeglassTryOnCls::SmoothCombineRenderOriImage(int w, int h, const unsigned char* mask,
                                                    const unsigned char* shadow, std::vector<unsigned char>& alpha,
                                                    std::vector<unsigned char>& tex,
                                                    const std::vector<unsigned char>& refl,
                                                    std::vector<unsigned char>& glassYuv,
                                                    std::vector<unsigned char>& weight) const {
    const size_t n = static_cast<size_t>(w) * h;
    std::vector<unsigned char> covered(mask, mask + n);
    for (size_t i = 0; i < n; ++i)
        if (!mask[i] && shadow[i]) alpha[i] = shadow[i], covered[i] = 255;
    std::vector<int> soft(alpha.begin(), alpha.end());
    // The kernel reaches from -4 to +3, so a border of four pixels keeps its unsmoothed coverage.
    // Masked pixels are skipped to keep the glasses' own coverage, and the soft edge forms outside
    // them.
    for (int y = 4; y < h - 4; ++y)
        for (int x = 4; x < w - 4; ++x) {
            if (mask[static_cast<size_t>(y) * w + x]) continue;
            int sum = 0;
            for (int j = 0; j < 8; ++j)
                for (int i = 0; i < 8; ++i) sum += alpha[static_cast<size_t>(y - 4 + j) * w + x - 4 + i] * kKernel[j][i];
            // The kernel sums to 256, so the shift leaves a flat area unchanged.
            soft[static_cast<size_t>(y) * w + x] = sum >> 8;
        }
    for (int y = 4; y < h - 4; ++y)
        for (int x = 4; x < w - 4; ++x) {
            const size_t c = static_cast<size_t>(y) * w + x;
            if (soft[c] == 0 || covered[c]) continue;
            // Spreads luma from covered pixels into the soft edge around them. With half the
            // kernel weight covered at 200 and an own value of 0, the result is 100. Reads touch
            // covered pixels and writes touch uncovered ones, so working in place does not depend
            // on the scan order.
            int S = 0, V = 0;
            for (int j = 0; j < 8; ++j)
                for (int i = 0; i < 8; ++i) {
                    const size_t q = static_cast<size_t>(y - 4 + j) * w + x - 4 + i;
                    if (!covered[q]) continue;
                    S += kKernel[j][i];
                    V += tex[q] * kKernel[j][i];
                }
            if (S != 0) tex[c] = static_cast<unsigned char>(((256 - S) * tex[c] + V) / 256);
        }
    glassYuv.resize(n * 3 / 2);
    weight.resize(n);
    // Share of the reflection in 256ths, looked up by coverage, or 1 without reflection or outside
    // the mask. With a light factor of 0.6, coverage 128 gives 91.
    auto kAt = [&](size_t i) { return reflectionOn && mask[i] ? static_cast<int>(lightTable[std::clamp(soft[i], 0, 255)]) : 1; };
    for (size_t i = 0; i < n; ++i) {
        const int k = kAt(i), sf = soft[i];
        // A pixel the glasses cover completely keeps no frame weight; the weight is never 256.
        weight[i] = static_cast<unsigned char>(std::clamp(256 - sf, 0, 255));
        // Reflection 200 at share 91 over texture 100 gives 135, and coverage 128 brings that to
        // 67. Since coverage is already applied, the final blend just adds this value.
        glassYuv[i] = static_cast<unsigned char>(std::min(255, (((refl[i] * k + (256 - k) * tex[i]) >> 8) * sf) >> 8));
    }
    for (int y = 0; y < h; y += 2)
        for (int x = 0; x < w; x += 2) {
            const size_t p = static_cast<size_t>(y) * w + x;
            // The top left pixel of the 2 x 2 block decides for the shared chroma pair. Both
            // factors are in 256ths, so one shift by 16 removes them together.
            const int k = kAt(p), sf = soft[p];
            for (int c = 0; c < 2; ++c) {
                const size_t q = n + static_cast<size_t>(y / 2) * w + x + c;
                glassYuv[q] = static_cast<unsigned char>(std::min(255, ((refl[q] * k + tex[q] * (256 - k)) * sf) >> 16));
            }
        }

}

// Walks the frame pixels inside the rectangle and samples the raster for them, so no frame pixel
// is left out at any scale. Luma is interpolated and blended across the rectangle, which includes
// shadow and soft edge, while chroma changes under the mask alone.
void CEyeglassTryOnCls::CombineOriGlassPixel(unsigned char* yPlane, unsigned char* uvPlane, int W, int H,
                                             const GlassRect& r, const unsigned char* mask,
                                             const std::vector<unsigned char>& glassYuv,
                                             const std::vector<unsigned char>& weight) {
    const int w = r.w, h = r.h;
    const size_t n = static_cast<size_t>(w) * h;
    // Frame pixels covered by one raster pixel, at least 1: a scale of 0.25 gives 4. Trimming the
    // right and bottom by this keeps samples off the last raster pixels.
    const int shorten = std::max(1, static_cast<int>(1.0f / r.scale + 0.5f));
    const int x0 = std::max(r.left, 0), y0 = std::max(r.top, 0);
    const int x1 = std::min(r.right, W) - shorten, y1 = std::min(r.bottom, H) - shorten;
    // Keeps the fraction between 1 and 255: 0 gives 1 and 0.5 gives 128.
    auto weightOf = [](float frac) {
        int v = static_cast<int>(frac * 256.0f + 0.5f);
        return v >= 256 ? 255 : (v <= 0 ? 1 : v);
    };
    auto bilinear = [&](const unsigned char* img, int ix, int iy, int wx, int wy) {
        const unsigned char* p = img + static_cast<size_t>(iy) * w + ix;
        const int top = (p[0] * (256 - wx) + p[1] * wx) >> 8;
        const int bot = (p[w] * (256 - wx) + p[w + 1] * wx) >> 8;
        return (top * (256 - wy) + bot * wy) >> 8;
    };
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const float rx = x * r.scale + r.offsetX, ry = y * r.scale + r.offsetY;
            const int ix = static_cast<int>(std::floor(rx)), iy = static_cast<int>(std::floor(ry));
            // bilinear reads the next column and row unchecked, so this test has to come before
            // it.
            if (ix < 0 || iy < 0 || ix + 1 >= w || iy + 1 >= h) continue;
            const int wx = weightOf(rx - ix), wy = weightOf(ry - iy);
            unsigned char& Y = yPlane[static_cast<size_t>(y) * W + x];
            const int bw8 = bilinear(weight.data(), ix, iy, wx, wy);
            const int gl = bilinear(glassYuv.data(), ix, iy, wx, wy);
            // A frame weight of 128, a luma of 200 and a glasses value of 67 give 100 + 67 = 167.
            Y = static_cast<unsigned char>(std::min(255, ((bw8 * Y) >> 8) + gl));
            if (x % 2 == 0 && y % 2 == 0 && mask[static_cast<size_t>(iy) * w + ix]) {
                unsigned char* c = uvPlane + static_cast<size_t>(y / 2) * W + x;
                const unsigned char* g = glassYuv.data() + n + static_cast<size_t>(iy / 2) * w + (ix & ~1);
                const int wt = weight[static_cast<size_t>(iy) * w + ix];
                for (int k = 0; k < 2; ++k) c[k] = static_cast<unsigned char>(std::min(255, g[k] + c[k] * wt / 256));
            }
        }
}

// Clears modelLoaded, so a model has to be set again after this call before anything is drawn.
int CGlassFittingAlgorithm::Initialize(int w, int h, int size, int os) {
    width = w;
    height = h;
    typeOS = os;
    modelLoaded = false;
    initialized = true;
    tryOn.initialize(size);
    return 1;
}

int CGlassFittingAlgorithm::SetNormWidthHiehgit(int size) { return tryOn.initialize(size); }

// Takes effect at the next model or background load, because the chroma order is handled while
// loading.
int CGlassFittingAlgorithm::SetTypeOS(int value) {
    typeOS = value;
    return 1;
}

int CGlassFittingAlgorithm::Uninitialize() {
    // The model goes before the buffer whose bytes it was loaded from. The initialized flag stays
    // set, so a new model can follow directly.
    tryOn.Release3DModel();
    modelBuffer.clear();
    modelBuffer.shrink_to_fit();
    modelSize = 0;
    modelLoaded = false;
    return 1;
}

// Replaces the model. The old one is dropped before the new data is examined, so after a failure
// nothing is drawn. Returns 1 on success, 2 before Initialize, 3 for missing or too short data, 6
// when copying or loading fails, and otherwise the code of the model check.
int CGlassFittingAlgorithm::ResetGlassModel(const unsigned char* data, int size) {
    if (!initialized) return 2;
    tryOn.Release3DModel();
    modelBuffer.clear();
    modelSize = 0;
    modelLoaded = false;
    if (data == nullptr || size < 4) return 3;  // a negative size must not reach the size_t check
    const int check = libZelkoRenderGLES::CheckGlassModel(data, static_cast<size_t>(size), nullptr);
    if (check != libZelkoRenderGLES::kGlassModelAccepted) {
        WK_LOG("glass model refused (%d)", check);
        return check;
    }
    try {
        // A private copy lets the caller release its data, and gives the loader bytes that it may
        // change.
        modelBuffer.assign(data, data + size);
    } catch (const std::bad_alloc&) {
        return 6;
    }
    if (!tryOn.LoadEyeGlassModel(modelBuffer.data(), size, kModelLightFactor, typeOS)) {
        modelBuffer.clear();
        return 6;
    }
    modelSize = size;
    modelLoaded = true;
    return 1;
}

// Sets the image mirrored in the lenses, turned to the current rotation. Null switches the
// reflection off and counts as success. Once the size is accepted the result is 1, and
// bkImageValid records whether the load worked.
int CGlassFittingAlgorithm::ResetBkImage(const unsigned char* image, int w, int h) {
    if (!initialized) return 2;
    if (image == nullptr) {
        tryOn.bkImageValid = false;
        return 1;
    }
    if (w <= 0 || h <= 0 || w % 2 || h % 2) return 3;
    const unsigned char* src = image;
    std::vector<unsigned char> swapped;
    if (typeOS == 1) {
        // Swap in a copy: the caller's frame stays as it was.
        swapped.assign(image, image + static_cast<size_t>(w) * h * 3 / 2);
        YUV_FORMAT_TRANS::SwapChromaPairs(swapped.data() + static_cast<size_t>(w) * h, static_cast<size_t>(w) * h / 4);
        src = swapped.data();
    }
    tryOn.bkImageValid = tryOn.LoadBackgroundImages(src, w, h, rotation);
    return 1;
}

// Keeps the light and the stored background in step with the frame rotation. A negative angle
// still sets the light and the rotation but does not turn the background. If the turn fails,
// reflection stays off until a new image is set.
int CGlassFittingAlgorithm::SetRotate(int rot, int w, int h) {
    if (!initialized) return 0;
    tryOn.UpdateLightDirection(rot);
    rotation = rot;
    if (rot >= 0 && tryOn.bkImageValid && !tryOn.UpdateBkImage(rot, w, h)) tryOn.bkImageValid = false;
    return 1;
}

int CGlassFittingAlgorithm::GlassFittingByVideo(unsigned char* y, unsigned char* uv, int w, int h,
                                                const Zelko_FL51PT_FACE_RESULT* faces, int faceCount,
                                                float upDownAngle, bool reflection) {
    // Returns 0 when there is no model; a call without faces still returns 1 and leaves the frame
    // alone.
    if (!modelLoaded) return 0;
    if (faceCount > 0)
        tryOn.ProcessMultipleEyeGlassTryOn(y, uv, w, h, faces, faceCount, true, upDownAngle, reflection);
    return 1;
}

}  // namespace zelko_face_library
