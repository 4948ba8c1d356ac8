/*
 * Builds glasses models in memory and serialises them to the byte layout written here. A
 * description is filled by SmallGlassFrame, or by WornGlassFrame, which reshapes the small one,
 * and WriteGlassModel then flattens it through the little-endian put helpers. The writer does not
 * check that counts, indices and planes agree, so a test can change the description to produce a
 * malformed model.
 */
#include "support/GlassModelWriter.h"

#include <cmath>
#include <cstring>

namespace mivora::test::face {

namespace {

// Shifting out the low byte first gives little-endian output on any host: 0x01020304 becomes 04 03
// 02 01.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void putI(std::vector<uint8_t>& out, int32_t v) { put32(out, static_cast<uint32_t>(v)); }
void putF(std::vector<uint8_t>& out, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    put32(out, bits);
}

}  // namespace

std::vector<uint8_t> WriteGlassModel(const GlassModelDesc& s) {
    std::vector<uint8_t> out;
    put32(out, 0);  // length, patched below
    put32(out, static_cast<uint32_t>(s.magic.size()));
    out.insert(out.end(), s.magic.begin(), s.magic.end());
    put32(out, 0);  // reserved
    putF(out, s.version);
    putI(out, static_cast<int32_t>(s.vertices.size()));
    for (const auto& v : s.vertices)
        for (float c : v) putF(out, c);
    putI(out, static_cast<int32_t>(s.texcoords.size()));
    for (const auto& t : s.texcoords)
        for (float c : t) putF(out, c);
    // This one count serves both index lists. The texcoord triples follow without a count of their
    // own, so the two lists need equal lengths for the layout to hold.
    putI(out, static_cast<int32_t>(s.positionIndices.size()));
    for (const auto& f : s.positionIndices)
        for (int32_t i : f) putI(out, i);
    for (const auto& f : s.texcoordIndices)
        for (int32_t i : f) putI(out, i);
    putI(out, s.width);
    putI(out, s.height);
    out.insert(out.end(), s.yuv.begin(), s.yuv.end());
    out.insert(out.end(), s.alpha.begin(), s.alpha.end());
    out.insert(out.end(), s.shadow.begin(), s.shadow.end());
    // The length covers the whole buffer, its own four bytes included, so it can only be filled in
    // at the end. The sum is made in 64 bits so that a negative adjustment works: 100 bytes with
    // -1 store 99.
    const uint32_t total = static_cast<uint32_t>(static_cast<int64_t>(out.size()) + s.totalSizeAdjust);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(total >> (8 * i));
    return out;
}

GlassModelDesc SmallGlassFrame(int32_t width, int32_t height, uint8_t luma, uint8_t v, uint8_t u) {
    GlassModelDesc s;
    // Model space matches the head: the eyes lie about 0.03 either side of x = 0, at the origin's
    // height and depth. Each rim is a ring of 8 vertices (outer radius 0.02, inner 0.016).
    const float ox = -0.000214f, oy = -0.087736f, oz = 0.727483f;
    for (int side = 0; side < 2; ++side) {
        const float cx = ox + (side == 0 ? -0.032f : 0.032f);
        for (int k = 0; k < 4; ++k) {
            const float a = static_cast<float>(k) * 1.5707964f;
            s.vertices.push_back({cx + 0.02f * std::cos(a), oy + 0.02f * std::sin(a), oz});
            s.vertices.push_back({cx + 0.016f * std::cos(a), oy + 0.016f * std::sin(a), oz});
        }
        const int32_t b = side * 8;
        for (int k = 0; k < 4; ++k) {
            // Even offsets are outer vertices and odd ones inner, as pushed above. The modulo
            // closes the ring: on the first rim k = 3 joins 6 and 7 to 0 and 1.
            const int32_t o0 = b + 2 * k, i0 = o0 + 1, o1 = b + 2 * ((k + 1) % 4), i1 = o1 + 1;
            s.positionIndices.push_back({o0, o1, i0});
            s.positionIndices.push_back({i0, o1, i1});
        }
    }
    // Bridge between the inner right point of the left rim and the inner left point of the right rim.
    s.positionIndices.push_back({0, 12, 1});
    s.texcoords = {{0.0f, 0.0f}, {256.0f, 0.0f}, {0.0f, 256.0f}, {128.0f, 128.0f}};
    // One texcoord triple per triangle, the bridge included, cycling through the four entries:
    // triangle 5 gets 1, 2, 3.
    for (size_t f = 0; f < s.positionIndices.size(); ++f)
        s.texcoordIndices.push_back({static_cast<int32_t>(f % 4), static_cast<int32_t>((f + 1) % 4),
                                     static_cast<int32_t>((f + 2) % 4)});
    s.width = width;
    s.height = height;
    const size_t texels = static_cast<size_t>(width) * static_cast<size_t>(height);
    s.yuv.assign(texels, luma);
    // One V, U pair for every four texels, V first: 8 x 8 gives 64 luma bytes and 32 chroma bytes.
    for (size_t i = 0; i < texels / 4; ++i) {
        s.yuv.push_back(v);
        s.yuv.push_back(u);
    }
    s.alpha.assign(texels, 255);
    // Shadow holds one byte per vertex, unlike alpha, which has one per texel.
    s.shadow.assign(s.vertices.size(), 128);
    return s;
}

GlassModelDesc WornGlassFrame() {
    GlassModelDesc s = SmallGlassFrame(8, 8, 30, 128, 128);
    for (auto& v : s.vertices) {
        // The rims do not cross the middle (centres 0.032 away, radius 0.02), so the sign of the
        // offset tells which rim a vertex belongs to.
        const float side = v[0] < -0.000214f ? -1.0f : 1.0f;
        const float dx = v[0] - (-0.000214f + side * 0.032f), dy = v[1] - (-0.087736f);
        // Each rim grows tenfold about its own centre, which moves to 0.3 from x = 0. Vertex 0
        // lies 0.02 right of the left centre and lands at -0.3 + 0.2 = -0.1. Vertex order is kept,
        // so the triangles stay valid.
        v = {side * 0.3f + dx * 10.0f, -0.087736f + dy * 10.0f, 0.727483f};
    }
    // Still four entries, because the texcoord indices already built run from 0 to 3; these values
    // lie within the 8 x 8 picture.
    s.texcoords = {{1, 1}, {6, 1}, {1, 6}, {4, 4}};
    return s;
}

}  // namespace mivora::test::face
