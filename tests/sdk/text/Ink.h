// Reading rendered text images back pixel by pixel: where the ink is and what colour it has.
#pragma once

#include <cstddef>
#include <cstdint>

#include <mivora/MivoraImage.h>

namespace mivora::test {

/// Un-premultiplied channels of one ARGB32 pixel.
struct Rgba {
    int r = 0, g = 0, b = 0, a = 0;
};

/// The stored word at (x, y).
inline uint32_t wordAt(const MivoraImage& image, int x, int y) {
    return image.pixels()[size_t(y) * size_t(image.pixelWidth()) + size_t(x)];
}

inline Rgba rgbaAt(const MivoraImage& image, int x, int y) {
    const uint32_t p = wordAt(image, x, y);
    Rgba c;
    c.a = int(p >> 24);
    if (c.a == 0) return c;
    c.r = int(((p >> 16) & 255) * 255 / uint32_t(c.a));
    c.g = int(((p >> 8) & 255) * 255 / uint32_t(c.a));
    c.b = int((p & 255) * 255 / uint32_t(c.a));
    return c;
}

/// The bounding box [x0, x1] x [y0, y1] of the pixels whose alpha is above `minAlpha`.
struct InkBox {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    long count = 0;
    bool empty() const { return count == 0; }
    double midX() const { return (x0 + x1 + 1) / 2.0; }
    double midY() const { return (y0 + y1 + 1) / 2.0; }
};

template <typename Pred>
InkBox inkWhere(const MivoraImage& image, Pred pred) {
    InkBox box;
    for (int y = 0; y < image.pixelHeight(); ++y) {
        for (int x = 0; x < image.pixelWidth(); ++x) {
            if (!pred(rgbaAt(image, x, y))) continue;
            if (box.count == 0) {
                box.x0 = box.x1 = x;
                box.y0 = box.y1 = y;
            }
            box.x0 = x < box.x0 ? x : box.x0;
            box.x1 = x > box.x1 ? x : box.x1;
            box.y0 = y < box.y0 ? y : box.y0;
            box.y1 = y > box.y1 ? y : box.y1;
            ++box.count;
        }
    }
    return box;
}

inline InkBox inkOf(const MivoraImage& image, int minAlpha = 0) {
    return inkWhere(image, [minAlpha](const Rgba& c) { return c.a > minAlpha; });
}

}  // namespace mivora::test
