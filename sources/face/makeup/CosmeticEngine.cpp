#include "face/makeup/CosmeticEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "face/LittleEndian.h"
#include "face/beauty/warp/BaseWarp.h"
#include "face/makeup/FaceBlusher.h"
#include "face/makeup/GlobalLightShift.h"

namespace le = zelko_face_library::le;

namespace {

constexpr size_t kHeaderBytes = 16;  // size, unused word, version, type
constexpr size_t kStoredFrom = 4;    // the stored copy starts after the size word
constexpr uint32_t kKeepColour = 0xFFFFFFFFu;

// Organ contour layout of the face record: left eye 0..31, right eye 32..63, mouth 64..97,
// eyebrows 98..121.
constexpr int kRightEye = 32;
constexpr int kMouth = 64;
constexpr int kEyebrows = 98;

float Unit(float v) {
    if (!(v > 0.0f)) return 0.0f;  // negative, zero and NaN
    return v < 1.0f ? v : 1.0f;
}

// Weight times 1024 in single precision, truncated toward zero (weights are 0..1 here).
int Weight1024(float w) { return static_cast<int>(w * 1024.0f); }

bool OrganContoursPresent(const Zelko_FL51PT_FACE_RESULT& face) {
    for (const Zelko_FL51PT_KEY_POINT_2D& p : face.organContour)
        if (p.x != 0.0f || p.y != 0.0f) return true;
    return false;
}

}  // namespace

struct CCosmeticEngineImp::Stages {
    bool enabled[kTemplateTypes] = {};
    float weights[kTemplateTypes] = {};
    std::vector<unsigned char> copies[kTemplateTypes];
    int slotTypes[kTemplateTypes];
    int templateCount = 0;
    // What each stored template was loaded with, so that a resize can load it again.
    uint32_t colors[kTemplateTypes][20] = {};
    int32_t layerCounts[kTemplateTypes] = {};
    int chromaOrder[kTemplateTypes] = {};

    CFaceBlusherCls blusher;
    CBaseWarp warp;

    Stages() { std::fill(std::begin(slotTypes), std::end(slotTypes), -1); }
};

CCosmeticEngineImp::CCosmeticEngineImp() { std::fill(std::begin(maxWeights_), std::end(maxWeights_), 1.0f); }

CCosmeticEngineImp::~CCosmeticEngineImp() { Uninitialize(); }

int CCosmeticEngineImp::Initialize(int width, int height) {
    Uninitialize();
    if (width < 2 || height < 2) return 0;
    stages_ = std::make_unique<Stages>();
    Stages& s = *stages_;
    s.warp.Initilize(width, height, true);
    s.blusher.Initialize(&s.warp);
    light_ = std::make_unique<CGLobalLightShift>();
    width_ = width;
    height_ = height;
    initialized_ = true;
    return 1;
}

int CCosmeticEngineImp::Uninitialize() {
    if (stages_) {
        Stages& s = *stages_;
        s.blusher.Uninitialize();
        s.warp.Uninitilize();
        stages_.reset();
    }
    light_.reset();
    width_ = height_ = 0;
    lastDrawn_ = 0;
    initialized_ = false;
    return 1;
}

float CCosmeticEngineImp::ExpectedVersion(int type) {
    switch (type) {
        case kIris: return 1.0f;
        case kLips: case kLashUp: case kEyeShadow: case kEyeLineUp: case kBlusher: case kLashDown: case kEyeLineBoth:
        case kEyebrow: return 1.2f;
        default: return 0.0f;
    }
}

bool CCosmeticEngineImp::SetSingleTemplate(int slot, int type, const CosmeticTemplateData* templates, int skip) {
    if (!stages_ || templates == nullptr || slot < 0 || slot >= kTemplateTypes || type < 0 || type >= kTemplateTypes)
        return false;
    const CosmeticTemplateData& t = templates[slot];
    if (t.data == nullptr || skip < 0 || t.length < skip) return false;
    Stages& s = *stages_;
    s.copies[type].assign(t.data + skip, t.data + t.length);
    s.enabled[type] = true;
    s.slotTypes[slot] = type;
    return true;
}

// Checks a stored copy against the layout its stage reads, before any loader sees it.
static bool LayoutFits(int type, const unsigned char* copy, size_t length) {
    switch (type) {
        case CCosmeticEngineImp::kBlusher: return CFaceBlusherCls::CheckTemplate(copy, length);
        default: return true;  // the stageless types: only stored
    }
}

int CCosmeticEngineImp::LoadTemplate(int type, const CosmeticTemplateData& record, int chromaOrder) {
    Stages& s = *stages_;
    const std::vector<unsigned char>& copy = s.copies[type];
    const uint32_t colour = record.colors[0];
    const bool recolour = colour != kKeepColour;
    const auto r = static_cast<unsigned char>(colour & 0xFF);
    const auto g = static_cast<unsigned char>((colour >> 8) & 0xFF);
    const auto b = static_cast<unsigned char>((colour >> 16) & 0xFF);
    switch (type) {
        case kBlusher:
            if (!s.blusher.ResetBlusherTemplateBuffer(copy.data(), copy.size(), chromaOrder)) return 3;
            if (recolour) s.blusher.ResetBlushColor(r, g, b, chromaOrder);
            break;
        default: break;
    }
    std::copy(std::begin(record.colors), std::end(record.colors), s.colors[type]);
    s.layerCounts[type] = record.layerCount;
    s.chromaOrder[type] = chromaOrder;
    return 1;
}

int CCosmeticEngineImp::SetCosmeticParam(const CosmeticTemplateData* templates, int count, int chromaOrder) {
    if (!stages_) return 2;
    if (static_cast<unsigned>(chromaOrder) > 2u || count > kTemplateTypes) return 2;
    if (count >= 1 && templates == nullptr) return 2;
    Stages& s = *stages_;
    std::fill(std::begin(s.enabled), std::end(s.enabled), false);
    std::fill(std::begin(s.slotTypes), std::end(s.slotTypes), -1);
    s.templateCount = std::max(count, 0);
    if (count < 1) return 1;
    if (chromaOrder == 2) chromaOrder = 1;

    for (int i = 0; i < count; ++i) {
        const CosmeticTemplateData& t = templates[i];
        // The header must be there before any of it is read, and must state the record's length.
        if (t.data == nullptr || t.length < static_cast<int32_t>(kHeaderBytes)) return 3;
        if (le::U32(t.data) != static_cast<uint32_t>(t.length)) return 3;
        const uint32_t type = le::U32(t.data + 12);
        if (type >= static_cast<uint32_t>(kTemplateTypes)) return 0;
        const int ty = static_cast<int>(type);
        const float expected = ExpectedVersion(ty);
        if (expected > 0.0f) {
            const float version = le::F32(t.data + 8);
            if (!std::isfinite(version)) return 3;
            if (static_cast<double>(expected) - static_cast<double>(version) > 1e-6) return TooOldCode(ty);
            if (static_cast<double>(version) - static_cast<double>(expected) > 1e-6) return TooNewCode(ty);
        }
        // Every check runs against the bytes the stage will get, before the old copy is replaced.
        if (!LayoutFits(ty, t.data + kStoredFrom, static_cast<size_t>(t.length) - kStoredFrom)) return 3;
        SetSingleTemplate(i, ty, templates, static_cast<int>(kStoredFrom));
        const int loaded = LoadTemplate(ty, t, chromaOrder);
        if (loaded != 1) {
            s.enabled[ty] = false;
            return loaded;
        }
    }
    return 1;
}

int CCosmeticEngineImp::SetCosmeticMaxThreshold(const float* values, int count) {
    if (count != kTemplateTypes) return 2;
    if (values == nullptr) return 3;
    for (int i = 0; i < kTemplateTypes; ++i) maxWeights_[i] = Unit(values[i]);
    return 1;
}

int CCosmeticEngineImp::SetCosmeticWeight(const float* weights, int count) {
    if (!stages_) return 2;
    Stages& s = *stages_;
    if (count != s.templateCount) return 2;
    if (count < 1) return 1;
    if (weights == nullptr) return 2;
    for (int i = 0; i < count; ++i) {
        const int type = s.slotTypes[i];
        if (type < 0) continue;  // a slot the last call did not reach
        s.weights[type] = Unit(Unit(weights[i]) * maxWeights_[type]);
    }
    return 1;
}

int CCosmeticEngineImp::ResetSize(int width, int height) {
    if (!stages_ || width < 2 || height < 2) return 0;
    if (width == width_ && height == height_) return 0;
    Stages& s = *stages_;
    s.warp.Initilize(width, height, true);
    width_ = width;
    height_ = height;
    return 0;
}

void CCosmeticEngineImp::SetMouthLight(bool enhance, int brightness, int contrast, int saturation) {
    lipLightEnhance_ = enhance;
    lipBrightness_ = brightness;
    lipContrast_ = contrast;
    lipSaturation_ = saturation;
}

bool CCosmeticEngineImp::enabled(int type) const {
    return stages_ && type >= 0 && type < kTemplateTypes && stages_->enabled[type];
}

float CCosmeticEngineImp::weight(int type) const {
    return stages_ && type >= 0 && type < kTemplateTypes ? stages_->weights[type] : 0.0f;
}

int CCosmeticEngineImp::slotType(int slot) const {
    return stages_ && slot >= 0 && slot < kTemplateTypes ? stages_->slotTypes[slot] : -1;
}

int CCosmeticEngineImp::templateCount() const { return stages_ ? stages_->templateCount : 0; }

const std::vector<unsigned char>& CCosmeticEngineImp::storedTemplate(int type) const {
    static const std::vector<unsigned char> none;
    return stages_ && type >= 0 && type < kTemplateTypes ? stages_->copies[type] : none;
}

int CCosmeticEngineImp::RealFaceCosmetic(unsigned char* frame, int width, int height,
                                         const Zelko_FL51PT_FACE_RESULT* faces, int faceCount) {
    lastDrawn_ = 0;
    if (!initialized_ || !stages_ || frame == nullptr) return 0;
    if (width < 2 || height < 2 || (width & 1) != 0 || (height & 1) != 0) return 0;
    if (faceCount >= 1 && faces == nullptr) return 0;
    if (faceCount < 1) return 1;
    if (width != width_ || height != height_) ResetSize(width, height);
    Stages& s = *stages_;
    auto runs = [&](int type, double threshold) {
        return s.enabled[type] && static_cast<double>(s.weights[type]) > threshold;
    };
    for (int f = 0; f < faceCount; ++f) {
        // The stages work on a copy of the record: the caller's stays as it was.
        const Zelko_FL51PT_FACE_RESULT face = faces[f];
        light_->CalFaceMeanLight(frame, width, height, face.landmarks, face.projectedShape);
        // Organ stages need organ contours; a record without them (organ location off) gets blush
        // only.
        const bool organs = OrganContoursPresent(face);
        (void)organs;
        (void)kRightEye;
        (void)kMouth;
        (void)kEyebrows;
        if (runs(kBlusher, 1e-5)) {
            s.blusher.AddFaceBlusher(frame, width, height, face.landmarks, face.projectedShape, s.weights[kBlusher],
                                     light_.get());
            lastDrawn_ |= 1u << kBlusher;
        }
    }
    (void)Weight1024;
    return 1;
}
