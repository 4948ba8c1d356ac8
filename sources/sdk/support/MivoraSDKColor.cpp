/*
 * Packs red, green and blue into one 0xRRGGBB integer and unpacks it again; alpha is dropped on
 * packing and comes back as 1.
 */
#include <mivora/MivoraSDKColor.h>

#include <cmath>

namespace {

int64_t channel(double c) {
    if (!(c > 0)) return 0;  // also NaN
    if (c > 1) c = 1;
    // Truncates: 0.5 gives 127.
    return int64_t(c * 255);
}

}  // namespace

int64_t colorToDecimal(const MivoraColor& color) {
    return (channel(color.red) << 16) + (channel(color.green) << 8) + channel(color.blue);
}

MivoraColor colorWithDecimal(int32_t value) {
    MivoraColor c;
    c.red = double(value >> 16) / 255.0;
    c.green = double((value >> 8) & 255) / 255.0;
    c.blue = double(value & 255) / 255.0;
    c.alpha = 1.0;
    return c;
}
