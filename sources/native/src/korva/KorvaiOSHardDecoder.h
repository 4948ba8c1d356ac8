// The video-decoder service's hardware decoder, on the platform's decompression session
// (platform/codec/VideoDecodeSession.h): H.264, MPEG-4 part 2 and HEVC.
//
// It takes packets with 4-byte length prefixes (decoderType() 2). The parameter-set packet (kind
// 9) holds the sets in the service's layout (each behind its 4-byte length; an avcC / hvcC record
// is read too) and builds the session; MPEG-4 takes its stream header as it is. Pictures (kinds 1
// and 5) are decoded one by one; a decode status other than a dropped frame is returned as it is
// (-12909 bad data, -12903 invalid session, ...) and, except for an invalid session, makes the
// decoder drop non-key packets until the next key frame. Other kinds give -1.
//
// Output: the session's pictures arrive on its output thread as NV12 pixel buffers and become
// VideoFrames of format 8: with copyOutput set, frames with their own block; otherwise frames
// that refer to the pixel buffer's planes and keep it alive. The first picture after the session
// is made is delivered at once; later ones wait in a list ordered by pts, and when one arrives
// while five or more wait, the earliest are delivered until four are left.
//
// Threading: init, decode, drain, flush and release come from the service's thread and take the
// decoder's mutex. Deliveries happen on the session's output thread, and in drain() on the
// service's thread; the list has its own mutex, held while a picture is delivered so pictures
// leave in order. drain(), flush() and release() wait for the session's pending pictures first.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "korva/KorvaVideoDecoder.h"
#include "platform/codec/VideoDecodeSession.h"

namespace korva {

class KorvaiOSHardDecoder : public KorvaVideoDecoder {
public:
    /// Pictures kept once more arrive.
    static constexpr size_t kKeep = 4;

    KorvaiOSHardDecoder() = default;
    ~KorvaiOSHardDecoder() override;

    const char* name() const override { return "KorvaiOSHardDecoder"; }
    /// -1 for a codec type other than 1 H.264, 2 MPEG-4, 3 HEVC.
    int init(const VideoDecodeConfig* config) override;
    int decoderType() const override { return 2; }
    int decode(VideoPacket* packet) override;
    void drain() override;
    void flush() override;
    void release() override;

    size_t heldCount();
    bool hasSession();

private:
    int buildSession(const VideoPacket& packet);
    int decodeSample(const VideoPacket& packet);
    void onOutput(int32_t status, std::shared_ptr<platform::media::PixelBuffer> image, platform::media::MediaTime pts);
    VideoFrame* makeFrame(const std::shared_ptr<platform::media::PixelBuffer>& image, int64_t pts);
    void deliverLocked(VideoFrame* frame);  // under listMu_
    void dropHeld();
    void teardown();

    std::mutex mu_;
    int32_t width_ = 0, height_ = 0;
    bool copyOutput_ = false;
    int32_t korvaType_ = 0;
    uint32_t codecType_ = 0;
    bool waitKeyFrame_ = false;
    std::atomic<bool> accepting_{true};
    std::shared_ptr<platform::codec::VideoFormatDescription> format_;
    std::unique_ptr<platform::codec::VideoDecodeSession> session_;

    std::mutex listMu_;
    bool firstDelivered_ = false;
    std::vector<VideoFrame*> held_;  // ascending pts; each holds one reference
};

}  // namespace korva
