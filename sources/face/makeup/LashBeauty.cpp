/*
 * Paints eyelashes onto a 4:2:0 frame by warping a template picture and its mask, triangle by
 * triangle, onto the lid landmarks of two eyes. Templates are loaded first, one for the upper and
 * one for the lower lid, and can be recoloured before drawing. Each drawing call goes through
 * TwoEyes, which prepares points and pixels per eye. PlaceMesh then fits the template mesh to the
 * lid and DoWarp blends the triangles; an almost closed upper lid also gets a soft line from
 * DoCloseEyeLash. Drawing relies on the shared warp_ object, whose mask must match the frame's
 * size and is reset for each eye before its triangles are blended.
 */
#include "face/makeup/LashBeauty.h"

#include "face/LittleEndian.h"
#include "face/beauty/matrix/FaceLibraryMath.h"
#include "face/makeup/FaceColor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace le = zelko_face_library::le;
using Pt = Zelko_FL51PT_KEY_POINT_2D;
using mivora::face::warp::TruncToInt;

// Entry k is the eye landmark that mesh vertex k sits on. Vertices 0 and 1 are the corners, and
// along the lid the vertices run 5, 3, 6, 2, 7, 4, 8 for landmarks 2 to 8. Vertices 9 to 17 are
// the lash tips of roots 0 to 8, a pairing GenArrayDirectPt relies on through k + 9.
const int LashBeautyCls::kUpperLandmarks[kBasePoints] = {0, 1, 5, 3, 7, 2, 4, 6, 8};
// Same vertex layout as the upper table, with landmarks 9 to 15 in place of 2 to 8, so both lids
// can share kMirrorMap.
const int LashBeautyCls::kLowerLandmarks[kBasePoints] = {0, 1, 12, 10, 14, 9, 11, 13, 15};
// Vertex that takes the place of each vertex when left and right are exchanged: the corners 0 and
// 1 swap, 5 and 8 swap, while 2, 11 and 18 stay. The map is its own inverse, and a change in
// vertex numbering must keep it so, because TwoEyes uses it for points and DoWarp for triangles.
const int LashBeautyCls::kMirrorMap[kMeshPoints] = {1, 0, 2, 4, 3, 8, 7, 6, 5, 10, 9, 11, 13, 12, 17, 16, 15, 14, 18, 20, 19};
const int LashBeautyCls::kUpperMesh[26][3] = {
    {18, 2, 6},  {3, 5, 18},  {15, 3, 6}, {2, 7, 16},  {11, 15, 6}, {5, 3, 14}, {0, 5, 14}, {0, 18, 5}, {3, 18, 6},
    {9, 0, 14},  {14, 3, 12}, {12, 3, 15}, {6, 2, 11}, {18, 7, 2},  {2, 16, 11}, {7, 13, 16}, {4, 18, 8}, {7, 4, 13},
    {8, 1, 17},  {13, 4, 17}, {7, 18, 4}, {4, 8, 17},  {18, 1, 8},  {1, 10, 17}, {0, 9, 19}, {1, 10, 20}};
// kUpperMesh without the eight triangles that touch vertex 18; the remaining ones keep their
// order. A triangle changed in one table usually has to be changed in the other.
const int LashBeautyCls::kUpperClosedMesh[18][3] = {
    {15, 3, 6}, {2, 7, 16},  {11, 15, 6}, {5, 3, 14}, {0, 5, 14},  {9, 0, 14}, {14, 3, 12}, {12, 3, 15}, {6, 2, 11},
    {2, 16, 11}, {7, 13, 16}, {7, 4, 13}, {8, 1, 17}, {13, 4, 17}, {4, 8, 17}, {1, 10, 17}, {0, 9, 19}, {1, 10, 20}};
const int LashBeautyCls::kLowerMesh[26][3] = {
    {3, 14, 12}, {2, 18, 6},  {5, 0, 9},   {6, 18, 3}, {12, 6, 3}, {15, 6, 12}, {11, 2, 15}, {14, 3, 5}, {14, 5, 9},
    {3, 18, 5},  {15, 2, 6},  {18, 0, 5},  {7, 18, 2}, {7, 4, 18}, {8, 18, 4},  {7, 13, 4},  {13, 7, 16}, {18, 8, 1},
    {1, 8, 10},  {11, 16, 2}, {2, 16, 7},  {13, 17, 4}, {17, 8, 4}, {10, 8, 17}, {0, 9, 19}, {1, 10, 20}};
// Vertices in the order of landmarks 0, 2, 3 and so on to 8, so that neighbouring entries form the
// segments of the lid line. In table order the line would zigzag.
const int LashBeautyCls::kClosedLineOrder[8] = {0, 5, 3, 6, 2, 7, 4, 8};

namespace {

// Stored layout: three header words, the colour at 12, the point count at 16 and the points from
// here on, as pairs of floats. Behind them follow width, height, picture, mask and one closing
// 4-byte word.
constexpr size_t kPointsOffset = 20;

// Luma plus chroma, with the half byte of an odd area dropped: 3 x 3 gives 9 + 4 = 13 bytes. The
// 64-bit operands keep the product from wrapping for any two positive 32-bit sizes.
inline uint64_t PictureBytes(uint64_t w, uint64_t h) { return w * h * 3 / 2; }
inline bool Finite(const Pt& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Mesh vertices are rounded to the nearest pixel: truncation would pull every vertex toward the
// origin, i.e. the two eyes in opposite directions, and their lashes would no longer be mirror
// images.
inline int NearestPixel(float v) { return TruncToInt(std::floor(static_cast<double>(v) + 0.5)); }

// Mirrors picture and mask: luma and mask rows reversed, chroma pairs reversed per row with the
// two bytes of a pair in their order (a trailing odd byte stays).
void MirrorTemplate(const LashBeautyCls::Template& t, std::vector<unsigned char>& picture,
                    std::vector<unsigned char>& mask) {
    const int w = t.width, h = t.height;
    // The full copy also carries over bytes the loops below don't write, such as an incomplete
    // last chroma row.
    picture = t.picture;
    mask.resize(t.mask.size());
    for (int y = 0; y < h; ++y) {
        const size_t row = static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            picture[row + x] = t.picture[row + w - 1 - x];
            mask[row + x] = t.mask[row + w - 1 - x];
        }
    }
    const size_t luma = static_cast<size_t>(w) * h;
    // Only complete chroma rows are reversed. An odd height can leave a partial row, and reversing
    // that would read past the picture.
    const size_t fullRows = (t.picture.size() - luma) / static_cast<size_t>(w);
    const int pairs = w / 2;
    for (size_t r = 0; r < fullRows; ++r) {
        const unsigned char* s = t.picture.data() + luma + r * w;
        unsigned char* d = picture.data() + luma + r * w;
        for (int c = 0; c < pairs; ++c) {
            d[2 * c] = s[2 * (pairs - 1 - c)];
            d[2 * c + 1] = s[2 * (pairs - 1 - c) + 1];
        }
    }
}

// Squared distance of p from the segment a-b.

}  // namespace

// Checks sizes in the order they become readable: the count before the point array, then width and
// height, then the whole extent, and only then the point values. With 21 points and a 4 x 4
// picture the template needs 188 + 8 + 24 + 16 + 4 = 240 bytes. Longer buffers pass.
bool LashBeautyCls::CheckTemplate(const unsigned char* data, size_t length) {
    if (data == nullptr || length < kPointsOffset) return false;
    const int32_t n = le::I32(data + 16);
    if (n < kMeshPoints) return false;
    const uint64_t sizes = kPointsOffset + 8ull * static_cast<uint64_t>(n);
    if (sizes + 8 > length) return false;
    const int32_t w = le::I32(data + sizes), h = le::I32(data + sizes + 4);
    if (w < 2 || h < 2) return false;
    const uint64_t need = sizes + 8 + PictureBytes(static_cast<uint64_t>(w), static_cast<uint64_t>(h)) +
                          static_cast<uint64_t>(w) * static_cast<uint64_t>(h) + 4;
    if (need > length) return false;
    // Non-finite points are refused here because TwoEyes later truncates them to integers without
    // testing them again.
    for (int32_t i = 0; i < 2 * n; ++i)
        if (!std::isfinite(le::F32(data + kPointsOffset + 4ull * static_cast<uint64_t>(i)))) return false;
    return true;
}

// Empties the template before checking, so a refused buffer also discards whatever was loaded
// earlier. Everything is copied out of the stored bytes, and the offsets can be used without
// further tests because CheckTemplate has covered them.
bool LashBeautyCls::Load(Template& t, const unsigned char* stored, int length, int swapChroma) {
    t = Template{};
    if (length < 0 || !CheckTemplate(stored, static_cast<size_t>(length))) return false;
    for (int i = 0; i < 3; ++i) t.header[i] = le::U32(stored + 4 * i);
    // Red is in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: 0x102030 gives 16, 32, 48.
    const uint32_t colour = le::U32(stored + 12);
    t.colour[0] = static_cast<int>((colour >> 16) & 255u);
    t.colour[1] = static_cast<int>((colour >> 8) & 255u);
    t.colour[2] = static_cast<int>(colour & 255u);
    t.count = le::I32(stored + 16);
    t.points.resize(static_cast<size_t>(t.count));
    for (int i = 0; i < t.count; ++i) {
        const unsigned char* p = stored + kPointsOffset + 8ull * i;
        t.points[i] = Pt{le::F32(p), le::F32(p + 4)};
    }
    const size_t sizes = kPointsOffset + 8ull * t.count;
    t.width = le::I32(stored + sizes);
    t.height = le::I32(stored + sizes + 4);
    const size_t luma = static_cast<size_t>(t.width) * t.height;
    const size_t pictureBytes = PictureBytes(t.width, t.height);
    const unsigned char* picture = stored + sizes + 8;
    t.picture.assign(picture, picture + pictureBytes);
    t.mask.assign(picture + pictureBytes, picture + pictureBytes + luma);
    t.trailing = le::U32(picture + pictureBytes + luma);
    if (swapChroma != 0) {
        // Starts at the first chroma byte and steps by pairs; the bound leaves a single odd byte
        // at the end where it is.
        for (size_t i = luma; i + 1 < pictureBytes; i += 2) std::swap(t.picture[i], t.picture[i + 1]);
    }
    // Stored V first: swapped, the pairs are (Cb, Cr).
    t.cbFirst = swapChroma != 0;
    return true;
}

bool LashBeautyCls::LoadEyeLashUpTemplateFromBuffer(const unsigned char* stored, int length, int swapChroma) {
    return Load(up_, stored, length, swapChroma);
}

bool LashBeautyCls::LoadEyeLashDownTemplateFromBuffer(const unsigned char* stored, int length, int swapChroma) {
    return Load(down_, stored, length, swapChroma);
}

// Recolours the stored picture in place and records the colour, which CalMeanYUV falls back on.
// t.cbFirst keeps the value set by Load, so the cbFirst passed here should agree with the byte
// order chosen at loading.
void LashBeautyCls::ResetColor(Template& t, unsigned char r, unsigned char g, unsigned char b, int cbFirst) {
    if (!t.loaded()) return;
    zelko_face_library::ResetColorLineLash(t.picture.data(), t.mask.data(), t.width, t.height, r, g, b, cbFirst);
    t.colour[0] = r, t.colour[1] = g, t.colour[2] = b;
}

void LashBeautyCls::ResetLashUpModelColor(unsigned char r, unsigned char g, unsigned char b, int cbFirst) {
    ResetColor(up_, r, g, b, cbFirst);
}

void LashBeautyCls::ResetLashDownModelColor(unsigned char r, unsigned char g, unsigned char b, int cbFirst) {
    ResetColor(down_, r, g, b, cbFirst);
}

// Also drops the mirrored copies, which TwoEyes rebuilds on each drawing call. warp_ is left
// alone.
void LashBeautyCls::ReleaseEyeLashCls() {
    up_ = Template{};
    down_ = Template{};
    mirroredPicture_.clear();
    mirroredMask_.clear();
}

// Mean gap between the seven facing landmark pairs (2 and 9 up to 8 and 15), divided by the
// distance of the corners. Gaps of 10 pixels in an eye 40 pixels wide give about 0.25, whatever
// the face's size in the frame. The 0.001 avoids a division by zero when both corners coincide.
float LashBeautyCls::EyeOpenness(const Pt* eye) {
    float sum = 0.0f;
    for (int k = 2; k <= 8; ++k) sum += std::hypot(eye[k].x - eye[k + 7].x, eye[k].y - eye[k + 7].y);
    return sum / 7.0f / (std::hypot(eye[0].x - eye[1].x, eye[0].y - eye[1].y) + 0.001f);
}

// Least-squares affine map from (tx, ty) to (fx, fy), solved through the normal equations MtM p =
// Mtv. Each point gives two rows, one for x using p[0..2] and one for y using p[3..5]. At least
// three points are needed, and out is written only on success.
bool LashBeautyCls::CalAffineTransformParamtes(const float* tx, const float* ty, const float* fx, const float* fy, int n,
                                               Affine& out) {
    if (n < 3) return false;
    std::vector<float> M(static_cast<size_t>(12) * n, 0.0f), Mt(M.size()), v(static_cast<size_t>(2) * n);
    for (int i = 0; i < n; ++i) {
        float* r0 = &M[static_cast<size_t>(12) * i];
        float* r1 = r0 + 6;
        r0[0] = tx[i], r0[1] = ty[i], r0[2] = 1.0f;
        r1[3] = tx[i], r1[4] = ty[i], r1[5] = 1.0f;
        v[2 * i] = fx[i];
        v[2 * i + 1] = fy[i];
    }
    using namespace zelko_face_library;
    float MtM[36], Mtv[6], p[6];
    Zelko_FL51PT_MatrixTranspose(M.data(), 2 * n, 6, Mt.data());
    Zelko_FL51PT_MatrixMulti(Mt.data(), 6, 2 * n, M.data(), 2 * n, 6, MtM);
    // The inverse replaces MtM in place, and the product below uses it. MtM depends only on the
    // source points, so whether it can be inverted is decided by the template's geometry and not
    // by the lid's position.
    if (!Zelko_FL51PT_MatrixInverse(MtM, 6, 6)) return false;
    Zelko_FL51PT_MatrixMulti(Mt.data(), 6, 2 * n, v.data(), 2 * n, 1, Mtv);
    Zelko_FL51PT_MatrixMulti(MtM, 6, 6, Mtv, 6, 1, p);
    for (float x : p)
        if (!std::isfinite(x)) return false;
    out = Affine{p[0], p[1], p[2], p[3], p[4], p[5]};
    return true;
}

// Averages the picture where the mask exceeds 10, so that the nearly transparent surroundings
// don't tint the result. The two chroma means come back in the picture's own byte order, and the
// divisions truncate.
void LashBeautyCls::CalMeanYUV(const Template& t, int& meanY, int& meanFirst, int& meanSecond) {
    const int w = t.width, h = t.height;
    const size_t luma = static_cast<size_t>(w) * h;
    uint64_t sumY = 0, countY = 0;
    for (size_t i = 0; i < luma; ++i)
        if (t.mask[i] >= 11) sumY += t.picture[i], ++countY;
    uint64_t sum0 = 0, sum1 = 0, countC = 0;
    const int chromaRows = static_cast<int>((t.picture.size() - luma) / static_cast<size_t>(w));
    // Bounded by h / 2 so that the mask row below exists, and by the chroma rows actually present
    // in the picture.
    for (int r = 0; r < std::min(h / 2, chromaRows); ++r)
        for (int c = 0; c < w / 2; ++c) {
            const unsigned char* m = t.mask.data() + static_cast<size_t>(2 * r) * w + 2 * c;
            // One covered pixel in the 2 x 2 block is enough for its chroma pair to count, so thin
            // lashes contribute their colour too.
            if (m[0] > 10 || m[1] > 10 || m[w] > 10 || m[w + 1] > 10) {
                const unsigned char* pair = t.picture.data() + luma + static_cast<size_t>(r) * w + 2 * c;
                sum0 += pair[0], sum1 += pair[1], ++countC;
            }
        }
    unsigned char Y, cb, cr;
    zelko_face_library::rgb_to_ycc_color(static_cast<unsigned char>(t.colour[0]), static_cast<unsigned char>(t.colour[1]),
                                         static_cast<unsigned char>(t.colour[2]), &Y, &cb, &cr);
    // A mask with nothing above 10 has no colour to average: the template's own colour stands in.
    meanY = countY ? static_cast<int>(sumY / countY) : Y;
    meanFirst = countC ? static_cast<int>(sum0 / countC) : (t.cbFirst ? cb : cr);
    meanSecond = countC ? static_cast<int>(sum1 / countC) : (t.cbFirst ? cr : cb);
}

bool LashBeautyCls::Do_LashesBeauty_TwoEye_Up(unsigned char* frame, int width, int height, const Pt* eyes, int weight,
                                              float lengthFactor) {
    return TwoEyes(frame, width, height, eyes, weight, lengthFactor, true);
}

bool LashBeautyCls::Do_LashesBeauty_TwoEye_Down(unsigned char* frame, int width, int height, const Pt* eyes,
                                                int weight, float lengthFactor) {
    return TwoEyes(frame, width, height, eyes, weight, lengthFactor, false);
}

// Draws one lid's lashes on both eyes; eyes holds 32 points per eye, of which the first 16 are
// used here. It returns true on every path, including those where nothing is drawn, so the result
// doesn't tell whether pixels changed.
bool LashBeautyCls::TwoEyes(unsigned char* frame, int width, int height, const Pt* eyes, int weight,
                            float lengthFactor, bool upper) {
    const Template& t = upper ? up_ : down_;
    if (!t.loaded() || warp_ == nullptr || frame == nullptr || eyes == nullptr || width < 2 || height < 2) return true;
    // The warp object's mask is laid out for one frame size, so any other size ends the call
    // before a pixel is touched.
    if (warp_->width() != width || warp_->height() != height || warp_->mask() == nullptr) return true;
    if (weight <= 0 || !std::isfinite(lengthFactor) || lengthFactor < 0.0f) return true;
    // 1024 is full strength; DoCloseEyeLash divides by it.
    weight = std::min(weight, 1024);

    // Template points (truncated; held within +-2^20 so that integer arithmetic on them cannot
    // overflow) and the mirrored template of the second eye.
    POINT_2D tp[kMeshPoints], mp[kMeshPoints];
    constexpr int kFar = 1 << 20;
    for (int i = 0; i < kMeshPoints; ++i)
        tp[i] = POINT_2D{std::clamp(TruncToInt(t.points[i].x), -kFar, kFar), std::clamp(TruncToInt(t.points[i].y), -kFar, kFar)};
    // The mirror images of the first eye's points, so that both eyes see the same mesh.
    for (int i = 0; i < kMeshPoints; ++i) mp[i] = POINT_2D{t.width - 1 - tp[kMirrorMap[i]].x, tp[kMirrorMap[i]].y};
    // Rebuilt on each call, so a colour set by ResetColor in between also reaches the second eye.
    MirrorTemplate(t, mirroredPicture_, mirroredMask_);
    const int* table = upper ? kUpperLandmarks : kLowerLandmarks;
    // The lower lid's points are drawn 10 percent toward the eye's centre: with the centre at y =
    // 100, a point at 110 moves to 109.
    const float scale = upper ? 1.0f : 0.9f;
    for (int e = 0; e < 2; ++e) {
        const Pt* eye = eyes + 32 * e;
        bool finite = true;
        for (int k = 0; k < 16; ++k) finite = finite && Finite(eye[k]);
        // Skips only this eye; the other one is still drawn.
        if (!finite) continue;
        const float open = upper ? EyeOpenness(eye) : 1.0f;
        Pt scaled[16];
        ScaleEdgePt_Lash(eye, scaled, scale, width, height);
        Pt framePoints[kBasePoints];
        for (int k = 0; k < kBasePoints; ++k) framePoints[k] = scaled[table[k]];
        const std::vector<unsigned char>& picture = e == 0 ? t.picture : mirroredPicture_;
        const std::vector<unsigned char>& mask = e == 0 ? t.mask : mirroredMask_;
        const POINT_2D* points = e == 0 ? tp : mp;
        if (upper)
            DoLashBeauty_Up(frame, width, height, framePoints, open, t, picture, mask, points, weight, lengthFactor, e == 1);
        else
            DoLashBeauty_Down(frame, width, height, framePoints, t, picture, mask, points, weight, lengthFactor, e == 1);
    }
    return true;
}

// Scales the 16 points about their mean and holds them inside the frame. With a scale of 1 the
// clamping is the only intended effect. It needs finite input, which TwoEyes has checked.
void LashBeautyCls::ScaleEdgePt_Lash(const Pt* eye, Pt* out, float scale, int width, int height) {
    Pt c{0.0f, 0.0f};
    for (int k = 0; k < 16; ++k) c.x += eye[k].x / 16.0f, c.y += eye[k].y / 16.0f;
    for (int k = 0; k < 16; ++k) {
        out[k].x = std::clamp((eye[k].x - c.x) * scale + c.x, 0.0f, static_cast<float>(width - 1));
        out[k].y = std::clamp((eye[k].y - c.y) * scale + c.y, 0.0f, static_cast<float>(height - 1));
    }
}

// Chooses between the open and the closed drawing by openness. The closed branch warps first and
// then lays the lid line over the result, both with the same reduced weight.
void LashBeautyCls::DoLashBeauty_Up(unsigned char* frame, int width, int height, const Pt* framePoints,
                                    float openRatio, const Template& t, const std::vector<unsigned char>& picture,
                                    const std::vector<unsigned char>& mask, const POINT_2D* tp, int weight,
                                    float lengthFactor, bool mirrored) {
    POINT_2D mesh[kMeshPoints];
    float lengths[kBasePoints];
    if (!PlaceMesh(width, height, tp, framePoints, lengthFactor, mesh, lengths)) return;
    if (openRatio < 0.15f) {
        // Falls linearly from the full weight at 0.15 to half of it at 0. An openness of 0.075
        // with weight 800 gives (0.5 * 0.5 + 0.5) * 800 = 600, so there is no jump in strength at
        // the threshold.
        const int weight2 = static_cast<int>((static_cast<double>(openRatio) / 0.15 * 0.5 + 0.5) * weight);
        DoWarp_Up_Close(frame, width, height, t, picture, mask, tp, mesh, weight2, mirrored);
        DoCloseEyeLash(frame, width, height, t, mesh, lengths, weight2, mirrored);
    } else {
        DoWarp_Up(frame, width, height, t, picture, mask, tp, mesh, weight, mirrored);
    }
}

void LashBeautyCls::DoLashBeauty_Down(unsigned char* frame, int width, int height, const Pt* framePoints,
                                      const Template& t, const std::vector<unsigned char>& picture,
                                      const std::vector<unsigned char>& mask, const POINT_2D* tp, int weight,
                                      float lengthFactor, bool mirrored) {
    POINT_2D mesh[kMeshPoints];
    float lengths[kBasePoints];
    if (!PlaceMesh(width, height, tp, framePoints, lengthFactor, mesh, lengths)) return;
    DoWarp_Down(frame, width, height, t, picture, mask, tp, mesh, weight, mirrored);
}

// Turns template points into frame vertices and readies the warp mask. The order matters: the
// affine fit places all vertices, GenArrayDirectPt then reads the fitted directions and moves the
// tips, and only afterwards is the rectangle measured, so that it covers the moved tips. On false
// the eye is left undrawn and the mask is not reset.
bool LashBeautyCls::PlaceMesh(int width, int height, const POINT_2D* tp, const Pt* framePoints, float lengthFactor,
                              POINT_2D* mesh, float* lengths) {
    float tx[kBasePoints], ty[kBasePoints], fx[kBasePoints], fy[kBasePoints];
    for (int k = 0; k < kBasePoints; ++k) {
        tx[k] = static_cast<float>(tp[k].x), ty[k] = static_cast<float>(tp[k].y);
        fx[k] = framePoints[k].x, fy[k] = framePoints[k].y;
    }
    Affine A;
    if (!CalAffineTransformParamtes(tx, ty, fx, fy, kBasePoints, A)) return false;  // lid points on one spot
    float sa, sb, stx, sty;
    // A second fit over the same nine pairs yields one uniform scale. The affine map may stretch x
    // and y differently, which is why lash lengths are not taken from it.
    zelko_face_library::Zelko_FL51PT_CalAffineTransformData_float(fx, fy, tx, ty, kBasePoints, sa, sb, stx, sty);
    const float faceScale = std::sqrt(sa * sa + sb * sb);

    for (int i = 0; i < kMeshPoints; ++i) {
        const float x = static_cast<float>(tp[i].x), y = static_cast<float>(tp[i].y);
        // Roots also get their fitted position, not the landmark itself, so they can lie slightly
        // off the lid where the template's curve differs from it.
        mesh[i] = POINT_2D{NearestPixel(A.a * x + A.b * y + A.c), NearestPixel(A.d * x + A.e * y + A.f)};
    }
    GenArrayDirectPt(tp, mesh, faceScale, lengthFactor, lengths);
    int left, top, right, bottom;
    LookForRect_Lash(mesh, kMeshPoints, width, height, 0, left, top, right, bottom);
    warp_->ResetMask(left, top, right, bottom);
    return true;
}

void LashBeautyCls::GenArrayDirectPt(const POINT_2D* tp, POINT_2D* mesh, float faceScale, float lengthFactor,
                                     float* lengths) {
    // Lash tips keep the template's length times the face scale along the fitted direction.
    for (int k = 0; k < kBasePoints; ++k) {
        const float lx = static_cast<float>(tp[k + 9].x - tp[k].x), ly = static_cast<float>(tp[k + 9].y - tp[k].y);
        lengths[k] = std::sqrt(lx * lx + ly * ly) * faceScale;
        const float dx = static_cast<float>(mesh[k + 9].x) - static_cast<float>(mesh[k].x);
        const float dy = static_cast<float>(mesh[k + 9].y) - static_cast<float>(mesh[k].y);
        // Factor that brings the fitted root-to-tip vector to the wanted length. A 20 pixel
        // template lash at face scale 0.5 should be 10 long; if the fit made it 8 and lengthFactor
        // is 1.2, f is about 1.5 and the tip ends 12 pixels from its root. If root and tip fell on
        // the same pixel, the 0.001 keeps the quotient finite and the tip stays there. lengths
        // itself excludes lengthFactor.
        const float f = lengths[k] / (std::sqrt(dx * dx + dy * dy) + 0.001f) * lengthFactor;
        mesh[k + 9] = POINT_2D{NearestPixel(mesh[k].x + dx * f), NearestPixel(mesh[k].y + dy * f)};
    }
}

// Bounding box with inclusive edges, clamped to the frame; rowMargin widens it only upward and
// downward. At least one point is required because the first one seeds the box. Points wholly
// outside the frame collapse it onto the nearest border instead of making it empty.
void LashBeautyCls::LookForRect_Lash(const POINT_2D* points, int n, int width, int height, int rowMargin, int& left,
                                     int& top, int& right, int& bottom) {
    left = right = points[0].x, top = bottom = points[0].y;
    for (int i = 0; i < n; ++i) {
        left = std::min(left, points[i].x), right = std::max(right, points[i].x);
        top = std::min(top, points[i].y), bottom = std::max(bottom, points[i].y);
    }
    left = std::clamp(left, 0, width - 1), right = std::clamp(right, 0, width - 1);
    top = std::clamp(top - rowMargin, 0, height - 1), bottom = std::clamp(bottom + rowMargin, 0, height - 1);
}

void LashBeautyCls::DoWarp_Up(unsigned char* frame, int width, int height, const Template& t,
                              const std::vector<unsigned char>& picture, const std::vector<unsigned char>& mask,
                              const POINT_2D* tp, const POINT_2D* mesh, int weight, bool mirrored) {
    DoWarp(frame, width, height, t, picture, mask, tp, mesh, kUpperMesh, 26, weight, mirrored);
}

void LashBeautyCls::DoWarp_Down(unsigned char* frame, int width, int height, const Template& t,
                                const std::vector<unsigned char>& picture, const std::vector<unsigned char>& mask,
                                const POINT_2D* tp, const POINT_2D* mesh, int weight, bool mirrored) {
    DoWarp(frame, width, height, t, picture, mask, tp, mesh, kLowerMesh, 26, weight, mirrored);
}

void LashBeautyCls::DoWarp_Up_Close(unsigned char* frame, int width, int height, const Template& t,
                                    const std::vector<unsigned char>& picture, const std::vector<unsigned char>& mask,
                                    const POINT_2D* tp, const POINT_2D* mesh, int weight, bool mirrored) {
    DoWarp(frame, width, height, t, picture, mask, tp, mesh, kUpperClosedMesh, 18, weight, mirrored);
}

// Blends the triangles in table order. A vertex number indexes mesh and tp alike, so both arrays
// must use the same numbering.
void LashBeautyCls::DoWarp(unsigned char* frame, int width, int height, const Template& t,
                           const std::vector<unsigned char>& picture, const std::vector<unsigned char>& mask,
                           const POINT_2D* tp, const POINT_2D* mesh, const int (*triangles)[3], int count, int weight,
                           bool mirrored) {
    // For the second eye the triangles themselves are mirrored: {2, 7, 16} becomes {2, 6, 15}.
    // Without this the quads would be split along the other diagonal and the two eyes would deform
    // differently.
    auto at = [&](int v) { return mirrored ? kMirrorMap[v] : v; };
    for (int n = 0; n < count; ++n) {
        const int i = at(triangles[n][0]), j = at(triangles[n][1]), k = at(triangles[n][2]);
        // Sets up the frame-to-template mapping for this triangle. The blending call isn't given
        // the template points, so it depends on this call coming directly before it. A triangle
        // without a usable mapping is skipped.
        if (!warp_->CalMapCoefficent(mesh[i], mesh[j], mesh[k], tp[i], tp[j], tp[k])) continue;
        warp_->JudgeAndWarpFusionMaskWeightYUV(mesh[i], mesh[j], mesh[k], frame, width, height, picture.data(), t.width,
                                               t.height, mask.data(), weight);
    }
}

// Draws a soft line in the lashes' mean colour along the nearly closed lid, through eight vertices
// joined by seven segments. Opacity falls with the distance from the line and from the line's
// centre.
void LashBeautyCls::DoCloseEyeLash(unsigned char* frame, int width, int height, const Template& t,
                                   const POINT_2D* mesh, const float* lengths, int weight, bool mirrored) {
    int meanY, mean0, mean1;
    CalMeanYUV(t, meanY, mean0, mean1);
    POINT_2D line[8];
    float thickness[8];
    float cx = 0.0f, cy = 0.0f;
    for (int i = 0; i < 8; ++i) {
        const int p = mirrored ? kMirrorMap[kClosedLineOrder[i]] : kClosedLineOrder[i];
        line[i] = mesh[p];
        // Half the lash length, but at most 1, so lashes of 2 pixels or more all give the same
        // thickness.
        thickness[i] = std::min(lengths[p] * 0.5f, 1.0f);
        cx += static_cast<float>(line[i].x) / 8.0f;
        cy += static_cast<float>(line[i].y) / 8.0f;
    }
    const float ex = static_cast<float>(mesh[0].x) - static_cast<float>(mesh[1].x);
    const float ey = static_cast<float>(mesh[0].y) - static_cast<float>(mesh[1].y);
    // Squared distance between the eye corners, used to express the distance from the centre in
    // eye widths.
    const float W2 = ex * ex + ey * ey;
    int left, top, right, bottom;
    LookForRect_Lash(line, 8, width, height, 2, left, top, right, bottom);
    const float strength = static_cast<float>(weight) / 1024.0f;
    unsigned char* uv = frame + static_cast<size_t>(width) * height;
    const int chromaRows = height / 2;
    for (int y = top; y <= bottom; ++y) {
        for (int x = left; x <= right; ++x) {
            const float px = static_cast<float>(x), py = static_cast<float>(y);
            int best = 0;
            // Finds the nearest segment, whose first point supplies the thickness. On a tie the
            // earlier segment wins.
            float d = PointDistanceLine(px, py, line[0], line[1]);
            for (int i = 1; i < 7; ++i) {
                const float di = PointDistanceLine(px, py, line[i], line[i + 1]);
                if (di < d) d = di, best = i;
            }
            const float th = thickness[best];
            // The negated test also rejects NaN, and a zero thickness must not reach the division
            // d / th below.
            if (!(th > 0.0f) || th < d) continue;
            const float r = std::sqrt(((px - cx) * (px - cx) + (py - cy) * (py - cy)) / (W2 + 0.01f));
            // With d = 0.25, th = 1, strength 0.75 and r = 0.2 the opacity is 0.75 * 0.75 * 0.8 =
            // 0.45. Beyond one eye width from the centre 1 - r turns negative and the clamp gives
            // 0.
            const float alpha = std::clamp((1.0f - d / th) * strength * (1.0f - r), 0.0f, 1.0f);
            if (alpha <= 0.0f) continue;
            unsigned char& Y = frame[static_cast<size_t>(y) * width + x];
            Y = static_cast<unsigned char>(Y * (1.0f - alpha) + meanY * alpha);
            // Four luma pixels share a chroma pair, so only the one with even x and y blends it;
            // otherwise the pair would be blended repeatedly. The other two tests keep the access
            // inside the plane when width or height is odd.
            if ((x & 1) == 0 && (y & 1) == 0 && x + 1 < width && (y >> 1) < chromaRows) {
                unsigned char* c = uv + static_cast<size_t>(y >> 1) * width + x;
                c[0] = static_cast<unsigned char>(c[0] * (1.0f - alpha) + mean0 * alpha);
                c[1] = static_cast<unsigned char>(c[1] * (1.0f - alpha) + mean1 * alpha);
            }
        }
    }
}

// Squared distance to the segment from a to b, with no root taken. The foot of the perpendicular
// is clamped to the ends: for a = (0, 0), b = (10, 0) and the pixel (13, 4), u becomes 1 and the
// result is 9 + 16 = 25. If a and b coincide, u stays 0 and the distance to a is used.
float LashBeautyCls::PointDistanceLine(float px, float py, const POINT_2D& a, const POINT_2D& b) {
    const float ax = static_cast<float>(a.x), ay = static_cast<float>(a.y);
    const float vx = static_cast<float>(b.x) - ax, vy = static_cast<float>(b.y) - ay;
    const float len2 = vx * vx + vy * vy;
    float u = 0.0f;
    if (len2 > 0.0f) u = std::clamp(((px - ax) * vx + (py - ay) * vy) / len2, 0.0f, 1.0f);
    const float dx = px - (ax + u * vx), dy = py - (ay + u * vy);
    return dx * dx + dy * dy;
}
