// Lip colour per face:
//  1. Face mesh of 52 points: the 34 mouth points with the inner contour drawn 5 % together, then
//     the outer contour scaled by 1.3 about its mean (points 34..51), all clamped to the frame. The
//     mouth is closed when the seven inner gaps sum to less than 0.35 x the corner distance; the
//     inner pairs then meet at their midpoints.
//  2. Work rectangle around the rounded mesh (5-pixel margin), sides rounded down to multiples of 4.
//  3. The template (adapted to the face's light) is warped into a copy A of the rectangle, mask and
//     picture separately; under the lips (warped mask >= 11) A keeps the face's own luma, optionally
//     brightened and contrasted.
//  4. Mask and A's luma are smoothed, and A is blended into the frame with the makeup weight.
#include "face/makeup/RedMouth.h"

#include "face/beauty/image/ai_bmp_codec.h"
#include "face/beauty/warp/BaseWarp.h"
#include "face/makeup/FaceColor.h"
#include "face/makeup/GlobalLightShift.h"
#include "face/makeup/MakeupRegion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace mivora::face::makeup;

// Walks the outer lip edge from corner 0 to corner 1 and back. Position matters: entry k becomes
// mesh point 34 + k, so corner 1 at position 10 yields point 44, which the ring triangles below
// rely on.
const int RedMouth::kOuterContour[18] = {0, 9, 7, 10, 5, 4, 6, 11, 8, 12, 1, 19, 15, 18, 13, 17, 14, 16};
// Runs from inner corner 2 over the even points to corner 3 and back over the odd ones. Partners k
// and k + 1 sit at positions p and 16 - p, such as 26 at 1 and 27 at 15.
const int RedMouth::kInnerContour[16] = {2, 26, 22, 28, 20, 30, 24, 32, 3, 33, 25, 31, 21, 29, 23, 27};

// Rows are picked by number elsewhere: 0..17 are the upper lip, 18..33 the lower lip, and the ring
// starts at 34. Moving a row changes the paint order in DoMouthBeauty_RedLipNew and which
// triangles DoWarpWithINT treats as corners.
const unsigned char RedMouth::kTriangleTable[kTriangles][3] = {
    // upper lip
    {0, 2, 9}, {2, 9, 26}, {9, 26, 7}, {7, 26, 22}, {7, 22, 10}, {22, 10, 5}, {22, 5, 28}, {5, 4, 28},
    {4, 28, 20}, {4, 20, 30}, {4, 30, 6}, {6, 30, 24}, {6, 24, 11}, {24, 8, 11}, {24, 32, 8}, {8, 32, 12},
    {32, 3, 12}, {3, 1, 12},
    // lower lip
    {1, 3, 19}, {3, 33, 19}, {33, 15, 19}, {25, 33, 15}, {25, 18, 15}, {31, 18, 25}, {31, 13, 18}, {21, 31, 13},
    {29, 21, 13}, {29, 13, 17}, {23, 29, 17}, {23, 14, 17}, {27, 23, 14}, {27, 16, 14}, {2, 16, 27}, {0, 2, 16},
    // ring outside the lips
    {0, 34, 35}, {0, 9, 35}, {9, 35, 36}, {9, 7, 36}, {7, 36, 37}, {7, 10, 37}, {10, 37, 38}, {5, 10, 38},
    {5, 38, 39}, {4, 5, 39}, {4, 39, 40}, {4, 6, 40}, {6, 40, 41}, {6, 11, 41}, {11, 41, 42}, {11, 8, 42},
    {8, 42, 43}, {8, 12, 43}, {12, 43, 44}, {1, 12, 44}, {1, 44, 45}, {1, 19, 45}, {19, 45, 46}, {19, 15, 46},
    {15, 46, 47}, {15, 18, 47}, {18, 47, 48}, {13, 18, 48}, {13, 48, 49}, {13, 17, 49}, {17, 49, 50}, {14, 17, 50},
    {14, 50, 51}, {14, 16, 51}, {16, 34, 51}, {0, 16, 34}};

namespace {

constexpr int kPointBytes = RedMouth::kMouthPoints * 8;

// Stored-copy offsets (buffer offset - 4).
constexpr size_t kTypeAt = 8;
constexpr size_t kWidthAt = 16;

struct LipsLayout {
    int w = 0, h = 0;
    size_t picture = 0, openPoints = 0, openMask = 0, closedPoints = 0, closedMask = 0;
};

// Finds the blocks by walking over them in stored order; the offsets in out count only when it
// returns true. For sides 100 x 60 the picture starts at 24 and takes 9000 bytes, the open points
// start at 9024, the open mask at 9296, the closed points at 15296 and the closed mask at 15568.
bool ParseLayout(const unsigned char* stored, size_t length, LipsLayout& out) {
    BoundedReader r(stored, length);
    r.seek(kTypeAt);
    if (r.i32() != 0) return false;
    r.seek(kWidthAt);
    out.w = r.i32();
    out.h = r.i32();
    if (!r.ok() || !TemplateSideOk(out.w) || !TemplateSideOk(out.h)) return false;
    const size_t n = static_cast<size_t>(out.w) * out.h;
    out.picture = r.offset();
    r.bytes(n * 3 / 2);
    out.openPoints = r.offset();
    r.bytes(kPointBytes);
    out.openMask = r.offset();
    r.bytes(n);
    out.closedPoints = r.offset();
    r.bytes(kPointBytes);
    out.closedMask = r.offset();
    r.bytes(n);
    if (!r.ok()) return false;
    // The negated comparison also rejects NaN, which compares false with everything and would
    // otherwise pass through the clamp in ReadPoints into the mesh.
    for (size_t at : {out.openPoints, out.closedPoints}) {
        BoundedReader pr(stored + at, kPointBytes);
        for (int i = 0; i < 2 * RedMouth::kMouthPoints; ++i)
            if (!(std::fabs(pr.f32()) < kMaxTemplateCoordinate)) return false;
    }
    return true;
}

void ReadPoints(const unsigned char* p, Pt* out, int w, int h) {
    BoundedReader r(p, kPointBytes);
    for (int i = 0; i < RedMouth::kMouthPoints; ++i) {
        const float x = r.f32(), y = r.f32();
        out[i] = Pt{std::clamp(x, 0.0f, static_cast<float>(w - 1)), std::clamp(y, 0.0f, static_cast<float>(h - 1))};
    }
}

Pt ClampTo(Pt p, int width, int height) {
    return Pt{std::clamp(p.x, 0.0f, static_cast<float>(width - 1)), std::clamp(p.y, 0.0f, static_cast<float>(height - 1))};
}

// Outer contour scaled about its mean into mesh points 34..51, clamped.
void ScaleEdgePt_Face(const Pt* points, float scale, int width, int height, Pt* mesh) {
    float cx = 0, cy = 0;
    for (int i : RedMouth::kOuterContour) cx += points[i].x, cy += points[i].y;
    cx /= 18.0f, cy /= 18.0f;
    for (int k = 0; k < 18; ++k) {
        const Pt& p = points[RedMouth::kOuterContour[k]];
        // With a mean of 100 and a scale of 1.3, a point at 80 moves to 100 - 20 * 1.3 = 74.
        mesh[34 + k] = ClampTo(Pt{cx + (p.x - cx) * scale, cy + (p.y - cy) * scale}, width, height);
    }
}

}  // namespace

// Runs the same parser as the loader, so both accept the same buffers, and leaves the loaded
// template alone.
bool RedMouth::CheckTemplate(const unsigned char* stored, size_t length) {
    LipsLayout layout;
    return ParseLayout(stored, length, layout);
}

// Keeps only the pointer to warp, which must stay valid while DoMouthBeauty_RedLip is in use;
// DoMouthBeauty_RedLipNew works through triangleWarp_ instead. The stored size tells the latter
// when a larger frame needs a new set-up.
bool RedMouth::InitMouth(CBaseWarp* warp, int width, int height) {
    warp_ = warp;
    maskKernel_ = CreatGauss(0.99f);
    warpWidth_ = width;
    warpHeight_ = height;
    return triangleWarp_.Initialize(width, height);
}

// Parsing comes before the release, so a rejected buffer leaves the current template usable. The
// release zeroes w_ and h_, so they are set after it. The kernel is made here too in case
// InitMouth has not run yet.
bool RedMouth::LoadMouthTemplateFromBuffer(const unsigned char* stored, size_t length, int chromaOrder) {
    LipsLayout L;
    if (!ParseLayout(stored, length, L)) return false;
    ReleaseRedLipCls();
    if (maskKernel_.empty()) maskKernel_ = CreatGauss(0.99f);
    w_ = L.w;
    h_ = L.h;
    chromaOrder_ = chromaOrder;
    const size_t n = static_cast<size_t>(w_) * h_;
    picture_.assign(stored + L.picture, stored + L.picture + n * 3 / 2);
    if (chromaOrder != 0) SwapChromaPairs(picture_.data(), w_, h_);
    ReadPoints(stored + L.openPoints, openPoints_, w_, h_);
    openMask_.assign(stored + L.openMask, stored + L.openMask + n);
    ReadPoints(stored + L.closedPoints, closedPoints_, w_, h_);
    closedMask_.assign(stored + L.closedMask, stored + L.closedMask + n);
    changeMask_.assign(n, 0);
    // Built from the open mask alone and used for closed mouths as well. A window of 9 widens the
    // mask by 4 pixels on each side, so recolouring reaches slightly past the lips.
    GenMouthChangeColorMask(openMask_.data(), changeMask_.data(), w_, h_, 9);
    return true;
}

void RedMouth::GenMouthChangeColorMask(const unsigned char* mask, unsigned char* out, int w, int h, int window) {
    // Summed-area table of the marked pixels, then a window x window box dilation.
    const size_t n = static_cast<size_t>(w) * h;
    std::vector<unsigned char> marked(n);
    for (size_t i = 0; i < n; ++i) marked[i] = mask[i] != 0 ? 1 : 0;
    std::vector<int> integral(static_cast<size_t>(w + 1) * (h + 1), 0);
    IntegralImg(marked.data(), integral.data(), w, h);
    Dilate(integral.data(), out, w, h, window, window);
}

// Entry (y + 1, x + 1) holds the sum of rows 0..y and columns 0..x, so out needs (w + 1) * (h + 1)
// entries. The extra zero row and column let Dilate read boxes at the border without a special
// case. A 2 x 2 input of ones gives 0 0 0, 0 1 2, 0 2 4.
void RedMouth::IntegralImg(const unsigned char* in, int* out, int w, int h) {
    const int W = w + 1;
    for (int x = 0; x < W; ++x) out[x] = 0;
    for (int y = 0; y < h; ++y) {
        int rowSum = 0;
        out[static_cast<size_t>(y + 1) * W] = 0;
        for (int x = 0; x < w; ++x) {
            rowSum += in[static_cast<size_t>(y) * w + x];
            out[static_cast<size_t>(y + 1) * W + x + 1] = out[static_cast<size_t>(y) * W + x + 1] + rowSum;
        }
    }
}

void RedMouth::Dilate(const int* integral, unsigned char* out, int w, int h, int boxW, int boxH) {
    const int W = w + 1;
    // An odd box is centred (9 gives 4 and 4); an even one reaches one pixel further left and up
    // (4 gives 2 and 1).
    const int left = boxW / 2, right = boxW - 1 - boxW / 2;
    const int up = boxH / 2, down = boxH - 1 - boxH / 2;
    for (int y = 0; y < h; ++y) {
        const int y0 = std::max(0, y - up), y1 = std::min(h - 1, y + down);
        for (int x = 0; x < w; ++x) {
            const int x0 = std::max(0, x - left), x1 = std::min(w - 1, x + right);
            // Four table reads give the count of marked pixels in the box, whatever its size; one
            // marked pixel is enough for 255.
            const int s = integral[static_cast<size_t>(y1 + 1) * W + x1 + 1] - integral[static_cast<size_t>(y0) * W + x1 + 1] -
                          integral[static_cast<size_t>(y1 + 1) * W + x0] + integral[static_cast<size_t>(y0) * W + x0];
            out[static_cast<size_t>(y) * w + x] = s != 0 ? 255 : 0;
        }
    }
}

// Works on picture_ itself, so the colour holds for later frames until a template is loaded again,
// and a second call starts from the already recoloured picture.
void RedMouth::ResetLipModelColor(unsigned char r, unsigned char g, unsigned char b, int chromaOrder) {
    if (picture_.empty()) return;
    zelko_face_library::ResetColor(picture_.data(), changeMask_.data(), w_, h_, r, g, b, chromaOrder);
}

// Only stores the settings. DoMouthBeauty_RedLipNew applies brightness and contrast before the
// blend and saturation after it; DoMouthBeauty_RedLip does not read them.
void RedMouth::DoEnhanceLight(bool on, int brightness, int contrast, int saturation) {
    lightOn_ = on;
    brightness_ = brightness;
    contrast_ = contrast;
    saturation_ = saturation;
}

// An empty picture_ is what makes both beauty methods return early, so this also switches the
// makeup off. The kernel and the warp set-up survive for the next template.
void RedMouth::ReleaseRedLipCls() {
    picture_.clear();
    changeMask_.clear();
    openMask_.clear();
    closedMask_.clear();
    w_ = h_ = 0;
}

// Fills mesh with kMeshPoints points. The ring is scaled from the untouched contour, and the pulls
// read mouth rather than mesh, so no step sees another's result. With a pull of 0.05, inner
// corners 120 pixels apart move 2 pixels each.
bool RedMouth::AdjustMouthCountourPt(const Pt* mouth, float scale, float pull, int width, int height, Pt* mesh) {
    ScaleEdgePt_Face(mouth, scale, width, height, mesh);
    for (int i = 0; i < kMouthPoints; ++i) mesh[i] = mouth[i];
    const Pt d23{mouth[3].x - mouth[2].x, mouth[3].y - mouth[2].y};
    mesh[2] = Pt{mouth[2].x + d23.x * pull / 3.0f, mouth[2].y + d23.y * pull / 3.0f};
    mesh[3] = Pt{mouth[3].x - d23.x * pull / 3.0f, mouth[3].y - d23.y * pull / 3.0f};
    for (int k = 20; k < 34; k += 2) {
        const Pt& up = mouth[k];
        const Pt& lo = mouth[k + 1];
        const Pt d{lo.x - up.x, lo.y - up.y};
        // Both partners move, so a pull of 0.05 shrinks the gap by a tenth: 10 pixels become 9.
        mesh[k] = Pt{up.x + pull * d.x, up.y + pull * d.y};
        mesh[k + 1] = Pt{lo.x - pull * d.x, lo.y - pull * d.y};
    }
    for (int i = 0; i < kMeshPoints; ++i) mesh[i] = ClampTo(mesh[i], width, height);
    float gaps = 0;
    for (int k = 20; k < 34; k += 2) gaps += Distance(mesh[k], mesh[k + 1]);
    // Measured on the pulled and clamped points. With corners 100 pixels apart the limit is 35, an
    // average gap of 5 over the seven pairs.
    const bool closed = Distance(mesh[0], mesh[1]) * 0.05f * 7.0f > gaps;
    if (closed) {
        for (int k = 20; k < 34; k += 2) mesh[k] = mesh[k + 1] = Pt{(mesh[k].x + mesh[k + 1].x) * 0.5f, (mesh[k].y + mesh[k + 1].y) * 0.5f};
    }
    return closed;
}

// Template side of AdjustMouthCountourPt. The caller must pass the same scale for both, so that
// mesh point i marks the same spot on the template and on the face; the pull is left out here.
void RedMouth::AdjustMouthModelPt(const Pt* points, float scale, int w, int h, Pt* mesh) {
    ScaleEdgePt_Face(points, scale, w, h, mesh);
    for (int i = 0; i < kMouthPoints; ++i) mesh[i] = ClampTo(points[i], w, h);
}

bool RedMouth::LookForRectFromPtArray(const int* xs, const int* ys, int n, int width, int height, int& left, int& top,
                                      int& right, int& bottom) {
    if (n < 1) return false;
    left = right = xs[0];
    top = bottom = ys[0];
    for (int i = 1; i < n; ++i) {
        if (xs[i] < left) left = xs[i] - 5;
        if (xs[i] > right) right = xs[i] + 5;
        if (ys[i] < top) top = ys[i] - 5;
        if (ys[i] > bottom) bottom = ys[i] + 5;
    }
    // Clamping can turn the box inside out: if all points lie at x = 200 in a frame 100 wide, left
    // stays 200 and right becomes 99, and the result is false.
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, width - 1);
    bottom = std::min(bottom, height - 1);
    return right >= left && bottom >= top;
}

// Contrast stretches values about 128, then brightness shifts them; 0 and 0 leave each value
// unchanged. With brightness 10 and contrast 20, 200 becomes 72 * 1.2 + 138.5 = 224.9, stored as
// 224. The inner clamp comes before the cast because a float outside the int range has no defined
// conversion.
void RedMouth::Light(int brightness, int contrast, unsigned char table[256]) {
    const float gain = (contrast + 100) / 100.0f;
    for (int i = 0; i < 256; ++i) {
        const float v = (i - 128) * gain + static_cast<float>(brightness + 128) + 0.5f;
        table[i] = static_cast<unsigned char>(std::clamp(static_cast<int>(std::clamp(v, -1.0f, 256.0f)), 0, 255));
    }
}

// The same stretch about 128 without a shift, applied by AdjustSaturnColor to the B, G and R bytes
// alike. With saturation 50, 168 becomes 40 * 1.5 + 128.5, stored as 188.
void RedMouth::Saturate(int saturation, unsigned char table[256]) {
    for (int i = 0; i < 256; ++i) {
        const double v = static_cast<double>(static_cast<int64_t>(i - 128) * (saturation + 100)) / 100.0 + 128.5;
        table[i] = static_cast<unsigned char>(std::clamp(static_cast<int>(std::clamp(v, -1.0, 256.0)), 0, 255));
    }
}

// Reads the rectangle back from the frame, so it acts on the blended lips and must run after the
// fusion. rw and rh must be even for whole chroma blocks. The same chroma order serves both
// conversions, or U and V would come back swapped.
void RedMouth::AdjustSaturnColor(unsigned char* frame, int width, int height, const unsigned char* mask, int left,
                                 int top, int rw, int rh) const {
    const size_t n = static_cast<size_t>(rw) * rh;
    std::vector<unsigned char> rect(n * 3 / 2), bgr(n * 3);
    GetYuvRectImage(frame, width, height, left, top, rw, rh, rect.data());
    const int order = chromaOrder_ != 0 ? 0 : 1;  // the converter's 0 is U first
    zelko_codec::FUNCTION_YUV420SP_to_BGR24(rect.data(), rw, rh, bgr.data(), order);
    unsigned char table[256];
    Saturate(saturation_, table);
    for (size_t i = 0; i < n; ++i) {
        if (mask[i] == 0) continue;
        for (int c = 0; c < 3; ++c) bgr[3 * i + c] = table[bgr[3 * i + c]];
    }
    std::vector<unsigned char> back(n * 3 / 2);
    zelko_codec::FUNCTION_BGR24_to_YUV420SP(bgr.data(), rw, rh, back.data(), order);
    TransRectToImage(back.data(), mask, rw, rh, frame, width, height, left, top);
}

void RedMouth::FillYUVWithOrigImg(const unsigned char* frame, int width, int height, int left, int top, int rw, int rh,
                                  unsigned char* rect) {
    CopyRectFromFrame(frame, width, height, left, top, rw, rh, rect);
}

void RedMouth::GetYuvRectImage(const unsigned char* frame, int width, int height, int left, int top, int rw, int rh,
                               unsigned char* rect) {
    CopyRectFromFrame(frame, width, height, left, top, rw, rh, rect);
}

void RedMouth::GaussianSmooth(unsigned char* image, int w, int h, const std::vector<unsigned char>& kernel) {
    GaussianSmoothRepeat(image, w, h, kernel);
}

void RedMouth::TransRectToImage(const unsigned char* back, const unsigned char* mask, int rw, int rh,
                                unsigned char* frame, int width, int height, int left, int top) {
    const size_t n = static_cast<size_t>(rw) * rh;
    // Only pixels under the mask go back: the conversion round trip would otherwise move every
    // pixel of the rectangle by its rounding.
    for (int y = 0; y < rh; ++y) {
        unsigned char* row = frame + static_cast<size_t>(top + y) * width + left;
        for (int x = 0; x < rw; ++x)
            if (mask[static_cast<size_t>(y) * rw + x] != 0) row[x] = back[static_cast<size_t>(y) * rw + x];
    }
    unsigned char* fuv = frame + static_cast<size_t>(width) * height;
    for (int j = 0; j < rh / 2; ++j) {
        // Chroma is stored as two-byte pairs, one for each 2 x 2 block. Clearing the low bit of
        // left starts on the first byte of a pair: at left 13 and top 7 the copy begins at byte 12
        // of chroma row 3.
        unsigned char* row = fuv + static_cast<size_t>((top >> 1) + j) * width + (left & ~1);
        const unsigned char* src = back + n + static_cast<size_t>(j) * rw;
        for (int k = 0; k < rw / 2; ++k) {
            const unsigned char* m0 = mask + static_cast<size_t>(2 * j) * rw + 2 * k;
            // A block shares one chroma pair, so a single marked pixel among its four is enough to
            // write it.
            if ((m0[0] | m0[1] | m0[rw] | m0[rw + 1]) == 0) continue;
            row[2 * k] = src[2 * k];
            row[2 * k + 1] = src[2 * k + 1];
        }
    }
}

// Each exit returns true, so the result does not tell whether lips were painted; rectWidth_ does,
// since it stays 0 on an early return. Corners less than a pixel apart are skipped, as the mesh
// would collapse.
bool RedMouth::DoMouthBeauty_RedLipNew(unsigned char* frame, int width, int height, const Pt* mouth, int weight,
                                       CGLobalLightShift* lightShift) {
    lastClosed_ = false;
    rectWidth_ = rectHeight_ = 0;
    weight = ClampWeight1024(weight);
    if (frame == nullptr || mouth == nullptr || picture_.empty() || weight == 0 || !FrameUsable(width, height))
        return true;
    if (!PointsUsable(mouth, kMouthPoints) || Distance(mouth[0], mouth[1]) < 1.0f) return true;
    // Grows the warp set-up for a larger frame; a smaller one keeps using the present one.
    if (width > warpWidth_ || height > warpHeight_) InitMouth(warp_, width, height);

    Pt mesh[kMeshPoints];
    const bool closed = AdjustMouthCountourPt(mouth, 1.3f, 0.05f, width, height, mesh);
    lastClosed_ = closed;
    int xs[kMeshPoints], ys[kMeshPoints];
    for (int i = 0; i < kMeshPoints; ++i) {
        xs[i] = static_cast<int>(mesh[i].x + 0.5f);
        ys[i] = static_cast<int>(mesh[i].y + 0.5f);
    }
    int left, top, right, bottom;
    if (!LookForRectFromPtArray(xs, ys, kMeshPoints, width, height, left, top, right, bottom)) return true;
    // A width of 103 becomes 100, dropping up to three columns on the right and rows at the
    // bottom. Multiples of 4 keep the half-size mask and the chroma plane whole.
    const int rw = (right + 1 - left) & ~3, rh = (bottom + 1 - top) & ~3;
    if (rw == 0 || rh == 0) return true;
    rectLeft_ = left, rectTop_ = top, rectWidth_ = rw, rectHeight_ = rh;

    std::vector<unsigned char>& tmpl = scratchTemplate_;
    // A fresh copy for each call, so that the light shift does not build up in picture_ from frame
    // to frame.
    tmpl.assign(picture_.begin(), picture_.end());
    if (lightShift != nullptr) {
        lightShift_ = lightShift;
        lightShift->CalTemplateLightShiftSingle(6, picture_.data(), tmpl.data(), changeMask_.data(), w_, h_);
    }
    Pt tmplMesh[kMeshPoints];
    // Points and mask must come from the same mouth state, since the mask is read through these
    // points; the picture is shared by both states.
    AdjustMouthModelPt(closed ? closedPoints_ : openPoints_, 1.3f, w_, h_, tmplMesh);
    const unsigned char* tmplMask = closed ? closedMask_.data() : openMask_.data();

    const size_t n = static_cast<size_t>(rw) * rh;
    std::vector<unsigned char>& rectMask = scratchMask_;
    std::vector<unsigned char>& A = scratchRect_;
    std::vector<unsigned char>& B = scratchBase_;
    rectMask.assign(n, 0);
    A.resize(n * 3 / 2);
    FillYUVWithOrigImg(frame, width, height, left, top, rw, rh, A.data());
    // A is about to be overwritten by the warp. B keeps the face's own pixels for
    // EnhanceMouthLight, and where no triangle lands A still shows the face.
    B.assign(A.begin(), A.end());

    auto warpTriangle = [&](int t) {
        const unsigned char* tri = kTriangleTable[t];
        Pt src[3], dst[3];
        for (int k = 0; k < 3; ++k) {
            src[k] = tmplMesh[tri[k]];
            dst[k] = Pt{static_cast<float>(xs[tri[k]] - left), static_cast<float>(ys[tri[k]] - top)};
        }
        triangleWarp_.FusionWarpOneTriangleAlpha_YUV_separately(tmplMask, w_, h_, rectMask.data(), rw, rh, tmpl.data(),
                                                                A.data(), src, dst);
    };
    // The lower lip and the ring go first and the upper lip last, so the upper lip has the final
    // write on pixels that triangles share, as along the line of a closed mouth.
    for (int t = 18; t < kTriangles; ++t) warpTriangle(t);
    for (int t = 0; t < 18; ++t) warpTriangle(t);

    // Has to precede the smoothing: it tests the mask as warped, and the luma it puts back is then
    // smoothed together with the rest of A.
    EnhanceMouthLight(A.data(), B.data(), rectMask.data(), n);

    if (lightShift != nullptr) lightShift->CalTemplateLightShiftSingle(0, A.data(), A.data(), nullptr, rw, rh);
    GaussianSmooth(rectMask.data(), rw, rh, maskKernel_);
    GaussianSmooth(A.data(), rw, rh, maskKernel_);
    std::vector<unsigned char>& half = scratchHalf_;
    HalfMask(rectMask.data(), rw, rh, half);
    GaussianSmooth(half.data(), rw / 2, rh / 2, maskKernel_);
    FusionYuvWithAlpha(rectMask.data(), A.data(), rw, rh, half.data(), frame, width, height, left, top, weight / 1024.0f);
    // The blend has already used the smoothed mask, and the same mask, soft border included, now
    // selects the pixels to saturate.
    if (lightOn_) AdjustSaturnColor(frame, width, height, rectMask.data(), left, top, rw, rh);
    return true;
}

// n counts luma bytes only, so the chroma behind them in A keeps the template's colour: the lips
// take the makeup's tint but the face's own light and shade. The table is filled and read under
// the same lightOn_ condition.
void RedMouth::EnhanceMouthLight(unsigned char* A, const unsigned char* B, const unsigned char* rectMask,
                                 size_t n) const {
    unsigned char light[256];
    if (lightOn_) Light(brightness_, contrast_, light);
    for (size_t i = 0; i < n; ++i)
        if (rectMask[i] >= 11) A[i] = lightOn_ ? light[B[i]] : B[i];
}

// Works out the radial weight range for DoWarpWithINT. The twelve points are exactly the vertices
// of the eight triangles it paints with that weight, so adding a triangle there calls for its
// vertices here. r0 is a squared distance.
void RedMouth::CalCurWeightPara(const POINT_2D* p, float& cx, float& cy, float& r0, float& k, bool& closed) {
    static const int kCornerSide[12] = {0, 2, 9, 16, 26, 27, 1, 3, 12, 19, 32, 33};
    double sx = 0, sy = 0;
    for (int i = 0; i < kMouthPoints; ++i) sx += p[i].x, sy += p[i].y;
    cx = static_cast<float>(sx / kMouthPoints);
    cy = static_cast<float>(sy / kMouthPoints);
    float lo = 0, hi = 0;
    for (int n = 0; n < 12; ++n) {
        const float dx = p[kCornerSide[n]].x - cx, dy = p[kCornerSide[n]].y - cy;
        const float d2 = dx * dx + dy * dy;
        if (n == 0 || d2 < lo) lo = d2;
        if (n == 0 || d2 > hi) hi = d2;
    }
    r0 = lo;
    // Makes (d2 - r0) * k run from 0 at the nearest of these points to about 1 at the farthest;
    // squared distances of 400 and 2500 give 1 / 2100. The small term prevents a division by zero
    // when all are equally far.
    k = 1.0f / (hi - lo + 1e-6f);
    const float gx = static_cast<float>(p[4].x - p[13].x), gy = static_cast<float>(p[4].y - p[13].y);
    const float wx = static_cast<float>(p[0].x - p[1].x), wy = static_cast<float>(p[0].y - p[1].y);
    // Compares squares, so the height between outer points 4 and 13 may be up to about 0.245 of
    // the corner distance: 24 pixels for corners 100 apart. This is separate from the inner-gap
    // test that picks the template.
    closed = (gx * gx + gy * gy) / (wx * wx + wy * wy + 0.01f) <= 0.06f;
}

// Paints straight into the frame with integer points and without the ring or the smoothing. Unlike
// DoMouthBeauty_RedLipNew it does not adapt to a new size: warp_ must match the frame exactly, or
// nothing is drawn.
bool RedMouth::DoMouthBeauty_RedLip(unsigned char* frame, int width, int height, const Pt* mouth, int weight,
                                    CGLobalLightShift* lightShift) {
    weight = ClampWeight1024(weight);
    if (frame == nullptr || mouth == nullptr || picture_.empty() || weight == 0 || !FrameUsable(width, height))
        return true;
    if (warp_ == nullptr || warp_->mask() == nullptr || warp_->width() != width || warp_->height() != height)
        return true;
    if (!PointsUsable(mouth, kMouthPoints) || Distance(mouth[0], mouth[1]) < 1.0f) return true;

    // Integer mouth points clamped to the frame; lips closer than 5 % of the corner distance meet
    // at their midpoints.
    POINT_2D face[kMouthPoints];
    for (int i = 0; i < kMouthPoints; ++i)
        face[i] = POINT_2D{std::clamp(static_cast<int>(mouth[i].x), 0, width - 1),
                           std::clamp(static_cast<int>(mouth[i].y), 0, height - 1)};
    float gaps = 0;
    for (int k = 20; k < 34; k += 2)
        gaps += std::hypot(static_cast<float>(face[k].x - face[k + 1].x), static_cast<float>(face[k].y - face[k + 1].y));
    const float cornerDistance =
        std::hypot(static_cast<float>(face[0].x - face[1].x), static_cast<float>(face[0].y - face[1].y));
    // The same 0.35 rule, but on truncated points that were not pulled together, so the two
    // methods can disagree. With corners 100 apart and gaps of 38, this one says open, while the
    // other measures 34.2 after its pull and says closed.
    const bool closed = cornerDistance / 20.0f * 7.0f > gaps;
    if (closed) {
        for (int k = 20; k < 34; k += 2)
            face[k] = face[k + 1] = POINT_2D{(face[k].x + face[k + 1].x) / 2, (face[k].y + face[k + 1].y) / 2};
    }
    lastClosed_ = closed;
    int xs[kMouthPoints], ys[kMouthPoints];
    for (int i = 0; i < kMouthPoints; ++i) xs[i] = face[i].x, ys[i] = face[i].y;
    int left, top, right, bottom;
    if (!LookForRectFromPtArray(xs, ys, kMouthPoints, width, height, left, top, right, bottom)) return true;
    warp_->ResetMask(left, top, right, bottom);

    std::vector<unsigned char>& tmpl = scratchTemplate_;
    // DoWarpWithINT reads scratchTemplate_ rather than taking the picture as an argument, so it
    // has to be filled before that call.
    tmpl.assign(picture_.begin(), picture_.end());
    if (lightShift != nullptr) {
        lightShift_ = lightShift;
        lightShift->CalTemplateLightShiftSingle(6, picture_.data(), tmpl.data(), changeMask_.data(), w_, h_);
    }
    const Pt* tp = closed ? closedPoints_ : openPoints_;
    const unsigned char* tmask = closed ? closedMask_.data() : openMask_.data();
    POINT_2D src[kMouthPoints];
    for (int i = 0; i < kMouthPoints; ++i) src[i] = POINT_2D{static_cast<int>(tp[i].x), static_cast<int>(tp[i].y)};

    DoWarpWithINT(frame, width, height, face, src, tmask, weight);
    return true;
}

void RedMouth::DoWarpWithINT(unsigned char* frame, int width, int height, const POINT_2D* face, const POINT_2D* src,
                             const unsigned char* tmask, int weight) {
    const std::vector<unsigned char>& tmpl = scratchTemplate_;
    float cx, cy, r0, k;
    bool lipsTouch;
    CalCurWeightPara(face, cx, cy, r0, k, lipsTouch);
    auto warpTriangle = [&](int t, bool radial) {
        const unsigned char* tri = kTriangleTable[t];
        const POINT_2D &d1 = face[tri[0]], &d2 = face[tri[1]], &d3 = face[tri[2]];
        // The warp calls below do not receive the template points; the mapping set up here is what
        // carries them, so it must be renewed for each triangle. A triangle without a mapping is
        // skipped.
        if (!warp_->CalMapCoefficent(d1, d2, d3, src[tri[0]], src[tri[1]], src[tri[2]])) return;
        if (radial)
            warp_->JudgeAndWarpFusionMaskCurWeightINT(d1, d2, d3, frame, width, height, tmpl.data(), w_, h_, tmask, r0,
                                                      k, cx, cy, lipsTouch ? 1 : 0, kPixelNv12, weight);
        else
            warp_->JudgeAndWarpFusionMaskWeightYUV(d1, d2, d3, frame, width, height, tmpl.data(), w_, h_, tmask, weight);
    };
    // The middle of both lips gets the plain weight. Rows from 34 on must stay out: they name mesh
    // points 34..51, and face and src hold only 34 entries.
    for (int t = 2; t <= 15; ++t) warpTriangle(t, false);
    for (int t = 20; t <= 31; ++t) warpTriangle(t, false);
    // The triangles around the two mouth corners, where the weight varies with the distance from
    // the mouth's centre.
    for (int t : {0, 1, 16, 17, 18, 19, 32, 33}) warpTriangle(t, true);
}
