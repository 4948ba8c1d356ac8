/*
 * Runs decoder requests one at a time on the service thread and passes decoded pictures on to the
 * sinks. OnServiceMsg reads each message body, calls the matching handler, replies and frees the
 * buffer; OnDiscardMsg settles messages that will not be run. A packet goes through
 * ConvertNalFormat to decoder_->decode, and its pictures come back through VideoDecoderCallback,
 * possibly on another thread, to SendFrameToSinks. Init must succeed before packets are accepted:
 * uninitialised_ holds that state, and config_ and decoderNalFormat_ keep what later packets and
 * pictures need.
 */
#include "korva/VideoDecoderService.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "common/Log.h"
#include "korva/Dispatcher.h"
#include "korva/FrameFormatConverter.h"
#include "korva/VideoFrame.h"
#include "korva/VideoPacket.h"
#include "platform/av/AnnexB.h"

namespace korva {

namespace {

// Reads a big-endian number byte by byte, so p needs no alignment. The bytes 00 00 00 01 give 1,
// which is why ConvertNalFormat can test for a 4-byte start code by comparing with 1. Widening
// before the shift keeps a high first byte out of a signed int's sign bit.
uint32_t ReadBE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void WriteBE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

bool IsNalCodec(int32_t codecType) { return codecType == kKorvaCodecH264 || codecType == kKorvaCodecHEVC; }

int BytesPerPixel(int32_t format) {
    switch (format) {
        case kImageBGR24:
        case kImageRGB24: return 3;
        case kImageARGB:
        case kImageBGRA:
        case kImageRGBA: return 4;
        default: return 1;  // planar: the first stride is the luma row length
    }
}

/// `frame` in `format` as a new frame with its own packed block, or null.
VideoFrame* ConvertFrame(const VideoFrame& frame, int32_t format) {
    int32_t strides[4];
    VideoFrame::PackedStrides(format, frame.width, strides);
    const size_t bytes = VideoFrame::PictureBytes(format, frame.height, strides);
    FrameFormatConverter conv;
    conv.sourceWidth = frame.stride[0] / BytesPerPixel(frame.format);
    conv.sourceHeight = frame.height;
    conv.sourceFourCC = FrameFormatConverter::ToFourCC(frame.format);
    conv.SetSource(0, 0, 0, frame.width, frame.height);
    conv.SetOutput(frame.width, frame.height, format, 1);
    // These checks come before the allocation: zero bytes means the format has no planes or the
    // size is empty, and the two size comparisons stop Convert from writing past the new block or
    // reading past the source picture.
    if (bytes == 0 || conv.Prepare() != 0 || conv.OutputSize() > bytes || conv.sampleSize() > frame.size) {
        WK_LOG("cannot convert a %dx%d picture from format %d to %d\n", frame.width, frame.height, frame.format, format);
        return nullptr;
    }
    auto* block = static_cast<uint8_t*>(std::malloc(bytes));
    if (!block) return nullptr;
    const int rc = conv.Convert(frame.data, block);
    conv.Release();
    if (rc != 0) {
        WK_LOG("picture conversion failed: %d\n", rc);
        std::free(block);
        return nullptr;
    }
    // Once constructed, the frame frees the block itself. If the allocation yields null the
    // constructor never ran, so the block still belongs to this function and is freed below.
    auto* out = new (std::nothrow) VideoFrame(block, bytes, frame.width, frame.height, strides, format, frame.pts, frame.flag);
    if (!out) std::free(block);
    return out;
}

}  // namespace

// Both branches end with one reference held in `out`, separate from the decoder's own: a converted
// frame starts with it, an unchanged one gets it from AddRef. SendFrameToSinks uses it up when it
// returns 0; otherwise it is dropped here. An outputFormat of -1 keeps the decoder's format, and a
// picture that cannot be converted is dropped.
void VideoDecoderCallback::onDecodedFrame(VideoFrame* frame) {
    if (!frame) return;
    const int32_t wanted = service_->config().outputFormat;
    VideoFrame* out = nullptr;
    if (wanted != -1 && wanted != frame->format) {
        out = ConvertFrame(*frame, wanted);
        if (!out) return;
    } else {
        frame->AddRef();
        out = frame;
    }
    if (service_->SendFrameToSinks(out, kSrcSinkMedia0) != 0) out->Release();
}

void VideoDecoderCallback::onState(int code) { service_->PostState(code, 0); }

VideoDecoderService::VideoDecoderService()
    : ThreadService("korva.VideoDecoderService"),
      handler_(std::make_unique<VideoDecoderCallback>(this)),
      initId_(MdfTypeIdOf<VideoDecoderInitReq>()),
      addPacketId_(MdfTypeIdOf<AddVideoPacketReq>()),
      infoId_(MdfTypeIdOf<VideoDecoderGetDecoderInfoReq>()),
      unInitId_(MdfTypeIdOf<VideoDecoderUnInitReq>()),
      flushId_(MdfTypeIdOf<VideoDecoderFlushReq>()),
      clearId_(MdfTypeIdOf<VideoDecoderClearReq>()) {
    SetAddrType(0);
}

VideoDecoderService::~VideoDecoderService() {
    Dispatcher::Instance()->Forget(this);
    Exit();  // joins the thread while this object is still whole
    // Comes after Exit because decoder_ has no lock and the service thread uses it until it has
    // been joined.
    destroyDecoder();
}

void VideoDecoderService::destroyDecoder() {
    if (!decoder_) return;
    decoder_->release();
    decoder_.reset();
}

void VideoDecoderService::PostState(int32_t code, int32_t value) {
    PostObj(VideoDecoderStateRsp{code, value}, Event());
}

// The gap between the two limits keeps a queue hovering around one value from posting repeatedly.
// With a limit of 12, a count of 13 posts the high state once, a fall to 5 posts nothing, and a
// count of 1 posts the drained state. busy_ remembers which of the two was posted last.
void VideoDecoderService::queueCheck() {
    const int32_t q = LastCount();
    if (q > static_cast<int32_t>(kHighWater) && !busy_.load()) {
        busy_.store(true);
        PostState(static_cast<int32_t>(kVdsQueueHigh), 10);
    } else if (q <= 1 && busy_.load()) {
        busy_.store(false);
        PostState(static_cast<int32_t>(kVdsQueueDrained), 0);
    }
}

uint32_t VideoDecoderService::OnServiceMsg(MdfMsg& msg, bool flushing) {
    // Shared ending for requests that leave nothing else to release. The reply goes out before the
    // buffer is freed, and a body that could not be read gets no reply.
    auto finish = [&](bool read, uint32_t result) {
        if (read && msg.needReply) Reply(msg, result);
        std::free(msg.buffer);
        return 0u;
    };
    if (msg.type == initId_) {
        VideoDecoderInitReq req;
        const bool read = MdfReadBody(msg, req);
        return finish(read, read ? OnInitReq(req, msg) : 0);
    }
    if (msg.type == addPacketId_) {
        AddVideoPacketReq req;
        const bool read = MdfReadBody(msg, req);
        // While flushing, the packet skips the decoder but still takes the release path below, so
        // its reference and its monitor count are settled either way.
        const uint32_t result = (read && !flushing) ? OnAddPacketReq(req, msg) : 0;
        // The packet is counted and released before the reply, so a synchronous sender finds
        // it handled completely when its wait ends.
        if (VideoPacket* packet = read ? req.packet() : nullptr) {
            if (auto monitor = packet->GetLatestMonitor()) monitor->ConsumeOne(0);
            packet->Release();
        }
        if (read && msg.needReply) Reply(msg, result);
        std::free(msg.buffer);
        return 0;
    }
    if (msg.type == infoId_) {
        VideoDecoderGetDecoderInfoReq req;
        const bool read = MdfReadBody(msg, req);
        return finish(read, read ? OnGetDecoderInfoReq(req, msg) : 0);
    }
    if (msg.type == unInitId_) {
        VideoDecoderUnInitReq req;
        const bool read = MdfReadBody(msg, req);
        return finish(read, read ? OnUnInitReq(req, msg) : 0);
    }
    if (msg.type == flushId_) {
        VideoDecoderFlushReq req;
        const bool read = MdfReadBody(msg, req);
        return finish(read, read ? OnFlushReq(req, msg) : 0);
    }
    if (msg.type == clearId_) {
        VideoDecoderClearReq req;
        const bool read = MdfReadBody(msg, req);
        return finish(read, read ? OnClearReq(req, msg) : 0);
    }
    // Types not handled above go to the base class; the reply and the freeing of the buffer still
    // happen here, and the base result is returned instead of 0.
    const uint32_t result = IService::OnServiceMsg(msg, flushing);
    if (msg.needReply) Reply(msg, result);
    std::free(msg.buffer);
    return result;
}

uint32_t VideoDecoderService::OnInitReq(VideoDecoderInitReq& req, MdfMsg&) {
    queueCheck();
    std::unique_ptr<VideoDecodeConfig> config(req.configPtr());  // ours from here on
    if (!config) return kVdsInitFailed;
    destroyDecoder();  // a second init replaces the decoder
    // Set before the new decoder is tried, so every failure below leaves the service refusing
    // packets even if an earlier init had succeeded.
    uninitialised_.store(true);
    if (req.mode == kKorvaDecoderHardware0 || req.mode == kKorvaDecoderHardware || req.mode == kKorvaDecoderSoftware)
        decoder_ = CreateKorvaVideoDecoder(req.mode);
    if (!decoder_) return kVdsInitFailed;
    // The handler goes in before init, so anything the decoder reports during init already has
    // somewhere to go.
    decoder_->setHandler(handler_.get());
    if (decoder_->init(config.get()) != 0) {
        WK_LOG("%s init failed (mode %d, codec %d)\n", decoder_->name(), req.mode, config->codecType);
        destroyDecoder();
        return kVdsInitFailed;
    }
    // A copy, because the request's configuration is freed when this function returns.
    config_ = *config;
    decoderNalFormat_ = decoder_->decoderType();
    uninitialised_.store(false);
    return 0;
}

// A packet refused here is not leaked: OnServiceMsg releases it whatever this returns. Failures
// are reported twice, as a state message to the event address and as the result for the sender.
uint32_t VideoDecoderService::OnAddPacketReq(AddVideoPacketReq& req, MdfMsg&) {
    if (uninitialised_.load() || !decoder_) {
        PostState(static_cast<int32_t>(kVdsNotInitialised), 0);
        return kVdsNotInitialised;
    }
    queueCheck();
    VideoPacket* packet = req.packet();
    if (!packet) return kMdfBadArgument;
    if (IsNalCodec(config_.codecType))
        ConvertNalFormat(packet->data, packet->size, config_.inputNalFormat, decoderNalFormat_);
    // A busy decoder is retried with the same packet, which keeps the packets in order but holds
    // up the messages behind it. The NAL conversion stays outside the loop because it changes the
    // bytes in place: on a second pass a new start code would be read as a length of 1.
    int rc;
    while ((rc = decoder_->decode(packet)) == kKorvaDecoderBusy) std::this_thread::yield();
    if (rc != 0) {
        PostState(rc, 0);
        return static_cast<uint32_t>(rc);
    }
    return 0;
}

// The answer is a separate message to the sender's address, 0 when initialised and -1 when not, in
// addition to any reply made from the return value.
uint32_t VideoDecoderService::OnGetDecoderInfoReq(VideoDecoderGetDecoderInfoReq&, MdfMsg& msg) {
    queueCheck();
    if (uninitialised_.load()) {
        PostState(static_cast<int32_t>(kVdsNotInitialised), 0);
        PostObj(VideoDecoderGetDecoderInfoRsp{-1}, msg.src);
        return kVdsNotInitialised;
    }
    PostObj(VideoDecoderGetDecoderInfoRsp{0}, msg.src);
    return 0;
}

uint32_t VideoDecoderService::OnUnInitReq(VideoDecoderUnInitReq&, MdfMsg&) {
    queueCheck();
    if (!decoder_) {
        PostState(static_cast<int32_t>(kVdsNotInitialised), 0);
        return kVdsNotInitialised;
    }
    destroyDecoder();
    uninitialised_.store(true);
    return 0;
}

// A flush request drains the decoder, while the decoder's own flush() serves the clear request.
// Without a decoder both still succeed.
uint32_t VideoDecoderService::OnFlushReq(VideoDecoderFlushReq&, MdfMsg&) {
    if (decoder_) decoder_->drain();
    queueCheck();
    return 0;
}

uint32_t VideoDecoderService::OnClearReq(VideoDecoderClearReq&, MdfMsg&) {
    if (decoder_) decoder_->flush();
    queueCheck();
    return 0;
}

// Releases what the handlers would have taken over: the packet with its monitor count, or the init
// configuration that OnInitReq would have owned. Unlike OnServiceMsg, it replies even when the
// body cannot be read.
void VideoDecoderService::OnDiscardMsg(MdfMsg& msg) {
    if (msg.type == addPacketId_) {
        AddVideoPacketReq req;
        if (MdfReadBody(msg, req) && req.packet()) {
            if (auto monitor = req.packet()->GetLatestMonitor()) monitor->ConsumeOne(0);
            req.packet()->Release();
        }
    } else if (msg.type == initId_) {
        VideoDecoderInitReq req;
        if (MdfReadBody(msg, req)) delete req.configPtr();
    }
    if (msg.needReply) Reply(msg, kMdfNotDelivered);
    std::free(msg.buffer);
}

// On 0 the caller's reference has been given up; on any other result the caller still holds it and
// must release it.
uint32_t VideoDecoderService::SendFrameToSinks(VideoFrame* frame, SrcSinkMediaType type) {
    if (!frame) return kMdfNotDelivered;
    return WithSinks([&](const std::vector<SrcSinkLink>& sinks) -> uint32_t {
        if (sinks.empty()) return kMdfNotDelivered;
        frame->AddMonitor(Monitor());
        bool accepted = false;
        for (const SrcSinkLink& link : sinks) {
            if (link.mediaType != type) continue;
            // Counted before posting, since a sink may consume the frame before PostObj returns. A
            // failed post takes back both the count and the sink's reference.
            Monitor()->ProduceOne(static_cast<MediaMonitor::MonitorType>(type));
            frame->AddRef();  // the sink's reference
            AddVideoFrameReq req;
            req.buffer = reinterpret_cast<uint64_t>(frame);
            if (PostObj(req, link.addr, true, false) != 0) {
                Monitor()->ConsumeOne(static_cast<MediaMonitor::MonitorType>(type));
                frame->Release();
            } else {
                accepted = true;
            }
        }
        if (!accepted) return kMdfNotDelivered;
        // Dropped only after the loop, so the frame stays alive while later sinks are served even
        // if an earlier one has already released it.
        frame->Release();  // the caller's reference went to the sinks
        return 0;
    });
}

void VideoDecoderService::ConvertNalFormat(uint8_t* data, int32_t size, int32_t from, int32_t to) {
    if (!data || size <= 4 || from == to) return;
    if (from == kNalLengthPrefixed && to == kNalStartCodes) {
        int64_t off = 0;
        // Each step jumps over a 4-byte length and its unit. In a 14-byte packet, length 4 at
        // offset 0 leads to offset 8, and length 2 there leads to 14, which ends the loop. A zero
        // length stops the walk; an oversized one is left unwritten and carries `off` past the
        // end. The 64-bit offset cannot overflow on a large length.
        while (off < static_cast<int64_t>(size) - 4) {
            const uint32_t len = ReadBE32(data + off);
            if (len < 1) break;
            if (len < static_cast<uint64_t>(size - off)) WriteBE32(data + off, 1);
            off += static_cast<int64_t>(len) + 4;
        }
    } else if (from == kNalStartCodes && to == kNalLengthPrefixed) {
        if (ReadBE32(data) != 1) return;
        // Only 4-byte start codes have room for a length in place: units behind 3-byte codes
        // stay inside the unit before them.
        std::vector<int32_t> starts;
        platform::av::ForEachAnnexBUnit(data, static_cast<size_t>(size), [&](const uint8_t* unit, size_t) {
            const int32_t at = static_cast<int32_t>(unit - data) - 4;
            if (at >= 0 && ReadBE32(data + at) == 1) starts.push_back(at);
        });
        // Lengths are written only after the scan has finished with the start codes, and from back
        // to front so that `next` is the end of the current unit. With starts 0 and 8 in 14 bytes,
        // the second length is 14 - 12 = 2 and the first 8 - 4 = 4.
        int32_t next = size;
        for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
            WriteBE32(data + *it, static_cast<uint32_t>(next - (*it + 4)));
            next = *it;
        }
    }
}

}  // namespace korva
