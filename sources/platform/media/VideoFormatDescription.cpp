/*
 * Builds descriptions of video and PCM streams and answers questions about them. Each creator
 * validates its input, fills a new object and hands it over through `out` as its last step, so a
 * failure leaves the caller's pointer alone. The H.264 and HEVC creators first sort the parameter
 * sets by NAL type, keep their own copies, and then serialise them into a configuration record.
 * The queries at the end read the stored fields without changing them.
 */
#include "platform/media/VideoFormatDescription.h"

#include <cmath>
#include <cstring>

using namespace platform::media;

namespace {

// Appends big-endian, so 0x0123 becomes 0x01, 0x23. Higher bits are dropped, which is why callers
// reject sizes and counts above 0xFFFF first.
void PutU16(std::vector<uint8_t>& v, size_t n) {
    v.push_back(static_cast<uint8_t>(n >> 8));
    v.push_back(static_cast<uint8_t>(n));
}

// The records store this length minus one in two bits; a three-byte length is not allowed.
bool ValidNalLength(int n) { return n == 1 || n == 2 || n == 4; }

}  // namespace

int32_t MivoraFormatDescription::CreateFromH264ParameterSets(const std::vector<ParameterSet>& sets, int nalLengthSize,
                                                            std::shared_ptr<VideoFormatDescription>* out, int32_t width,
                                                            int32_t height) {
    if (width < 0 || height < 0) return kFormatDescriptionInvalidParameterErr;
    if (!out || !ValidNalLength(nalLengthSize)) return kFormatDescriptionInvalidParameterErr;
    std::vector<ParameterSet> sps, pps;
    for (const auto& s : sets) {
        // Each set is written behind a 16-bit length, hence the upper bound.
        if (!s.data || s.size < 1 || s.size > 0xFFFF) return kFormatDescriptionInvalidParameterErr;
        // The low five bits of the first byte are the NAL type: 0x67 gives 7 (SPS) and 0x68 gives
        // 8 (PPS).
        const int type = s.data[0] & 0x1F;
        // Bytes 1 to 3 of the first SPS are read for the record below, so an SPS shorter than four
        // bytes falls through to the error.
        if (type == 7 && s.size >= 4) sps.push_back(s);
        else if (type == 8) pps.push_back(s);
        else return kFormatDescriptionInvalidParameterErr;
    }
    // The record holds the SPS count in five bits and the PPS count in one byte, which sets the
    // limits 31 and 255.
    if (sps.empty() || pps.empty() || sps.size() > 31 || pps.size() > 255) return kFormatDescriptionInvalidParameterErr;
    auto d = std::shared_ptr<VideoFormatDescription>(new VideoFormatDescription());
    d->codecType_ = kCodecTypeH264;
    d->width_ = width;
    d->height_ = height;
    d->nalLengthSize_ = nalLengthSize;
    // SPS come before PPS whatever the input order, and this is the order
    // h264ParameterSetAtIndex() counts in. The bytes are copied, so the caller's buffers may go
    // afterwards.
    for (const auto* group : {&sps, &pps})
        for (const auto& s : *group) d->sets_.emplace_back(s.data, s.data + s.size);
    auto& c = d->config_;
    // Version, then profile, compatibility and level from the first SPS. The reserved high bits
    // are ones: a length size of 4 gives 0xFF, and one SPS gives 0xE1.
    c = {1, sps[0].data[1], sps[0].data[2], sps[0].data[3], static_cast<uint8_t>(0xFC | (nalLengthSize - 1)),
         static_cast<uint8_t>(0xE0 | sps.size())};
    for (const auto& s : sps) {
        PutU16(c, s.size);
        c.insert(c.end(), s.data, s.data + s.size);
    }
    c.push_back(static_cast<uint8_t>(pps.size()));
    for (const auto& s : pps) {
        PutU16(c, s.size);
        c.insert(c.end(), s.data, s.data + s.size);
    }
    *out = std::move(d);
    return kFormatDescriptionNoErr;
}

int32_t MivoraFormatDescription::CreateFromHEVCParameterSets(const std::vector<ParameterSet>& sets, int nalLengthSize,
                                                            std::shared_ptr<VideoFormatDescription>* out) {
    if (!out || !ValidNalLength(nalLengthSize)) return kFormatDescriptionInvalidParameterErr;
    // Indexed by type minus 32, so the arrays come out in VPS, SPS, PPS order however the input
    // was mixed.
    std::vector<ParameterSet> byType[3];  // VPS 32, SPS 33, PPS 34
    for (const auto& s : sets) {
        if (!s.data || s.size < 2 || s.size > 0xFFFF) return kFormatDescriptionInvalidParameterErr;
        // HEVC keeps the type in the six bits after the top one: 0x40 gives 32, 0x42 gives 33 and
        // 0x44 gives 34.
        const int type = (s.data[0] >> 1) & 0x3F;
        if (type < 32 || type > 34) return kFormatDescriptionInvalidParameterErr;
        byType[type - 32].push_back(s);
    }
    for (const auto& v : byType) {
        if (v.empty() || v.size() > 0xFFFF) return kFormatDescriptionInvalidParameterErr;
    }
    auto d = std::shared_ptr<VideoFormatDescription>(new VideoFormatDescription());
    d->codecType_ = kCodecTypeHEVC;
    d->nalLengthSize_ = nalLengthSize;
    for (const auto& group : byType)
        for (const auto& s : group) d->sets_.emplace_back(s.data, s.data + s.size);
    auto& c = d->config_;
    // The fixed part of the record is 23 bytes; bytes not set below stay zero, and the arrays are
    // appended after it.
    c.assign(23, 0);
    c[0] = 1;
    // general profile/tier/level: the 12 bytes that follow the SPS's NAL header and first byte.
    const ParameterSet& sps = byType[1][0];
    // Reading 12 bytes from offset 3 needs 15 bytes; with a shorter SPS these fields stay zero.
    if (sps.size >= 15) std::memcpy(&c[1], sps.data + 3, 12);
    c[13] = 0xF0;  // reserved bits, min_spatial_segmentation_idc 0
    c[15] = 0xFC;  // parallelismType 0
    c[16] = 0xFD;  // chroma 4:2:0
    c[17] = 0xF8;  // luma bit depth 8
    c[18] = 0xF8;  // chroma bit depth 8
    c[21] = static_cast<uint8_t>(0x0C | (nalLengthSize - 1));
    // Number of arrays that follow, one for each NAL type.
    c[22] = 3;
    for (int t = 0; t < 3; ++t) {
        // The top bit marks the array as complete, giving 0xA0, 0xA1 and 0xA2 for the three types.
        c.push_back(static_cast<uint8_t>(0x80 | (32 + t)));
        PutU16(c, byType[t].size());
        for (const auto& s : byType[t]) {
            PutU16(c, s.size);
            c.insert(c.end(), s.data, s.data + s.size);
        }
    }
    *out = std::move(d);
    return kFormatDescriptionNoErr;
}

int32_t MivoraFormatDescription::Create(uint32_t codecType, int32_t width, int32_t height, const uint8_t* config,
                                       size_t configSize, std::shared_ptr<VideoFormatDescription>* out) {
    // A zero size and an absent configuration are both accepted; a null `config` is refused only
    // when bytes are promised.
    if (!out || width < 0 || height < 0 || (configSize > 0 && !config)) return kFormatDescriptionInvalidParameterErr;
    auto d = std::shared_ptr<VideoFormatDescription>(new VideoFormatDescription());
    d->codecType_ = codecType;
    d->width_ = width;
    d->height_ = height;
    if (configSize > 0) d->config_.assign(config, config + configSize);
    *out = std::move(d);
    return kFormatDescriptionNoErr;
}

int32_t MivoraFormatDescription::CreateForImageBuffer(const PixelBuffer& buffer,
                                                     std::shared_ptr<VideoFormatDescription>* out) {
    if (!out || buffer.width() == 0 || buffer.height() == 0) return kFormatDescriptionInvalidParameterErr;
    auto d = std::shared_ptr<VideoFormatDescription>(new VideoFormatDescription());
    d->codecType_ = buffer.pixelFormat();
    d->width_ = static_cast<int32_t>(buffer.width());
    d->height_ = static_cast<int32_t>(buffer.height());
    *out = std::move(d);
    return kFormatDescriptionNoErr;
}

int32_t MivoraFormatDescription::CreatePCM(double sampleRate, uint32_t channels, uint32_t bitsPerChannel,
                                          std::shared_ptr<VideoFormatDescription>* out) {
    const bool bitsOk = bitsPerChannel == 8 || bitsPerChannel == 16 || bitsPerChannel == 24 || bitsPerChannel == 32;
    // The finite check is needed for NaN, which would pass `sampleRate <= 0` as false.
    if (!out || !std::isfinite(sampleRate) || sampleRate <= 0 || channels == 0 || !bitsOk)
        return kFormatDescriptionInvalidParameterErr;
    auto d = std::shared_ptr<VideoFormatDescription>(new VideoFormatDescription());
    d->mediaType_ = kMediaTypeAudio;
    d->codecType_ = kCodecTypeLinearPCM;
    // The last value is the bytes in one interleaved frame: 2 channels of 16 bits give 2 * (16 /
    // 8) = 4.
    d->audio_ = {sampleRate, channels, bitsPerChannel, channels * (bitsPerChannel / 8)};
    *out = std::move(d);
    return kFormatDescriptionNoErr;
}

// The match is exact in format and size, and an audio description matches no buffer.
bool MivoraFormatDescription::matchesImageBuffer(const PixelBuffer& buffer) const {
    return mediaType_ == kMediaTypeVideo && codecType_ == buffer.pixelFormat() &&
           width_ == static_cast<int32_t>(buffer.width()) && height_ == static_cast<int32_t>(buffer.height());
}

int32_t MivoraFormatDescription::h264ParameterSetAtIndex(size_t index, const uint8_t** data, size_t* size,
                                                        size_t* count, int32_t* nalUnitHeaderLength) const {
    if (codecType_ != kCodecTypeH264) return kFormatDescriptionInvalidParameterErr;
    // The count and length size are filled in before the index is checked, so a caller can learn
    // them even when the index is out of range and the call returns an error.
    if (count) *count = sets_.size();
    if (nalUnitHeaderLength) *nalUnitHeaderLength = nalLengthSize_;
    if (index >= sets_.size()) return kFormatDescriptionInvalidParameterErr;
    // Points into this description's own storage, so it is valid only while the description lives.
    if (data) *data = sets_[index].data();
    if (size) *size = sets_[index].size();
    return kFormatDescriptionNoErr;
}

