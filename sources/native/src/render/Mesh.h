// korva::render::Mesh: the grid of triangles a view draws, held in client-side arrays.
//
// A grid of N x N cells covers (-1, -1)..(1, 1) at depth z with texture coordinates 0..1, repeated
// once per layer (a particle emitter uses one layer per particle). Plain meshes are triangle lists
// (six vertices per cell); indexed meshes share the (N + 1)^2 vertices of each layer and draw
// 16-bit indices.
//
// Threading: used on the thread that owns the GL context (draw() makes GL calls).
#pragma once

#include <cstdint>
#include <vector>

namespace korva::render {

class Mesh {
public:
    /// Most vertices one mesh may hold (all layers); larger grids build nothing.
    static constexpr int64_t kMaxVertices = int64_t(1) << 22;

    Mesh() = default;

    // Shape; call build() after changing it.
    bool indexed = false;
    int32_t first = 0;       ///< first vertex of a plain draw
    int32_t count = 0;       ///< vertices (plain) or indices (indexed) to draw
    int32_t layers = 1;
    float depth = -10.0f;
    int32_t grid = 1;

    /// Sets the draw count and builds the positions and texture coordinates, the colours when
    /// they exist and the indices when the mesh is indexed. A shape that is empty (grid or layers
    /// below 1) or too large (beyond kMaxVertices, or beyond 16-bit indices for an indexed mesh)
    /// builds nothing and leaves the count 0. True when the arrays were built.
    bool build();
    void buildPositions();
    void buildTexCoords();
    /// Colours, four floats per vertex, all 1.0.
    void buildColours();
    void buildIndices();

    /// Draws `count` vertices (from `first`) or indices. The count is clamped to what the built
    /// arrays hold, so a stale or oversized count never reads past them.
    void draw() const;

    /// Vertices every built array holds (the shortest of positions, texture coordinates and, when
    /// built, colours).
    int32_t vertexCount() const;
    /// Number of vertices (plain) or indices (indexed) one full build draws.
    int32_t fullCount() const;

    std::vector<float>& positions() { return positions_; }
    std::vector<float>& texCoords() { return texCoords_; }
    std::vector<float>& colours() { return colours_; }
    const std::vector<float>& positions() const { return positions_; }
    const std::vector<float>& texCoords() const { return texCoords_; }
    const std::vector<float>& colours() const { return colours_; }
    const std::vector<uint16_t>& indices() const { return indices_; }

    /// The count a draw would use after clamping (0 when nothing can be drawn).
    int32_t drawableCount() const;

private:
    bool shapeValid() const;

    std::vector<float> positions_;  ///< 3 per vertex
    std::vector<float> texCoords_;  ///< 2 per vertex
    std::vector<float> colours_;    ///< 4 per vertex
    std::vector<uint16_t> indices_;
    int32_t indexedVertices_ = 0;  ///< vertices the built indices refer to
};

}  // namespace korva::render
