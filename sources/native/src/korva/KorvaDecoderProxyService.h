// The client side of the video-decoder service: one object that sets up the service pair and turns
// calls into messages.
//
// init registers a VideoDecoderService (its thread starts) and a DecoderProxy (address type 153,
// no thread), links them (each is the other's sink, the proxy is the service's event address) and
// sends the init request. Packets, flushes and clears are then requests to the service; decoded
// frames and state codes come back through the registered KorvaDecoderCallback. unInit releases the
// decoder and unregisters both services (the service's thread is joined).
//
// Results of the synchronous operations: the send's code when the request was not delivered,
// otherwise the service's result from the reply, or 0 when no reply came in time (30 s unless
// ISyncMsgRst::SetDefaultWaitLimit lowered it).
//
// Threading: the operations are called from the user's thread(s); the synchronous ones block until
// the service has handled the request. onVideoFrame runs on the thread that decoded the picture
// (the service's, or the platform decoder's); onDecoderState on the service's thread or that
// decoder thread. The callback must not call back into this object synchronously.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <mivora/native/korva_decoder.h>  // KorvaDecoderProxyService, KorvaDecoderCallback

#include "korva/IService.h"
#include "korva/VideoDecoderMsg.h"

namespace korva {

class VideoDecoderService;
class VideoFrame;
class VideoPacket;

/// The proxy's receiving service: handles frames and states at once on the posting thread.
class DecoderProxy : public IService {
public:
    static constexpr uint32_t kAddrType = 153;

    DecoderProxy();
    ~DecoderProxy() override;

    /// Replies to the proxy's own requests complete them; anything else is handled at once. 0.
    uint32_t Receive(MdfMsg& msg, bool urgent) override;
    uint32_t OnServiceMsg(MdfMsg& msg, bool flushing) override;

    void setCallback(KorvaDecoderCallback* callback) { callback_.store(callback); }

private:
    std::atomic<KorvaDecoderCallback*> callback_{nullptr};
    const uint64_t stateId_, frameId_;
};

}  // namespace korva
