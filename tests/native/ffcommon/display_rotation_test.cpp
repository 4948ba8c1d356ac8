// The clockwise turn and the track display matrix: exact entries for the right angles, the
// matrices phones and this kit write, and matrices that hold no turn.
#include <gtest/gtest.h>

#include "ffcommon/DisplayRotation.h"

using Wk::ffcommon::ClockwiseFromDisplayMatrix;
using Wk::ffcommon::DisplayMatrixFromClockwise;

namespace {

constexpr int32_t k1 = 1 << 16;
constexpr int32_t kW = 1 << 30;

}  // namespace

TEST(DisplayRotation, RightAnglesHaveExactMatricesAndReadBack) {
    struct Case {
        int degrees;
        int32_t matrix[9];
    };
    // A phone's portrait video (turned 90 degrees clockwise for display) stores 0 1 / -1 0.
    const Case cases[] = {
        {0, {k1, 0, 0, 0, k1, 0, 0, 0, kW}},
        {90, {0, k1, 0, -k1, 0, 0, 0, 0, kW}},
        {180, {-k1, 0, 0, 0, -k1, 0, 0, 0, kW}},
        {270, {0, -k1, 0, k1, 0, 0, 0, 0, kW}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.degrees);
        for (const int asked : {c.degrees, c.degrees - 360, c.degrees + 720}) {
            int32_t m[9];
            DisplayMatrixFromClockwise(m, asked);
            for (int i = 0; i < 9; ++i) EXPECT_EQ(m[i], c.matrix[i]) << asked << " entry " << i;
        }
        EXPECT_EQ(ClockwiseFromDisplayMatrix(c.matrix), c.degrees);
    }
}

TEST(DisplayRotation, ScaledOddAndEmptyMatrices) {
    // A scaled matrix still holds its turn; any angle round-trips to the nearest degree.
    const int32_t scaled[9] = {0, 2 * k1, 0, -2 * k1, 0, 0, 0, 0, kW};
    EXPECT_EQ(ClockwiseFromDisplayMatrix(scaled), 90);
    for (const int degrees : {1, 45, 135, 359}) {
        int32_t m[9];
        DisplayMatrixFromClockwise(m, degrees);
        EXPECT_EQ(ClockwiseFromDisplayMatrix(m), degrees);
    }
    const int32_t zero[9] = {};
    EXPECT_EQ(ClockwiseFromDisplayMatrix(zero), -1);
}
