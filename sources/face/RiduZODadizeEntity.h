// The face engine's core: checks and copies the model, owns face location and the effect parts
// (CPU eyeglass fitting, makeup engine, GL renderer, beauty driver), keeps the engine's settings
// and the faces of the last frame, and runs the per-frame pipeline: face location, then makeup,
// beautification and (algorithm type 1) the renderer. Stills add the +-30 degree face search,
// the eyeglass fitting and the photo colour curves. The public engine (face_engine.h) forwards
// every call to one entity.
//
// Until a successful Initialize (and after Uninitialize) there is no face location and no effect
// part: settings are stored, frames give 3 and results 0 faces; callers check the part accessors
// before reaching a part.
//
// Threading: none; every call on the caller's thread, one thread at a time. The renderer needs
// the caller's current OpenGL ES 2.0 context for every call that reaches it, its destruction in
// Uninitialize included, once it has drawn.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <mivora/face_engine.h>

#include "face/FaceLocation.h"

class CBeautifyVideo;
class CCosmeticEngineImp;
namespace libZelkoRenderGLES {
class CEglRenderEngine;
}
namespace zelko_face_library {
class CGlassFittingAlgorithm;
}

class CRiduZODadizeEntity {
public:
    CRiduZODadizeEntity();
    ~CRiduZODadizeEntity();
    CRiduZODadizeEntity(const CRiduZODadizeEntity&) = delete;
    CRiduZODadizeEntity& operator=(const CRiduZODadizeEntity&) = delete;

    /// 1; 3 for a missing model, a size below 1, a model failing its checks or a sub-model face
    /// location cannot set up (nothing kept); 4 or 5 for the model's version. 1 without change
    /// when already initialised.
    int Initialize(unsigned char* model, int size, int width, int height, int glassesSize, int chromaOrder);
    int Uninitialize();
    /// Applies a valid rotation (0, 90, 180, 270) with a size of at least 1; the renderer is told
    /// the rotation in every case. Returns 1.
    int SetRotate(int rotation, int width, int height);
    /// 0 for an invalid rotation, else 1 (face location is reset on a change, the makeup engine
    /// and the beauty driver resized on a change of size).
    int InternalSetRotate(int rotation, int width, int height);
    /// One video frame, planes given apart or joined: 3 when not initialised, 2 for a missing
    /// plane, a size below 1 or no face (no pixel changes), else the stages' code (1, 3 or 4).
    int ProcessByVideo(unsigned char* luma, unsigned char* chroma, int width, int height);
    /// One still image of `format`, in place: 6 for a format outside 0..5 (image untouched), 3
    /// for a null image or a size below 2 or an engine not initialised (image untouched), else
    /// the still pipeline's code. `flag` is not read.
    int TakePhotoGraph(unsigned char* frame, int width, int height, bool flag, IMAGE_FORMAT format);
    /// The same for formats 0 and 1 given as two planes; a format above 1 gives 6.
    int TakePhotoGraph(unsigned char* luma, unsigned char* chroma, int width, int height, bool flag,
                       IMAGE_FORMAT format);
    /// Photo colour curves, in place: luma through its table when grayAdjustWeight > 1e-6, the
    /// first width x height / 2 chroma bytes through theirs when uvAdjustWeight > 1e-6.
    void AdjustColorWithCurve(unsigned char* luma, unsigned char* chroma, int width, int height) const;
    /// Reads the configuration text (a copy of its `length` bytes, so no terminator is needed;
    /// values the text does not give stay), hands the buffing levels to the beauty driver and
    /// rebuilds the curve tables: 1. Null text or length below 1: levels 0 and 25, weights and
    /// tables kept: 0.
    int SetFaceBeautyParamConfig(const unsigned char* text, int length);
    int GetLocationPtResult(Zelko_FL51PT_FACE_RESULT* out, int& count) const;
    /// count always; with distance testing on, one record per face (0 for a degenerate face).
    void GetFaceDistanceResult(FaceDisRet* out, int& count) const;

    // Effect settings the messages change (each needs an initialised engine where it reaches a
    // part; see the dispatch).
    void SetFaceBeautify(uint32_t mask, const FaceBeautifyParam& param);
    /// `enable` false: the renderer's glasses are cleared, the switch stays. Else a null model or
    /// a length below 1 switches the glasses off; a model switches them on and goes to the CPU
    /// fitting and, once that accepted it, to the renderer (a refused model clears the
    /// renderer's glasses too).
    void SetGlassModel(const unsigned char* data, int length, bool enable);
    void SetValidImageSize(int width, int height);
    /// New makeup templates: makeup goes off, and on again only when the makeup engine accepts
    /// the whole set (a null array or a count below 1 clears the set and leaves makeup off).
    /// Returns the makeup engine's answer (0 without one).
    int SetCosmeticTemplates(const CosmeticTemplateData* templates, int count);
    /// A null array or a count below 1 switches makeup off; otherwise the weights go to the
    /// makeup engine, the switch unchanged.
    void SetCosmeticWeights(const float* weights, int count);

    bool initialised() const { return initialised_; }
    int rotation() const { return rotation_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int chromaOrder() const { return chromaOrder_; }
    int faceCount() const { return faceCount_; }
    const Zelko_FL51PT_FACE_RESULT* faces() const { return faces_; }
    int skinModelLevel() const { return skinModelLevel_; }
    int faceBeautyLevel() const { return faceBeautyLevel_; }
    float grayAdjustWeight() const { return grayAdjustWeight_; }
    float uvAdjustWeight() const { return uvAdjustWeight_; }
    const uint8_t* lumaCurve() const { return lumaCurve_; }
    const uint8_t* chromaCurve() const { return chromaCurve_; }

    // The effect parts: null until Initialize succeeds and after Uninitialize.
    zelko_face_library::CGlassFittingAlgorithm* glasses() const { return glasses_.get(); }
    libZelkoRenderGLES::CEglRenderEngine* renderer() const { return renderer_.get(); }
    CBeautifyVideo* beauty() const { return beauty_.get(); }
    CCosmeticEngineImp* makeup() const { return makeup_.get(); }

    // Settings the messages write.
    int32_t requestedRotation = 0;
    int32_t maxFaces = 0;
    int32_t algorithmType = 0;
    bool organLocation = false;
    bool glassesOn = false;
    float glassUpDownAngle = 0.0f;
    bool glassBackImageOn = true;
    bool makeupOn = false;
    bool distanceTest = false;
    float referenceDistance = 0.0f;
    bool beautifyOn = false;
    bool photoFlag = false;
    int32_t photoImageFormat = IMAGE_FORMAT_NV21;

    // Test seam: when set, each replaces the result the makeup engine or the beauty driver gave
    // (the stage has run), so that tests can see what a failing stage does to the pipeline.
    std::function<int(int)> cosmeticResultHook;
    std::function<bool(bool)> beautyResultHook;

private:
    /// The stages of a still on the located faces (the frame in the engine's chroma order).
    int internalTakePhotoGraph(unsigned char* luma, unsigned char* chroma, int width, int height);
    /// Makeup then beautification on the located faces: 1, 3 or 4. With `lipLightFromBuffing`
    /// the lips' light enhancement follows the beauty driver (on while skin buffing is off).
    int RunCpuStages(unsigned char* luma, unsigned char* chroma, int width, int height, bool lipLightFromBuffing);
    /// Searches the luma turned by `angle` radians; maps found faces back. True when found.
    bool LocateTurned(const unsigned char* luma, int width, int height, float angle);
    void RebuildCurves();

    int32_t width_ = 0, height_ = 0;
    int32_t chromaOrder_ = 0;
    bool initialised_ = false;
    int32_t rotation_ = 0;
    std::vector<unsigned char> modelCopy_;
    Zelko_FL51PT_FACE_RESULT faces_[3]{};
    int32_t faceCount_ = 0;
    std::unique_ptr<CFaceLocation> location_;
    std::unique_ptr<zelko_face_library::CGlassFittingAlgorithm> glasses_;
    std::unique_ptr<CCosmeticEngineImp> makeup_;
    std::unique_ptr<libZelkoRenderGLES::CEglRenderEngine> renderer_;
    std::unique_ptr<CBeautifyVideo> beauty_;
    int32_t skinModelLevel_ = 0, faceBeautyLevel_ = 0;
    uint8_t lumaCurve_[256]{};
    float grayAdjustWeight_ = 0.0f;
    uint8_t chromaCurve_[256]{};
    float uvAdjustWeight_ = 0.3f;
    bool validSizeSet_ = false;
    int32_t validWidth_ = 0, validHeight_ = 0;
    std::vector<unsigned char> makeupScratch_;  ///< joined planes for the makeup engine, when given apart
};

/// The entity behind a public engine (null for a null engine); for the library's tests.
CRiduZODadizeEntity* RiduZODadizeEntityOf(CRiduZODadize* engine);
