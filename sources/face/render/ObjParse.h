// Mesh container of the face renderer. Eyeglass models arrive as memory buffers through their own
// parser; the file loaders here read nothing and report success.
//
// Threading: no shared state. Ownership: the object owns its arrays and image and frees them in
// Release (also run by the destructor).
#pragma once

#include "face/beauty/image/SimpleBmpImage.h"

namespace libZelkoRenderGLES {

class CObjParse {
public:
    CObjParse() = default;
    ~CObjParse();
    CObjParse(const CObjParse&) = delete;
    CObjParse& operator=(const CObjParse&) = delete;

    bool LoadModel(const char* path);
    bool LoadMtl(const char* path, const char* directory);
    bool Release();

    float* positions = nullptr;  ///< xyz triples
    float* normals = nullptr;    ///< xyz triples
    int positionCount = 0;
    int* faces = nullptr;  ///< nine 1-based indices per face: three position, three normal, three texture
    int faceCount = 0;
    float* texcoords = nullptr;  ///< uv pairs
    int texcoordCount = 0;
    SimpleBmpImage_tag image{};
};

}  // namespace libZelkoRenderGLES
