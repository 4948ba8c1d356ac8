/*
 * Reads a picture's orientation out of an EXIF block's TIFF bytes and rotates pixel arrays by
 * quarter turns. tiffOrientation answers 1 for whatever it cannot read, which fromExifOrientation
 * maps to kUp, so a failed read needs no separate handling.
 */
#include "platform/media/PictureOrientation.h"

namespace platform::media::picture {

PictureOrientation fromExifOrientation(unsigned v) {
    switch (v) {
        case 2: return PictureOrientation::kUpMirrored;
        case 3: return PictureOrientation::kDown;
        case 4: return PictureOrientation::kDownMirrored;
        case 5: return PictureOrientation::kLeftMirrored;
        case 6: return PictureOrientation::kRight;
        case 7: return PictureOrientation::kRightMirrored;
        case 8: return PictureOrientation::kLeft;
        default: return PictureOrientation::kUp;  // 1, missing or out of range
    }
}

unsigned tiffOrientation(const uint8_t* tiff, size_t size) {
    if (size < 8) return 1;
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
    // Builds values byte by byte, so host byte order and alignment do not matter; bounds are
    // checked before each call.
    auto u16 = [&](size_t at) -> uint32_t {
        return little ? uint32_t(tiff[at] | (tiff[at + 1] << 8)) : uint32_t((tiff[at] << 8) | tiff[at + 1]);
    };
    auto u32 = [&](size_t at) -> uint32_t { return little ? u16(at) | (u16(at + 2) << 16) : (u16(at) << 16) | u16(at + 2); };
    if (u16(2) != 42) return 1;
    // Sums, never differences of the size: a block of 8 to 11 bytes must not wrap a bound around.
    const size_t ifd = u32(4);
    if (ifd + 2 > size) return 1;
    const size_t entries = u16(ifd);
    for (size_t i = 0; i < entries; ++i) {
        // With the directory at 8, entry 1 starts at 8 + 2 + 12 = 22 and needs 34 bytes.
        const size_t e = ifd + 2 + 12 * i;
        if (e + 12 > size) return 1;
        if (u16(e) != 0x0112) continue;
        // SHORT, one value, held in the entry itself.
        if (u16(e + 2) != 3 || u32(e + 4) != 1) return 1;
        // A SHORT sits in the first two value bytes in either byte order; a big-endian 6 read as
        // four bytes would be 0x60000.
        return u16(e + 8);
    }
    return 1;
}

std::vector<uint32_t> turnedAnticlockwise(const std::vector<uint32_t>& pixels, int w, int h, int quarterTurns) {
    std::vector<uint32_t> out(pixels.size());
    // Odd turns swap the sides: 3 x 2 turned once is 2 wide, and its top right pixel (2, 0) lands
    // at (0, 3 - 1 - 2), the top left.
    const int tw = quarterTurns % 2 ? h : w;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int nx = x, ny = y;
            switch (quarterTurns) {
                case 1: nx = y, ny = w - 1 - x; break;
                case 2: nx = w - 1 - x, ny = h - 1 - y; break;
                case 3: nx = h - 1 - y, ny = x; break;
                default: break;
            }
            out[size_t(ny) * size_t(tw) + size_t(nx)] = pixels[size_t(y) * size_t(w) + size_t(x)];
        }
    return out;
}

}  // namespace platform::media::picture
