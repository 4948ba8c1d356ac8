// Test helpers: pictures of known colours in every image format of the queues, encoded with the
// colour matrix of the program that draws the format, so a correct path gives the colour back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

#include "common/SemQue.h"
#include "common/SharedQueOutput.h"

namespace render_test {

using Rgb = std::array<uint8_t, 3>;

/// R = L + a V', G = L - b U' - c V', B = L + d U' (U' = U - 0.5, V' = V - 0.5); limited range
/// means L = (Y - 0.062745) x 1.164.
struct YuvMatrix {
    double a, b, c, d;
    bool limited;
};
inline constexpr YuvMatrix kBt601Limited{1.596, 0.391, 0.813, 2.018, true};  // pI420, pI420sp
inline constexpr YuvMatrix kM709{1.57481, 0.18732, 0.46813, 1.8556, false};  // pJ420, pJ420sp, pMer*
inline constexpr YuvMatrix kM601F{1.4, 0.343, 0.711, 1.765, false};          // pJ444

struct Yuv {
    uint8_t y, u, v;
};

inline uint8_t toByte(double x) {
    return uint8_t(std::lround(std::clamp(x, 0.0, 1.0) * 255.0));
}

/// The Y, U, V bytes that `m` turns into `rgb`.
inline Yuv encode(const YuvMatrix& m, Rgb rgb) {
    const double r = rgb[0] / 255.0, g = rgb[1] / 255.0, b = rgb[2] / 255.0;
    const double l = (g + m.b * b / m.d + m.c * r / m.a) / (1.0 + m.b / m.d + m.c / m.a);
    const double v = (r - l) / m.a + 0.5;
    const double u = (b - l) / m.d + 0.5;
    const double y = m.limited ? l / 1.164 + 0.062745 : l;
    return {toByte(y), toByte(u), toByte(v)};
}

/// The matrix a format is drawn with by the video views.
inline YuvMatrix matrixOf(int32_t format) {
    switch (format) {
        case 8:
        case 9: return kM709;
        case 12: return kM601F;
        default: return kBt601Limited;
    }
}

/// Colour of the picture at pixel (x, y), top row first.
using Picture = std::function<Rgb(uint32_t x, uint32_t y)>;

inline Picture flat(Rgb c) {
    return [c](uint32_t, uint32_t) { return c; };
}

/// Writes `picture` into the planes of `e` laid out by `d` (strides and plane sizes), in
/// `d.format`, with `m` for the YUV formats. Chroma takes the top-left pixel of each 2 x 2 block.
inline void fillFrame(const Wk::common::ImageBufferDescriptor& d, Wk::common::ImageElement& e, const Picture& picture,
                      const YuvMatrix& m) {
    const uint32_t w = d.width, h = d.height;
    auto put = [](uint8_t* plane, uint32_t stride, uint32_t x, uint32_t y, uint32_t bpp, const uint8_t* px) {
        std::memcpy(plane + size_t(y) * stride + size_t(x) * bpp, px, bpp);
    };
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const Rgb c = picture(x, y);
            const Yuv yuv = encode(m, c);
            switch (d.format) {
                case 0: {  // BGR
                    const uint8_t px[3] = {c[2], c[1], c[0]};
                    put(e.data[0], d.stride[0], x, y, 3, px);
                    break;
                }
                case 1: put(e.data[0], d.stride[0], x, y, 3, c.data()); break;
                case 3: {  // BGRA
                    const uint8_t px[4] = {c[2], c[1], c[0], 255};
                    put(e.data[0], d.stride[0], x, y, 4, px);
                    break;
                }
                case 4: {
                    const uint8_t px[4] = {c[0], c[1], c[2], 255};
                    put(e.data[0], d.stride[0], x, y, 4, px);
                    break;
                }
                case 5:
                case 8:
                    put(e.data[0], d.stride[0], x, y, 1, &yuv.y);
                    if (x % 2 == 0 && y % 2 == 0 && x / 2 < w / 2 && y / 2 < h / 2) {
                        put(e.data[1], d.stride[1], x / 2, y / 2, 1, &yuv.u);
                        put(e.data[2], d.stride[2], x / 2, y / 2, 1, &yuv.v);
                    }
                    break;
                case 6:
                case 7:
                case 9:
                    put(e.data[0], d.stride[0], x, y, 1, &yuv.y);
                    if (x % 2 == 0 && y % 2 == 0 && x / 2 < w / 2 && y / 2 < h / 2) {
                        const uint8_t uv[2] = {d.format == 6 ? yuv.v : yuv.u, d.format == 6 ? yuv.u : yuv.v};
                        put(e.data[1], d.stride[1], x / 2, y / 2, 2, uv);
                    }
                    break;
                case 12:
                case 13:
                    put(e.data[0], d.stride[0], x, y, 1, &yuv.y);
                    put(e.data[1], d.stride[1], x, y, 1, &yuv.u);
                    put(e.data[2], d.stride[2], x, y, 1, &yuv.v);
                    break;
                default: break;
            }
        }
}

/// A descriptor whose strides and plane sizes are filled by hand, for the formats the queue's own
/// initialisation leaves without planes (9, 13): packed rows.
inline Wk::common::ImageBufferDescriptor packedDescriptor(uint32_t w, uint32_t h, uint32_t format) {
    Wk::common::ImageBufferDescriptor d(w, h, format, 1);
    if (format == 9) {
        d.stride[0] = w, d.planeSize[0] = w * h;
        d.stride[1] = w, d.planeSize[1] = w * h / 2;
    } else if (format == 13) {
        for (int i = 0; i < 3; ++i) d.stride[i] = w, d.planeSize[i] = w * h;
    }
    return d;
}

/// An image queue of `capacity` slots for `d`.
inline std::shared_ptr<Wk::common::ImageQue> makeQueue(const Wk::common::ImageBufferDescriptor& d,
                                                       uint32_t capacity = 4) {
    return std::make_shared<Wk::common::SemQue<Wk::common::ImageBufferDescriptor>>(capacity, d);
}

/// Commits one frame of `picture` (or an end-of-stream element) to `q`; false when it is full.
inline bool pushFrame(Wk::common::ImageQue& q, int64_t pts, int64_t duration, const Picture& picture) {
    Wk::common::ImageElement* e = q.tryObtain();
    if (!e) return false;
    e->eos = false;
    e->pts = pts;
    e->duration = duration;
    fillFrame(q.descriptor(), *e, picture, matrixOf(int32_t(q.descriptor().format)));
    q.commit();
    return true;
}

inline bool pushEos(Wk::common::ImageQue& q) {
    Wk::common::ImageElement* e = q.tryObtain();
    if (!e) return false;
    e->eos = true;
    q.commit();
    return true;
}

/// Channels of two colours differ by at most `tolerance`.
inline ::testing::AssertionResult near(const uint8_t* px, Rgb expected, int tolerance) {
    for (int i = 0; i < 3; ++i) {
        if (std::abs(int(px[i]) - int(expected[i])) > tolerance) {
            return ::testing::AssertionFailure() << "got (" << int(px[0]) << ", " << int(px[1]) << ", " << int(px[2])
                                                 << ") expected (" << int(expected[0]) << ", " << int(expected[1])
                                                 << ", " << int(expected[2]) << ") within " << tolerance;
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace render_test
