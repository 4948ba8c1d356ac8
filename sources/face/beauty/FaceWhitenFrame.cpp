/*
 * Whitens a whole semi-planar frame in place: luma is copied and the interleaved chroma split into
 * a temporary planar image, the skin filter runs on that image, and the result is copied and
 * interleaved back. The write-back depends on the filter reporting success, so a refused run
 * leaves the frame as it was. The temporary image is released whether or not the filter succeeded.
 */
#include "face/beauty/FaceWhitenFrame.h"

#include "face/beauty/image/ai_bmp_codec.h"
#include "common/Log.h"

#include <libyuv/planar_functions.h>

#include <cstdio>
#include <cstring>

namespace face_beauty {

int DoFaceWhiten(unsigned char* y, int width, int height, int chromaOrder, const ai_skin_beauty_params& params) {
    if (y == nullptr || width < 2 || height < 2) return 0;
    ai_matrix* image = ai_create_image(width, height, 5);
    if (image == nullptr) return 0;
    const int cw = width / 2, ch = height / 2, uvStride = 2 * cw;
    unsigned char* uv = y + static_cast<size_t>(width) * height;
    // NV21 holds V first: split into the planes by the frame's own order.
    unsigned char* first = chromaOrder ? image->plane1 : image->plane2;
    // The merge below reuses these two pointers, so each chroma byte returns to the position it
    // was split from.
    unsigned char* second = chromaOrder ? image->plane2 : image->plane1;
    libyuv::CopyPlane(y, width, image->data, image->stride0, width, height);
    libyuv::SplitUVPlane(uv, uvStride, first, image->stride1, second, image->stride2, cw, ch);
    if (width & 1) {  // an odd width's last planar chroma column repeats the one before it
        for (int r = 0; r < ch; ++r) {
            image->plane1[static_cast<size_t>(r) * image->stride1 + cw] = image->plane1[static_cast<size_t>(r) * image->stride1 + cw - 1];
            image->plane2[static_cast<size_t>(r) * image->stride2 + cw] = image->plane2[static_cast<size_t>(r) * image->stride2 + cw - 1];
        }
    }
    WK_LOGD("doFaceWhiten bufferingFace = %d \n", params.bufferingLevel);
    if (ai_image_skin_beauty_filter(image, image, &params) == AI_OK) {
        libyuv::CopyPlane(image->data, image->stride0, y, width, width, height);
        libyuv::MergeUVPlane(first, image->stride1, second, image->stride2, uv, uvStride, cw, ch);
    }
    ai_release_matrix(&image);
    return 0;
}

}  // namespace face_beauty
