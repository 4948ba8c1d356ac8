// Lip colour stage: template checks against every section's length, chroma order at load, the
// closed-mouth choice, the work rectangle, the face's own luma under the lips, weights and
// degenerate or border mouths. Frames are small NV21/NV12 pictures with a flat face colour.
#include "face/beauty/warp/BaseWarp.h"
#include "face/makeup/GlobalLightShift.h"
#include "face/makeup/RedMouth.h"
#include "support/MakeupTemplatesB.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {
namespace red_mouth_tests {

using namespace mivora::test::face;

constexpr int kW = 160, kH = 120;
constexpr int kFaceY = 150, kFaceV = 150, kFaceU = 110;

std::vector<unsigned char> FlatFrame(int w = kW, int h = kH) {
    std::vector<unsigned char> f(static_cast<size_t>(w) * h * 3 / 2, kFaceY);
    for (size_t i = static_cast<size_t>(w) * h; i < f.size(); i += 2) f[i] = kFaceV, f[i + 1] = kFaceU;  // V first
    return f;
}

std::array<MkPt, 34> Mouth(float gapFraction, float cx = 80, float cy = 70) {
    // Corner distance 60; the inner gap is gapFraction of it at every pair (a flat profile is
    // approximated by the sine's peak: the sum over the seven pairs sets the mean).
    auto m = MouthContour(cx, cy, 30, 14, 16, 20, 0);
    const int up[7] = {26, 22, 28, 20, 30, 24, 32}, lo[7] = {27, 23, 29, 21, 31, 25, 33};
    for (int i = 0; i < 7; ++i) {
        m[up[i]].y = cy - gapFraction * 60 / 2;
        m[lo[i]].y = cy + gapFraction * 60 / 2;
    }
    return m;
}

struct LipsStage {
    CBaseWarp warp;
    RedMouth mouth;
    CGLobalLightShift light;  // never measured: its adjustments are no-ops
    std::vector<uint8_t> stored;

    explicit LipsStage(const LipsTemplate& t, int chromaOrder = 0, int w = kW, int h = kH) {
        warp.Initilize(w, h, true);
        mouth.InitMouth(&warp, w, h);
        mouth.DoEnhanceLight(false, 30, 100, 10);
        stored = StoredCopy(WriteLipsTemplate(t));
        EXPECT_TRUE(mouth.LoadMouthTemplateFromBuffer(stored.data(), stored.size(), chromaOrder));
    }
    void Draw(std::vector<unsigned char>& frame, const std::array<MkPt, 34>& m, int weight, int w = kW, int h = kH) {
        mouth.DoMouthBeauty_RedLipNew(frame.data(), w, h, m.data(), weight, &light);
    }
};

LipsTemplate RedLips(bool fullMask = true) { return MakeLipsTemplate(40, 24, 40, 220, 90, 255, fullMask); }

TEST(RedMouthTemplate, MalformedTemplatesAreRefusedAndDrawNothing) {
    const LipsTemplate good = RedLips();
    const std::vector<uint8_t> goodBytes = WriteLipsTemplate(good);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    auto with = [&](const char* name, auto edit) {
        LipsTemplate t = good;
        edit(t);
        cases.push_back({name, WriteLipsTemplate(t)});
    };
    // Sizes: the picture and masks still hold the good template's bytes, so a wrong size is
    // either caught by the side check or by the section lengths.
    with("w 1", [](LipsTemplate& t) { t.w = 1; });
    with("h 0", [](LipsTemplate& t) { t.h = 0; });
    with("w negative", [](LipsTemplate& t) { t.w = -40; });
    with("h huge", [](LipsTemplate& t) { t.h = 0x40000000; });
    with("w larger than the data", [](LipsTemplate& t) { t.w = 41; });
    with("NaN open point", [](LipsTemplate& t) { t.openPoints[7].x = std::nanf(""); });
    with("infinite closed point", [](LipsTemplate& t) { t.closedPoints[30].y = INFINITY; });
    // Truncation inside every section (one byte short of its end).
    for (size_t cut : LipsSections(good)) {
        std::vector<uint8_t> b(goodBytes.begin(), goodBytes.begin() + static_cast<long>(cut + 1));
        cases.push_back({"truncated", b});
    }
    cases.push_back({"last byte missing", std::vector<uint8_t>(goodBytes.begin(), goodBytes.end() - 1)});
    std::vector<uint8_t> otherType = goodBytes;
    otherType[12] = 3;
    cases.push_back({"type 3", otherType});
    cases.push_back({"header only", std::vector<uint8_t>(goodBytes.begin(), goodBytes.begin() + 16)});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly sized heap copies: any read past the end shows under ASan.
        const std::vector<uint8_t> stored = StoredCopy(c.bytes);
        std::vector<uint8_t> exact(stored);
        EXPECT_FALSE(RedMouth::CheckTemplate(exact.data(), exact.size()));
        CBaseWarp warp;
        warp.Initilize(kW, kH, true);
        RedMouth mouth;
        mouth.InitMouth(&warp, kW, kH);
        EXPECT_FALSE(mouth.LoadMouthTemplateFromBuffer(exact.data(), exact.size(), 1));
        EXPECT_FALSE(mouth.loaded());
        std::vector<unsigned char> frame = FlatFrame(), before = frame;
        CGLobalLightShift light;
        const auto m = Mouth(0.2f);
        mouth.DoMouthBeauty_RedLipNew(frame.data(), kW, kH, m.data(), 1024, &light);
        EXPECT_EQ(frame, before);
    }
    const std::vector<uint8_t> stored = StoredCopy(goodBytes);
    EXPECT_TRUE(RedMouth::CheckTemplate(stored.data(), stored.size()));
    EXPECT_FALSE(RedMouth::CheckTemplate(nullptr, stored.size()));
}

TEST(RedMouthTemplate, OddSizesLoadAndDrawInsideThePicture) {
    for (auto [w, h] : {std::pair{5, 3}, std::pair{7, 2}, std::pair{2, 5}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        LipsTemplate t = MakeLipsTemplate(w, h, 40, 220, 90, 255, true);
        LipsStage s(t, 1);
        EXPECT_EQ(s.mouth.picture().size(), static_cast<size_t>(w * h * 3 / 2));
        std::vector<unsigned char> frame = FlatFrame();
        s.Draw(frame, Mouth(0.2f), 1024);  // under ASan: no read past the exact-size picture
    }
}

TEST(RedMouthTemplate, ChromaOrderOneSwapsEveryPairOnceFromTheStoredBytes) {
    LipsTemplate t = RedLips();
    for (size_t i = static_cast<size_t>(t.w) * t.h, k = 0; i < t.picture.size(); i += 2, ++k)
        t.picture[i] = static_cast<uint8_t>(k), t.picture[i + 1] = static_cast<uint8_t>(200 - k);
    const std::vector<uint8_t> stored = StoredCopy(WriteLipsTemplate(t));
    const std::vector<uint8_t> storedBefore = stored;
    RedMouth mouth;
    for (int order : {1, 2, 1}) {
        ASSERT_TRUE(mouth.LoadMouthTemplateFromBuffer(stored.data(), stored.size(), order));
        const auto& p = mouth.picture();
        for (size_t i = static_cast<size_t>(t.w) * t.h; i < p.size(); i += 2) {
            ASSERT_EQ(p[i], t.picture[i + 1]);
            ASSERT_EQ(p[i + 1], t.picture[i]);
        }
    }
    EXPECT_EQ(stored, storedBefore);
    ASSERT_TRUE(mouth.LoadMouthTemplateFromBuffer(stored.data(), stored.size(), 0));
    EXPECT_TRUE(std::equal(t.picture.begin(), t.picture.end(), mouth.picture().begin()));
}

TEST(RedMouthMesh, GapJustUnderFivePercentIsClosedAndUsesTheClosedMouth) {
    // Open mask everywhere, closed mask empty: only the open mouth can draw.
    LipsTemplate t = RedLips();
    std::fill(t.closedMask.begin(), t.closedMask.end(), 0);
    struct Case {
        float gap;
        bool closed;
    };
    for (const Case c : {Case{0.049f, true}, Case{0.0f, true}, Case{0.08f, false}}) {
        SCOPED_TRACE(c.gap);
        const auto m = Mouth(c.gap);
        MkPt mesh[52];
        EXPECT_EQ(RedMouth::AdjustMouthCountourPt(m.data(), 1.3f, 0.05f, kW, kH, mesh), c.closed);
        if (c.closed) {
            for (int k = 20; k < 34; k += 2) EXPECT_EQ(mesh[k].y, mesh[k + 1].y);
        }
        LipsStage s(t);
        std::vector<unsigned char> frame = FlatFrame(), before = frame;
        s.Draw(frame, m, 1024);
        EXPECT_EQ(s.mouth.lastClosed(), c.closed);
        EXPECT_EQ(frame == before, c.closed);
    }
}

TEST(RedMouthDraw, ChangesOnlyTheWorkRectangleAndKeepsTheFaceLumaUnderTheLips) {
    LipsStage s(RedLips());
    std::vector<unsigned char> frame = FlatFrame(), before = frame;
    const auto m = Mouth(0.2f);
    const auto mCopy = m;
    s.Draw(frame, m, 1024);
    EXPECT_EQ(std::memcmp(m.data(), mCopy.data(), sizeof m), 0);
    int left, top, rw, rh;
    s.mouth.lastRect(left, top, rw, rh);
    ASSERT_GT(rw, 0);
    ASSERT_EQ(rw % 4, 0);
    ASSERT_EQ(rh % 4, 0);
    int changed = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const size_t i = static_cast<size_t>(y) * kW + x;
            const bool inside = x >= left && x < left + rw && y >= top && y < top + rh;
            if (frame[i] != before[i]) {
                ++changed;
                EXPECT_TRUE(inside) << x << "," << y;
            }
            // The light switch is off: the lips keep the face's luma (the 253/256 smoothing
            // kernel darkens by a few levels), not the template's 40.
            EXPECT_GE(frame[i], kFaceY - 6);
        }
    EXPECT_GT(changed, 0);
    for (int j = 0; j < kH / 2; ++j)
        for (int k = 0; k < kW / 2; ++k) {
            const size_t i = static_cast<size_t>(kW) * kH + static_cast<size_t>(j) * kW + 2 * k;
            // A pair belongs to the rectangle when its 2 x 2 block overlaps it.
            const bool inside = 2 * k + 1 >= left && 2 * k < left + rw && 2 * j + 1 >= top && 2 * j < top + rh;
            if (frame[i] != before[i] || frame[i + 1] != before[i + 1]) {
                EXPECT_TRUE(inside) << k << "," << j;
            }
        }
    // In the middle of the lower lip the chroma carries the template's colour (V 220, U 90; V
    // first), while the open mouth between the lips keeps the face's.
    const size_t c = static_cast<size_t>(kW) * kH + static_cast<size_t>(80 / 2) * kW + 80;
    EXPECT_GT(frame[c], kFaceV + 40);
    EXPECT_LT(frame[c + 1], kFaceU - 10);
    const size_t gap = static_cast<size_t>(kW) * kH + static_cast<size_t>(70 / 2) * kW + 80;
    EXPECT_EQ(frame[gap], kFaceV);
}

TEST(RedMouthDraw, LightSwitchBrightensAndSaturatesOnlyUnderTheMask) {
    LipsStage off(RedLips()), on(RedLips());
    on.mouth.DoEnhanceLight(true, 30, 100, 10);
    std::vector<unsigned char> a = FlatFrame(), b = FlatFrame();
    const auto m = Mouth(0.2f);
    off.Draw(a, m, 1024);
    on.Draw(b, m, 1024);
    // Middle of the lower lip: Light(30, 100) maps the face's 150 to 202 before smoothing,
    // blending and the saturation step, which leave it well above the face's own.
    const size_t lip = static_cast<size_t>(80) * kW + 80;
    EXPECT_LT(a[lip], kFaceY);
    EXPECT_GT(b[lip], kFaceY + 15);
    // Pixels the mask leaves alone stay bit-identical, light switch or not (the saturation step
    // converts to BGR and back, which alone would move them).
    const std::vector<unsigned char> flat = FlatFrame();
    for (size_t i = 0; i < flat.size(); ++i)
        if (a[i] == flat[i] && b[i] != flat[i]) {
            const size_t y = i < static_cast<size_t>(kW) * kH ? i / kW : 2 * ((i - kW * kH) / kW);
            const size_t x = i < static_cast<size_t>(kW) * kH ? i % kW : (i - kW * kH) % kW;
            ADD_FAILURE() << "changed only with the light switch at " << x << "," << y;
            break;
        }
}

TEST(RedMouthDraw, ZeroAlphaKeepsTheFrameAndWeightsAreLimited) {
    const auto m = Mouth(0.2f);
    {
        LipsStage s(RedLips());
        std::vector<unsigned char> frame = FlatFrame(), before = frame;
        s.Draw(frame, m, 0);
        EXPECT_EQ(frame, before);
        s.Draw(frame, m, -500);
        EXPECT_EQ(frame, before);
    }
    {
        LipsStage s(MakeLipsTemplate(40, 24, 40, 220, 90, 0, true));  // masks of 0
        std::vector<unsigned char> frame = FlatFrame(), before = frame;
        s.Draw(frame, m, 1024);
        EXPECT_EQ(frame, before);
    }
    {
        // Weight far above 1024 draws as 1024 (no byte overflow in the blend).
        LipsStage s(RedLips());
        std::vector<unsigned char> full = FlatFrame(), over = FlatFrame();
        s.Draw(full, m, 1024);
        s.Draw(over, m, 1 << 20);
        EXPECT_EQ(full, over);
    }
}

TEST(RedMouthDraw, DegenerateAndBorderMouthsStayInsideTheFrame) {
    LipsStage s(RedLips());
    std::array<MkPt, 34> zero{};
    std::vector<unsigned char> frame = FlatFrame(), before = frame;
    s.Draw(frame, zero, 1024);
    EXPECT_EQ(frame, before);
    for (float bad : {std::nanf(""), INFINITY, 3e38f}) {
        auto m = Mouth(0.2f);
        m[5].x = bad;
        s.Draw(frame, m, 1024);
        EXPECT_EQ(frame, before);
    }
    // Mouths over each border: clamped into the frame, drawn without touching memory outside.
    for (MkPt c : {MkPt{5, 60}, MkPt{155, 60}, MkPt{80, 2}, MkPt{80, 118}, MkPt{-40, -40}}) {
        frame = FlatFrame();
        s.Draw(frame, Mouth(0.2f, c.x, c.y), 1024);
        int left, top, rw, rh;
        s.mouth.lastRect(left, top, rw, rh);
        EXPECT_GE(left, 0);
        EXPECT_GE(top, 0);
        EXPECT_LE(left + rw, kW);
        EXPECT_LE(top + rh, kH);
    }
}

TEST(RedMouthDraw, LargerFrameAfterInitialisationDrawsAsAFreshStage) {
    // Initialised for a small frame, then used on a larger one (the engine's size change): the
    // result matches a stage initialised for the larger frame.
    const LipsTemplate t = RedLips();
    LipsStage small(t, 0, 32, 32), large(t, 0, kW, kH);
    std::vector<unsigned char> a = FlatFrame(), b = FlatFrame();
    small.Draw(a, Mouth(0.2f), 900);
    large.Draw(b, Mouth(0.2f), 900);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, FlatFrame());
}

TEST(RedMouthDirect, DrawsTheLipTrianglesThroughTheSharedWarp) {
    const auto m = Mouth(0.2f);
    float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
    for (const MkPt& p : m) minX = std::min(minX, p.x), maxX = std::max(maxX, p.x), minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    LipsStage s(RedLips(false));
    std::vector<unsigned char> frame = FlatFrame(), before = frame;
    s.mouth.DoMouthBeauty_RedLip(frame.data(), kW, kH, m.data(), 1024, &s.light);
    int changed = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            if (frame[static_cast<size_t>(y) * kW + x] != before[static_cast<size_t>(y) * kW + x]) {
                ++changed;
                EXPECT_TRUE(x >= minX - 1 && x <= maxX + 1 && y >= minY - 1 && y <= maxY + 1) << x << "," << y;
            }
    EXPECT_GT(changed, 100);
    // The direct form carries the template's luma (40) onto the lower lip.
    EXPECT_LT(frame[static_cast<size_t>(80) * kW + 80], 100);
    // Zero weight, a warp sized for another frame, and touching lips with an empty closed mask
    // leave the frame alone.
    std::vector<unsigned char> f = FlatFrame();
    s.mouth.DoMouthBeauty_RedLip(f.data(), kW, kH, m.data(), 0, &s.light);
    EXPECT_EQ(f, before);
    LipsStage other(RedLips(), 0, 64, 64);
    other.warp.Initilize(64, 64, true);
    other.mouth.DoMouthBeauty_RedLip(f.data(), kW, kH, m.data(), 1024, &other.light);
    EXPECT_EQ(f, before);
    LipsTemplate t = RedLips();
    std::fill(t.closedMask.begin(), t.closedMask.end(), 0);
    LipsStage closed(t);
    closed.mouth.DoMouthBeauty_RedLip(f.data(), kW, kH, Mouth(0.01f).data(), 1024, &closed.light);
    EXPECT_TRUE(closed.mouth.lastClosed());
    EXPECT_EQ(f, before);
    float cx, cy, r0, k;
    bool touch;
    POINT_2D ip[34];
    for (int i = 0; i < 34; ++i) ip[i] = POINT_2D{static_cast<int>(m[i].x), static_cast<int>(m[i].y)};
    RedMouth::CalCurWeightPara(ip, cx, cy, r0, k, touch);
    EXPECT_NEAR(cx, 80, 1.5f);
    EXPECT_GT(k, 0.0f);
    EXPECT_FALSE(touch);
}

TEST(RedMouthTables, KernelLightAndSaturation) {
    EXPECT_EQ(RedMouth().maskKernel().size(), 0u);
    CBaseWarp warp;
    RedMouth m;
    m.InitMouth(&warp, 8, 8);
    EXPECT_EQ(m.maskKernel(), (std::vector<unsigned char>{69, 115, 69}));
    unsigned char t[256];
    RedMouth::Light(30, 100, t);
    EXPECT_EQ(t[128], 158);
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[200], 255);
    RedMouth::Saturate(10, t);
    EXPECT_EQ(t[128], 128);
    EXPECT_EQ(t[228], 238);
    EXPECT_EQ(t[0], 0);
}

}  // namespace red_mouth_tests
}  // namespace
