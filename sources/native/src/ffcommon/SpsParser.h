// SpsParser: reads the H.264 sequence parameter set (ITU-T H.264 clause 7.3.2.1.1) of a codec
// configuration record, far enough to know the picture size.
//
// Input: either an `avcC` decoder configuration record (the first SPS of its list is read) or
// Annex B bytes (the first SPS NAL unit is read), told apart as platform::av::IsConfigurationRecord
// tells them.
// Every length and count in the record is checked against the bytes given; the SPS is read
// from its RBSP (emulation-prevention bytes removed) and never past its end. Values outside the
// ranges the standard allows fail the parse. An Exp-Golomb code longer than 32 bits logs
// "Invalid UE golomb code" through libavutil's log at error level.
//
// Reading stops after vui_parameters_present_flag: VUI and later fields are not read.
//
// Threading: a parser object is used by one thread at a time; separate objects are independent.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Wk::ffcommon {

/// The fields read from one SPS. Crop offsets are in luma samples (already multiplied by the
/// chroma sub-sampling step).
struct SequenceParameterSet {
    uint32_t profileIdc = 0;
    uint32_t constraintFlags = 0;   ///< constraint_set0..5_flag as bits 0..5
    uint32_t levelIdc = 0;
    uint32_t spsId = 0;
    uint32_t chromaFormatIdc = 1;
    uint32_t bitDepthLuma = 8;
    uint32_t bitDepthChroma = 8;
    bool transformBypass = false;
    bool scalingMatrixPresent = false;
    uint8_t scalingMatrix4x4[6][16];  ///< flat 16: the lists are read past, not kept
    uint8_t scalingMatrix8x8[6][64];
    uint32_t log2MaxFrameNum = 4;
    uint32_t pocType = 0;
    uint32_t log2MaxPocLsb = 4;
    bool deltaPicOrderAlwaysZero = false;
    int32_t offsetForNonRefPic = 0;
    int32_t offsetForTopToBottomField = 0;
    uint32_t pocCycleLength = 0;
    int16_t offsetForRefFrame[256];
    uint32_t refFrameCount = 0;
    bool gapsInFrameNumAllowed = false;
    uint32_t mbWidth = 0;            ///< picture width in macroblocks
    uint32_t mbHeight = 0;           ///< picture height in map units
    bool frameMbsOnly = true;
    bool mbAff = false;
    bool direct8x8Inference = false;
    bool cropping = false;
    uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    bool vuiPresent = false;
    int32_t width = 0;               ///< display width after cropping
    int32_t height = 0;              ///< display height after cropping

    SequenceParameterSet();
};

class SpsParser {
public:
    /// Parses the first SPS of `data`. 0 on success, -1 when the record or the SPS is malformed
    /// (the previous result is then cleared).
    int parse(const uint8_t* data, size_t size);

    const SequenceParameterSet& sps() const { return sps_; }
    int32_t width() const { return sps_.width; }
    int32_t height() const { return sps_.height; }

private:
    SequenceParameterSet sps_;
};

}  // namespace Wk::ffcommon
