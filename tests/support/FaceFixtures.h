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
                const float d2 = du * du + dv * dv;
                if (d2 < 400.0f) value -= 40.0f * std::exp(-d2 / 20.0f);  // beyond: below 1e-7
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

// The 320 x 320 detection buffer face location builds from an upright frame: every `step`-th
// pixel, zero where the frame does not reach.
inline std::vector<unsigned char> DetectionBuffer(const std::vector<unsigned char>& frame, int width, int height, int step) {
    std::vector<unsigned char> buffer(320 * 320, 0);
    for (int y = 0; y < 320 && y * step < height; ++y)
        for (int x = 0; x < 320 && x * step < width; ++x) buffer[y * 320 + x] = frame[static_cast<size_t>(y) * step * width + x * step];
    return buffer;
}

// The detector's view at octave `octave`: the detection buffer halved `octave` times by
// (a + b + c + d) >> 2, computed here rather than by the detector.
inline std::vector<int> HalvedDetection(const std::vector<unsigned char>& buffer, int octave, int& side) {
    side = 320;
    std::vector<int> img(buffer.begin(), buffer.end());
    for (int o = 0; o < octave; ++o) {
        const int n = side / 2;
        std::vector<int> next(static_cast<size_t>(n) * n);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                next[y * n + x] = (img[2 * y * side + 2 * x] + img[2 * y * side + 2 * x + 1] + img[(2 * y + 1) * side + 2 * x] +
                                   img[(2 * y + 1) * side + 2 * x + 1]) >> 2;
        img.swap(next);
        side = n;
    }
    return img;
}

// A cascade keyed to the window at (X, Y) of the detection buffer halved `octave` times (X odd,
// so on the scan grid): nine code keys and three window comparisons that hold there, then six
// stages that accept anything, so that the fine search adds three overlapping hits of lower rank.
// Empty when the view has too few distinct codes or too little contrast.
inline std::vector<uint8_t> KeyedCascade(const std::vector<unsigned char>& buffer, int octave, int X, int Y) {
    int side = 0;
    const std::vector<int> hv = HalvedDetection(buffer, octave, side);
    auto at = [&](int c, int r) { return hv[(Y + r) * side + X + c]; };
    std::vector<CascadeStage> stages(18);
    int placed = 0;
    for (int r = 1; r < 13 && placed < 9; r += 3) {
        for (int c = 1; c < 13 && placed < 9; c += 2) {
            const int q = at(c + 1, r + 1);
            const int n[8] = {at(c, r), at(c + 1, r), at(c + 2, r), at(c + 2, r + 1), at(c + 2, r + 2), at(c + 1, r + 2), at(c, r + 2), at(c, r + 1)};
            int code = 0;
            for (int k = 0; k < 8; ++k) code |= (q < n[k]) << k;
            if (code == 0 || code == 255) continue;
            CascadeWeak w;
            w.sample[0] = static_cast<uint16_t>(r * 16 + c);
            w.score.fill(-30);
            w.score[code] = 20;
            stages[placed++] = {0, {w}};
        }
    }
    int window = 9;
    for (int r = 0; r < 16 && window < 12; ++r) {
        for (int c = 0; c + 4 < 16 && window < 12; c += 5) {
            if (at(c + 4, r) - at(c, r) < 12 && at(c, r) - at(c + 4, r) < 12) continue;
            const bool lower = at(c, r) < at(c + 4, r);
            CascadeWeak w;
            w.sample[0] = static_cast<uint16_t>(r * 16 + (lower ? c : c + 4));
            for (int k = 1; k < 9; ++k) w.sample[k] = static_cast<uint16_t>(r * 16 + (lower ? c + 4 : c));
            w.score.fill(-100);
            w.score[0xFF] = 20;
            stages[window++] = {0, {w}};
        }
    }
    if (placed < 9 || window < 12) return {};
    CascadeWeak any;
    any.score.fill(1);
    for (int s = 12; s < 18; ++s) stages[s] = {0, {any}};
    return WriteCascadeBlock(stages);
}

// A synthetic model that finds the face drawn in `frame` (upright, sampled every `step` pixels
// for detection, its window at (X, Y) of the detection view halved `octave` times) and tracks it
// with score 1: the keyed cascade, and block 6 taken where placement puts the landmarks in the
// rectangle the detector reports. `rect` is that rectangle in frame pixels; ok is false when the
// view could not be keyed or the detector did not find exactly one face.
struct PlantedFace {
    Model model;
    Zelko_FL51PT_MyRect rect{};
    bool ok = false;
};

/// Makes the cascade block keyed to the planted pattern (KeyedCascade, or a variant).
using CascadeMaker = std::vector<uint8_t> (*)(const std::vector<unsigned char>& buffer, int octave, int X, int Y);

/// `cascade` keys the detector; `params` are the settings the detector is checked with (the
/// video search's by default).
inline PlantedFace ModelForPlantedFace(const std::vector<unsigned char>& frame, int width, int height, int step, int octave,
                                       int X, int Y, CascadeMaker cascade = KeyedCascade,
                                       const Zelko_FL51PT_FD16_FACE_DETECT_PARAMETERS& params = {2, 24, 2, 128, 12, 2, 2}) {
    PlantedFace p;
    FaceModelContents c = ZeroWeightContents();
    const std::vector<unsigned char> buffer = DetectionBuffer(frame, width, height, step);
    c.blocks[11] = cascade(buffer, octave, X, Y);
    if (c.blocks[11].empty()) return p;
    CZelko_FL51PT_FD16_FaceDetectionClass detector;
    if (!detector.FD16_FaceDetectModel_Init(c.blocks[11].data(), 320, 320, static_cast<int64_t>(c.blocks[11].size()))) return p;
    detector.FD16_SetFaceDetectParam(&params);
    std::vector<Zelko_FL51PT_FD16_face_detection_data_struct> found(CZelko_FL51PT_FD16_FaceDetectionClass::kMaxRects);
    if (detector.FD16_DetectFacePosition(buffer.data(), found.data()) != 1) return p;
    p.rect = {found[0].x0 * step, found[0].y0 * step, found[0].x1 * step, found[0].y1 * step};
    const Model keyed = ModelKeyedToFace(frame, width, height, p.rect);
    const int64_t l6 = zelko_face_library::FaceModelBlockLength(keyed.offsets, 6, static_cast<int64_t>(keyed.bytes.size()) - 4);
    c.blocks[6].assign(keyed.copy.begin() + keyed.offsets.offset[6], keyed.copy.begin() + keyed.offsets.offset[6] + l6);
    p.model = MakeModel(c);
    p.ok = true;
    return p;
}

}  // namespace mivora::test::face
