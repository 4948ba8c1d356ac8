#include "ffcommon/DecodeSessionDriver.h"

#include <algorithm>

#include "common/Log.h"
#include "ffcommon/NalParameterSets.h"

namespace Wk::ffcommon {

namespace vt = platform::codec;
namespace pm = platform::media;

namespace {

constexpr int kServiceLengthSize = 4;

/// The sets of an H.264 / HEVC parameter-set packet, VPS / SPS / PPS in that order, and the NAL
/// length size of the samples that follow. False when the bytes are neither form.
bool ReadParameterSets(bool hevc, const uint8_t* data, size_t size, std::vector<platform::media::ParameterSet>& sets,
                       int& lengthSize) {
    std::vector<NalUnit> units, vps, sps, pps;
    lengthSize = kServiceLengthSize;
    // Start codes (program and transport streams carry their sets so) are told from a record as
    // libavcodec tells them: a record's first three bytes are never 0, 0, 0 or 1.
    const bool startCodes = size >= 3 && data[0] == 0 && data[1] == 0 && data[2] <= 1;
    if (!SplitLengthPrefixed(data, size, units)) {
        units.clear();
        if (startCodes && SplitAnnexB(data, size, units)) {
            // Only the parameter sets go into the description; the samples bring the rest.
            for (const NalUnit& u : units) {
                if (u.size == 0) continue;
                const int type = hevc ? (u.data[0] >> 1) & 0x3F : u.data[0] & 0x1F;
                if (hevc ? type == kHevcNalVps : false) vps.push_back(u);
                if (hevc ? type == kHevcNalSps : type == 7) sps.push_back(u);
                if (hevc ? type == kHevcNalPps : type == 8) pps.push_back(u);
            }
        } else if (!(hevc ? ParseHvcC(data, size, vps, sps, pps, &lengthSize) : ParseAvcC(data, size, sps, pps, &lengthSize))) {
            return false;
        }
        if (sps.empty() || pps.empty() || (hevc && vps.empty())) return false;
        units = vps;
        units.insert(units.end(), sps.begin(), sps.end());
        units.insert(units.end(), pps.begin(), pps.end());
    }
    for (const auto& u : units) sets.push_back({u.data, u.size});
    return !sets.empty();
}

}  // namespace

DecodeSessionDriver::DecodeSessionDriver(ReorderPolicy policy, Deliver deliver)
    : policy_(policy), deliver_(std::move(deliver)), maker_(&vt::VideoDecodeSession::Create) {}

DecodeSessionDriver::~DecodeSessionDriver() { release(); }

void DecodeSessionDriver::setSessionMaker(SessionMaker maker) {
    std::lock_guard lock(mu_);
    maker_ = maker ? std::move(maker) : SessionMaker(&vt::VideoDecodeSession::Create);
}

void DecodeSessionDriver::configure(uint32_t codecType, int32_t width, int32_t height) {
    std::lock_guard lock(mu_);
    teardownLocked();
    codecType_ = codecType;
    width_ = width;
    height_ = height;
    accepting_ = true;
}

int32_t DecodeSessionDriver::buildSession(const uint8_t* data, size_t size) {
    std::lock_guard lock(mu_);
    if (!data) size = 0;
    std::shared_ptr<platform::media::VideoFormatDescription> format;
    if (codecType_ == platform::media::kCodecTypeH264 || codecType_ == platform::media::kCodecTypeHEVC) {
        const bool hevc = codecType_ == platform::media::kCodecTypeHEVC;
        std::vector<platform::media::ParameterSet> sets;
        int lengthSize = kServiceLengthSize;
        if (!ReadParameterSets(hevc, data, size, sets, lengthSize)) {
            WK_LOG("failed to parser sps pps\n");
            return vt::kVTParameterErr;
        }
        const int32_t rc = hevc ? platform::media::VideoFormatDescription::CreateFromHEVCParameterSets(sets, lengthSize, &format)
                                : platform::media::VideoFormatDescription::CreateFromH264ParameterSets(sets, lengthSize, &format);
        if (rc != vt::kNoErr) {
            WK_LOG("failed to create videotoolbox videoforamtdes\n");
            return rc;
        }
    } else {
        // The stream header travels with the description, so the first picture decodes.
        const int32_t rc = platform::media::VideoFormatDescription::Create(codecType_, width_, height_, data, size, &format);
        if (rc != vt::kNoErr) {
            WK_LOG("CFDictionaryRef failed\n");
            return rc;
        }
    }

    teardownLocked();
    std::unique_ptr<vt::VideoDecodeSession> session;
    const int32_t status = maker_(
        // Video range, as every picture the kit hands on is: a full-range stream is converted.
        format, vt::VideoDecodeSession::DestinationAttributes{pm::kPixelFormatNV12Video},
        [this](int32_t st, uint32_t, std::shared_ptr<pm::PixelBuffer> image, pm::MediaTime pts, pm::MediaTime duration) {
            onOutput(st, std::move(image), pts, duration);
        },
        &session);
    if (status != vt::kNoErr || !session) {
        WK_LOG("failed to create videotoolbox session\n");
        return status != vt::kNoErr ? status : vt::kVTAllocationFailedErr;
    }
    {
        std::lock_guard list(listMu_);
        firstDelivered_ = false;
        lastOutPts_ = INT64_MIN;
        lastOutStep_ = 0;
    }
    session_ = std::move(session);
    waitKeyFrame_ = false;
    sampleFailed_ = false;
    sessionDrained_ = true;
    return vt::kNoErr;
}

int32_t DecodeSessionDriver::decode(const uint8_t* data, size_t size, bool key, int64_t pts, int64_t dts,
                                    int64_t duration) {
    std::lock_guard lock(mu_);
    if (size > 0 && !data) {
        WK_LOG("failed to create mblockbuffer\n");
        return vt::kVTParameterErr;
    }
    if (sampleFailed_.exchange(false)) waitKeyFrame_ = true;
    if (key) {
        waitKeyFrame_ = false;
    } else if (waitKeyFrame_) {
        return vt::kNoErr;
    }
    if (!session_) {
        WK_LOG("IOS8VT: Invalid session, reset decoder session\n");
        return vt::kVTInvalidSessionErr;
    }
    vt::DecodeSample sample;
    sample.data = data;
    sample.size = size;
    // A picture whose container gave no time (-1, as the demuxer hands it) gets the codec's own
    // reckoning from the decoding times instead.
    sample.presentationTime = pts == -1 ? pm::MediaTime::Invalid() : pm::MediaTime::Make(pts, 1000000);
    sample.decodeTime = pm::MediaTime::Make(dts, 1000000);
    sample.duration = pm::MediaTime::Make(std::max<int64_t>(0, duration), 1000000);
    uint32_t flags = 0;
    sessionDrained_ = false;
    const int32_t status = session_->decodeFrame(sample, &flags);
    if (status == vt::kNoErr || (flags & vt::kDecodeInfoFrameDropped)) return vt::kNoErr;
    WK_LOG("failed to VTDecompressionSessionDecodeFrame %d\n", static_cast<int>(status));
    if (status == vt::kVTVideoDecoderBadDataErr) {
        WK_LOG("IOS8VT: decode failed status=%d(Bad data)\n", static_cast<int>(status));
    } else if (status == vt::kVTInvalidSessionErr) {
        WK_LOG("IOS8VT: Invalid session, reset decoder session\n");
    }
    if (status != vt::kVTInvalidSessionErr) waitKeyFrame_ = true;
    return status;
}

void DecodeSessionDriver::onOutput(int32_t status, std::shared_ptr<pm::PixelBuffer> image, pm::MediaTime pts,
                                   pm::MediaTime duration) {
    if (!image) {
        WK_LOG("decoder output is null (status %d)\n", static_cast<int>(status));
        if (status != vt::kNoErr && status != vt::kVTAllocationFailedErr) sampleFailed_ = true;
        return;
    }
    if (!accepting_.load()) return;
    std::lock_guard list(listMu_);
    // The codec hands pictures out in display order: one without a time (its packet had none, nor
    // had the packets around it) comes a picture's step after the one before it.
    const int64_t step = duration.valid && duration.toMicroseconds() > 0 ? duration.toMicroseconds() : lastOutStep_;
    const int64_t when = pts.valid ? pts.toMicroseconds() : lastOutPts_ != INT64_MIN ? lastOutPts_ + step : 0;
    if (lastOutPts_ != INT64_MIN && when > lastOutPts_) lastOutStep_ = when - lastOutPts_;
    lastOutPts_ = when;
    Picture picture{std::move(image), when, duration.valid ? duration.toMicroseconds() : 0};
    if (policy_.firstAtOnce && !firstDelivered_) {
        firstDelivered_ = true;
        if (held_.empty() && deliver_(picture)) return;
    }
    while (held_.size() > policy_.depth && deliverFrontLocked()) {
    }
    const auto at = policy_.newFirstOnTie
                        ? std::lower_bound(held_.begin(), held_.end(), picture.pts,
                                           [](const Picture& h, int64_t v) { return h.pts < v; })
                        : std::upper_bound(held_.begin(), held_.end(), picture.pts,
                                           [](int64_t v, const Picture& h) { return v < h.pts; });
    // A picture refused earlier stays first: a later one never overtakes it.
    held_.insert(at, std::move(picture));
}

bool DecodeSessionDriver::deliverFrontLocked() {
    if (!deliver_(held_.front())) return false;
    held_.erase(held_.begin());
    return true;
}

size_t DecodeSessionDriver::drain() {
    std::lock_guard lock(mu_);
    waitKeyFrame_ = true;
    if (session_ && !sessionDrained_) {
        // Every picture of the samples given so far, the late ones included, is in the list
        // once this returns: only then may the held ones go.
        session_->waitForAsynchronousFrames();
        sessionDrained_ = true;
    }
    std::lock_guard list(listMu_);
    while (!held_.empty() && deliverFrontLocked()) {
    }
    return held_.size();
}

void DecodeSessionDriver::flush() {
    std::lock_guard lock(mu_);
    waitKeyFrame_ = true;
    accepting_ = false;
    if (session_) session_->waitForAsynchronousFrames();
    sessionDrained_ = true;
    {
        std::lock_guard list(listMu_);
        held_.clear();
    }
    accepting_ = true;
}

void DecodeSessionDriver::teardownLocked() {
    if (session_) session_->invalidate();  // no output callback after this
    session_.reset();
    sessionDrained_ = false;
    std::lock_guard list(listMu_);
    held_.clear();
}

void DecodeSessionDriver::release() {
    std::lock_guard lock(mu_);
    teardownLocked();
}

bool DecodeSessionDriver::hasSession() {
    std::lock_guard lock(mu_);
    return session_ != nullptr;
}

size_t DecodeSessionDriver::heldCount() {
    std::lock_guard list(listMu_);
    return held_.size();
}

}  // namespace Wk::ffcommon
