// Owning handles for the libavcodec objects the codec decoders hold.
//
// Threading: plain owners; no shared state.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include <string>

namespace Wk::decoder {

struct AvCodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct AvPacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct AvFrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using AvCodecContextPtr = std::unique_ptr<AVCodecContext, AvCodecContextFree>;
using AvPacketPtr = std::unique_ptr<AVPacket, AvPacketFree>;
using AvFramePtr = std::unique_ptr<AVFrame, AvFrameFree>;

inline std::string AvErrorText(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof(buf));
    return buf;
}

/// Copies `size` bytes into new codec extradata with the zero padding libavcodec reads past
/// the end. False on allocation failure; a size below 1 leaves the context without extradata.
inline bool SetExtradata(AVCodecContext* ctx, const uint8_t* data, uint32_t size) {
    av_freep(&ctx->extradata);
    ctx->extradata_size = 0;
    if (!data || size < 1) return true;
    ctx->extradata = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!ctx->extradata) return false;
    std::copy(data, data + size, ctx->extradata);
    ctx->extradata_size = static_cast<int>(size);
    return true;
}

}  // namespace Wk::decoder
