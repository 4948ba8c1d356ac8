// Public wrapper of the native face-sticker renderer (FaceMapInterface, <mivora/native/face_map.h>):
// animated stickers that follow face points, drawn over a camera texture.
//
// Threading: create, call and release the object on one thread whose OpenGL ES 2.0 context is
// current for the object's whole life; the renderer is freed by destory() or, at the latest, by
// the destructor, which must therefore also run on that thread with the context current.
//
// After destory(), every call does nothing and those with a result return -1; so do calls given
// null pointers.
#pragma once

#include <mivora/MivoraExport.h>

#include <cstdint>
#include <memory>

class FaceMapInterface;

class MIVORA_EXPORT MivoraMorfenFaceMap {
public:
    /// A renderer of an output texture of width x height pixels; null for a size below 1.
    static std::shared_ptr<MivoraMorfenFaceMap> create(int32_t width, int32_t height);
    ~MivoraMorfenFaceMap();
    MivoraMorfenFaceMap(const MivoraMorfenFaceMap&) = delete;
    MivoraMorfenFaceMap& operator=(const MivoraMorfenFaceMap&) = delete;

    void destory();
    bool isLive() const { return faceMap_ != nullptr; }
    /// `matrix`: 16 floats (4 x 4); `aspect`: the camera texture's aspect.
    void setTransforamMatrix(const float* matrix, float aspect);
    /// 0 or the renderer's failure; -1 without a renderer or with a null path.
    int32_t addGif(int32_t id, const char* path, int64_t duration);
    void deleteGif(int32_t id);
    /// `points`: `count` floats of face-point coordinates.
    void setFace(int32_t id, const float* points, int32_t count);
    /// The output texture id, or -1 without a renderer.
    int32_t render(int32_t texture);

private:
    MivoraMorfenFaceMap() = default;
    std::unique_ptr<FaceMapInterface> faceMap_;
};
