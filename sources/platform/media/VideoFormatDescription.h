// Stands in for the platform's format descriptions: what the samples of a stream are. The type is
// the public MivoraFormatDescription (<mivora/MivoraMediaTypes.h>), named here for the library.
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
inline constexpr int32_t kFormatDescriptionNoErr = kMivoraFormatDescriptionNoErr;
inline constexpr int32_t kFormatDescriptionInvalidParameterErr = kMivoraFormatDescriptionInvalidParameterErr;

// Media types.
inline constexpr uint32_t kMediaTypeVideo = kMivoraMediaTypeVideo;
inline constexpr uint32_t kMediaTypeAudio = kMivoraMediaTypeAudio;

// Codec types.
inline constexpr uint32_t kCodecTypeH264 = kMivoraCodecTypeH264;
inline constexpr uint32_t kCodecTypeHEVC = kMivoraCodecTypeHEVC;
inline constexpr uint32_t kCodecTypeMPEG4Video = kMivoraCodecTypeMPEG4Video;
inline constexpr uint32_t kCodecTypeLinearPCM = kMivoraCodecTypeLinearPCM;

/// The public description types (<mivora/MivoraMediaTypes.h>) are the layer's own.
using AudioStreamDescription = MivoraAudioStreamDescription;
using ParameterSet = MivoraParameterSet;
using VideoFormatDescription = MivoraFormatDescription;

}  // namespace platform::media
