// The hand-written SSSE3 and AVX2 paths of the image helpers against their plain C++ reference,
// on every path this processor runs: the two BGR24 -> YUV 4:2:0 row kernels, the rows of the
// gray resizer and of the 8-bit single-channel resizer, and the rotation sampler. The whole-frame outputs are pinned by
// hash in pixel_exact_test.cpp on the widest path; here every narrower path must give the same
// bytes. Rows are sized exactly, so that a read or write past them shows under the address
// sanitizer, and every width up to a few vector steps is tried, so that each tail length is met.
// The samples mix random bytes with the extremes the narrow sums must hold (0, 1, 127, 128,
// 254, 255).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "face/beauty/image/SampleRows.h"
#include "face/beauty/image/SimdLevel.h"
#include "face/beauty/image/YccConvert.h"
#include "face/beauty/image/YuvRows.h"

namespace {

using face_image_detail::SimdLevel;
using Buf = std::vector<unsigned char>;

// The wide paths this processor runs (none off x86-64).
std::vector<SimdLevel> WidePaths() {
    std::vector<SimdLevel> out;
    for (SimdLevel l : {SimdLevel::Ssse3, SimdLevel::Avx2}) {
        if (face_image_detail::Usable(l) == l) out.push_back(l);
    }
    return out;
}

std::string Name(SimdLevel l) { return l == SimdLevel::Avx2 ? "AVX2" : l == SimdLevel::Ssse3 ? "SSSE3" : "plain"; }

// Bytes that are random or one of the extremes, about half each.
Buf Samples(size_t n, std::mt19937& rng) {
    static const unsigned char kEdges[] = {0, 1, 127, 128, 254, 255};
    Buf b(n);
    for (auto& x : b) {
        const unsigned r = rng();
        x = (r & 1) ? static_cast<unsigned char>(r >> 8) : kEdges[(r >> 8) % 6];
    }
    return b;
}

constexpr int kMaxWidth = 3 * 32 + 7;

TEST(ImagePaths, Bt601RowsMatchThePlainLoop) {
    std::mt19937 rng(7);
    for (SimdLevel level : WidePaths()) {
        for (int width = 1; width <= kMaxWidth; ++width) {
            const int chroma = (width + 1) / 2;
            for (int round = 0; round < 3; ++round) {
                const Buf p0 = Samples(static_cast<size_t>(width) * 3, rng), p1 = Samples(static_cast<size_t>(width) * 3, rng);
                std::vector<uint16_t> sums(static_cast<size_t>(width & ~1) * 3 + 1);
                Buf y[2][2], u[2], v[2];
                for (int k = 0; k < 2; ++k) {
                    y[k][0].assign(static_cast<size_t>(width), 0);
                    y[k][1].assign(static_cast<size_t>(width), 0);
                    u[k].assign(static_cast<size_t>(chroma), 0);
                    v[k].assign(static_cast<size_t>(chroma), 0);
                    face_image_detail::BgrRowsToYuv420p(k == 0 ? SimdLevel::Scalar : level, p0.data(), p1.data(), y[k][0].data(),
                                                        y[k][1].data(), u[k].data(), v[k].data(), width, sums.data());
                }
                ASSERT_EQ(y[1][0], y[0][0]) << Name(level) << " width " << width;
                ASSERT_EQ(y[1][1], y[0][1]) << Name(level) << " width " << width;
                ASSERT_EQ(u[1], u[0]) << Name(level) << " width " << width;
                ASSERT_EQ(v[1], v[0]) << Name(level) << " width " << width;
            }
        }
    }
}

TEST(ImagePaths, FullRangeRowsMatchThePlainLoopInBothOrders) {
    std::mt19937 rng(11);
    for (SimdLevel level : WidePaths()) {
        for (int n = 2; n <= kMaxWidth; n += 2) {
            for (bool cbFirst : {true, false}) {
                const Buf p0 = Samples(static_cast<size_t>(n) * 3, rng), p1 = Samples(static_cast<size_t>(n) * 3, rng);
                std::vector<uint16_t> sums(static_cast<size_t>(n) * 2);
                Buf y[2][2], pairs[2];
                for (int k = 0; k < 2; ++k) {
                    y[k][0].assign(static_cast<size_t>(n), 0);
                    y[k][1].assign(static_cast<size_t>(n), 0);
                    pairs[k].assign(static_cast<size_t>(n), 0);
                    face_image_detail::BgrRowsToYcc420sp(k == 0 ? SimdLevel::Scalar : level, p0.data(), p1.data(), y[k][0].data(),
                                                         y[k][1].data(), pairs[k].data(), n, cbFirst, sums.data());
                }
                ASSERT_EQ(y[1][0], y[0][0]) << Name(level) << " width " << n;
                ASSERT_EQ(y[1][1], y[0][1]) << Name(level) << " width " << n;
                ASSERT_EQ(pairs[1], pairs[0]) << Name(level) << " width " << n << (cbFirst ? " Cb first" : " Cr first");
            }
        }
    }
}

// Column tables as the resizer makes them: pairs of neighbouring taps, then edge columns that
// read the last sample alone; weights that sum to 16384 or 16385 (each side rounded), the
// extremes 0 and 16384 included.
TEST(ImagePaths, ResizerRowMatchesThePlainLoop) {
    std::mt19937 rng(3);
    const int srcWidth = 61;
    for (SimdLevel level : WidePaths()) {
        for (int n = 1; n <= 45; ++n) {
            for (int edge : {0, 1, 5}) {
                const int paired = std::max(0, n - edge);
                const Buf s0 = Samples(srcWidth, rng), s1 = Samples(srcWidth, rng);
                std::vector<int32_t> off0(static_cast<size_t>(n)), off1(off0), w0(off0), w1(off0), wpair(off0);
                for (int x = 0; x < n; ++x) {
                    const bool atEdge = x >= paired;
                    off0[x] = atEdge ? srcWidth - 1 : static_cast<int32_t>(rng() % (srcWidth - 1));
                    off1[x] = atEdge ? off0[x] : off0[x] + 1;
                    const int32_t w = x % 7 == 0 ? 0 : x % 7 == 1 ? 16384 : static_cast<int32_t>(rng() % 16385);
                    w0[x] = atEdge ? 16384 : 16384 - w + static_cast<int32_t>(rng() % 2);
                    w1[x] = atEdge ? 0 : w;
                    wpair[x] = face_image_detail::WordPair(w0[x], w1[x]);
                }
                const int32_t bw = n % 5 == 0 ? 0 : n % 5 == 1 ? 16384 : static_cast<int32_t>(rng() % 16385);
                const int32_t b0 = 16384 - bw + static_cast<int32_t>(rng() % 2), b1 = bw;
                Buf out[2] = {Buf(static_cast<size_t>(n), 0), Buf(static_cast<size_t>(n), 0)};
                for (int k = 0; k < 2; ++k) {
                    face_image_detail::BilinearRow8(k == 0 ? SimdLevel::Scalar : level, s0.data(), s1.data(), off0.data(), off1.data(),
                                                    w0.data(), w1.data(), wpair.data(), paired, b0, b1, out[k].data(), n);
                }
                ASSERT_EQ(out[1], out[0]) << Name(level) << " " << n << " columns, " << edge << " at the edge";
            }
        }
    }
}

// The gray resizer's columns: left taps anywhere before the last column with weights 0..2047,
// then columns on the last one (no weight on a right tap); row weights 0..2047.
TEST(ImagePaths, GrayResizerRowMatchesThePlainLoop) {
    std::mt19937 rng(9);
    const int srcWidth = 53;
    for (SimdLevel level : WidePaths()) {
        for (int n = 1; n <= 45; ++n) {
            for (int edge : {0, 2, 9}) {
                const int paired = std::max(0, n - edge);
                const Buf s0 = Samples(srcWidth, rng), s1 = Samples(srcWidth, rng);
                std::vector<uint16_t> table(static_cast<size_t>(n) * 3);
                std::vector<int32_t> off(static_cast<size_t>(n)), wpair(off);
                for (int x = 0; x < n; ++x) {
                    const bool atEdge = x >= paired;
                    const int w = atEdge || x % 5 == 0 ? 0 : x % 5 == 1 ? 2047 : static_cast<int>(rng() % 2048);
                    const int i = atEdge ? srcWidth - 1 : static_cast<int>(rng() % (srcWidth - 1));
                    table[3 * x] = static_cast<uint16_t>(2048 - w);
                    table[3 * x + 1] = static_cast<uint16_t>(w);
                    table[3 * x + 2] = static_cast<uint16_t>(i);
                    off[x] = i;
                    wpair[x] = face_image_detail::WordPair(2048 - w, w);
                }
                const int wy = n % 4 == 0 ? 0 : n % 4 == 1 ? 2047 : static_cast<int>(rng() % 2048);
                Buf out[2] = {Buf(static_cast<size_t>(n), 0), Buf(static_cast<size_t>(n), 0)};
                for (int k = 0; k < 2; ++k) {
                    face_image_detail::GrayRow(k == 0 ? SimdLevel::Scalar : level, s0.data(), s1.data(), table.data(), off.data(),
                                               wpair.data(), paired, wy, out[k].data(), n);
                }
                ASSERT_EQ(out[1], out[0]) << Name(level) << " " << n << " columns, " << edge << " at the edge";
            }
        }
    }
}

// Turned, scaled and shifted mappings, and quarter turns whose sample positions land exactly on
// the last column and the last row (where the plain loop clamps its second tap).
TEST(ImagePaths, RotationSamplerMatchesThePlainLoop) {
    struct Mapping {
        float a, b, tx, ty;
        int dw, dh;
    };
    const int sw = 37, sh = 24;
    std::vector<Mapping> maps = {
        {0.0f, 1.0f, 36.0f, 0.0f, 40, 40},      // a quarter turn: column 36 at row 0, rows 0..23
        {0.0f, -1.0f, 0.0f, 23.0f, 40, 40},     // the other way
        {-1.0f, 0.0f, 36.0f, 23.0f, 40, 30},    // a half turn (no turn in rows: stepB = 0)
        {0.866f, 0.5f, 5.0f, -3.0f, 45, 41},    // 30 degrees
        {0.3f, -0.2f, 20.0f, 11.0f, 70, 70},    // enlarged
        {2.9f, 1.1f, 10.0f, -20.0f, 13, 19},    // reduced
        {1.0f, 0.0039f, 0.0f, 0.0f, 50, 30},    // barely turned
    };
    std::mt19937 rng(5);
    for (int k = 0; k < 12; ++k) {
        const float angle = static_cast<float>(rng() % 6283) / 1000.0f, scale = 0.2f + static_cast<float>(rng() % 300) / 100.0f;
        maps.push_back({std::cos(angle) * scale, std::sin(angle) * scale, static_cast<float>(rng() % 60) - 20.0f,
                        static_cast<float>(rng() % 40) - 10.0f, 1 + static_cast<int>(rng() % 60), 1 + static_cast<int>(rng() % 60)});
    }
    const Buf src = Samples(static_cast<size_t>(sw) * sh, rng);
    for (SimdLevel level : WidePaths()) {
        for (const Mapping& m : maps) {
            Buf out[2] = {Buf(static_cast<size_t>(m.dw) * m.dh, 0x5A), Buf(static_cast<size_t>(m.dw) * m.dh, 0x5A)};
            for (int k = 0; k < 2; ++k) {
                face_image_detail::AffineSampleGray(k == 0 ? SimdLevel::Scalar : level, m.a, m.b, m.tx, m.ty, out[k].data(), m.dh,
                                                    m.dw, src.data(), sh, sw);
            }
            ASSERT_EQ(out[1], out[0]) << Name(level) << " a " << m.a << " b " << m.b << " t " << m.tx << "," << m.ty << " into "
                                      << m.dw << "x" << m.dh;
        }
    }
}

}  // namespace
