// Scan-line fill of an organ outline (eye lids, brow) into a byte mask that covers only a window
// of the frame, and its integer bounding box. The iris and eyebrow stages test which pixels lie
// inside the lids or the natural brow with it.
//
// Fill rule: vertices are rounded (floor(v + 0.5)); each row of the polygon's bounding box meets
// every edge at its rounded crossing; a vertex where the outline turns back in y counts twice,
// one it passes through once; a horizontal edge lying on the row adds both of its ends. The
// sorted crossings are filled pairwise (1-2, 3-4, ...) inclusively, each span clamped to the
// polygon's x range. Only the part inside the window is written, so a polygon far outside the
// frame costs nothing and writes nothing.
//
// Threading: pure functions.
#pragma once

#include "face/ZelkoFaceTypes.h"

namespace mivora::face::makeup {

struct IntBox {
    int left, top, right, bottom;  ///< inclusive
    bool empty() const { return right < left || bottom < top; }
};

/// Integer bounding box of n points, coordinates truncated toward zero. Non-finite points count
/// as 0.
IntBox LookForRectTruncated(const Zelko_FL51PT_KEY_POINT_2D* points, int n);

/// Fills the polygon into `mask`, which covers columns window.left .. window.right and rows
/// window.top .. window.bottom (row stride = window width). Bytes outside the polygon are left
/// as they are. Polygons with a non-finite vertex or fewer than 3 vertices fill nothing.
void FillPolygonInWindow(const Zelko_FL51PT_KEY_POINT_2D* points, int n, const IntBox& window, unsigned char* mask,
                         unsigned char value);

}  // namespace mivora::face::makeup
