/*
 * Expands indexed triangles into the flat corner array that is drawn, either from the mesh in
 * objParse (GenerateData) or from the built-in head (GenMeanHeadData). Both subtract the same
 * origin, so glasses and head share one coordinate frame, and both derive normals from the
 * triangles. GenerateData moves the positions in objParse in place and takes over its image, which
 * makes it a one-time step for each loaded mesh.
 */
#include "face/render/ObjRenderData.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "face/MeanHead.h"

namespace libZelkoRenderGLES {

namespace {

// The cross product is as long as twice the triangle's area, so large triangles weigh more in a
// shared corner's normal. With a = (0,0,0), b = (1,0,0), c = (0,1,0) it is (0,0,1):
// counter-clockwise corners give a normal towards the viewer's side.
void accumulate(const float* p, float* n, int a, int b, int c) {
    const float* pa = p + 3 * a;
    const float* pb = p + 3 * b;
    const float* pc = p + 3 * c;
    const float u[3] = {pa[0] - pb[0], pa[1] - pb[1], pa[2] - pb[2]};
    const float v[3] = {pa[0] - pc[0], pa[1] - pc[1], pa[2] - pc[2]};
    const float x[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    for (int corner : {a, b, c})
        for (int k = 0; k < 3; ++k) n[3 * corner + k] += x[k];
}

void normalise(float* n, int count) {
    for (int i = 0; i < count; ++i) {
        float* v = n + 3 * i;
        const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // A vertex that belongs to no triangle has length 0, and dividing by it would give NaN.
        if (len > 0.0f)
            for (int k = 0; k < 3; ++k) v[k] /= len;
    }
}

}  // namespace

CObjRenderData::~CObjRenderData() { release(); }

// objParse is left untouched, because GenerateData calls this while its input still sits there.
void CObjRenderData::release() {
    std::free(vertices);
    vertices = nullptr;
    triangleCount = 0;
    simple_bmp::ReleaseBmpImage(&texture);
    texture = SimpleBmpImage_tag{};
}

bool CObjRenderData::GenRenderData(const char* path) {
    if (!objParse.LoadModel(path)) return false;
    return GenerateData();
}

void CObjRenderData::CalculateNorm(const float* positions, float* normals, int positionCount, const int* faces,
                                   int faceCount) {
    std::memset(normals, 0, sizeof(float) * 3 * static_cast<size_t>(positionCount));
    for (int f = 0; f < faceCount; ++f) {
        const int* face = faces + 9 * f;
        // Face indices start at 1 and must lie in 1..positionCount; the subtraction makes them
        // array indices.
        accumulate(positions, normals, face[0] - 1, face[1] - 1, face[2] - 1);
    }
    normalise(normals, positionCount);
}

void CObjRenderData::CalculateNorm2(const float* positions, float* normals, int positionCount,
                                    const int* triangles, int count) {
    std::memset(normals, 0, sizeof(float) * 3 * static_cast<size_t>(positionCount));
    for (int t = 0; t < count; ++t)
        accumulate(positions, normals, triangles[3 * t], triangles[3 * t + 1], triangles[3 * t + 2]);
    normalise(normals, positionCount);
}

bool CObjRenderData::GenMeanHeadData() {
    namespace zf = zelko_face_library;
    release();
    objParse.Release();
    const Zelko_FL51PT_KEY_POINT_3D* v = zf::MeanHeadVertices();
    const int* tri = zf::MeanHeadTriangles();
    std::vector<float> pos(3 * zf::kMeanHeadVertexCount), nrm(3 * zf::kMeanHeadVertexCount);
    for (int i = 0; i < zf::kMeanHeadVertexCount; ++i) {
        pos[3 * i] = v[i].x - g_origin_point.x;
        pos[3 * i + 1] = v[i].y - g_origin_point.y;
        pos[3 * i + 2] = v[i].z - g_origin_point.z;
    }
    // Normals come from differences of positions, so the shift above has no bearing on their
    // direction.
    CalculateNorm2(pos.data(), nrm.data(), zf::kMeanHeadVertexCount, tri, zf::kMeanHeadTriangleCount);
    // The zero fill leaves s and t of each head corner at 0. If this fails, release() has already
    // set the count to 0 and the object stays empty.
    vertices = static_cast<float*>(std::calloc(static_cast<size_t>(zf::kMeanHeadTriangleCount) * kFloatsPerTriangle, sizeof(float)));
    if (vertices == nullptr) return false;
    triangleCount = zf::kMeanHeadTriangleCount;
    for (int t = 0; t < triangleCount; ++t)
        for (int k = 0; k < 3; ++k) {
            // Triangle 2, corner 1 starts at float 2 * 24 + 1 * 8 = 56.
            float* out = vertices + t * kFloatsPerTriangle + k * kFloatsPerCorner;
            const int i = tri[3 * t + k];
            std::memcpy(out, &pos[3 * i], 3 * sizeof(float));
            std::memcpy(out + 3, &nrm[3 * i], 3 * sizeof(float));
        }
    return true;
}

bool CObjRenderData::GenerateData() {
    release();
    CObjParse& src = objParse;
    triangleCount = src.faceCount;
    // The extra float keeps the request above zero for a mesh without faces, where calloc could
    // return null and look like a failure.
    vertices = static_cast<float*>(std::calloc(static_cast<size_t>(triangleCount) * kFloatsPerTriangle + 1, sizeof(float)));
    if (vertices == nullptr) {
        triangleCount = 0;
        return false;
    }
    for (int i = 0; i < src.positionCount; ++i) {
        src.positions[3 * i] -= g_origin_point.x;
        src.positions[3 * i + 1] -= g_origin_point.y;
        src.positions[3 * i + 2] -= g_origin_point.z;
    }
    // The array's old content is replaced by normals of the moved positions, so it needs room for
    // positionCount triples.
    if (src.normals != nullptr) CalculateNorm(src.positions, src.normals, src.positionCount, src.faces, src.faceCount);
    // The pixel steps below assume four bytes a pixel, so any other depth counts as no texture and
    // s, t stay 0.
    const bool textured = src.image.valid != 0 && src.image.data != nullptr && src.image.bitCount == 32;
    for (int f = 0; f < triangleCount; ++f) {
        const int* face = src.faces + 9 * f;
        for (int k = 0; k < 3; ++k) {
            float* out = vertices + f * kFloatsPerTriangle + k * kFloatsPerCorner;
            std::memcpy(out, src.positions + 3 * (face[k] - 1), 3 * sizeof(float));
            if (src.normals != nullptr) std::memcpy(out + 3, src.normals + 3 * (face[3 + k] - 1), 3 * sizeof(float));
            if (textured && src.texcoords != nullptr)
                std::memcpy(out + 6, src.texcoords + 2 * (face[6 + k] - 1), 2 * sizeof(float));
        }
    }
    if (textured) {
        texture = src.image;
        // Both structs now point at the same pixels; clearing the flag leaves `texture` as the one
        // owner and prevents a double free.
        src.image.ownsData = 0;
        const int w = texture.width, h = texture.height;
        unsigned char* px = texture.data;
        // Exchanging bytes 0 and 2 of each pixel turns BGRA order into RGBA.
        for (long i = 0; i < static_cast<long>(w) * h; ++i) std::swap(px[4 * i], px[4 * i + 2]);
        const size_t row = static_cast<size_t>(w) * 4;
        unsigned char* tmp = static_cast<unsigned char*>(std::malloc(row ? row : 1));
        // GL takes the first row as the bottom of the image, so the rows are mirrored. With h = 5,
        // rows 0 and 4 and rows 1 and 3 change places and row 2 stays.
        for (int y = 0; tmp != nullptr && y < h / 2; ++y) {
            std::memcpy(tmp, px + row * y, row);
            std::memcpy(px + row * y, px + row * (h - 1 - y), row);
            std::memcpy(px + row * (h - 1 - y), tmp, row);
        }
        std::free(tmp);
    }
    return true;
}

}  // namespace libZelkoRenderGLES
