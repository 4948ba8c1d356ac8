/*
 * Turns typed messages and raw frames into calls on one entity object that holds the engine's
 * whole state. A message is recognised by its dynamic type; a setting is either stored in the
 * entity for the next frame to read or passed on to the renderer, glasses, makeup or beauty part.
 * Those parts exist only between Initialize and Uninitialize, so messages that need one are
 * refused outside that span. Frames go to the entity's video or still path, and results are read
 * back from the faces its latest search left.
 */
#include <mivora/face_engine.h>

#include "face/EyeglassTryOn.h"
#include "face/RiduZODadizeEntity.h"
#include "face/makeup/CosmeticEngine.h"
#include "face/render/EglRenderEngine.h"

// SetParameter and GetResult use dynamic_cast on the message bases, which therefore have to be
// polymorphic. ReleaseInstance deletes the engine through its base pointer, so that destructor has
// to be virtual.
ParamData::~ParamData() = default;
RetData::~RetData() = default;
CRiduZODadize::~CRiduZODadize() = default;

namespace {

// Glasses fitting's initial normalised size, handed to the entity.
constexpr int kGlassesSize = 384;

// Answers of SetParameter.
constexpr int kHandled = 0;
// Also the answer to a null or unknown message. GetResult has codes of its own: 0 for answered, 1
// for refused.
constexpr int kRefused = -1;

// Holds the entity by value, so deleting the engine runs the entity's destructor, which releases
// every part.
class CRiduZODadizeImp final : public CRiduZODadize {
public:
    // The entity's code is passed on unchanged: 1 means ready, also when it already was; 3 means
    // bad arguments or a sub-model that failed; other values come from the model check.
    int Initialize(unsigned char* model, int modelSize, int width, int height, int chromaOrder) override {
        return entity_.Initialize(model, modelSize, width, height, kGlassesSize, chromaOrder);
    }
    int Uninitialize() override { return entity_.Uninitialize(); }

    // Messages are tried in their places' order (the numbers); the first class that matches
    // answers. A message that reaches a part Initialize creates is refused while there is none.
    int SetParameter(ParamData* message) override {
        if (message == nullptr) return kRefused;
        CRiduZODadizeEntity& e = entity_;
        auto* renderer = e.renderer();
        auto* glasses = e.glasses();
        if (auto* m = dynamic_cast<SetRotateParam*>(message)) {  // 1
            // Kept apart from the rotation in use, because the size message below applies this
            // value again together with the new size.
            e.requestedRotation = m->rotation;
            if (!e.initialised()) return kHandled;  // stored; applied once there is a size
            e.SetRotate(m->rotation, e.width(), e.height());
            return kHandled;
        }
        if (auto* m = dynamic_cast<SetSizeParam*>(message)) {  // 2
            if (!e.initialised()) return kRefused;
            // The size is taken only if the requested rotation is 0, 90, 180 or 270; with another
            // value SetRotate leaves both as they were.
            e.SetRotate(e.requestedRotation, m->width, m->height);
            return kHandled;
        }
        if (auto* m = dynamic_cast<SetAlgorithmTypeParam*>(message)) {  // 3
            // For video, 0 and 2 run the processor stages, 1 runs them and also draws through the
            // renderer, and other values locate faces without changing the frame.
            e.algorithmType = m->algorithmType;
            return kHandled;
        }
        if (auto* m = dynamic_cast<SetTakePhotographParam*>(message)) {  // 4
            e.photoFlag = m->photoFlag;
            e.photoImageFormat = m->imageFormat;
            return kHandled;
        }
        if (auto* m = dynamic_cast<SetCameraIDParam*>(message)) {  // 5
            if (!renderer) return kRefused;
            renderer->SetCameraID(m->cameraId);
            return kHandled;
        }
        if (auto* m = dynamic_cast<SetFaceBeaytifyParam*>(message)) {  // 6
            // Refused early because SetFaceBeautify would switch the stage on while the parameters
            // had no part to go to.
            if (!e.beauty()) return kRefused;
            e.SetFaceBeautify(m->mask, m->param);
            return kHandled;
        }
        if (auto* m = dynamic_cast<SetFaceBeautyInitializedConfigParam*>(message)) {  // 7
            if (!e.beauty()) return kRefused;
            e.SetFaceBeautyParamConfig(m->configText, m->configLength);
            return kHandled;
        }
        if (auto* m = dynamic_cast<SetCosmeticTemplateParam*>(message)) {  // 8
            if (!e.makeup()) return kRefused;
            e.SetCosmeticTemplates(m->templates, m->templateCount);
            return kHandled;
        }
        if (auto* m = dynamic_cast<SetCosmeticTemplateWeightParam*>(message)) {  // 9
            if (!e.makeup()) return kRefused;
            e.SetCosmeticWeights(m->weights, m->weightCount);
            return kHandled;
        }
        if (auto* m = dynamic_cast<SetCosmeticParamMouth*>(message)) {  // 10: applied, yet answered -1
            // The enhanceLight flag lasts only for type 1 video: for types 0 and 2 and for stills,
            // RunCpuStages derives it again from the buffing state and keeps the other three
            // values.
            if (e.makeup()) e.makeup()->SetMouthLight(m->enhanceLight, m->brightness, m->contrast, m->saturation);
            return kRefused;
        }
        if (auto* m = dynamic_cast<SetGlassBKImageParam*>(message)) {  // 11
            if (!renderer) return kRefused;
            renderer->SetGlassBackImage(const_cast<unsigned char*>(m->image), m->width, m->height, m->format);
            return kHandled;
        }
        if (auto* m = dynamic_cast<SetGlassReflectionParam*>(message)) {  // 12
            if (!renderer) return kRefused;
            renderer->SetGlassBackReflect(m->reflection);
            return kHandled;
        }
        if (auto* m = dynamic_cast<SetGlassShowMaxAngleParam*>(message)) {  // 13
            if (!renderer) return kRefused;
            renderer->SetGlassShowMaxAngle(m->maxAngle);
            return kHandled;
        }
        if (auto* m = dynamic_cast<SetGlassModelParam*>(message)) {  // 14
            // Both parts are needed: the fitting algorithm checks the model first, and the
            // renderer gets it only if accepted.
            if (!renderer || !glasses) return kRefused;
            e.SetGlassModel(m->modelData, m->modelLength, m->enable);
            return kHandled;
        }
        if (auto* m = dynamic_cast<SetGlassUpDownAngleParam*>(message)) {  // 15
            e.glassUpDownAngle = m->upDownAngle;
            return kHandled;
        }
        if (auto* m = dynamic_cast<SetGlassEnableBKImageParam*>(message)) {  // 16
            e.glassBackImageOn = m->enableBackImage;
            return kHandled;
        }
        if (auto* m = dynamic_cast<SetGlassNormWidthHeightParam*>(message)) {  // 17
            if (!glasses) return kRefused;
            glasses->SetNormWidthHiehgit(m->normSize);
            return kHandled;
        }
        if (auto* m = dynamic_cast<SetMaxFaceParam*>(message)) {  // 18
            e.maxFaces = m->maxFaces;
            return kHandled;
        }
        if (auto* m = dynamic_cast<SetFaceTestDistanceEnableParam*>(message)) {  // 19
            // This switch, like organLocation below, keeps the video face search running even when
            // no effect is on.
            e.distanceTest = m->enableDistance;
            e.referenceDistance = m->referenceDistance;
            return kHandled;
        }
        if (auto* m = dynamic_cast<SetValidImageSizeParam*>(message)) {  // 20: kept for the driver
            e.SetValidImageSize(m->validWidth, m->validHeight);
            return kHandled;
        }
        if (auto* m = dynamic_cast<SetOpenglesWindowInfo*>(message)) {  // 21
            if (!renderer) return kRefused;
            renderer->SetParam(m->windowWidth, m->windowHeight, m->windowHandle);
            return kHandled;
        }
        if (auto* m = dynamic_cast<SetOrganLocationParam*>(message)) {  // 22
            e.organLocation = m->organLocation;
            return kHandled;
        }
        return kRefused;
    }

    // The face lists hold at most three entries, as the entity limits its count to that.
    int GetResult(RetData* message) override {
        if (message == nullptr) return 1;
        if (auto* m = dynamic_cast<GetFBOTextureIDResult*>(message)) {  // 1
            if (!entity_.renderer()) return 1;
            m->textureId = entity_.renderer()->getFboTextureId();
            return 0;
        }
        if (dynamic_cast<GetGenderAgeExpRetData*>(message)) return 0;  // 2: no such stage, untouched
        if (auto* m = dynamic_cast<GetOrganLocationPtRetData*>(message)) {  // 3
            int count = 0;
            entity_.GetLocationPtResult(m->faces, count);
            m->count = count;
            return 0;
        }
        if (auto* m = dynamic_cast<GetFaceDistanceRetData*>(message)) {  // 4
            // The count is set even while the distance test is off; the entries are then left
            // untouched.
            int count = 0;
            entity_.GetFaceDistanceResult(m->faces, count);
            m->count = count;
            return 0;
        }
        return 1;
    }

    int DoVideoData(unsigned char* frame, int width, int height) override {
        // Checked here because the chroma address is computed from the size before the entity sees
        // it; the codes match those of ProcessByVideo.
        if (frame == nullptr || width < 1 || height < 1) return entity_.initialised() ? 2 : 3;
        // Chroma follows luma directly: for 640 x 480 it starts at byte 307200. The cast makes the
        // product size_t, so it can't overflow an int.
        return entity_.ProcessByVideo(frame, frame + static_cast<size_t>(width) * height, width, height);
    }

    int DoImageData(unsigned char* frame, int width, int height) override {
        // The stored format may be any number; TakePhotoGraph checks its range and answers 6
        // outside it.
        return entity_.TakePhotoGraph(frame, width, height, entity_.photoFlag,
                                      static_cast<IMAGE_FORMAT>(entity_.photoImageFormat));
    }

    CRiduZODadizeEntity& entity() { return entity_; }

private:
    CRiduZODadizeEntity entity_;
};

}  // namespace

// The caller owns the object and gives it back through ReleaseInstance.
CRiduZODadize* CRiduZODadize::GetInstance() { return new CRiduZODadizeImp(); }

// A null pointer is accepted, since deleting null does nothing. The caller's pointer is cleared,
// so a second call is harmless.
bool CRiduZODadize::ReleaseInstance(CRiduZODadize*& engine) {
    delete engine;
    engine = nullptr;
    return true;
}

// Gives null for a null engine or for another implementation of the interface. The pointer is
// valid only as long as the engine lives.
CRiduZODadizeEntity* RiduZODadizeEntityOf(CRiduZODadize* engine) {
    auto* imp = dynamic_cast<CRiduZODadizeImp*>(engine);
    return imp ? &imp->entity() : nullptr;
}
