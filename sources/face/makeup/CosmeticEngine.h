// CCosmeticEngineImp: the makeup driver of the face library. It keeps one stage per kind of
// makeup, stores the caller's template buffers (from byte 4 on) after checking their size, kind,
// version and layout, hands each copy to its stage's loader, keeps per-type weights, and runs the
// enabled stages over a YUV 4:2:0 semi-planar frame face by face in a fixed order.
//
// Template buffer (little-endian): u32 total size (equal to the record's length), u32 not
// interpreted, f32 version, u32 type 0..11, then the stage's own data. Types: 0 lips, 1 iris,
// 2 upper lashes, 3 eye shadow, 4 upper eye line, 5 blush, 7 lower lashes, 9 upper and lower eye
// lines, 10 eyebrow; 6, 8 and 11 are accepted, stored and drawn by nothing.
//
// Results of SetCosmeticParam: 1 accepted; 0 a type above 11; 2 a bad count, chroma order or a
// null array; 3 a null buffer, a size that differs from the length or a layout the type's stage
// refuses; for a version other than the type's, 4 + 2 x type (older) or 5 + 2 x type (newer).
// A failed call leaves the failing type disabled; records before it stay loaded.
//
// Ownership: template bytes are copied; the caller's arrays need only last for the call. Face
// records passed to RealFaceCosmetic are read, never written.
//
// Threading: none; the driver runs on the thread that calls the face engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "face/ZelkoFaceTypes.h"

class CGLobalLightShift;

// CosmeticTemplateData, the caller's description of one template, is public (face_types.h).

class CCosmeticEngineImp {
public:
    static constexpr int kTemplateTypes = 12;
    enum TemplateType : int {
        kLips = 0,
        kIris = 1,
        kLashUp = 2,
        kEyeShadow = 3,
        kEyeLineUp = 4,
        kBlusher = 5,
        kLashDown = 7,
        kEyeLineBoth = 9,
        kEyebrow = 10,
    };

    CCosmeticEngineImp();
    ~CCosmeticEngineImp();
    CCosmeticEngineImp(const CCosmeticEngineImp&) = delete;
    CCosmeticEngineImp& operator=(const CCosmeticEngineImp&) = delete;

    /// Creates the stages for width x height (at least 2 each; 0 otherwise), nothing enabled,
    /// every weight 0. A second call starts over. Returns 1.
    int Initialize(int width, int height);
    /// Releases every stage and stored template. Returns 1 (also when not initialised).
    int Uninitialize();

    /// Replaces the set of templates (see the header note for the results). chromaOrder: 0 V
    /// before U (NV21), 1 U before V (NV12), 2 taken as 1. Every type is disabled first; count 0
    /// leaves all makeup off.
    int SetCosmeticParam(const CosmeticTemplateData* templates, int count, int chromaOrder);
    /// Stores bytes `skip`..length-1 of record `slot` as the copy of `type`, enables the type and
    /// records it as the slot's type. False for arguments out of range.
    bool SetSingleTemplate(int slot, int type, const CosmeticTemplateData* templates, int skip);

    /// Per-type caps of the weights (12 values, each clamped to 0..1, NaN as 0): 2 unless count
    /// is 12, 3 for null values, else 1.
    int SetCosmeticMaxThreshold(const float* values, int count);
    /// Weights in the order the templates were passed: 2 when count differs from the last
    /// template count (or values are null), 1 otherwise (count below 1 changes nothing). Each
    /// weight times its type's cap, clamped to 0..1 (NaN as 0).
    int SetCosmeticWeight(const float* weights, int count);

    /// Draws the enabled makeup on each face, in this order: eye shadow, lips, eyebrow, upper
    /// lashes (from a weight above 1e-6), lower lashes, upper eye line, both eye lines, iris,
    /// blush (each from a weight above 1e-5). The face's light is measured first. The stages that
    /// follow organ contours skip a record without any (organ location off); the blush follows
    /// the landmarks. 0 when not initialised or for a missing frame, missing faces, or a size
    /// that is not whole 2 x 2 blocks; otherwise 1. A frame of another size than the stages'
    /// resizes them first (as ResetSize).
    int RealFaceCosmetic(unsigned char* frame, int width, int height, const Zelko_FL51PT_FACE_RESULT* faces,
                         int faceCount);
    /// Re-creates the size-dependent stage state for a new frame size, keeping the loaded
    /// templates. Returns 0.
    int ResetSize(int width, int height);

    /// The lip light-enhancement settings handed to the lip stage before each face.
    void SetMouthLight(bool enhance, int brightness, int contrast, int saturation);

    bool initialized() const { return initialized_; }
    bool enabled(int type) const;
    float weight(int type) const;
    float maxWeight(int type) const { return type >= 0 && type < kTemplateTypes ? maxWeights_[type] : 0.0f; }
    int slotType(int slot) const;
    int templateCount() const;
    /// The stored copy of a type (the buffer from byte 4 on), empty when none.
    const std::vector<unsigned char>& storedTemplate(int type) const;
    /// Bit `type` set for each stage that ran on at least one face in the last RealFaceCosmetic.
    uint32_t lastDrawnStages() const { return lastDrawn_; }
    bool lipLightEnhance() const { return lipLightEnhance_; }
    int lipBrightness() const { return lipBrightness_; }
    int lipContrast() const { return lipContrast_; }
    int lipSaturation() const { return lipSaturation_; }

    /// Version each type must carry (0 for the types no stage reads) and its mismatch codes.
    static float ExpectedVersion(int type);
    static int TooOldCode(int type) { return 4 + 2 * type; }
    static int TooNewCode(int type) { return 5 + 2 * type; }

    struct Stages;

private:
    int LoadTemplate(int type, const CosmeticTemplateData& record, int chromaOrder);

    bool lipLightEnhance_ = false;
    int32_t lipBrightness_ = 30;
    int32_t lipContrast_ = 100;
    int32_t lipSaturation_ = 10;
    std::unique_ptr<Stages> stages_;
    bool initialized_ = false;
    float maxWeights_[kTemplateTypes];
    std::unique_ptr<CGLobalLightShift> light_;
    int width_ = 0;
    int height_ = 0;
    uint32_t lastDrawn_ = 0;
};
