/*
 * Brightens luma through a tone curve and uses a mask to decide how much of the change each pixel
 * keeps. The constructor builds the curves; a call then paints scaled outline and body polygons
 * into a coarse grid, smooths it, maps the whole luma plane, enlarges the grid to a full-size mask
 * and blends the mapped plane with a saved copy. The mask buffer lives in the object between calls
 * and is replaced when the pixel count changes.
 */
#include "face/beauty/FaceWhiter.h"

#include "face/beauty/FaceContourPoints.h"
#include "face/beauty/FaceRedden.h"
#include "face/beauty/matrix/FaceLibraryMath.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using face_skin::ClampTrunc;

struct IPoint {
    int x, y;
};

// Bounding box of the rounded vertices: columns clamped into [0, gw - 1], rows into the grid.
void LookForRect_whiter(const std::vector<IPoint>& p, int gw, int gh, int& colLo, int& colHi, int& top, int& bottom) {
    int minX = p[0].x, maxX = p[0].x, minY = p[0].y, maxY = p[0].y;
    for (const IPoint& q : p) {
        minX = std::min(minX, q.x), maxX = std::max(maxX, q.x);
        minY = std::min(minY, q.y), maxY = std::max(maxY, q.y);
    }
    colLo = std::clamp(minX, 0, gw - 1), colHi = std::clamp(maxX, 0, gw - 1);
    // Rows are limited on one side each, so a polygon wholly above or below the grid gives top >
    // bottom and the fill loop runs zero times.
    top = std::max(minY, 0), bottom = std::min(maxY, gh - 1);
}

// Fills a polygon into the grid. Vertices are rounded first; rows run over the polygon's box and
// spans are limited to the columns between its smallest and largest x, all inside the grid.
void PolygonFill_whiter(const Zelko_FL51PT_KEY_POINT_2D* pts, int n, unsigned char* grid, int gw, int gh,
                        unsigned char value) {
    if (n < 3) return;
    for (int k = 0; k < n; ++k)
        if (!std::isfinite(pts[k].x) || !std::isfinite(pts[k].y)) return;  // a fit that overflowed
    std::vector<IPoint> p(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) p[k] = {ClampTrunc(pts[k].x + 0.5), ClampTrunc(pts[k].y + 0.5)};
    int colLo, colHi, top, bottom;
    LookForRect_whiter(p, gw, gh, colLo, colHi, top, bottom);
    std::vector<int> xs;
    // A vertex adds at most two crossings to a row, so this reserve is enough for all rows and the
    // vector never regrows.
    xs.reserve(4 * n);
    for (int y = top; y <= bottom; ++y) {
        xs.clear();
        for (int k = 0; k < n; ++k) {
            const IPoint& prev = p[(k + n - 1) % n];
            const IPoint& cur = p[k];
            const IPoint& next = p[(k + 1) % n];
            if (y == cur.y) {
                if (prev.y == cur.y) {
                    xs.push_back(cur.x);
                    xs.push_back(prev.x);
                } else {
                    // The sign tells whether both neighbours lie on the same side of this row.
                    // With y = 5, neighbours at 3 and 2 give 3 * 2 = 6, a tip that enters and
                    // leaves, while 3 and 8 give -6, an edge passing through that must count once
                    // or the pairing below would shift. The product is formed in 64 bits.
                    const int64_t side = int64_t{y - next.y} * (y - prev.y);
                    xs.push_back(cur.x);
                    if (side >= 1) xs.push_back(cur.x);  // a local top or bottom counts twice
                }
            } else if ((prev.y < y && y < cur.y) || (cur.y < y && y < prev.y)) {
                if (prev.x == cur.x) {
                    xs.push_back(cur.x);
                } else {
                    // The strict row test above means the two rows differ, so the division is
                    // never by zero. From (2, 0) to (5, 4) at y = 2 the slope is 0.75 and 2 + 1.5
                    // + 0.5 gives column 4.
                    const float slope = static_cast<float>(cur.x - prev.x) / static_cast<float>(cur.y - prev.y);
                    xs.push_back(ClampTrunc(prev.x + (y - prev.y) * slope + 0.5f));
                }
            }
        }
        std::sort(xs.begin(), xs.end());
        unsigned char* row = grid + static_cast<size_t>(y) * gw;
        // Sorted crossings are taken in pairs as the start and end of a span, both ends included.
        for (size_t i = 0; i + 1 < xs.size(); i += 2) {
            const int x0 = std::clamp(xs[i], colLo, colHi), x1 = std::clamp(xs[i + 1], colLo, colHi);
            for (int x = x0; x <= x1; ++x) row[x] = value;
        }
    }
}

// Points scaled about their centroid, in grid coordinates (cell units, 4 cells of margin).
void ScaleEdgePt_Face_whiter(const Zelko_FL51PT_KEY_POINT_2D* in, int n, float scale, float cell,
                             Zelko_FL51PT_KEY_POINT_2D* out) {
    double cx = 0, cy = 0;
    for (int k = 0; k < n; ++k) cx += in[k].x, cy += in[k].y;
    cx /= n, cy /= n;
    for (int k = 0; k < n; ++k) {
        // Scaling happens in frame pixels before the change to cells. With centroid 100, point
        // 140, scale 1.5 and cell 8: 160 / 8 + 4 = 24. The 4 must match the offset GetOriginMask
        // adds when it looks cells up.
        out[k].x = static_cast<float>((cx + (in[k].x - cx) * scale) / cell + 4.0);
        out[k].y = static_cast<float>((cy + (in[k].y - cy) * scale) / cell + 4.0);
    }
}

}  // namespace

FaceWhiter::FaceWhiter() { GetAllWhiterTable(); }

void FaceWhiter::GetAllWhiterTable() {
    for (int j = 0; j < 120; ++j) {
        unsigned char P[256];
        // Levels run from 8 to 127, so the curves weaken as j grows and the last one is close to
        // the identity.
        GetPsLevels(P, j + 8);
        // The division is done in integers: j = 60 gives 50 and an exponent of 0.75, and the range
        // is 0.5 to 0.995.
        const double g = (static_cast<int>(j * 100 / 120) + 100) * 0.005;
        for (int i = 0; i < 256; ++i) {
            int q;
            if (i <= 127) {
                // The dark half gets the same lift as its mirror sample 255 - i. With g = 0.5,
                // sample 200 maps to 225, a lift of 25, so sample 55 maps to 225 + 110 - 255 = 80.
                // Black stays at 0.
                q = static_cast<int>(255.0 * std::pow((255 - i) / 255.0, g)) + 2 * i - 255;
            } else {
                q = static_cast<int>(255.0 * std::pow(i / 255.0, g));
            }
            tables_[j][i] = static_cast<unsigned char>(std::clamp(std::min<int>(P[i], q), 0, 255));
        }
    }
}

FaceWhiter::~FaceWhiter() { std::free(mask_); }

void FaceWhiter::GetPsLevels(unsigned char* dst, int level) {
    const double b = 0.31622777203367597 + 0.68377223398334 * level / 127.0;
    const double e = b * b;
    for (int i = 0; i < 256; ++i) dst[i] = static_cast<unsigned char>(std::min(std::max(255.0 * std::pow(i / 255.0, e), 0.0), 255.0));
}

int FaceWhiter::TableIndex(int level) {
    // Higher levels pick lower, brighter tables: level 50 gives table 60 and level 1 gives 118.
    // Levels of 100 and above all end at table 1.
    const int64_t idx = static_cast<int64_t>((100.0 - level) * 120 * 0.01);
    return static_cast<int>(std::clamp<int64_t>(idx, 1, 119));
}

bool FaceWhiter::GetBodyExtentEdge(const Zelko_FL51PT_KEY_POINT_2D* contour, int contourCount,
                                   Zelko_FL51PT_KEY_POINT_2D* body, int bodyCount) {
    if (contour == nullptr || body == nullptr || contourCount != 14 || bodyCount != 9) return false;
    float X[14], Y[14], x[14], y[14];
    for (int k = 0; k < 14; ++k) {
        X[k] = contour[k].x, Y[k] = contour[k].y;
        x[k] = face_skin::kFaceTemplate[face_skin::kTemplateForOutline[k]][0];
        y[k] = face_skin::kFaceTemplate[face_skin::kTemplateForOutline[k]][1];
    }
    float a, b, tx, ty;
    // Fits one rotation, uniform scale and shift that carries the template's outline points onto
    // the measured ones. Applying it to the template's body points places a region that the
    // outline itself does not contain.
    zelko_face_library::Zelko_FL51PT_CalAffineTransformData_float(X, Y, x, y, 14, a, b, tx, ty);
    for (int k = 0; k < 9; ++k) {
        const float u = face_skin::kFaceTemplate[face_skin::kBodyTemplate[k]][0];
        const float v = face_skin::kFaceTemplate[face_skin::kBodyTemplate[k]][1];
        body[k] = {a * u - b * v + tx, b * u + a * v + ty};
    }
    return true;
}

void FaceWhiter::FusionImageLayer(unsigned char* out, const unsigned char* kept, const unsigned char* mask, int width,
                                  int height, int threshold, int base, int slope) {
    if (out == nullptr || kept == nullptr || mask == nullptr) return;
    // The gradient must come from unblended samples, but out is overwritten during the scan, so
    // the neighbours are read from this copy.
    std::vector<unsigned char> I(out, out + static_cast<size_t>(width) * height);
    for (int y = 1; y < height - 1; ++y) {
        for (int x = 1; x < width - 1; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            const int grad = (std::abs(I[i + width] - I[i - width]) + std::abs(I[i + 1] - I[i - 1])) & 255;
            // With threshold 20, base 255, slope 10 and gradient 5 the weight is 205; a mask of
            // 128 halves it to 102.
            const int w = ((grad < threshold ? (base - grad * slope) & 255 : 0) * mask[i]) >> 8;
            out[i] = static_cast<unsigned char>(((255 - w) * kept[i] + w * out[i]) >> 8);
        }
    }
}

int FaceWhiter::faceWhite_Y_Background_MultiFaces(unsigned char* luma, const Zelko_FL51PT_FACE_RESULT* faces,
                                                  int faceCount, int width, int height) {
    if (luma == nullptr || faces == nullptr) return 0;
    if (level_ < 1 || width < 2 || height < 2) return 1;
    current_ = tables_[TableIndex(level_)];
    // shift is the base-2 logarithm of cell, so x >> shift is the cell column and x & (cell - 1)
    // the position inside it.
    const int cell = CFaceReddenCls::CellSize(width, height), shift = cell == 8 ? 3 : cell == 16 ? 4 : 5;
    // Rounded up, plus 4 margin cells on each side: 1280 x 720 with cell 8 gives 168 x 98. The
    // margin keeps the smoothing window and the next-cell reads of the interpolation inside the
    // grid.
    const int GW = (width + cell - 1) / cell + 8, GH = (height + cell - 1) / cell + 8;
    std::vector<unsigned char> work, grid;
    GetDownMask(faces, faceCount, cell, GW, GH, work);
    SmoothMask(work, GW, GH, grid);

    // Tone-map the luma, keeping the original for the blend.
    const size_t frame = static_cast<size_t>(width) * height;
    std::vector<unsigned char> kept(luma, luma + frame);
    for (size_t i = 0; i < frame; ++i) luma[i] = current_[luma[i]];

    // Comparing the pixel count is enough, because GetOriginMask rewrites the whole buffer: 100 x
    // 200 and 200 x 100 can share it.
    if (maskSize_ != static_cast<int64_t>(frame)) {
        std::free(mask_);
        mask_ = static_cast<unsigned char*>(std::malloc(frame));
        // Storing 0 after a failed allocation makes the next call try again.
        maskSize_ = mask_ ? static_cast<int64_t>(frame) : 0;
        if (mask_ == nullptr) {
            // The plane is already tone-mapped here, so it is restored before giving up.
            std::memcpy(luma, kept.data(), frame);
            return 1;
        }
    }
    GetOriginMask(grid.data(), GW, cell, shift, mask_, width, height);
    FusionImageLayerNoGrad(luma, kept.data(), mask_, width, height);
    return 1;
}

void FaceWhiter::GetDownMask(const Zelko_FL51PT_FACE_RESULT* faces, int faceCount, int cell, int GW, int GH,
                             std::vector<unsigned char>& work) const {
    int bg = static_cast<int>(255.0f * baseWeight_ + 0.5f);
    if (bg == 0) bg = 1;
    work.assign(static_cast<size_t>(GW) * GH, static_cast<unsigned char>(bg));
    unsigned char value[10];
    for (int i = 0; i < 10; ++i) {
        const double k = (10 - i) / 10.0;
        // Strength falls with the square of the distance from the core: with base weight 0.2,
        // level 0 gives 255, level 5 gives 102 and level 9 gives 53, just above the background's
        // 51.
        value[i] = static_cast<unsigned char>(static_cast<int>((k * k * (1.0 - baseWeight_) + baseWeight_) * 255.0 + 0.5));
    }
    struct Shape {
        Zelko_FL51PT_KEY_POINT_2D contour[14], body[9];
    };
    std::vector<Shape> shapes;
    for (int f = 0; f < faceCount; ++f) {
        Shape s;
        if (!face_skin::FaceOutline(faces[f], s.contour)) continue;
        // The result can be ignored: the pointers are valid and the counts are the two it accepts.
        GetBodyExtentEdge(s.contour, 14, s.body, 9);
        shapes.push_back(s);
    }
    // Levels are the outer loop and faces the inner one, so the wide faint ring of one face cannot
    // overwrite the stronger core of a neighbour. Sizes go from 1.9 down to 1.0 times the outline.
    for (int i = 9; i >= 0; --i) {
        for (const Shape& s : shapes) {
            Zelko_FL51PT_KEY_POINT_2D c[14], b[9];
            ScaleEdgePt_Face_whiter(s.contour, 14, 1.0f + 0.1f * i, static_cast<float>(cell), c);
            ScaleEdgePt_Face_whiter(s.body, 9, 1.0f + 0.1f * i, static_cast<float>(cell), b);
            PolygonFill_whiter(c, 14, work.data(), GW, GH, value[i]);
            PolygonFill_whiter(b, 9, work.data(), GW, GH, value[i]);
        }
    }
}

void FaceWhiter::SmoothMask(const std::vector<unsigned char>& work, int GW, int GH, std::vector<unsigned char>& grid) {
    grid = work;
    for (int y = 4; y < GH - 4; ++y) {
        for (int x = 4; x < GW - 4; ++x) {
            int sum = 0;
            for (int a = 0; a < 8; ++a) {
                // Reads come from work, not grid, so smoothed cells do not feed later ones. The
                // window covers 4 cells before to 3 after.
                const unsigned char* row = work.data() + static_cast<size_t>(y + a - 4) * GW + x - 4;
                for (int b = 0; b < 8; ++b) sum += face_skin::kMaskKernel[a][b] * row[b];
            }
            grid[static_cast<size_t>(y) * GW + x] = static_cast<unsigned char>(sum >> 8);
        }
    }
}

void FaceWhiter::GetOriginMask(const unsigned char* grid, int GW, int cell, int shift, unsigned char* mask, int width,
                               int height) {
    int W[32];
    for (int i = 0; i < cell; ++i) {
        static constexpr int kCell8[8] = {1, 32, 64, 96, 128, 160, 192, 216};
        W[i] = cell == 8 ? kCell8[i] : cell == 16 ? 1 + 16 * i : 1 + 8 * i;
    }
    for (int y = 0; y < height; ++y) {
        const int gy = (y >> shift) + 4, wy = W[y & (cell - 1)];
        const unsigned char* g0 = grid + static_cast<size_t>(gy) * GW;
        const unsigned char* g1 = g0 + GW;
        unsigned char* m = mask + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            // With cell 16, x = 35 falls in grid column 6 at offset 3, so wx = 49. Between cells
            // of 51 and 255 that gives (255 * 49 + 51 * 207) >> 8 = 90.
            const int gx = (x >> shift) + 4, wx = W[x & (cell - 1)];
            const int r0 = ((g0[gx + 1] * wx + g0[gx] * (256 - wx)) >> 8) & 255;
            const int r1 = ((g1[gx + 1] * wx + g1[gx] * (256 - wx)) >> 8) & 255;
            m[x] = static_cast<unsigned char>((r1 * wy + r0 * (256 - wy)) >> 8);
        }
    }
}

void FaceWhiter::FusionImageLayerNoGrad(unsigned char* luma, const unsigned char* kept, const unsigned char* mask,
                                        int width, int height) {
    for (int y = 1; y < height - 1; ++y) {
        unsigned char* __restrict l = luma + static_cast<size_t>(y) * width;
        const unsigned char* __restrict k = kept + static_cast<size_t>(y) * width;
        const unsigned char* __restrict m = mask + static_cast<size_t>(y) * width;
        // A mask of 51 with kept 100 and mapped 140 gives (204 * 100 + 51 * 140) >> 8 = 107. The
        // weights sum to 255, so the result fits a byte without clamping.
        for (int x = 1; x < width - 1; ++x) l[x] = static_cast<unsigned char>(((255 - m[x]) * k[x] + m[x] * l[x]) >> 8);
    }
}
