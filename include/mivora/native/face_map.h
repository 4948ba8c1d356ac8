// FaceMapInterface: animated stickers (GIF packages) that follow a face, drawn over a camera
// texture with a render engine of their own.
//
// Threading: construct, call and destroy the object on one thread, the rendering thread, which
// holds a current OpenGL ES 2.0 context for the object's whole life (the constructor and render()
// create GL objects in it). No callback is made.
//
// Ownership: the object owns its renderer, its clock and the sticker packages it read. Pointers
// handed in (directories, points, matrices) are only read during the call. The camera texture
// given to render() belongs to the caller and must stay valid during the call; the texture
// render() returns belongs to the object and stays valid until the next render() or destruction.
#pragma once

#include <memory>

#include <mivora/MivoraExport.h>

class MIVORA_EXPORT FaceMapInterface {
public:
    /// The camera view (id 98) of a scene of width x height; the context must be current.
    FaceMapInterface(int width, int height);
    ~FaceMapInterface();
    FaceMapInterface(const FaceMapInterface&) = delete;
    FaceMapInterface& operator=(const FaceMapInterface&) = delete;

    /// Adds the GIF package in `dir` as sticker `id` (replacing one added under that id), shown
    /// for `duration` us from now, or about 35.8 minutes from now when `duration` is below 1.
    /// 0, or -1 for a null or missing directory or an unreadable package (nothing changes).
    int addGif(int id, const char* dir, long long duration);
    /// Removes the sticker's view; its package stays until the id is reused.
    void deleteGif(int id);
    /// Centre of sticker `id` in normalised display coordinates (x right, y down).
    void setPosition(int id, float x, float y);
    /// Turn of sticker `id` by `angle` radians about the view axis.
    void setRotate(int id, float angle);
    void setSize(int id, float w, float h);
    /// The camera transform (16 floats, row-major camera coordinates to the picture) and the
    /// camera texture's aspect. A null matrix is refused; with a singular one every sticker is
    /// hidden by setFace until a usable matrix comes.
    void setTransforamMatrix(float textureAspect, float* matrix);
    /// Places sticker `id` on the face given by three camera points (x, y pairs, count floats).
    /// Null points, an odd count or fewer than 2 floats are refused; beyond three points the rest
    /// is ignored. A placement outside the display hides the sticker.
    void setFace(int id, float* points, int count);
    /// Renders one frame over the camera texture and answers the result texture.
    int render(int texture);
    /// Puts the camera view in preview mode with `texture`.
    void textureProceed(int texture);

private:
    friend struct FaceMapAccess;
    struct State;
    std::unique_ptr<State> state_;
};
