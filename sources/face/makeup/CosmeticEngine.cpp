/*
 * Takes makeup templates from the caller, checks and copies them, and draws the enabled ones on
 * each face of a frame. Initialize must come first, since it creates the stages, the warp that
 * several of them share and the light object. SetCosmeticParam then stores and loads the
 * templates, and SetCosmeticWeight turns weights given by slot into weights by type.
 * RealFaceCosmetic reads those flags and weights, measures the light of a face and runs the stages
 * in a fixed order, so later ones draw over earlier ones. Caps and lip light settings live outside
 * the stages and survive Uninitialize.
 */
#include "face/makeup/CosmeticEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "face/LittleEndian.h"
#include "face/beauty/warp/BaseWarp.h"
#include "face/makeup/EyeLineBeauty.h"
#include "face/makeup/EyeShadow.h"
#include "face/makeup/Eyebrow.h"
#include "face/makeup/FaceBlusher.h"
#include "face/makeup/GlobalLightShift.h"
#include "face/makeup/IrisBeauty.h"
#include "face/makeup/LashBeauty.h"
#include "face/makeup/RedMouth.h"

namespace le = zelko_face_library::le;

namespace {

constexpr size_t kHeaderBytes = 16;  // size, unused word, version, type
constexpr size_t kStoredFrom = 4;    // the stored copy starts after the size word
// A first colour word with all bits set leaves the template's own colours; 0x00FFFFFF, by
// contrast, recolours to white.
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

// The comparison with zero is exact: a record counts as having no contours when every point is (0,
// 0), and one nonzero coordinate is enough to let the organ stages run.
bool OrganContoursPresent(const Zelko_FL51PT_FACE_RESULT& face) {
    for (const Zelko_FL51PT_KEY_POINT_2D& p : face.organContour)
        if (p.x != 0.0f || p.y != 0.0f) return true;
    return false;
}

}  // namespace

// Arrays here are indexed by template type, except slotTypes, which is indexed by the position of
// the record in the caller's array.
struct CCosmeticEngineImp::Stages {
    bool enabled[kTemplateTypes] = {};
    // SetCosmeticParam does not clear these, so a type enabled again by a new set draws with its
    // earlier weight until SetCosmeticWeight is called.
    float weights[kTemplateTypes] = {};
    std::vector<unsigned char> copies[kTemplateTypes];
    int slotTypes[kTemplateTypes];
    int templateCount = 0;

    CIrisBeautyCls iris;
    RedMouth mouth;
    CEyeShadow shadow;
    LashBeautyCls lash;
    // Two objects, because each holds one template: the upper-line and the two-line template can
    // be loaded and drawn together.
    EyeLineBeautyCls upperLine;
    EyeLineBeautyCls bothLines;
    CFaceBlusherCls blusher;
    CEyebrow eyebrow;
    CBaseWarp warp;  // shared by the mouth, lash, eye-line and blusher stages

    Stages() { std::fill(std::begin(slotTypes), std::end(slotTypes), -1); }
};

// Caps of 1 leave the weights as given until SetCosmeticMaxThreshold is called.
CCosmeticEngineImp::CCosmeticEngineImp() { std::fill(std::begin(maxWeights_), std::end(maxWeights_), 1.0f); }

// Defined here, where Stages and CGLobalLightShift are complete types, which the unique_ptr
// members need in order to delete them.
CCosmeticEngineImp::~CCosmeticEngineImp() { Uninitialize(); }

// The old state is dropped before the size is checked, so a refused size leaves the engine
// uninitialised, not in its former state.
int CCosmeticEngineImp::Initialize(int width, int height) {
    Uninitialize();
    if (width < 2 || height < 2) return 0;
    stages_ = std::make_unique<Stages>();
    Stages& s = *stages_;
    // The stages below receive the address of this warp, so it must live as long as they do;
    // Stages keeps both in one heap object that does not move.
    s.warp.Initilize(width, height, true);
    s.mouth.InitMouth(&s.warp, width, height);
    s.shadow.Initialize(width, height);
    s.eyebrow.Initialize(width, height);
    s.lash.Initialize(&s.warp);
    s.upperLine.Initialize(&s.warp);
    s.bothLines.Initialize(&s.warp);
    s.blusher.Initialize(&s.warp);
    light_ = std::make_unique<CGLobalLightShift>();
    width_ = width;
    height_ = height;
    initialized_ = true;
    return 1;
}

// Stages that hold the warp's address are released before the warp itself. The iris stage has no
// release call here and goes with the Stages object.
int CCosmeticEngineImp::Uninitialize() {
    if (stages_) {
        Stages& s = *stages_;
        s.mouth.ReleaseRedLipCls();
        s.shadow.Uninitialize();
        s.eyebrow.Uninitialize();
        s.lash.ReleaseEyeLashCls();
        s.upperLine.ReleaseEyeLineModel();
        s.bothLines.ReleaseEyeLineModel();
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

// A result of 0 makes SetCosmeticParam skip the version check.
float CCosmeticEngineImp::ExpectedVersion(int type) {
    switch (type) {
        case kIris: return 1.0f;
        case kLips: case kLashUp: case kEyeShadow: case kEyeLineUp: case kBlusher: case kLashDown: case kEyeLineBoth:
        case kEyebrow: return 1.2f;
        default: return 0.0f;
    }
}

// Stores and marks only: the header, version and layout checks and the call of the stage's loader
// are the work of SetCosmeticParam.
bool CCosmeticEngineImp::SetSingleTemplate(int slot, int type, const CosmeticTemplateData* templates, int skip) {
    if (!stages_ || templates == nullptr || slot < 0 || slot >= kTemplateTypes || type < 0 || type >= kTemplateTypes)
        return false;
    const CosmeticTemplateData& t = templates[slot];
    if (t.data == nullptr || skip < 0 || t.length < skip) return false;
    Stages& s = *stages_;
    // The copy is kept by type, so two records of one type in a call share one copy and the later
    // one replaces the earlier.
    s.copies[type].assign(t.data + skip, t.data + t.length);
    s.enabled[type] = true;
    s.slotTypes[slot] = type;
    return true;
}

// Checks a stored copy against the layout its stage reads, before any loader sees it.
static bool LayoutFits(int type, const unsigned char* copy, size_t length) {
    using E = CCosmeticEngineImp;
    switch (type) {
        case E::kLips: return RedMouth::CheckTemplate(copy, length);
        case E::kIris: return CIrisBeautyCls::CheckTemplate(copy, length);
        case E::kLashUp: case E::kLashDown: return LashBeautyCls::CheckTemplate(copy, length);
        case E::kEyeShadow: return CEyeShadow::CheckTemplate(copy, length);
        case E::kEyeLineUp: case E::kEyeLineBoth: return EyeLineBeautyCls::CheckTemplate(copy, length);
        case E::kBlusher: return CFaceBlusherCls::CheckTemplate(copy, length);
        case E::kEyebrow: return CEyebrow::CheckTemplate(copy, length);
        default: return true;  // the stageless types: only stored
    }
}

// Expects the copy of this type to be stored already, and the stages to exist. Returns 1, or 3
// when the loader refuses the bytes.
int CCosmeticEngineImp::LoadTemplate(int type, const CosmeticTemplateData& record, int chromaOrder) {
    Stages& s = *stages_;
    const std::vector<unsigned char>& copy = s.copies[type];
    const uint32_t colour = record.colors[0];
    const bool recolour = colour != kKeepColour;
    // Red sits in the lowest byte: 0x00336699 gives r 153, g 102, b 51. The top byte matters only
    // in the comparison with kKeepColour.
    const auto r = static_cast<unsigned char>(colour & 0xFF);
    const auto g = static_cast<unsigned char>((colour >> 8) & 0xFF);
    const auto b = static_cast<unsigned char>((colour >> 16) & 0xFF);
    const unsigned char* data = copy.data();
    const size_t size = copy.size();
    const int length = static_cast<int>(size);  // below 2^31: it came from an int32 length
    switch (type) {
        case kLips:
            if (!s.mouth.LoadMouthTemplateFromBuffer(data, size, chromaOrder)) return 3;
            // Recolouring follows the load, because it changes the picture that the load has just
            // put in place. The same order holds for the other types below.
            if (recolour) s.mouth.ResetLipModelColor(r, g, b, chromaOrder);
            break;
        case kIris:
            // The record's colour is not applied to the iris; its template keeps its own colours.
            if (!s.iris.LoadIrisTemplateFromBuffer(data, length, chromaOrder)) return 3;
            break;
        case kLashUp:
            if (!s.lash.LoadEyeLashUpTemplateFromBuffer(data, length, chromaOrder)) return 3;
            if (recolour) s.lash.ResetLashUpModelColor(r, g, b, chromaOrder);
            break;
        case kEyeShadow:
            // The stage recolours its picture or layers itself, one colour each.
            if (s.shadow.SetTemplateData(data, size, chromaOrder, record.colors, record.layerCount) != 1) return 3;
            break;
        case kEyeLineUp:
        case kEyeLineBoth: {
            EyeLineBeautyCls& line = type == kEyeLineUp ? s.upperLine : s.bothLines;
            if (!line.LoadEyeLineTemplateFromBuffer(data, size, chromaOrder)) return 3;
            if (recolour) line.ResetLineModelColor(r, g, b, chromaOrder);
            break;
        }
        case kBlusher:
            if (!s.blusher.ResetBlusherTemplateBuffer(data, size, chromaOrder)) return 3;
            if (recolour) s.blusher.ResetBlushColor(r, g, b, chromaOrder);
            break;
        case kLashDown:
            if (!s.lash.LoadEyeLashDownTemplateFromBuffer(data, length, chromaOrder)) return 3;
            if (recolour) s.lash.ResetLashDownModelColor(r, g, b, chromaOrder);
            break;
        case kEyebrow:
            if (!s.eyebrow.ParseEyebrowTemplate(data, length, chromaOrder)) return 3;
            if (recolour) s.eyebrow.ResetEyebrowColor(r, g, b, chromaOrder);
            break;
        default: break;  // 6, 8 and 11: stored only
    }
    return 1;
}

int CCosmeticEngineImp::SetCosmeticParam(const CosmeticTemplateData* templates, int count, int chromaOrder) {
    if (!stages_) return 2;
    // The cast turns a negative order into a large number, so one comparison refuses both ends of
    // the range.
    if (static_cast<unsigned>(chromaOrder) > 2u || count > kTemplateTypes) return 2;
    if (count >= 1 && templates == nullptr) return 2;
    Stages& s = *stages_;
    // The argument errors above return before this line and leave the previous set drawing. From
    // here on the old set is off, even if the first new record fails.
    std::fill(std::begin(s.enabled), std::end(s.enabled), false);
    std::fill(std::begin(s.slotTypes), std::end(s.slotTypes), -1);
    // Set before the records are checked, so after a failed call SetCosmeticWeight still expects
    // the full count and skips the slots that were not reached.
    s.templateCount = std::max(count, 0);
    if (count < 1) return 1;
    if (chromaOrder == 2) chromaOrder = 1;

    for (int i = 0; i < count; ++i) {
        const CosmeticTemplateData& t = templates[i];
        // The header must be there before any of it is read, and must state the record's length.
        if (t.data == nullptr || t.length < static_cast<int32_t>(kHeaderBytes)) return 3;
        if (le::U32(t.data) != static_cast<uint32_t>(t.length)) return 3;
        const uint32_t type = le::U32(t.data + 12);
        // There is no valid type to switch off yet, hence the plain return and not refuse().
        if (type >= static_cast<uint32_t>(kTemplateTypes)) return 0;
        const int ty = static_cast<int>(type);
        // A refused template leaves its type off, also when an earlier record of this call had
        // enabled it.
        auto refuse = [&](int code) {
            s.enabled[ty] = false;
            return code;
        };
        const float expected = ExpectedVersion(ty);
        if (expected > 0.0f) {
            const float version = le::F32(t.data + 8);
            if (!std::isfinite(version)) return refuse(3);
            // The tolerance absorbs a few steps of float rounding. An eye shadow template (type 3)
            // yields 10 when older and 11 when newer.
            if (static_cast<double>(expected) - static_cast<double>(version) > 1e-6) return refuse(TooOldCode(ty));
            if (static_cast<double>(version) - static_cast<double>(expected) > 1e-6) return refuse(TooNewCode(ty));
        }
        // Every check runs against the bytes the stage will get, before the old copy is replaced.
        if (!LayoutFits(ty, t.data + kStoredFrom, static_cast<size_t>(t.length) - kStoredFrom)) return refuse(3);
        // Its result needs no test: the slot, the type and the length of at least 16 bytes were
        // checked above.
        SetSingleTemplate(i, ty, templates, static_cast<int>(kStoredFrom));
        const int loaded = LoadTemplate(ty, t, chromaOrder);
        if (loaded != 1) return refuse(loaded);
    }
    return 1;
}

int CCosmeticEngineImp::SetCosmeticMaxThreshold(const float* values, int count) {
    if (count != kTemplateTypes) return 2;
    if (values == nullptr) return 3;
    // Stored weights are not recomputed, so a new cap takes effect with the next
    // SetCosmeticWeight.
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
        // The weight is clamped before the cap is applied: 1.5 with a cap of 0.6 gives 0.6, where
        // a single clamp at the end would give 0.9. If two slots hold one type, the later slot's
        // weight stays.
        s.weights[type] = Unit(Unit(weights[i]) * maxWeights_[type]);
    }
    return 1;
}

// The result is 0 whether or not anything was done, so it tells the caller nothing about success.
int CCosmeticEngineImp::ResetSize(int width, int height) {
    if (!stages_ || width < 2 || height < 2) return 0;
    if (width == width_ && height == height_) return 0;
    // Every stage that keeps per-frame-size state is set up again; the templates stay loaded.
    Stages& s = *stages_;
    // The lash, eye-line and blusher stages were given just the warp's address and no size, so
    // setting up the warp again is enough for them.
    s.warp.Initilize(width, height, true);
    s.mouth.InitMouth(&s.warp, width, height);
    s.shadow.Initialize(width, height);
    s.eyebrow.Initialize(width, height);
    width_ = width;
    height_ = height;
    return 0;
}

// The values are only kept here and reach the lip stage when it next draws, so this may be called
// before Initialize.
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

// Returns a reference and not a copy: loading that type again changes what it shows, and
// Uninitialize ends its life.
const std::vector<unsigned char>& CCosmeticEngineImp::storedTemplate(int type) const {
    static const auto& none = *new std::vector<unsigned char>();  // never destroyed
    return stages_ && type >= 0 && type < kTemplateTypes ? stages_->copies[type] : none;
}

int CCosmeticEngineImp::RealFaceCosmetic(unsigned char* frame, int width, int height,
                                         const Zelko_FL51PT_FACE_RESULT* faces, int faceCount) {
    // Cleared before the checks, so a refused call reports no stage from the frame before.
    lastDrawn_ = 0;
    if (!initialized_ || !stages_ || frame == nullptr) return 0;
    // Chroma is shared by blocks of 2 x 2 pixels, so an odd side would leave part of a block
    // outside the frame.
    if (width < 2 || height < 2 || (width & 1) != 0 || (height & 1) != 0) return 0;
    if (faceCount >= 1 && faces == nullptr) return 0;
    if (faceCount < 1) return 1;
    if (width != width_ || height != height_) ResetSize(width, height);
    Stages& s = *stages_;
    auto runs = [&](int type, double threshold) {
        return s.enabled[type] && static_cast<double>(s.weights[type]) > threshold;
    };
    // These thresholds must match those at the drawing steps below, or a type could be enabled
    // there and yet be cut off by the early return.
    bool any = runs(kLashUp, 1e-6);
    for (int type : {kLips, kIris, kEyeShadow, kEyeLineUp, kBlusher, kLashDown, kEyeLineBoth, kEyebrow})
        any = any || runs(type, 1e-5);
    if (!any) return 1;  // nothing to draw: no need to measure the light either
    for (int f = 0; f < faceCount; ++f) {
        // The stages work on a copy of the record: the caller's stays as it was.
        const Zelko_FL51PT_FACE_RESULT face = faces[f];
        // Measured once per face before any stage touches it, so the stages of this face share one
        // reading, not one altered by their own makeup. Makeup already drawn on earlier faces is
        // part of the frame by now.
        light_->CalFaceMeanLight(frame, width, height, face.landmarks, face.projectedShape);
        // Organ stages need organ contours; a record without them (organ location off) gets blush
        // only.
        const bool organs = OrganContoursPresent(face);
        const Zelko_FL51PT_KEY_POINT_2D* eyes = face.organContour;
        CGLobalLightShift* light = light_.get();
        // Records that the stage was called, not that it changed pixels: a lip weight of 0.0005
        // passes the threshold but becomes 0 in units of 1/1024.
        auto ran = [&](int type) { lastDrawn_ |= 1u << type; };
        if (organs && runs(kEyeShadow, 1e-5)) {
            s.shadow.AddEyeShadow(frame, width, height, eyes, s.weights[kEyeShadow], light);
            ran(kEyeShadow);
        }
        if (organs && runs(kLips, 1e-5)) {
            s.mouth.DoEnhanceLight(lipLightEnhance_, lipBrightness_, lipContrast_, lipSaturation_);
            s.mouth.DoMouthBeauty_RedLipNew(frame, width, height, face.organContour + kMouth, Weight1024(s.weights[kLips]),
                                            light);
            ran(kLips);
        }
        if (organs && runs(kEyebrow, 1e-5)) {
            s.eyebrow.AddEyebrow(frame, width, height, face.organContour + kEyebrows, s.weights[kEyebrow], light);
            ran(kEyebrow);
        }
        // The upper lashes have the lower threshold.
        if (organs && runs(kLashUp, 1e-6)) {
            s.lash.Do_LashesBeauty_TwoEye_Up(frame, width, height, eyes, Weight1024(s.weights[kLashUp]), 1.0f);
            ran(kLashUp);
        }
        if (organs && runs(kLashDown, 1e-5)) {
            s.lash.Do_LashesBeauty_TwoEye_Down(frame, width, height, eyes, Weight1024(s.weights[kLashDown]), 1.0f);
            ran(kLashDown);
        }
        if (organs && runs(kEyeLineUp, 1e-5)) {
            s.upperLine.DoEyeLineBeauty_TwoEye_Up(frame, width, height, eyes, Weight1024(s.weights[kEyeLineUp]), light);
            ran(kEyeLineUp);
        }
        if (organs && runs(kEyeLineBoth, 1e-5)) {
            s.bothLines.DoEyeLineBeauty_TwoEye_Both(frame, width, height, eyes, Weight1024(s.weights[kEyeLineBoth]),
                                                    light);
            ran(kEyeLineBoth);
        }
        if (organs && runs(kIris, 1e-5)) {
            // Left and right eye are separate calls, each with its own contour and centre but one
            // common radius; the bool is true for the right eye.
            s.iris.AccurateIrisBeautyFunc(frame, width, height, eyes, face.irisCentre[0], face.irisRadius,
                                          s.weights[kIris], false, light);
            s.iris.AccurateIrisBeautyFunc(frame, width, height, face.organContour + kRightEye, face.irisCentre[1],
                                          face.irisRadius, s.weights[kIris], true, light);
            ran(kIris);
        }
        if (runs(kBlusher, 1e-5)) {
            s.blusher.AddFaceBlusher(frame, width, height, face.landmarks, face.projectedShape, s.weights[kBlusher],
                                     light);
            ran(kBlusher);
        }
    }
    return 1;
}
