// Stands in for the platform's video format description: what a compressed video stream is
// (codec type, picture size, parameter sets, NAL length field size and decoder configuration).
//
// Made from H.264 SPS/PPS sets or HEVC VPS/SPS/PPS sets (the decoder configuration record is built
// from them in avcC / hvcC layout), or from a codec type, a size and optional configuration bytes.
// Encoders publish one with their parameter sets; decode sessions are created from one.
//
// Threading: immutable once made; share it freely (std::shared_ptr<const ...>).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/codec/CodecStatus.h"
#include "platform/media/PixelBuffer.h"

namespace platform::codec {

// Codec types.
inline constexpr uint32_t kCodecTypeH264 = media::FourCC('a', 'v', 'c', '1');
inline constexpr uint32_t kCodecTypeHEVC = media::FourCC('h', 'v', 'c', '1');
inline constexpr uint32_t kCodecTypeMPEG4Video = media::FourCC('m', 'p', '4', 'v');

/// One parameter set (a NAL unit without start code or length prefix).
struct ParameterSet {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

class VideoFormatDescription {
public:
    /// From H.264 SPS and PPS sets (at least one of each, SPS of 4 bytes or more) and the
    /// samples' NAL length size (1, 2 or 4); `width`/`height` as known to the caller (0 when not).
    /// kFormatDescriptionInvalidParameterErr for anything else.
    static int32_t CreateFromH264ParameterSets(const std::vector<ParameterSet>& sets, int nalLengthSize,
                                               std::shared_ptr<VideoFormatDescription>* out, int32_t width = 0,
                                               int32_t height = 0);
    /// From HEVC VPS, SPS and PPS sets (at least one of each, any order) and the NAL length size.
    static int32_t CreateFromHEVCParameterSets(const std::vector<ParameterSet>& sets, int nalLengthSize,
                                               std::shared_ptr<VideoFormatDescription>* out);
    /// A plain description of a codec type and size; `config` is the optional decoder
    /// configuration (for MPEG-4 part 2, the stream header the elementary stream descriptor holds).
    static int32_t Create(uint32_t codecType, int32_t width, int32_t height, const uint8_t* config, size_t configSize,
                          std::shared_ptr<VideoFormatDescription>* out);

    uint32_t codecType() const { return codecType_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    int nalLengthSize() const { return nalLengthSize_; }
    /// The decoder configuration record (avcC / hvcC layout, or the plain config bytes).
    const std::vector<uint8_t>& decoderConfig() const { return config_; }

    /// The H.264 parameter set at `index` (SPS first, then PPS), without start code. Any out
    /// pointer may be null: `count` gets the number of sets, `nalUnitHeaderLength` the samples'
    /// length-prefix size. kFormatDescriptionInvalidParameterErr for an index past the end or a
    /// description that is not H.264.
    int32_t h264ParameterSetAtIndex(size_t index, const uint8_t** data, size_t* size, size_t* count,
                                    int32_t* nalUnitHeaderLength) const;

private:
    VideoFormatDescription() = default;

    uint32_t codecType_ = 0;
    int32_t width_ = 0, height_ = 0;
    int nalLengthSize_ = 0;
    std::vector<uint8_t> config_;
    std::vector<std::vector<uint8_t>> sets_;  ///< parameter sets in record order
};

}  // namespace platform::codec
