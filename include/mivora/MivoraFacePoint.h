// One face found for stickers: the engine's id of the face and three points (eye centres and
// mouth) normalised to the detected frame (0..1 of its width and height, origin top-left).
//
// getData() fills the object's six-float buffer with leftEye.x, leftEye.y, rightEye.x,
// rightEye.y, mouth.x, mouth.y (in this order) and returns it; it stays valid while the object
// lives and is refreshed by the next getData(). getDataLength() is 6.
//
// Threading: a plain value; one thread at a time per object.
#pragma once

#include <mivora/MivoraExport.h>
#include <mivora/MivoraGeometry.h>

#include <cstdint>

class MIVORA_EXPORT MivoraFacePoint {
public:
    int64_t faceId = 0;  ///< stable while the face is tracked
    MivoraPoint leftEye;
    MivoraPoint rightEye;
    MivoraPoint mouth;

    const float* getData();
    int getDataLength() const;

private:
    float data_[6] = {};
};
