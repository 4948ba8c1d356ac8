// Eyelash stage: template checks over the stored copy, closed-eye weights and mesh, blending each
// pixel once, colour means without mask content, mirror images on a symmetric face, guards.
#include "face/makeup/FaceColor.h"
#include "face/makeup/LashBeauty.h"
#include "support/MakeupTemplatesA.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {
namespace lash_tests {

using namespace mivora::test::face;
using Pt = Zelko_FL51PT_KEY_POINT_2D;

struct Stage {
    CBaseWarp warp;
    LashBeautyCls lash;
    Stage(int w, int h) {
        warp.Initilize(w, h, true);
        lash.Initialize(&warp);
    }
    void LoadUp(const LashTemplate& t, int swap = 1) {
        const auto s = Stored(WriteLashTemplate(t));
        ASSERT_TRUE(lash.LoadEyeLashUpTemplateFromBuffer(s.data(), static_cast<int>(s.size()), swap));
    }
    void LoadDown(const LashTemplate& t, int swap = 1) {
        const auto s = Stored(WriteLashTemplate(t));
        ASSERT_TRUE(lash.LoadEyeLashDownTemplateFromBuffer(s.data(), static_cast<int>(s.size()), swap));
    }
};

// A uniform template: luma 0, mask 255 everywhere, so every blended pixel of a flat frame of luma
// 200 comes out at a value set by the weight alone.
LashTemplate Uniform() {
    LashTemplate t = MakeLashTemplate(2);
    std::fill(t.picture.begin(), t.picture.begin() + t.width * t.height, 0);
    t.mask.assign(t.mask.size(), 255);
    return t;
}

// One eye on a flat frame: corners (100, 100) and (140, 100), the upper lid an arch of height
// `upper` (an affine image of the template's lid), the lower lid at `lower` below the corner line
// (negative: above it). The second eye's 32 points are left at 0 (drawn nowhere).
std::vector<Pt> FlatEye(float upper, float lower) {
    std::vector<Pt> eyes(64, Pt{0.0f, 0.0f});
    eyes[0] = {100.0f, 100.0f};
    eyes[1] = {140.0f, 100.0f};
    for (int k = 2; k <= 8; ++k) {
        const float s = std::sin(3.14159265f * (k - 1) / 8.0f);
        eyes[k] = {100.0f + 5.0f * (k - 1), 100.0f - upper * s};
        eyes[k + 7] = {100.0f + 5.0f * (k - 1), 100.0f + lower * s};
    }
    return eyes;
}

constexpr int kFW = 240, kFH = 200;

std::vector<uint8_t> FlatFrame() {
    std::vector<uint8_t> f(static_cast<size_t>(kFW) * kFH * 3 / 2, 128);
    std::fill(f.begin(), f.begin() + kFW * kFH, 200);
    return f;
}

// Openness 0.15 and more: the full upper mesh at the given weight. 0.075: three quarters of the
// weight, the closed-eye mesh (nothing below the lid) and the lid line. 0: half the weight.
TEST(LashStage, ClosedEyeWeightsAndMesh) {
    const float upper = 6.0f;
    struct Case {
        float openness;
        int lashLuma;        // at a point between the lid and the tips
        bool belowLidDrawn;  // the triangles around the auxiliary point under the lid
    };
    // sum of sin(pi k / 8), k = 1..7, over 7: the mean lid profile
    const float profile = 5.0273395f / 7.0f;
    const Case cases[] = {{0.2f, 0, true}, {0.16f, 0, true}, {0.075f, 50, false}, {0.0f, 100, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.openness);
        Stage s(kFW, kFH);
        s.LoadUp(Uniform());
        const float lower = c.openness * 40.001f / profile - upper;
        const auto eyes = FlatEye(upper, lower);
        ASSERT_NEAR(LashBeautyCls::EyeOpenness(eyes.data()), c.openness, 1e-4);
        auto frame = FlatFrame();
        s.lash.Do_LashesBeauty_TwoEye_Up(frame.data(), kFW, kFH, eyes.data(), 1024, 1.0f);
        // Lid middle at (120, 94); the tips about 8.6 px above it.
        EXPECT_EQ(frame[90 * kFW + 120], c.lashLuma);
        int below = 0;
        for (int y = 102; y < 106; ++y)
            for (int x = 112; x <= 128; ++x) below += frame[y * kFW + x] != 200;
        EXPECT_EQ(below > 0, c.belowLidDrawn) << below;
    }
}

// Shared triangle edges are blended once: with half weight every changed pixel of the mesh is at
// exactly the once-blended value, none at the twice-blended one. The lower lashes likewise.
TEST(LashStage, EachPixelIsBlendedOnce) {
    for (bool upper : {true, false}) {
        SCOPED_TRACE(upper);
        Stage s(kFW, kFH);
        if (upper)
            s.LoadUp(Uniform());
        else
            s.LoadDown(Uniform());
        const auto eyes = FlatEye(8.0f, 8.0f);
        auto frame = FlatFrame();
        if (upper)
            s.lash.Do_LashesBeauty_TwoEye_Up(frame.data(), kFW, kFH, eyes.data(), 512, 1.0f);
        else
            s.lash.Do_LashesBeauty_TwoEye_Down(frame.data(), kFW, kFH, eyes.data(), 512, 1.0f);
        int once = 0;
        for (int i = 0; i < kFW * kFH; ++i) {
            ASSERT_TRUE(frame[i] == 200 || frame[i] == 100) << i % kFW << "," << i / kFW << " " << int(frame[i]);
            once += frame[i] == 100;
        }
        EXPECT_GT(once, 200);
        // Drawn again without clearing the mask in between: the stage clears it per eye, so the
        // second pass blends once more, uniformly.
        if (upper) {
            s.lash.Do_LashesBeauty_TwoEye_Up(frame.data(), kFW, kFH, eyes.data(), 512, 1.0f);
            for (int i = 0; i < kFW * kFH; ++i) ASSERT_TRUE(frame[i] == 200 || frame[i] == 50);
        }
    }
}

// Upper and lower lashes of both eyes on a symmetric face are mirror images of each other. The
// open eye's lids are similarity images of the templates' lids (scale 5/7), which keeps the
// warp's sub-pixel error (its fixed-point map grows with the distance from the frame's origin)
// small, as a real face's soft lash template does.
TEST(LashStage, LashesAreMirrorImagesOnASymmetricFace) {
    const int w = 256, h = 192;
    const float lid = 6.0f * 5.0f / 7.0f;
    auto worstMirrorDifference = [&](const std::vector<uint8_t>& frame) {
        const auto mirrored = MirrorFrame(frame, w, h);
        int worst = 0;
        for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) worst = std::max(worst, std::abs(frame[i] - mirrored[i]));
        return worst;
    };
    struct Case {
        const char* name;
        float lower;  // the lower lid's depth: open, and nearly closed (openness about 0.075)
    };
    for (const Case& c : {Case{"open", lid}, Case{"closed", 4.18f - lid}}) {
        SCOPED_TRACE(c.name);
        SymmetricFace face = MakeSymmetricFace(w, h, lid, c.lower);
        ASSERT_EQ(MirrorFrame(face.frame, w, h), face.frame);
        Stage s(w, h);
        s.LoadUp(MakeLashTemplate(2));
        s.LoadDown(MakeLashTemplate(7));
        auto frame = face.frame;
        s.lash.Do_LashesBeauty_TwoEye_Up(frame.data(), w, h, face.record.organContour, 1024, 1.0f);
        s.lash.Do_LashesBeauty_TwoEye_Down(frame.data(), w, h, face.record.organContour, 1024, 1.0f);
        EXPECT_LE(worstMirrorDifference(frame), 2);
        int changed = 0;
        for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) changed += std::abs(frame[i] - face.frame[i]) > 10;
        EXPECT_GT(changed, 100);
    }
}

// A mask with nothing above 10 gives no colour to average: the closed-eye line takes the
// template's colour word instead (0x102030: Y 29, Cb 138, Cr 118), in the frame's pair order.
TEST(LashStage, ColourMeansWithoutMaskContentUseTheColourWord) {
    LashTemplate t = MakeLashTemplate(2);
    t.colour = 0x102030;
    t.mask.assign(t.mask.size(), 10);
    for (int swap : {0, 1}) {
        Stage s(kFW, kFH);
        s.LoadUp(t, swap);
        int y, first, second;
        LashBeautyCls::CalMeanYUV(s.lash.upper(), y, first, second);
        EXPECT_EQ(y, 29);
        EXPECT_EQ(first, swap ? 138 : 118);
        EXPECT_EQ(second, swap ? 118 : 138);
        // Drawing a closed eye runs the lid line with these means (no division by zero); with a
        // mask of 0 the warp paints nothing, so every change is the line's, toward the colour.
        Stage clear(kFW, kFH);
        LashTemplate none = t;
        none.mask.assign(none.mask.size(), 0);
        clear.LoadUp(none, swap);
        const auto eyes = FlatEye(1.0f, 0.0f);
        auto frame = FlatFrame();
        clear.lash.Do_LashesBeauty_TwoEye_Up(frame.data(), kFW, kFH, eyes.data(), 1024, 1.0f);
        EXPECT_LT(*std::min_element(frame.begin(), frame.begin() + kFW * kFH), 120);
        int pairs = 0;
        for (size_t i = kFW * kFH; i < frame.size(); i += 2) {
            if (frame[i] == 128 && frame[i + 1] == 128) continue;
            ++pairs;
            EXPECT_EQ(frame[i] < 128, first < 128);
            EXPECT_EQ(frame[i + 1] < 128, second < 128);
        }
        EXPECT_GT(pairs, 3);
    }
    // Recolouring makes the new colour the template's colour.
    Stage s(kFW, kFH);
    s.LoadUp(t, 1);
    s.lash.ResetLashUpModelColor(255, 255, 255, 1);
    int y, first, second;
    LashBeautyCls::CalMeanYUV(s.lash.upper(), y, first, second);
    EXPECT_EQ(y, 255);
    EXPECT_EQ(first, 128);
    EXPECT_EQ(second, 128);
    // With mask content the means are the template's own.
    Stage u(kFW, kFH);
    u.LoadUp(Uniform(), 1);
    LashBeautyCls::CalMeanYUV(u.lash.upper(), y, first, second);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(first, 120);
    EXPECT_EQ(second, 140);
}

// Each section cut short, too few points, sizes below 2 and non-finite points are refused before
// anything is read; a refused template draws nothing.
TEST(LashStage, MalformedTemplatesAreRefusedAndDrawNothing) {
    const auto good = Stored(WriteLashTemplate(MakeLashTemplate(2)));
    const size_t sizes = 20 + 8 * 21;
    const size_t picture = sizes + 8 + TemplatePictureBytes(64, 32);
    const size_t trailing = picture + 64 * 32;
    ASSERT_EQ(good.size(), trailing + 4);
    auto with = [&](size_t offset, auto value) {
        auto b = good;
        std::memcpy(b.data() + offset, &value, sizeof value);
        return b;
    };
    auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + n); };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"header cut", cut(19)},        {"points cut", cut(sizes - 1)},
        {"sizes cut", cut(sizes + 6)},  {"picture cut", cut(picture - 1)},
        {"mask cut", cut(trailing - 1)}, {"trailing word cut", cut(trailing + 3)},
        {"20 points", with(16, int32_t{20})}, {"negative count", with(16, int32_t{-1})},
        {"count past the end", with(16, int32_t{0x10000000})}, {"width 1", with(sizes, int32_t{1})},
        {"height -2", with(sizes + 4, int32_t{-2})}, {"huge sizes", with(sizes + 4, int32_t{0x7fffffff})},
        {"infinite point", with(20 + 8 * 20, std::numeric_limits<float>::infinity())},
    };
    const auto eyes = FlatEye(8.0f, 8.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<uint8_t[]> exact(new uint8_t[c.bytes.size()]);
        std::memcpy(exact.get(), c.bytes.data(), c.bytes.size());
        EXPECT_FALSE(LashBeautyCls::CheckTemplate(exact.get(), c.bytes.size()));
        Stage s(kFW, kFH);
        s.LoadUp(MakeLashTemplate(2));
        s.LoadDown(MakeLashTemplate(7));
        EXPECT_FALSE(s.lash.LoadEyeLashUpTemplateFromBuffer(exact.get(), static_cast<int>(c.bytes.size()), 1));
        EXPECT_FALSE(s.lash.LoadEyeLashDownTemplateFromBuffer(exact.get(), static_cast<int>(c.bytes.size()), 1));
        auto frame = FlatFrame();
        s.lash.Do_LashesBeauty_TwoEye_Up(frame.data(), kFW, kFH, eyes.data(), 1024, 1.0f);
        s.lash.Do_LashesBeauty_TwoEye_Down(frame.data(), kFW, kFH, eyes.data(), 1024, 1.0f);
        EXPECT_EQ(frame, FlatFrame());
    }
    EXPECT_TRUE(LashBeautyCls::CheckTemplate(good.data(), good.size()));
}

TEST(LashStage, OddSizedTemplateReadsOnlyItsBytes) {
    LashTemplate t = Uniform();
    t.width = 63, t.height = 31;
    t.picture.assign(TemplatePictureBytes(63, 31), 0);
    t.mask.assign(63 * 31, 255);
    const auto stored = Stored(WriteLashTemplate(t));
    std::unique_ptr<uint8_t[]> exact(new uint8_t[stored.size()]);
    std::memcpy(exact.get(), stored.data(), stored.size());
    Stage s(kFW, kFH);
    ASSERT_TRUE(s.lash.LoadEyeLashUpTemplateFromBuffer(exact.get(), static_cast<int>(stored.size()), 1));
    exact.reset();
    const auto eyes = FlatEye(8.0f, 8.0f);
    auto frame = FlatFrame();
    s.lash.Do_LashesBeauty_TwoEye_Up(frame.data(), kFW, kFH, eyes.data(), 1024, 1.0f);
    EXPECT_NE(frame, FlatFrame());
}

// Weight 0 and below, a template mask of 0, a warp sized for another frame, eyes without
// contours, non-finite points and length factors keep the frame; weights above 1024 act as 1024.
// Eyes at and beyond the border are clipped. The caller's points stay as they were.
TEST(LashStage, GuardsBordersAndWeights) {
    const auto eyes = FlatEye(8.0f, 8.0f);
    Stage s(kFW, kFH);
    s.LoadUp(Uniform());
    auto run = [&](Stage& st, const std::vector<Pt>& e, int weight, float factor = 1.0f) {
        auto frame = FlatFrame();
        st.lash.Do_LashesBeauty_TwoEye_Up(frame.data(), kFW, kFH, e.data(), weight, factor);
        return frame;
    };
    EXPECT_EQ(run(s, eyes, 0), FlatFrame());
    EXPECT_EQ(run(s, eyes, -1024), FlatFrame());
    EXPECT_EQ(run(s, eyes, 5000), run(s, eyes, 1024));
    EXPECT_EQ(run(s, eyes, 1024, std::numeric_limits<float>::quiet_NaN()), FlatFrame());
    EXPECT_EQ(run(s, std::vector<Pt>(64, Pt{0, 0}), 1024), FlatFrame());
    auto nan = eyes;
    nan[3].x = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(run(s, nan, 1024), FlatFrame());

    LashTemplate clear = Uniform();
    clear.mask.assign(clear.mask.size(), 0);
    Stage c(kFW, kFH);
    c.LoadUp(clear);
    EXPECT_EQ(run(c, eyes, 1024), FlatFrame());

    // Finite but absurd key points (far away, all base points on one line) are drawn without
    // integer overflow (UBSan checks).
    LashTemplate wild = Uniform();
    wild.points[18] = {3e9f, -3e9f};
    wild.points[12] = {-1e30f, 1e30f};
    Stage w1(kFW, kFH);
    w1.LoadUp(wild);
    run(w1, eyes, 1024);
    for (int k = 0; k < 9; ++k) wild.points[k].y = 20.0f;
    Stage w2(kFW, kFH);
    w2.LoadUp(wild);
    run(w2, eyes, 1024);

    Stage wrongSize(kFW / 2, kFH / 2);
    wrongSize.LoadUp(Uniform());
    EXPECT_EQ(run(wrongSize, eyes, 1024), FlatFrame());

    for (Pt shift : {Pt{-120.0f, -100.0f}, Pt{95.0f, 95.0f}, Pt{-1e8f, 3e8f}}) {
        auto moved = eyes;
        for (int k = 0; k < 16; ++k) moved[k].x += shift.x, moved[k].y += shift.y;
        const auto before = moved;
        run(s, moved, 1024);
        EXPECT_EQ(std::memcmp(before.data(), moved.data(), moved.size() * sizeof(Pt)), 0);
    }
}

// swapChroma exchanges the template copy's pairs only; the loaded copy is independent of the
// caller's bytes.
TEST(LashStage, ChromaSwapOnTheTemplateCopyOnly) {
    auto stored = Stored(WriteLashTemplate(MakeLashTemplate(2)));
    const auto original = stored;
    Stage s(kFW, kFH);
    ASSERT_TRUE(s.lash.LoadEyeLashUpTemplateFromBuffer(stored.data(), static_cast<int>(stored.size()), 1));
    EXPECT_EQ(stored, original);
    const auto& t = s.lash.upper();
    EXPECT_EQ(t.picture[64 * 32], 120);
    EXPECT_EQ(t.picture[64 * 32 + 1], 140);
    EXPECT_EQ(t.count, 21);
    s.lash.ReleaseEyeLashCls();
    const auto eyes = FlatEye(8.0f, 8.0f);
    auto frame = FlatFrame();
    s.lash.Do_LashesBeauty_TwoEye_Up(frame.data(), kFW, kFH, eyes.data(), 1024, 1.0f);
    EXPECT_EQ(frame, FlatFrame());
}

// The softening routines: kernels, masked and unmasked filters on BGR and 4:2:0 pictures, the
// even-odd fill and the lid ring.
TEST(LashFilters, KernelAndFilters) {
    float k[25];
    LashBeautyCls::GenFilterKernel(k, 5, 0.8f);
    float sum = 0.0f;
    for (float v : k) sum += v;
    EXPECT_NEAR(sum, 1.0f, 1e-5);
    EXPECT_FLOAT_EQ(k[0], k[24]);
    EXPECT_FLOAT_EQ(k[7], k[11]);
    EXPECT_GT(k[12], k[13]);
    EXPECT_NEAR(k[13] / k[12], std::exp(-1.0f / (2 * 0.64f)), 1e-5);

    // BGR impulse: spreads by the kernel in its own channel; the border of radius 2 stays.
    const int w = 9, h = 9;
    std::vector<uint8_t> bgr(w * h * 3, 0);
    bgr[(4 * w + 4) * 3 + 1] = 200;
    bgr[(0 * w + 0) * 3] = 77;
    LashBeautyCls::GaussFilter(bgr.data(), w, h, 5, 0.8f);
    EXPECT_EQ(bgr[(4 * w + 4) * 3 + 1], static_cast<uint8_t>(200 * k[12]));
    EXPECT_EQ(bgr[(4 * w + 5) * 3 + 1], static_cast<uint8_t>(200 * k[13]));
    EXPECT_EQ(bgr[(4 * w + 5) * 3 + 0], 0);
    EXPECT_EQ(bgr[0], 77);

    std::vector<uint8_t> flat(w * h * 3, 90), mask(w * h, 0);
    flat[(4 * w + 4) * 3] = 255;
    mask[4 * w + 5] = 1;
    auto masked = flat;
    LashBeautyCls::GaussFilterMask(masked.data(), mask.data(), w, h, 3, 1.0f);
    for (int i = 0; i < w * h; ++i)
        if (i != 4 * w + 5) {
            EXPECT_EQ(masked[i * 3], flat[i * 3]) << i;
        }
    EXPECT_GT(masked[(4 * w + 5) * 3], 90);

    // 4:2:0: a chroma impulse spreads over neighbouring pairs in its own byte only.
    const int fw = 16, fh = 16;
    std::vector<uint8_t> frame(fw * fh * 3 / 2, 128);
    uint8_t* uv = frame.data() + fw * fh;
    uv[4 * fw + 8] = 228;
    LashBeautyCls::GaussFilterYUV(frame.data(), fw, fh, 3, 1.0f);
    EXPECT_LT(uv[4 * fw + 8], 228);
    EXPECT_GT(uv[4 * fw + 10], 128);
    EXPECT_EQ(uv[4 * fw + 9], 128);
    EXPECT_EQ(frame[5 * fw + 5], 128);

    // Weights: convolved where the mask is 255, times the old weight.
    std::vector<float> weight(w * h, 1.0f);
    weight[4 * w + 4] = 0.0f;
    std::vector<uint8_t> full(w * h, 255);
    full[2 * w + 2] = 254;
    LashBeautyCls::GaussFilterWeight(weight.data(), full.data(), w, h, 3, 1.0f);
    EXPECT_FLOAT_EQ(weight[4 * w + 4], 0.0f);
    EXPECT_LT(weight[4 * w + 5], 1.0f);
    EXPECT_FLOAT_EQ(weight[2 * w + 2], 1.0f);
    EXPECT_FLOAT_EQ(weight[7 * w + 7], 1.0f);
}

TEST(LashFilters, PolygonFillAndLidRing) {
    const int w = 12, h = 10;
    std::vector<uint8_t> mask(w * h, 0);
    // A concave "U": the gap between its arms stays empty on the rows the arms alone cross.
    const Pt u[8] = {{1, 1}, {4, 1}, {4, 6}, {7, 6}, {7, 1}, {10, 1}, {10, 8}, {1, 8}};
    LashBeautyCls::PolygonFill_Lash(u, 8, mask.data(), w, h, 9);
    EXPECT_EQ(mask[3 * w + 2], 9);
    EXPECT_EQ(mask[3 * w + 5], 0);
    EXPECT_EQ(mask[3 * w + 9], 9);
    EXPECT_EQ(mask[7 * w + 5], 9);
    EXPECT_EQ(mask[9 * w + 5], 0);
    EXPECT_EQ(mask[3 * w + 11], 0);
    // Far outside the mask: nothing written, nothing read out of bounds.
    const Pt far[3] = {{-1e9f, -1e9f}, {1e9f, -1e9f}, {0.0f, -5e8f}};
    std::vector<uint8_t> none(w * h, 0);
    LashBeautyCls::PolygonFill_Lash(far, 3, none.data(), w, h, 1);
    EXPECT_EQ(std::count(none.begin(), none.end(), 0), w * h);

    // The lid ring: the band between the lid and its copy scaled by 1.3; GenMattingWeight and
    // EdgeGaussFilterYUV act inside it only.
    Pt lid[9];
    for (int i = 0; i < 9; ++i) lid[i] = {20.0f + 5.0f * i, 30.0f - 16.0f * std::sin(3.14159265f * i / 8.0f)};
    const int fw = 80, fh = 60;
    std::vector<float> weight(fw * fh);
    LashBeautyCls::GenMattingWeight(weight.data(), fw, fh, lid);
    std::vector<uint8_t> frame(fw * fh * 3 / 2);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>((i * 37) % 251);
    const auto before = frame;
    LashBeautyCls::EdgeGaussFilterYUV(frame.data(), fw, fh, lid);
    Pt ring[18];
    LashBeautyCls::LidRing(lid, ring);
    std::vector<uint8_t> inside(fw * fh, 0);
    LashBeautyCls::PolygonFill_Lash(ring, 18, inside.data(), fw, fh, 1);
    int changed = 0, weighted = 0;
    for (int i = 0; i < fw * fh; ++i) {
        if (!inside[i]) {
            ASSERT_EQ(frame[i], before[i]) << i % fw << "," << i / fw;
            ASSERT_EQ(weight[i], 0.0f);
        }
        changed += frame[i] != before[i];
        weighted += weight[i] > 0.0f;
    }
    EXPECT_GT(changed, 20);
    EXPECT_GT(weighted, 20);
}

}  // namespace lash_tests
}  // namespace
