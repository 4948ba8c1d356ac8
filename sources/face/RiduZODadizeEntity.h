// The face engine's core: checks and copies the model, owns face location, keeps the engine's
// settings and the faces of the last frame, and runs the per-frame pipeline up to the located
// faces. The public engine (face_engine.h) forwards every call to one entity.
//
// Until a successful Initialize (and after Uninitialize) there is no face location: settings are
// stored, frames give 3 and results 0 faces.
//
// Threading: none; every call on the caller's thread, one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <mivora/face_engine.h>

#include "face/FaceLocation.h"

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
    /// Applies a valid rotation (0, 90, 180, 270) with a size of at least 1; returns 1.
    int SetRotate(int rotation, int width, int height);
    /// 0 for an invalid rotation, else 1 (face location is reset on a change).
    int InternalSetRotate(int rotation, int width, int height);
    int ProcessByVideo(unsigned char* luma, unsigned char* chroma, int width, int height);
    int GetLocationPtResult(Zelko_FL51PT_FACE_RESULT* out, int& count) const;
    /// count always; with distance testing on, one record per face (0 for a degenerate face).
    void GetFaceDistanceResult(FaceDisRet* out, int& count) const;

    bool initialised() const { return initialised_; }
    int rotation() const { return rotation_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int faceCount() const { return faceCount_; }

    // Settings the messages write.
    int32_t requestedRotation = 0;
    int32_t maxFaces = 0;
    bool organLocation = false;
    bool distanceTest = false;
    float referenceDistance = 0.0f;

private:
    int32_t width_ = 0, height_ = 0;
    int32_t chromaOrder_ = 0;
    bool initialised_ = false;
    int32_t rotation_ = 0;
    std::vector<unsigned char> modelCopy_;
    Zelko_FL51PT_FACE_RESULT faces_[3]{};
    int32_t faceCount_ = 0;
    std::unique_ptr<CFaceLocation> location_;
};
