// Synthetic eyeglass models for tests and benchmarks.
//
// Writes the model buffer byte by byte (little-endian) from a description the test chooses, with
// knobs to break the header. Shares no constants with the library on purpose.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace mivora::test::face {

struct GlassModelDesc {
    std::vector<std::array<float, 3>> vertices;
    std::vector<std::array<float, 2>> texcoords;        ///< texels of a 256-texel span
    std::vector<std::array<int32_t, 3>> positionIndices;
    std::vector<std::array<int32_t, 3>> texcoordIndices;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> yuv;     ///< W H luma, then (W/2)(H/2) V,U pairs
    std::vector<uint8_t> alpha;   ///< W H
    std::vector<uint8_t> shadow;  ///< one per vertex
    // Header knobs.
    int64_t totalSizeAdjust = 0;
    std::string magic = "Zelko(c)";
    float version = 1.0f;
};

std::vector<uint8_t> WriteGlassModel(const GlassModelDesc& desc);

/// A small frame over the eyes in model space (two rims of 8 vertices and a bridge) with a
/// W x H texture of constant luma/chroma, alpha 255 and shadow bytes 128.
GlassModelDesc SmallGlassFrame(int32_t width = 4, int32_t height = 4, uint8_t luma = 128, uint8_t v = 128,
                               uint8_t u = 128);

/// SmallGlassFrame sized for the built-in mean head: rims of radius 0.2 round (+-0.3, -0.087736)
/// at the eyes' depth 0.727483, just in front of the head's face (z 0.6); a dark (luma 30),
/// opaque 8 x 8 texture.
GlassModelDesc WornGlassFrame();

}  // namespace mivora::test::face
