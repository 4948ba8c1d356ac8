// The face engine: finds faces in YUV 4:2:0 semi-planar frames and tracks 51 landmarks on up to
// three of them.
//
// Call sequence: CRiduZODadize::GetInstance(); Initialize(model bytes, size, frame width, frame
// height, chroma order 1 for NV12 / 0 for NV21); SetParameter with SetRotateParam,
// SetSizeParam, SetMaxFaceParam, SetOrganLocationParam; per frame DoVideoData followed by
// GetResult with a GetOrganLocationPtRetData; finally Uninitialize and ReleaseInstance.
//
// Results: engine operations return 1 for success, 2 for no face, 3 for a bad model, bad
// argument or an engine that is not initialised, 4 for a model older than the engine, 5 for a
// newer one, 6 for an unsupported still image. SetParameter returns 0 when it handled the
// message and -1 otherwise; GetResult 0, or 1 for a message it does not handle.
//
// Finding real faces needs the trained model file, which is not shipped: with any other buffer
// Initialize returns 3 (or 4, 5), and frames then give 3 and no faces.
//
// Threading: the engine starts no thread and takes no lock. One engine serves one thread at a
// time: the caller serialises every call. Engines are independent of each other.
// Ownership: the caller owns the engine between GetInstance and ReleaseInstance, and every
// message it passes (the engine keeps no pointer to one). Initialize copies the model: the
// caller may free its buffer afterwards. DoVideoData reads the frame during the call only.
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
    /// One semi-planar 4:2:0 frame (chroma right behind the width x height luma plane): 1 with
    /// faces (or when nothing asks for face location), 2 without (or for a null frame or a size
    /// below 1), 3 when the engine is not initialised. The frame is read only.
    virtual int DoVideoData(unsigned char* frame, int width, int height) = 0;
    /// Still images come with the effect stages; until then 6 (unsupported), frame untouched.
    virtual int DoImageData(unsigned char* frame, int width, int height) = 0;
    virtual ~CRiduZODadize();
};
