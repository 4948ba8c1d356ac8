// The kit's rotation (degrees to turn the stored picture clockwise for display, as a phone's
// portrait video carries it) and the track display matrix that libavformat reads and writes
// as side data (AV_PKT_DATA_DISPLAYMATRIX, nine 32-bit values: 16.16 fixed point, the last
// column 2.30).
//
// A portrait recording turned 90 degrees clockwise for display stores the matrix
// { 0, 1, 0, -1, 0, 0, 0, 0, 1 } (in those fixed-point units); ffprobe prints its "rotation" as
// -90 and ffmpeg's autorotation turns the picture with transpose=clock. The conversion is
// written out here rather than taken from libavutil's rotation helpers, whose sign
// convention has changed between releases.
//
// Threading: pure functions; any thread.
#pragma once

#include <cstdint>

namespace Wk::ffcommon {

constexpr int kDisplayMatrixSize = 9;

/// Fills `matrix` with the display matrix of a clockwise turn by `degrees` (any integer;
/// taken modulo 360). Multiples of 90 give exact entries.
void DisplayMatrixFromClockwise(int32_t matrix[kDisplayMatrixSize], int degrees);

/// The clockwise turn of a display matrix, rounded to the nearest degree, in [0, 360).
/// -1 when the matrix holds no rotation (a zero column, e.g. all zeros).
int ClockwiseFromDisplayMatrix(const int32_t matrix[kDisplayMatrixSize]);

}  // namespace Wk::ffcommon
