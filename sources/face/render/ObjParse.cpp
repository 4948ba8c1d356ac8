/*
 * Frees the mesh arrays and the image of the container and sets its fields back to empty, so the
 * object can be filled again after Release.
 */
#include "face/render/ObjParse.h"

#include <cstdlib>

namespace libZelkoRenderGLES {

CObjParse::~CObjParse() { Release(); }

bool CObjParse::LoadModel(const char* /*path*/) { return true; }

bool CObjParse::LoadMtl(const char* /*path*/, const char* /*directory*/) { return true; }

bool CObjParse::Release() {
    // The arrays must come from malloc, calloc or realloc; null is accepted.
    std::free(positions);
    std::free(normals);
    std::free(faces);
    std::free(texcoords);
    positions = normals = texcoords = nullptr;
    faces = nullptr;
    positionCount = faceCount = texcoordCount = 0;
    simple_bmp::ReleaseBmpImage(&image);
    image = SimpleBmpImage_tag{};
    return true;
}

}  // namespace libZelkoRenderGLES
