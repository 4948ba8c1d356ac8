/*
 * Tints the chroma of a frame's faces toward one colour. Each call builds a coarse weight grid:
 * shrinking copies of every usable face outline are painted over each other, the lips are set back
 * to the background weight, and the grid is smoothed. The blend then looks up a weight for each
 * chroma pair and scales it by the level. The grid has extra cells around the image so that the
 * smoothing kernel stays within it, and the drawing, smoothing and reading steps must agree on
 * those offsets.
 */
#include "face/beauty/FaceRedden.h"

#include "face/beauty/FaceContourPoints.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using face_skin::ClampTrunc;

// Position in grid cells, with the grid's margin already added.
struct GridPoint {
    double x, y;
};

// Scan-line fill of a polygon into a grid row-major gw x gh, cells set to `value`.
void FillPolygon(const GridPoint* p, int n, unsigned char* grid, int gw, int gh, unsigned char value) {
    if (n < 3) return;
    for (int k = 0; k < n; ++k)
        if (!std::isfinite(p[k].x) || !std::isfinite(p[k].y)) return;
    double minY = p[0].y, maxY = p[0].y;
    for (int k = 1; k < n; ++k) minY = std::min(minY, p[k].y), maxY = std::max(maxY, p[k].y);
    const int top = std::max(ClampTrunc(minY), 0), bottom = std::min(ClampTrunc(maxY), gh - 1);
    std::vector<int> xs;
    // A horizontal edge adds two entries, so a row can hold up to 2 * n.
    xs.reserve(2 * n);
    for (int y = top; y <= bottom; ++y) {
        xs.clear();
        const double fy = y;
        for (int k = 0; k < n; ++k) {
            const GridPoint& a = p[(k + n - 1) % n];
            const GridPoint& b = p[k];
            // A horizontal edge lying on the row adds both its ends, so the edge itself is
            // painted. It also never reaches the division below, where its height would be 0.
            if (a.y == fy && b.y == fy) {
                xs.push_back(ClampTrunc(a.x));
                xs.push_back(ClampTrunc(b.x));
            } else if ((a.y < fy && fy <= b.y) || (b.y <= fy && fy < a.y)) {
                // Sloping and vertical edges count at their end point b but not at their start a,
                // so a vertex shared by two successive edges adds one crossing.
                if (a.x == b.x) {
                    xs.push_back(ClampTrunc(b.x));
                } else {
                    const double x = a.x + (fy - a.y) * (b.x - a.x) / (b.y - a.y);
                    xs.push_back(ClampTrunc(x + 0.5));
                }
            }
        }
        std::sort(xs.begin(), xs.end());
        unsigned char* row = grid + static_cast<size_t>(y) * gw;
        // Crossings are used in pairs, and an odd one left at the end paints nothing.
        for (size_t i = 0; i + 1 < xs.size(); i += 2) {
            const int x0 = std::clamp(xs[i], 0, gw - 1), x1 = std::clamp(xs[i + 1], 0, gw - 1);
            for (int x = x0; x <= x1; ++x) row[x] = value;
        }
    }
}

}  // namespace

// The longer side picks the cell, so 1920 x 1080 uses 16-pixel cells.
int CFaceReddenCls::CellSize(int width, int height) {
    const int m = std::max(width, height);
    return m < 1600 ? 8 : m < 3200 ? 16 : 32;
}

// Returns 0 only for a null pointer; a level below 1, no faces or a tiny frame returns 1 with the
// chroma untouched. The luma pointer is checked for null, but its pixels are not used.
int CFaceReddenCls::DoFaceSkinRedden_MultiFaces(unsigned char* y, unsigned char* uv,
                                                const Zelko_FL51PT_FACE_RESULT* faces, int faceCount, int width,
                                                int height) {
    if (y == nullptr || uv == nullptr || faces == nullptr) return 0;
    if (level_ < 1 || faceCount < 1 || width < 2 || height < 2) return 1;
    // The shift s converts a chroma index to a cell. Chroma has half the luma resolution, so a
    // 16-pixel cell spans 8 pairs and s is 3.
    const int cell = CellSize(width, height), s = cell == 8 ? 2 : cell == 16 ? 3 : 4;
    // Rounds up so that a partial cell at the right or bottom is covered: 1080 rows in cells of 16
    // give 68.
    const int gw = (width + cell - 1) / cell, gh = (height + cell - 1) / cell;
    const int GW = gw + 8, GH = gh + 8;

    unsigned char value[10];
    double wide[10], narrow[10];
    for (int i = 0; i < 10; ++i) {
        const double k = (10 - i) / 10.0;
        // The weight falls with the square of k from 255 in the innermost ring toward the base
        // weight. With a base of 0.5, ring 5 has k = 0.5 and gets (0.25 * 0.5 + 0.5) * 255,
        // rounded to 159.
        value[i] = static_cast<unsigned char>(static_cast<int>((k * k * (1.0 - baseWeight_) + baseWeight_) * 255.0 + 0.5));
        wide[i] = 1.0 + 0.1 * i;
        narrow[i] = 0.9 + 0.1 * i;
    }
    int bg = static_cast<int>(baseWeight_ * 255.0f + 0.5f);
    if (bg == 0) bg = 1;
    std::vector<unsigned char> grid(static_cast<size_t>(GW) * GH, static_cast<unsigned char>(bg));

    // The flags follow the order of kOutline; flagged points scale from 1.0 to 1.9, the others
    // from 0.9 to 1.8.
    static constexpr bool kWide[14] = {1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    static constexpr int kUpperLip[8] = {28, 32, 30, 33, 29, 39, 36, 38};
    static constexpr int kLowerLip[8] = {28, 40, 37, 41, 29, 35, 31, 34};
    for (int f = 0; f < faceCount; ++f) {
        Zelko_FL51PT_KEY_POINT_2D outline[face_skin::kOutlineCount];
        if (!face_skin::FaceOutline(faces[f], outline)) continue;
        double cx = 0, cy = 0;
        for (const auto& p : outline) cx += p.x, cy += p.y;
        cx /= 14.0, cy /= 14.0;
        GridPoint poly[14];
        // Goes from the largest ring to the smallest so that each smaller one overwrites the
        // middle of the last. The reverse order would leave only the outermost value.
        for (int i = 9; i >= 0; --i) {
            for (int k = 0; k < 14; ++k) {
                const double sc = kWide[k] ? wide[i] : narrow[i];
                poly[k] = {(cx + (outline[k].x - cx) * sc) / cell + 4.0, (cy + (outline[k].y - cy) * sc) / cell + 4.0};
            }
            FillPolygon(poly, 14, grid.data(), GW, GH, value[i]);
        }
        for (const int* lip : {kUpperLip, kLowerLip}) {
            GridPoint lp[8];
            for (int k = 0; k < 8; ++k) {
                const auto& p = faces[f].landmarks[lip[k]];
                lp[k] = {static_cast<double>(p.x) / cell + 4.0, static_cast<double>(p.y) / cell + 8.0};
            }
            FillPolygon(lp, 8, grid.data(), GW, GH, static_cast<unsigned char>(bg));
        }
    }

    // The kernel reads the unsmoothed grid while results go to this copy. Cells outside the
    // smoothed window keep their raw values.
    std::vector<unsigned char> smooth(grid);
    for (int j = 0; j < gh; ++j) {
        for (int i = 0; i < gw; ++i) {
            int sum = 0;
            for (int a = 0; a < 8; ++a) {
                const unsigned char* row = grid.data() + static_cast<size_t>(j + a) * GW + i;
                for (int b = 0; b < 8; ++b) sum += face_skin::kMaskKernel[a][b] * row[b];
            }
            smooth[static_cast<size_t>(4 + j) * GW + 4 + i] = static_cast<unsigned char>(sum >> 8);
        }
    }

    const int R = static_cast<int>(color_ & 0xFF), G = static_cast<int>((color_ >> 8) & 0xFF),
              B = static_cast<int>((color_ >> 16) & 0xFF);
    // Fixed-point conversion scaled by 1024, where 131072 is the neutral 128. The factors in each
    // line cancel for grey; pure red gives U = 84 and V = 255.
    const int U = std::clamp((512 * B - 339 * G - 173 * R + 131072) >> 10, 0, 255);
    const int V = std::clamp((512 * R - 429 * G - 83 * B + 131072) >> 10, 0, 255);
    const int first = uvOrder_ == 0 ? V : U, second = uvOrder_ == 0 ? U : V;
    const int cw = width / 2;
    for (int r = 0; r < height / 2; ++r) {
        // Row (r >> s) + 8 lies inside the grid: (height / 2 - 1) >> s < gh.
        const unsigned char* __restrict g = smooth.data() + static_cast<size_t>((r >> s) + 8) * GW + 4;
        unsigned char* __restrict p = uv + static_cast<size_t>(r) * 2 * cw;
        // Grid weights of 128 or less give m = 0, which leaves the pair exactly as it was. A
        // weight of 228 at level 64 gives 100 * 64 >> 7 = 50, so a byte of 200 with target 100
        // becomes (200 * 206 + 100 * 50) >> 8 = 180. The 64-bit product keeps a large level from
        // overflowing before the cap.
        for (int c = 0; c < cw; ++c) {
            // A level above 128 would push the weight past full and wrap the byte blend: cap it.
            const int m = static_cast<int>(std::clamp((int64_t{g[c >> s] - 128} * level_) >> 7, int64_t{0}, int64_t{256}));
            p[2 * c] = static_cast<unsigned char>((p[2 * c] * (256 - m) + first * m) >> 8);
            p[2 * c + 1] = static_cast<unsigned char>((p[2 * c + 1] * (256 - m) + second * m) >> 8);
        }
    }
    return 1;
}
