// Parameter sets in record, Annex-B and length-prefixed form, with every length checked.
#include <gtest/gtest.h>

#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "common/PacketDescriptor.h"
#include "ffcommon/NalParameterSets.h"
#include "platform/av/AnnexB.h"
#include "support/MediaFixtures.h"

using namespace Wk::common;
using namespace Wk::ffcommon;

namespace {

using Bytes = std::vector<uint8_t>;

// AvcC copies bytes 1 to 3 of this set into the record's header, so a parameter set given to it as
// the SPS needs at least four bytes.
const Bytes kSps = {0x67, 0x64, 0x00, 0x1f, 0xac};
const Bytes kPps = {0x68, 0xee, 0x3c};

// Lays out a record with one SPS and one PPS. The low two bits of 0xFF hold 3, which means 4-byte
// NAL lengths, and the low five bits of 0xE1 hold the SPS count, 1. Set sizes are 16-bit, high
// byte first: kSps gives 00 05 and then its five bytes.
Bytes AvcC(const Bytes& sps, const Bytes& pps) {
    Bytes r = {1, sps[1], sps[2], sps[3], 0xFF, 0xE1, uint8_t(sps.size() >> 8), uint8_t(sps.size())};
    r.insert(r.end(), sps.begin(), sps.end());
    r.insert(r.end(), {1, uint8_t(pps.size() >> 8), uint8_t(pps.size())});
    r.insert(r.end(), pps.begin(), pps.end());
    return r;
}

// Each NAL gets an array of its own, with a NAL count of 1, and the arrays keep the order given.
// That lets a test store the sets out of order or add a type that should be dropped. The array
// count lands at index 22, right behind the 22 header bytes, so the vector must have exactly that
// size before the push_back.
Bytes HvcC(const std::vector<std::pair<int, Bytes>>& nals) {
    Bytes r(22, 0);
    r[0] = 1;
    r[21] = 0x03;  // 4-byte lengths
    r.push_back(uint8_t(nals.size()));
    for (const auto& [type, nal] : nals) {
        r.insert(r.end(), {uint8_t(0x80 | type), 0, 1, uint8_t(nal.size() >> 8), uint8_t(nal.size())});
        r.insert(r.end(), nal.begin(), nal.end());
    }
    return r;
}

// Only the last of the four length bytes is filled in, so a unit must be shorter than 256 bytes.
Bytes Prefixed(std::initializer_list<Bytes> units) {
    Bytes r;
    for (const Bytes& u : units) {
        r.insert(r.end(), {0, 0, 0, uint8_t(u.size())});
        r.insert(r.end(), u.begin(), u.end());
    }
    return r;
}

// Writes the 4-byte start code before every unit. As this is also the expected output of
// ToAnnexBParamSets, the comparisons fix the length of the start codes it writes as well as the
// sets.
Bytes AnnexB(std::initializer_list<Bytes> units) {
    Bytes r;
    for (const Bytes& u : units) {
        r.insert(r.end(), {0, 0, 0, 1});
        r.insert(r.end(), u.begin(), u.end());
    }
    return r;
}

// An HEVC unit's type sits in bits 1 to 6 of its first byte: 0x40 >> 1 is 32, 0x42 >> 1 is 33 and
// 0x44 >> 1 is 34. These are the type numbers the tests pass to HvcC, so header and array type
// agree.
const Bytes kVps = {0x40, 0x01, 0x0c};
const Bytes kHSps = {0x42, 0x01, 0x01};
const Bytes kHPps = {0x44, 0x01, 0xc1};

TEST(NalParameterSets, ServiceLayoutFromEveryForm) {
    struct Case {
        const char* what;
        int32_t codec;
        Bytes in;
        int rc;
        Bytes out;
    };
    // Rows with rc 0 expect the sets behind 4-byte lengths, whatever form came in; the MPEG-4 row
    // expects its bytes back as they were. Rows with rc -1 expect an empty output. In the
    // truncated avcC rows the bytes before the cut are well formed, so the length or count named
    // in the row is what has to be caught.
    const Case cases[] = {
        {"avcC", kVideoCodecH264, AvcC(kSps, kPps), 0, Prefixed({kSps, kPps})},
        {"H.264 Annex B", kVideoCodecH264, AnnexB({kSps, kPps}), 0, Prefixed({kSps, kPps})},
        {"H.264 Annex B, 3-byte start code", kVideoCodecH264, Bytes{0, 0, 1, 0x67, 0x64, 0, 0, 1, 0x68, 0xee}, 0,
         Prefixed({{0x67, 0x64}, {0x68, 0xee}})},
        {"hvcC with an SEI array", kVideoCodecHEVC, HvcC({{32, kVps}, {33, kHSps}, {34, kHPps}, {39, {0x4e, 1}}}), 0,
         Prefixed({kVps, kHSps, kHPps})},
        {"HEVC Annex B", kVideoCodecHEVC, AnnexB({kVps, kHSps, kHPps}), 0, Prefixed({kVps, kHSps, kHPps})},
        {"empty extradata", kVideoCodecH264, {}, 0, {}},
        {"MPEG-4 unchanged", kVideoCodecMPEG4, {0, 0, 1, 0xb0, 1}, 0, {0, 0, 1, 0xb0, 1}},
        {"avcC without PPS", kVideoCodecH264, Bytes{1, 0x64, 0, 0x1f, 0xff, 0xe1, 0, 5, 0x67, 0x64, 0, 0x1f, 0xac, 0}, -1, {}},
        {"avcC SPS length past the end", kVideoCodecH264, Bytes{1, 0x64, 0, 0x1f, 0xff, 0xe1, 0, 50, 0x67}, -1, {}},
        {"avcC cut before the PPS count", kVideoCodecH264, Bytes{1, 0x64, 0, 0x1f, 0xff, 0xe1, 0, 1, 0x67}, -1, {}},
        {"avcC PPS length past the end", kVideoCodecH264, Bytes{1, 0x64, 0, 0x1f, 0xff, 0xe1, 0, 1, 0x67, 1, 0, 9, 0x68}, -1, {}},
        {"avcC header only", kVideoCodecH264, Bytes{1, 0x64, 0}, -1, {}},
        {"one byte", kVideoCodecH264, Bytes{1}, -1, {}},
        {"avcC version 0", kVideoCodecH264, Bytes{0, 0x64, 0, 0x1f, 0xff, 0xe1, 0, 1, 0x67, 1, 0, 1, 0x68}, -1, {}},
        // Older muxers wrote configurationVersion 0; FFmpeg reads such a record as hvcC.
        {"hvcC stating version 0", kVideoCodecHEVC,
         [] {
             Bytes r = HvcC({{32, kVps}, {33, kHSps}, {34, kHPps}});
             r[0] = 0;
             r[1] = 0x01;  // Main profile
             return r;
         }(),
         0, Prefixed({kVps, kHSps, kHPps})},
        {"hvcC shorter than its header", kVideoCodecHEVC, Bytes(20, 1), -1, {}},
        {"hvcC NAL past the end", kVideoCodecHEVC, [] { Bytes r = HvcC({{32, kVps}}); r.resize(r.size() - 1); return r; }(), -1, {}},
        {"hvcC without PPS", kVideoCodecHEVC, HvcC({{32, kVps}, {33, kHSps}}), -1, {}},
        {"Annex B without PPS", kVideoCodecH264, AnnexB({kSps}), -1, {}},
        {"still-image codec", kVideoCodecPNG, Bytes{1, 2, 3}, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The output starts with a stray byte, so a call that returns without touching it fails
        // the comparison. This matters for the error rows and for empty extradata, which all
        // expect an empty vector.
        Bytes out = {0xAA};
        EXPECT_EQ(ToServiceParamSets(c.codec, c.in.data(), c.in.size(), out), c.rc);
        EXPECT_EQ(out, c.out);
    }
    Bytes out;
    EXPECT_EQ(ToServiceParamSets(kVideoCodecH264, nullptr, 0, out), 0);  // a kind-9 packet of size 0
    // A null pointer passes only together with size 0; with a size it is an error.
    EXPECT_EQ(ToServiceParamSets(kVideoCodecH264, nullptr, 4, out), -1);
}

TEST(NalParameterSets, AnnexBFromEveryForm) {
    Bytes out;
    // The same output vector serves every call in this test, so each comparison also shows that
    // earlier contents are replaced and not appended to.
    ASSERT_EQ(ToAnnexBParamSets(kVideoCodecH264, AvcC(kSps, kPps).data(), AvcC(kSps, kPps).size(), out), 0);
    EXPECT_EQ(out, AnnexB({kSps, kPps}));
    const Bytes pre = Prefixed({kVps, kHSps, kHPps});
    ASSERT_EQ(ToAnnexBParamSets(kVideoCodecHEVC, pre.data(), pre.size(), out), 0);
    EXPECT_EQ(out, AnnexB({kVps, kHSps, kHPps}));
    const Bytes hv = HvcC({{34, kHPps}, {32, kVps}, {33, kHSps}});
    ASSERT_EQ(ToAnnexBParamSets(kVideoCodecHEVC, hv.data(), hv.size(), out), 0);
    EXPECT_EQ(out, AnnexB({kVps, kHSps, kHPps}));  // VPS, SPS, PPS order
    const Bytes ab = AnnexB({kSps, kPps});
    ASSERT_EQ(ToAnnexBParamSets(kVideoCodecH264, ab.data(), ab.size(), out), 0);
    EXPECT_EQ(out, ab);
    EXPECT_EQ(ToAnnexBParamSets(kVideoCodecH264, nullptr, 0, out), 0);
    EXPECT_TRUE(out.empty());
    // The length says 40 while two bytes follow, and the data is neither a record nor a start
    // code, so no form fits.
    const Bytes junk = {0, 0, 0, 40, 0x67, 1};
    EXPECT_EQ(ToAnnexBParamSets(kVideoCodecH264, junk.data(), junk.size(), out), -1);
}

TEST(NalParameterSets, EveryCutOfARealRecordStaysInBounds) {
    // The records the muxers write; every prefix is read without running past it (ASan) and the
    // views returned lie inside the prefix.
    struct Case {
        mivora::test::VideoCodec video;
        int32_t codec;
    };
    for (const Case& c : {Case{mivora::test::VideoCodec::H264, kVideoCodecH264},
                          Case{mivora::test::VideoCodec::HEVC, kVideoCodecHEVC}}) {
        mivora::test::MediaRecipe recipe;
        recipe.seconds = 0.2;
        recipe.video = c.video;
        recipe.audio = mivora::test::AudioCodec::None;
        AVFormatContext* fmt = nullptr;
        ASSERT_GE(avformat_open_input(&fmt, mivora::test::makeMedia(recipe).c_str(), nullptr, nullptr), 0);
        ASSERT_GE(avformat_find_stream_info(fmt, nullptr), 0);
        const AVCodecParameters* par = fmt->streams[0]->codecpar;
        // The bytes are copied before the input is closed, because closing frees the codec
        // parameters and their extradata.
        const Bytes record(par->extradata, par->extradata + par->extradata_size);
        avformat_close_input(&fmt);

        Bytes out;
        ASSERT_EQ(ToServiceParamSets(c.codec, record.data(), record.size(), out), 0);
        std::vector<NalUnit> units;
        ASSERT_TRUE(SplitLengthPrefixed(out.data(), out.size(), units));
        // H.264 yields SPS and PPS; HEVC yields VPS, SPS and PPS.
        EXPECT_EQ(units.size(), c.codec == kVideoCodecH264 ? 2u : 3u);
        for (size_t n = 0; n < record.size(); ++n) {
            SCOPED_TRACE(n);
            // A separate copy of n bytes, not a shorter length passed with the full record: a read
            // past n then leaves the allocation instead of quietly finding the rest of the record.
            Bytes cut(record.begin(), record.begin() + long(n));
            std::vector<NalUnit> vps, sps, pps;
            const bool ok = c.codec == kVideoCodecH264 ? ParseAvcC(cut.data(), cut.size(), sps, pps)
                                                       : ParseHvcC(cut.data(), cut.size(), vps, sps, pps);
            // The views are checked even when the parse failed, since units found before the
            // failure may already be in the lists. For H.264 the VPS list stays empty, as
            // ParseAvcC is not given it.
            for (const auto* list : {&vps, &sps, &pps})
                for (const NalUnit& u : *list) {
                    EXPECT_GE(u.data, cut.data());
                    EXPECT_LE(u.data + u.size, cut.data() + cut.size());
                }
            if (!ok && n > 0) {  // (n == 0 is an empty extradata: no sets, no error)
                EXPECT_EQ(ToServiceParamSets(c.codec, cut.data(), cut.size(), out), -1);
            }
        }
    }
}

TEST(NalParameterSets, SplittingChecksEveryLength) {
    std::vector<NalUnit> units;
    const Bytes good = Prefixed({{1, 2}, {3}});
    ASSERT_TRUE(SplitLengthPrefixed(good.data(), good.size(), units));
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[1].size, 1u);
    // In order: a length of 3 with two bytes left, a zero length, too few bytes for a length, a
    // stray byte after a full unit, and a length of 0xFFFFFFFF. In 32-bit arithmetic 4 +
    // 0xFFFFFFFF wraps to 3, which would seem to fit the five bytes.
    for (const Bytes& bad : {Bytes{0, 0, 0, 3, 1, 2}, Bytes{0, 0, 0, 0}, Bytes{0, 0, 1}, Bytes{0, 0, 0, 1, 5, 0},
                             Bytes{0xFF, 0xFF, 0xFF, 0xFF, 1}}) {
        EXPECT_FALSE(SplitLengthPrefixed(bad.data(), bad.size(), units));
    }
    EXPECT_FALSE(SplitLengthPrefixed(nullptr, 0, units));

    // Annex B: both start-code lengths; trailing zero bytes belong to no unit.
    const Bytes ab = {0, 0, 0, 1, 0x67, 5, 0, 0, 0, 1, 0x68, 0, 0, 1, 0x65, 9, 0, 0};
    ASSERT_TRUE(SplitAnnexB(ab.data(), ab.size(), units));
    ASSERT_EQ(units.size(), 3u);
    // The units are 67 05, 68 and 65 09. The first zero of the second 4-byte code is not counted
    // into the first unit, which would otherwise have size 3.
    EXPECT_EQ(units[0].size, 2u);
    EXPECT_EQ(units[1].size, 1u);
    EXPECT_EQ(units[2].size, 2u);
    // The second length in this data reads 0 0 0 1, the same as a start code, at offset 6. The
    // split still refuses it, so a start code further in does not make the data Annex B.
    EXPECT_FALSE(SplitAnnexB(good.data(), good.size(), units));
    const Bytes onlyCode = {0, 0, 1};
    ASSERT_TRUE(SplitAnnexB(onlyCode.data(), onlyCode.size(), units));
    EXPECT_TRUE(units.empty());
    EXPECT_TRUE(StartsWithStartCode(ab.data(), ab.size()));
    // Three bytes that are only a start code do not count here, although SplitAnnexB accepts them
    // and gives no units.
    EXPECT_FALSE(StartsWithStartCode(onlyCode.data(), onlyCode.size()));
}

}  // namespace

// Set-up data is told apart as FFmpeg's decoders tell it: a record unless it begins with a start
// code's zeros, whatever version it states.
TEST(AnnexBWalker, SetUpDataIsARecordUnlessItBeginsWithAStartCode) {
    using Bytes = std::vector<uint8_t>;
    // The version byte does not decide: 0 1 0x60 0 is a record that states version 0, and 0 0 2 0
    // is one because its two zeros are not followed by a start code's 1.
    const std::pair<Bytes, bool> cases[] = {
        {{0, 0, 0, 1, 0x67}, false}, {{0, 0, 1, 0x67, 0x64}, false}, {{0, 0, 0, 0, 1}, false},
        {{1, 0x64, 0, 0x1f}, true},  {{0, 1, 0x60, 0}, true},       {{0, 0, 2, 0}, true},
        {{1, 0x64, 0}, false},  // too short to be either
    };
    for (const auto& [bytes, record] : cases)
        EXPECT_EQ(platform::av::IsConfigurationRecord(bytes.data(), bytes.size()), record) << testing::PrintToString(bytes);
    EXPECT_FALSE(platform::av::IsConfigurationRecord(nullptr, 8));
}

TEST(AnnexBWalker, FindsUnitsBehindEitherStartCodeAndTrimsTheirZeros) {
    using Bytes = std::vector<uint8_t>;
    struct Case {
        const char* name;
        Bytes stream;
        std::vector<Bytes> units;
        bool hasStartCode;
    };
    // In the trailing-zeros row the single zero between the first two codes belongs to the second
    // code, so nothing is left for a unit there, and 0x41 loses the zeros behind it. Unlike
    // SplitAnnexB, this walk accepts bytes before the first start code and skips them.
    const Case cases[] = {
        {"4-byte then 3-byte codes", {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68, 0xBB}, {{0x67, 0xAA}, {0x68, 0xBB}}, true},
        {"leading bytes are no unit", {9, 9, 0, 0, 1, 0x65, 1}, {{0x65, 1}}, true},
        {"trailing zeros and empty units dropped", {0, 0, 1, 0, 0, 0, 1, 0x41, 0, 0}, {{0x41}}, true},
        {"a 01 that is not behind two zeros", {0, 0, 1, 0x65, 0, 1, 0, 2}, {{0x65, 0, 1, 0, 2}}, true},
        {"code at the very end", {0, 0, 1, 0x09, 0, 0, 1}, {{0x09}}, true},
        {"no start code", {0, 1, 0, 1, 2, 3}, {}, false},
        {"empty", {}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> seen;
        // This callback returns nothing and the walk runs to the end; the one further down returns
        // a bool that can end it.
        const bool found = platform::av::ForEachAnnexBUnit(c.stream.data(), c.stream.size(), [&](const uint8_t* p, size_t n) {
            seen.emplace_back(p, p + n);
        });
        EXPECT_EQ(found, c.hasStartCode);
        EXPECT_EQ(seen, c.units);
    }
    // Returning false stops the walk.
    const Bytes three = {0, 0, 1, 0x67, 0, 0, 1, 0x68, 0, 0, 1, 0x65};
    int calls = 0;
    platform::av::ForEachAnnexBUnit(three.data(), three.size(), [&](const uint8_t* p, size_t) {
        ++calls;
        return p[0] != 0x68;
    });
    // The callback returns false at 0x68, the second unit, so 0x65 is not visited.
    EXPECT_EQ(calls, 2);
}
