#include "korva/KorvaiOSHardDecoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/Log.h"
#include "common/PacketDescriptor.h"
#include "ffcommon/NalParameterSets.h"
#include "korva/VideoFrame.h"
#include "korva/VideoPacket.h"

namespace korva {

namespace vt = platform::codec;
namespace pm = platform::media;

KorvaiOSHardDecoder::~KorvaiOSHardDecoder() { release(); }

int KorvaiOSHardDecoder::init(const VideoDecodeConfig* config) {
    std::lock_guard lock(mu_);
    if (!config) return -1;
    switch (config->codecType) {
        case kKorvaCodecH264: codecType_ = vt::kCodecTypeH264; break;
        case kKorvaCodecMPEG4: codecType_ = vt::kCodecTypeMPEG4Video; break;
        case kKorvaCodecHEVC: codecType_ = vt::kCodecTypeHEVC; break;
        default: return -1;
    }
    korvaType_ = config->codecType;
    width_ = config->width;
    height_ = config->height;
    copyOutput_ = config->copyOutput != 0;
    accepting_ = true;
    return 0;
}

int KorvaiOSHardDecoder::decode(VideoPacket* packet) {
    std::lock_guard lock(mu_);
    if (!packet) return -1;
    switch (packet->kind) {
        case Wk::common::kPacketVideo:
        case Wk::common::kPacketVideoKey: return decodeSample(*packet);
        case Wk::common::kPacketVideoConfig: return buildSession(*packet);
        default:
            WK_LOG("decoder decode packet with unknown type %d\n", static_cast<int>(packet->kind));
            return -1;
    }
}

int KorvaiOSHardDecoder::buildSession(const VideoPacket& p) {
    const uint8_t* data = p.data;
    const size_t size = (data && p.size > 0) ? static_cast<size_t>(p.size) : 0;
    std::shared_ptr<vt::VideoFormatDescription> format;
    if (codecType_ == vt::kCodecTypeMPEG4Video) {
        if (vt::VideoFormatDescription::Create(codecType_, width_, height_, data, size, &format) != vt::kNoErr) {
            WK_LOG("CFDictionaryRef failed\n");
            return -1;
        }
    } else {
        std::vector<Wk::ffcommon::NalUnit> units, vps, sps, pps;
        const bool hevc = codecType_ == vt::kCodecTypeHEVC;
        if (!Wk::ffcommon::SplitLengthPrefixed(data, size, units)) {
            // A decoder configuration record is accepted as well.
            const bool parsed = hevc ? Wk::ffcommon::ParseHvcC(data, size, vps, sps, pps)
                                     : Wk::ffcommon::ParseAvcC(data, size, sps, pps);
            if (!parsed) {
                WK_LOG("failed to parser sps pps\n");
                return -1;
            }
            units = vps;
            units.insert(units.end(), sps.begin(), sps.end());
            units.insert(units.end(), pps.begin(), pps.end());
        }
        std::vector<vt::ParameterSet> sets;
        for (const auto& u : units) sets.push_back({u.data, u.size});
        const int32_t rc = hevc ? vt::VideoFormatDescription::CreateFromHEVCParameterSets(sets, 4, &format)
                                : vt::VideoFormatDescription::CreateFromH264ParameterSets(sets, 4, &format);
        if (rc != vt::kNoErr) {
            WK_LOG("failed to create videotoolbox videoforamtdes\n");
            return -1;
        }
    }
    teardown();
    std::unique_ptr<vt::VideoDecodeSession> session;
    const int32_t status = vt::VideoDecodeSession::Create(
        format, vt::VideoDecodeSession::DestinationAttributes{},
        [this](int32_t st, uint32_t, std::shared_ptr<pm::PixelBuffer> image, pm::MediaTime pts, pm::MediaTime) {
            onOutput(st, std::move(image), pts);
        },
        &session);
    if (status != vt::kNoErr) {
        WK_LOG("failed to create videotoolbox session\n");
        return -1;
    }
    {
        std::lock_guard list(listMu_);
        firstDelivered_ = false;
    }
    format_ = std::move(format);
    session_ = std::move(session);
    waitKeyFrame_ = false;
    return 0;
}

int KorvaiOSHardDecoder::decodeSample(const VideoPacket& p) {
    if (p.size > 0 && !p.data) {
        WK_LOG("failed to create mblockbuffer\n");
        return -1;
    }
    if (p.kind == Wk::common::kPacketVideoKey) {
        waitKeyFrame_ = false;
    } else if (waitKeyFrame_) {
        return 0;
    }
    if (!session_) {
        WK_LOG("IOS8VT: Invalid session, reset decoder session\n");
        return vt::kVTInvalidSessionErr;
    }
    vt::DecodeSample sample;
    sample.data = p.data;
    sample.size = p.size > 0 ? static_cast<size_t>(p.size) : 0;
    sample.presentationTime = pm::MediaTime::Make(p.pts, 1000000);
    sample.decodeTime = pm::MediaTime::Make(p.dts, 1000000);
    sample.duration = pm::MediaTime::Make(0, 1000000);
    uint32_t flags = 0;
    const int32_t status = session_->decodeFrame(sample, &flags);
    if (status == vt::kNoErr || (flags & vt::kDecodeInfoFrameDropped)) return 0;
    WK_LOG("failed to VTDecompressionSessionDecodeFrame %d\n", static_cast<int>(status));
    if (status != vt::kVTInvalidSessionErr) waitKeyFrame_ = true;
    return status;
}

VideoFrame* KorvaiOSHardDecoder::makeFrame(const std::shared_ptr<pm::PixelBuffer>& image, int64_t pts) {
    if (!image || image->planeCount() != 2) return nullptr;  // the session's output is NV12
    const int32_t w = static_cast<int32_t>(image->width()), h = static_cast<int32_t>(image->height());
    const int32_t strides[4] = {static_cast<int32_t>(image->bytesPerRowOfPlane(0)),
                                static_cast<int32_t>(image->bytesPerRowOfPlane(1)), 0, 0};
    image->lock();
    VideoFrame* frame = nullptr;
    const bool packedPlanes = strides[0] == strides[1] &&
                              image->baseAddressOfPlane(1) == image->baseAddressOfPlane(0) + size_t(strides[0]) * h &&
                              image->heightOfPlane(1) == static_cast<uint32_t>(VideoFrame::PlaneHeight(kImageNV12, 1, h));
    if (!copyOutput_ && packedPlanes) {
        // The frame refers to the pixel buffer's planes and keeps the buffer alive.
        frame = new (std::nothrow) VideoFrame(std::static_pointer_cast<void>(image), image->baseAddressOfPlane(0), w, h,
                                              strides, kImageNV12, pts, 0);
    } else {
        frame = new (std::nothrow) VideoFrame(w, h, strides, kImageNV12, pts, 0);
        if (frame && frame->data) {
            for (int i = 0; i < 2; ++i) {
                const size_t rows = std::min<size_t>(image->heightOfPlane(i), VideoFrame::PlaneHeight(kImageNV12, i, h));
                std::memcpy(frame->plane(i), image->baseAddressOfPlane(i), rows * size_t(strides[i]));
            }
        }
    }
    image->unlock();
    if (frame && !frame->data) {
        frame->Release();
        frame = nullptr;
    }
    return frame;
}

void KorvaiOSHardDecoder::onOutput(int32_t status, std::shared_ptr<pm::PixelBuffer> image, pm::MediaTime pts) {
    if (!image) {
        WK_LOG("decoder output is null\n");
        (void)status;
        return;
    }
    if (!accepting_.load()) return;
    VideoFrame* frame = makeFrame(image, pts.toMicroseconds());
    if (!frame) return;
    std::lock_guard list(listMu_);
    if (!firstDelivered_) {
        firstDelivered_ = true;
        deliverLocked(frame);
        return;
    }
    while (held_.size() > kKeep) {
        deliverLocked(held_.front());
        held_.erase(held_.begin());
    }
    // Before held pictures of equal pts: the new one leaves first.
    auto at = std::lower_bound(held_.begin(), held_.end(), frame->pts,
                               [](const VideoFrame* f, int64_t v) { return f->pts < v; });
    held_.insert(at, frame);
}

void KorvaiOSHardDecoder::deliverLocked(VideoFrame* frame) {
    if (handler_) handler_->onDecodedFrame(frame);
    frame->Release();
}

void KorvaiOSHardDecoder::dropHeld() {
    std::lock_guard list(listMu_);
    for (VideoFrame* f : held_) f->Release();
    held_.clear();
}

void KorvaiOSHardDecoder::drain() {
    std::lock_guard lock(mu_);
    waitKeyFrame_ = true;
    if (session_) session_->waitForAsynchronousFrames();
    std::lock_guard list(listMu_);
    for (VideoFrame* f : held_) deliverLocked(f);
    held_.clear();
}

void KorvaiOSHardDecoder::flush() {
    std::lock_guard lock(mu_);
    waitKeyFrame_ = true;
    accepting_ = false;
    if (session_) session_->waitForAsynchronousFrames();
    dropHeld();
    accepting_ = true;
}

void KorvaiOSHardDecoder::teardown() {
    if (session_) session_->invalidate();  // no output callback after this
    session_.reset();
    format_.reset();
    dropHeld();
}

void KorvaiOSHardDecoder::release() {
    std::lock_guard lock(mu_);
    teardown();
}

size_t KorvaiOSHardDecoder::heldCount() {
    std::lock_guard list(listMu_);
    return held_.size();
}

bool KorvaiOSHardDecoder::hasSession() {
    std::lock_guard lock(mu_);
    return session_ != nullptr;
}

}  // namespace korva
