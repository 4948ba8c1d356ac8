// The face engine's effect-pipeline tests and benchmark: a planted face in a 1280 x 720 NV12
// frame (the drawn face of FaceFixtures.h as luma, skin-toned chroma) with the synthetic model
// that finds it, and an engine initialised with that model.
#pragma once

#include <cstring>
#include <vector>

#include <mivora/face_engine.h>

#include "support/FaceFixtures.h"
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

/// Beautification levels with every stage visible.
inline FaceBeautifyParam EveryBeautyStage() {
    FaceBeautifyParam p{};
    p.slimFaceLevel = 1.f;
    p.bufferingLevel = 200;
    p.blurLevel = 40;
    p.ruddyLevel = 20;
    p.whitenLevel = 60;
    p.enlargeEyesLevel = 1.f;
    p.jawLevel = 1.f;
    p.reddenLevel = 50;
    p.reddenColor = 0x2020e0;
    return p;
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
    GetOrganLocationPtRetData faces() {
        GetOrganLocationPtRetData r;
        r.count = -1;
        e->GetResult(&r);
        return r;
    }
};

}  // namespace mivora::test::face
