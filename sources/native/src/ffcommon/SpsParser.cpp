/*
 * Finds the first H.264 SPS in a configuration record or start-code bytes and decodes it into a
 * struct of fields, ending with the cropped picture size. The path is fixed: locate the unit, copy
 * it without its emulation-prevention bytes, then read the copy bit by bit. The fields carry no
 * tags or lengths, so each read decides where the next one starts, and dropping or reordering one
 * shifts everything after it. A failed read or a rejected value abandons the parse, and the parser
 * stores the fields only once the whole walk has succeeded.
 */
#include "ffcommon/SpsParser.h"

#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/av/AnnexB.h"

namespace Wk::ffcommon {
namespace {

constexpr uint8_t kNalSps = 7;

// MSB-first bit reader over an RBSP; every read checks the end.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : data_(data), bits_(size * 8) {}

    bool bit(uint32_t& v) { return bits(1, v); }
    bool flag(bool& v) {
        uint32_t b = 0;
        if (!bits(1, b)) return false;
        v = b != 0;
        return true;
    }
    bool bits(unsigned n, uint32_t& v) {
        // Checked before anything is consumed, so a refused read leaves the position where it was.
        if (n > 32 || bits_ - pos_ < n) return false;
        uint64_t out = 0;
        for (unsigned i = 0; i < n; ++i, ++pos_) {
            // The upper part of pos_ picks the byte and its low three bits the bit, counted from
            // the top: position 10 is bit 5 of byte 1.
            out = (out << 1) | ((data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u);
        }
        v = static_cast<uint32_t>(out);
        return true;
    }
    // ue(v): at most 31 leading zeros give a value that fits 32 bits.
    bool ue(uint32_t& v) {
        unsigned zeros = 0;
        for (;;) {
            uint32_t b = 0;
            if (!bits(1, b)) return false;
            if (b) break;
            if (++zeros >= 32) {
                av_log(nullptr, AV_LOG_ERROR, "Invalid UE golomb code\n");
                return false;
            }
        }
        uint32_t rest = 0;
        if (!bits(zeros, rest)) return false;
        // For the bits 00101 there are two zeros, the marker 1, then 01 as rest, which gives 4 - 1
        // + 1 = 4. A lone 1 has no rest and gives 0.
        v = static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + rest);
        return true;
    }
    bool se(int32_t& v) {
        uint32_t k = 0;
        if (!ue(k)) return false;
        // Odd codes are positive and even ones negative or zero: 1, 2, 3, 4 become 1, -1, 2, -2.
        const int64_t magnitude = (static_cast<int64_t>(k) + 1) / 2;
        v = static_cast<int32_t>((k & 1) ? magnitude : -magnitude);
        return true;
    }

private:
    const uint8_t* data_;
    size_t bits_;
    size_t pos_ = 0;
};

// The NAL unit payload (after its header byte) with emulation-prevention bytes removed.
std::vector<uint8_t> ToRbsp(const uint8_t* p, size_t size) {
    std::vector<uint8_t> out;
    out.reserve(size);
    int zeros = 0;
    for (size_t i = 0; i < size; ++i) {
        // Encoders insert a 3 after two zero bytes so that the payload cannot imitate a start
        // code; 00 00 03 01 turns back into 00 00 01. The count restarts because zeros after the
        // dropped byte begin a new run.
        if (zeros >= 2 && p[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = p[i] == 0 ? zeros + 1 : 0;
        out.push_back(p[i]);
    }
    return out;
}

// Locates the first SPS NAL unit: [*nal, *nal + *nalSize) including its header byte.
bool FindSps(const uint8_t* data, size_t size, const uint8_t** nal, size_t* nalSize) {
    if (!platform::av::IsConfigurationRecord(data, size)) {
        // Annex B: walk the start codes.
        bool found = false;
        platform::av::ForEachAnnexBUnit(data, size, [&](const uint8_t* unit, size_t n) {
            if ((unit[0] & 0x1F) != kNalSps) return true;
            *nal = unit;
            *nalSize = n;
            found = true;
            return false;
        });
        return found;
    }
    // avcC: version, profile, compatibility, level, length size, SPS count, then
    // 16-bit length + NAL unit for each SPS.
    if (size < 8 || data[0] != 1 || (data[5] & 0x1F) == 0) return false;
    const size_t length = (static_cast<size_t>(data[6]) << 8) | data[7];
    if (length < 1 || length > size - 8) return false;
    // The length test above guarantees that this byte exists.
    if ((data[8] & 0x1F) != kNalSps) return false;
    *nal = data + 8;
    *nalSize = length;
    return true;
}

bool SkipScalingList(BitReader& r, int count) {
    int32_t last = 8, next = 8;
    for (int j = 0; j < count; ++j) {
        // Once next becomes 0 the stream holds no further deltas for this list, so reading must
        // stop there while the loop runs out.
        if (next != 0) {
            int32_t delta = 0;
            if (!r.se(delta) || delta < -128 || delta > 127) return false;
            // Adding 256 keeps the operand non-negative: last 8 with delta -10 gives 254, not -2.
            next = (last + delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
    return true;
}

// Only these profiles carry the chroma format, bit depth and scaling fields. For the rest the
// struct defaults stand: chroma format 1 and 8 bits.
bool IsHighProfile(uint32_t p) {
    switch (p) {
        case 44: case 83: case 86: case 100: case 110: case 118: case 122: case 128: case 138:
        case 144: case 244: return true;
        default: return false;
    }
}

bool ParseRbsp(BitReader& r, SequenceParameterSet& s) {
    uint32_t v = 0;
    if (!r.bits(8, s.profileIdc) || !r.bits(8, v) || !r.bits(8, s.levelIdc)) return false;
    // constraint_set0_flag is the most significant bit of the byte.
    s.constraintFlags = 0;
    // Mirrors the top six bits, so 0x40 (the second flag) becomes 2. The two lowest bits are
    // ignored.
    for (int i = 0; i < 6; ++i) s.constraintFlags |= ((v >> (7 - i)) & 1u) << i;
    if (!r.ue(s.spsId) || s.spsId > 31) return false;

    if (IsHighProfile(s.profileIdc)) {
        if (!r.ue(s.chromaFormatIdc) || s.chromaFormatIdc > 3) return false;
        if (s.chromaFormatIdc == 3) {
            bool separate = false;
            if (!r.flag(separate) || separate) return false;
        }
        uint32_t luma = 0, chroma = 0;
        if (!r.ue(luma) || !r.ue(chroma) || luma > 6 || chroma > 6) return false;
        s.bitDepthLuma = luma + 8;
        s.bitDepthChroma = chroma + 8;
        if (s.bitDepthLuma != s.bitDepthChroma || s.bitDepthLuma > 14) return false;
        if (!r.flag(s.transformBypass) || !r.flag(s.scalingMatrixPresent)) return false;
        if (s.scalingMatrixPresent) {
            const int lists = s.chromaFormatIdc == 3 ? 12 : 8;
            for (int i = 0; i < lists; ++i) {
                bool present = false;
                if (!r.flag(present)) return false;
                // The first six lists are 4x4 with 16 entries, the later ones 8x8 with 64.
                if (present && !SkipScalingList(r, i < 6 ? 16 : 64)) return false;
            }
        }
    }

    if (!r.ue(v) || v > 12) return false;
    s.log2MaxFrameNum = v + 4;
    if (!r.ue(s.pocType) || s.pocType > 2) return false;
    if (s.pocType == 0) {
        if (!r.ue(v) || v > 12) return false;
        s.log2MaxPocLsb = v + 4;
    } else if (s.pocType == 1) {
        if (!r.flag(s.deltaPicOrderAlwaysZero) || !r.se(s.offsetForNonRefPic) ||
            !r.se(s.offsetForTopToBottomField) || !r.ue(s.pocCycleLength)) {
            return false;
        }
        // The standard allows at most 255 entries; the table holds 256.
        if (s.pocCycleLength >= 256) return false;
        for (uint32_t i = 0; i < s.pocCycleLength; ++i) {
            int32_t offset = 0;
            if (!r.se(offset)) return false;
            s.offsetForRefFrame[i] = static_cast<int16_t>(offset);
        }
    }

    if (!r.ue(s.refFrameCount) || s.refFrameCount > 16) return false;
    uint32_t w = 0, h = 0;
    if (!r.flag(s.gapsInFrameNumAllowed) || !r.ue(w) || !r.ue(h)) return false;
    if (w >= 0x7FFFFFE || h >= 0x7FFFFFE) return false;  // +1 must not exceed 0x7FFFFFE
    s.mbWidth = w + 1;
    s.mbHeight = h + 1;
    if (!r.flag(s.frameMbsOnly)) return false;
    s.mbAff = false;
    // This flag is in the stream only when frameMbsOnly is false; the short circuit avoids
    // consuming a bit that belongs to the next field.
    if (!s.frameMbsOnly && !r.flag(s.mbAff)) return false;
    if (!r.flag(s.direct8x8Inference) || !r.flag(s.cropping)) return false;

    // Without frame-only coding a map unit spans two macroblock rows, so heights and vertical crop
    // steps double.
    const uint64_t fieldFactor = s.frameMbsOnly ? 1 : 2;
    if (s.cropping) {
        uint32_t left = 0, right = 0, top = 0, bottom = 0;
        if (!r.ue(left) || !r.ue(right) || !r.ue(top) || !r.ue(bottom)) return false;
        const uint64_t stepX = (s.chromaFormatIdc == 1 || s.chromaFormatIdc == 2) ? 2 : 1;
        const uint64_t stepY = fieldFactor * (s.chromaFormatIdc == 1 ? 2 : 1);
        if (left > 0x1FFFFFFF / stepX || right > 0x1FFFFFFF / stepX || top > 0x1FFFFFFF / stepY ||
            bottom > 0x1FFFFFFF / stepY) {
            return false;
        }
        // The crop must leave at least one column and one row, which also keeps the size
        // subtractions below from wrapping.
        if ((uint64_t{left} + right) * stepX >= 16 * uint64_t{s.mbWidth}) return false;
        if ((uint64_t{top} + bottom) * stepY >= 16 * fieldFactor * s.mbHeight) return false;
        s.cropLeft = static_cast<uint32_t>(left * stepX);
        s.cropRight = static_cast<uint32_t>(right * stepX);
        s.cropTop = static_cast<uint32_t>(top * stepY);
        s.cropBottom = static_cast<uint32_t>(bottom * stepY);
    }
    if (!r.flag(s.vuiPresent)) return false;

    const uint64_t width = 16 * uint64_t{s.mbWidth} - s.cropLeft - s.cropRight;
    const uint64_t height = 16 * fieldFactor * s.mbHeight - s.cropTop - s.cropBottom;
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF) return false;
    s.width = static_cast<int32_t>(width);
    s.height = static_cast<int32_t>(height);
    return true;
}

}  // namespace

SequenceParameterSet::SequenceParameterSet() {
    std::memset(scalingMatrix4x4, 16, sizeof scalingMatrix4x4);
    std::memset(scalingMatrix8x8, 16, sizeof scalingMatrix8x8);
    std::memset(offsetForRefFrame, 0, sizeof offsetForRefFrame);
}

int SpsParser::parse(const uint8_t* data, size_t size) {
    // Resetting first and parsing into a local means a failure leaves the defaults, with width and
    // height 0, not half-read fields.
    sps_ = SequenceParameterSet();
    const uint8_t* nal = nullptr;
    size_t nalSize = 0;
    if (!data || !FindSps(data, size, &nal, &nalSize) || nalSize < 2) return -1;
    const std::vector<uint8_t> rbsp = ToRbsp(nal + 1, nalSize - 1);
    BitReader reader(rbsp.data(), rbsp.size());
    SequenceParameterSet parsed;
    if (!ParseRbsp(reader, parsed)) return -1;
    sps_ = parsed;
    return 0;
}

}  // namespace Wk::ffcommon
