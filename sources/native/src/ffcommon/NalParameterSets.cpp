/*
 * Splits, parses and rejoins H.264 and HEVC parameter sets held as configuration records,
 * start-code streams or length-prefixed units. Splitting and parsing yield views into the caller's
 * bytes, so that buffer must outlive them; joining copies the views into a new buffer. The two
 * conversion functions tie this together: they detect the input form, collect the units and emit
 * one output form. Result vectors are cleared on entry, so nothing from an earlier call survives a
 * failure.
 */
#include "ffcommon/NalParameterSets.h"

#include "common/PacketDescriptor.h"
#include "platform/av/AnnexB.h"

using namespace Wk::common;

namespace Wk::ffcommon {

namespace {

/// Bounds-checked big-endian reader.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool u8(uint32_t& v) {
        // pos_ never passes size_, so this subtraction cannot wrap. Testing pos_ + n against size_
        // instead could overflow for a large n.
        if (size_ - pos_ < 1) return false;
        v = data_[pos_++];
        return true;
    }
    bool u16(uint32_t& v) {
        if (size_ - pos_ < 2) return false;
        v = (uint32_t(data_[pos_]) << 8) | data_[pos_ + 1];
        pos_ += 2;
        return true;
    }
    bool bytes(size_t n, NalUnit& unit) {
        if (size_ - pos_ < n) return false;
        unit = NalUnit{data_ + pos_, n};
        pos_ += n;
        return true;
    }
    bool skip(size_t n) {
        if (size_ - pos_ < n) return false;
        pos_ += n;
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

bool BeginsAnnexB(const uint8_t* data, size_t size) { return platform::av::StartCodeAt(data, size, 0) != 0; }

/// Set-up data in Annex B form rather than a configuration record (the one test every reader uses).
bool AnnexBSetUp(const uint8_t* data, size_t size) { return !platform::av::IsConfigurationRecord(data, size); }

// H.264 keeps the type in the low five bits (0x67 gives 7), HEVC in bits 1 to 6 (0x40 gives 32).
// An empty unit has no header byte to read and gets -1, which matches no type.
int H264Type(const NalUnit& u) { return u.size ? (u.data[0] & 0x1F) : -1; }
int HevcType(const NalUnit& u) { return u.size ? ((u.data[0] >> 1) & 0x3F) : -1; }

void Append(std::vector<uint8_t>& out, const std::vector<NalUnit>& units) {
    std::vector<uint8_t> joined = JoinAnnexB(units);
    out.insert(out.end(), joined.begin(), joined.end());
}

}  // namespace

bool StartsWithStartCode(const uint8_t* data, size_t size) {
    return data && size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1;
}

bool SplitAnnexB(const uint8_t* data, size_t size, std::vector<NalUnit>& units) {
    units.clear();
    if (!data || !BeginsAnnexB(data, size)) return false;
    platform::av::ForEachAnnexBUnit(data, size, [&](const uint8_t* unit, size_t n) { units.push_back(NalUnit{unit, n}); });
    return true;
}

bool SplitLengthPrefixed(const uint8_t* data, size_t size, std::vector<NalUnit>& units) {
    units.clear();
    if (!data || size == 0) return false;
    size_t p = 0;
    while (p < size) {
        // A tail too short for a length field fails the whole split, though units found so far
        // stay in the vector. For 00 00 00 02 65 88 the loop stores one 2-byte unit and ends with
        // p at 6, exactly the size.
        if (size - p < 4) return false;
        const size_t len = (size_t(data[p]) << 24) | (size_t(data[p + 1]) << 16) | (size_t(data[p + 2]) << 8) | data[p + 3];
        p += 4;
        if (len == 0 || len > size - p) return false;
        units.push_back(NalUnit{data + p, len});
        p += len;
    }
    return true;
}

bool ParseAvcC(const uint8_t* data, size_t size, std::vector<NalUnit>& sps, std::vector<NalUnit>& pps,
               int* lengthSize) {
    sps.clear();
    pps.clear();
    if (!data) return false;
    Reader r(data, size);
    uint32_t version, b4, b5, count, len;
    // The three skipped bytes are profile, compatibility and level. Then b4 carries the
    // length-field size minus one in its low two bits, and b5 the SPS count in its low five.
    if (!r.u8(version) || version != 1 || !r.skip(3) || !r.u8(b4) || !r.u8(b5)) return false;
    if ((b4 & 3) == 2) return false;  // a 3-byte length field does not exist
    for (uint32_t i = 0, n = b5 & 0x1F; i < n; ++i) {
        NalUnit u;
        if (!r.u16(len) || len == 0 || !r.bytes(len, u)) return false;
        sps.push_back(u);
    }
    // The PPS count byte is mandatory, even if the count it holds is zero.
    if (!r.u8(count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        NalUnit u;
        if (!r.u16(len) || len == 0 || !r.bytes(len, u)) return false;
        pps.push_back(u);
    }
    if (lengthSize) *lengthSize = int(b4 & 3) + 1;
    return true;
}

bool ParseHvcC(const uint8_t* data, size_t size, std::vector<NalUnit>& vps, std::vector<NalUnit>& sps,
               std::vector<NalUnit>& pps, int* lengthSize) {
    vps.clear();
    sps.clear();
    pps.clear();
    if (!data || size < 23 || AnnexBSetUp(data, size)) return false;
    if ((data[21] & 3) == 2) return false;
    Reader r(data, size);
    // Cannot fail, because at least 23 bytes were required above. It leaves the reader on byte 22,
    // the number of arrays.
    r.skip(22);
    uint32_t arrays, head, count, len;
    if (!r.u8(arrays)) return false;
    for (uint32_t a = 0; a < arrays; ++a) {
        if (!r.u8(head) || !r.u16(count)) return false;
        const int type = static_cast<int>(head & 0x3F);
        for (uint32_t i = 0; i < count; ++i) {
            NalUnit u;
            if (!r.u16(len) || !r.bytes(len, u)) return false;
            // Unlike in avcC, a zero length is tolerated here, but the empty unit is kept out of
            // the lists so that a set counts as present only if it has bytes.
            if (len == 0) continue;
            if (type == kHevcNalVps) vps.push_back(u);
            else if (type == kHevcNalSps) sps.push_back(u);
            else if (type == kHevcNalPps) pps.push_back(u);
        }
    }
    if (lengthSize) *lengthSize = int(data[21] & 3) + 1;
    return true;
}

std::vector<uint8_t> JoinLengthPrefixed(const std::vector<NalUnit>& units) {
    std::vector<uint8_t> out;
    for (const NalUnit& u : units) {
        const uint32_t n = static_cast<uint32_t>(u.size);
        // Most significant byte first: a 300-byte unit is preceded by 00 00 01 2C.
        out.insert(out.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        out.insert(out.end(), u.data, u.data + u.size);
    }
    return out;
}

std::vector<uint8_t> JoinAnnexB(const std::vector<NalUnit>& units) {
    std::vector<uint8_t> out;
    for (const NalUnit& u : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), u.data, u.data + u.size);
    }
    return out;
}

int ToServiceParamSets(int32_t codec, const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    out.clear();
    if (size == 0) return 0;
    if (!data) return -1;
    if (codec == kVideoCodecH263 || codec == kVideoCodecMPEG4) {
        out.assign(data, data + size);
        return 0;
    }
    std::vector<NalUnit> vps, sps, pps;
    if (codec == kVideoCodecH264) {
        if (AnnexBSetUp(data, size)) {
            std::vector<NalUnit> units;
            // The result needs no check: bytes without a leading start code leave the list empty,
            // and the test for missing sets below then returns -1.
            SplitAnnexB(data, size, units);
            for (const NalUnit& u : units) {
                if (H264Type(u) == 7) sps.push_back(u);
                if (H264Type(u) == 8) pps.push_back(u);
            }
        } else if (!ParseAvcC(data, size, sps, pps)) {
            return -1;
        }
        if (sps.empty() || pps.empty()) return -1;
        out = JoinLengthPrefixed({sps.front(), pps.front()});
        return 0;
    }
    if (codec == kVideoCodecHEVC) {
        if (AnnexBSetUp(data, size)) {
            std::vector<NalUnit> units;
            SplitAnnexB(data, size, units);
            for (const NalUnit& u : units) {
                if (HevcType(u) == kHevcNalVps) vps.push_back(u);
                if (HevcType(u) == kHevcNalSps) sps.push_back(u);
                if (HevcType(u) == kHevcNalPps) pps.push_back(u);
            }
        } else if (!ParseHvcC(data, size, vps, sps, pps)) {
            return -1;
        }
        if (vps.empty() || sps.empty() || pps.empty()) return -1;
        out = JoinLengthPrefixed({vps.front(), sps.front(), pps.front()});
        return 0;
    }
    return -1;
}

int ToAnnexBParamSets(int32_t codec, const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    out.clear();
    if (size == 0) return 0;
    if (!data) return -1;
    // Tested before the codec, so input that begins with a start code is copied through for any
    // codec value.
    if (BeginsAnnexB(data, size)) {
        out.assign(data, data + size);
        return 0;
    }
    std::vector<NalUnit> vps, sps, pps, units;
    if (codec == kVideoCodecH264 && ParseAvcC(data, size, sps, pps)) {
        // One kind of set is enough here, whereas ToServiceParamSets requires both an SPS and a
        // PPS.
        if (sps.empty() && pps.empty()) return -1;
        Append(out, sps);
        Append(out, pps);
        return 0;
    }
    if (codec == kVideoCodecHEVC && ParseHvcC(data, size, vps, sps, pps)) {
        if (vps.empty() && sps.empty() && pps.empty()) return -1;
        Append(out, vps);
        Append(out, sps);
        Append(out, pps);
        return 0;
    }
    // A record that failed to parse also ends up here. An avcC beginning 01 64 00 1F would read as
    // a length of 23330847, so any shorter buffer is refused and the call returns -1.
    if ((codec == kVideoCodecH264 || codec == kVideoCodecHEVC) && SplitLengthPrefixed(data, size, units)) {
        out = JoinAnnexB(units);
        return 0;
    }
    return -1;
}

}  // namespace Wk::ffcommon
