/*
 * Turns a stored blush template into two textured point meshes, one as stored and one mirrored,
 * and draws them over the cheeks of a frame. ReadLayout checks sizes and indexes before anything
 * is copied, and the drawing code relies on that and indexes without further range checks. Drawing
 * needs both a warp from Initialize and a loaded template, in either order. AddFaceBlusher turns
 * landmarks into target points, optionally matches the pictures to the light, and hands each cheek
 * to DrawCheek, which feeds the shared warp one triangle at a time.
 */
#include "face/makeup/FaceBlusher.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "face/LittleEndian.h"
#include "face/makeup/FaceColor.h"
#include "face/makeup/GlobalLightShift.h"
#include "face/makeup/MakeupRegion.h"

namespace le = zelko_face_library::le;

namespace {

// Offsets into the stored copy (see the header).
constexpr size_t kCountOffset = 16;
constexpr size_t kPointsOffset = 20;
constexpr int kLandmarkCount = 51;
// Coordinates are kept within +-2^20 pixels: far beyond any frame, yet small enough that the
// warp's products of coordinate differences cannot overflow.
constexpr int32_t kCoordLimit = 1 << 20;

// Takes 64 bits so that the mirrored coordinate, width - 1 - x, is formed without overflow before
// it is limited. With width 100 and x = -2147483648 the sum is 2147483747, past the int32 range,
// and becomes 1048576.
int32_t ClampCoord(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -kCoordLimit, kCoordLimit)); }

// The limits are tested before the cast because converting a float outside the int range is
// undefined. 2^20 is exact in a float, so the comparisons lose nothing; -3.7 becomes -3.
int32_t TargetCoord(float v) {
    if (!(v == v)) return 0;  // NaN
    if (v <= -static_cast<float>(kCoordLimit)) return -kCoordLimit;
    if (v >= static_cast<float>(kCoordLimit)) return kCoordLimit;
    return static_cast<int32_t>(v);  // truncation toward zero
}

// Where the sections of a template of `length` bytes start, or false when they do not fit.
struct Layout {
    int64_t n = 0, w = 0, h = 0, t = 0;
    size_t indexFirst = 0, indexSecond = 0, picture = 0, mask = 0, triangles = 0;
};

// Walks the sections in file order and proves that each count or size field lies inside the length
// before reading it. `out` is written only on success.
bool ReadLayout(const unsigned char* data, size_t length, Layout& out) {
    // A template beyond 2^40 bytes is no template; below that no size sum can overflow.
    if (data == nullptr || length < kPointsOffset || length > (size_t{1} << 40)) return false;
    Layout l;
    l.n = le::I32(data + kCountOffset);
    // N points take 16 bytes each (point, two indexes); N = 0 has no centre point.
    if (l.n < 1 || static_cast<uint64_t>(l.n) > length / 16) return false;
    const size_t n = static_cast<size_t>(l.n);
    // For N = 2 and a 4 x 4 template: points at 20, indexes at 36 and 44, H at 52, W at 56,
    // picture at 60 (24 bytes), mask at 84 (16 bytes), triangle count at 100, triangles at 104.
    const size_t sizeOffset = kPointsOffset + 16 * n;
    if (sizeOffset + 8 > length) return false;
    l.h = le::I32(data + sizeOffset);
    l.w = le::I32(data + sizeOffset + 4);
    // Chroma comes in 2 x 2 blocks: both sides even and at least 2.
    if (l.w < 2 || l.h < 2 || (l.w & 1) != 0 || (l.h & 1) != 0) return false;
    const uint64_t area = static_cast<uint64_t>(l.w) * static_cast<uint64_t>(l.h);
    // Bounds the area by the length before it is scaled by 3/2 and added to offsets, so the sums
    // below stay far from overflow.
    if (area > length) return false;
    l.indexFirst = kPointsOffset + 8 * n;
    l.indexSecond = kPointsOffset + 12 * n;
    l.picture = sizeOffset + 8;
    l.mask = l.picture + static_cast<size_t>(area * 3 / 2);
    const size_t countOffset = l.mask + static_cast<size_t>(area);
    if (countOffset + 4 > length) return false;
    l.t = le::I32(data + countOffset);
    // Divides the remaining bytes by 12 instead of multiplying the count. The check above
    // guarantees that the subtraction does not wrap.
    if (l.t < 0 || static_cast<uint64_t>(l.t) > (length - countOffset - 4) / 12) return false;
    l.triangles = countOffset + 4;
    // The two landmark tables are adjacent, so one loop over 2N entries covers both. The drawing
    // code later uses these values directly as subscripts into the caller's landmarks.
    for (size_t i = 0; i < 2 * n; ++i) {
        const int32_t index = le::I32(data + l.indexFirst + 4 * i);
        if (index < 0 || index >= kLandmarkCount) return false;
    }
    for (size_t i = 0; i < 3 * static_cast<size_t>(l.t); ++i) {
        const int32_t index = le::I32(data + l.triangles + 4 * i);
        if (index < 0 || index > l.n) return false;  // N is the centre point
    }
    out = l;
    return true;
}

// The N points followed by their mean (truncating division).
void AppendCentre(std::vector<POINT_2D>& points) {
    // Needs at least one point, since the size is the divisor. The size is made signed first: an
    // unsigned divisor would turn a negative sum into a huge positive one. The new point sits at
    // index N, which triangles may name.
    int64_t sx = 0, sy = 0;
    for (const POINT_2D& p : points) sx += p.x, sy += p.y;
    const int64_t n = static_cast<int64_t>(points.size());
    points.push_back(POINT_2D{static_cast<int32_t>(sx / n), static_cast<int32_t>(sy / n)});
}

}  // namespace

bool CFaceBlusherCls::CheckTemplate(const unsigned char* data, size_t length) {
    Layout l;
    return ReadLayout(data, length, l);
}

// Only borrows the pointer and leaves a loaded template as it is. A null warp is accepted here,
// but AddFaceBlusher then returns false.
bool CFaceBlusherCls::Initialize(CBaseWarp* warp) {
    warp_ = warp;
    initialized_ = true;
    return true;
}

bool CFaceBlusherCls::Uninitialize() {
    releaseAllBlusherImages();
    warp_ = nullptr;
    initialized_ = false;
    return true;
}

void CFaceBlusherCls::releaseAllBlusherImages() {
    loaded_ = false;
    recoloured_ = false;
    width_ = height_ = 0;
    std::fill(std::begin(header_), std::end(header_), 0);
    // clear() alone keeps the capacity, so shrink_to_fit() asks for the picture memory to be given
    // back as well.
    for (auto* v : {&pictureFirst_, &maskFirst_, &pictureSecond_, &maskSecond_, &workFirst_, &workSecond_}) {
        v->clear();
        v->shrink_to_fit();
    }
    pointsFirst_.clear();
    pointsSecond_.clear();
    indexFirst_.clear();
    indexSecond_.clear();
    triangles_.clear();
}

bool CFaceBlusherCls::ResetBlusherTemplateBuffer(const unsigned char* buffer, size_t length, int swapChroma) {
    // Releasing before the check means that a refused template also removes the previous one.
    releaseAllBlusherImages();
    Layout l;
    if (!ReadLayout(buffer, length, l)) return false;
    const size_t n = static_cast<size_t>(l.n);
    width_ = static_cast<int>(l.w);
    height_ = static_cast<int>(l.h);
    const size_t area = static_cast<size_t>(width_) * height_;
    for (int i = 0; i < 4; ++i) header_[i] = le::I32(buffer + 4 * i);

    pictureFirst_.assign(buffer + l.picture, buffer + l.picture + area * 3 / 2);
    maskFirst_.assign(buffer + l.mask, buffer + l.mask + area);
    // The swap must come before the copy below so that the mirrored picture gets the same chroma
    // order.
    if (swapChroma != 0) mivora::face::makeup::SwapChromaPairs(pictureFirst_.data(), width_, height_);
    pictureSecond_ = pictureFirst_;
    maskSecond_ = maskFirst_;
    calYuvMirror(pictureSecond_.data(), width_, height_);
    calMaskMirror(maskSecond_.data(), width_, height_);

    pointsFirst_.resize(n);
    pointsSecond_.resize(n);
    indexFirst_.resize(n);
    indexSecond_.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const int32_t x = le::I32(buffer + kPointsOffset + 8 * i);
        const int32_t y = le::I32(buffer + kPointsOffset + 8 * i + 4);
        pointsFirst_[i] = POINT_2D{ClampCoord(x), ClampCoord(y)};
        // Follows the picture flip: in a template 100 wide, column 30 moves to column 69. The
        // indexes are not mirrored, so both cheeks share one triangle list.
        pointsSecond_[i] = POINT_2D{ClampCoord(int64_t{width_} - 1 - x), ClampCoord(y)};
        indexFirst_[i] = le::I32(buffer + l.indexFirst + 4 * i);
        indexSecond_[i] = le::I32(buffer + l.indexSecond + 4 * i);
    }
    // Each centre is averaged from its own points, not mirrored from the other, so truncation can
    // set them a pixel apart. In a width of 10, x values 1 and 2 give 1, while their mirrors 8 and
    // 7 give 7, not 8.
    AppendCentre(pointsFirst_);
    AppendCentre(pointsSecond_);
    triangles_.resize(3 * static_cast<size_t>(l.t));
    for (size_t i = 0; i < triangles_.size(); ++i) triangles_[i] = le::I32(buffer + l.triangles + 4 * i);
    loaded_ = true;
    return true;
}

// Works on the kept pictures in place, so a second recolour starts from the shading the first one
// left. Load the template again to return to the stored colours.
void CFaceBlusherCls::ResetBlushColor(unsigned char r, unsigned char g, unsigned char b, int cbFirst) {
    if (!loaded_) return;
    zelko_face_library::ResetColor(pictureFirst_.data(), maskFirst_.data(), width_, height_, r, g, b, cbFirst);
    zelko_face_library::ResetColor(pictureSecond_.data(), maskSecond_.data(), width_, height_, r, g, b, cbFirst);
    recoloured_ = true;
}

// The result is a weight out of 1024: 0.5 gives 512. A tiny strength such as 0.0004 rounds to 0,
// which AddFaceBlusher treats as nothing to draw.
int CFaceBlusherCls::BlushAlpha(float strength) {
    if (!(strength > 0.0f)) return 0;  // also NaN
    if (strength >= 1.0f) return 1024;
    return static_cast<int>(strength * 1024.0f + 0.5f);
}

bool CFaceBlusherCls::AddFaceBlusher(unsigned char* frame, int width, int height,
                                     const Zelko_FL51PT_KEY_POINT_2D* landmarks,
                                     const Zelko_FL51PT_KEY_POINT_2D* /*unusedPoints*/, float strength,
                                     CGLobalLightShift* light) {
    if (!initialized_ || !loaded_ || warp_ == nullptr || frame == nullptr || landmarks == nullptr) return false;
    // The blend addresses chroma by 2 x 2 block and the visited mask by frame pixel: the frame must
    // be whole blocks and the size the warp was set up for.
    if (width < 2 || height < 2 || (width & 1) != 0 || (height & 1) != 0) return false;
    // The product is taken in 64 bits. Half of INT32_MAX leaves room for the chroma plane too, so
    // offsets over the whole 1.5 x area frame fit an int.
    if (int64_t{width} * height > INT32_MAX / 2) return false;
    if (warp_->mask() == nullptr || warp_->width() != width || warp_->height() != height) return false;
    const int alpha = BlushAlpha(strength);
    // Zero strength counts as success: the frame is untouched and the result is still true.
    if (alpha == 0) return true;

    // Counted from the index table because the point vectors already hold one more entry, the
    // centre. `landmarks` must have 51 entries, as indexes up to 50 are accepted.
    const size_t n = indexFirst_.size();
    std::vector<POINT_2D> targetFirst(n), targetSecond(n);
    for (size_t i = 0; i < n; ++i) {
        const Zelko_FL51PT_KEY_POINT_2D& a = landmarks[indexFirst_[i]];
        const Zelko_FL51PT_KEY_POINT_2D& b = landmarks[indexSecond_[i]];
        targetFirst[i] = POINT_2D{TargetCoord(a.x), TargetCoord(a.y)};
        targetSecond[i] = POINT_2D{TargetCoord(b.x), TargetCoord(b.y)};
    }
    // The targets get their centre the same way as the template points, so index N is valid on
    // both sides of the mapping.
    AppendCentre(targetFirst);
    AppendCentre(targetSecond);

    const unsigned char* first = pictureFirst_.data();
    const unsigned char* second = pictureSecond_.data();
    light_ = light;
    if (light != nullptr) {
        // The work pictures are refilled from the kept ones on each call, so the light match of
        // one face does not build up on the next.
        workFirst_ = pictureFirst_;
        workSecond_ = pictureSecond_;
        light->CalTemplateLightShiftDouble(5, pictureFirst_.data(), workFirst_.data(), maskFirst_.data(),
                                           pictureSecond_.data(), workSecond_.data(), maskSecond_.data(), width_,
                                           height_);
        first = workFirst_.data();
        second = workSecond_.data();
    }
    DrawCheek(frame, width, height, pointsFirst_, targetFirst, first, maskFirst_.data(), alpha);
    DrawCheek(frame, width, height, pointsSecond_, targetSecond, second, maskSecond_.data(), alpha);
    light_ = nullptr;
    return true;
}

void CFaceBlusherCls::DrawCheek(unsigned char* frame, int width, int height, const std::vector<POINT_2D>& source,
                                const std::vector<POINT_2D>& target, const unsigned char* picture,
                                const unsigned char* mask, int alpha) {
    int left = 0, right = 0, top = 0, bottom = 0;
    // Mind the order: this call returns left, right, top, bottom, while ResetMask takes left, top,
    // right, bottom. All are ints, so a mix-up would still compile.
    LookForRectFromPtArray(target.data(), static_cast<int>(target.size()), left, right, top, bottom, width, height);
    warp_->ResetMask(left, top, right, bottom);
    const int frameChroma = width * height;
    const int pictureChroma = width_ * height_;
    // Written as k + 2 < size because size - 2 would wrap for an empty list; a template with no
    // triangles draws nothing.
    for (size_t k = 0; k + 2 < triangles_.size(); k += 3) {
        const POINT_2D& d0 = target[triangles_[k]];
        const POINT_2D& d1 = target[triangles_[k + 1]];
        const POINT_2D& d2 = target[triangles_[k + 2]];
        // Target corners come first, then template corners. The coefficients are not passed on, so
        // the warp keeps them for the draw call below, and the two calls must stay paired for each
        // triangle.
        if (!warp_->CalMapCoefficent(d0, d1, d2, source[triangles_[k]], source[triangles_[k + 1]],
                                     source[triangles_[k + 2]])) {
            continue;  // collinear target corners: nothing to cover
        }
        warp_->JudgeAndWarpFusionBlushYuv(d0, d1, d2, frame, width, height, frameChroma, picture, mask, width_,
                                          height_, pictureChroma, kPixelNv12, alpha);
    }
}

void CFaceBlusherCls::calMaskMirror(unsigned char* mask, int rowLength, int rows) {
    if (mask == nullptr || rowLength < 1 || rows < 1) return;
    for (int y = 0; y < rows; ++y) {
        unsigned char* row = mask + static_cast<size_t>(y) * rowLength;
        std::reverse(row, row + rowLength);
    }
}

void CFaceBlusherCls::calYuvMirror(unsigned char* image, int rowLength, int rows) {
    if (image == nullptr || rowLength < 2 || rows < 1) return;
    // Source and destination may be the same here because the flip builds each row in a separate
    // buffer before writing it back.
    zelko_face_library::YUV420SP_image_right_left_flip(image, image, rowLength, rows);
}

void CFaceBlusherCls::LookForRectFromPtArray(const POINT_2D* points, int count, int& left, int& right, int& top,
                                             int& bottom, int width, int height) {
    CGLobalLightShift::lookForRectFromPtArray(points, count, width, height, left, top, right, bottom);
}
