/*
 * Supplies the deleters behind the libav handles and two helpers that prepare a codec context
 * before it is opened.
 */
#include "platform/av/AvHandles.h"

#include <algorithm>

#include "platform/media/PictureLimit.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace platform::av {

// The free functions that take an address null just this local copy of the pointer; the unique_ptr
// clears its own.
void AvFree::operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
void AvFree::operator()(AVFrame* f) const { av_frame_free(&f); }
void AvFree::operator()(AVPacket* p) const { av_packet_free(&p); }
void AvFree::operator()(SwrContext* s) const { swr_free(&s); }
void AvFree::operator()(SwsContext* s) const { sws_freeContext(s); }

void LimitPictureSize(AVCodecContext* ctx) {
    if (ctx) ctx->max_pixels = media::kMaxPicturePixels;
}

bool SetExtradata(AVCodecContext* ctx, const uint8_t* data, uint32_t size) {
    // Old bytes go first and the size drops to 0, so a failed allocation leaves pointer and size
    // agreeing on no extradata.
    av_freep(&ctx->extradata);
    ctx->extradata_size = 0;
    if (!data || size < 1) return true;
    ctx->extradata = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!ctx->extradata) return false;
    std::copy(data, data + size, ctx->extradata);
    ctx->extradata_size = static_cast<int>(size);
    return true;
}

}  // namespace platform::av
