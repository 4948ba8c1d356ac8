// One textured triangle mesh in the interleaved form the GPU draws, with its RGBA texture.
//
// Every corner is 8 floats: position x, y, z, normal x, y, z, texture s, t (32 bytes; 96 bytes a
// triangle). Meshes loaded here are moved so that g_origin_point becomes their origin.
//
// Threading: no shared state. Ownership: the object owns `vertices`, the texture pixels when the
// texture's ownsData is set, and `objParse`; release() (also run by the destructor) frees them.
#pragma once

#include "face/beauty/image/SimpleBmpImage.h"
#include "face/render/ObjParse.h"

namespace libZelkoRenderGLES {

/// Model-space point subtracted from every eyeglass and head vertex.
struct OriginPoint {
    float x, y, z;
};
inline constexpr OriginPoint g_origin_point{-0.000214f, -0.087736f, 0.727483f};

class CObjRenderData {
public:
    static constexpr int kFloatsPerCorner = 8;
    static constexpr int kFloatsPerTriangle = 3 * kFloatsPerCorner;

    CObjRenderData() = default;
    ~CObjRenderData();
    CObjRenderData(const CObjRenderData&) = delete;
    CObjRenderData& operator=(const CObjRenderData&) = delete;

    void release();
    /// Loads an OBJ mesh through objParse and converts it; false when the load fails.
    bool GenRenderData(const char* path);
    /// Converts objParse (1-based faces of nine indices) into the interleaved array.
    bool GenerateData();

    /// The built-in mean head (174 vertices, 338 triangles), centred like the glasses, with
    /// normals and no texture.
    bool GenMeanHeadData();

    /// Vertex normals from 1-based faces of nine indices (only the first three are read).
    static void CalculateNorm(const float* positions, float* normals, int positionCount, const int* faces,
                              int faceCount);
    /// Vertex normals from 0-based index triples. Each triangle adds
    /// (p[a] - p[b]) x (p[a] - p[c]) to its three corners; a zero sum stays zero.
    static void CalculateNorm2(const float* positions, float* normals, int positionCount, const int* triangles,
                               int triangleCount);

    float* vertices = nullptr;
    int triangleCount = 0;
    SimpleBmpImage_tag texture{};
    CObjParse objParse;
};

}  // namespace libZelkoRenderGLES
