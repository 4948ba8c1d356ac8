// Colours as the project file and the native boundary carry them: integers 0xRRGGBB.
//
// Threading: plain functions on values; any thread.
#pragma once

#include <mivora/MivoraExport.h>

#include <cstdint>

/// An RGBA colour, each component in [0, 1].
struct MivoraColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    friend bool operator==(const MivoraColor&, const MivoraColor&) = default;
};

/// (trunc(r x 255) << 16) + (trunc(g x 255) << 8) + trunc(b x 255); alpha is dropped.
/// Components outside [0, 1] are clamped first and NaN counts as 0.
MIVORA_EXPORT int64_t colorToDecimal(const MivoraColor& color);

/// Red (v >> 16) / 255 (arithmetic shift, red not masked), green ((v >> 8) & 255) / 255,
/// blue (v & 255) / 255, alpha 1.
MIVORA_EXPORT MivoraColor colorWithDecimal(int32_t value);
