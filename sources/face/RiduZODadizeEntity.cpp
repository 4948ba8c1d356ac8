#include "face/RiduZODadizeEntity.h"

#include <cmath>
#include <cstring>

#include "face/FaceModel.h"

namespace {

bool ValidRotation(int r) { return r == 0 || r == 90 || r == 180 || r == 270; }

// Detection period of video frames.
constexpr int kDetectionPeriod = 10;

}  // namespace

CRiduZODadizeEntity::CRiduZODadizeEntity() = default;

CRiduZODadizeEntity::~CRiduZODadizeEntity() { Uninitialize(); }

int CRiduZODadizeEntity::Initialize(unsigned char* model, int size, int width, int height, int /*glassesSize*/,
                                    int chromaOrder) {
    if (initialised_) return 1;
    if (model == nullptr || size <= 0) return 3;
    chromaOrder_ = chromaOrder;
    CONST_Zelko_FL51PT_BUF_ARRAY_PTR offsets{};
    const int check = zelko_face_library::CheckFaceModel(model, size, &offsets);
    if (check != 1) return check;
    // Face location's step divides by a size derived from these.
    if (width < 1 || height < 1) return 3;
    auto location = std::make_unique<CFaceLocation>();
    std::vector<unsigned char> copy(static_cast<size_t>(size));
    std::memcpy(copy.data(), model + 4, static_cast<size_t>(size) - 4);
    // A sub-model that fails its checks makes the whole model bad: nothing is kept.
    if (location->Initialize(width, height, offsets, copy.data(), size, 0) != 1) return 3;
    modelCopy_ = std::move(copy);
    location_ = std::move(location);
    initialised_ = true;
    SetRotate(0, width, height);
    return 1;
}

int CRiduZODadizeEntity::Uninitialize() {
    if (location_) {
        location_->Uninitialize();
        location_.reset();
    }
    modelCopy_ = {};
    initialised_ = false;
    faceCount_ = 0;
    return 1;
}

int CRiduZODadizeEntity::SetRotate(int rotation, int width, int height) {
    if (ValidRotation(rotation) && width >= 1 && height >= 1) {
        InternalSetRotate(rotation, width, height);
        rotation_ = rotation;
    }
    return 1;
}

int CRiduZODadizeEntity::InternalSetRotate(int rotation, int width, int height) {
    if (!ValidRotation(rotation)) return 0;
    if (width < 1 || height < 1) return 1;
    if ((rotation != rotation_ || width != width_ || height != height_) && location_) {
        location_->SetParameter(width, height, rotation);
    }
    rotation_ = rotation;
    width_ = width;
    height_ = height;
    return 1;
}

int CRiduZODadizeEntity::ProcessByVideo(unsigned char* luma, unsigned char* /*chroma*/, int width, int height) {
    if (!initialised_ || !location_) return 3;
    if (luma == nullptr || width < 1 || height < 1) return 2;
    InternalSetRotate(rotation_, width, height);
    if (!organLocation && !distanceTest) return 1;  // nothing asks for faces: the last count stays
    int count = 0;
    location_->GetFaceLocationResultsByVideo(luma, width, height, kDetectionPeriod, faces_, &count, false, maxFaces);
    faceCount_ = count < 0 ? 0 : count > 3 ? 3 : count;
    return faceCount_ < 1 ? 2 : 1;
}

int CRiduZODadizeEntity::GetLocationPtResult(Zelko_FL51PT_FACE_RESULT* out, int& count) const {
    count = faceCount_;
    if (out) std::memcpy(out, faces_, sizeof(Zelko_FL51PT_FACE_RESULT) * static_cast<size_t>(faceCount_));
    return 1;
}

void CRiduZODadizeEntity::GetFaceDistanceResult(FaceDisRet* out, int& count) const {
    count = faceCount_;
    if (!distanceTest || out == nullptr) return;
    const double s = std::sqrt(static_cast<double>(width_) * height_ / 307200.0);
    for (int i = 0; i < faceCount_; ++i) {
        const Zelko_FL51PT_FACE_RESULT& f = faces_[i];
        double e1x = 0, e1y = 0, e2x = 0, e2y = 0;
        for (int k = 6; k <= 13; ++k) e1x += f.landmarks[k].x, e1y += f.landmarks[k].y;
        for (int k = 14; k <= 21; ++k) e2x += f.landmarks[k].x, e2y += f.landmarks[k].y;
        e1x *= 0.125, e1y *= 0.125, e2x *= 0.125, e2y *= 0.125;
        const double nx = f.landmarks[44].x, ny = f.landmarks[44].y;
        const double a = std::fabs(e1x * e2y + e2x * ny + nx * e1y - e1x * ny - e2x * e1y - nx * e2y) * 0.5;
        // A triangle of no area has no distance: 0 rather than infinity.
        const double d = a > 0.0 && std::isfinite(a) ? referenceDistance / std::sqrt(a) * s : 0.0;
        out[i] = {f.faceId, static_cast<float>(d)};
    }
}
