// Status codes of the codec stand-ins (compression and decompression sessions, format
// descriptions and audio converters).
//
// Every session or converter call returns 0 on success or one of these negative values; the
// callers keep and log them as plain 32-bit statuses, exactly as they would the platform's.
//
// Threading: constants only.
#pragma once

#include <cstdint>

namespace platform::codec {

inline constexpr int32_t kCodecNoErr = 0;
/// A property or argument is out of range (a negative bit rate, a zero size ...).
inline constexpr int32_t kCodecErrParameter = -19100;
/// The session was invalidated, never prepared, or already completed.
inline constexpr int32_t kCodecErrInvalidSession = -19101;
/// Memory or a codec context could not be had.
inline constexpr int32_t kCodecErrAllocation = -19102;
/// The picture's pixel format or size does not match what the session takes.
inline constexpr int32_t kCodecErrPixelFormat = -19103;
/// No encoder for the requested codec type is built into libavcodec.
inline constexpr int32_t kCodecErrEncoderNotFound = -19104;
/// The property key is unknown to the session.
inline constexpr int32_t kCodecErrPropertyNotSupported = -19105;
/// The underlying encoder failed on a frame.
inline constexpr int32_t kCodecErrEncodeFailed = -19106;
/// The stream formats given to an audio converter cannot be converted.
inline constexpr int32_t kCodecErrFormatNotSupported = -19107;
/// Returned by an audio converter's input procedure to say "no more input for now" (not the end
/// of the stream): the converter returns with the packets it has and this status.
inline constexpr int32_t kCodecInputExhausted = -19108;

// Statuses in the platform's own numbering (decode sessions).
inline constexpr int32_t kNoErr = 0;
inline constexpr int32_t kVTParameterErr = -12902;
inline constexpr int32_t kVTInvalidSessionErr = -12903;
inline constexpr int32_t kVTAllocationFailedErr = -12904;
inline constexpr int32_t kVTCouldNotFindVideoDecoderErr = -12906;
inline constexpr int32_t kVTVideoDecoderBadDataErr = -12909;
inline constexpr int32_t kVTVideoDecoderUnsupportedDataFormatErr = -12910;
inline constexpr int32_t kVTVideoDecoderMalfunctionErr = -12911;

}  // namespace platform::codec
