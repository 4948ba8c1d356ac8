#include "face/beauty/image/RotateBaseImage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "face/beauty/image/PairSampling.h"
#include "face/beauty/image/SampleRows.h"

namespace {

// Largest output side accepted: keeps the allocation and the 8.8 tables well inside 31 bits.
constexpr float kMaxOutputSide = 16384.0f;

int TruncToInt(float v) {
    if (!(v > -2147483000.0f && v < 2147483000.0f)) return 0;  // NaN or out of range
    return static_cast<int>(v);
}

// out[x] = r1[x] fy + r0[x] (256 - fy): two source rows blended, before the columns.
void BlendRows(uint16_t* __restrict out, const unsigned char* __restrict r0, const unsigned char* __restrict r1, int fy,
               int n) {
    const uint16_t w1 = static_cast<uint16_t>(fy), w0 = static_cast<uint16_t>(256 - fy);
    for (int x = 0; x < n; ++x) out[x] = static_cast<uint16_t>(r1[x] * w1 + r0[x] * w0);
}

#if defined(__x86_64__) || defined(__i386__)
// n pixels of a run that maps inside the source, 8 at a time; returns how many it did. The 8.8
// position of pixel k is (X + k stepA, Y + k stepB). A position on the last column or row
// (fraction 0 there) is taken as the one before it with fraction 256, which weighs the same
// pixels by the same amounts, so every pixel reads its 2 x 2 block as two byte pairs. Both
// bilinear passes are exact integer sums, as in the plain loop.
__attribute__((target("avx2"))) int SampleRunAvx2(const unsigned char* src, int srcWidth, int srcHeight, int64_t X,
                                                  int64_t Y, int64_t stepA, int64_t stepB, unsigned char* out, int n) {
    namespace avx2 = face_image_detail::avx2;
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i lastX = _mm256_set1_epi32(srcWidth - 2), lastY = _mm256_set1_epi32(srcHeight - 2);
    const __m256i width = _mm256_set1_epi32(srcWidth), full = _mm256_set1_epi32(256);
    const __m256i stepX = _mm256_mullo_epi32(lane, _mm256_set1_epi32(static_cast<int32_t>(stepA)));
    const __m256i stepY = _mm256_mullo_epi32(lane, _mm256_set1_epi32(static_cast<int32_t>(stepB)));
    int c = 0;
    for (; c + 8 <= n; c += 8, X += 8 * stepA, Y += 8 * stepB) {
        // Positions inside the run fit 32 bits (at most 256 x the source side).
        const __m256i px = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(X)), stepX);
        const __m256i py = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(Y)), stepY);
        const __m256i x0 = _mm256_min_epi32(_mm256_srai_epi32(px, 8), lastX);
        const __m256i y0 = _mm256_min_epi32(_mm256_srai_epi32(py, 8), lastY);
        const __m256i fx = _mm256_sub_epi32(px, _mm256_slli_epi32(x0, 8));
        const __m256i fy = _mm256_sub_epi32(py, _mm256_slli_epi32(y0, 8));
        alignas(32) int32_t at[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(at), _mm256_add_epi32(_mm256_mullo_epi32(y0, width), x0));
        // Column weights (256 - fx, fx) as word pairs: per pixel [top, bottom].
        __m256i h0, h1;
        avx2::WeighAcross(avx2::RowPairs(src, src + srcWidth, at),
                          _mm256_or_si256(_mm256_sub_epi32(full, fx), _mm256_slli_epi32(fx, 16)), h0, h1);
        // Row weights (256 - fy, fy) as dword pairs, in the same order.
        const __m256i f0 = _mm256_permutevar8x32_epi32(fy, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
        const __m256i f1 = _mm256_permutevar8x32_epi32(fy, _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7));
        const __m256i wy0 = _mm256_blend_epi32(_mm256_sub_epi32(full, f0), f0, 0xAA);
        const __m256i wy1 = _mm256_blend_epi32(_mm256_sub_epi32(full, f1), f1, 0xAA);
        const __m256i sum = _mm256_hadd_epi32(_mm256_mullo_epi32(h0, wy0), _mm256_mullo_epi32(h1, wy1));
        avx2::StoreEight(out + c, _mm256_srli_epi32(sum, 16));
    }
    return c;
}
#endif

}  // namespace

bool CRotateBaseImageCls::GrayImageRotateAndResize(const unsigned char* src, int width, int height, float angle,
                                                   int& outWidth, int& outHeight, unsigned char*& outImage,
                                                   int maxSide) {
    outImage = nullptr;
    if (src == nullptr || width < 1 || height < 1 || maxSide < 1 || !std::isfinite(angle)) return false;
    const int left = (-width) >> 1;
    const int right = width + left - 1;
    const int top = height >> 1;
    const int bottom = -(height - (height >> 1) - 1);
    const float c = std::cos(angle), s = std::sin(angle);
    const int cx[4] = {left, right, right, left}, cy[4] = {top, top, bottom, bottom};
    float minX = std::numeric_limits<float>::max(), maxX = -minX, minY = minX, maxY = -minX;
    for (int i = 0; i < 4; ++i) {
        const float x = cx[i] * c + cy[i] * s, y = cy[i] * c - cx[i] * s;
        minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    const int W = static_cast<int>(maxX - minX + 1.0f), H = static_cast<int>(maxY - minY + 1.0f);
    const float scale = static_cast<float>(std::max(W, H)) / static_cast<float>(maxSide);
    const float fw = W / scale + 0.5f, fh = H / scale + 0.5f;
    if (!(fw >= 1.0f && fh >= 1.0f && fw <= kMaxOutputSide && fh <= kMaxOutputSide)) return false;
    outWidth = static_cast<int>(fw);
    outHeight = static_cast<int>(fh);

    a_ = c * scale;
    b_ = s * scale;
    s_ = scale;
    tx_ = -(a_ * outWidth - b_ * outHeight) / 2.0f - static_cast<float>(left);
    ty_ = static_cast<float>(height - (height >> 1) - 1) - (b_ * outWidth + a_ * outHeight) / 2.0f;

    outImage = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(outWidth) * outHeight, 1));
    if (outImage == nullptr) return false;
    AffineTransformImage_Sam_Bilinear_gray(a_, b_, tx_, ty_, outImage, outHeight, outWidth, src, height, width);
    return true;
}

bool CRotateBaseImageCls::ReleaseImageBuff(unsigned char** image) {
    if (image && *image) {
        std::free(*image);
        *image = nullptr;
    }
    return true;
}

bool CRotateBaseImageCls::GetOriginalPosFromRotatedImage(float x, float y, float& ox, float& oy) const {
    ox = a_ * x - b_ * y + tx_;
    oy = b_ * x + a_ * y + ty_;
    return true;
}

void CRotateBaseImageCls::AffineTransformImage_Sam_Bilinear_gray(float a, float b, float tx, float ty,
                                                                 unsigned char* dst, int dstHeight, int dstWidth,
                                                                 const unsigned char* src, int srcHeight,
                                                                 int srcWidth) {
    face_image_detail::AffineSampleGray(face_image_detail::BestSimdLevel(), a, b, tx, ty, dst, dstHeight, dstWidth, src,
                                        srcHeight, srcWidth);
}

void face_image_detail::AffineSampleGray(SimdLevel level, float a, float b, float tx, float ty, unsigned char* dst,
                                         int dstHeight, int dstWidth, const unsigned char* src, int srcHeight,
                                         int srcWidth) {
    if (dst == nullptr || src == nullptr || dstWidth < 1 || dstHeight < 1 || srcWidth < 1 || srcHeight < 1) return;
    const int n = std::max(dstWidth, dstHeight) + 1;
    const int64_t stepA = TruncToInt(a * 256.0f), stepB = TruncToInt(b * 256.0f);
    std::vector<int64_t> A(static_cast<size_t>(n)), B(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        A[k] = k * stepA;
        B[k] = k * stepB;
    }
    const int64_t TX = static_cast<int64_t>(TruncToInt(tx)) * 256, TY = static_cast<int64_t>(TruncToInt(ty)) * 256;
    const int64_t maxX = static_cast<int64_t>(srcWidth - 1) * 256, maxY = static_cast<int64_t>(srcHeight - 1) * 256;
    auto inside = [&](int64_t X, int64_t Y) { return X >= 0 && X <= maxX && Y >= 0 && Y <= maxY; };
    std::vector<uint16_t> blended(stepB == 0 ? static_cast<size_t>(srcWidth) : 0);
    // The wide path reads 2 x 2 blocks (at least two columns and rows) at 32-bit offsets.
    const bool wide = Usable(level) == SimdLevel::Avx2 && srcWidth >= 2 &&
                      srcHeight >= 2 && static_cast<int64_t>(srcWidth) * srcHeight < (int64_t{1} << 31) &&
                      std::max(std::abs(stepA), std::abs(stepB)) < (int64_t{1} << 24);
    for (int r = 0; r < dstHeight; ++r) {
        unsigned char* out = dst + static_cast<size_t>(r) * dstWidth;
        // Along a row the source position moves on a line, so the pixels that map inside the
        // source form one run [c0, c1]; only its ends need the bounds test.
        const int64_t X0 = -B[r] + TX, Y0 = A[r] + TY;
        int c0 = 0, c1 = dstWidth - 1;
        while (c0 < dstWidth && !inside(X0 + A[c0], Y0 + B[c0])) ++c0;
        while (c1 >= c0 && !inside(X0 + A[c1], Y0 + B[c1])) --c1;
        if (stepB == 0 && c0 <= c1) {
            // Unturned (or half-turned): the row samples one pair of source rows at one weight. The bilinear sum
            // of the four corners is the same taken rows first: blend the two rows (at most
            // 255 x 256, 16 bits) over the columns the run reads, then the columns.
            const int y0 = static_cast<int>(Y0 >> 8), fy = static_cast<int>(Y0 & 255);
            const int y1 = std::min(y0 + 1, srcHeight - 1);
            const int xa = static_cast<int>((X0 + A[c0]) >> 8), xb = static_cast<int>((X0 + A[c1]) >> 8);
            const int xLo = std::min(xa, xb), xHi = std::min(std::max(xa, xb) + 1, srcWidth - 1);
            BlendRows(blended.data() + xLo, src + static_cast<size_t>(y0) * srcWidth + xLo,
                      src + static_cast<size_t>(y1) * srcWidth + xLo, fy, xHi - xLo + 1);
            const uint16_t* t = blended.data();
            for (int c = c0; c <= c1; ++c) {
                const int64_t X = X0 + A[c];
                const int x0 = static_cast<int>(X >> 8), fx = static_cast<int>(X & 255);
                const int x1 = std::min(x0 + 1, srcWidth - 1);
                out[c] = static_cast<unsigned char>((t[x1] * fx + t[x0] * (256 - fx)) >> 16);
            }
            continue;
        }
        int c = c0;
#if defined(__x86_64__) || defined(__i386__)
        if (wide && c0 <= c1) c += SampleRunAvx2(src, srcWidth, srcHeight, X0 + A[c0], Y0 + B[c0], stepA, stepB, out + c0, c1 - c0 + 1);
#endif
        for (; c <= c1; ++c) {
            const int64_t X = X0 + A[c], Y = Y0 + B[c];
            const int x0 = static_cast<int>(X >> 8), y0 = static_cast<int>(Y >> 8);
            const int fx = static_cast<int>(X & 255), fy = static_cast<int>(Y & 255);
            const int x1 = std::min(x0 + 1, srcWidth - 1), y1 = std::min(y0 + 1, srcHeight - 1);
            const unsigned char* r0 = src + static_cast<size_t>(y0) * srcWidth;
            const unsigned char* r1 = src + static_cast<size_t>(y1) * srcWidth;
            out[c] = static_cast<unsigned char>(((r1[x1] * fx + r1[x0] * (256 - fx)) * fy +
                                                 (r0[x1] * fx + r0[x0] * (256 - fx)) * (256 - fy)) >> 16);
        }
    }
}

void CRotateBaseImageCls::CalAffineTransInv(float& ia, float& ib, float& itx, float& ity) const {
    const float norm = a_ * a_ + b_ * b_;
    if (!(norm > 0.0f) || !std::isfinite(norm)) {
        ia = 1.0f, ib = 0.0f, itx = 0.0f, ity = 0.0f;
        return;
    }
    const float d = 1.0f / norm;
    ia = a_ * d;
    ib = -b_ * d;
    itx = 1.0f - ((b_ + ty_) * b_ * d + (a_ + tx_) * ia);
    ity = -((b_ + ty_) * ia + (a_ + tx_) * ib);
}

void CRotateBaseImageCls::getLinePara(LINE& line, POINT_2D_FLOAT p1, POINT_2D_FLOAT p2) {
    line.p1 = p1;
    line.p2 = p2;
    line.A = p1.y - p2.y;
    line.B = p2.x - p1.x;
    line.C = p1.x * p2.y - p2.x * p1.y;
}

void CRotateBaseImageCls::getCurrentPOINT(float angle, POINT_2D_FLOAT p, POINT_2D_FLOAT& out) {
    out.x = p.y * std::sin(angle) + p.x * std::cos(angle);
    out.y = p.y * std::cos(angle) - p.x * std::sin(angle);
}

int CRotateBaseImageCls::getCrossPOINT(LINE line, const LINE* edges, POINT_2D_FLOAT* out) {
    if (edges == nullptr || out == nullptr) return 0;
    for (int i = 0; i < 4; ++i) {
        const LINE& e = edges[i];
        const float det = line.A * e.B - e.A * line.B;
        if (det != 0.0f) {
            out[i].x = (line.B * e.C - e.B * line.C) / det;
            out[i].y = (e.A * line.C - line.A * e.C) / det;
        } else {
            out[i] = line.p1;
        }
    }
    return 4;
}

int CRotateBaseImageCls::getFinallyCrossPOINT(POINT_2D_FLOAT, const POINT_2D_FLOAT* first,
                                              const POINT_2D_FLOAT* second, float bound, POINT_2D_FLOAT& out) {
    for (const POINT_2D_FLOAT* set : {first, second}) {
        if (set == nullptr) continue;
        for (int i = 0; i < 4; ++i) {
            const float d = set[i].x * set[i].x + set[i].y * set[i].y;
            if (bound >= d) {
                out = set[i];
                bound = d;
            }
        }
    }
    return 4;
}
