/*
 * Packs both eyes and the mouth as x, y floats into the object's own array, rewritten by each
 * getData() call.
 */
#include <mivora/MivoraFacePoint.h>

const float* MivoraFacePoint::getData() {
    data_[0] = float(leftEye.x);
    data_[1] = float(leftEye.y);
    data_[2] = float(rightEye.x);
    data_[3] = float(rightEye.y);
    data_[4] = float(mouth.x);
    data_[5] = float(mouth.y);
    return data_;
}

int MivoraFacePoint::getDataLength() const { return 6; }
