/*
 * Paints test pictures from a function that gives the R, G, B of each pixel, so one routine holds
 * the memory layouts and each picture is a small lambda. The camera source works apart from that
 * routine and fills a caller's RGBA memory. Pictures are written top row first, while the pixel
 * reader takes the last row in memory as the top, so it suits rendered buffers and would read a
 * freshly painted one upside down.
 */
#include "support/CameraPictures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace mivora::test {

namespace {

using platform::media::PixelBuffer;

struct Ycc {
    uint8_t y, cb, cr;
};

// Rounds before clamping, because full-range chroma of a pure primary comes to about 128 + 127.5 =
// 255.5, which can round to 256 and would wrap to 0 in a byte.
uint8_t clampByte(double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

// BT.709, full or video range.
Ycc toYcc(std::array<uint8_t, 3> rgb, bool videoRange) {
    const double r = rgb[0] / 255.0, g = rgb[1] / 255.0, b = rgb[2] / 255.0;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double cb = (b - y) / 1.8556, cr = (r - y) / 1.5748;
    // Pure red in video range: y = 0.2126 gives luma 63, cb = -0.1146 gives 102 and cr = 0.5 gives
    // 240.
    if (videoRange) return {clampByte(16 + 219 * y), clampByte(128 + 224 * cb), clampByte(128 + 224 * cr)};
    return {clampByte(255 * y), clampByte(128 + 255 * cb), clampByte(128 + 255 * cr)};
}

// Returns null when the buffer cannot be made. A format that is neither BGRA nor video-range NV12
// is painted as full-range NV12.
template <typename ColourAt>
std::shared_ptr<PixelBuffer> paint(uint32_t width, uint32_t height, uint32_t format, ColourAt colourAt) {
    auto buffer = PixelBuffer::create(width, height, format);
    if (!buffer) return nullptr;
    if (format == platform::media::kPixelFormatBGRA) {
        for (uint32_t y = 0; y < height; ++y) {
            uint8_t* row = buffer->baseAddress() + y * buffer->bytesPerRow();
            for (uint32_t x = 0; x < width; ++x) {
                const auto c = colourAt(x, y);
                row[4 * x] = c[2], row[4 * x + 1] = c[1], row[4 * x + 2] = c[0], row[4 * x + 3] = 255;
            }
        }
        return buffer;
    }
    const bool video = format == platform::media::kPixelFormatNV12Video;
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = buffer->baseAddressOfPlane(0) + y * buffer->bytesPerRowOfPlane(0);
        for (uint32_t x = 0; x < width; ++x) row[x] = toYcc(colourAt(x, y), video).y;
    }
    // Each chroma pair takes the colour of the top left pixel of its 2 x 2 block, with no
    // averaging. In a picture 6 wide the quadrant edge at x = 3 falls inside a block, so the pixel
    // at 3 gets its left neighbour's chroma.
    for (uint32_t y = 0; y < height / 2; ++y) {
        uint8_t* row = buffer->baseAddressOfPlane(1) + y * buffer->bytesPerRowOfPlane(1);
        for (uint32_t x = 0; x < width / 2; ++x) {
            const Ycc c = toYcc(colourAt(2 * x, 2 * y), video);
            row[2 * x] = c.cb, row[2 * x + 1] = c.cr;
        }
    }
    return buffer;
}

class FramedQuadrants final : public platform::capture::PictureSource {
public:
    // Rows are packed with no padding, so `rgba` must hold w * h * 4 bytes. At w = 640 the centre
    // spans x = 160 to 479 and splits at 320.
    void draw(int64_t, int64_t, int w, int h, uint8_t* rgba) override {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::array<uint8_t, 3> c{255, 0, 0};
                if (x >= w / 4 && x < 3 * w / 4 && y >= h / 4 && y < 3 * h / 4) {
                    const bool right = x >= w / 2, bottom = y >= h / 2;
                    c = !bottom ? (right ? std::array<uint8_t, 3>{0, 0, 255} : std::array<uint8_t, 3>{0, 255, 0})
                                : (right ? std::array<uint8_t, 3>{255, 255, 0} : std::array<uint8_t, 3>{255, 255, 255});
                }
                uint8_t* p = rgba + (size_t(y) * size_t(w) + size_t(x)) * 4;
                p[0] = c[0];
                p[1] = c[1];
                p[2] = c[2];
                p[3] = 255;
            }
    }
};

}  // namespace

std::shared_ptr<platform::capture::PictureSource> makeFramedQuadrantsSource() {
    return std::make_shared<FramedQuadrants>();
}

std::shared_ptr<PixelBuffer> makeQuadrantPicture(uint32_t width, uint32_t height, uint32_t pixelFormat) {
    return paint(width, height, pixelFormat, [&](uint32_t x, uint32_t y) -> std::array<uint8_t, 3> {
        const bool right = x >= width / 2, bottom = y >= height / 2;
        if (!bottom) return right ? std::array<uint8_t, 3>{0, 255, 0} : std::array<uint8_t, 3>{255, 0, 0};
        return right ? std::array<uint8_t, 3>{255, 255, 255} : std::array<uint8_t, 3>{0, 0, 255};
    });
}

std::shared_ptr<PixelBuffer> makeSolidPicture(uint32_t width, uint32_t height, uint32_t pixelFormat,
                                              std::array<uint8_t, 3> rgb) {
    return paint(width, height, pixelFormat, [&](uint32_t, uint32_t) { return rgb; });
}

std::array<int, 3> rgbAtFromTop(const PixelBuffer& buffer, uint32_t x, uint32_t y) {
    // Row y = 0 is the last in memory. Neither coordinate is checked, and y must be below the
    // height or the unsigned subtraction wraps.
    const uint8_t* row = buffer.baseAddressOfPlane(0) + (buffer.height() - 1 - y) * buffer.bytesPerRow();
    return {row[4 * x + 2], row[4 * x + 1], row[4 * x]};
}

bool nearRgb(const std::array<int, 3>& got, const std::array<int, 3>& want, int tolerance) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(got[i] - want[i]) > tolerance) return false;
    return true;
}

}  // namespace mivora::test
