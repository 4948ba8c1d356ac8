// Parameter sets of H.264 and HEVC streams in their three forms, with every length checked.
//
// Forms: an avcC / hvcC decoder configuration record (MP4 / MOV extradata); Annex B (units behind
// 00 00 01 or 00 00 00 01 start codes); length-prefixed (each unit behind its 4-byte big-endian
// length, the decoder service's layout). The functions read only inside [data, data + size) and
// report a malformed record instead of guessing: a length that runs past the end, a missing
// count byte, a record too short for its fixed header.
//
// Threading: pure functions; any thread. NalUnit views point into the caller's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Wk::ffcommon {

struct NalUnit {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

/// The HEVC parameter-set NAL unit types.
inline constexpr int kHevcNalVps = 32;
inline constexpr int kHevcNalSps = 33;
inline constexpr int kHevcNalPps = 34;

/// True when the bytes begin with the 4-byte start code 00 00 00 01.
bool StartsWithStartCode(const uint8_t* data, size_t size);

/// Units of an Annex-B buffer (3- or 4-byte start codes; trailing zero bytes of a unit dropped).
/// False when the buffer does not begin with a start code.
bool SplitAnnexB(const uint8_t* data, size_t size, std::vector<NalUnit>& units);

/// Units of a buffer of 4-byte big-endian length prefixes. False when a length is 0 or runs past
/// the end, or bytes are left over.
bool SplitLengthPrefixed(const uint8_t* data, size_t size, std::vector<NalUnit>& units);

/// Every SPS and PPS of an avcC record; `lengthSize` (optional) receives the NAL length-field
/// size (1, 2 or 4). False for a malformed record.
bool ParseAvcC(const uint8_t* data, size_t size, std::vector<NalUnit>& sps, std::vector<NalUnit>& pps,
               int* lengthSize = nullptr);

/// Every VPS, SPS and PPS of an hvcC record (arrays from byte 22; other NAL types skipped).
bool ParseHvcC(const uint8_t* data, size_t size, std::vector<NalUnit>& vps, std::vector<NalUnit>& sps,
               std::vector<NalUnit>& pps, int* lengthSize = nullptr);

/// Each unit behind a 4-byte big-endian length / behind 00 00 00 01.
std::vector<uint8_t> JoinLengthPrefixed(const std::vector<NalUnit>& units);
std::vector<uint8_t> JoinAnnexB(const std::vector<NalUnit>& units);

/// The decoder service's parameter-set packet from a video stream's extradata (`codec`: a
/// VideoCodecCode). H.264: the first SPS, then the first PPS; HEVC: the first VPS, SPS and PPS;
/// each behind its 4-byte big-endian length. The extradata may be an avcC / hvcC record or Annex B.
/// An empty extradata gives 0 and an empty `out` (the stream carries its parameter sets in band).
/// Codecs without NAL units (H.263, MPEG-4) get their extradata unchanged. -1 for a malformed
/// record or one that lacks a required set (`out` is then empty).
int ToServiceParamSets(int32_t codec, const uint8_t* data, size_t size, std::vector<uint8_t>& out);

/// Annex-B parameter sets (all of them, VPS / SPS / PPS order) from an avcC / hvcC record, a
/// length-prefixed buffer or Annex B itself (returned unchanged). 0 with an empty `out` for empty
/// input; -1 when the bytes are none of these forms.
int ToAnnexBParamSets(int32_t codec, const uint8_t* data, size_t size, std::vector<uint8_t>& out);

}  // namespace Wk::ffcommon
