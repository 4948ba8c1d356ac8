// Global light shift: the face brightness measurement over the outline polygon and the template
// darkening / lightening. Expected template bytes are worked out by hand from k.
#include "face/makeup/GlobalLightShift.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {
namespace light_shift_tests {

using Pt = Zelko_FL51PT_KEY_POINT_2D;

// A face record's landmarks and projected points whose outline (landmarks 42, 47, 45, 49, 44, 50,
// 46, 48, 43, projected 87 .. 83) walks a circle.
struct Face {
    std::vector<Pt> landmarks = std::vector<Pt>(51, Pt{0, 0});
    std::vector<Pt> projected = std::vector<Pt>(158, Pt{0, 0});
    Face(float cx, float cy, float r) {
        const int order[14] = {42, 47, 45, 49, 44, 50, 46, 48, 43, 87, 86, 85, 84, 83};
        for (int i = 0; i < 14; ++i) {
            const float a = 6.2831853f * static_cast<float>(i) / 14.0f;
            const Pt p{cx + r * std::cos(a), cy + r * std::sin(a)};
            (i < 9 ? landmarks[order[i]] : projected[order[i]]) = p;
        }
    }
};

constexpr int kW = 80, kH = 80;

float Measure(CGLobalLightShift& light, unsigned char luma) {
    std::vector<unsigned char> frame(kW * kH, luma);
    Face face(40, 40, 20);
    EXPECT_TRUE(light.CalFaceMeanLight(frame.data(), kW, kH, face.landmarks.data(), face.projected.data()));
    return light.meanLight();
}

// A 4 x 2 template: 8 luma bytes, then 4 chroma bytes.
const std::vector<unsigned char> kTemplate = {200, 201, 0, 255, 100, 100, 100, 100, 40, 41, 220, 128};

std::vector<unsigned char> Single(CGLobalLightShift& light, int type) {
    std::vector<unsigned char> dst(kTemplate.size(), 0);
    light.CalTemplateLightShiftSingle(type, kTemplate.data(), dst.data(), nullptr, 4, 2);
    return dst;
}

TEST(LightShift, DarkFaceHalvesATypeZeroTemplate) {
    CGLobalLightShift light;
    ASSERT_FLOAT_EQ(Measure(light, 64), 64.0f);
    ASSERT_TRUE(light.lightValid());
    // s = (64 - 128) / 128 = -0.5, k = 255 - 127 = 128: luma halved, chroma halfway to 128 with the
    // shift of a negative product rounding down: 41 -> ((-87 * 128) >> 8) + 128 = -44 + 128 = 84.
    const std::vector<unsigned char> half = {100, 100, 0, 127, 50, 50, 50, 50, 84, 84, 174, 128};
    EXPECT_EQ(Single(light, 0), half);
    std::vector<unsigned char> a(kTemplate.size()), b(kTemplate.size());
    std::vector<unsigned char> srcB = kTemplate;
    EXPECT_TRUE(light.CalTemplateLightShiftDouble(0, kTemplate.data(), a.data(), nullptr, srcB.data(), b.data(),
                                                  nullptr, 4, 2));
    EXPECT_EQ(a, half);
    EXPECT_EQ(b, half);
    // In place.
    std::vector<unsigned char> inPlace = kTemplate;
    light.CalTemplateLightShiftSingle(0, inPlace.data(), inPlace.data(), nullptr, 4, 2);
    EXPECT_EQ(inPlace, half);
}

TEST(LightShift, NoChangeWithinRangeBeforeMeasuringAndForUnlistedTypes) {
    CGLobalLightShift fresh;
    EXPECT_FALSE(fresh.lightValid());
    EXPECT_EQ(Single(fresh, 0), kTemplate);  // no measurement yet

    CGLobalLightShift light;
    Measure(light, 150);
    EXPECT_EQ(Single(light, 0), kTemplate);  // 128 <= 150 <= 178
    Measure(light, 64);
    EXPECT_EQ(Single(light, 1), kTemplate);  // not a one-template type
    std::vector<unsigned char> a(kTemplate.size()), b(kTemplate.size());
    for (int type : {3, 6, 8, -1}) {
        EXPECT_FALSE(light.CalTemplateLightShiftDouble(type, kTemplate.data(), a.data(), nullptr, kTemplate.data(),
                                                       b.data(), nullptr, 4, 2))
            << type;
        EXPECT_EQ(a, kTemplate);
        EXPECT_EQ(b, kTemplate);
    }
}

TEST(LightShift, BrightFaceLightensByTypeWeights) {
    struct Case {
        const char* name;
        unsigned char face;
        bool twoImages;
        int type;
        unsigned char luma100, chroma40, luma255;
    };
    const Case cases[] = {
        // s = 22 * 1.5 / 200 = 0.165, t = 0.198, k = 50: (100 * 205 + 255 * 50) >> 8 = 129;
        // (-88 * 205) >> 8 = -71 -> 57.
        {"two images, type 0", 200, true, 0, 129, 57, 254},
        // s = 2 * 22 / 178 = 0.2472, k = 63: (100 * 192 + 255 * 63) >> 8 = 137; (-88 * 192) >> 8 = -66 -> 62.
        {"one image, type 3", 200, false, 3, 137, 62, 254},
        // Type 1 has no brighten weight: k = 0 leaves the bytes as they are but for the rounding.
        {"two images, type 1", 220, true, 1, 99, 40, 254},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CGLobalLightShift light;
        Measure(light, c.face);
        std::vector<unsigned char> a(kTemplate.size()), b(kTemplate.size());
        if (c.twoImages)
            light.CalTemplateLightShiftDouble(c.type, kTemplate.data(), a.data(), nullptr, kTemplate.data(), b.data(),
                                              nullptr, 4, 2);
        else
            light.CalTemplateLightShiftSingle(c.type, kTemplate.data(), a.data(), nullptr, 4, 2);
        EXPECT_EQ(a[4], c.luma100);
        EXPECT_EQ(a[8], c.chroma40);
        EXPECT_EQ(a[3], c.luma255);
        if (c.twoImages) {
            EXPECT_EQ(a, b);
        }
    }
}

TEST(LightShift, MeasuresEveryThirdByteInsideTheOutline) {
    std::vector<unsigned char> frame(kW * kH);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = i % 3 == 0 ? 30 : 240;
    Face face(40, 40, 20);
    CGLobalLightShift light;
    ASSERT_TRUE(light.CalFaceMeanLight(frame.data(), kW, kH, face.landmarks.data(), face.projected.data()));
    EXPECT_FLOAT_EQ(light.meanLight(), 30.0f);

    // Bright inside the circle, dark outside: the shrunken outline (radius 19) sees only bright.
    std::vector<unsigned char> disc(kW * kH, 0);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            if ((x - 40) * (x - 40) + (y - 40) * (y - 40) <= 20 * 20) disc[y * kW + x] = 200;
    ASSERT_TRUE(light.CalFaceMeanLight(disc.data(), kW, kH, face.landmarks.data(), face.projected.data()));
    EXPECT_FLOAT_EQ(light.meanLight(), 200.0f);
}

TEST(LightShift, EmptyOrBrokenOutlineGivesNoUsableLight) {
    std::vector<unsigned char> frame(kW * kH, 64);
    CGLobalLightShift light;
    Measure(light, 64);
    ASSERT_TRUE(light.lightValid());
    Face point(40, 40, 0);  // every outline point in one place: no pixel inside
    EXPECT_FALSE(light.CalFaceMeanLight(frame.data(), kW, kH, point.landmarks.data(), point.projected.data()));
    EXPECT_FALSE(light.lightValid());
    EXPECT_FALSE(std::isnan(light.meanLight()));
    EXPECT_EQ(Single(light, 0), kTemplate);  // the earlier measurement does not linger

    Face broken(40, 40, 20);
    broken.landmarks[45].x = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(light.CalFaceMeanLight(frame.data(), kW, kH, broken.landmarks.data(), broken.projected.data()));
    EXPECT_FALSE(light.CalFaceMeanLight(frame.data(), kW, kH, nullptr, broken.projected.data()));

    // A face far outside the frame is pulled to its border and measured there, inside the frame.
    Face away(-500, 40, 20);
    light.CalFaceMeanLight(frame.data(), kW, kH, away.landmarks.data(), away.projected.data());
    ASSERT_TRUE(light.lightValid());
    EXPECT_FLOAT_EQ(light.meanLight(), 64.0f);
}

TEST(LightShift, PolygonFillOfHandWorkedOutlines) {
    struct Case {
        const char* name;
        std::vector<Pt> pts;
        int area;
        int row, first, last;  // one row checked in full
    };
    const Case cases[] = {
        // Tips count twice (one pixel), side corners once: rows of 1, 3, ..., 17, ..., 1.
        {"diamond", {{10, 2}, {18, 10}, {10, 18}, {2, 10}}, 145, 6, 6, 14},
        // Flat top and bottom are filled from end to end.
        {"rectangle", {{2, 2}, {8, 2}, {8, 6}, {2, 6}}, 35, 2, 2, 8},
        // A step: rows 2..4 span 2..6, rows 5..8 span 2..9.
        {"step", {{2, 2}, {6, 2}, {6, 5}, {9, 5}, {9, 8}, {2, 8}}, 47, 5, 2, 9},
        // Rounded vertices: (1.6, 2.4) -> (2, 2).
        {"rounded", {{1.6f, 2.4f}, {8.4f, 1.5f}, {8.2f, 5.7f}, {2.3f, 6.2f}}, 35, 4, 2, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> mask(20 * 20, 0);
        ASSERT_TRUE(CGLobalLightShift::polygonFill(mask.data(), 20, 20, c.pts.data(), static_cast<int>(c.pts.size())));
        int area = 0;
        for (unsigned char m : mask) area += m == 255;
        EXPECT_EQ(area, c.area);
        for (int x = 0; x < 20; ++x) EXPECT_EQ(mask[c.row * 20 + x], x >= c.first && x <= c.last ? 255 : 0) << x;
    }
    std::vector<unsigned char> mask(4, 0);
    const Pt two[2] = {{0, 0}, {1, 1}};
    EXPECT_FALSE(CGLobalLightShift::polygonFill(mask.data(), 2, 2, two, 2));
}

TEST(LightShift, ScaleAboutTheMeanAndClampToTheImage) {
    Pt pts[4] = {{0, 0}, {20, 0}, {20, 20}, {0, 20}};
    CGLobalLightShift::scaleEdgePt_Face(pts, 4, 0.5f, 100, 100);
    EXPECT_FLOAT_EQ(pts[0].x, 5.0f);
    EXPECT_FLOAT_EQ(pts[2].y, 15.0f);
    Pt edge[2] = {{-10, 50}, {130, 50}};
    CGLobalLightShift::scaleEdgePt_Face(edge, 2, 1.0f, 100, 60);
    EXPECT_FLOAT_EQ(edge[0].x, 0.0f);
    EXPECT_FLOAT_EQ(edge[1].x, 99.0f);
    EXPECT_FLOAT_EQ(edge[1].y, 50.0f);
}

}  // namespace light_shift_tests
}  // namespace
