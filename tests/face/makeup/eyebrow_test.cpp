// Eyebrow stage: template checks over the stored copy, colour and chroma order, resizing, the
// out-point rule, and drawing on a mirror-symmetric synthetic face (brows as mirror images,
// guards bit-identical, faces at the border).
#include "face/makeup/Eyebrow.h"
#include "face/makeup/GlobalLightShift.h"
#include "support/MakeupTemplatesA.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {
namespace eyebrow_tests {

using namespace mivora::test::face;
using Pt = Zelko_FL51PT_KEY_POINT_2D;

constexpr int kW = 256, kH = 192;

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

std::vector<uint8_t> StoredBrow(const EyebrowTemplate& t) { return Stored(WriteEyebrowTemplate(t)); }

void Load(CEyebrow& brow, const EyebrowTemplate& t, int swap = 1) {
    brow.Initialize(kW, kH);
    const auto stored = StoredBrow(t);
    ASSERT_TRUE(brow.ParseEyebrowTemplate(stored.data(), static_cast<int>(stored.size()), swap));
}

std::vector<uint8_t> Draw(CEyebrow& brow, const SymmetricFace& face, float weight,
                          const Zelko_FL51PT_FACE_RESULT* record = nullptr) {
    CGLobalLightShift light;
    auto frame = face.frame;
    brow.AddEyebrow(frame.data(), kW, kH, (record ? record : &face.record)->organContour + 98, weight, &light);
    return frame;
}

// Each section cut short, too few points, sizes below 2 and a non-finite point are refused; a
// refused template leaves the stage drawing nothing. Buffers end exactly at `length`.
TEST(EyebrowStage, MalformedTemplatesAreRefusedAndDrawNothing) {
    const EyebrowTemplate t = MakeEyebrowTemplate();
    const auto good = StoredBrow(t);
    const size_t sizes = 16 + 8 * 12;                                // w, h after 12 points
    const size_t picture = sizes + 8 + TemplatePictureBytes(48, 16);  // alpha starts here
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
        {"header cut", cut(15)},
        {"count only", cut(16)},
        {"points cut", cut(16 + 8 * 12 - 1)},
        {"sizes cut", cut(sizes + 7)},
        {"picture cut", cut(picture - 1)},
        {"alpha cut", cut(good.size() - 1)},
        {"11 points", with(12, int32_t{11})},
        {"negative count", with(12, int32_t{-5})},
        {"count past the end", with(12, int32_t{0x7fffffff})},
        {"width 1", with(sizes, int32_t{1})},
        {"height 0", with(sizes + 4, int32_t{0})},
        {"huge sizes", with(sizes, int32_t{0x40000000})},
        {"NaN point", with(16 + 8 * 3, std::numeric_limits<float>::quiet_NaN())},
    };
    SymmetricFace face = MakeSymmetricFace(kW, kH);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<uint8_t[]> exact(new uint8_t[c.bytes.size()]);
        std::memcpy(exact.get(), c.bytes.data(), c.bytes.size());
        EXPECT_FALSE(CEyebrow::CheckTemplate(exact.get(), c.bytes.size()));
        CEyebrow brow;
        Load(brow, t);
        EXPECT_FALSE(brow.ParseEyebrowTemplate(exact.get(), static_cast<int>(c.bytes.size()), 1));
        EXPECT_EQ(Draw(brow, face, 1.0f), face.frame);
    }
    EXPECT_TRUE(CEyebrow::CheckTemplate(good.data(), good.size()));
}

TEST(EyebrowStage, OddSizedTemplateReadsOnlyItsBytes) {
    EyebrowTemplate t = MakeEyebrowTemplate();
    t.width = 47, t.height = 15;
    t.picture.assign(TemplatePictureBytes(47, 15), 40);
    t.alpha.assign(47 * 15, 200);
    const auto stored = StoredBrow(t);
    std::unique_ptr<uint8_t[]> exact(new uint8_t[stored.size()]);
    std::memcpy(exact.get(), stored.data(), stored.size());
    CEyebrow brow;
    brow.Initialize(kW, kH);
    ASSERT_TRUE(brow.ParseEyebrowTemplate(exact.get(), static_cast<int>(stored.size()), 1));
    exact.reset();
    SymmetricFace face = MakeSymmetricFace(kW, kH);
    EXPECT_NE(Draw(brow, face, 1.0f), face.frame);
}

// A red brow: Y 76, Cb 85, Cr 255 painted flat on both pictures, pairs in the order asked for;
// the alpha keeps its shape. Loading swaps the V-first template once, in the copy.
TEST(EyebrowStage, ColourAndChromaOrder) {
    const EyebrowTemplate t = MakeEyebrowTemplate();
    const size_t luma = 48 * 16;
    for (int order : {0, 1}) {
        CEyebrow brow;
        Load(brow, t, order);
        EXPECT_EQ(brow.picture()[luma], order ? 110 : 150);
        EXPECT_EQ(brow.picture()[luma + 1], order ? 150 : 110);
        brow.ResetEyebrowColor(255, 0, 0, order);
        for (const auto* pic : {&brow.picture(), &brow.mirroredPicture()}) {
            EXPECT_EQ((*pic)[0], 76);
            EXPECT_EQ((*pic)[luma - 1], 76);
            EXPECT_EQ((*pic)[luma + 10], order ? 85 : 255);
            EXPECT_EQ((*pic)[luma + 11], order ? 255 : 85);
        }
        EXPECT_EQ(brow.alpha(), t.alpha);
    }
}

TEST(EyebrowStage, MirroredTemplate) {
    CEyebrow brow;
    EyebrowTemplate t = MakeEyebrowTemplate();
    for (size_t i = 48 * 16; i < t.picture.size(); i += 2) t.picture[i] = static_cast<uint8_t>((i - 48 * 16) / 2 % 24);
    Load(brow, t, 0);
    const auto& p = brow.picture();
    const auto& m = brow.mirroredPicture();
    EXPECT_EQ(m[3 * 48 + 0], p[3 * 48 + 47]);
    // Chroma pair c of a row becomes pair 23 - c, its two bytes in their order.
    EXPECT_EQ(m[48 * 16 + 2 * 48 + 0], p[48 * 16 + 2 * 48 + 46]);
    EXPECT_EQ(m[48 * 16 + 2 * 48 + 1], p[48 * 16 + 2 * 48 + 47]);
    EXPECT_FLOAT_EQ(brow.mirroredPoints()[0].x, 47.0f - brow.points()[0].x);
    EXPECT_FLOAT_EQ(brow.mirroredPoints()[0].y, brow.points()[0].y);
}

TEST(EyebrowStage, BilinearResizeAndResizeTemplate) {
    // Same size: the picture comes back, except that the last column repeats the one before it
    // and the last row the row before it.
    const int w = 9, h = 7;
    std::vector<uint8_t> src(w * h), dst(w * h);
    for (int i = 0; i < w * h; ++i) src[i] = static_cast<uint8_t>(i * 3);
    CEyebrow::BilinearResize(src.data(), dst.data(), w, h, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(dst[y * w + x], src[std::min(y, h - 2) * w + std::min(x, w - 2)]) << x << "," << y;
    // A one-row source does not read a second row.
    std::vector<uint8_t> row{10, 20}, out(8);
    CEyebrow::BilinearResize(row.data(), out.data(), 2, 1, 4, 2);
    EXPECT_EQ(out[0], 10);

    CEyebrow brow;
    Load(brow, MakeEyebrowTemplate());
    EXPECT_FALSE(brow.ResizeTemplate(-1.0f, 1.0f));
    EXPECT_FALSE(brow.ResizeTemplate(1.0f, std::numeric_limits<float>::quiet_NaN()));
    EXPECT_FALSE(brow.ResizeTemplate(0.01f, 1.0f));  // 0 pixels wide
    EXPECT_FALSE(brow.ResizeTemplate(1e6f, 1.0f));
    EXPECT_EQ(brow.templateWidth(), 48);
    const float y5 = brow.points()[5].y, x5 = brow.points()[5].x;
    ASSERT_TRUE(brow.ResizeTemplate(0.5f, 0.6f));  // 24 x trunc(9.6) = 9 -> 12
    EXPECT_EQ(brow.templateWidth(), 24);
    EXPECT_EQ(brow.templateHeight(), 12);
    EXPECT_EQ(brow.picture().size(), 24u * 12 * 3 / 2);
    EXPECT_EQ(brow.alpha().size(), 24u * 12);
    EXPECT_FLOAT_EQ(brow.points()[5].x, x5 * 0.5f);
    EXPECT_NEAR(brow.points()[5].y, y5 * 12.0f / 16.0f, 1e-4);
    EXPECT_EQ(brow.picture()[24 * 12], 110);  // chroma planes resized and interleaved again
    EXPECT_EQ(brow.picture()[24 * 12 + 1], 150);
    SymmetricFace face = MakeSymmetricFace(kW, kH);
    EXPECT_NE(Draw(brow, face, 1.0f), face.frame);
}

TEST(EyebrowStage, CalculateOutPoints) {
    POINT_2D out{-1, -1};
    EXPECT_FALSE(CEyebrow::CalculateOutPoints(out, POINT_2D{5, 5}, POINT_2D{5, 5}, 3));
    EXPECT_EQ(out.x, 5);
    EXPECT_EQ(out.y, 5);
    ASSERT_TRUE(CEyebrow::CalculateOutPoints(out, POINT_2D{10, 0}, POINT_2D{10, 20}, 6));
    EXPECT_EQ(out.x, 10);
    EXPECT_EQ(out.y, 26);  // beyond b, away from a
    ASSERT_TRUE(CEyebrow::CalculateOutPoints(out, POINT_2D{0, 0}, POINT_2D{3, 4}, 10));
    EXPECT_EQ(out.x, 9);
    EXPECT_EQ(out.y, 12);
}

// Both brows drawn on a symmetric face are mirror images; the brow area darkens toward the
// template's luma.
TEST(EyebrowStage, BrowsAreMirrorImagesOnASymmetricFace) {
  for (float shift : {0.0f, 0.4f}) {  // template points on and off the pixel grid
    SCOPED_TRACE(shift);
    EyebrowTemplate t = MakeEyebrowTemplate();
    for (Pt& p : t.points) p.x += shift;
    CEyebrow brow;
    Load(brow, t);
    SymmetricFace face = MakeSymmetricFace(kW, kH);
    ASSERT_EQ(MirrorFrame(face.frame, kW, kH), face.frame);
    const auto frame = Draw(brow, face, 1.0f);
    const auto mirrored = MirrorFrame(frame, kW, kH);
    int worst = 0, changed = 0;
    for (size_t i = 0; i < static_cast<size_t>(kW) * kH; ++i) {
        worst = std::max(worst, std::abs(frame[i] - mirrored[i]));
        changed += frame[i] != face.frame[i];
    }
    EXPECT_LE(worst, 2);
    EXPECT_GT(changed, 200);
    const Pt mid = face.record.organContour[98 + 2];  // top edge, middle of the first brow
    const size_t i = static_cast<size_t>(mid.y + 3) * kW + static_cast<size_t>(mid.x);
    EXPECT_LT(frame[i], face.frame[i]);
    EXPECT_LT(frame[i], 80);
  }
}

// The warp reshapes the natural brow toward the template's shape: a template brow thicker than
// the face's spreads the dark brow band beyond its edges (the paste is kept out of it with an
// alpha of 1, which moves a pixel by one level at most).
TEST(EyebrowStage, WarpSpreadsTheNaturalBrowToTheTemplateShape) {
    EyebrowTemplate t = MakeEyebrowTemplate();
    const int topOrder[5] = {4, 5, 2, 6, 7}, bottomOrder[5] = {8, 9, 3, 10, 11};
    for (int i = 0; i < 5; ++i) {
        t.points[topOrder[i]].y -= 2.0f;
        t.points[bottomOrder[i]].y += 3.0f;
    }
    t.alpha.assign(t.alpha.size(), 1);
    CEyebrow brow;
    Load(brow, t);
    SymmetricFace face = MakeSymmetricFace(kW, kH);
    const auto frame = Draw(brow, face, 1.0f);
    const Pt top = face.record.organContour[98 + 2], bottom = face.record.organContour[98 + 3];
    const int x = static_cast<int>(top.x);
    // Just outside the natural edges the band darkens; its middle stays dark.
    const size_t above = static_cast<size_t>(top.y - 2) * kW + x, below = static_cast<size_t>(bottom.y + 2) * kW + x;
    EXPECT_LT(frame[above] + 5, face.frame[above]);
    EXPECT_LT(frame[below] + 5, face.frame[below]);
    const size_t middle = static_cast<size_t>((top.y + bottom.y) / 2) * kW + x;
    EXPECT_NEAR(frame[middle], face.frame[middle], 3);

    // A template of the face's own shape leaves the brow where it is.
    EyebrowTemplate same = MakeEyebrowTemplate();
    const Pt* b = face.record.organContour + 98;
    for (int k = 0; k < 12; ++k) same.points[k] = {b[k].x - b[0].x + 2.0f, b[k].y - b[0].y + 9.0f};
    same.alpha.assign(same.alpha.size(), 1);
    CEyebrow own;
    Load(own, same);
    const auto kept = Draw(own, face, 1.0f);
    int worst = 0;
    for (size_t i = 0; i < static_cast<size_t>(kW) * kH; ++i) worst = std::max(worst, std::abs(kept[i] - face.frame[i]));
    EXPECT_LE(worst, 1);
}

// Nothing changes without a light-shift object, at weight 0, NaN or below, with an alpha of 0,
// before Initialize, or for brows without organ contours; a weight above 1 acts as 0.999.
TEST(EyebrowStage, GuardsLeaveTheFrameBitIdentical) {
    SymmetricFace face = MakeSymmetricFace(kW, kH);
    CEyebrow brow;
    Load(brow, MakeEyebrowTemplate());
    auto frame = face.frame;
    brow.AddEyebrow(frame.data(), kW, kH, face.record.organContour + 98, 1.0f, nullptr);
    EXPECT_EQ(frame, face.frame);
    for (float w : {0.0f, -0.5f, std::numeric_limits<float>::quiet_NaN()}) EXPECT_EQ(Draw(brow, face, w), face.frame) << w;
    Zelko_FL51PT_FACE_RESULT zero{};
    EXPECT_EQ(Draw(brow, face, 1.0f, &zero), face.frame);
    EXPECT_EQ(Draw(brow, face, 3.0f), Draw(brow, face, 0.999f));

    EyebrowTemplate clear = MakeEyebrowTemplate();
    clear.alpha.assign(clear.alpha.size(), 0);
    CEyebrow none;
    Load(none, clear);
    EXPECT_EQ(Draw(none, face, 1.0f), face.frame);

    CEyebrow uninitialised;
    const auto stored = StoredBrow(MakeEyebrowTemplate());
    uninitialised.ParseEyebrowTemplate(stored.data(), static_cast<int>(stored.size()), 1);
    EXPECT_EQ(Draw(uninitialised, face, 1.0f), face.frame);
}

// Brows at and beyond the frame's edges, and far outside it, are clipped (ASan checks the reads
// and writes); the caller's points are not changed.
TEST(EyebrowStage, BrowsAtTheBorder) {
    CEyebrow brow;
    Load(brow, MakeEyebrowTemplate());
    SymmetricFace face = MakeSymmetricFace(kW, kH);
    for (Pt shift : {Pt{-90.0f, -68.0f}, Pt{90.0f, 100.0f}, Pt{-120.0f, 0.0f}, Pt{0.0f, 150.0f}, Pt{1e7f, -1e7f}}) {
        Zelko_FL51PT_FACE_RESULT moved = face.record;
        for (int k = 98; k < 122; ++k) moved.organContour[k].x += shift.x, moved.organContour[k].y += shift.y;
        const Zelko_FL51PT_FACE_RESULT before = moved;
        Draw(brow, face, 1.0f, &moved);
        EXPECT_EQ(std::memcmp(&before, &moved, sizeof moved), 0);
    }
    // Finite but absurd template points are drawn without integer overflow (UBSan checks).
    EyebrowTemplate wild = MakeEyebrowTemplate();
    wild.points[4] = {1e30f, -1e30f};
    wild.points[9] = {-3e9f, 3e9f};
    CEyebrow wildBrow;
    Load(wildBrow, wild);
    Draw(wildBrow, face, 1.0f);
    // A frame of odd size ending exactly after its chroma rows.
    const int w = 101, h = 77;
    const size_t bytes = static_cast<size_t>(w) * h + static_cast<size_t>(h / 2) * w;
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes]);
    std::memset(exact.get(), 128, bytes);
    Zelko_FL51PT_FACE_RESULT moved = face.record;
    for (int k = 98; k < 122; ++k) moved.organContour[k].x -= 60.0f, moved.organContour[k].y -= 20.0f;
    CGLobalLightShift light;
    brow.AddEyebrow(exact.get(), w, h, moved.organContour + 98, 1.0f, &light);
}

// The face's light reaches both brow pictures (two-template adjustment of the brow's type): on
// a dark face the brows come out darker than with no measurement, and stay mirror images.
TEST(EyebrowStage, DarkFaceDarkensBothTemplates) {
    EyebrowTemplate t = MakeEyebrowTemplate();
    t.picture.assign(t.picture.size(), 120);
    CEyebrow brow;
    Load(brow, t);
    SymmetricFace face = MakeSymmetricFace(kW, kH);
    const auto plain = Draw(brow, face, 1.0f);
    CGLobalLightShift dark;
    MeasureFlatLight(dark, 64);
    auto shaded = face.frame;
    brow.AddEyebrow(shaded.data(), kW, kH, face.record.organContour + 98, 1.0f, &dark);
    long left = 0, right = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const int d = plain[y * kW + x] - shaded[y * kW + x];
            (x < kW / 2 ? left : right) += d;
        }
    EXPECT_GT(left, 500);
    EXPECT_GT(right, 500);
    const auto mirrored = MirrorFrame(shaded, kW, kH);
    int worst = 0;
    for (size_t i = 0; i < static_cast<size_t>(kW) * kH; ++i) worst = std::max(worst, std::abs(shaded[i] - mirrored[i]));
    EXPECT_LE(worst, 2);
}

}  // namespace eyebrow_tests
}  // namespace
