/*
 * Turns a grid size and layer count into vertex arrays and draws them as triangles. build() checks
 * the shape, sets the count and refills the arrays; positions and texture coordinates come from
 * the same grid walk, so entry k of each describes the same vertex. Since the shape fields and
 * arrays are open to callers, draw() does not rely on the last build but asks drawableCount() how
 * much the arrays can really supply.
 */
#include "render/Mesh.h"

#include <GLES2/gl2.h>

#include <algorithm>

namespace korva::render {

namespace {
// A grid of 2 has 9 shared vertices per layer when indexed and 24 when plain.
int64_t verticesPerLayer(const Mesh& m) {
    const int64_t n = m.grid;
    return m.indexed ? (n + 1) * (n + 1) : n * n * 6;
}
}  // namespace

bool Mesh::shapeValid() const {
    if (grid < 1 || layers < 1 || grid > 65535) return false;
    const int64_t n = grid;
    const int64_t total = verticesPerLayer(*this) * layers;
    if (total > kMaxVertices) return false;
    // 16-bit indices reach 65536 vertices, numbered 0 to 65535. One layer of grid 255 has 256 x
    // 256 and just fits; grid 256 needs 66049 and is refused. The index count has its own limit.
    if (indexed && (total > 65536 || n * n * 6 * layers > kMaxVertices)) return false;
    return true;
}

int32_t Mesh::vertexCount() const {
    size_t n = std::min(positions_.size() / 3, texCoords_.size() / 2);
    if (!colours_.empty()) n = std::min(n, colours_.size() / 4);
    return static_cast<int32_t>(n);
}

int32_t Mesh::fullCount() const {
    if (!shapeValid()) return 0;
    // Both kinds draw six entries per cell, so grid 2 with 3 layers gives 72.
    return static_cast<int32_t>(int64_t(grid) * grid * 6 * layers);
}

bool Mesh::build() {
    if (!shapeValid()) {
        count = 0;
        positions_.clear();
        texCoords_.clear();
        colours_.clear();
        indices_.clear();
        return false;
    }
    count = fullCount();
    // Colours are optional and are refilled only if present, to match the new vertex count. A
    // refused shape clears them, so a later build() does not bring them back; buildColours() has
    // to be called again.
    const bool hadColours = !colours_.empty();
    buildPositions();
    buildTexCoords();
    if (hadColours) buildColours();
    if (indexed) {
        buildIndices();
    } else {
        indices_.clear();
    }
    return true;
}

// Calls put(x, y) for every vertex of every layer in clip coordinates [-1, 1]: the (grid + 1)^2
// lattice points row by row when indexed, else two triangles per cell (six vertices).
template <typename Put>
void forEachGridVertex(const Mesh& m, Put&& put) {
    const int n = m.grid;
    // Clip space is 2 wide: a grid of 4 has steps of 0.5.
    const float s = 2.0f / static_cast<float>(n);
    for (int layer = 0; layer < m.layers; ++layer) {
        if (m.indexed) {
            for (int row = 0; row <= n; ++row)
                for (int col = 0; col <= n; ++col) put(-1.0f + s * col, -1.0f + s * row);
            continue;
        }
        for (int row = 0; row < n; ++row) {
            const float y0 = -1.0f + s * row, y1 = -1.0f + s * (row + 1);
            for (int col = 0; col < n; ++col) {
                const float x0 = -1.0f + s * col, x1 = -1.0f + s * (col + 1);
                // Both triangles of a cell run clockwise with y up; buildIndices() keeps the same
                // corner order, so plain and indexed meshes face the same way.
                put(x0, y0);
                put(x0, y1);
                put(x1, y0);
                put(x0, y1);
                put(x1, y1);
                put(x1, y0);
            }
        }
    }
}

void Mesh::buildPositions() {
    positions_.clear();
    if (!shapeValid()) return;
    positions_.reserve(static_cast<size_t>(verticesPerLayer(*this) * layers * 3));
    forEachGridVertex(*this, [&](float x, float y) {
        positions_.push_back(x);
        positions_.push_back(y);
        positions_.push_back(depth);
    });
}

void Mesh::buildTexCoords() {
    texCoords_.clear();
    if (!shapeValid()) return;
    texCoords_.reserve(static_cast<size_t>(verticesPerLayer(*this) * layers * 2));
    // ((x + 1) / 2, (y + 1) / 2) of each vertex.
    forEachGridVertex(*this, [&](float x, float y) {
        texCoords_.push_back((x + 1.0f) / 2.0f);
        texCoords_.push_back((y + 1.0f) / 2.0f);
    });
}

void Mesh::buildColours() {
    colours_.clear();
    if (!shapeValid()) return;
    colours_.assign(static_cast<size_t>(verticesPerLayer(*this) * layers * 4), 1.0f);
}

void Mesh::buildIndices() {
    indices_.clear();
    indexedVertices_ = 0;
    if (!indexed || !shapeValid()) return;
    const int n = grid;
    const int perLayer = (n + 1) * (n + 1);
    indexedVertices_ = perLayer * layers;
    indices_.reserve(static_cast<size_t>(int64_t(n) * n * 6 * layers));
    for (int layer = 0; layer < layers; ++layer) {
        const int base = layer * perLayer;
        for (int row = 0; row < n; ++row)
            for (int col = 0; col < n; ++col) {
                const int a = base + row * (n + 1) + col;
                // In the first cell of a grid of 2, a is 0 and a row has 3 vertices, which gives
                // 0, 3, 1 and 3, 4, 1.
                for (int v : {a, a + n + 1, a + 1, a + n + 1, a + n + 2, a + 1})
                    indices_.push_back(static_cast<uint16_t>(v));
            }
    }
}

int32_t Mesh::drawableCount() const {
    if (count <= 0) return 0;
    if (indexed) {
        // Every index must name a vertex the arrays hold.
        if (vertexCount() < indexedVertices_) return 0;
        return std::min<int32_t>(count, static_cast<int32_t>(indices_.size()));
    }
    const int32_t vertices = vertexCount();
    if (first < 0 || first >= vertices) return 0;
    // With 6 vertices, first 3 and count 6, only 3 are left to draw.
    return std::min<int32_t>(count, vertices - first);
}

// Issues only the draw call, so the vertex attributes must be set up beforehand. The indices are
// passed as a client pointer, which GL would read as an offset if an element array buffer were
// bound.
void Mesh::draw() const {
    const int32_t n = drawableCount();
    if (n <= 0) return;
    if (indexed) {
        glDrawElements(GL_TRIANGLES, n, GL_UNSIGNED_SHORT, indices_.data());
    } else {
        glDrawArrays(GL_TRIANGLES, first, n);
    }
}

}  // namespace korva::render
