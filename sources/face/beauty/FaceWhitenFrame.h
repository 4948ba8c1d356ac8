// The beauty driver's whole-frame whitening: runs the skin filter of ai_image_beauty.h over a
// semi-planar 4:2:0 frame (luma of width x height bytes, then height / 2 rows of interleaved
// chroma pairs, 2 x (width / 2) bytes a row) through a planar copy.
//
// Threading: stateless; any thread. The frame is the caller's, changed in place during the call.
#pragma once

#include "face/beauty/image/ai_image_beauty.h"

namespace face_beauty {

/// chromaOrder: 1 (or any non-zero) U first (NV12), 0 V first (NV21); the frame is split and
/// merged with its own order, so the skin detector and the colour curves see true U and V.
/// Prints "doFaceWhiten bufferingFace = %d \n" with the buffering level. Returns 0 (the frame is
/// left as it is when the filter refuses the parameters or memory runs out).
int DoFaceWhiten(unsigned char* y, int width, int height, int chromaOrder, const ai_skin_beauty_params& params);

}  // namespace face_beauty
