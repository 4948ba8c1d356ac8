/*
 * Decides whether a byte buffer can be read as an eyeglass model and where its sections lie. The
 * fixed header is tested first; a cursor then reads each count and steps over the bytes it
 * announces. Index tables and coordinates are read only once every section is known to fit.
 * Offsets are gathered in a local layout, so a refused buffer leaves the caller's layout
 * untouched.
 */
#include "face/render/GlassModelLayout.h"

#include <cmath>
#include <cstring>

#include "face/LittleEndian.h"

namespace libZelkoRenderGLES {

namespace le = zelko_face_library::le;

namespace {

constexpr char kMagic[] = "Zelko(c)";
constexpr uint32_t kMagicLength = 8;
constexpr double kVersion = 1.0;
constexpr double kVersionTolerance = 1e-6;

// Cursor over the buffer: every read first checks that the bytes are there.
struct Walker {
    const unsigned char* data;
    size_t size;
    size_t pos;
    bool ok = true;

    // pos never passes size, so the subtraction cannot wrap, and no sum is formed that a huge byte
    // count could overflow.
    bool has(uint64_t bytes) const { return ok && bytes <= size - pos; }
    int32_t count() {
        if (!has(4)) { ok = false; return 0; }
        const int32_t v = le::I32(data + pos);
        pos += 4;
        // A negative count clears ok, so the huge unsigned product the caller forms from it is
        // refused by the next skip and the cursor stays put.
        if (v < 0) ok = false;
        return v;
    }
    size_t skip(uint64_t bytes) {
        const size_t at = pos;
        if (!has(bytes)) { ok = false; return at; }
        pos += static_cast<size_t>(bytes);
        return at;
    }
};

bool indicesBelow(const unsigned char* p, uint64_t n, int32_t limit) {
    for (uint64_t i = 0; i < n; ++i) {
        const int32_t v = le::I32(p + 4 * i);
        if (v < 0 || v >= limit) return false;
    }
    return true;
}

// Every one of `n` floats is finite: an infinite or NaN coordinate turns into a NaN pixel or
// texel position in the rasterisers.
bool finiteFloats(const unsigned char* p, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i)
        if (!std::isfinite(le::F32(p + 4 * i))) return false;
    return true;
}

}  // namespace

int CheckGlassModel(const unsigned char* data, size_t size, GlassModelLayout* layout) {
    if (data == nullptr || size < 4) return kGlassModelMalformed;
    const uint32_t totalSize = le::U32(data);
    if (totalSize != size) return kGlassModelMalformed;
    // Magic length, magic, reserved word, version.
    if (size < 24) return kGlassModelMalformed;
    const uint32_t magicLength = le::U32(data + 4);
    if (magicLength != kMagicLength || std::memcmp(data + 8, kMagic, kMagicLength) != 0)
        return kGlassModelMalformed;
    const float version = le::F32(data + 20);
    if (!std::isfinite(version)) return kGlassModelMalformed;
    if (static_cast<double>(version) - kVersion > kVersionTolerance) return kGlassModelNewer;
    if (static_cast<double>(version) - kVersion < -kVersionTolerance) return kGlassModelOlder;

    GlassModelLayout l;
    // The cursor starts at byte 24, just behind the version. One triangle with 3 vertices, 3
    // texture coordinates and a 2 x 2 texture ends at 141: 24 + 40 + 28 + 28 + 8 + 6 + 4 + 3.
    Walker w{data, size, kMagicLength + 16};
    l.vertexCount = w.count();
    l.verticesOffset = w.skip(12ull * static_cast<uint64_t>(l.vertexCount));
    l.texcoordCount = w.count();
    l.texcoordsOffset = w.skip(8ull * static_cast<uint64_t>(l.texcoordCount));
    l.faceCount = w.count();
    l.positionIndicesOffset = w.skip(12ull * static_cast<uint64_t>(l.faceCount));
    l.texcoordIndicesOffset = w.skip(12ull * static_cast<uint64_t>(l.faceCount));
    l.textureWidth = w.count();
    l.textureHeight = w.count();
    if (!w.ok) return kGlassModelMalformed;
    if (l.textureWidth % 2 != 0 || l.textureHeight % 2 != 0) return kGlassModelMalformed;
    const uint64_t texels = static_cast<uint64_t>(l.textureWidth) * static_cast<uint64_t>(l.textureHeight);
    // Luma plus half as many chroma bytes: 4 x 2 gives 8 texels and 12 bytes. Both sides are below
    // 2^31, so texels * 3 still fits 64 bits.
    l.textureOffset = w.skip(texels * 3 / 2);
    l.alphaOffset = w.skip(texels);
    l.shadowOffset = w.skip(static_cast<uint64_t>(l.vertexCount));
    if (!w.ok) return kGlassModelMalformed;
    l.end = w.pos;

    const uint64_t corners = 3ull * static_cast<uint64_t>(l.faceCount);
    // With an empty vertex table even one corner is refused, because no index is below 0.
    if (!indicesBelow(data + l.positionIndicesOffset, corners, l.vertexCount)) return kGlassModelMalformed;
    if (!indicesBelow(data + l.texcoordIndicesOffset, corners, l.texcoordCount)) return kGlassModelMalformed;
    if (!finiteFloats(data + l.verticesOffset, 3ull * static_cast<uint64_t>(l.vertexCount)) ||
        !finiteFloats(data + l.texcoordsOffset, 2ull * static_cast<uint64_t>(l.texcoordCount)))
        return kGlassModelMalformed;
    if (layout != nullptr) *layout = l;
    return kGlassModelAccepted;
}

}  // namespace libZelkoRenderGLES
