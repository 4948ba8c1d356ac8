// The face engine's effect-pipeline tests and benchmark: a planted face in a 1280 x 720 NV12
// frame (the drawn face of FaceFixtures.h as luma, skin-toned chroma) with the synthetic model
// that finds it, and an engine initialised with that model.
#pragma once

#include <cstring>
#include <vector>

#include <mivora/face_engine.h>

#include "face/FaceDetector.h"
#include "face/makeup/CosmeticEngine.h"
#include "support/FaceFixtures.h"
#include "support/MakeupTemplatesB.h"
#include "support/MakeupTemplatesBlush.h"
#include "support/SyntheticFace.h"

namespace mivora::test::face {

inline constexpr int kPipelineW = 1280, kPipelineH = 720;

struct PlantedNv12 {
    PlantedFace face;
    std::vector<unsigned char> frame;  ///< NV12, kPipelineW x kPipelineH
    float centreX = 0, centreY = 0, side = 0;
};

/// A 256 px face centred at (336 + dx, 240): detection every 4th pixel, window at (13, 7) of the
/// view halved twice. The model is keyed to the face at dx = 0; faces moved by a few pixels are
/// tracked.
inline std::vector<unsigned char> PlantedNv12Frame(int dx) {
    std::vector<unsigned char> f = DrawFace(kPipelineW, kPipelineH, 336.0f + static_cast<float>(dx), 240.0f, 256.0f);
    f.resize(static_cast<size_t>(kPipelineW) * kPipelineH * 3 / 2);
    for (size_t i = static_cast<size_t>(kPipelineW) * kPipelineH; i + 1 < f.size(); i += 2) {
        f[i] = static_cast<unsigned char>(kSkinU);
        f[i + 1] = static_cast<unsigned char>(kSkinV);
    }
    return f;
}

inline const PlantedNv12& PlantedPipelineFrame() {
    static const PlantedNv12 p = [] {
        PlantedNv12 r;
        r.frame = PlantedNv12Frame(0);
        const std::vector<unsigned char> luma(r.frame.begin(), r.frame.begin() + kPipelineW * kPipelineH);
        r.face = ModelForPlantedFace(luma, kPipelineW, kPipelineH, 4, 2, 13, 7);
        r.centreX = 336, r.centreY = 240, r.side = 256;
        return r;
    }();
    return p;
}

/// KeyedCascade for stills: the still search scans every position and keeps only faces two
/// hits merge into, so the cascade is keyed to the windows at (X, Y) and (X + 1, Y) at once.
/// Empty when the views have too few codes or too little contrast in common.
inline std::vector<uint8_t> KeyedCascadeForStill(const std::vector<unsigned char>& buffer, int octave, int X, int Y) {
    int side = 0;
    const std::vector<int> hv = HalvedDetection(buffer, octave, side);
    auto at = [&](int dx, int c, int r) { return hv[(Y + r) * side + X + dx + c]; };
    auto code = [&](int dx, int c, int r) {
        const int q = at(dx, c + 1, r + 1);
        const int n[8] = {at(dx, c, r),         at(dx, c + 1, r),     at(dx, c + 2, r), at(dx, c + 2, r + 1),
                          at(dx, c + 2, r + 2), at(dx, c + 1, r + 2), at(dx, c, r + 2), at(dx, c, r + 1)};
        int k = 0;
        for (int i = 0; i < 8; ++i) k |= (q < n[i]) << i;
        return k;
    };
    std::vector<CascadeStage> stages(18);
    int placed = 0;
    for (int r = 1; r < 13 && placed < 9; r += 3) {
        for (int c = 1; c < 13 && placed < 9; c += 2) {
            const int a = code(0, c, r), b = code(1, c, r);
            if (a == 0 || a == 255 || b == 0 || b == 255) continue;
            CascadeWeak w;
            w.sample[0] = static_cast<uint16_t>(r * 16 + c);
            w.score.fill(-30);
            w.score[a] = 20;
            w.score[b] = 20;
            stages[placed++] = {0, {w}};
        }
    }
    int window = 9;
    for (int r = 0; r < 16 && window < 12; ++r) {
        for (int c = 0; c + 4 < 16 && window < 12; c += 5) {
            const bool lower0 = at(0, c, r) + 12 <= at(0, c + 4, r), lower1 = at(1, c, r) + 12 <= at(1, c + 4, r);
            const bool upper0 = at(0, c, r) >= at(0, c + 4, r) + 12, upper1 = at(1, c, r) >= at(1, c + 4, r) + 12;
            if (!(lower0 && lower1) && !(upper0 && upper1)) continue;
            CascadeWeak w;
            w.sample[0] = static_cast<uint16_t>(r * 16 + (lower0 ? c : c + 4));
            for (int k = 1; k < 9; ++k) w.sample[k] = static_cast<uint16_t>(r * 16 + (lower0 ? c + 4 : c));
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

/// ModelForPlantedFace for the still search (its detector settings, every position scanned).
inline PlantedFace ModelForPlantedStill(const std::vector<unsigned char>& frame, int width, int height, int step,
                                        int octave, int X, int Y) {
    return ModelForPlantedFace(frame, width, height, step, octave, X, Y, KeyedCascadeForStill, {2, 24, 2, 128, 15, 1, 1});
}

/// The planted frame's model for stills.
inline const PlantedFace& PlantedStillModel() {
    static const PlantedFace p = [] {
        const PlantedNv12& f = PlantedPipelineFrame();
        const std::vector<unsigned char> luma(f.frame.begin(), f.frame.begin() + kPipelineW * kPipelineH);
        return ModelForPlantedStill(luma, kPipelineW, kPipelineH, 4, 2, 13, 7);
    }();
    return p;
}

/// The blush template of the makeup tests (it follows landmarks and the fitted model, no organ
/// contours), kept for the program's life, and a record keeping its own colour.
inline const std::vector<uint8_t>& BlushBytes() {
    static const std::vector<uint8_t> b = WriteBlushTemplate(DefaultBlushTemplate());
    return b;
}
/// A 40 x 24 lips template in a strong red (luma 40, V 220, U 90), mask 255 over the picture.
inline const std::vector<uint8_t>& LipsBytes() {
    static const std::vector<uint8_t> b = WriteLipsTemplate(MakeLipsTemplate(40, 24, 40, 220, 90, 255, true));
    return b;
}
inline CosmeticTemplateData TemplateRecord(const std::vector<uint8_t>& bytes) {
    CosmeticTemplateData d;
    d.data = bytes.data();
    d.length = static_cast<int32_t>(bytes.size());
    std::fill(std::begin(d.colors), std::end(d.colors), 0xFFFFFFFFu);
    return d;
}

/// An engine owned for a scope.
struct ScopedEngine {
    CRiduZODadize* e = CRiduZODadize::GetInstance();
    ScopedEngine() = default;
    ScopedEngine(const ScopedEngine&) = delete;
    ScopedEngine& operator=(const ScopedEngine&) = delete;
    ~ScopedEngine() { CRiduZODadize::ReleaseInstance(e); }
    int send(ParamData&& m) { return e->SetParameter(&m); }
    int send(ParamData& m) { return e->SetParameter(&m); }
    /// Initialises with `model` for frames of w x h in NV12, one face at most.
    int init(const std::vector<uint8_t>& model, int w = kPipelineW, int h = kPipelineH, int chromaOrder = 1) {
        std::vector<unsigned char> copy(model.begin(), model.end());
        const int r = e->Initialize(copy.data(), static_cast<int>(copy.size()), w, h, chromaOrder);
        SetMaxFaceParam maxFaces;
        maxFaces.maxFaces = 1;
        send(maxFaces);
        return r;
    }
    int beautify(uint32_t mask, const FaceBeautifyParam& p = EveryBeautyStage()) {
        SetFaceBeaytifyParam m;
        m.mask = mask;
        m.param = p;
        return send(m);
    }
    int algorithm(int type) {
        SetAlgorithmTypeParam m;
        m.algorithmType = type;
        return send(m);
    }
    /// Makeup templates, each with weight 1.
    int makeup(const std::vector<const std::vector<uint8_t>*>& buffers) {
        std::vector<CosmeticTemplateData> records;
        for (const auto* b : buffers) records.push_back(TemplateRecord(*b));
        SetCosmeticTemplateParam templates;
        templates.templates = records.data();
        templates.templateCount = static_cast<int32_t>(records.size());
        const int a = send(templates);
        const std::vector<float> ones(records.size(), 1.0f);
        SetCosmeticTemplateWeightParam weights;
        weights.weights = ones.data();
        weights.weightCount = static_cast<int32_t>(ones.size());
        const int b = send(weights);
        return a != 0 ? a : b;
    }
    int blush() { return makeup({&BlushBytes()}); }
    int lipsAndBlush() { return makeup({&LipsBytes(), &BlushBytes()}); }
    GetOrganLocationPtRetData faces() {
        GetOrganLocationPtRetData r;
        r.count = -1;
        e->GetResult(&r);
        return r;
    }
};

}  // namespace mivora::test::face
