// The skin filter, the colour converters, the resizers and the rotation pinned bit for bit: each
// case hashes every byte of its output buffer (padding and slack included, so that a stray write
// shows too) and compares it with the hash of the result the straightforward per-pixel code gave
// on the same synthetic input. The inputs are small, odd sizes included, and reach every branch:
// limited and full-range luma, bright and mid frames, each tone-map and blur rule, both chroma
// orders, every rotation quadrant.
#include "face/beauty/FaceWhitenFrame.h"
#include "face/beauty/image/ResizeImage.h"
#include "face/beauty/image/RotateBaseImage.h"
#include "face/beauty/image/SimpleBmpImage.h"
#include "face/beauty/image/ai_bmp_codec.h"
#include "face/beauty/image/ai_image_beauty.h"
#include "face/beauty/image/ai_image_color_space.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// FNV-1a, 64 bits.
struct Hash {
    // Runs on across add() calls, so the order in which a test feeds return codes, sizes and
    // buffers is part of its expected value; swapping two add() calls changes the constant.
    uint64_t h = 1469598103934665603ull;
    // Folds in one byte at a time, XOR before multiply, so equal bytes in another order give
    // another value. Returning the object lets a test chain a return code and a buffer in one
    // expression.
    Hash& add(const void* p, size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
        return *this;
    }
    // Hashes the int as it lies in memory, sizeof(int) bytes in native byte order, so the expected
    // constants depend on both.
    Hash& add(int v) { return add(&v, sizeof v); }
};

// Prints the value the way the case tables spell it, so a failure message can be compared with, or
// copied into, the table directly. The text is 2 + 16 + 3 = 21 characters plus the terminator,
// which fits the 24 bytes. The cast matches %llx where uint64_t is unsigned long.
std::string Hex(uint64_t v) {
    char s[24];
    std::snprintf(s, sizeof s, "0x%016llxull", static_cast<unsigned long long>(v));
    return s;
}

// A fixed pseudo-random sequence (independent of the standard library's distributions).
struct Lcg {
    uint32_t s;
    // The multiplication spreads neighbouring seeds far apart, since cases often differ by a small
    // amount in size. Unsigned arithmetic wraps modulo 2^32, so every seed is valid.
    explicit Lcg(uint32_t seed) : s(seed * 2654435761u + 12345u) {}
    // Returns a value in 0..n-1; n must be positive, as it is the divisor. The low 8 bits of the
    // state are dropped because in a generator with a power-of-two modulus they repeat after short
    // periods.
    int next(int n) {
        s = s * 1664525u + 1013904223u;
        return static_cast<int>((s >> 8) % static_cast<uint32_t>(n));
    }
};

// Picture content of a test plane: a smooth gradient with a disc and noise, in one of three
// luma ranges.
enum class Content { Limited, Full, Bright };

// Takes exactly one random number per call for each of the three contents, so the picture depends
// on the order in which the caller visits the pixels. Changing the loop order in FillI420 would
// change the input and with it the expected hashes.
int LumaAt(Content c, int x, int y, int w, int h, Lcg& rng) {
    // The gradient runs 0..60 across and 0..40 down; with w = 33, x = 16 gives 16 * 60 / 32 = 30.
    // A side of one pixel gets 0, since w - 1 or h - 1 would be a zero divisor.
    const int gx = w > 1 ? x * 60 / (w - 1) : 0, gy = h > 1 ? y * 40 / (h - 1) : 0;
    // The added 1 keeps the disc present on the smallest picture: at 1x1 the radius is 1.35 and
    // the one pixel lies about 0.71 from the centre, so it counts as disc.
    const float dx = x - w * 0.5f, dy = y - h * 0.5f, r = 0.35f * static_cast<float>(std::min(w, h)) + 1.0f;
    const bool disc = dx * dx + dy * dy < r * r;
    switch (c) {
        // Cannot leave 50..220: the least is 60 - 10 and the most is 60 + 60 + 40 + 50 + 10, so no
        // clamp is needed before the cast to a byte.
        case Content::Limited: return 60 + gx + gy + (disc ? 50 : 0) + rng.next(21) - 10;
        // The sum can run from -10 to 329, so the clamp is needed and also produces samples at
        // exactly 0 and 255.
        case Content::Full: return std::clamp(gx + gy + (disc ? 120 : 0) + rng.next(120) - 10, 0, 255);
        // Cannot leave 165..235: 170 - 5 at the least, 170 + 30 + 20 + 10 + 5 at the most.
        case Content::Bright: return 170 + gx / 2 + gy / 2 + (disc ? 10 : 0) + rng.next(11) - 5;
    }
    // Reached only for a value outside the three enumerators; it gives the function a return on
    // every path.
    return 0;
}

// A planar 4:2:0 ai_ image: luma by content, skin chroma in the disc, neutral-ish elsewhere.
void FillI420(ai_matrix* m, Content c, uint32_t seed) {
    const int w = m->cols, h = m->rows;
    // One generator serves luma first and chroma second, so the chroma noise depends on how many
    // numbers the luma loop took.
    Lcg rng(seed);
    // Gives padding and any sample the loops below skip a known value. SkinFilterHash hashes this
    // same byte count, so without the fill its result could depend on leftover memory.
    std::memset(m->data, 0xA5, static_cast<size_t>(m->stride0) * h * 3 / 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) m->data[static_cast<size_t>(y) * m->stride0 + x] = static_cast<unsigned char>(LumaAt(c, x, y, w, h, rng));
    // Chroma rows round down while columns round up: a 33x17 picture gets 8 rows of 17 samples,
    // and a picture one row high gets no chroma written here.
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < (w + 1) / 2; ++x) {
            // A chroma sample stands at luma position (2x, 2y), so this is the same disc as in
            // LumaAt, and the skin colour lies over the raised luma.
            const float dx = 2 * x - w * 0.5f, dy = 2 * y - h * 0.5f, r = 0.35f * static_cast<float>(std::min(w, h)) + 1.0f;
            const bool disc = dx * dx + dy * dy < r * r;
            // Noise is -3..3, giving 107..113 in plane1 and 152..158 in plane2 inside the disc,
            // and 125..131 in both outside it. plane1 draws its number before plane2, and that
            // order is part of the input.
            m->plane1[static_cast<size_t>(y) * m->stride1 + x] = static_cast<unsigned char>((disc ? 110 : 128) + rng.next(7) - 3);
            m->plane2[static_cast<size_t>(y) * m->stride2 + x] = static_cast<unsigned char>((disc ? 155 : 128) + rng.next(7) - 3);
        }
}

// Noise over the full byte range, repeatable for a given seed. A shorter request with the same
// seed is a prefix of a longer one.
std::vector<unsigned char> Bytes(size_t n, uint32_t seed) {
    Lcg rng(seed);
    std::vector<unsigned char> v(n);
    for (auto& b : v) b = static_cast<unsigned char>(rng.next(256));
    return v;
}

// Chains the three contents into one value, so each case needs a single constant; a mismatch names
// the size and levels but not which content differed.
uint64_t SkinFilterHash(int w, int h, const ai_skin_beauty_params& p) {
    Hash hash;
    const Content contents[] = {Content::Limited, Content::Full, Content::Bright};
    for (Content c : contents) {
        ai_matrix* m = ai_create_image(w, h, 5);
        // The seed mixes size and content so the pictures carry different noise: 33x17 with
        // Limited gives 33 * 131 + 17 + 0 = 4340.
        FillI420(m, c, static_cast<uint32_t>(w * 131 + h + static_cast<int>(c)));
        testing::internal::CaptureStdout();  // the filter's notes
        // The picture is both source and destination, so the pinned result is the in-place one.
        // The return code is hashed too, ahead of the pixels.
        hash.add(ai_image_skin_beauty_filter(m, m, &p));
        // Ends the capture and drops the text. gtest allows one stdout capture at a time, so this
        // must run before the next round starts another.
        testing::internal::GetCapturedStdout();
        hash.add(m->data, static_cast<size_t>(m->stride0) * h * 3 / 2);
        ai_release_matrix(&m);
    }
    return hash.h;
}

TEST(PixelExact, SkinFilter) {
    struct Case {
        int w, h;
        // The four levels in each row are positional, so reordering the members of this struct
        // would silently change what every case tests.
        ai_skin_beauty_params p;
        uint64_t expected;
    };
    // Several rows share a size and differ in levels alone. If just one of them fails, look at the
    // rules chosen by level rather than at border or odd-size handling.
    const Case cases[] = {
        {1, 1, {50, 60, 30, 10}, 0x89b5832191b55508ull},
        {2, 2, {50, 60, 30, 10}, 0xfca163f327a7c3b1ull},
        {3, 5, {40, 200, 51, -20}, 0x935cb0158584a49aull},
        {33, 17, {50, 60, 30, 10}, 0x380dc86ed8860869ull},
        {33, 17, {0, 60, 30, 10}, 0xee40c6c5c5c81324ull},
        {64, 48, {50, 60, 30, 10}, 0x671418cf19c569a2ull},
        {64, 48, {80, 0, 70, 0}, 0xfa070089806d3a48ull},
        {64, 48, {40, 200, 51, -20}, 0x1cc2222df30cde83ull},
        {161, 91, {50, 60, 30, 10}, 0x5b2872eb4ed62132ull},
        {161, 91, {0, 60, 30, 10}, 0xf386e6dbbc965c00ull},
        {160, 90, {100, 255, 255, 100}, 0x5a0200ecdd8b520bull},
        {968, 22, {50, 60, 30, 10}, 0x5a1d1fc0dc74a500ull},  // wider than 960: the larger guided-filter radius
        {30, 962, {50, 60, 30, 10}, 0xa14fd2270834492bull},  // taller than 960
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Hex(SkinFilterHash(c.w, c.h, c.p)), Hex(c.expected))
            << c.w << "x" << c.h << " levels " << c.p.whitenLevel << "," << c.p.bufferingLevel << "," << c.p.blurLevel
            << "," << c.p.ruddyLevel;
    }
}

TEST(PixelExact, WholeFrameWhiteningOfSemiPlanarFrames) {
    struct Case {
        int w, h, chromaOrder;
        uint64_t expected;
    };
    const Case cases[] = {
        {2, 2, 1, 0x37e342e989b8f9aaull},
        {33, 17, 1, 0x9701da234aa0375eull},
        {33, 17, 0, 0x5b099bf05bc2ea84ull},
        {160, 90, 1, 0x60fc7be9c145e6f1ull},
        {160, 90, 0, 0xa6c8357deccd7d8bull},
    };
    for (const Case& c : cases) {
        // Starts from a planar picture and interleaves its chroma below, so both chroma orders at
        // a given size get the same picture.
        ai_matrix* m = ai_create_image(c.w, c.h, 5);
        FillI420(m, Content::Limited, static_cast<uint32_t>(c.w + c.h));
        // Rounds down, whereas FillI420 fills (w + 1) / 2 columns: at width 33 the last chroma
        // column is left out. The 33x17 frame is 33 * 17 + 32 * 8 = 817 bytes.
        const int cw = c.w / 2;
        std::vector<unsigned char> frame(static_cast<size_t>(c.w) * c.h + static_cast<size_t>(2 * cw) * (c.h / 2));
        // Copies row by row because the matrix rows may carry padding while the frame is packed
        // tightly at w bytes per row.
        for (int y = 0; y < c.h; ++y) std::memcpy(&frame[static_cast<size_t>(y) * c.w], m->data + static_cast<size_t>(y) * m->stride0, c.w);
        unsigned char* uv = frame.data() + static_cast<size_t>(c.w) * c.h;
        for (int y = 0; y < c.h / 2; ++y)
            for (int x = 0; x < cw; ++x) {
                // Order 1 puts the plane1 sample first in each pair, order 0 puts plane2 first.
                uv[y * 2 * cw + 2 * x + (c.chromaOrder ? 0 : 1)] = m->plane1[y * m->stride1 + x];
                uv[y * 2 * cw + 2 * x + (c.chromaOrder ? 1 : 0)] = m->plane2[y * m->stride2 + x];
            }
        ai_release_matrix(&m);
        testing::internal::CaptureStdout();
        // Works in place on the frame, and the hash below covers luma and chroma together.
        face_beauty::DoFaceWhiten(frame.data(), c.w, c.h, c.chromaOrder, ai_skin_beauty_params{50, 60, 30, 10});
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(Hex(Hash().add(frame.data(), frame.size()).h), Hex(c.expected)) << c.w << "x" << c.h << " order " << c.chromaOrder;
    }
}

struct Size {
    int w, h;
};

TEST(PixelExact, PlanarColourConverters) {
    struct Case {
        Size s;
        uint64_t toYuv, toBgr;
    };
    const Case cases[] = {
        {{1, 1}, 0x6b13def5f7b1271dull, 0xd9b48a1916d09871ull},
        {{2, 1}, 0x320013f626d261cfull, 0x7293dfc843661293ull},
        {{1, 2}, 0x2edbbceb294b7a7dull, 0xe1912c537245e373ull},
        {{3, 3}, 0xdc5b4f1cd28cc1c8ull, 0xb9b36ded1b7d816full},
        {{17, 11}, 0x7d07d25f7254846aull, 0xe592b9d75b3a2066ull},
        {{64, 36}, 0xbf0410467e205883ull, 0x367f7ef63d3b2ef7ull},
        {{66, 2}, 0x29cc0aceb41f7df1ull, 0xe80670032c955e04ull},
        {{131, 75}, 0x93f0ad2d3f1ead4bull, 0xa9dac1352a024cacull},
    };
    for (const Case& c : cases) {
        const int w = c.s.w, h = c.s.h;
        // Strides are deliberately wider than the rows. For 17x11 they come to 56 for BGR, 20 for
        // luma and 10 for chroma, which needs 9, with 6 chroma rows. The luma stride is even, so
        // halving it is exact.
        const int bgrStride = w * 3 + 5, ys = w + (w & 1) + 2, cs = ys / 2, ch = (h + 1) / 2;
        const std::vector<unsigned char> bgr = Bytes(static_cast<size_t>(bgrStride) * h, static_cast<uint32_t>(w * 7 + h));
        std::vector<unsigned char> yuv(static_cast<size_t>(ys) * h + 2 * static_cast<size_t>(cs) * ch, 0x5A);
        // The three planes lie back to back in one vector, so one hash covers them and a write
        // past the end of a plane's rows lands in bytes that are hashed as well.
        unsigned char* planes[3] = {yuv.data(), yuv.data() + static_cast<size_t>(ys) * h,
                                    yuv.data() + static_cast<size_t>(ys) * h + static_cast<size_t>(cs) * ch};
        const int strides[3] = {ys, cs, cs};
        const int rc = ai_image_bgr24_to_yuv420p_convert(planes, strides, const_cast<unsigned char*>(bgr.data()), w, h, bgrStride);
        EXPECT_EQ(Hex(Hash().add(rc).add(yuv.data(), yuv.size()).h), Hex(c.toYuv)) << "to YUV " << w << "x" << h;

        // Back from random planes (any byte is a valid sample).
        const std::vector<unsigned char> in = Bytes(yuv.size(), static_cast<uint32_t>(w * 11 + h));
        // Reuses the plane offsets of the forward buffer on independent random input, so an error
        // in the forward direction does not spill into the second hash.
        unsigned char* inPlanes[3] = {const_cast<unsigned char*>(in.data()), const_cast<unsigned char*>(in.data()) + (planes[1] - yuv.data()),
                                      const_cast<unsigned char*>(in.data()) + (planes[2] - yuv.data())};
        std::vector<unsigned char> out(static_cast<size_t>(bgrStride) * h, 0x5A);
        const int rc2 = ai_image_yuv420p_to_bgr24_convert(out.data(), bgrStride, inPlanes, w, h, strides);
        EXPECT_EQ(Hex(Hash().add(rc2).add(out.data(), out.size()).h), Hex(c.toBgr)) << "to BGR " << w << "x" << h;
    }
}

TEST(PixelExact, SemiPlanarColourConverters) {
    struct Case {
        Size s;
        // The two implementations have separate columns because they are not interchangeable:
        // their constants agree at 1x1, 2x2, 3x3 and 64x36 but differ at 17x11 and 131x75, in both
        // directions.
        uint64_t bmp, codec, bmpBack, codecBack;
    };
    const Case cases[] = {
        {{1, 1}, 0x69a663e385bb0453ull, 0x69a663e385bb0453ull, 0x8b04656dd4b754b3ull, 0x8b04656dd4b754b3ull},
        {{2, 2}, 0x9c1e09bf342f6c31ull, 0x9c1e09bf342f6c31ull, 0xd1baa63b2a99599eull, 0xd1baa63b2a99599eull},
        {{3, 3}, 0x44d5487d9634b5b3ull, 0x44d5487d9634b5b3ull, 0x149fb526b49b0debull, 0x149fb526b49b0debull},
        {{17, 11}, 0x23e1c884b259adc3ull, 0xf0785454f21e08a7ull, 0x2feaa336629d4daaull, 0x87261d88c218e0f6ull},
        {{64, 36}, 0xc468ab91bb93849dull, 0xc468ab91bb93849dull, 0x8bdacd5dd234c5a6ull, 0x8bdacd5dd234c5a6ull},
        {{131, 75}, 0xb8a93f6f9e87bc1full, 0xfd1f1d7de6c0357full, 0xf1fe711cf9186fa6ull, 0x8de07bc806b4a100ull},
    };
    for (const Case& c : cases) {
        const int w = c.s.w, h = c.s.h;
        // The 16 extra bytes past the rounded-down frame size are hashed with the rest; in the
        // output buffers they start as 0x5A.
        const size_t frame = static_cast<size_t>(w) * h * 3 / 2 + 16;
        const std::vector<unsigned char> bgr = Bytes(static_cast<size_t>(w) * h * 3, static_cast<uint32_t>(w * 5 + h));
        const std::vector<unsigned char> yuvIn = Bytes(frame, static_cast<uint32_t>(w * 3 + h));
        // Each hash collects chroma order 0 and then order 1, so one constant pins both, and
        // reversing the loop would change it.
        Hash bmp, codec, bmpBack, codecBack;
        for (int order : {0, 1}) {
            std::vector<unsigned char> a(frame, 0x5A), b(frame, 0x5A);
            simple_bmp::BGR24_to_YUV420SP(bgr.data(), w, h, a.data(), order);
            zelko_codec::FUNCTION_BGR24_to_YUV420SP(bgr.data(), w, h, b.data(), order);
            bmp.add(a.data(), a.size());
            codec.add(b.data(), b.size());
            // rb copies the untouched ra, so both converters start from the same size and fill.
            std::vector<unsigned char> ra(static_cast<size_t>(w) * h * 3 + 16, 0x5A), rb(ra);
            simple_bmp::YUV420SP_to_BGR24(yuvIn.data(), w, h, ra.data(), order);
            zelko_codec::FUNCTION_YUV420SP_to_BGR24(yuvIn.data(), w, h, rb.data(), order);
            bmpBack.add(ra.data(), ra.size());
            codecBack.add(rb.data(), rb.size());
        }
        EXPECT_EQ(Hex(bmp.h), Hex(c.bmp)) << "BGR24_to_YUV420SP " << w << "x" << h;
        EXPECT_EQ(Hex(codec.h), Hex(c.codec)) << "FUNCTION_BGR24_to_YUV420SP " << w << "x" << h;
        EXPECT_EQ(Hex(bmpBack.h), Hex(c.bmpBack)) << "YUV420SP_to_BGR24 " << w << "x" << h;
        EXPECT_EQ(Hex(codecBack.h), Hex(c.codecBack)) << "FUNCTION_YUV420SP_to_BGR24 " << w << "x" << h;
    }
}

TEST(PixelExact, Resizers) {
    struct Case {
        Size from, to;
        uint64_t gray, fast8, fast8x3, fast16x2, fastFloat, coefficients;
    };
    const Case cases[] = {
        {{1280, 720}, {320, 180}, 0x8e8db182b7c3d419ull, 0xcd7378b5644b0e1full, 0x9ea77204e8cc6127ull, 0x7cb41a75a9b22b04ull, 0x01186e2501024a12ull, 0x2b0069122c76b63eull},
        {{37, 23}, {11, 7}, 0xb341aff937b0feb3ull, 0xb85b365d2e3d6df0ull, 0xb150823058fd41afull, 0xa811688a3ae7cc7aull, 0x0c8fd58259d3aa91ull, 0xc4a3c3de2850bb41ull},
        {{11, 7}, {37, 23}, 0x360752da97475b58ull, 0x6b66a6b7d77effeeull, 0x85b6e06a5332fbc6ull, 0xc135b6428ce64cbaull, 0xd1b02769a3644921ull, 0xcd9b59a2278ab327ull},
        {{5, 5}, {5, 5}, 0xe08fc30decb778eaull, 0xe08fc30decb778eaull, 0xa3ba49b56ad652e9ull, 0xb48a14266c917fc3ull, 0x990974b8e3d9525dull, 0xc604a31f33dce840ull},
        {{1, 1}, {3, 2}, 0xdd6eabc072e1d433ull, 0xdd6eabc072e1d433ull, 0xec9c9329f0cf29f3ull, 0x0b0252c730cd9663ull, 0x3f28b7ca53e1faa3ull, 0x2644d8f8d0959284ull},
        {{64, 3}, {17, 5}, 0x7a773408edb020bcull, 0x243c7c2add2799f9ull, 0x83df2d773075d655ull, 0x01d1c213f8ebb907ull, 0x3a96d664c8319809ull, 0x0d7fa465a3b87881ull},
        {{81, 45}, {323, 181}, 0x8a9afab898311646ull, 0xb1ed36c4c6037f96ull, 0xeefba50ec2461597ull, 0x486b398f0cb3827cull, 0xc6e01d9d059913d7ull, 0x8545905dd158b2baull},
    };
    for (const Case& c : cases) {
        const int sw = c.from.w, sh = c.from.h, dw = c.to.w, dh = c.to.h;
        SCOPED_TRACE(std::to_string(sw) + "x" + std::to_string(sh) + " -> " + std::to_string(dw) + "x" + std::to_string(dh));
        // Source rows padded by 3 samples, destination rows by 5 bytes (16-bit and float rows
        // by whole samples).
        const std::vector<unsigned char> src = Bytes(static_cast<size_t>(sw * 4 + 8) * sh, static_cast<uint32_t>(sw + 3 * sh));
        // Strides are in bytes, with sample as the bytes per sample. The widest source row is the
        // two-channel 16-bit one, (2 * sw + 3) * 2 = 4 * sw + 6 bytes, which fits the 4 * sw + 8
        // bytes per row that src provides.
        auto run = [&](int channels, int mode, int sample) {
            const int dstStride = (dw * channels + 5) * sample, srcStride = (sw * channels + 3) * sample;
            std::vector<unsigned char> dst(static_cast<size_t>(dstStride) * dh + 8, 0x5A);
            const int rc = fast_bilinear_resizer(dst.data(), dw, dh, dstStride, channels, src.data(), sw, sh, srcStride, mode);
            return Hex(Hash().add(rc).add(dst.data(), dst.size()).h);
        };
        std::vector<unsigned char> gray(static_cast<size_t>(dw + 5) * dh + 8, 0x5A);
        const int rc = gray_image_resizer_bilinear(gray.data(), dw, dh, dw + 5, src.data(), sw, sh, sw + 3);
        EXPECT_EQ(Hex(Hash().add(rc).add(gray.data(), gray.size()).h), Hex(c.gray));
        // Same input, strides and fill as the gray resizer above, yet a separate constant: the two
        // agree at 5x5 to 5x5 and 1x1 to 3x2 and differ at the other sizes.
        EXPECT_EQ(run(1, 0, 1), Hex(c.fast8));
        EXPECT_EQ(run(3, 0, 1), Hex(c.fast8x3));
        EXPECT_EQ(run(2, 2, 2), Hex(c.fast16x2));
        // Float samples made finite and moderate: small integers.
        std::vector<float> fsrc(static_cast<size_t>(sw + 3) * sh);
        // Gives whole numbers from -100 to 155, each exact as a float. There are fewer floats than
        // bytes in src, so the index stays inside it.
        for (size_t i = 0; i < fsrc.size(); ++i) fsrc[i] = static_cast<float>(src[i]) - 100.0f;
        std::vector<float> fdst(static_cast<size_t>(dw + 5) * dh + 2, -7.0f);
        const int frc = fast_bilinear_resizer(reinterpret_cast<unsigned char*>(fdst.data()), dw, dh, (dw + 5) * 4, 1, fsrc.data(),
                                              sw, sh, (sw + 3) * 4, 1);
        // Hashes the bit patterns, so even a last-bit rounding change in the float path fails
        // here.
        EXPECT_EQ(Hex(Hash().add(frc).add(fdst.data(), fdst.size() * sizeof(float)).h), Hex(c.fastFloat));
        // Mode 3: Q14 (a, b) pairs applied to an 8-bit guide in place.
        std::vector<uint16_t> coef(static_cast<size_t>(sw * 2 + 2) * sh);
        Lcg rng(static_cast<uint32_t>(sw * sh));
        // Even elements are a, 8192..24575 or 0.5 to just under 1.5 in Q14; odd ones are b,
        // 0..16383 or 0 to just under 1. A row holds 2 * sw + 2 elements, an even count, so a
        // stays on even indexes in every row.
        for (size_t i = 0; i < coef.size(); ++i) coef[i] = static_cast<uint16_t>(i % 2 ? rng.next(16384) : 8192 + rng.next(16384));
        std::vector<unsigned char> guide = Bytes(static_cast<size_t>(dw + 5) * dh + 8, static_cast<uint32_t>(dw * dh));
        // The guide is input and output at once. Its stride counts one byte per pixel although the
        // channel count is 2, because the two channels belong to the coefficient pairs.
        const int crc = fast_bilinear_resizer(guide.data(), dw, dh, dw + 5, 2, coef.data(), sw, sh, (sw * 2 + 2) * 2, 3);
        EXPECT_EQ(Hex(Hash().add(crc).add(guide.data(), guide.size()).h), Hex(c.coefficients));
    }
}

TEST(PixelExact, RotationAtEveryQuadrant) {
    struct Case {
        Size s;
        int maxSide;
        uint64_t expected;
    };
    const Case cases[] = {
        {{1280, 720}, 320, 0xe3f77bebc3ae3d11ull},
        {{37, 23}, 40, 0xc6658a630acba52full},
        {{23, 37}, 17, 0xb397f2a1dd2a1e36ull},
        {{64, 48}, 90, 0xf5f0db493127861eull},
        {{1, 1}, 5, 0x6548fbd0bf06200eull},
        {{161, 90}, 160, 0xa10d10289dde6ee5ull},
    };
    // In degrees: 0, 30, 90, 180, -90, 270, -45, about 143 and about 0.6. -90 and 270 are the same
    // direction reached by different values, and the last is almost no turn.
    const float angles[] = {0.0f, 0.5235988f, 1.5707964f, 3.1415927f, -1.5707964f, 4.712389f, -0.7853982f, 2.5f, 0.01f};
    for (const Case& c : cases) {
        const std::vector<unsigned char> src = Bytes(static_cast<size_t>(c.s.w) * c.s.h, static_cast<uint32_t>(c.s.w * 17 + c.s.h));
        Hash hash;
        for (float angle : angles) {
            // A new object for each angle, so no result can depend on the angle before it.
            CRotateBaseImageCls rot;
            int w = 0, h = 0;
            unsigned char* out = nullptr;
            const bool ok = rot.GrayImageRotateAndResize(src.data(), c.s.w, c.s.h, angle, w, h, out, c.maxSide);
            // Success flag and size are hashed even when no buffer comes back; w, h and out start
            // at zero and null, so a refused call still hashes defined values.
            hash.add(ok ? 1 : 0).add(w).add(h);
            if (out != nullptr) hash.add(out, static_cast<size_t>(w) * h);
            // Must follow the hash, which reads the buffer this call releases.
            rot.ReleaseImageBuff(&out);
        }
        EXPECT_EQ(Hex(hash.h), Hex(c.expected)) << c.s.w << "x" << c.s.h << " longer side " << c.maxSide;
    }
}

}  // namespace
