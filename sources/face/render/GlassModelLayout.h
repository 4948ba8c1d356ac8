// Layout check of an eyeglass model buffer, shared by the CPU try-on and the GL parser.
//
// A model is one little-endian buffer: total size, magic length and "Zelko(c)", a reserved word,
// the version (float 1.0), then the vertices, texture coordinates, triangle index triples,
// a 4:2:0 semi-planar texture with an alpha plane, and one shadow byte per vertex.
// CheckGlassModel walks every section against the handed length, every index against its table
// and every vertex and texture coordinate for a finite value, so a reader that was given an
// accepted layout can index the buffer without more checks.
//
// Threading: pure function. Ownership: the layout holds offsets only, never pointers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace libZelkoRenderGLES {

/// Results of the face library for a model buffer.
enum GlassModelCheck : int {
    kGlassModelAccepted = 0,
    kGlassModelMalformed = 3,  ///< null, short, wrong length word, bad magic, sections past the end,
                               ///< an index outside its table, a coordinate not finite
    kGlassModelOlder = 4,      ///< version below 1.0
    kGlassModelNewer = 5,      ///< version above 1.0
};

struct GlassModelLayout {
    int32_t vertexCount = 0;
    size_t verticesOffset = 0;         ///< vertexCount x (x, y, z) float32
    int32_t texcoordCount = 0;
    size_t texcoordsOffset = 0;        ///< texcoordCount x (s, t) float32
    int32_t faceCount = 0;
    size_t positionIndicesOffset = 0;  ///< faceCount x 3 int32
    size_t texcoordIndicesOffset = 0;  ///< faceCount x 3 int32
    int32_t textureWidth = 0;
    int32_t textureHeight = 0;
    size_t textureOffset = 0;          ///< W x H luma, then (W/2) x (H/2) pairs, V first
    size_t alphaOffset = 0;            ///< W x H bytes
    size_t shadowOffset = 0;           ///< vertexCount bytes
    size_t end = 0;                    ///< one past the shadow bytes
};

/// Checks the header in order (length word, magic, version) and then every section and index.
/// Returns a GlassModelCheck value; `layout` is filled only when the model is accepted.
/// Texture sides must be even (whole 2 x 2 chroma blocks); 0 x 0 is an empty texture.
int CheckGlassModel(const unsigned char* data, size_t size, GlassModelLayout* layout);

}  // namespace libZelkoRenderGLES
