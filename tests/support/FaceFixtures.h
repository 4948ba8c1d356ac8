// Synthetic faces for the face engine's tests and benchmarks: a toy 3D face model, the models
// written around it (zero regression rows, the reference shape as the 2D shape model, a mean
// feature taken from a drawn face), and the drawn face itself. Header-only: it uses the engine's
// own HOG and locator to take the feature, which the test-support library does not link.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

#include "face/FaceModel.h"
#include "face/FaceReferenceShape.h"
#include "face/FaceTracking.h"
#include "face/HogFeature.h"
#include "face/PoseFit3D.h"
#include "support/FaceModelWriter.h"

namespace mivora::test::face {

using Point = Zelko_FL51PT_KEY_POINT_2D;
using zelko_face_library::kReferenceShape64;

// Landmark j's model point sits at the reference shape, 20 reference units to one model unit,
// on a gently curved surface. Every yaw row of the contour uses the same point per landmark, so
// a projection needs no yaw blend.
inline std::vector<float> ToyMean() {
    std::vector<float> mean(158 * 3, 0.0f);
    auto put = [&](int p, Point r) {
        const float x = (r.x - 32.0f) / 20.0f, y = (32.0f - r.y) / 20.0f;
        mean[3 * p] = x, mean[3 * p + 1] = y, mean[3 * p + 2] = 0.5f - 0.15f * (x * x + y * y);
    };
    for (int p = 0; p < 158; ++p) put(p, Point{32.0f + 10.0f * std::sin(p * 0.7f), 32.0f + 10.0f * std::cos(p * 1.3f)});
    for (int j = 0; j < 42; ++j) put(j, kReferenceShape64[j]);
    for (int row = 0; row < 7; ++row)
        for (int j = 42; j < 51; ++j) put(C3D_Zelko_FL51PT_PCALocationCls::ContourModelPoint(row, j), kReferenceShape64[j]);
    return mean;
}

inline std::vector<float> ReferenceShapeFloats() {
    std::vector<float> v;
    for (const Point& p : kReferenceShape64) v.insert(v.end(), {p.x, p.y});
    return v;
}

struct Model {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> copy;  // from byte 4, as the engine keeps it
    CONST_Zelko_FL51PT_BUF_ARRAY_PTR offsets{};
};

inline Model MakeModel(const FaceModelContents& c) {
    Model m;
    m.bytes = WriteFaceModel(c);
    zelko_face_library::CheckFaceModel(m.bytes.data(), static_cast<int64_t>(m.bytes.size()), &m.offsets);
    m.copy.assign(m.bytes.begin() + 4, m.bytes.end());
    m.copy.resize(m.bytes.size());
    return m;
}

inline FaceModelContents ZeroWeightContents() {
    FaceModelContents c = DefaultFaceModelContents();
    c.blocks[0] = ShapeModelBlock(ReferenceShapeFloats());
    c.blocks[5] = PoseModelBlock(ToyMean());
    return c;
}

// A textured face: smooth noise with dark features at the reference shape's places.
inline std::vector<unsigned char> DrawFaceExactly(int width, int height, float cx, float cy, float side) {
    std::vector<unsigned char> img(static_cast<size_t>(width) * height);
    const float s = side / 64.0f;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const float u = (x - cx) / s + 32.0f, v = (y - cy) / s + 32.0f;
            // Smooth enough for the 32 x 32 global patch (8 image pixels a patch pixel here) to
            // sample without aliasing, with finer detail for the 108 x 108 patch.
            float value = 110.0f + 40.0f * std::sin(u * 0.2f) * std::cos(v * 0.17f) + 10.0f * std::sin((u + 2 * v) * 0.3f);
            for (int i = 0; i < 51; ++i) {
                const float du = u - kReferenceShape64[i].x, dv = v - kReferenceShape64[i].y;
                value -= 40.0f * std::exp(-(du * du + dv * dv) / 20.0f);
            }
            img[static_cast<size_t>(y) * width + x] = static_cast<unsigned char>(std::clamp(value, 0.0f, 255.0f));
        }
    }
    return img;
}

// The same at whole-pixel centres inside the frame, cropped from one drawing twice the frame's
// size per face size (tests and benchmarks move faces by whole pixels; drawing every frame anew
// would dominate their time).
inline std::vector<unsigned char> DrawFace(int width, int height, float cx, float cy, float side) {
    const int ix = static_cast<int>(cx), iy = static_cast<int>(cy);
    if (static_cast<float>(ix) != cx || static_cast<float>(iy) != cy || ix < 0 || iy < 0 || ix > width || iy > height) {
        return DrawFaceExactly(width, height, cx, cy, side);
    }
    static std::map<std::tuple<float, int, int>, std::vector<unsigned char>> canvases;
    const auto key = std::make_tuple(side, width, height);
    auto it = canvases.find(key);
    if (it == canvases.end()) it = canvases.emplace(key, DrawFaceExactly(2 * width, 2 * height, width, height, side)).first;
    const int ox = width - ix, oy = height - iy;
    std::vector<unsigned char> img(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        std::memcpy(&img[static_cast<size_t>(y) * width], &it->second[static_cast<size_t>(y + oy) * 2 * width + ox], static_cast<size_t>(width));
    return img;
}

// A model whose block 6 is the feature of the drawn face as placement sees it: its tracking
// score is 1 on that face.
inline Model ModelKeyedToFace(const std::vector<unsigned char>& img, int width, int height, Zelko_FL51PT_MyRect rect) {
    FaceModelContents c = ZeroWeightContents();
    const Model zero = MakeModel(c);
    CZelko_FL51PT_HogFeatureCls hog(108, 108, 32, 2, 2);
    C3D_Zelko_FL51PT_ASMRegressionTrackingCls slot;
    slot.InitModel(zero.copy.data(), zero.offsets, static_cast<int64_t>(zero.bytes.size()) - 4, &hog, 32);
    Point out[51];
    slot.SDMLocateKeyPointFromFaceRectExt(img.data(), width, height, rect, out, 0);
    Point shape[51];
    std::memcpy(shape, slot.lastShape108(), sizeof shape);
    std::vector<short> feature(51 * 32);
    hog.GetHogFeature(reinterpret_cast<float*>(shape), 51, feature.data(), true);
    c.blocks[6] = Int16Block(std::vector<int16_t>(feature.begin(), feature.end()));
    return MakeModel(c);
}

}  // namespace mivora::test::face
