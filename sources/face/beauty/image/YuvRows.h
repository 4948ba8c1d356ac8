// Row kernels of the BT.601 limited-range converters of ai_image_color_space.h, over unit-stride
// B, G, R planes: the converters themselves pack or split the colour rows around them, and the
// skin filter runs its colour curves on the planes in between. Internal to the image helpers.
#pragma once

#include <cstdint>
#include <vector>

#include "face/beauty/image/SimdLevel.h"

namespace face_image_detail {

/// Per-column chroma terms of one chroma row: columns 2p and 2p + 1 take the terms of u[p] and
/// v[p]. Holds an even number of columns; loaded once for both luma rows of the chroma row.
struct ChromaTerms {
    explicit ChromaTerms(int evenWidth) : b(evenWidth), g(evenWidth), r(evenWidth) {}
    void load(const unsigned char* u, const unsigned char* v);
    std::vector<int> b, g, r;
};

/// One luma row's first `terms.b.size()` samples into B, G, R planes.
void YuvRowToBgrPlanes(const unsigned char* y, const ChromaTerms& terms, unsigned char* b, unsigned char* g,
                       unsigned char* r);

/// Two packed B, G, R rows (`width` pixels) into two luma rows and one U and one V row, as
/// BgrPlanesToYuvRows, on the path `level` (lowered to what the processor runs); every path
/// gives the same bytes. `sums`: scratch of 3 x (width & ~1) values.
void BgrRowsToYuv420p(SimdLevel level, const unsigned char* p0, const unsigned char* p1, unsigned char* y0,
                      unsigned char* y1, unsigned char* u, unsigned char* v, int width, uint16_t* sums);

/// Two rows of B, G, R planes (`width` samples) into two luma rows and one chroma row: luma for
/// every column, chroma from each whole 2 x 2 block; an odd last column repeats the luma two
/// columns before it and the last pair's chroma (128 when there is none).
void BgrPlanesToYuvRows(const unsigned char* const b[2], const unsigned char* const g[2], const unsigned char* const r[2],
                        unsigned char* y0, unsigned char* y1, unsigned char* u, unsigned char* v, int width);

}  // namespace face_image_detail
