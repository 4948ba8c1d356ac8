/*
 * Reads fields from a byte buffer and does the pixel and point arithmetic of rectangle-based
 * blending. A rectangle is cut out by CopyRectFromFrame and put back by FusionYuvWithAlpha, which
 * must get the same left and top, with HalfMask supplying the chroma weights. CreatGauss makes
 * byte kernels whose sum stays within 255, which the two smoothing routines scale back by a shift
 * of 8. Only the reader holds state; the other functions work on the caller's buffers, and most of
 * them rely on the caller for valid sizes and pointers.
 */
#include "face/makeup/MakeupRegion.h"

#include "face/LittleEndian.h"
#include "face/beauty/matrix/FaceLibraryMath.h"
#include "face/beauty/warp/BaseWarp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mivora::face::makeup {

namespace le = zelko_face_library::le;

void BoundedReader::seek(size_t offset) {
    // An offset equal to the length is accepted and leaves nothing to read. This check and the one
    // in bytes() keep pos_ <= length_, on which the unsigned subtraction length_ - pos_ depends. A
    // seek does not revive a reader that has already failed.
    if (!ok_ || offset > length_) {
        ok_ = false;
        return;
    }
    pos_ = offset;
}

const unsigned char* BoundedReader::bytes(size_t n) {
    // Comparing n with what remains, instead of pos_ + n with the length, cannot wrap for a huge
    // n. With length 10 and position 8, a request for 4 bytes is refused and the position stays 8.
    if (!ok_ || n > length_ - pos_) {
        ok_ = false;
        return nullptr;
    }
    const unsigned char* p = data_ + pos_;
    pos_ += n;
    return p;
}

// A failed read gives the same 0 as a stored zero, so callers must ask ok() to tell them apart;
// one check after a run of reads is enough, because the failure persists.
int32_t BoundedReader::i32() {
    const unsigned char* p = bytes(4);
    return p ? le::I32(p) : 0;
}

uint32_t BoundedReader::u32() {
    const unsigned char* p = bytes(4);
    return p ? le::U32(p) : 0;
}

float BoundedReader::f32() {
    const unsigned char* p = bytes(4);
    return p ? le::F32(p) : 0.0f;
}

bool FrameUsable(int width, int height) {
    // Sides are also capped at 32768, so width * height is at most 2^30 and even the full 3/2
    // picture size still fits in an int.
    return width >= 2 && height >= 2 && width % 2 == 0 && height % 2 == 0 && width <= (1 << 15) &&
           height <= (1 << 15);
}

bool AllFinite(const Pt* p, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(p[i].x) || !std::isfinite(p[i].y)) return false;
    return true;
}

bool PointsUsable(const Pt* p, int n) {
    for (int i = 0; i < n; ++i)
        if (!(std::fabs(p[i].x) < 1e6f) || !(std::fabs(p[i].y) < 1e6f)) return false;
    return true;
}

float ClampUnit(float w) { return mivora::face::warp::Clamp01(w); }

int ClampWeight1024(int w) { return std::clamp(w, 0, 1024); }

std::vector<unsigned char> CreatGauss(float sigma) {
    const int size = 2 * static_cast<int>(std::ceil(sigma)) + 1;
    std::vector<double> k(size);
    double sum = 0;
    for (int i = 0; i < size; ++i) {
        const double d = i - size / 2;
        k[i] = std::exp(-0.5 * d * d / (static_cast<double>(sigma) * sigma));
        sum += k[i];
    }
    std::vector<unsigned char> out(size);
    // Truncation leaves the sum a little under 255, and the smoothers divide by 256, so each pass
    // darkens slightly: with 69, 115, 69 (sum 253) a flat 200 becomes 253 * 200 >> 8 = 197 after
    // the first pass and 194 after the second.
    for (int i = 0; i < size; ++i) out[i] = static_cast<unsigned char>(k[i] / sum * 255.0);
    return out;
}

void GaussianSmoothRepeat(unsigned char* img, int w, int h, const std::vector<unsigned char>& kernel) {
    if (img == nullptr || w < 1 || h < 1 || kernel.empty()) return;
    const int size = static_cast<int>(kernel.size()), half = size / 2;
    // The vertical pass goes to a temporary plane so that it reads only input values; the
    // horizontal pass can then write straight into img, since it reads only tmp.
    std::vector<unsigned char> tmp(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int s = 0;
            for (int t = 0; t < size; ++t) {
                const int yy = std::clamp(y + t - half, 0, h - 1);
                s += kernel[t] * img[static_cast<size_t>(yy) * w + x];
            }
            // Kernels from CreatGauss cannot pass 254 here; the limit protects the byte cast for
            // kernels with a larger sum.
            tmp[static_cast<size_t>(y) * w + x] = static_cast<unsigned char>(std::min(s >> 8, 255));
        }
    for (int y = 0; y < h; ++y) {
        const unsigned char* row = &tmp[static_cast<size_t>(y) * w];
        for (int x = 0; x < w; ++x) {
            int s = 0;
            for (int t = 0; t < size; ++t) s += kernel[t] * row[std::clamp(x + t - half, 0, w - 1)];
            img[static_cast<size_t>(y) * w + x] = static_cast<unsigned char>(std::min(s >> 8, 255));
        }
    }
}

void GaussianSmoothInner(unsigned char* img, int w, int h, const std::vector<unsigned char>& kernel) {
    if (img == nullptr || w < 1 || h < 1 || kernel.empty()) return;
    const int size = static_cast<int>(kernel.size()), half = size / 2;
    // The zero fill matters: the horizontal pass also reads the rows that the vertical pass skips.
    // With 3 taps, the first and last rows therefore become 0 except in their outermost columns,
    // which fades a mask out at top and bottom.
    std::vector<unsigned char> tmp(static_cast<size_t>(w) * h, 0);
    for (int y = half; y < h - half; ++y)
        for (int x = 0; x < w; ++x) {
            int s = 0;
            for (int t = 0; t < size; ++t) s += kernel[t] * img[static_cast<size_t>(y + t - half) * w + x];
            tmp[static_cast<size_t>(y) * w + x] = static_cast<unsigned char>(std::min(s >> 8, 255));
        }
    for (int y = 0; y < h; ++y) {
        const unsigned char* row = &tmp[static_cast<size_t>(y) * w];
        unsigned char* out = img + static_cast<size_t>(y) * w;
        for (int x = half; x < w - half; ++x) {
            int s = 0;
            for (int t = 0; t < size; ++t) s += kernel[t] * row[x + t - half];
            out[x] = static_cast<unsigned char>(std::min(s >> 8, 255));
        }
    }
}

void CopyRectFromFrame(const unsigned char* frame, int width, int height, int left, int top, int rw, int rh,
                       unsigned char* rect) {
    for (int y = 0; y < rh; ++y)
        std::memcpy(rect + static_cast<size_t>(y) * rw, frame + static_cast<size_t>(top + y) * width + left, rw);
    const unsigned char* fuv = frame + static_cast<size_t>(width) * height;
    unsigned char* ruv = rect + static_cast<size_t>(rw) * rh;
    // Chroma has to start on a whole pair, or the two components would change places. Left 7
    // starts at byte 6, and top 5 starts at chroma row 2.
    const int col = left & ~1;
    for (int j = 0; j < rh / 2; ++j)
        std::memcpy(ruv + static_cast<size_t>(j) * rw, fuv + static_cast<size_t>((top >> 1) + j) * width + col,
                    static_cast<size_t>(rw / 2) * 2);
}

void FusionYuvWithAlpha(const unsigned char* mask, const unsigned char* rect, int rw, int rh,
                        const unsigned char* halfMask, unsigned char* frame, int width, int height, int left, int top,
                        float alpha) {
    const int a = static_cast<int>(ClampUnit(alpha) * 255.0f);
    if (a == 0) return;
    for (int y = 0; y < rh; ++y) {
        unsigned char* row = frame + static_cast<size_t>(top + y) * width + left;
        const unsigned char* src = rect + static_cast<size_t>(y) * rw;
        const unsigned char* m = mask + static_cast<size_t>(y) * rw;
        for (int x = 0; x < rw; ++x) {
            // Mask and alpha are both at most 255, so the weight peaks at 255 * 255 >> 8 = 254,
            // and even then a trace of the frame remains.
            const int mm = (m[x] * a) >> 8;
            // The skip is more than a shortcut: the weights add up to 255 but the shift divides by
            // 256, so blending with weight 0 would still turn 200 into 199.
            if (mm == 0) continue;
            row[x] = static_cast<unsigned char>((row[x] * (255 - mm) + src[x] * mm) >> 8);
        }
    }
    unsigned char* fuv = frame + static_cast<size_t>(width) * height;
    const unsigned char* ruv = rect + static_cast<size_t>(rw) * rh;
    // The rounding of column and row must match CopyRectFromFrame, otherwise the chroma would
    // return shifted against where it was cut.
    const int hw = rw / 2, hh = rh / 2, col = left & ~1;
    for (int j = 0; j < hh; ++j) {
        unsigned char* row = fuv + static_cast<size_t>((top >> 1) + j) * width + col;
        const unsigned char* src = ruv + static_cast<size_t>(j) * rw;
        for (int k = 0; k < hw; ++k) {
            // One weight serves both bytes of a pair, so the two components move towards the
            // rectangle's colour in step.
            const int mm = (halfMask[static_cast<size_t>(j) * hw + k] * a) >> 8;
            if (mm == 0) continue;
            for (int b = 0; b < 2; ++b)
                row[2 * k + b] = static_cast<unsigned char>((src[2 * k + b] * mm + row[2 * k + b] * (255 - mm)) >> 8);
        }
    }
}

void HalfMask(const unsigned char* mask, int rw, int rh, std::vector<unsigned char>& out) {
    const int hw = rw / 2, hh = rh / 2;
    out.resize(static_cast<size_t>(hw) * hh);
    // Takes the top-left pixel of each 2x2 block instead of averaging, so a mask detail lying only
    // on odd rows or columns changes luma but not chroma.
    for (int j = 0; j < hh; ++j)
        for (int k = 0; k < hw; ++k) out[static_cast<size_t>(j) * hw + k] = mask[static_cast<size_t>(2 * j) * rw + 2 * k];
}

void SwapChromaPairs(unsigned char* yuv, int w, int h) {
    if (yuv == nullptr || h < 2 || w < 2) return;
    unsigned char* uv = yuv + static_cast<size_t>(w) * h;
    for (int j = 0; j < h / 2; ++j) {
        unsigned char* row = uv + static_cast<size_t>(j) * w;
        // The swap is its own inverse: a second call restores the original order.
        for (int k = 0; k < w / 2; ++k) std::swap(row[2 * k], row[2 * k + 1]);
    }
}

void MirrorPlane(const unsigned char* src, unsigned char* dst, int w, int h) {
    for (int y = 0; y < h; ++y) {
        const unsigned char* s = src + static_cast<size_t>(y) * w;
        unsigned char* d = dst + static_cast<size_t>(y) * w;
        // src and dst must not overlap. In place, the left half would overwrite the right half
        // before it had been read.
        for (int x = 0; x < w; ++x) d[w - 1 - x] = s[x];
    }
}

void MirrorPicture(const unsigned char* src, unsigned char* dst, int w, int h) {
    MirrorPlane(src, dst, w, h);
    const unsigned char* suv = src + static_cast<size_t>(w) * h;
    unsigned char* duv = dst + static_cast<size_t>(w) * h;
    for (int j = 0; j < h / 2; ++j) {
        const unsigned char* s = suv + static_cast<size_t>(j) * w;
        unsigned char* d = duv + static_cast<size_t>(j) * w;
        std::memset(d, 128, w);
        for (int k = 0; k < w / 2; ++k) {
            // Pairs are reversed as units, since a bytewise mirror would exchange the two
            // components. For w = 8, pair 0 goes to bytes 6 and 7, and pair 3 to bytes 0 and 1.
            const int to = w - 2 - 2 * k;
            if (to < 0) break;
            d[to] = s[2 * k];
            d[to + 1] = s[2 * k + 1];
        }
    }
}

bool AffineFit(const float* srcX, const float* srcY, const float* dstX, const float* dstY, int n, float out[6]) {
    for (int i = 0; i < 6; ++i) out[i] = 0.0f;
    // Each row of the map has three unknowns, so fewer than three points cannot fix it.
    if (n < 3) return false;
    // The two rows of the map are independent least-squares problems over the same source
    // points. Solved in double on centred coordinates: the plain normal equations in float lose
    // tenths of a pixel on template-sized coordinates, enough to put the two eyes of a
    // symmetric face a pixel apart.
    double mx = 0, my = 0, mX = 0, mY = 0;
    for (int i = 0; i < n; ++i) mx += srcX[i], my += srcY[i], mX += dstX[i], mY += dstY[i];
    mx /= n, my /= n, mX /= n, mY /= n;
    double sxx = 0, sxy = 0, syy = 0, bxX = 0, byX = 0, bxY = 0, byY = 0;
    for (int i = 0; i < n; ++i) {
        const double x = srcX[i] - mx, y = srcY[i] - my, X = dstX[i] - mX, Y = dstY[i] - mY;
        sxx += x * x, sxy += x * y, syy += y * y;
        bxX += x * X, byX += y * X, bxY += x * Y, byY += y * Y;
    }
    const double det = sxx * syy - sxy * sxy;
    // The determinant vanishes when the source points lie on one line: (0,0), (1,1), (2,2) give
    // sxx = syy = sxy = 2 and det = 0. The limit grows with sxx * syy so that it suits large
    // coordinates, with a floor of 1e-9 for tightly clustered points. The negated test also
    // rejects NaN.
    if (!(std::fabs(det) > 1e-9 * std::max(1.0, sxx * syy)) || !std::isfinite(det)) return false;
    const double a11 = (syy * bxX - sxy * byX) / det, a12 = (sxx * byX - sxy * bxX) / det;
    const double a21 = (syy * bxY - sxy * byY) / det, a22 = (sxx * byY - sxy * bxY) / det;
    // Centring removed the shift from the solve; it comes back from the rule that the source mean
    // maps onto the target mean. With scale 2, source mean 1 and target mean 7, the offset is 7 -
    // 2 * 1 = 5.
    const double c[6] = {a11, a12, mX - a11 * mx - a12 * my, a21, a22, mY - a21 * mx - a22 * my};
    // All six values are checked before any is stored, so a failed fit leaves out at zero and not
    // half filled.
    for (double v : c)
        if (!std::isfinite(v)) return false;
    for (int i = 0; i < 6; ++i) out[i] = static_cast<float>(c[i]);
    return true;
}

float Distance(const Pt& a, const Pt& b) { return std::hypot(a.x - b.x, a.y - b.y); }

float EyeOpenness(const Pt* eye, float eps) {
    float s = 0.0f;
    for (int k = 2; k <= 8; ++k) s += Distance(eye[k], eye[k + 7]);
    // Dividing by the eye width makes the measure independent of face size: lid distances of 6 on
    // an eye 30 wide give about 0.2. A positive eps keeps the quotient finite when the two corners
    // coincide.
    return s / 7.0f / (Distance(eye[0], eye[1]) + eps);
}

}  // namespace mivora::face::makeup
