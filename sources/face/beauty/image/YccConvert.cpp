#include "face/beauty/image/YccConvert.h"

#include <libyuv/planar_functions.h>

#include <algorithm>
#include <vector>

#include "face/beauty/image/BgrRowPair.h"

namespace face_image_detail {
namespace {

inline int Clamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// One row: luma out, each pixel's clamped Cb and Cr added to the block sums. The restrict
// pointers let the loop vectorise.
void YccRow(const unsigned char* __restrict B, const unsigned char* __restrict G, const unsigned char* __restrict R,
            unsigned char* __restrict Y, int* __restrict cbSum, int* __restrict crSum, int n) {
    for (int c = 0; c < n; ++c) {
        Y[c] = static_cast<unsigned char>(std::min((306 * R[c] + 601 * G[c] + 117 * B[c]) >> 10, 255));
        cbSum[c] += Clamp((512 * B[c] - 339 * G[c] - 173 * R[c] + 131072) >> 10);
        crSum[c] += Clamp((512 * R[c] - 429 * G[c] - 83 * B[c] + 131072) >> 10);
    }
}

// One row of B, G, R planes from luma and the per-column chroma terms.
void BgrRow(const unsigned char* __restrict Y, const int* __restrict crTerm, const int* __restrict gTerm,
            const int* __restrict cbTerm, unsigned char* __restrict R, unsigned char* __restrict G,
            unsigned char* __restrict B, int n) {
    for (int c = 0; c < n; ++c) {
        R[c] = static_cast<unsigned char>(Clamp(Y[c] + crTerm[c]));
        G[c] = static_cast<unsigned char>(Clamp(Y[c] + gTerm[c]));
        B[c] = static_cast<unsigned char>(Clamp(Y[c] + cbTerm[c]));
    }
}

}  // namespace

void BgrToYcc420sp(const unsigned char* bgr, int width, int height, unsigned char* yuv, int chromaStride, bool cbFirst) {
    if (bgr == nullptr || yuv == nullptr || width < 2 || height < 2) return;
    const int evenW = width & ~1;
    unsigned char* uv = yuv + static_cast<size_t>(width) * height;
    BgrRowPair px(width);
    std::vector<int> cbSum(static_cast<size_t>(evenW)), crSum(static_cast<size_t>(evenW));
    for (int r = 0; r + 1 < height; r += 2) {
        px.load(bgr + static_cast<size_t>(r) * width * 3, width * 3, 2);
        std::fill(cbSum.begin(), cbSum.end(), 0);
        std::fill(crSum.begin(), crSum.end(), 0);
        for (int k = 0; k < 2; ++k) {
            YccRow(px.b(k), px.g(k), px.r(k), yuv + static_cast<size_t>(r + k) * width, cbSum.data(), crSum.data(), evenW);
        }
        unsigned char* row = uv + static_cast<size_t>(r / 2) * chromaStride;
        for (int c = 0; c < evenW; c += 2) {
            const int cb = (cbSum[c] + cbSum[c + 1]) >> 2, cr = (crSum[c] + crSum[c + 1]) >> 2;
            row[c] = static_cast<unsigned char>(cbFirst ? cb : cr);
            row[c + 1] = static_cast<unsigned char>(cbFirst ? cr : cb);
        }
    }
}

void Ycc420spToBgr(const unsigned char* yuv, int width, int height, unsigned char* bgr, int chromaStride, bool cbFirst) {
    if (bgr == nullptr || yuv == nullptr || width < 2 || height < 2) return;
    const int evenW = width & ~1;
    const unsigned char* uv = yuv + static_cast<size_t>(width) * height;
    std::vector<unsigned char> planes(static_cast<size_t>(evenW) * 3);
    unsigned char *B = planes.data(), *G = B + evenW, *R = G + evenW;
    std::vector<int> crTerm(static_cast<size_t>(evenW)), gTerm(static_cast<size_t>(evenW)), cbTerm(static_cast<size_t>(evenW));
    for (int r = 0; r + 1 < height; r += 2) {
        const unsigned char* row = uv + static_cast<size_t>(r / 2) * chromaStride;
        for (int c = 0; c < evenW; ++c) {
            const int pair = c & ~1;
            const int cb = cbFirst ? row[pair] : row[pair + 1], cr = cbFirst ? row[pair + 1] : row[pair];
            crTerm[c] = ((1436 * cr) >> 10) - 179;
            gTerm[c] = ((-352 * cb - 731 * cr) >> 10) + 135;
            cbTerm[c] = ((1815 * cb) >> 10) - 227;
        }
        for (int k = 0; k < 2; ++k) {
            BgrRow(yuv + static_cast<size_t>(r + k) * width, crTerm.data(), gTerm.data(), cbTerm.data(), R, G, B, evenW);
            // MergeRGBPlane writes its "r" input first: B, G, R byte order.
            libyuv::MergeRGBPlane(B, evenW, G, evenW, R, evenW, bgr + static_cast<size_t>(r + k) * width * 3, width * 3, evenW, 1);
        }
    }
}

}  // namespace face_image_detail
