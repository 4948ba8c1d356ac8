// Eye-line stage: template checks (point count per type, sizes, every section against the length),
// chroma order and the mirrored right template, the closed-eye lid line and its weight, the warped
// line on open eyes, the lower line of the two-line stage, mirror symmetry, the visited mask and
// degenerate or mismatched inputs.
#include "face/beauty/warp/BaseWarp.h"
#include "face/makeup/EyeLineBeauty.h"
#include "face/makeup/GlobalLightShift.h"
#include "support/MakeupTemplatesB.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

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

}  // namespace
