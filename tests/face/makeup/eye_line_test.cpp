// Eye-line stage: template checks (point count per type, sizes, every section against the length),
// chroma order and the mirrored right template, the closed-eye lid line and its weight, the warped
// line on open eyes, the lower line of the two-line stage, mirror symmetry, the visited mask and
// degenerate or mismatched inputs; the older two-line path and the stage's unused routines
// (polygon fill, lid-normal line points, masked smoothing, second-order fit, affine resampling).
#include "face/beauty/warp/BaseWarp.h"
#include "face/makeup/EyeLineBeauty.h"
#include "face/makeup/GlobalLightShift.h"
#include "support/MakeupTemplatesB.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {
namespace eye_line_tests {

using namespace mivora::test::face;

constexpr int kW = 160, kH = 120;
constexpr int kFaceY = 150, kFaceV = 150, kFaceU = 110;
constexpr int kLineY = 20;
constexpr float kAxis = (kW - 1) / 2.0f;

std::vector<unsigned char> FlatFrame(int w = kW, int h = kH) {
    std::vector<unsigned char> f(static_cast<size_t>(w) * h * 3 / 2, kFaceY);
    for (size_t i = static_cast<size_t>(w) * h; i < f.size(); i += 2) f[i] = kFaceV, f[i + 1] = kFaceU;
    return f;
}

// A face whose left eye (centre near (55, 60), corners 40 apart) has the given openness. The
// centre is off the pixel grid so that no mapped point lands on a rounding tie, where the two
// eyes would round apart.
Zelko_FL51PT_FACE_RESULT Face(float openness, float cx = 55.3f, float cy = 60.2f) {
    const auto unit = EyeContour(cx, cy, 20, 1.0f);
    const float perUnit = EyeLineBeautyCls::Openness(unit.data());
    Zelko_FL51PT_FACE_RESULT r;
    FillMakeupFace(r, EyeContour(cx, cy, 20, openness / perUnit), kAxis, MouthContour(80, 95, 20, 5, 6, 14, 2));
    return r;
}

LineTemplate Line(uint32_t type, uint8_t mask = 255, uint8_t luma = kLineY) {
    return MakeLineTemplate(type, 64, 64, luma, 128, 128, mask);
}

struct LineStage {
    CBaseWarp warp;
    EyeLineBeautyCls line;
    CGLobalLightShift light;
    explicit LineStage(const LineTemplate& t, int chromaOrder = 0, int w = kW, int h = kH) {
        warp.Initilize(w, h, true);
        line.Initialize(&warp);
        const std::vector<uint8_t> stored = StoredCopy(WriteLineTemplate(t));
        EXPECT_TRUE(line.LoadEyeLineTemplateFromBuffer(stored.data(), stored.size(), chromaOrder));
    }
    void Draw(std::vector<unsigned char>& frame, const Zelko_FL51PT_FACE_RESULT& face, int weight, bool both) {
        if (both)
            line.DoEyeLineBeauty_TwoEye_Both(frame.data(), kW, kH, face.organContour, weight, &light);
        else
            line.DoEyeLineBeauty_TwoEye_Up(frame.data(), kW, kH, face.organContour, weight, &light);
    }
};

// Largest darkening toward the line's luma, as a fraction of the full step.
double MaxStrength(const std::vector<unsigned char>& frame) {
    int darkest = 255;
    for (int i = 0; i < kW * kH; ++i) darkest = std::min<int>(darkest, frame[i]);
    return static_cast<double>(kFaceY - darkest) / (kFaceY - kLineY);
}

TEST(EyeLineTemplate, MalformedTemplatesAreRefusedAndDrawNothing) {
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    for (uint32_t type : {4u, 9u}) {
        const LineTemplate good = Line(type);
        auto with = [&](const char* name, auto edit) {
            LineTemplate t = good;
            edit(t);
            cases.push_back({std::to_string(type) + " " + name, WriteLineTemplate(t)});
        };
        with("P 20", [](LineTemplate& t) { t.points.resize(20); });
        with("P of the other type", [&](LineTemplate& t) { t.points.resize(type == 4 ? 37 : 21, MkPt{1, 1}); });
        with("P written large", [](LineTemplate& t) { t.P = 0x10000000; });
        with("w 1", [](LineTemplate& t) { t.w = 1; });
        with("h 1", [](LineTemplate& t) { t.h = 1; });
        with("h negative", [](LineTemplate& t) { t.h = -32; });
        with("w huge", [](LineTemplate& t) { t.w = 1 << 30; });
        with("NaN point", [](LineTemplate& t) { t.points[3].x = std::nanf(""); });
        with("far point", [](LineTemplate& t) { t.points[19].y = -2e5f; });
        const std::vector<uint8_t> bytes = WriteLineTemplate(good);
        for (size_t cut : LineSections(good))
            cases.push_back({std::to_string(type) + " cut " + std::to_string(cut + 2),
                             std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(cut + 2))});
        LineTemplate noTrailer = good;
        noTrailer.withTrailer = false;
        const std::vector<uint8_t> nt = WriteLineTemplate(noTrailer);
        cases.push_back({std::to_string(type) + " mask short", std::vector<uint8_t>(nt.begin(), nt.end() - 1)});
    }
    std::vector<uint8_t> five = WriteLineTemplate(Line(4));
    five[12] = 5;
    cases.push_back({"type 5", five});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> stored = StoredCopy(c.bytes);
        EXPECT_FALSE(EyeLineBeautyCls::CheckTemplate(stored.data(), stored.size()));
        for (bool both : {false, true}) {
            CBaseWarp warp;
            warp.Initilize(kW, kH, true);
            EyeLineBeautyCls line;
            line.Initialize(&warp);
            EXPECT_FALSE(line.LoadEyeLineTemplateFromBuffer(stored.data(), stored.size(), 1));
            std::vector<unsigned char> frame = FlatFrame(), before = frame;
            CGLobalLightShift light;
            const auto face = Face(0.3f);
            if (both)
                line.DoEyeLineBeauty_TwoEye_Both(frame.data(), kW, kH, face.organContour, 1024, &light);
            else
                line.DoEyeLineBeauty_TwoEye_Up(frame.data(), kW, kH, face.organContour, 1024, &light);
            EXPECT_EQ(frame, before);
        }
    }
    for (uint32_t type : {4u, 9u}) {
        LineTemplate t = Line(type);
        t.withTrailer = false;  // the trailing data is not needed
        const std::vector<uint8_t> stored = StoredCopy(WriteLineTemplate(t));
        EXPECT_TRUE(EyeLineBeautyCls::CheckTemplate(stored.data(), stored.size()));
    }
}

TEST(EyeLineTemplate, OddAndTinySizesDrawInsideThePicture) {
    for (uint32_t type : {4u, 9u})
        for (auto [w, h] : {std::pair{5, 3}, std::pair{7, 2}, std::pair{2, 5}, std::pair{33, 17}}) {
            SCOPED_TRACE(testing::Message() << type << " " << w << "x" << h);
            LineStage st(MakeLineTemplate(type, w, h, kLineY, 128, 128, 255), 1);
            std::vector<unsigned char> frame = FlatFrame();
            for (float openness : {0.0f, 0.1f, 0.3f}) st.Draw(frame, Face(openness), 1024, type == 9);
        }
}

TEST(EyeLineTemplate, ChromaOrderAndMirroredRightTemplate) {
    LineTemplate t = Line(4);
    const size_t uv = static_cast<size_t>(t.w) * t.h;
    for (int y = 0; y < t.h; ++y)
        for (int x = 0; x < t.w; ++x) t.picture[static_cast<size_t>(y) * t.w + x] = static_cast<uint8_t>(x);
    for (size_t i = uv; i < t.picture.size(); i += 2) t.picture[i] = 200, t.picture[i + 1] = static_cast<uint8_t>((i - uv) % t.w);
    const std::vector<uint8_t> stored = StoredCopy(WriteLineTemplate(t));
    for (int order : {0, 1, 2}) {
        SCOPED_TRACE(order);
        EyeLineBeautyCls line;
        ASSERT_TRUE(line.LoadEyeLineTemplateFromBuffer(stored.data(), stored.size(), order));
        const auto& l = line.leftPicture();
        const auto& r = line.rightPicture();
        EXPECT_EQ(l[uv], order == 0 ? 200 : 0);
        EXPECT_EQ(l[uv + 1], order == 0 ? 0 : 200);
        EXPECT_EQ(r[5], t.w - 1 - 5);
        // Pair k moves to byte w - 2 - 2k, its two bytes in order.
        EXPECT_EQ(r[uv + t.w - 2], l[uv]);
        EXPECT_EQ(r[uv + t.w - 1], l[uv + 1]);
        // Recolouring fills both pictures under their masks: red has luma 76.
        line.ResetLineModelColor(255, 0, 0, order);
        for (int y = 0; y < t.h; ++y)
            for (int x = 0; x < t.w; ++x) {
                const size_t i = static_cast<size_t>(y) * t.w + x;
                if (line.leftMask()[i] != 0) {
                    ASSERT_EQ(line.leftPicture()[i], 76);
                }
                if (line.rightMask()[i] != 0) {
                    ASSERT_EQ(line.rightPicture()[i], 76);
                }
            }
    }
}

TEST(EyeLineDraw, ClosedEyePaintsTheLidLineAtReducedWeight) {
    EXPECT_EQ(EyeLineBeautyCls::CloseEyeWeight(0.0f, 1024), 512);
    EXPECT_EQ(EyeLineBeautyCls::CloseEyeWeight(0.15f, 1000), 800);
    struct Case {
        float openness;
        double lo, hi;
    };
    for (const Case c : {Case{0.0f, 0.44, 0.5}, Case{0.149f, 0.72, 0.8}}) {
        SCOPED_TRACE(c.openness);
        for (bool both : {false, true}) {
            LineStage st(Line(both ? 9 : 4));
            std::vector<unsigned char> frame = FlatFrame();
            // Lids all on one line (openness 0) would squash the lower line to nothing.
            const auto face = Face(both ? std::max(c.openness, 0.1f) : c.openness);
            st.Draw(frame, face, 1024, both);
            if (!both) {
                const double s = MaxStrength(frame);
                EXPECT_GE(s, c.lo);
                EXPECT_LE(s, c.hi);
            } else {
                // The lower line is still warped from the template below the closed eye.
                int darkBelow = 0;
                for (int y = 62; y < 70; ++y)
                    for (int x = 40; x < 70; ++x) darkBelow += frame[static_cast<size_t>(y) * kW + x] < kFaceY - 30;
                EXPECT_GT(darkBelow, 10);
            }
        }
    }
}

TEST(EyeLineDraw, OpenEyeWarpsTheLineAtFullWeight) {
    LineStage st(Line(4));
    std::vector<unsigned char> frame = FlatFrame();
    st.Draw(frame, Face(0.3f), 1024, false);
    EXPECT_GE(MaxStrength(frame), 0.95);
}

TEST(EyeLineDraw, MaskWithoutStrongValuesSkipsTheClosedLine) {
    LineStage st(Line(4, 10));
    std::vector<unsigned char> frame = FlatFrame(), before = frame;
    st.Draw(frame, Face(0.0f), 1024, false);
    EXPECT_EQ(frame, before);
}

TEST(EyeLineDraw, SymmetricFaceGivesMirroredLines) {
    for (bool both : {false, true})
        for (float openness : {0.0f, 0.3f}) {
            SCOPED_TRACE(testing::Message() << both << " " << openness);
            LineStage st(Line(both ? 9 : 4));
            std::vector<unsigned char> frame = FlatFrame();
            st.Draw(frame, Face(openness), 1024, both);
            int worst = 0, changed = 0, apart = 0;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW / 2; ++x) {
                    const int a = frame[static_cast<size_t>(y) * kW + x];
                    const int b = frame[static_cast<size_t>(y) * kW + (kW - 1 - x)];
                    worst = std::max(worst, std::abs(a - b));
                    changed += a != kFaceY;
                    apart += std::abs(a - b) > 2;
                }
            EXPECT_GT(changed, 20);
            // The painted closed-eye line is exact. The warped line goes through the shared
            // triangle warp, whose map is held in 1/1024 pixel (coefficients truncated) and whose
            // spans start at the column at or left of a triangle's left edge: mirrored triangles
            // sample a fraction of a pixel apart, which across the steep edge of a dark line moves
            // a few pixels (under 5 %) by a few levels. The integer meshes of the two eyes are exact
            // mirrors (the stage rounds, and fits in double).
            if (openness == 0.0f) {
                EXPECT_LE(worst, 2);
            } else {
                EXPECT_LE(apart * 20, changed) << apart << " of " << changed;
                EXPECT_LE(worst, 12);
            }
        }
}

TEST(EyeLineDraw, ZeroAlphaWeightsAndMismatchedWarp) {
    const auto face = Face(0.3f);
    for (bool both : {false, true}) {
        LineStage st(Line(both ? 9 : 4));
        std::vector<unsigned char> frame = FlatFrame(), before = frame;
        st.Draw(frame, face, 0, both);
        st.Draw(frame, face, -7, both);
        EXPECT_EQ(frame, before);
        std::vector<unsigned char> full = FlatFrame(), over = FlatFrame();
        st.Draw(full, face, 1024, both);
        st.Draw(over, face, 1 << 24, both);
        EXPECT_EQ(full, over);

        LineStage zeroMask(Line(both ? 9 : 4, 0));
        zeroMask.Draw(frame, face, 1024, both);
        zeroMask.Draw(frame, Face(0.0f), 1024, both);
        EXPECT_EQ(frame, before);

        // A warp sized for another frame: nothing is drawn (its visited mask would not fit).
        LineStage small(Line(both ? 9 : 4), 0, 64, 64);
        small.Draw(frame, face, 1024, both);
        EXPECT_EQ(frame, before);

        Zelko_FL51PT_FACE_RESULT zero;
        std::memset(&zero, 0, sizeof zero);
        st.Draw(frame, zero, 1024, both);
        EXPECT_EQ(frame, before);
        for (float bad : {std::nanf(""), INFINITY, -3e38f}) {
            Zelko_FL51PT_FACE_RESULT broken = face;
            broken.organContour[3].y = bad;
            broken.organContour[32 + 12].x = bad;
            st.Draw(frame, broken, 1024, both);
            EXPECT_EQ(frame, before);
        }
        // Eyes over the borders stay inside the frame (ASan watches the rest).
        for (MkPt c : {MkPt{2, 60}, MkPt{55, 1}, MkPt{55, 119}, MkPt{-50, -50}}) {
            std::vector<unsigned char> f = FlatFrame();
            st.Draw(f, Face(0.3f, c.x, c.y), 1024, both);
            st.Draw(f, Face(0.0f, c.x, c.y), 1024, both);
        }
    }
}

TEST(EyeLineDraw, TriangleWarpedAgainWithoutResetChangesNothing) {
    const LineTemplate t = Line(4);
    CBaseWarp warp;
    warp.Initilize(kW, kH, true);
    std::vector<unsigned char> frame = FlatFrame();
    const POINT_2D d[3] = {{30, 40}, {90, 45}, {50, 90}}, s[3] = {{2, 2}, {60, 4}, {20, 28}};
    warp.ResetMask(0, 0, kW - 1, kH - 1);
    ASSERT_TRUE(warp.CalMapCoefficent(d[0], d[1], d[2], s[0], s[1], s[2]));
    warp.JudgeAndWarpFusionMaskWeightYUV(d[0], d[1], d[2], frame.data(), kW, kH, t.picture.data(), t.w, t.h,
                                         t.mask.data(), 600);
    const std::vector<unsigned char> once = frame;
    ASSERT_NE(once, FlatFrame());
    warp.JudgeAndWarpFusionMaskWeightYUV(d[0], d[1], d[2], frame.data(), kW, kH, t.picture.data(), t.w, t.h,
                                         t.mask.data(), 600);
    EXPECT_EQ(frame, once);
}

// ---------- routines the frame calls do not use ----------

TEST(EyeLineHelpers, PolygonFillNormalLinePointsAndMaskedSmoothing) {
    // Rectangle (2, 3) .. (9, 7): 8 x 5 pixels, nothing else; fewer than three vertices: nothing.
    const Zelko_FL51PT_KEY_POINT_2D rect[4] = {{2, 3}, {9, 3}, {9, 7}, {2, 7}};
    std::vector<unsigned char> mask(12 * 10, 0);
    EyeLineBeautyCls::PolygonFill_Line(rect, 4, mask.data(), 12, 10, 9);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x)
            ASSERT_EQ(mask[y * 12 + x], (x >= 2 && x <= 9 && y >= 3 && y <= 7) ? 9 : 0) << x << "," << y;
    std::vector<unsigned char> none(12 * 10, 0);
    EyeLineBeautyCls::PolygonFill_Line(rect, 2, none.data(), 12, 10, 9);
    EXPECT_EQ(std::count(none.begin(), none.end(), 0), 120);

    // A straight lid, 3 pixels thick: the upper line lies above it and the lower line below, for
    // the left eye's order (left to right) and the right eye's (right to left).
    Zelko_FL51PT_KEY_POINT_2D lr[5], rl[5], out[5];
    const float thick[5] = {3, 3, 3, 3, 3};
    for (int i = 0; i < 5; ++i) lr[i] = {10.0f + 10 * i, 50.0f}, rl[i] = {50.0f - 10 * i, 50.0f};
    const struct {
        void (*gen)(const Zelko_FL51PT_KEY_POINT_2D*, const float*, int, Zelko_FL51PT_KEY_POINT_2D*);
        const Zelko_FL51PT_KEY_POINT_2D* lid;
        float y;
    } lines[] = {{EyeLineBeautyCls::GenNomalLinePt_Up, lr, 47},
                 {EyeLineBeautyCls::GenNomalLinePt_Up_Right_Eye, rl, 47},
                 {EyeLineBeautyCls::GenNomalLinePt_Down, lr, 53},
                 {EyeLineBeautyCls::GenNomalLinePt_Down_Right_Eye, rl, 53}};
    for (const auto& l : lines) {
        l.gen(l.lid, thick, 5, out);
        for (int i = 0; i < 5; ++i) {
            EXPECT_FLOAT_EQ(out[i].x, l.lid[i].x);
            EXPECT_FLOAT_EQ(out[i].y, l.y);
        }
    }
    // A bent lid: each point moves by its thickness at right angles to its neighbours' chord, up
    // and away from the eye; a point whose neighbours coincide stays.
    const Zelko_FL51PT_KEY_POINT_2D bent[4] = {{0, 10}, {10, 0}, {20, 10}, {20, 10}};
    const float t2[4] = {2, 2, 2, 2};
    EyeLineBeautyCls::GenNomalLinePt_Up(bent, t2, 4, out);
    EXPECT_NEAR(out[0].x, -std::sqrt(2.0f), 1e-5);
    EXPECT_NEAR(out[0].y, 10 - std::sqrt(2.0f), 1e-5);
    EXPECT_FLOAT_EQ(out[1].x, 10);
    EXPECT_FLOAT_EQ(out[1].y, -2);
    EXPECT_FLOAT_EQ(out[3].x, 20);
    EXPECT_FLOAT_EQ(out[3].y, 10);

    // Masked 3 x 3 mean: a bright pixel at (1, 1) among 20s; (1, 1) and the corner (0, 0), whose
    // window repeats the edge, both become (200 + 8 x 20 + 4) / 9 = 40; the rest and the chroma stay.
    std::vector<unsigned char> frame(6 * 4 * 3 / 2, 20);
    frame[1 * 6 + 1] = 200;
    for (size_t i = 24; i < frame.size(); ++i) frame[i] = static_cast<unsigned char>(100 + i);
    std::vector<unsigned char> lineMask(24, 0);
    lineMask[0] = lineMask[1 * 6 + 1] = 1;
    const auto before = frame;
    EyeLineBeautyCls::LineFilterWithMask(frame.data(), 6, 4, lineMask.data());
    for (size_t i = 0; i < frame.size(); ++i)
        EXPECT_EQ(frame[i], i == 0 || i == 7 ? 40 : before[i]) << i;
}

TEST(EyeLineHelpers, SecondOrderFitRecoversItsMapAndRefusesTooFewOrCollinearPoints) {
    const float c[12] = {3.0f, 1.1f, -0.2f, 0.001f, -0.002f, 0.0005f, -7.0f, 0.3f, 0.9f, -0.0015f, 0.0008f, 0.002f};
    auto apply = [](const float* k, float x, float y, int o) {
        return k[o] + k[o + 1] * x + k[o + 2] * y + k[o + 3] * x * x + k[o + 4] * x * y + k[o + 5] * y * y;
    };
    std::vector<float> sx, sy, dx, dy;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 4; ++i) {
            const float x = 100.0f + 60 * i + 7 * j, y = 120.0f + 50 * j;
            sx.push_back(x), sy.push_back(y), dx.push_back(apply(c, x, y, 0)), dy.push_back(apply(c, x, y, 6));
        }
    float fit[12];
    ASSERT_TRUE(EyeLineBeautyCls::CalPolynomialTransformParamtes(sx.data(), sy.data(), dx.data(), dy.data(), 12, fit));
    for (float x : {90.0f, 200.0f, 310.0f})
        for (float y : {110.0f, 230.0f}) {
            EXPECT_NEAR(apply(fit, x, y, 0), apply(c, x, y, 0), 0.02);
            EXPECT_NEAR(apply(fit, x, y, 6), apply(c, x, y, 6), 0.02);
        }
    EXPECT_FALSE(EyeLineBeautyCls::CalPolynomialTransformParamtes(sx.data(), sy.data(), dx.data(), dy.data(), 5, fit));
    EXPECT_EQ(fit[0], 0.0f);
    std::vector<float> lineY(sx.size());
    for (size_t i = 0; i < sx.size(); ++i) lineY[i] = 2 * sx[i] + 1;
    EXPECT_FALSE(EyeLineBeautyCls::CalPolynomialTransformParamtes(sx.data(), lineY.data(), dx.data(), dy.data(), 12, fit));
    sx[3] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(EyeLineBeautyCls::CalPolynomialTransformParamtes(sx.data(), sy.data(), dx.data(), dy.data(), 12, fit));
}

TEST(EyeLineHelpers, AffineResamplingOfAPicture) {
    // Source 8 x 6: luma 10x + y, chroma pair (i, j) = (i, 50 + j).
    const int w = 8, h = 6;
    std::vector<unsigned char> src(w * h * 3 / 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) src[y * w + x] = static_cast<unsigned char>(10 * x + y);
    for (int j = 0; j < h / 2; ++j)
        for (int i = 0; i < w / 2; ++i) src[w * h + j * w + 2 * i] = i, src[w * h + j * w + 2 * i + 1] = 50 + j;
    const float identity[6] = {1, 0, 0, 0, 1, 0};
    std::vector<unsigned char> dst(src.size(), 255);
    EyeLineBeautyCls::AffineTransformImage_YUV(src.data(), w, h, dst.data(), w, h, identity);
    EXPECT_EQ(dst, src);
    // Half a pixel and one to the right: the mean of two neighbours (exact), pixels that would read
    // past the right edge stay; the chroma of the nearest pair (x + 2 rounds to pair x / 2 + 1).
    const float shift[6] = {1, 0, 1.5f, 0, 1, 0};
    std::fill(dst.begin(), dst.end(), 255);
    EyeLineBeautyCls::AffineTransformImage_YUV(src.data(), w, h, dst.data(), w, h, shift);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) EXPECT_EQ(dst[y * w + x], x + 1.5f <= 7 ? 10 * x + 15 + y : 255) << x << "," << y;
    for (int j = 0; j < h / 2; ++j)
        for (int i = 0; i < w / 2; ++i) {
            const bool inside = 2 * i + 1.5f <= 7;
            EXPECT_EQ(dst[w * h + j * w + 2 * i], inside ? i + 1 : 255) << i << "," << j;
            EXPECT_EQ(dst[w * h + j * w + 2 * i + 1], inside ? 50 + j : 255) << i << "," << j;
        }
    // Half size: destination (x, y) reads source (2x, 2y) into a 4 x 3 picture.
    const float half[6] = {2, 0, 0, 0, 2, 0};
    std::vector<unsigned char> small(4 * 3 * 3 / 2, 0);
    EyeLineBeautyCls::AffineTransformImage_YUV(src.data(), w, h, small.data(), 4, 3, half);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(small[y * 4 + x], 20 * x + 2 * y);
    EXPECT_EQ(small[12], 0);  // pair (0, 0) <- source pair (0, 0)
    EXPECT_EQ(small[14], 2);  // pair (1, 0) <- source pair (2, 0)
}

TEST(EyeLineDraw, OlderTwoLinePathAddsALowerLineAtTheReducedWeight) {
    // Open eye: the closed-eye weight is the full 1024, the lower line gets (int)(1024 x 0.618) =
    // 632: (150 x 392 + 20 x 632) >> 10 = 69. Closed: (int)(512 x 0.618) = 316 gives 109.
    const struct {
        float openness;
        int lower;
    } cases[] = {{0.45f, 69}, {0.0f, 109}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.openness);
        // A line about 9 pixels thick, eyes 28 pixels apart: the two lower bands stay apart.
        LineStage s(MakeLineTemplate(4, 64, 24, kLineY, 128, 128, 255));
        const auto face = Face(c.openness, 45.3f);
        auto upper = FlatFrame(), both = FlatFrame();
        s.line.DoEyeLineBeauty_TwoEye_Up(upper.data(), kW, kH, face.organContour, 1024, &s.light);
        s.warp.ResetMask(0, 0, kW - 1, kH - 1);
        s.line.DoEyeLineBeauty_TwoEye_BothLine_Up(both.data(), kW, kH, face.organContour, 1024, &s.light);
        // Below the eyes only the older path draws; the lower band is flat at the expected value,
        // and as large on both eyes.
        const float lidY = face.organContour[12].y;
        int band[2] = {0, 0};
        for (int y = static_cast<int>(lidY) + 3; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const unsigned char v = both[y * kW + x];
                ASSERT_EQ(upper[y * kW + x], kFaceY) << x << "," << y;
                ASSERT_TRUE(v == kFaceY || v == c.lower) << x << "," << y << ": " << int(v);
                if (v == c.lower) ++band[x < kW / 2 ? 0 : 1];
            }
        EXPECT_GT(band[0], 100);
        EXPECT_NEAR(band[0], band[1], 2);  // the fill rounds mirrored crossings apart at ties
        // Above the eyes both paths draw the same upper line.
        for (int y = 0; y < static_cast<int>(face.organContour[0].y) - 3; ++y)
            for (int x = 0; x < kW; ++x) ASSERT_EQ(both[y * kW + x], upper[y * kW + x]) << x << "," << y;
    }
    // Without a light-shift object, or with a two-line template, nothing is drawn.
    LineStage s(Line(4));
    auto frame = FlatFrame();
    s.line.DoEyeLineBeauty_TwoEye_BothLine_Up(frame.data(), kW, kH, Face(0.45f).organContour, 1024, nullptr);
    EXPECT_EQ(frame, FlatFrame());
    LineStage both(Line(9));
    both.line.DoEyeLineBeauty_TwoEye_BothLine_Up(frame.data(), kW, kH, Face(0.45f).organContour, 1024, &both.light);
    EXPECT_EQ(frame, FlatFrame());
}

}  // namespace eye_line_tests
}  // namespace
