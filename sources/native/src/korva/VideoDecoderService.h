// The video-decoder service: a thread service that owns one video decoder.
//
// Requests (VideoDecoderMsg.h) arrive in the service's ring and run on its thread: init (creates
// and initialises the decoder), add-packet (converts the packet's NAL format to the decoder's and
// decodes it), flush (drain), clear (drop held pictures), un-init (releases the decoder) and
// get-decoder-info. Each decoded picture is sent, optionally converted to the pixel format the
// client asked for, as an AddVideoFrameReq to every sink of media type 0 (posted with the flush
// mark). State messages (VideoDecoderStateRsp) go to the event address: errors, and whether the
// ring is backed up (more than 12 messages behind the current one: 0x10002001 / 10; drained to
// at most one again: 0x10003003 / 0).
//
// NAL formats: only H.264 and HEVC packets are NAL units; MPEG-4 and H.263 packets are never
// rewritten.
//
// Ownership: the service owns its decoder and its handler (VideoDecoderCallback). It takes over
// the init request's configuration (frees it) and the add-packet request's packet reference
// (counts it consumed and releases it) whatever the outcome; a request that cannot be read is
// not answered. Requests still queued when the service stops are answered with 0x10000002 (an
// init request's configuration freed, a packet released) so nothing waits for them.
//
// Threading: requests on the service thread; the decoder may deliver pictures from its own
// thread, and frame delivery and state posts run there. ResetBusy may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "korva/KorvaVideoDecoder.h"
#include "korva/ThreadService.h"
#include "korva/VideoDecoderMsg.h"

namespace korva {

class VideoDecoderService;

/// Service codes of state messages and results.
inline constexpr uint32_t kVdsQueueHigh = 0x10002001;
inline constexpr uint32_t kVdsQueueDrained = 0x10003003;
inline constexpr uint32_t kVdsInitFailed = 0x10003004;
inline constexpr uint32_t kVdsNotInitialised = 0x10003005;

/// The handler the service's decoder reports to.
class VideoDecoderCallback : public DecodedVideoHandler {
public:
    explicit VideoDecoderCallback(VideoDecoderService* service) : service_(service) {}
    /// Converts the picture when the client asked for another pixel format, and sends it to the
    /// service's sinks.
    void onDecodedFrame(VideoFrame* frame) override;
    /// Posts VideoDecoderStateRsp {code, 0} to the service's event address.
    void onState(int code) override;

private:
    VideoDecoderService* service_;
};

class VideoDecoderService : public ThreadService {
public:
    VideoDecoderService();
    /// Stops the thread if its owner did not unregister the service, releases the decoder.
    ~VideoDecoderService() override;

    uint32_t OnServiceMsg(MdfMsg& msg, bool flushing) override;

    virtual uint32_t OnInitReq(VideoDecoderInitReq& req, MdfMsg& msg);
    virtual uint32_t OnAddPacketReq(AddVideoPacketReq& req, MdfMsg& msg);
    virtual uint32_t OnGetDecoderInfoReq(VideoDecoderGetDecoderInfoReq& req, MdfMsg& msg);
    virtual uint32_t OnUnInitReq(VideoDecoderUnInitReq& req, MdfMsg& msg);
    virtual uint32_t OnFlushReq(VideoDecoderFlushReq& req, MdfMsg& msg);
    virtual uint32_t OnClearReq(VideoDecoderClearReq& req, MdfMsg& msg);

    /// Sends `frame` (the caller's reference stays the caller's) to every sink of `type`: 0 when at
    /// least one sink accepted it, else kMdfNotDelivered.
    uint32_t SendFrameToSinks(VideoFrame* frame, SrcSinkMediaType type);
    /// Posts VideoDecoderStateRsp {code, value} to the event address.
    void PostState(int32_t code, int32_t value);

    /// Rewrites one packet in place between NAL formats (2 -> 1: length prefixes to start codes;
    /// 1 -> 2: start codes to lengths, for packets that begin with 00 00 00 01). Other pairs and
    /// equal formats: nothing.
    static void ConvertNalFormat(uint8_t* data, int32_t size, int32_t from, int32_t to);

    void ResetBusy() { busy_.store(false); }
    bool busy() const { return busy_.load(); }
    bool uninitialised() const { return uninitialised_.load(); }
    /// The client's configuration as kept at init (read on the service or decoder thread).
    const VideoDecodeConfig& config() const { return config_; }
    int32_t decoderNalFormat() const { return decoderNalFormat_; }
    static constexpr uint32_t kHighWater = 12;

protected:
    void OnDiscardMsg(MdfMsg& msg) override;

private:
    void queueCheck();
    void destroyDecoder();

    std::unique_ptr<VideoDecoderCallback> handler_;
    std::unique_ptr<KorvaVideoDecoder> decoder_;
    std::atomic<bool> uninitialised_{true};
    std::atomic<bool> busy_{false};
    VideoDecodeConfig config_;
    int32_t decoderNalFormat_ = 0;
    const uint64_t initId_, addPacketId_, infoId_, unInitId_, flushId_, clearId_;
};

}  // namespace korva
