// Eyeglass model reader of the GL try-on: copies a model buffer, indexes its sections, centres
// the mesh on g_origin_point, computes vertex normals, and converts it into a render mesh with an
// RGBA texture. It can also read the buffer from a file and write the mesh as OBJ text.
//
// A buffer that fails CheckGlassModel (header, version, any section or index past its table) is
// refused and the previously parsed model stays as it was.
//
// Threading: no shared state. Ownership: the parser owns its copy of the buffer and the normals;
// the section pointers point into that copy and live until the next successful Parse.
#pragma once

#include <cstdint>

#include "face/render/ObjRenderData.h"

namespace libZelkoRenderGLES {

class CEyeGlassParse {
public:
    CEyeGlassParse() = default;
    virtual ~CEyeGlassParse();
    CEyeGlassParse(const CEyeGlassParse&) = delete;
    CEyeGlassParse& operator=(const CEyeGlassParse&) = delete;

    /// Copies and indexes the buffer; false (previous model kept) when CheckGlassModel refuses it.
    bool Parse(unsigned char* data, unsigned int size);
    /// Reads the whole file and parses it: 1 when read and accepted, 0 otherwise (and for a path
    /// that is not a regular file, which is never waited on).
    int Parse(const char* path);
    /// Fills `out` with the interleaved mesh and an RGBA texture (alpha 240); false with no model.
    bool ConvertRenderData(CObjRenderData* out);
    /// Writes "v", "vt" and 1-based "f p/t" lines; false when the file cannot be created.
    bool GenerateObjFile(const char* path);

    void NormalizeCoordinate();
    static void CalculateNorm(const float* positions, float* normals, int count, const int32_t* indices,
                              int faceCount);

    int32_t vertexCount = 0;
    float* vertices = nullptr;
    int32_t texcoordCount = 0;
    float* texcoords = nullptr;
    int32_t faceCount = 0;
    int32_t* positionIndices = nullptr;
    int32_t* texcoordIndices = nullptr;
    int32_t textureWidth = 0;
    int32_t textureHeight = 0;
    uint8_t* textureYuv = nullptr;
    uint8_t* alpha = nullptr;
    uint8_t* end = nullptr;
    uint8_t* buffer = nullptr;
    uint32_t bufferSize = 0;
    float* normals = nullptr;
};

}  // namespace libZelkoRenderGLES
