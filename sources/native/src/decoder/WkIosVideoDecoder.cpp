#include "decoder/WkIosVideoDecoder.h"

#include <algorithm>

#include "common/Log.h"

namespace Wk::decoder {

using Wk::common::PacketDescriptor;
namespace vt = platform::codec;
namespace pm = platform::media;

namespace {

uint32_t ReadU16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }

/// Reads `count` entries of (16-bit big-endian length, bytes) from [pos, size). False when an
/// entry runs past the record.
bool ReadSets(const uint8_t* data, size_t size, size_t& pos, uint32_t count, std::vector<vt::ParameterSet>& out) {
    for (uint32_t i = 0; i < count; ++i) {
        if (size - pos < 2) return false;
        const size_t len = ReadU16(data + pos);
        pos += 2;
        if (len > size - pos) return false;
        if (len > 0) out.push_back({data + pos, len});
        pos += len;
    }
    return true;
}

}  // namespace

int WkIosVideoDecoder::init(const DecoderConfig* config) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!config) return kSetupFailed;
    width_ = config->width;
    height_ = config->height;
    accepting_ = true;
    switch (config->codec) {
    case Wk::common::kVideoCodecH264: codecType_ = vt::kCodecTypeH264; break;
    case Wk::common::kVideoCodecHEVC: codecType_ = vt::kCodecTypeHEVC; break;
    case Wk::common::kVideoCodecMPEG4: codecType_ = vt::kCodecTypeMPEG4Video; break;
    default: return kSetupFailed;
    }
    return 0;
}

int WkIosVideoDecoder::decode(PacketDescriptor* packet) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!packet) return kUnknownKind;
    switch (packet->kind) {
    case Wk::common::kPacketVideo:
    case Wk::common::kPacketVideoKey:
        return decodeSample(*packet);
    case Wk::common::kPacketVideoConfig:
        return buildSession(*packet);
    case kPacketNudge:
        return 0;
    default:
        WK_LOG("decoder decode packet with unknown type %d\n", static_cast<int>(packet->kind));
        return kUnknownKind;
    }
}

int WkIosVideoDecoder::buildSession(const PacketDescriptor& p) {
    const uint8_t* data = p.data;
    const size_t size = data ? p.size : 0;
    std::shared_ptr<vt::VideoFormatDescription> format;
    if (codecType_ == vt::kCodecTypeH264) {
        // avcC: byte 4 the NAL length size, byte 5 the SPS count, then SPS entries, a PPS count
        // and PPS entries.
        std::vector<vt::ParameterSet> sps, pps;
        if (size < 6) {
            WK_LOG("parser sps failed\n");
            return kSetupFailed;
        }
        size_t pos = 6;
        if (!ReadSets(data, size, pos, data[5] & 31, sps)) {
            WK_LOG("parser sps failed\n");
            return kSetupFailed;
        }
        const uint32_t ppsCount = pos < size ? data[pos] : 0;
        ++pos;
        if (pos > size || !ReadSets(data, size, pos, ppsCount, pps)) {
            WK_LOG("parser pps failed\n");
            return kSetupFailed;
        }
        if (sps.empty() || pps.empty()) {
            WK_LOG("failed to parser sps pps\n");
            return kSetupFailed;
        }
        std::vector<vt::ParameterSet> sets = sps;
        sets.insert(sets.end(), pps.begin(), pps.end());
        const int nalLength = (data[4] & 3) + 1;
        if (vt::VideoFormatDescription::CreateFromH264ParameterSets(sets, nalLength == 3 ? 4 : nalLength, &format) !=
            vt::kNoErr) {
            WK_LOG("failed to create videotoolbox videoforamtdes\n");
            return kSetupFailed;
        }
    } else if (codecType_ == vt::kCodecTypeHEVC) {
        // hvcC: byte 21 the NAL length size, byte 22 the array count; each array a type byte, a
        // NAL count and (length, NAL) entries.
        std::vector<vt::ParameterSet> byType[3];
        if (size < 23) {
            WK_LOG("parser hvcc failed\n");
            return kSetupFailed;
        }
        size_t pos = 23;
        const uint32_t arrays = data[22];
        for (uint32_t a = 0; a < arrays; ++a) {
            if (size - pos < 3) {
                WK_LOG("parser hvcc failed\n");
                return kSetupFailed;
            }
            const int type = data[pos] & 0x3F;
            const uint32_t count = ReadU16(data + pos + 1);
            pos += 3;
            std::vector<vt::ParameterSet> sets;
            if (!ReadSets(data, size, pos, count, sets)) {
                WK_LOG("parser hvcc failed\n");
                return kSetupFailed;
            }
            if (type >= 32 && type <= 34) byType[type - 32].insert(byType[type - 32].end(), sets.begin(), sets.end());
        }
        std::vector<vt::ParameterSet> sets;
        for (const auto& v : byType) sets.insert(sets.end(), v.begin(), v.end());
        const int nalLength = (data[21] & 3) + 1;
        if (vt::VideoFormatDescription::CreateFromHEVCParameterSets(sets, nalLength == 3 ? 4 : nalLength, &format) !=
            vt::kNoErr) {
            WK_LOG("failed to create videotoolbox videoforamtdes\n");
            return kSetupFailed;
        }
    } else {
        // The stream header travels with the description, so the first picture decodes.
        if (vt::VideoFormatDescription::Create(codecType_, width_, height_, data, size, &format) != vt::kNoErr) {
            WK_LOG("CFDictionaryRef failed\n");
            return kSetupFailed;
        }
    }

    teardownSession();
    std::unique_ptr<vt::VideoDecodeSession> session;
    const int32_t status = vt::VideoDecodeSession::Create(
        format, vt::VideoDecodeSession::DestinationAttributes{},
        [this](int32_t st, uint32_t flags, std::shared_ptr<pm::PixelBuffer> image, pm::MediaTime pts,
               pm::MediaTime duration) { onOutput(st, flags, std::move(image), pts, duration); },
        &session);
    if (status != vt::kNoErr) {
        WK_LOG("failed to create videotoolbox session\n");
        return kSetupFailed;
    }
    format_ = std::move(format);
    session_ = std::move(session);
    waitKeyFrame_ = false;
    return 0;
}

int WkIosVideoDecoder::decodeSample(const PacketDescriptor& p) {
    if (p.size > 0 && !p.data) {
        WK_LOG("failed to create mblockbuffer\n");
        return kSetupFailed;
    }
    if (p.kind == Wk::common::kPacketVideoKey) {
        waitKeyFrame_ = false;
    } else if (waitKeyFrame_) {
        return 0;
    }
    if (!session_) {
        WK_LOG("IOS8VT: Invalid session, reset decoder session\n");
        return kInvalidSession;
    }
    vt::DecodeSample sample;
    sample.data = p.data;
    sample.size = p.size;
    sample.presentationTime = pm::MediaTime::Make(p.pts, 1000000);
    sample.decodeTime = pm::MediaTime::Make(p.dts, 1000000);
    sample.duration = pm::MediaTime::Make(p.duration, 1000000);
    uint32_t flags = 0;
    const int32_t status = session_->decodeFrame(sample, &flags);
    if (status != vt::kNoErr && !(flags & vt::kDecodeInfoFrameDropped)) {
        WK_LOG("failed to VTDecompressionSessionDecodeFrame %d\n", static_cast<int>(status));
        if (status == vt::kVTVideoDecoderBadDataErr) {
            WK_LOG("IOS8VT: decode failed status=%d(Bad data)\n", static_cast<int>(status));
        } else if (status == vt::kVTInvalidSessionErr) {
            WK_LOG("IOS8VT: Invalid session, reset decoder session\n");
            return kInvalidSession;
        } else {
            WK_LOG("IOS8VT: decode failed status=%d\n", static_cast<int>(status));
        }
        waitKeyFrame_ = true;
    }
    return 0;
}

void WkIosVideoDecoder::onOutput(int32_t status, uint32_t, std::shared_ptr<pm::PixelBuffer> image, pm::MediaTime pts,
                                 pm::MediaTime duration) {
    if (!image) {
        WK_LOG("decoder output is null\n");
        (void)status;
        return;
    }
    if (!accepting_) return;
    image->lock();
    Held held;
    DecodedFrame& f = held.frame;
    f.type = 0;
    f.imageFormat = 7;
    const size_t planes = std::min<size_t>(image->planeCount(), 4);
    for (size_t i = 0; i < planes; ++i) {
        f.data[i] = image->baseAddressOfPlane(i);
        f.stride[i] = static_cast<int32_t>(image->bytesPerRowOfPlane(i));
    }
    f.width = static_cast<int32_t>(image->width());
    f.height = static_cast<int32_t>(image->height());
    f.pts = pts.toMicroseconds();
    f.duration = duration.valid ? duration.toMicroseconds() : 0;
    held.buffer = std::move(image);

    std::lock_guard<std::mutex> lock(listMu_);
    while (list_.size() > kReorderDepth) deliverFront();
    // After every held picture of the same or an earlier time: equal times leave in arrival order.
    auto at = std::upper_bound(list_.begin(), list_.end(), f.pts,
                               [](int64_t pts, const Held& h) { return pts < h.frame.pts; });
    list_.insert(at, std::move(held));
}

void WkIosVideoDecoder::deliverFront() {
    Held held = std::move(list_.front());
    list_.erase(list_.begin());
    if (callback_) callback_->onFrame(&held.frame);
    held.buffer->unlock();
}

void WkIosVideoDecoder::dropList() {
    std::lock_guard<std::mutex> lock(listMu_);
    for (auto& h : list_) h.buffer->unlock();
    list_.clear();
}

void WkIosVideoDecoder::flush() {
    std::lock_guard<std::mutex> lock(mu_);
    accepting_ = false;
    if (session_) session_->waitForAsynchronousFrames();
    dropList();
    accepting_ = true;
}

int WkIosVideoDecoder::drain() {
    std::lock_guard<std::mutex> lock(mu_);
    if (session_) session_->waitForAsynchronousFrames();
    std::lock_guard<std::mutex> listLock(listMu_);
    if (list_.empty()) return 0;
    deliverFront();
    return 1;
}

void WkIosVideoDecoder::teardownSession() {
    if (session_) {
        session_->invalidate();
        session_.reset();
    }
    dropList();
    format_.reset();
}

void WkIosVideoDecoder::release() {
    std::lock_guard<std::mutex> lock(mu_);
    teardownSession();
}

size_t WkIosVideoDecoder::heldCount() {
    std::lock_guard<std::mutex> lock(listMu_);
    return list_.size();
}

}  // namespace Wk::decoder
