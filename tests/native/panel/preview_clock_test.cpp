// The preview's media clock, driven through the external time source, and the geometry helpers
// the window and sticker placement are built from.
#include <gtest/gtest.h>

#include <cmath>

#include "panel/GeomMatrix.h"
#include "panel/PreviewAnimationClock.h"

namespace {

// A clock on the external source, at source time 0 with media time 0.
struct ExternalClock {
    PreviewAnimationClock clock;
    int64_t source = 0;
    ExternalClock() {
        clock.setExternalTime(0);
        clock.setSource(PreviewAnimationClock::kExternalTime);
    }
    int64_t advance(int64_t us) {
        source += us;
        clock.setExternalTime(source);
        return clock.now();
    }
};

TEST(PreviewClock, RateAndRampsFollowSourceTime) {
    struct Case {
        const char* name;
        float startRate;
        float target;
        int64_t ramp;  // -1: no ramp
        std::vector<int64_t> steps;
        std::vector<int64_t> media;  // expected after each step
        float endRate;
    };
    const Case cases[] = {
        {"rate 2, no ramp", 2.0f, 2.0f, -1, {10000}, {20000}, 2.0f},
        {"ramp 1->2 over 1000, read at 1000", 1.0f, 2.0f, 1000, {1000}, {1500}, 2.0f},
        {"ramp 1->2 over 1000, read at 2000", 1.0f, 2.0f, 1000, {2000}, {3500}, 2.0f},
        // Half-way: rate 1.5, trapezoid (1 + 1.5) / 2 x 500 = 625; then the ramp ends: 500 x 1.75.
        {"ramp in two readings", 1.0f, 2.0f, 1000, {500, 500}, {625, 1500}, 2.0f},
        // Each partial result truncated on its own: 333 x 1.5 = 499.5 -> 499 three times.
        {"truncation per reading", 1.5f, 1.5f, -1, {333, 333, 333}, {499, 998, 1497}, 1.5f},
        {"no source time, no media time", 1.0f, 1.0f, -1, {0, 0}, {0, 0}, 1.0f},
        {"backward source goes back by elapsed x rate", 2.0f, 2.0f, -1, {1000, -400}, {2000, 1200}, 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExternalClock x;
        x.clock.setRate(c.startRate);
        if (c.ramp >= 0) x.clock.rampTo(c.target, c.ramp);
        for (size_t i = 0; i < c.steps.size(); ++i) EXPECT_EQ(x.advance(c.steps[i]), c.media[i]) << "step " << i;
        EXPECT_FLOAT_EQ(x.clock.rate(), c.endRate);
        if (c.ramp >= 0) {
            EXPECT_LT(x.clock.rampRemaining(), 0);
        }
    }
}

TEST(PreviewClock, PauseLetsSourceTimePassUnrecordedAndStopYieldsZero) {
    ExternalClock x;
    EXPECT_EQ(x.advance(1000), 1000);
    x.clock.pause();
    EXPECT_EQ(x.advance(5000), 1000);
    EXPECT_EQ(x.advance(5000), 1000);
    x.clock.resume();
    // Only the source time since the last reading (made during the pause) counts.
    EXPECT_EQ(x.advance(300), 1300);
    x.clock.stop();
    EXPECT_EQ(x.advance(1000), 0);
    x.clock.resume();
    EXPECT_EQ(x.advance(1000), 0);
}

TEST(PreviewClock, SystemSourceAdvancesAndOtherSourcesReadZero) {
    PreviewAnimationClock clock;
    const int64_t a = clock.now();
    EXPECT_GE(a, 0);
    EXPECT_GE(clock.now(), a);
    // An unknown source reads as 0: switching to it is not a jump, and it stands still after.
    clock.setSource(7);
    const int64_t b = clock.now();
    EXPECT_EQ(clock.now(), b);
}

// ---- Geometry ----

void expectNear(const std::array<float, 3>& p, float x, float y, float z = 0.0f) {
    EXPECT_NEAR(p[0], x, 1e-5f);
    EXPECT_NEAR(p[1], y, 1e-5f);
    EXPECT_NEAR(p[2], z, 1e-5f);
}

TEST(GeomMatrix, BuilderFitsThePictureAndTurnsYDown) {
    const GeomMatrix identity = geomIdentity();
    struct Case {
        float textureAspect, displayAspect;
        float x, y;
        float wantX, wantY;
    };
    const Case cases[] = {
        {1, 1, 0.25f, 0.75f, 0.25f, 0.25f},   // (x, 1 - y)
        {1, 1, 0.0f, 0.0f, 0.0f, 1.0f},
        {2, 1, 0.25f, 0.75f, 0.0f, 0.25f},    // (2x - 0.5, 1 - y)
        {2, 1, 0.75f, 0.1f, 1.0f, 0.9f},
        {0.5f, 1, 0.5f, 0.75f, 0.5f, 0.0f},   // taller picture: y stretched about the centre
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.textureAspect << " " << c.x << "," << c.y);
        const GeomMatrix m = buildGeomMatrix(identity.data(), c.textureAspect, c.displayAspect, 0.5f);
        expectNear(geomMapPointColumns(m.data(), c.x, c.y, 0), c.wantX, c.wantY);
    }
}

TEST(GeomMatrix, InverseUndoesAProductAndASingularMatrixStaysAsItIs) {
    GeomMatrix m = geomMultiply(geomMultiply(geomTranslate(0.3f, -2, 1), geomRotateX(0.7f)), geomScale(2, 3, 4));
    GeomMatrix inv = m;
    ASSERT_TRUE(geomInvert(inv));
    const GeomMatrix product = geomMultiply(m, inv);
    const GeomMatrix id = geomIdentity();
    for (size_t i = 0; i < 16; ++i) EXPECT_NEAR(product[i], id[i], 1e-5f) << i;
    // Column-major: the translation is applied after the scale and the turn.
    expectNear(geomMapPointColumns(m.data(), 1, 0, 0), 2.3f, -2, 1);

    GeomMatrix singular = geomScale(1, 0, 1);
    const GeomMatrix before = singular;
    EXPECT_FALSE(geomInvert(singular));
    EXPECT_EQ(singular, before);

    // The caller's matrix is read row-major by the builder's aspect probe.
    GeomMatrix rows{};
    rows[0] = 2, rows[3] = 1, rows[5] = 1, rows[10] = 1, rows[15] = 1;
    expectNear(geomMapPointRows(rows.data(), 1, 1, 0), 3, 1);
}

TEST(GeomMatrix, MapPointsTakesWholePairsUpToTheCap) {
    const GeomMatrix m = geomTranslate(1, 2, 0);
    const float values[10] = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4};
    struct Case {
        int count;
        size_t pairs;
    };
    for (const Case c : {Case{10, 3}, Case{6, 3}, Case{4, 2}, Case{2, 1}, Case{7, 0}, Case{1, 0}, Case{0, 0}}) {
        SCOPED_TRACE(c.count);
        // Guards on both sides of the three-point output catch a write past it.
        float out[8];
        std::fill(std::begin(out), std::end(out), -9.0f);
        EXPECT_EQ(geomMapPoints(m.data(), values, c.count, out + 1, 3), c.pairs);
        EXPECT_EQ(out[0], -9.0f);
        EXPECT_EQ(out[7], -9.0f);
        for (size_t i = 0; i < 3; ++i) {
            if (i < c.pairs) {
                EXPECT_FLOAT_EQ(out[1 + 2 * i], float(i) + 1);
                EXPECT_FLOAT_EQ(out[2 + 2 * i], float(i) + 2);
            } else {
                EXPECT_EQ(out[1 + 2 * i], -9.0f);
            }
        }
    }
}

}  // namespace
