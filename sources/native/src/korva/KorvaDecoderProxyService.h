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

#include "korva/IService.h"
#include "korva/VideoDecoderMsg.h"

namespace korva {

class VideoDecoderService;
class VideoFrame;
class VideoPacket;

/// Implemented by the user of KorvaDecoderProxyService.
class KorvaDecoderCallback {
public:
    virtual ~KorvaDecoderCallback() = default;
    /// A decoded picture. The proxy drops its reference when this returns: AddRef to keep it.
    virtual int onVideoFrame(VideoFrame* frame) = 0;
    /// A state code of the service (errors, queue high / drained).
    virtual void onDecoderState(int code) = 0;
};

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

class KorvaDecoderProxyService {
public:
    KorvaDecoderProxyService();
    /// Unregisters the services if unInit was not called, then destroys the service and the proxy.
    ~KorvaDecoderProxyService();
    KorvaDecoderProxyService(const KorvaDecoderProxyService&) = delete;
    KorvaDecoderProxyService& operator=(const KorvaDecoderProxyService&) = delete;

    void setCallback(KorvaDecoderCallback* callback);
    /// 0; 0xFFFFFFFF when a registration fails or the object is already initialised; otherwise the
    /// init request's result (0x10003004: no decoder), after which both services are unregistered.
    uint32_t init(VideoDecodeConfig& config, KorvaVideoCodecType type);
    /// Sends a packet that shares `packet`'s bytes (the service may rewrite them in place) and
    /// waits until the service has handled it. The caller keeps its own packet. Returns the result.
    uint32_t addVideoPacket(VideoPacket* packet);
    int getDecoderInfo(int) { return 0; }
    /// Posts / sends the flush (drain) request.
    uint32_t postFlush();
    uint32_t sendFlush();
    /// Hands the service's flush-marked queued messages to it, clears its busy flag, then posts /
    /// sends the clear request.
    uint32_t postClear();
    uint32_t sendClear();
    /// Sends the un-init request until it answers 0, the service says it holds no decoder
    /// (0x10003005), the request cannot be delivered, or eight tries were made; then unregisters
    /// both services. 0.
    int unInit(bool flag);

    bool initialised() const { return registered_; }
    VideoDecoderService* service() const { return service_.get(); }
    DecoderProxy* proxy() const { return proxy_.get(); }

private:
    /// Sends `obj` synchronously; `delivered` (optional) tells whether the service got it.
    template <class T>
    uint32_t request(const T& obj, bool* delivered = nullptr);
    void unregister();

    std::unique_ptr<DecoderProxy> proxy_;
    std::unique_ptr<VideoDecoderService> service_;  // destroyed before the proxy
    bool registered_ = false;
};

}  // namespace korva
