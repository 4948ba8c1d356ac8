// Iris stage: template checks over the stored copy, the radial profile (pupil and rim kept),
// lids, weights, mirroring and chroma order, on a mirror-symmetric synthetic face.
#include "face/makeup/GlobalLightShift.h"
#include "face/makeup/IrisBeauty.h"
#include "face/makeup/OrganPolygonFill.h"
#include "support/MakeupTemplatesA.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {
namespace iris_tests {

using namespace mivora::test::face;
using Pt = Zelko_FL51PT_KEY_POINT_2D;

constexpr int kW = 256, kH = 192;

// Draws both irises as the makeup engine does (eye 2 mirrored).
void DrawIrises(CIrisBeautyCls& iris, std::vector<uint8_t>& frame, const Zelko_FL51PT_FACE_RESULT& r, float weight,
                float radius) {
    CGLobalLightShift light;  // nothing measured: the template is used as it is
    iris.AccurateIrisBeautyFunc(frame.data(), kW, kH, r.organContour, r.irisCentre[0], radius, weight, false, &light);
    iris.AccurateIrisBeautyFunc(frame.data(), kW, kH, r.organContour + 32, r.irisCentre[1], radius, weight, true,
                                &light);
}

// A light-shift object that measured a face of flat luma `luma` (a 64 x 64 picture, the outline
// points around its middle).
void MeasureFlatLight(CGLobalLightShift& light, int luma) {
    std::vector<uint8_t> plane(64 * 64, static_cast<uint8_t>(luma));
    Zelko_FL51PT_KEY_POINT_2D landmarks[51]{}, projected[158]{};
    const int outline[9] = {42, 47, 45, 49, 44, 50, 46, 48, 43};
    for (int i = 0; i < 14; ++i) {
        const float a = 6.2831853f * i / 14.0f;
        const Zelko_FL51PT_KEY_POINT_2D p{32.0f + 20.0f * std::cos(a), 32.0f + 20.0f * std::sin(a)};
        if (i < 9) landmarks[outline[i]] = p;
        else projected[87 - (i - 9)] = p;
    }
    ASSERT_TRUE(light.CalFaceMeanLight(plane.data(), 64, 64, landmarks, projected));
}

CIrisBeautyCls& Loaded(CIrisBeautyCls& iris, const IrisTemplate& t, int swap = 1) {
    const auto stored = Stored(WriteIrisTemplate(t));
    EXPECT_TRUE(iris.LoadIrisTemplateFromBuffer(stored.data(), static_cast<int>(stored.size()), swap));
    return iris;
}

TEST(IrisStage, SquareRootTableAndFrameSampler) {
    CIrisBeautyCls iris;
    EXPECT_FLOAT_EQ(iris.Iris_SQRT(16.0f), 4.0f);
    EXPECT_FLOAT_EQ(iris.Iris_SQRT(70000.0f), 256.0f);
    EXPECT_FLOAT_EQ(iris.Iris_SQRT(-3.0f), 0.0f);
    EXPECT_FLOAT_EQ(iris.Iris_SQRT(20.0f), 4.0f + 4.0f / 9.0f);

    // 8 x 4 frame: luma 10 x column; chroma pairs (20 x pair column, 100 + 10 x chroma row).
    std::vector<uint8_t> f(8 * 4 * 3 / 2);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) f[y * 8 + x] = static_cast<uint8_t>(10 * x);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c) f[32 + r * 8 + 2 * c] = static_cast<uint8_t>(20 * c), f[32 + r * 8 + 2 * c + 1] = 100 + 10 * r;
    float out[3];
    CIrisBeautyCls::GetBilinearImagePixel_YUV(out, f.data(), 2.5f, 1.0f, 8, 4);
    EXPECT_FLOAT_EQ(out[0], 25.0f);
    EXPECT_FLOAT_EQ(out[1], 25.0f);  // chroma column 1.25
    EXPECT_FLOAT_EQ(out[2], 105.0f);  // chroma row 0.5
    CIrisBeautyCls::GetBilinearImagePixel_YUV(out, f.data(), 50.0f, 50.0f, 8, 4);  // clamped to the last samples
    EXPECT_FLOAT_EQ(out[0], 70.0f);
    EXPECT_FLOAT_EQ(out[1], 60.0f);
    EXPECT_FLOAT_EQ(out[2], 110.0f);
}

// The lid fill over a window equals the same window cut from a fill of the whole frame; a
// convex outline fills its inside rows from the rounded crossings.
TEST(IrisStage, LidFillOverAWindow) {
    using mivora::face::makeup::FillPolygonInWindow;
    using mivora::face::makeup::IntBox;
    SymmetricFace face = MakeSymmetricFace(kW, kH, 9.0f);
    Pt lid[16];
    for (int k = 0; k < 16; ++k) lid[k] = face.record.organContour[CIrisBeautyCls::kLidOrder[k]];
    std::vector<uint8_t> whole(static_cast<size_t>(kW) * kH, 0);
    FillPolygonInWindow(lid, 16, IntBox{0, 0, kW - 1, kH - 1}, whole.data(), 255);
    const IntBox box{70, 90, 95, 101};
    std::vector<uint8_t> part(26 * 12, 0);
    FillPolygonInWindow(lid, 16, box, part.data(), 255);
    for (int y = box.top; y <= box.bottom; ++y)
        for (int x = box.left; x <= box.right; ++x)
            ASSERT_EQ(part[(y - box.top) * 26 + (x - box.left)], whole[y * kW + x]) << x << "," << y;
    const Pt c = face.record.irisCentre[0];
    EXPECT_EQ(whole[static_cast<size_t>(c.y) * kW + static_cast<size_t>(c.x)], 255);
    EXPECT_EQ(whole[static_cast<size_t>(c.y - 11) * kW + static_cast<size_t>(c.x)], 0);  // above the upper lid
    EXPECT_EQ(whole[static_cast<size_t>(c.y + 9) * kW + static_cast<size_t>(c.x)], 0);   // below the lower lid
    EXPECT_EQ(whole[static_cast<size_t>(c.y) * kW + static_cast<size_t>(c.x) + 22], 0);  // beyond the corner
}

// Every section of the layout cut short, and sizes that cannot be drawn, are refused before
// anything is read: the stage then draws nothing. Buffers are exactly `length` long, so an
// over-read shows under ASan.
TEST(IrisStage, MalformedTemplatesAreRefusedAndDrawNothing) {
    const auto good = Stored(WriteIrisTemplate(MakeIrisTemplate()));
    const size_t picture = 36 + TemplatePictureBytes(16, 16);
    struct Case {
        const char* name;
        size_t length;
        int32_t w, h;
    };
    const Case cases[] = {
        {"empty", 0, 16, 16},
        {"header cut", 35, 16, 16},
        {"picture cut", picture - 1, 16, 16},
        {"alpha cut", good.size() - 1, 16, 16},
        {"width 1", good.size(), 1, 16},
        {"height 0", good.size(), 16, 0},
        {"negative width", good.size(), -16, 16},
        {"huge sizes", good.size(), 0x7fffffff, 0x7fffffff},
    };
    SymmetricFace face = MakeSymmetricFace(kW, kH, 12.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes(good.begin(), good.begin() + std::min(c.length, good.size()));
        if (bytes.size() >= 32) {
            std::memcpy(bytes.data() + 24, &c.w, 4);
            std::memcpy(bytes.data() + 28, &c.h, 4);
        }
        std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);  // nothing readable past length
        if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
        EXPECT_FALSE(CIrisBeautyCls::CheckTemplate(exact.get(), bytes.size()));
        CIrisBeautyCls iris;
        Loaded(iris, MakeIrisTemplate());
        EXPECT_FALSE(iris.LoadIrisTemplateFromBuffer(exact.get(), static_cast<int>(bytes.size()), 1));
        auto frame = face.frame;
        DrawIrises(iris, frame, face.record, 1.0f, face.record.irisRadius);
        EXPECT_EQ(frame, face.frame);
    }
    CIrisBeautyCls iris;
    EXPECT_FALSE(iris.LoadIrisTemplateFromBuffer(good.data(), -1, 0));
    EXPECT_FALSE(iris.LoadIrisTemplateFromBuffer(nullptr, 100, 0));
}

// Odd sizes: the last chroma row and pair are partial; nothing past the picture and alpha is read
// (the buffer ends exactly there).
TEST(IrisStage, OddSizedTemplateDrawsWithinItsBytes) {
    IrisTemplate t = MakeIrisTemplate();
    t.width = 7, t.height = 5, t.radius = 3, t.centreX = 3, t.centreY = 2;
    t.picture.assign(TemplatePictureBytes(7, 5), 90);
    t.alpha.assign(35, 255);
    const auto stored = Stored(WriteIrisTemplate(t));
    ASSERT_EQ(stored.size(), 36u + 52u + 35u);
    std::unique_ptr<uint8_t[]> exact(new uint8_t[stored.size()]);
    std::memcpy(exact.get(), stored.data(), stored.size());
    CIrisBeautyCls iris;
    ASSERT_TRUE(iris.LoadIrisTemplateFromBuffer(exact.get(), static_cast<int>(stored.size()), 1));
    exact.reset();  // the stage keeps its own copy
    SymmetricFace face = MakeSymmetricFace(kW, kH, 12.0f);
    auto frame = face.frame;
    DrawIrises(iris, frame, face.record, 1.0f, face.record.irisRadius);
    EXPECT_NE(frame, face.frame);
}

// The pupil (rho < 0.3 of the enlarged radius) and everything outside 1.2 R keep their pixels;
// the iris ring inside the lids takes the template.
TEST(IrisStage, PupilAndOutsideTheEnlargedCircleStayUnchanged) {
    CIrisBeautyCls iris;
    Loaded(iris, MakeIrisTemplate());
    SymmetricFace face = MakeSymmetricFace(kW, kH, 12.0f);
    auto frame = face.frame;
    DrawIrises(iris, frame, face.record, 1.0f, face.record.irisRadius);
    const float R = 1.2f * face.record.irisRadius;
    int ringChanged = 0;
    for (int e = 0; e < 2; ++e) {
        const Pt c = face.record.irisCentre[e];
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const float d = std::hypot(x - c.x, y - c.y);
                const size_t i = static_cast<size_t>(y) * kW + x;
                if (d < 0.29f * R || (d > R + 0.01f && std::hypot(x - face.record.irisCentre[1 - e].x, y - c.y) > R + 0.01f))
                    ASSERT_EQ(frame[i], face.frame[i]) << x << "," << y;
                else if (d > 0.55f * R && d < 0.9f * R)
                    ringChanged += frame[i] != face.frame[i];
            }
    }
    EXPECT_GT(ringChanged, 100);
    // Chroma outside both circles is untouched too.
    EXPECT_TRUE(std::equal(frame.begin() + kW * kH, frame.begin() + kW * kH + kW * 40, face.frame.begin() + kW * kH));
}

// Pixels well outside the lids get no colour: a narrow eye cuts the circle top and bottom.
TEST(IrisStage, PixelsBeyondTheLidsStayUnchanged) {
    CIrisBeautyCls iris;
    Loaded(iris, MakeIrisTemplate());
    SymmetricFace face = MakeSymmetricFace(kW, kH, 3.0f);  // lids 3 px above and 2.4 px below the middle
    auto frame = face.frame;
    DrawIrises(iris, frame, face.record, 1.0f, face.record.irisRadius);
    const Pt c = face.record.irisCentre[0];
    int inside = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = static_cast<int>(c.x) - 10; x <= static_cast<int>(c.x) + 10; ++x) {
            const size_t i = static_cast<size_t>(y) * kW + x;
            if (y < c.y - 4.5f || y > c.y + 4.0f) ASSERT_EQ(frame[i], face.frame[i]) << x << "," << y;
            else inside += frame[i] != face.frame[i];
        }
    EXPECT_GT(inside, 10);
}

// Weight 0, NaN and negative keep the frame bit-identical, as does an alpha of 0; weights above 1
// act as 1 (the byte blend cannot overflow).
TEST(IrisStage, WeightsAndAlphaZero) {
    SymmetricFace face = MakeSymmetricFace(kW, kH, 12.0f);
    CIrisBeautyCls iris;
    Loaded(iris, MakeIrisTemplate());
    for (float w : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        auto frame = face.frame;
        DrawIrises(iris, frame, face.record, w, face.record.irisRadius);
        EXPECT_EQ(frame, face.frame) << w;
    }
    auto one = face.frame, five = face.frame, inf = face.frame;
    DrawIrises(iris, one, face.record, 1.0f, face.record.irisRadius);
    DrawIrises(iris, five, face.record, 5.0f, face.record.irisRadius);
    DrawIrises(iris, inf, face.record, std::numeric_limits<float>::infinity(), face.record.irisRadius);
    EXPECT_EQ(five, one);
    EXPECT_EQ(inf, one);

    IrisTemplate t = MakeIrisTemplate();
    t.alpha.assign(t.alpha.size(), 0);
    CIrisBeautyCls clear;
    Loaded(clear, t);
    auto frame = face.frame;
    DrawIrises(clear, frame, face.record, 1.0f, face.record.irisRadius);
    EXPECT_EQ(frame, face.frame);
}

// Organ location off leaves contours, centres and radius at 0; bad radii and faces at the border
// neither divide by zero nor read outside the frame.
TEST(IrisStage, ZeroContoursBadRadiiAndBorderFaces) {
    CIrisBeautyCls iris;
    Loaded(iris, MakeIrisTemplate());
    SymmetricFace face = MakeSymmetricFace(kW, kH, 12.0f);
    Zelko_FL51PT_FACE_RESULT zero{};
    auto frame = face.frame;
    DrawIrises(iris, frame, zero, 1.0f, zero.irisRadius);
    EXPECT_EQ(frame, face.frame);
    for (float r : {0.0f, -4.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        DrawIrises(iris, frame, face.record, 1.0f, r);
        EXPECT_EQ(frame, face.frame) << r;
    }
    // The face moved so that the eyes straddle the frame's corners and edges.
    for (Pt shift : {Pt{-88.0f, -96.0f}, Pt{80.0f, 95.0f}, Pt{-95.0f, 0.0f}}) {
        Zelko_FL51PT_FACE_RESULT moved = face.record;
        for (Pt& p : moved.organContour) p.x += shift.x, p.y += shift.y;
        for (Pt& p : moved.irisCentre) p.x += shift.x, p.y += shift.y;
        auto f = face.frame;
        DrawIrises(iris, f, moved, 1.0f, 30.0f);
    }
    // A frame of odd width: chroma pairs at the last column are skipped, not over-run.
    std::vector<uint8_t> odd(static_cast<size_t>(kW - 1) * (kH - 1) + static_cast<size_t>((kH - 1) / 2) * (kW - 1), 128);
    std::unique_ptr<uint8_t[]> exact(new uint8_t[odd.size()]);
    std::memcpy(exact.get(), odd.data(), odd.size());
    CGLobalLightShift light;
    iris.AccurateIrisBeautyFunc(exact.get(), kW - 1, kH - 1, face.record.organContour, Pt{kW - 2.0f, kH - 2.0f}, 20.0f,
                                1.0f, false, &light);
}

// On a symmetric face the right iris (mirrored template) is the mirror image of the left one.
TEST(IrisStage, MirroredSecondEyeOnASymmetricFace) {
    CIrisBeautyCls iris;
    Loaded(iris, MakeIrisTemplate());
    SymmetricFace face = MakeSymmetricFace(kW, kH, 12.0f);
    ASSERT_EQ(MirrorFrame(face.frame, kW, kH), face.frame);
    auto frame = face.frame;
    DrawIrises(iris, frame, face.record, 1.0f, face.record.irisRadius);
    ASSERT_NE(frame, face.frame);
    const auto mirrored = MirrorFrame(frame, kW, kH);
    int worst = 0;
    for (size_t i = 0; i < static_cast<size_t>(kW) * kH; ++i) worst = std::max(worst, std::abs(frame[i] - mirrored[i]));
    EXPECT_LE(worst, 2);
    // Without mirroring the template's darker left half lands on the same side in both eyes.
    auto plain = face.frame;
    CGLobalLightShift light;
    const auto& r = face.record;
    iris.AccurateIrisBeautyFunc(plain.data(), kW, kH, r.organContour, r.irisCentre[0], r.irisRadius, 1.0f, false, &light);
    iris.AccurateIrisBeautyFunc(plain.data(), kW, kH, r.organContour + 32, r.irisCentre[1], r.irisRadius, 1.0f, false,
                                &light);
    EXPECT_NE(MirrorFrame(plain, kW, kH), plain);
}

// Templates carry V first: chroma order 1 swaps each pair once, in the stage's copy only.
TEST(IrisStage, ChromaOrderSwapsTheTemplateCopyOnce) {
    const auto stored = Stored(WriteIrisTemplate(MakeIrisTemplate()));
    const size_t luma = 16 * 16;
    for (int swap : {0, 1}) {
        auto bytes = stored;
        CIrisBeautyCls iris;
        ASSERT_TRUE(iris.LoadIrisTemplateFromBuffer(bytes.data(), static_cast<int>(bytes.size()), swap));
        EXPECT_EQ(bytes, stored);
        EXPECT_EQ(iris.picture()[luma], swap ? 170 : 90);
        EXPECT_EQ(iris.picture()[luma + 1], swap ? 90 : 170);
        // Loading the same bytes again gives the same copy (no second swap).
        ASSERT_TRUE(iris.LoadIrisTemplateFromBuffer(bytes.data(), static_cast<int>(bytes.size()), swap));
        EXPECT_EQ(iris.picture()[luma], swap ? 170 : 90);
    }
    // A full-strength pixel of the ring takes the template's pair in the frame's order: drawn on
    // a U-first frame, U moves toward 170 and V toward 90.
    SymmetricFace face = MakeSymmetricFace(kW, kH, 12.0f);
    CIrisBeautyCls iris;
    Loaded(iris, MakeIrisTemplate(), 1);
    auto frame = face.frame;
    DrawIrises(iris, frame, face.record, 1.0f, face.record.irisRadius);
    const Pt c = face.record.irisCentre[0];
    const size_t pair = static_cast<size_t>(kW) * kH + static_cast<size_t>(c.y / 2) * kW + (static_cast<int>(c.x) + 6) / 2 * 2;
    EXPECT_GT(frame[pair], face.frame[pair]);
    EXPECT_LT(frame[pair + 1], face.frame[pair + 1]);
}

// The face's light reaches the template (one-template adjustment of its own type): on a dark
// face the iris comes out darker than with no measurement.
TEST(IrisStage, DarkFaceDarkensTheTemplate) {
    CIrisBeautyCls iris;
    Loaded(iris, MakeIrisTemplate());
    SymmetricFace face = MakeSymmetricFace(kW, kH, 12.0f);
    CGLobalLightShift none, dark;
    MeasureFlatLight(dark, 64);
    auto plain = face.frame, shaded = face.frame;
    const auto& r = face.record;
    iris.AccurateIrisBeautyFunc(plain.data(), kW, kH, r.organContour, r.irisCentre[0], r.irisRadius, 1.0f, false, &none);
    iris.AccurateIrisBeautyFunc(shaded.data(), kW, kH, r.organContour, r.irisCentre[0], r.irisRadius, 1.0f, false, &dark);
    long sumPlain = 0, sumShaded = 0;
    for (size_t i = 0; i < static_cast<size_t>(kW) * kH; ++i) sumPlain += plain[i], sumShaded += shaded[i];
    EXPECT_LT(sumShaded + 200, sumPlain);
    // The stage's own template is not changed by the adjustment.
    auto again = face.frame;
    iris.AccurateIrisBeautyFunc(again.data(), kW, kH, r.organContour, r.irisCentre[0], r.irisRadius, 1.0f, false, &none);
    EXPECT_EQ(again, plain);
}

}  // namespace iris_tests
}  // namespace
