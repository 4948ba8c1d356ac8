/*
 * Converts through a temporary frame: ScaleToFrame allocates it and lets swscale fill it, and
 * ScalePicture copies the visible pixels on to the caller's planes, so the padding never reaches
 * them.
 */
#include "platform/av/Scale.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace platform::av {

AvFramePtr ScaleToFrame(SwsContext* sws, const uint8_t* const src[4], const int srcStride[4], int srcH, int dstFormat,
                        int dstW, int dstH) {
    if (!sws || dstW < 1 || dstH < 1) return nullptr;
    AvFramePtr frame(av_frame_alloc());
    if (!frame) return nullptr;
    frame->format = dstFormat;
    frame->width = dstW;
    frame->height = dstH;
    if (av_frame_get_buffer(frame.get(), kScaleAlign) < 0) return nullptr;
    // The source goes in as one slice starting at row 0, so a return value other than dstH means
    // an incomplete picture.
    if (sws_scale(sws, src, srcStride, 0, srcH, frame->data, frame->linesize) != dstH) return nullptr;
    return frame;
}

bool ScalePicture(SwsContext* sws, const uint8_t* const src[4], const int srcStride[4], int srcH, int dstFormat,
                  int dstW, int dstH, uint8_t* const dst[4], const int dstStride[4]) {
    // The conversion has finished before the copy below starts, which is why dst may alias the
    // source planes.
    const AvFramePtr frame = ScaleToFrame(sws, src, srcStride, srcH, dstFormat, dstW, dstH);
    if (!frame) return false;
    uint8_t* planes[4] = {dst[0], dst[1], dst[2], dst[3]};
    int strides[4] = {dstStride[0], dstStride[1], dstStride[2], dstStride[3]};
    av_image_copy(planes, strides, const_cast<const uint8_t**>(frame->data), frame->linesize,
                  static_cast<AVPixelFormat>(dstFormat), dstW, dstH);
    return true;
}

}  // namespace platform::av
