/*
 * Converts between a clockwise angle in degrees and the nine-value display matrix, in either
 * direction and without state. Both directions fold the angle into [0, 360) through one helper, so
 * a whole-degree turn written here reads back unchanged.
 */
#include "ffcommon/DisplayRotation.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace Wk::ffcommon {

namespace {

constexpr double kOne = 65536.0;  // 1.0 in 16.16

int32_t Fixed(double v) { return static_cast<int32_t>(std::lround(v * kOne)); }

int Normalise(long degrees) {
    // The remainder keeps the sign of the dividend: -90 stays -90 here and becomes 270 after the
    // addition.
    long d = degrees % 360;
    if (d < 0) d += 360;
    return static_cast<int>(d);
}

}  // namespace

void DisplayMatrixFromClockwise(int32_t matrix[kDisplayMatrixSize], int degrees) {
    const int d = Normalise(degrees);
    double c = 0.0, s = 0.0;
    switch (d) {
    case 0: c = 1.0; break;
    case 90: s = 1.0; break;
    case 180: c = -1.0; break;
    case 270: s = -1.0; break;
    default: {
        const double radians = d * std::numbers::pi / 180.0;
        c = std::cos(radians);
        s = std::sin(radians);
        break;
    }
    }
    // Row-major a, b, u / c, d, v / x, y, w: a point (x, y) maps to (a x + c y, b x + d y).
    std::memset(matrix, 0, kDisplayMatrixSize * sizeof(int32_t));
    matrix[0] = Fixed(c);
    matrix[1] = Fixed(s);
    matrix[3] = Fixed(-s);
    matrix[4] = Fixed(c);
    matrix[8] = 1 << 30;
}

int ClockwiseFromDisplayMatrix(const int32_t matrix[kDisplayMatrixSize]) {
    const double a = matrix[0] / kOne, b = matrix[1] / kOne;
    const double c = matrix[3] / kOne, d = matrix[4] / kOne;
    // Dividing by the column lengths cancels any scaling before the angle is taken. A zero length
    // cannot be divided by, hence -1, a value no normalised angle can take.
    const double scaleX = std::hypot(a, c), scaleY = std::hypot(b, d);
    if (scaleX == 0.0 || scaleY == 0.0) return -1;
    const double degrees = std::atan2(b / scaleY, a / scaleX) * 180.0 / std::numbers::pi;
    return Normalise(std::lround(degrees));
}

}  // namespace Wk::ffcommon
