// The face engine: finds faces in YUV 4:2:0 semi-planar frames, tracks 51 landmarks on up to
// three of them, and runs its effect stages (makeup, beautification, the GL renderer, eyeglass
// try-on on stills) on the frame in place when its messages switch them on.
//
// Call sequence: CRiduZODadize::GetInstance(); Initialize(model bytes, size, frame width, frame
// height, chroma order 1 for NV12 / 0 for NV21); SetParameter with SetRotateParam,
// SetSizeParam, SetMaxFaceParam, SetOrganLocationParam and the effect messages; per frame
// DoVideoData (or DoImageData for a still) followed by GetResult with a
// GetOrganLocationPtRetData; finally Uninitialize and ReleaseInstance.
//
// Results: engine operations return 1 for success, 2 for no face, 3 for a bad model, bad
// argument, an engine that is not initialised or a failing makeup stage, 4 for a model older
// than the engine or a failing beautification, 5 for a newer model or a failing eyeglass
// try-on, 6 for an unsupported still-image format. A failing stage stops the frame with its
// code; the stages before it have already drawn. SetParameter returns 0 when it handled the
// message and -1 otherwise: for a message of no known class, for an effect message that reaches
// a part Initialize creates while the engine is not initialised, and after SetCosmeticParamMouth
// (which is applied all the same). GetResult returns 0, or 1 for a message it does not handle.
//
// Finding real faces needs the trained model file, which is not shipped: with any other buffer
// Initialize returns 3 (or 4, 5), and frames then give 3 and no faces.
//
// Threading: the engine starts no thread and takes no lock. One engine serves one thread at a
// time: the caller serialises every call. Engines are independent of each other. With algorithm
// type 1 (SetAlgorithmTypeParam) DoVideoData draws through OpenGL ES 2.0 with the caller's
// current context: the engine creates none, and every later call that reaches the renderer
// (DoVideoData, the renderer's messages, GetFBOTextureIDResult, Uninitialize and
// ReleaseInstance) must come with that same context current.
// Ownership: the caller owns the engine between GetInstance and ReleaseInstance, and every
// message it passes (the engine keeps no pointer to one, nor to the buffers a message points
// to once SetParameter returns). Initialize copies the model: the caller may free its buffer
// afterwards. DoVideoData and DoImageData use the frame during the call only.
#pragma once

#include <cstdint>

#include <mivora/MivoraExport.h>
#include <mivora/face_types.h>

/// Base of the parameter messages; the engine tells them apart by their class.
class MIVORA_EXPORT ParamData {
public:
    virtual ~ParamData();
};

/// Base of the result messages.
class MIVORA_EXPORT RetData {
public:
    virtual ~RetData();
};

/// Frame rotation in degrees (0, 90, 180, 270; other values are stored but change nothing).
class MIVORA_EXPORT SetRotateParam : public ParamData {
public:
    int32_t rotation = 0;
};

/// Frame size in pixels; applies the requested rotation with it. Needs an initialised engine.
class MIVORA_EXPORT SetSizeParam : public ParamData {
public:
    int32_t width = 0;
    int32_t height = 0;
};

/// Which stages run and where: 0 (default) and 2 CPU stages, 1 CPU stages and then the GL
/// renderer (needs the caller's current OpenGL ES 2.0 context), other values no stage.
class MIVORA_EXPORT SetAlgorithmTypeParam : public ParamData {
public:
    int32_t algorithmType = 0;
};

/// Settings of DoImageData: the still image's layout (IMAGE_FORMAT; 6 and above are refused).
class MIVORA_EXPORT SetTakePhotographParam : public ParamData {
public:
    bool photoFlag = false;
    int32_t imageFormat = IMAGE_FORMAT_NV21;
};

/// Camera of the frames, for the renderer. Needs an initialised engine.
class MIVORA_EXPORT SetCameraIDParam : public ParamData {
public:
    int32_t cameraId = 0;
};

/// Beautification: on when mask is non-zero (bits: 1 slim face, 2 enlarge eyes, 4 whiten,
/// 8 skin buffing, 16 jaw, 32 redden), with the levels of `param`. Needs an initialised engine.
class MIVORA_EXPORT SetFaceBeaytifyParam : public ParamData {
public:
    uint32_t mask = 0;
    FaceBeautifyParam param{};
};

/// Beautification configuration text of `configLength` bytes (no terminator needed), read as
///   bufferingFace:\nskinmodel_level={%d};\nfacebeauty_level={%d};\n\n
///   photograph:\ngray_adjust_weight={%f};\nuv_adjust_weight={%f};\n
/// (the two lines are one format, with the braces as written): the two buffing levels and the
/// photo curves' luma and chroma weights. Values the text does not give keep their setting; a
/// null text or a length below 1 resets the buffing levels to 0 and 25. Needs an initialised
/// engine.
class MIVORA_EXPORT SetFaceBeautyInitializedConfigParam : public ParamData {
public:
    const unsigned char* configText = nullptr;
    int32_t configLength = 0;
};

/// Makeup templates (read during the call): makeup goes off, and on again only when the makeup
/// engine accepts the whole set. Needs an initialised engine.
class MIVORA_EXPORT SetCosmeticTemplateParam : public ParamData {
public:
    const CosmeticTemplateData* templates = nullptr;
    int32_t templateCount = 0;
};

/// One weight per template of the last set, in its order. A null array or a count below 1
/// switches makeup off. Needs an initialised engine.
class MIVORA_EXPORT SetCosmeticTemplateWeightParam : public ParamData {
public:
    const float* weights = nullptr;
    int32_t weightCount = 0;
};

/// Lip light enhancement of the makeup (defaults false, 30, 100, 10). Applied, and then
/// answered with -1. Needs an initialised engine.
class MIVORA_EXPORT SetCosmeticParamMouth : public ParamData {
public:
    bool enhanceLight = false;
    int32_t brightness = 30;
    int32_t contrast = 100;
    int32_t saturation = 10;
};

/// Background image of the renderer's lens reflections. Needs an initialised engine.
class MIVORA_EXPORT SetGlassBKImageParam : public ParamData {
public:
    const unsigned char* image = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t format = 0;
};

/// Lens reflection strength of the renderer. Needs an initialised engine.
class MIVORA_EXPORT SetGlassReflectionParam : public ParamData {
public:
    float reflection = 0.0f;
};

/// Largest head turn at which the renderer still shows the glasses. Needs an initialised engine.
class MIVORA_EXPORT SetGlassShowMaxAngleParam : public ParamData {
public:
    float maxAngle = 0.0f;
};

/// Eyeglass model (read during the call). `enable` false clears the renderer's glasses and
/// leaves the try-on switch as it is; otherwise a null model or a length below 1 switches the
/// try-on off, and a model switches it on (a model that fails its check leaves no glasses:
/// stills then give 5). Needs an initialised engine.
class MIVORA_EXPORT SetGlassModelParam : public ParamData {
public:
    const unsigned char* modelData = nullptr;
    int32_t modelLength = 0;
    bool enable = false;
};

/// Up-down angle of the glasses on stills.
class MIVORA_EXPORT SetGlassUpDownAngleParam : public ParamData {
public:
    float upDownAngle = 0.0f;
};

/// Whether the glasses on stills reflect the background image (on at construction).
class MIVORA_EXPORT SetGlassEnableBKImageParam : public ParamData {
public:
    bool enableBackImage = true;
};

/// Rendered width of the glasses on stills (384 after Initialize). Needs an initialised engine.
class MIVORA_EXPORT SetGlassNormWidthHeightParam : public ParamData {
public:
    int32_t normSize = 0;
};

/// Most faces tracked per frame (at most 3 are ever tracked; 0 or less: none).
class MIVORA_EXPORT SetMaxFaceParam : public ParamData {
public:
    int32_t maxFaces = 0;
};

/// Switches the face-distance result on, with the distance of a reference face.
class MIVORA_EXPORT SetFaceTestDistanceEnableParam : public ParamData {
public:
    bool enableDistance = false;
    float referenceDistance = 0.0f;
};

/// Switches landmark location on (frames then run face location).
class MIVORA_EXPORT SetOrganLocationParam : public ParamData {
public:
    bool organLocation = false;
};

/// Valid picture area of the frames, for beautification (kept across Initialize).
class MIVORA_EXPORT SetValidImageSizeParam : public ParamData {
public:
    int32_t validWidth = 0;
    int32_t validHeight = 0;
};

/// Window of the renderer's presenting render types. Needs an initialised engine.
class MIVORA_EXPORT SetOpenglesWindowInfo : public ParamData {
public:
    int32_t windowWidth = 0;
    int32_t windowHeight = 0;
    uint64_t windowHandle = 0;
};

/// Colour texture of the renderer's output framebuffer (0 until algorithm type 1 drew a frame),
/// a name in the caller's OpenGL ES context. 1 (untouched) when the engine is not initialised.
class MIVORA_EXPORT GetFBOTextureIDResult : public RetData {
public:
    uint32_t textureId = 0;
};

/// Gender, age and expression records; the engine has no such stage and writes nothing.
class MIVORA_EXPORT GetGenderAgeExpRetData : public RetData {
public:
    int32_t records[3][13] = {};
    int32_t count = 0;
};

/// The faces of the last processed frame: count, then that many records.
class MIVORA_EXPORT GetOrganLocationPtRetData : public RetData {
public:
    int32_t count = 0;
    Zelko_FL51PT_FACE_RESULT faces[3];
};

struct FaceDisRet {
    int32_t faceId;
    float distance;
};

/// Distance of each face from the camera relative to the reference face (count always, records
/// only with distance testing on).
class MIVORA_EXPORT GetFaceDistanceRetData : public RetData {
public:
    FaceDisRet faces[3] = {};
    int32_t count = 0;
};

class MIVORA_EXPORT CRiduZODadize {
public:
    /// A new, independent engine, owned by the caller until ReleaseInstance.
    static CRiduZODadize* GetInstance();
    /// Destroys `engine` (uninitialising it) and sets it to null; true, also for null.
    static bool ReleaseInstance(CRiduZODadize*& engine);

    /// Checks and copies the model; 1, or 3/4/5 (nothing kept). A second call while initialised
    /// returns 1 and keeps the first model.
    virtual int Initialize(unsigned char* model, int modelSize, int width, int height, int chromaOrder) = 0;
    /// 1; safe to call twice.
    virtual int Uninitialize() = 0;
    virtual int SetParameter(ParamData* message) = 0;
    virtual int GetResult(RetData* message) = 0;
    /// One semi-planar 4:2:0 frame (chroma right behind the width x height luma plane) in the
    /// chroma order of Initialize: 1 with faces (or when nothing asks for face location), 2
    /// without (or for a null frame or a size below 1; no pixel changes), 3 when the engine is
    /// not initialised; the stages' codes. The effect stages change the frame in place.
    virtual int DoVideoData(unsigned char* frame, int width, int height) = 0;
    /// One still image in the layout of the last SetTakePhotographParam (NV21 by default):
    /// faces are searched upright, then turned by +30 and -30 degrees; the stages and the
    /// photo colour curves change the image in place. 6 for an unsupported layout (image
    /// untouched), 3 for a null image, a size below 2 or an engine not initialised (image
    /// untouched), else as DoVideoData.
    virtual int DoImageData(unsigned char* frame, int width, int height) = 0;
    virtual ~CRiduZODadize();
};
