// Eye-shadow stage: template checks against every field and section, chroma order and colours at
// load, layered templates, the closed-eye point adjustment, mirror symmetry of the two eyes, the
// caller's record left alone, weights and degenerate eyes.
#include "face/makeup/EyeShadow.h"
#include "face/makeup/GlobalLightShift.h"
#include "support/MakeupTemplatesB.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {
namespace eye_shadow_tests {

using namespace mivora::test::face;

// The 160 x 120 frame holds 19200 luma bytes followed by 9600 chroma bytes, and the tests find the
// chroma start with kW * kH.
constexpr int kW = 160, kH = 120;
constexpr int kFaceY = 150, kFaceV = 150, kFaceU = 110;
// The mirror axis is 79.5, halfway between columns 79 and 80, so column x mirrors to 159 - x and
// no column lies on the axis itself.
constexpr float kAxis = (kW - 1) / 2.0f;

// Every byte is first set to the luma value, then the part after w * h is overwritten in V, U
// pairs. The loop writes two bytes per step, so the chroma part must have an even length, as the
// default 9600 has.
std::vector<unsigned char> FlatFrame(int w = kW, int h = kH) {
    std::vector<unsigned char> f(static_cast<size_t>(w) * h * 3 / 2, kFaceY);
    for (size_t i = static_cast<size_t>(w) * h; i < f.size(); i += 2) f[i] = kFaceV, f[i + 1] = kFaceU;
    return f;
}

// The default eye centre at x 55 is left of the axis, and its mirror position is 159 - 55 = 104. A
// halfHeight of 0 gives the closed eye that several drawing tests need.
Zelko_FL51PT_FACE_RESULT Face(float halfHeight = 5, float cx = 55, float cy = 60) {
    Zelko_FL51PT_FACE_RESULT r;
    FillMakeupFace(r, EyeContour(cx, cy, 15, halfHeight), kAxis, MouthContour(80, 95, 20, 5, 6, 14, 2));
    return r;
}

// The picture is 64 * 40 * 3 / 2 = 3840 bytes with chroma starting at 2560. The mask value is the
// template's alpha: 255 for full strength, 0 for a shadow that must leave no trace.
ShadowTemplate Shadow(uint8_t mask = 255) { return MakeShadowTemplate(64, 40, 60, 170, 100, mask); }

// Bundles a loaded stage with a light-shift object on which no face has been measured. The members
// are set up in the order the drawing tests rely on: Initialize, then SetTemplateData, then any
// number of Draw calls.
struct ShadowStage {
    CEyeShadow shadow;
    CGLobalLightShift light;
    // The size given here reaches only Initialize. Draw takes its own size, so a test can
    // initialise for one frame size and draw on another.
    explicit ShadowStage(const ShadowTemplate& t, int chromaOrder = 0, const unsigned int* colours = nullptr,
                         int w = kW, int h = kH) {
        shadow.Initialize(w, h);
        // This buffer is destroyed when the constructor returns, so later Draw calls can work only
        // from what the stage itself has kept.
        const std::vector<uint8_t> stored = StoredCopy(WriteShadowTemplate(t));
        // EXPECT is needed here because the fatal ASSERT macros return from the function and
        // cannot be used in a constructor.
        EXPECT_EQ(shadow.SetTemplateData(stored.data(), stored.size(), chromaOrder, colours, 0), 1);
    }
    void Draw(std::vector<unsigned char>& frame, const Zelko_FL51PT_FACE_RESULT& face, float weight, int w = kW,
              int h = kH) {
        shadow.AddEyeShadow(frame.data(), w, h, face.organContour, weight, &light);
    }
};

TEST(EyeShadowTemplate, MalformedTemplatesAreRefusedAndDrawNothing) {
    const ShadowTemplate good = Shadow();
    ShadowTemplate layered = Shadow();
    MakeLayered(layered, {{200, 50, 50, 255}, {20, 20, 200, 128}});
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    // Edits a copy, so both base templates stay intact for the later cases and for the acceptance
    // check at the end. Each case differs from a valid template by its own edit alone.
    auto with = [&](const char* name, const ShadowTemplate& base, auto edit) {
        ShadowTemplate t = base;
        edit(t);
        cases.push_back({name, WriteShadowTemplate(t)});
    };
    with("w 1", good, [](ShadowTemplate& t) { t.w = 1; });
    with("h 0", good, [](ShadowTemplate& t) { t.h = 0; });
    // With h 40 the product 2^30 * 40 is a multiple of 2^32, so a 32-bit size calculation would
    // wrap to 0 and let this width pass as tiny.
    with("w huge", good, [](ShadowTemplate& t) { t.w = 1 << 30; });
    // One byte short of the 3840 that a 64 x 40 picture needs; the m case below is likewise one
    // short of the 2560 mask bytes.
    with("n below w*h*3/2", good, [](ShadowTemplate& t) { t.n = 64 * 40 * 3 / 2 - 1; });
    with("n negative", good, [](ShadowTemplate& t) { t.n = -4; });
    with("n past the end", good, [](ShadowTemplate& t) { t.n = 1 << 24; });
    with("m below w*h", good, [](ShadowTemplate& t) { t.m = 64 * 40 - 1; });
    // The triangle list is replaced by a single triangle with indices below 15, so the point count
    // is the only thing left to refuse.
    with("P 15", good, [](ShadowTemplate& t) { t.P = 15, t.points.resize(15), t.triangles = {{0, 1, 2}}; });
    with("P 65", good, [](ShadowTemplate& t) { t.points.resize(65, MkPt{1, 1}); });
    // The point count itself is the first invalid index, which catches a check written with <=
    // instead of <.
    with("index P", good, [](ShadowTemplate& t) { t.triangles[3][1] = static_cast<int32_t>(t.points.size()); });
    with("index negative", good, [](ShadowTemplate& t) { t.triangles[0][2] = -1; });
    with("T negative", good, [](ShadowTemplate& t) { t.T = -1; });
    with("T past the end", good, [](ShadowTemplate& t) { t.T = 0x7FFFFFFF; });
    with("NaN point", good, [](ShadowTemplate& t) { t.points[20].y = std::nanf(""); });
    // Unlike the NaN case this value is finite, so a test for finiteness alone would accept it; a
    // range limit is needed too.
    with("far point", good, [](ShadowTemplate& t) { t.points[2].x = 1e30f; });
    with("mode 3", good, [](ShadowTemplate& t) { t.mode = 3; });
    with("mode 0", good, [](ShadowTemplate& t) { t.mode = 0; });
    with("L 0", layered, [](ShadowTemplate& t) { t.L = 0; });
    with("L 21", layered, [](ShadowTemplate& t) { t.L = 21; });
    with("lw 1", layered, [](ShadowTemplate& t) { t.lw = 1; });
    with("lh huge", layered, [](ShadowTemplate& t) { t.lh = 1 << 29; });
    with("layer larger than the picture", layered, [](ShadowTemplate& t) { t.lw = t.w + 2; });
    // The size fields are valid, but only two layers were made, so the data ends before the third.
    with("layers short of L", layered, [](ShadowTemplate& t) { t.L = 3; });
    for (const ShadowTemplate* base : std::initializer_list<const ShadowTemplate*>{&good, &layered}) {
        const std::vector<uint8_t> bytes = WriteShadowTemplate(*base);
        // Each cut ends two bytes past a section offset, in the middle of whatever starts there,
        // so the reader must check the remaining length before each section rather than once.
        for (size_t cut : ShadowSections(*base))
            cases.push_back({"cut at " + std::to_string(cut + 2), std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(cut + 2))});
        cases.push_back({"last byte missing", std::vector<uint8_t>(bytes.begin(), bytes.end() - 1)});
    }
    {
        // Gain without the limit.
        std::vector<uint8_t> bytes = WriteShadowTemplate(good);
        // Keeping four bytes from this offset leaves the gain and drops the limit. The two are
        // optional only as a pair: a template without both loads with defaults, one with the gain
        // alone is refused.
        const size_t gainAt = ShadowSections(good)[9];
        cases.push_back({"gain alone", std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(gainAt + 4))});
        // The cut case above took its own copy, so this edit is made on a complete template and
        // only the type is wrong.
        bytes[12] = 0;
        cases.push_back({"type 0", bytes});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> stored = StoredCopy(c.bytes);
        EXPECT_FALSE(CEyeShadow::CheckTemplate(stored.data(), stored.size()));
        CEyeShadow shadow;
        shadow.Initialize(kW, kH);
        // The result 0 has to agree with CheckTemplate, and the stage must then survive a draw at
        // full weight without touching the frame, since callers may draw after a failed load.
        EXPECT_EQ(shadow.SetTemplateData(stored.data(), stored.size(), 1, nullptr, 0), 0);
        std::vector<unsigned char> frame = FlatFrame(), before = frame;
        CGLobalLightShift light;
        const auto face = Face();
        shadow.AddEyeShadow(frame.data(), kW, kH, face.organContour, 1.0f, &light);
        EXPECT_EQ(frame, before);
    }
    // Both unedited bases must pass; otherwise a check that refused everything would satisfy all
    // the cases above.
    for (const ShadowTemplate* ok : std::initializer_list<const ShadowTemplate*>{&good, &layered}) {
        const std::vector<uint8_t> stored = StoredCopy(WriteShadowTemplate(*ok));
        EXPECT_TRUE(CEyeShadow::CheckTemplate(stored.data(), stored.size()));
    }
}

TEST(EyeShadowTemplate, OptionalSectionsAndChromaOrder) {
    ShadowTemplate t = Shadow();
    // Gives each chroma pair two different known values, 170 then 100, so a swap shows in the
    // first pair.
    for (size_t i = static_cast<size_t>(t.w) * t.h; i < t.picture.size(); i += 2) t.picture[i] = 170, t.picture[i + 1] = 100;
    struct Case {
        bool gain, layers;
        int order;
        int expectGain;
        bool swapped;
    };
    t.gain = 30, t.limit = 3;
    // Without the optional section the gain falls back to 40 and the limit to 5; with it the
    // stored 30 and 3 are used. Order 0 keeps the pairs as stored, while both 1 and 2 swap them.
    for (const Case c : {Case{false, false, 1, 40, true}, Case{true, false, 0, 30, false}, Case{true, true, 2, 30, true},
                         Case{true, true, 0, 30, false}}) {
        SCOPED_TRACE(testing::Message() << c.gain << c.layers << c.order);
        ShadowTemplate v = t;
        v.withGain = c.gain, v.withLayers = c.layers;
        const std::vector<uint8_t> stored = StoredCopy(WriteShadowTemplate(v));
        CEyeShadow s;
        // Initialize is not called here: loading a template must not depend on it.
        ASSERT_EQ(s.SetTemplateData(stored.data(), stored.size(), c.order, nullptr, 0), 1);
        EXPECT_EQ(s.opennessGain(), c.expectGain);
        EXPECT_EQ(s.adjustmentLimit(), c.gain ? 3 : 5);
        const auto& p = s.leftTemplate().picture;
        const size_t uv = static_cast<size_t>(t.w) * t.h;
        EXPECT_EQ(p[uv], c.swapped ? 100 : 170);
        EXPECT_EQ(p[uv + 1], c.swapped ? 170 : 100);
    }
}

TEST(EyeShadowTemplate, OddAndTinySizesDrawInsideThePicture) {
    // Exactly sized copies under ASan: mirroring, the warp and the blend read nothing past them.
    for (auto [w, h] : {std::pair{5, 3}, std::pair{7, 2}, std::pair{2, 5}, std::pair{33, 17}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        ShadowStage st(MakeShadowTemplate(w, h, 60, 170, 100, 255), 1);
        // The size is computed in integers and rounds down: 5 x 3 gives 45 / 2 = 22 bytes and 33 x
        // 17 gives 841, so the chroma of an odd-sized template does not fill complete rows.
        EXPECT_EQ(st.shadow.leftTemplate().picture.size(), static_cast<size_t>(w * h * 3 / 2));
        std::vector<unsigned char> frame = FlatFrame();
        st.Draw(frame, Face(), 1.0f);
        // A half height of 0 also sends these tiny templates through the closed-eye case.
        st.Draw(frame, Face(0), 1.0f);
    }
}

TEST(EyeShadowTemplate, ColoursRecolourUnlessAllOnes) {
    const ShadowTemplate t = Shadow();
    unsigned int colours[20];
    std::fill(std::begin(colours), std::end(colours), 0xFFFFFFFFu);
    // The second value differs from all ones in the top byte only and the third in the lowest bit
    // only. Both must recolour, so the whole 32-bit word has to be compared, not just its colour
    // bytes or its top byte.
    for (unsigned int c : {0xFFFFFFFFu, 0xFEFFFFFFu, 0xFFFFFFFEu, 0x00FF0000u}) {
        SCOPED_TRACE(testing::Message() << std::hex << c);
        colours[0] = c;
        const std::vector<uint8_t> stored = StoredCopy(WriteShadowTemplate(t));
        CEyeShadow s;
        ASSERT_EQ(s.SetTemplateData(stored.data(), stored.size(), 0, colours, 1), 1);
        const bool same = std::equal(t.picture.begin(), t.picture.end(), s.leftTemplate().picture.begin());
        EXPECT_EQ(same, c == 0xFFFFFFFFu);
    }
}

TEST(EyeShadowTemplate, LayersComposeWithTheirOwnColours) {
    ShadowTemplate t = Shadow();
    // The entries run blue, green, red, alpha.
    MakeLayered(t, {{0, 0, 255, 255}, {255, 0, 0, 0}});  // opaque red, then a transparent blue layer
    unsigned int colours[20];
    std::fill(std::begin(colours), std::end(colours), 0xFFFFFFFFu);
    const std::vector<uint8_t> stored = StoredCopy(WriteShadowTemplate(t));
    CEyeShadow s;
    ASSERT_EQ(s.SetTemplateData(stored.data(), stored.size(), 0, colours, 7), 1);
    EXPECT_EQ(s.layerCount(), 2);
    const auto& red = s.leftTemplate();
    // The opaque bottom layer sets the mask to 255, and the transparent one above it must not
    // lower it.
    EXPECT_EQ(red.mask[0], 255);
    // Red in V-first chroma: V high, U low.
    const size_t uv = static_cast<size_t>(red.width) * red.height;
    EXPECT_GT(red.picture[uv], 200);
    EXPECT_LT(red.picture[uv + 1], 110);
    // Colour 0 of the record turns layer 0 green; colours past the layer count change nothing.
    colours[0] = 0x0000FF00u;
    // The template has two layers, so entry 5 belongs to none of them and must be ignored.
    colours[5] = 0x00123456u;
    CEyeShadow g;
    ASSERT_EQ(g.SetTemplateData(stored.data(), stored.size(), 0, colours, 0), 1);
    // Pure green has both chroma values far below the neutral 128, whereas red had a high V, so
    // this tells the two colours apart.
    EXPECT_LT(g.leftTemplate().picture[uv], 100);
    EXPECT_LT(g.leftTemplate().picture[uv + 1], 100);
    // Recolouring and composing must work on the stage's own data, leaving the caller's stored
    // bytes usable for another load.
    EXPECT_EQ(stored, StoredCopy(WriteShadowTemplate(t)));
}

TEST(EyeShadowMesh, ClosedEyeMovesFactorOnePointsOnePixelAndKeepsTheLowOnes) {
    CEyeShadow s;
    const std::vector<uint8_t> stored = StoredCopy(WriteShadowTemplate(Shadow()));
    ASSERT_EQ(s.SetTemplateData(stored.data(), stored.size(), 0, nullptr, 0), 1);
    // Integer contour points around (20, 12).
    MkPt pts[16];
    for (int i = 0; i < 16; ++i) {
        const float a = 6.2831853f * i / 16;
        // Since y grows downward, index 4 is the lowest point at (20, 17) and index 12 the highest
        // at (20, 7).
        pts[i] = MkPt{std::round(20 + 12 * std::cos(a)), std::round(12 + 5 * std::sin(a))};
    }
    // Entries below 1 mark the points that must stay exactly in place: 4, 6, 8, 9, 12 and 13. The
    // others must move.
    const float factor[16] = {1.2f, 1.6f, 1.0f, 1.0f, 0.8f, 1.6f, 0.8f, 1.6f, 0.8f, 0.8f, 1.4f, 1.7f, 0.8f, 0.8f, 1.4f, 1.7f};
    MkPt centre{0, 0};
    for (const MkPt& p : pts) centre.x += p.x / 16, centre.y += p.y / 16;
    // An openness of 0.06 must count as closed just as 0 does.
    for (float openness : {0.0f, 0.06f}) {
        MkPt moved[16];
        std::copy(pts, pts + 16, moved);
        s.FineAdjustmentPoints(moved, openness);
        for (int i = 0; i < 16; ++i) {
            SCOPED_TRACE(i);
            if (factor[i] < 1.0f) {
                EXPECT_EQ(moved[i].x, pts[i].x);
                EXPECT_EQ(moved[i].y, pts[i].y);
                continue;
            }
            const float step = std::hypot(moved[i].x - pts[i].x, moved[i].y - pts[i].y);
            EXPECT_GT(step, 0.0f);
            // A move of one pixel along both axes has length 1.414, so 1.5 admits it and rules out
            // a two-pixel step.
            EXPECT_LE(step, 1.5f);
            EXPECT_LT(std::hypot(moved[i].x - centre.x, moved[i].y - centre.y),
                      std::hypot(pts[i].x - centre.x, pts[i].y - centre.y));
        }
    }
}

TEST(EyeShadowDraw, SymmetricFaceGivesMirroredShadowAndTheRecordStays) {
    ShadowStage st(Shadow());
    std::vector<unsigned char> frame = FlatFrame(), before = frame;
    const Zelko_FL51PT_FACE_RESULT face = Face();
    Zelko_FL51PT_FACE_RESULT copy = face;
    st.Draw(frame, face, 1.0f);
    EXPECT_EQ(std::memcmp(&face, &copy, sizeof face), 0);
    int changedLeft = 0, changedRight = 0, worst = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const int a = frame[static_cast<size_t>(y) * kW + x], b = frame[static_cast<size_t>(y) * kW + (kW - 1 - x)];
            // Small differences come from rounding in the two separate warps, so up to 2 levels
            // are accepted. The minimum counts below make sure that both halves were drawn at all.
            worst = std::max(worst, std::abs(a - b));
            if (a != kFaceY) (x < kW / 2 ? changedLeft : changedRight)++;
        }
    EXPECT_GT(changedLeft, 50);
    EXPECT_GT(changedRight, 50);
    EXPECT_LE(worst, 2);
    // The shadow darkens above the eyes, toward the template's luma 60.
    int darkest = 255;
    // Column 55 runs through the eye centre. The eye spans y 55 to 65, so rows 40 to 55 cover the
    // skin above it down to the upper lid.
    for (int y = 40; y < 56; ++y) darkest = std::min<int>(darkest, frame[static_cast<size_t>(y) * kW + 55]);
    EXPECT_LT(darkest, kFaceY - 40);
}

TEST(EyeShadowDraw, ChromaLandsInTheFramesOrder) {
    // Template chroma V 170, U 100 (stored V first); frame chroma neutral. An NV12 frame (order 1)
    // gets U in the first byte of each pair, an NV21 frame (order 0) V.
    for (int order : {0, 1}) {
        SCOPED_TRACE(order);
        ShadowStage st(Shadow(), order);
        // With neutral chroma the direction of the change identifies the byte: V is pulled up
        // toward 170 and U down toward 100.
        std::vector<unsigned char> frame(static_cast<size_t>(kW) * kH * 3 / 2, 128);
        std::fill(frame.begin(), frame.begin() + kW * kH, kFaceY);
        st.Draw(frame, Face(), 1.0f);
        int best = 0, first = 128, second = 128;
        for (size_t i = static_cast<size_t>(kW) * kH; i < frame.size(); i += 2) {
            const int moved = std::abs(frame[i] - 128) + std::abs(frame[i + 1] - 128);
            // Keeps the pair that moved furthest, where the shadow is strongest. A full blend
            // would move it by 42 + 28 = 70, and the threshold of 25 leaves room for a softer one.
            if (moved > best) best = moved, first = frame[i], second = frame[i + 1];
        }
        ASSERT_GT(best, 25);
        EXPECT_EQ(first > 128, order == 0);   // V (170) first in NV21
        EXPECT_EQ(second > 128, order == 1);  // V second in NV12
    }
}

TEST(EyeShadowDraw, ZeroAlphaKeepsTheFrameAndWeightsAreLimited) {
    const Zelko_FL51PT_FACE_RESULT face = Face();
    {
        ShadowStage st(Shadow());
        std::vector<unsigned char> frame = FlatFrame(), before = frame;
        // NaN fails every ordered comparison, so a guard written only as weight <= 0 would let it
        // through.
        for (float w : {0.0f, -1.0f, std::nanf("")}) st.Draw(frame, face, w);
        EXPECT_EQ(frame, before);
        std::vector<unsigned char> one = FlatFrame(), over = FlatFrame();
        st.Draw(one, face, 1.0f);
        // A weight above 1 must act exactly as 1, or the blend would overshoot the template's
        // colour.
        st.Draw(over, face, 7.5f);
        EXPECT_EQ(one, over);
    }
    {
        ShadowStage st(Shadow(0));
        std::vector<unsigned char> frame = FlatFrame(), before = frame;
        st.Draw(frame, face, 1.0f);
        EXPECT_EQ(frame, before);
    }
}

TEST(EyeShadowDraw, DegenerateAndBorderEyes) {
    ShadowStage st(Shadow());
    Zelko_FL51PT_FACE_RESULT zero;
    // All contour points then coincide at the origin, an eye without width or height.
    std::memset(&zero, 0, sizeof zero);
    std::vector<unsigned char> frame = FlatFrame(), before = frame;
    st.Draw(frame, zero, 1.0f);
    EXPECT_EQ(frame, before);
    // 3e38 is finite but close to the float maximum of about 3.4e38, so sums or squares of it
    // become infinite later in the calculation.
    for (float bad : {std::nanf(""), INFINITY, 3e38f}) {
        Zelko_FL51PT_FACE_RESULT broken = Face();
        broken.organContour[4].y = bad;
        broken.organContour[32 + 9].x = bad;
        // The frame is reused between rounds, which works because each round has to leave it equal
        // to the untouched copy.
        st.Draw(frame, broken, 1.0f);
        EXPECT_EQ(frame, before);
    }
    // Eyes over the borders: drawn inside the frame only (ASan watches the rest).
    for (MkPt c : {MkPt{3, 60}, MkPt{55, 2}, MkPt{55, 118}, MkPt{-30, -30}, MkPt{300, 500}}) {
        frame = FlatFrame();
        st.Draw(frame, Face(5, c.x, c.y), 1.0f);
    }
    // A closed eye still draws (with the adjusted template mesh).
    frame = FlatFrame();
    st.Draw(frame, Face(0), 1.0f);
    EXPECT_NE(frame, before);
}

TEST(EyeShadowDraw, ExtremeGainAndLimitStayDefined) {
    // Under UBSan: a gain and limit at the int32 extremes move the contour by a bounded amount.
    for (auto [gain, limit] : {std::pair{INT32_MAX, INT32_MAX}, std::pair{INT32_MIN, INT32_MIN}, std::pair{INT32_MAX, -7}}) {
        ShadowTemplate t = Shadow();
        t.gain = gain, t.limit = limit;
        ShadowStage st(t);
        std::vector<unsigned char> frame = FlatFrame();
        st.Draw(frame, Face(), 1.0f);
        st.Draw(frame, Face(0), 1.0f);
    }
}

TEST(EyeShadowDraw, LargerFrameAfterInitialisationDrawsAsAFreshStage) {
    // The first stage is initialised for 32 x 32 but draws on 160 x 120, so its working buffers
    // must follow the size passed with each draw.
    ShadowStage small(Shadow(), 0, nullptr, 32, 32), large(Shadow());
    std::vector<unsigned char> a = FlatFrame(), b = FlatFrame();
    small.Draw(a, Face(), 0.8f);
    large.Draw(b, Face(), 0.8f);
    EXPECT_EQ(a, b);
    // Without this, two stages that both drew nothing would pass the comparison above.
    EXPECT_NE(a, FlatFrame());
}

}  // namespace eye_shadow_tests
}  // namespace
