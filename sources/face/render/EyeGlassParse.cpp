/*
 * Loads an eyeglass model from disk or memory, keeps a private copy and hands it out as a drawable
 * mesh or as OBJ text. The path overload of Parse reads the file and passes its bytes to the
 * buffer overload, which validates them, swaps in the new copy, shifts the vertices and computes
 * normals. ConvertRenderData and GenerateObjFile work from that state, so they need an accepted
 * Parse first to have something to output. They use the counts and indices without checking them
 * again.
 */
#include "face/render/EyeGlassParse.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/Log.h"
#include "face/render/GlassModelLayout.h"
#include "platform/base/NumberText.h"
#include "platform/file/UserFile.h"

namespace libZelkoRenderGLES {

namespace {
// A texel coordinate of 128 becomes 128 * 0.00390625 = 0.5.
constexpr float kTexelSpan = 0.00390625f;  // texture coordinates are texels of a 256-texel span
constexpr uint8_t kTextureAlpha = 240;
}  // namespace

CEyeGlassParse::~CEyeGlassParse() {
    std::free(buffer);
    std::free(normals);
}

bool CEyeGlassParse::Parse(unsigned char* data, unsigned int size) {
    GlassModelLayout l;
    const int check = CheckGlassModel(data, size, &l);
    if (check != kGlassModelAccepted) {
        WK_LOG("eyeglass model refused (%d), previous model kept", check);
        return false;
    }
    // The copy is 4-byte aligned (malloc), and every section starts at a multiple of 4 except the
    // byte planes, so the float and index views below are aligned.
    auto* copy = static_cast<uint8_t*>(std::malloc(size));
    // The extra vertex keeps the request above zero bytes: malloc(0) may return null, which would
    // read as out of memory below.
    auto* norms = static_cast<float*>(std::malloc(sizeof(float) * 3 * (static_cast<size_t>(l.vertexCount) + 1)));
    if (copy == nullptr || norms == nullptr) {
        std::free(copy);
        std::free(norms);
        return false;
    }
    // The old buffer is freed after this copy, so data may even point into the old model.
    std::memcpy(copy, data, size);
    std::free(buffer);
    std::free(normals);
    buffer = copy;
    bufferSize = size;
    normals = norms;
    vertexCount = l.vertexCount;
    vertices = reinterpret_cast<float*>(copy + l.verticesOffset);
    texcoordCount = l.texcoordCount;
    texcoords = reinterpret_cast<float*>(copy + l.texcoordsOffset);
    faceCount = l.faceCount;
    positionIndices = reinterpret_cast<int32_t*>(copy + l.positionIndicesOffset);
    texcoordIndices = reinterpret_cast<int32_t*>(copy + l.texcoordIndicesOffset);
    textureWidth = l.textureWidth;
    textureHeight = l.textureHeight;
    textureYuv = copy + l.textureOffset;
    alpha = copy + l.alphaOffset;
    end = copy + l.shadowOffset;
    // Runs once per fresh copy, because the shift is done in place; the caller's bytes stay
    // untouched.
    NormalizeCoordinate();
    CalculateNorm(vertices, normals, vertexCount, positionIndices, faceCount);
    return true;
}

int CEyeGlassParse::Parse(const char* path) {
    if (path == nullptr) return 0;
    // Only a regular file: a FIFO or device named by the caller would block or never end.
    FILE* f = platform::file::OpenRegularFile(path, "rb");
    if (f == nullptr) return 0;
    std::vector<unsigned char> bytes;
    unsigned char chunk[65536];
    size_t n;
    // A model's length word is 32 bits: reading stops once the file is longer than any model.
    while (bytes.size() <= UINT32_MAX && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    // fread returns 0 both at the end and on an error, so the stream is asked before it is closed;
    // a partly read file is refused.
    const bool readError = std::ferror(f) != 0;
    std::fclose(f);
    if (readError || bytes.empty() || bytes.size() > UINT32_MAX) return 0;
    return Parse(bytes.data(), static_cast<unsigned int>(bytes.size())) ? 1 : 0;
}

// Subtracts in place, so a second call shifts again: with an origin x of 2, a vertex at 5 goes to
// 3 and then to 1.
void CEyeGlassParse::NormalizeCoordinate() {
    for (int i = 0; i < vertexCount; ++i) {
        vertices[3 * i] -= g_origin_point.x;
        vertices[3 * i + 1] -= g_origin_point.y;
        vertices[3 * i + 2] -= g_origin_point.z;
    }
}

void CEyeGlassParse::CalculateNorm(const float* positions, float* norms, int count, const int32_t* indices,
                                   int faces) {
    CObjRenderData::CalculateNorm2(positions, norms, count, indices, faces);
}

bool CEyeGlassParse::ConvertRenderData(CObjRenderData* out) {
    if (out == nullptr || buffer == nullptr) return false;
    out->release();
    out->triangleCount = faceCount;
    // The spare float keeps a model without faces from asking for zero bytes, where a null result
    // would look like a failure.
    out->vertices = static_cast<float*>(
        std::calloc(static_cast<size_t>(faceCount) * CObjRenderData::kFloatsPerTriangle + 1, sizeof(float)));
    if (out->vertices == nullptr) {
        out->triangleCount = 0;
        return false;
    }
    for (int f = 0; f < faceCount; ++f) {
        for (int k = 0; k < 3; ++k) {
            float* c = out->vertices + f * CObjRenderData::kFloatsPerTriangle + k * CObjRenderData::kFloatsPerCorner;
            // Positions and texture coordinates are indexed separately, so corners are written out
            // unshared; the normal follows the position index.
            const int p = positionIndices[3 * f + k];
            const int t = texcoordIndices[3 * f + k];
            std::memcpy(c, vertices + 3 * p, 3 * sizeof(float));
            std::memcpy(c + 3, normals + 3 * p, 3 * sizeof(float));
            c[6] = texcoords[2 * t] * kTexelSpan;
            c[7] = texcoords[2 * t + 1] * kTexelSpan;
        }
    }
    SimpleBmpImage_tag& tex = out->texture;
    tex.width = textureWidth;
    tex.height = textureHeight;
    tex.bitCount = 32;
    const size_t texels = static_cast<size_t>(textureWidth) * static_cast<size_t>(textureHeight);
    if (texels == 0) {
        // An empty texture: the mesh draws untextured.
        tex.valid = 0;
        tex.ownsData = 0;
        return true;
    }
    if (!simple_bmp::CreateImageMem(tex) || tex.data == nullptr) {
        // Without pixel memory the mesh is still usable, so the texture is reset to empty and the
        // call succeeds.
        tex = SimpleBmpImage_tag{};
        return true;
    }
    std::vector<unsigned char> bgr(texels * 3);
    simple_bmp::YUV420SP_to_BGR24(textureYuv, textureWidth, textureHeight, bgr.data(), 1);
    for (size_t i = 0; i < texels; ++i) {
        // This also overwrites the alpha plane in the parser's copy, so the model's own values are
        // gone after a conversion.
        alpha[i] = kTextureAlpha;
        // BGR becomes RGBA: bytes 10, 20, 30 turn into 30, 20, 10, 240.
        tex.data[4 * i] = bgr[3 * i + 2];
        tex.data[4 * i + 1] = bgr[3 * i + 1];
        tex.data[4 * i + 2] = bgr[3 * i];
        tex.data[4 * i + 3] = kTextureAlpha;
    }
    return true;
}

// Writes the shifted positions but the raw texel coordinates, so 128 appears as 128.000000 and not
// as 0.5. With no model the counts are zero and the file is left empty.
bool CEyeGlassParse::GenerateObjFile(const char* path) {
    if (path == nullptr) return false;
    FILE* f = std::fopen(path, "w");
    if (f == nullptr) return false;
    // "%f" of the "C" locale, whatever locale the application set: OBJ readers want the point.
    using platform::base::FormatFixed;
    for (int i = 0; i < vertexCount; ++i) {
        const std::string line = "v " + FormatFixed(vertices[3 * i], 6) + " " + FormatFixed(vertices[3 * i + 1], 6) +
                                 " " + FormatFixed(vertices[3 * i + 2], 6) + "\n";
        std::fputs(line.c_str(), f);
    }
    for (int i = 0; i < texcoordCount; ++i) {
        const std::string line = "vt " + FormatFixed(texcoords[2 * i], 6) + " " + FormatFixed(texcoords[2 * i + 1], 6) + "\n";
        std::fputs(line.c_str(), f);
    }
    for (int i = 0; i < faceCount; ++i) {
        const int32_t* p = positionIndices + 3 * i;
        const int32_t* t = texcoordIndices + 3 * i;
        std::fprintf(f, "f %d/%d %d/%d %d/%d\n", p[0] + 1, t[0] + 1, p[1] + 1, t[1] + 1, p[2] + 1, t[2] + 1);
    }
    return std::fclose(f) == 0;
}

}  // namespace libZelkoRenderGLES
