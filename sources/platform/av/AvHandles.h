// Owning handles for the libav objects the codec and container code holds (the platform codec
// sessions and the native codecs alike; this folder includes nothing above it): std::unique_ptr
// with a deleter that calls the matching libav free function (which accepts null), so a handle
// may be reset or destroyed in any state. Only forward declarations of the libav types are
// needed to hold a handle; the deleters are defined out of line.
//
// Threading: plain owners with no shared state; a handle belongs to whoever holds it.
#pragma once

#include <cstdint>
#include <memory>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;
struct SwsContext;

namespace platform::av {

/// Frees each libav object with its own free function.
struct AvFree {
    void operator()(AVCodecContext* c) const;  ///< avcodec_free_context
    void operator()(AVFrame* f) const;         ///< av_frame_free
    void operator()(AVPacket* p) const;        ///< av_packet_free
    void operator()(SwrContext* s) const;      ///< swr_free
    void operator()(SwsContext* s) const;      ///< sws_freeContext
};

using AvCodecContextPtr = std::unique_ptr<AVCodecContext, AvFree>;
using AvFramePtr = std::unique_ptr<AVFrame, AvFree>;
using AvPacketPtr = std::unique_ptr<AVPacket, AvFree>;
using SwrContextPtr = std::unique_ptr<SwrContext, AvFree>;
using SwsContextPtr = std::unique_ptr<SwsContext, AvFree>;

/// Makes the decoder of `ctx` refuse pictures beyond the kit's limit (platform/media/PictureLimit.h)
/// from their headers, before it allocates them. Call before avcodec_open2.
void LimitPictureSize(AVCodecContext* ctx);

/// Copies `size` bytes into new codec extradata with the zero padding libavcodec reads past
/// the end, replacing any held before. False on allocation failure; null data or a size below
/// 1 leaves the context without extradata.
bool SetExtradata(AVCodecContext* ctx, const uint8_t* data, uint32_t size);

}  // namespace platform::av
