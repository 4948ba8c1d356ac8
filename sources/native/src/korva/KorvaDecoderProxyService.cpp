/*
 * Carries a client's decoding calls to a VideoDecoderService as messages and hands what comes back
 * to a callback. Configurations, packets and frames travel as addresses in the message body, so a
 * hand-over also moves ownership: a delivery code of 0 gives the object to the receiver, anything
 * else leaves it with the sender. DecoderProxy both sends the requests and receives the frames and
 * states. init has to come first, since it registers the two services and links their addresses;
 * unregister undoes that.
 */
#include "korva/KorvaDecoderProxyService.h"

#include <cstdlib>
#include <new>

#include "common/Log.h"
#include "korva/Dispatcher.h"
#include "korva/VideoDecoderService.h"
#include "korva/VideoFrame.h"
#include "korva/VideoPacket.h"

namespace korva {

DecoderProxy::DecoderProxy()
    : stateId_(MdfTypeIdOf<VideoDecoderStateRsp>()), frameId_(MdfTypeIdOf<AddVideoFrameReq>()) {
    SetAddrType(kAddrType);
}

DecoderProxy::~DecoderProxy() { Dispatcher::Instance()->Forget(this); }

uint32_t DecoderProxy::Receive(MdfMsg& msg, bool urgent) {
    if (IService::Receive(msg, urgent) == kMdfReplyConsumed) return 0;
    // The handler's result is not passed on: it has already freed the block, and a non-zero code
    // would make the sender free it again.
    OnServiceMsg(msg, false);
    return 0;
}

uint32_t DecoderProxy::OnServiceMsg(MdfMsg& msg, bool flushing) {
    KorvaDecoderCallback* callback = callback_.load();
    bool read = false;
    if (msg.type == stateId_) {
        VideoDecoderStateRsp rsp;
        read = MdfReadBody(msg, rsp);
        if (read && callback) callback->onDecoderState(rsp.code);
    } else if (msg.type == frameId_) {
        AddVideoFrameReq req;
        read = MdfReadBody(msg, req);
        // The message brings one frame reference, dropped after the callback, so a callback that
        // keeps the frame must take its own. A body that could not be read yields no frame to
        // release.
        if (VideoFrame* frame = read ? req.frame() : nullptr) {
            if (auto monitor = frame->GetLatestMonitor()) monitor->ConsumeOne(0);
            if (callback) callback->onVideoFrame(frame);
            frame->Release();
        }
    } else {
        const uint32_t result = IService::OnServiceMsg(msg, flushing);
        if (msg.needReply) Reply(msg, result);
        std::free(msg.buffer);
        return result;
    }
    if (read && msg.needReply) Reply(msg, 0);
    std::free(msg.buffer);
    return 0;
}

KorvaDecoderProxyService::KorvaDecoderProxyService()
    : proxy_(std::make_unique<DecoderProxy>()), service_(std::make_unique<VideoDecoderService>()) {}

KorvaDecoderProxyService::~KorvaDecoderProxyService() { unregister(); }

void KorvaDecoderProxyService::setCallback(KorvaDecoderCallback* callback) { proxy_->setCallback(callback); }

void KorvaDecoderProxyService::unregister() {
    if (!registered_) return;
    // The service goes first, so messages it posts while stopping still find the proxy registered.
    Dispatcher::Instance()->UnregService(service_.get());
    Dispatcher::Instance()->UnregService(proxy_.get());
    registered_ = false;
}

template <class T>
uint32_t KorvaDecoderProxyService::request(const T& obj, bool* delivered) {
    CommSyncMsgRst rst;
    const uint32_t code = proxy_->SendObj(obj, service_->Addr(), &rst, false, true);
    if (delivered) *delivered = code == 0;
    if (code != 0) return code;
    return rst.IsSucceed() ? rst.result() : 0;
}

uint32_t KorvaDecoderProxyService::init(VideoDecodeConfig& config, KorvaVideoCodecType type) {
    if (registered_) return kMdfBadArgument;
    Dispatcher* d = Dispatcher::Instance();
    if (d->RegService(service_.get()) != 0) {
        d->UnregService(service_.get());
        return kMdfBadArgument;
    }
    if (d->RegService(proxy_.get()) != 0) {
        d->UnregService(service_.get());
        d->UnregService(proxy_.get());
        return kMdfBadArgument;
    }
    registered_ = true;
    // Links are made only now because registration assigns the ids that complete both addresses.
    proxy_->AddSink(SrcSinkLink{service_->Addr(), kSrcSinkMedia0});
    service_->AddSink(SrcSinkLink{proxy_->Addr(), kSrcSinkMedia0});
    service_->SetEvent(proxy_->Addr());

    // Only the address travels, and after a reply time-out the service may still read it when init
    // has returned, so the caller's own config cannot be lent.
    auto* copy = new (std::nothrow) VideoDecodeConfig(config);
    if (!copy) {
        unregister();
        return kMdfNotDelivered;
    }
    VideoDecoderInitReq req;
    req.config = reinterpret_cast<uint64_t>(copy);
    req.mode = type;
    bool delivered = false;
    const uint32_t result = request(req, &delivered);
    if (!delivered) delete copy;  // the service never saw it; otherwise the service frees it
    if (result != 0) unregister();
    return result;
}

uint32_t KorvaDecoderProxyService::addVideoPacket(VideoPacket* packet) {
    if (!packet) return kMdfBadArgument;
    VideoPacket* copy = VideoPacket::ShareOf(*packet);
    if (!copy) return kMdfNotDelivered;
    copy->AddMonitor(proxy_->Monitor());
    // Counted before the send, since the service may handle the packet before SendObj returns; a
    // failed delivery takes the count back.
    proxy_->Monitor()->ProduceOne(MediaMonitor::kType0);
    AddVideoPacketReq req;
    req.buffer = reinterpret_cast<uint64_t>(copy);
    CommSyncMsgRst rst;
    const uint32_t code = proxy_->SendObj(req, service_->Addr(), &rst, false, true);
    if (code != 0) {
        proxy_->Monitor()->ConsumeOne(MediaMonitor::kType0);
        copy->Release();
        return code;
    }
    // Once delivered, the shared packet belongs to the service, even when the reply timed out, so
    // it is not released here.
    return rst.IsSucceed() ? rst.result() : 0;
}

uint32_t KorvaDecoderProxyService::postFlush() { return proxy_->PostObj(VideoDecoderFlushReq{}, service_->Addr()); }

uint32_t KorvaDecoderProxyService::sendFlush() { return request(VideoDecoderFlushReq{}); }

uint32_t KorvaDecoderProxyService::postClear() {
    service_->Flush();
    service_->ResetBusy();
    return proxy_->PostObj(VideoDecoderClearReq{}, service_->Addr());
}

uint32_t KorvaDecoderProxyService::sendClear() {
    service_->Flush();
    service_->ResetBusy();
    return request(VideoDecoderClearReq{});
}

int KorvaDecoderProxyService::unInit(bool flag) {
    VideoDecoderUnInitReq req;
    req.flag = flag;
    // A time-out counts as 0 and ends the loop, as do a service with nothing initialised and a
    // failed delivery. Other results are retried, up to 8 requests in all, and the services are
    // unregistered whatever the outcome.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const uint32_t result = request(req);
        if (result == 0 || result == kVdsNotInitialised || result == kMdfNotDelivered) break;
        WK_LOG("un-init answered 0x%x\n", result);
    }
    unregister();
    return 0;
}

}  // namespace korva
