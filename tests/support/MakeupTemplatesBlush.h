// Blush (type 5) makeup templates for the tests: a description of every field and a writer that
// lays them out as a whole template buffer (common header included) on MakeupTemplateWriter.
// Field offsets are returned as well, so that a test can break one field after the fact.
//
// The default template is one cheek of 32 x 32 pixels with five control points, following on a
// face of SyntheticFace the outline, the eye's outer corner, the nose wing, the mouth corner and
// the lower outline of the first (image-left) cheek, and the same landmarks of the second cheek.
//
// Threading: plain values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mivora::test::face {

struct BlushTemplate {
    float version = 1.2f;
    uint32_t type = 5;
    uint32_t notInterpreted = 0;
    uint32_t colorWord = 0;
    std::vector<std::array<int32_t, 2>> points;  ///< N control points (x, y), template pixels
    std::vector<int32_t> firstLandmarks;          ///< N landmark indexes, first cheek
    std::vector<int32_t> secondLandmarks;         ///< N landmark indexes, second cheek
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> picture;  ///< width x height luma, then width x height / 2 chroma (V first)
    std::vector<uint8_t> mask;     ///< width x height
    std::vector<std::array<int32_t, 3>> triangles;  ///< point indexes; N is the points' centre
};

/// Byte offsets of the fields in the whole buffer (offset 0 = the size word).
struct BlushOffsets {
    size_t count, points, firstLandmarks, secondLandmarks, height, width, picture, mask, triangleCount, triangles,
        end;
};

/// The default cheek: luma rising left to right (so a mirror shows), V-first pink chroma whose
/// pairs differ, a mask that is 255 in the middle and falls to 0 at the border, five points and a
/// fan of five triangles round the centre. `side` (even, at least 8) scales it from 32 x 32.
BlushTemplate DefaultBlushTemplate(int side = 32);

/// A width x height template with one flat colour, mask 255 everywhere, and the given points and
/// triangles (no landmark lists: the caller fills them).
BlushTemplate FlatBlushTemplate(int width, int height, uint8_t luma, uint8_t v, uint8_t u);

std::vector<uint8_t> WriteBlushTemplate(const BlushTemplate& t);
BlushOffsets BlushLayout(const BlushTemplate& t);

}  // namespace mivora::test::face
