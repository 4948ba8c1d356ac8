/*
 * Fills blush template structs with a patterned or a flat cheek and turns them into byte buffers.
 * A test takes a template, edits it if needed and passes it to the writer; the layout function,
 * given the same struct, tells where each field landed. Both walk the fields in the same order and
 * must be changed together.
 */
#include "support/MakeupTemplatesBlush.h"

#include <algorithm>
#include <cmath>

#include "support/MakeupTemplateWriter.h"

namespace mivora::test::face {

BlushTemplate DefaultBlushTemplate(int side) {
    BlushTemplate t;
    t.width = side;
    t.height = side;
    t.colorWord = 0x00C0A0FFu;
    // Outline, eye outer corner, nose wing, mouth corner, lower outline (on the 32 x 32 grid).
    const int grid[5][2] = {{0, 10}, {14, 0}, {31, 14}, {26, 31}, {2, 28}};
    // Multiplies before dividing to keep precision in integers: side 32 returns the grid itself,
    // and side 16 maps 14 to 6 and 31 to 15.
    for (const auto& g : grid) t.points.push_back({g[0] * (side - 1) / 31, g[1] * (side - 1) / 31});
    t.firstLandmarks = {47, 6, 25, 28, 45};
    t.secondLandmarks = {48, 15, 26, 29, 46};
    // Index 5 equals the point count and means the points' centre, which is not stored; the last
    // triangle closes the fan.
    t.triangles = {{0, 1, 5}, {1, 2, 5}, {2, 3, 5}, {3, 4, 5}, {4, 0, 5}};
    const size_t area = static_cast<size_t>(t.width) * t.height;
    t.picture.resize(area * 3 / 2);
    t.mask.resize(area);
    for (int y = 0; y < t.height; ++y) {
        for (int x = 0; x < t.width; ++x) {
            // Stays within a byte: at side 32 it runs from 120 to 216, row ripple included.
            t.picture[static_cast<size_t>(y) * t.width + x] = static_cast<uint8_t>(120 + 96 * x / side + (y & 3));
            const float half = side / 2.0f;
            const float dx = (x - half + 0.5f) / half, dy = (y - half + 0.5f) / half;
            const float r = std::sqrt(dx * dx + dy * dy);
            // r passes 1 near the picture's corners, so the clamp is needed before the cast to a
            // byte.
            t.mask[static_cast<size_t>(y) * t.width + x] = static_cast<uint8_t>(std::clamp(255.0f * (1.0f - r), 0.0f, 255.0f));
        }
    }
    for (int y = 0; y < t.height / 2; ++y) {
        for (int i = 0; i < t.width / 2; ++i) {
            uint8_t* pair = &t.picture[area + static_cast<size_t>(y) * t.width + 2 * i];
            // V varies along the row and U down the rows, so swapped or misplaced pairs show.
            pair[0] = static_cast<uint8_t>(170 + 32 * i / side);  // V
            pair[1] = static_cast<uint8_t>(100 + 32 * y / side);  // U
        }
    }
    return t;
}

BlushTemplate FlatBlushTemplate(int width, int height, uint8_t luma, uint8_t v, uint8_t u) {
    BlushTemplate t;
    t.width = width;
    t.height = height;
    const size_t area = static_cast<size_t>(width) * height;
    t.picture.assign(area * 3 / 2, luma);
    for (size_t i = area; i + 1 < t.picture.size(); i += 2) t.picture[i] = v, t.picture[i + 1] = u;
    t.mask.assign(area, 255);
    return t;
}

// For the default 32 x 32 cheek the landmarks start at 64 and 84, the picture at 112, the mask at
// 1648 and the triangles at 2676; the end is 2736.
BlushOffsets BlushLayout(const BlushTemplate& t) {
    const size_t n = t.points.size();
    BlushOffsets o{};
    o.count = 20;
    o.points = 24;
    o.firstLandmarks = o.points + 8 * n;
    o.secondLandmarks = o.firstLandmarks + 4 * n;
    o.height = o.secondLandmarks + 4 * n;
    o.width = o.height + 4;
    o.picture = o.width + 4;
    o.mask = o.picture + t.picture.size();
    o.triangleCount = o.mask + t.mask.size();
    o.triangles = o.triangleCount + 4;
    o.end = o.triangles + 12 * t.triangles.size();
    return o;
}

std::vector<uint8_t> WriteBlushTemplate(const BlushTemplate& t) {
    MakeupTemplateWriter w;
    w.BeginTemplate(t.type, t.version, t.notInterpreted);
    w.U32(t.colorWord);
    w.I32(static_cast<int32_t>(t.points.size()));
    for (const auto& p : t.points) w.I32(p[0]).I32(p[1]);
    // Pads a short list with 0 and drops extra entries, so both lists take exactly one word per
    // point, as BlushLayout assumes.
    for (size_t i = 0; i < t.points.size(); ++i) w.I32(i < t.firstLandmarks.size() ? t.firstLandmarks[i] : 0);
    for (size_t i = 0; i < t.points.size(); ++i) w.I32(i < t.secondLandmarks.size() ? t.secondLandmarks[i] : 0);
    // Height goes before width here, unlike in the other templates' writers.
    w.I32(t.height).I32(t.width);
    w.Bytes(t.picture);
    w.Bytes(t.mask);
    w.I32(static_cast<int32_t>(t.triangles.size()));
    for (const auto& tri : t.triangles) w.I32(tri[0]).I32(tri[1]).I32(tri[2]);
    return w.Finish();
}

}  // namespace mivora::test::face
