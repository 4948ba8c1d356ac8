/*
 * Guards a native face-map engine so that calls check it still exists, and that pointers are not
 * null, before forwarding. After destory() the object stays usable but inert: addGif and render
 * answer -1 and the other calls do nothing.
 */
#include <mivora/MivoraMorfenFaceMap.h>
#include <mivora/native/face_map.h>

#include <vector>

std::shared_ptr<MivoraMorfenFaceMap> MivoraMorfenFaceMap::create(int32_t width, int32_t height) {
    if (width < 1 || height < 1) return nullptr;
    std::shared_ptr<MivoraMorfenFaceMap> map(new MivoraMorfenFaceMap());
    map->faceMap_ = std::make_unique<FaceMapInterface>(width, height);
    return map;
}

MivoraMorfenFaceMap::~MivoraMorfenFaceMap() { destory(); }

void MivoraMorfenFaceMap::destory() { faceMap_.reset(); }

void MivoraMorfenFaceMap::setTransforamMatrix(const float* matrix, float aspect) {
    if (!faceMap_ || !matrix) return;
    // The engine gets a local copy, so nothing it writes reaches the caller's const matrix;
    // `matrix` must hold at least 16 floats.
    float copy[16];
    for (int i = 0; i < 16; ++i) copy[i] = matrix[i];
    faceMap_->setTransforamMatrix(aspect, copy);
}

int32_t MivoraMorfenFaceMap::addGif(int32_t id, const char* path, int64_t duration) {
    if (!faceMap_ || !path) return -1;
    return faceMap_->addGif(id, path, static_cast<long long>(duration));
}

void MivoraMorfenFaceMap::deleteGif(int32_t id) {
    if (faceMap_) faceMap_->deleteGif(id);
}

void MivoraMorfenFaceMap::setFace(int32_t id, const float* points, int32_t count) {
    if (!faceMap_ || !points || count < 1) return;
    // `count` is the number of floats read from `points`, not of points.
    std::vector<float> copy(points, points + count);
    faceMap_->setFace(id, copy.data(), count);
}

int32_t MivoraMorfenFaceMap::render(int32_t texture) {
    if (!faceMap_) return -1;
    return faceMap_->render(texture);
}
