// Stands in for the platform's format descriptions: what the samples of a stream are.
//
// - Compressed video (media type video): codec type, picture size, parameter sets, NAL length
//   field size and decoder configuration. Made from H.264 SPS/PPS sets or HEVC VPS/SPS/PPS sets
//   (the decoder configuration record is built from them in avcC / hvcC layout), or from a codec
//   type, a size and optional configuration bytes. Encoders publish one with their parameter
//   sets; decode sessions are created from one.
// - Raw pictures (media type video): CreateForImageBuffer() describes a pixel buffer; the codec
//   type is its pixel-format code, the size its size. matchesImageBuffer() tells whether a buffer
//   fits a description.
// - PCM sound (media type audio, codec type 'lpcm'): CreatePCM() from a sample rate, a channel
//   count and the bits per sample (interleaved signed integer samples); audioStreamDescription().
//
// Threading: immutable once made; share it freely (std::shared_ptr<const ...>). Every Create
// returns kFormatDescriptionNoErr with `*out` set, or an error with `*out` untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/media/PixelBuffer.h"

namespace platform::media {

// Statuses in the platform's own numbering.
inline constexpr int32_t kFormatDescriptionNoErr = 0;
inline constexpr int32_t kFormatDescriptionInvalidParameterErr = -12710;

// Media types.
inline constexpr uint32_t kMediaTypeVideo = FourCC('v', 'i', 'd', 'e');
inline constexpr uint32_t kMediaTypeAudio = FourCC('s', 'o', 'u', 'n');

// Codec types.
inline constexpr uint32_t kCodecTypeH264 = FourCC('a', 'v', 'c', '1');
inline constexpr uint32_t kCodecTypeHEVC = FourCC('h', 'v', 'c', '1');
inline constexpr uint32_t kCodecTypeMPEG4Video = FourCC('m', 'p', '4', 'v');
inline constexpr uint32_t kCodecTypeLinearPCM = FourCC('l', 'p', 'c', 'm');

/// What a PCM description's samples are: interleaved signed integers of `bitsPerChannel`.
struct AudioStreamDescription {
    double sampleRate = 0;
    uint32_t channelsPerFrame = 0;
    uint32_t bitsPerChannel = 0;
    uint32_t bytesPerFrame = 0;  ///< channelsPerFrame x bitsPerChannel / 8
};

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
    /// A raw-picture description of `buffer`: codec type its pixel format, its width and height.
    static int32_t CreateForImageBuffer(const PixelBuffer& buffer, std::shared_ptr<VideoFormatDescription>* out);
    /// A PCM sound description; kFormatDescriptionInvalidParameterErr for a rate that is not
    /// positive and finite, no channel, or bits other than 8, 16, 24 or 32.
    static int32_t CreatePCM(double sampleRate, uint32_t channels, uint32_t bitsPerChannel,
                             std::shared_ptr<VideoFormatDescription>* out);

    /// kMediaTypeVideo (compressed or raw pictures) or kMediaTypeAudio (PCM).
    uint32_t mediaType() const { return mediaType_; }
    uint32_t codecType() const { return codecType_; }
    /// The PCM stream description; null for a video description.
    const AudioStreamDescription* audioStreamDescription() const {
        return mediaType_ == kMediaTypeAudio ? &audio_ : nullptr;
    }
    /// True when `buffer` has the pixel format and size of this raw-picture description.
    bool matchesImageBuffer(const PixelBuffer& buffer) const;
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

    uint32_t mediaType_ = kMediaTypeVideo;
    uint32_t codecType_ = 0;
    AudioStreamDescription audio_;
    int32_t width_ = 0, height_ = 0;
    int nalLengthSize_ = 0;
    std::vector<uint8_t> config_;
    std::vector<std::vector<uint8_t>> sets_;  ///< parameter sets in record order
};

}  // namespace platform::media
