// SpsParser: picture sizes of real encoder output (avcC and Annex B), hand-built parameter sets
// for the cases encoders rarely produce, and malformed records that must fail without reading
// past the bytes given.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "ffcommon/SpsParser.h"
#include "muxer/FileParser.h"
#include "support/MediaFixtures.h"
#include "support/MediaProbe.h"

namespace mivora::test {
namespace {

using Wk::ffcommon::SpsParser;
using Bytes = std::vector<uint8_t>;

// MSB-first writer of the fields of an SPS.
class BitWriter {
public:
    // Writes the low n bits of v, highest first. With n = 0 the loop does not run, which ue relies
    // on when it codes 0 and has no leading zeros to write.
    void bits(unsigned n, uint64_t v) {
        for (unsigned i = n; i-- > 0;) bit((v >> i) & 1);
    }
    void bit(unsigned b) {
        // A new zero byte is added only when the previous one is full, so just the 1 bits have to
        // be set. Bit position 0 maps to 0x80 and position 7 to 0x01.
        if (pos_ % 8 == 0) out_.push_back(0);
        if (b) out_.back() |= static_cast<uint8_t>(0x80u >> (pos_ % 8));
        ++pos_;
    }
    // Exp-Golomb code: v + 1 in binary, behind as many zeros as it has bits after its first. For v
    // = 19, x is 20, or 10100, so len is 4 and the output is 0000 10100.
    void ue(uint64_t v) {
        const uint64_t x = v + 1;
        unsigned len = 0;
        while ((x >> len) > 1) ++len;
        bits(len, 0);
        bits(len + 1, x);
    }
    // Signed values map to unsigned codes in the order 0, 1, -1, 2, -2: positive v becomes 2v - 1,
    // the others -2v. So -1 is written as 2 and 2 as 3.
    void se(int64_t v) { ue(v > 0 ? 2 * static_cast<uint64_t>(v) - 1 : 2 * static_cast<uint64_t>(-v)); }
    // rbsp_trailing_bits
    Bytes finish() {
        // The stop bit is written even on a byte boundary, where it adds a whole 0x80 byte. Call
        // finish once and last, because a second call would append another stop bit.
        bit(1);
        while (pos_ % 8) bit(0);
        return out_;
    }

private:
    Bytes out_;
    // Counts bits, not bytes; out_ holds this number divided by eight, rounded up.
    size_t pos_ = 0;
};

// The defaults describe a valid 320x240 picture: 20 by 15 macroblocks, frame coding, no cropping.
// A test changes just the fields it is about. Sizes are 64-bit and nothing is range-checked, so
// values the parser has to refuse can be written too.
struct SpsFields {
    unsigned profile = 66;
    unsigned spsId = 0;
    unsigned chromaFormat = 1;  // written for the high profiles only
    bool scalingLists = false;
    unsigned log2MaxFrameNumMinus4 = 0;
    unsigned pocType = 2;
    unsigned pocCycle = 0;
    unsigned refFrames = 1;
    uint64_t mbWidthMinus1 = 19;
    uint64_t mapHeightMinus1 = 14;
    bool frameMbsOnly = true;
    bool crop = false;
    unsigned cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
};

// The RBSP of an SPS with these fields.
Bytes buildRbsp(const SpsFields& f) {
    // The writes follow the syntax order of the standard. No field carries a tag, so adding,
    // dropping or swapping one shifts the meaning of every bit after it.
    BitWriter w;
    w.bits(8, f.profile);
    w.bits(8, 0xC0);  // constraint_set0 and 1
    w.bits(8, 31);
    w.ue(f.spsId);
    // chromaFormat and scalingLists take effect only with profile 100; with any other profile they
    // are not written.
    if (f.profile == 100) {
        w.ue(f.chromaFormat);
        if (f.chromaFormat == 3) w.bit(0);
        w.ue(0);
        w.ue(0);
        w.bit(0);
        w.bit(f.scalingLists);
        if (f.scalingLists) {
            // Six 4x4 lists and two 8x8 lists is the count for chroma formats other than 3. Format
            // 3 calls for twelve, so scalingLists should not be combined with it here.
            for (int i = 0; i < 8; ++i) {
                w.bit(1);  // list present: deltas of a flat list, then one that stops early
                const int n = i < 6 ? 16 : 64;
                // Deltas add to a running value that starts at 8: the first delta of 8 gives 16
                // and the zeros after it keep 16, which is a flat list.
                for (int j = 0; j < n; ++j) w.se(j == 0 ? 8 : 0);
            }
        }
    }
    w.ue(f.log2MaxFrameNumMinus4);
    w.ue(f.pocType);
    if (f.pocType == 0) w.ue(2);
    if (f.pocType == 1) {
        w.bit(0);
        w.se(-1);
        w.se(2);
        w.ue(f.pocCycle);
        // The offsets count up from -3. With a cycle of 5 they are -3, -2, -1, 0 and 1.
        for (unsigned i = 0; i < f.pocCycle; ++i) w.se(static_cast<int64_t>(i) - 3);
    }
    w.ue(f.refFrames);
    w.bit(0);
    w.ue(f.mbWidthMinus1);
    w.ue(f.mapHeightMinus1);
    w.bit(f.frameMbsOnly);
    // This flag exists in the syntax only when field coding is allowed, so the condition must stay
    // tied to the bit written just before.
    if (!f.frameMbsOnly) w.bit(0);
    w.bit(1);
    w.bit(f.crop);
    if (f.crop) {
        w.ue(f.cropLeft);
        w.ue(f.cropRight);
        w.ue(f.cropTop);
        w.ue(f.cropBottom);
    }
    w.bit(0);  // no VUI
    return w.finish();
}

// Inserts emulation-prevention bytes.
Bytes escape(const Bytes& rbsp) {
    Bytes out;
    int zeros = 0;
    for (uint8_t b : rbsp) {
        // A byte of 0 to 3 after two zeros would look like a start code or an escape. The count
        // restarts after the inserted 3, and the byte itself is then counted: five zeros become 00
        // 00 03 00 00 03 00.
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

// The header byte is added outside the escaping, so the result is one byte longer than the RBSP
// plus any inserted bytes. RemovesEmulationPreventionBytes uses that difference to detect an
// escape.
Bytes spsNal(const Bytes& rbsp) {
    Bytes nal{0x67};
    const Bytes body = escape(rbsp);
    nal.insert(nal.end(), body.begin(), body.end());
    return nal;
}

Bytes annexB(const Bytes& nal) {
    Bytes out{0, 0, 0, 1};
    out.insert(out.end(), nal.begin(), nal.end());
    out.insert(out.end(), {0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80});  // a PPS after it
    return out;
}

// The SPS count is at offset 5, its length at 6 and 7, and the SPS itself starts at 8. The
// malformed-record tests patch these offsets by number, so the layout must not move.
Bytes avcc(const Bytes& nal) {
    Bytes out{1, nal.size() > 1 ? nal[1] : uint8_t(0), 0, 31, 0xFF, 0xE1,
              static_cast<uint8_t>(nal.size() >> 8), static_cast<uint8_t>(nal.size())};
    out.insert(out.end(), nal.begin(), nal.end());
    out.insert(out.end(), {1, 0, 4, 0x68, 0xCE, 0x3C, 0x80});
    return out;
}

// avcC extradata -> Annex B SPS + PPS.
Bytes avccToAnnexB(const Bytes& a) {
    Bytes out;
    // Offset 5 is the SPS count. The first pass reads it from the low five bits, the second takes
    // the PPS count from a whole byte. Lengths are used as written, so the input must be a
    // complete record; bytes after the PPS list are left out.
    size_t pos = 5;
    for (int set = 0; set < 2 && pos < a.size(); ++set) {
        const int count = set == 0 ? (a[pos] & 0x1F) : a[pos];
        ++pos;
        for (int i = 0; i < count; ++i) {
            const size_t len = (size_t(a[pos]) << 8) | a[pos + 1];
            pos += 2;
            out.insert(out.end(), {0, 0, 0, 1});
            out.insert(out.end(), a.begin() + pos, a.begin() + pos + len);
            pos += len;
        }
    }
    return out;
}

// ---- real encoder output ------------------------------------------------------------------------

struct RealCase {
    int width;
    int height;
    const char* profile;
    int profileIdc;
    const char* pixFmt = "";
};

// GoogleTest finds this through argument-dependent lookup and prints a parameter as, say, 330x186
// high instead of as raw bytes.
void PrintTo(const RealCase& c, std::ostream* os) { *os << c.width << "x" << c.height << " " << c.profile; }

class SpsOfRealFiles : public ::testing::TestWithParam<RealCase> {};

TEST_P(SpsOfRealFiles, GivesTheSizeTheContainerStates) {
    const RealCase& c = GetParam();
    MediaRecipe s;
    s.seconds = 0.2;
    s.width = c.width;
    s.height = c.height;
    s.profile = c.profile;
    s.pixFmt = c.pixFmt;
    s.audio = AudioCodec::None;
    const auto file = makeMedia(s);
    Wk::muxer::FileParser p;
    ASSERT_EQ(p.init(file.string()), 0);
    const Bytes extra = p.videoExtradata();
    ASSERT_GE(extra.size(), 8u);
    ASSERT_EQ(extra[0], 1);  // avcC

    SpsParser sps;
    ASSERT_EQ(sps.parse(extra.data(), extra.size()), 0);
    EXPECT_EQ(sps.width(), c.width);
    EXPECT_EQ(sps.height(), c.height);
    EXPECT_EQ(static_cast<int>(sps.sps().profileIdc), c.profileIdc);

    // The same sets, rewritten with start codes, have to give the same size.
    const Bytes b = avccToAnnexB(extra);
    SpsParser fromAnnexB;
    ASSERT_EQ(fromAnnexB.parse(b.data(), b.size()), 0);
    EXPECT_EQ(fromAnnexB.width(), c.width);
    EXPECT_EQ(fromAnnexB.height(), c.height);
}

// Coded sizes are multiples of 16, so some of these need cropping: 1080 is coded as 1088 less 8
// lines, and 330x186 as 336x192 less 6 columns and 6 lines. The 4:4:4 case uses a profile that
// also carries the chroma format field.
INSTANTIATE_TEST_SUITE_P(Sizes, SpsOfRealFiles,
                         ::testing::Values(RealCase{320, 240, "high", 100}, RealCase{1280, 720, "baseline", 66},
                                           RealCase{1920, 1080, "main", 77}, RealCase{330, 186, "high", 100},
                                           RealCase{176, 144, "high444", 244, "yuv444p"}));

// ---- hand-built parameter sets ------------------------------------------------------------------

TEST(SpsParser, ReadsAnnexBAndAvcCAlike) {
    SpsFields f;
    f.mbWidthMinus1 = 79;    // 1280
    f.mapHeightMinus1 = 44;  // 720
    f.crop = true;           // cropping present, bottom 0
    const Bytes nal = spsNal(buildRbsp(f));
    for (const Bytes& record : {annexB(nal), avcc(nal)}) {
        SpsParser p;
        ASSERT_EQ(p.parse(record.data(), record.size()), 0);
        EXPECT_EQ(p.width(), 1280);
        EXPECT_EQ(p.height(), 720);
        // The record holds 0xC0, with both flags at the top of the byte; the parser keeps them in
        // the low bits.
        EXPECT_EQ(p.sps().constraintFlags, 0x3u);  // set0 and set1
    }
}

TEST(SpsParser, InterlacedHeightCountsFieldPairs) {
    SpsFields f;
    f.frameMbsOnly = false;
    // 17 map units of 16 lines, doubled for the two fields, give 544.
    f.mapHeightMinus1 = 16;  // 17 map units
    const Bytes r = avcc(spsNal(buildRbsp(f)));
    SpsParser p;
    ASSERT_EQ(p.parse(r.data(), r.size()), 0);
    EXPECT_EQ(p.height(), 544);
    EXPECT_FALSE(p.sps().frameMbsOnly);

    f.crop = true;
    f.cropBottom = 4;  // 4 x 2 (4:2:0) x 2 (fields) = 16 lines
    const Bytes cropped = avcc(spsNal(buildRbsp(f)));
    // The same parser object is used again, so this also shows that a second parse replaces the
    // first result: 544 - 16 = 528.
    ASSERT_EQ(p.parse(cropped.data(), cropped.size()), 0);
    EXPECT_EQ(p.height(), 528);
}

TEST(SpsParser, ReadsPastScalingListsAndPicOrderCycles) {
    SpsFields f;
    f.profile = 100;
    f.scalingLists = true;
    f.pocType = 1;
    f.pocCycle = 5;
    f.crop = true;
    f.cropRight = 4;  // 8 pixels
    const Bytes r = annexB(spsNal(buildRbsp(f)));
    SpsParser p;
    ASSERT_EQ(p.parse(r.data(), r.size()), 0);
    // The crop fields come after the lists and the cycle, so 320 - 8 = 312 comes out only if every
    // earlier field was read with its exact number of bits.
    EXPECT_EQ(p.width(), 312);
    EXPECT_EQ(p.height(), 240);
    EXPECT_EQ(p.sps().pocCycleLength, 5u);
    EXPECT_EQ(p.sps().offsetForRefFrame[4], 1);
    EXPECT_EQ(p.sps().scalingMatrix4x4[0][0], 16);  // the tables stay flat
}

TEST(SpsParser, RemovesEmulationPreventionBytes) {
    // Long runs of zero bits in the size codes; pick a width whose record needs escaping.
    SpsFields f;
    f.mapHeightMinus1 = 4095;
    Bytes rbsp, nal;
    // Stops at the first width whose NAL is longer than the RBSP plus its header byte. The field
    // keeps that width after the loop, and the expected size below is computed from it.
    for (f.mbWidthMinus1 = 4000; f.mbWidthMinus1 < 4400; ++f.mbWidthMinus1) {
        rbsp = buildRbsp(f);
        nal = spsNal(rbsp);
        if (nal.size() > rbsp.size() + 1) break;
    }
    ASSERT_GT(nal.size(), rbsp.size() + 1) << "no record carries an emulation-prevention byte";
    const Bytes r = avcc(nal);
    SpsParser p;
    ASSERT_EQ(p.parse(r.data(), r.size()), 0);
    EXPECT_EQ(p.width(), static_cast<int32_t>(16 * (f.mbWidthMinus1 + 1)));
    EXPECT_EQ(p.height(), 16 * 4096);
}

// ---- malformed records --------------------------------------------------------------------------

TEST(SpsParser, RefusesValuesOutsideTheStandard) {
    struct Case {
        const char* name;
        SpsFields fields;
    };
    std::vector<Case> cases;
    // Every case starts from fresh defaults, so the one change is the only reason for a refusal.
    auto add = [&](const char* name, auto change) {
        SpsFields f;
        change(f);
        cases.push_back({name, f});
    };
    add("sps id 32", [](SpsFields& f) { f.spsId = 32; });
    add("chroma format 4", [](SpsFields& f) { f.profile = 100; f.chromaFormat = 4; });
    // 13 + 4 = 17, one more than the largest exponent allowed.
    add("log2 max frame num 17", [](SpsFields& f) { f.log2MaxFrameNumMinus4 = 13; });
    add("poc type 3", [](SpsFields& f) { f.pocType = 3; });
    add("poc cycle 256", [](SpsFields& f) { f.pocType = 1; f.pocCycle = 256; });
    add("17 reference frames", [](SpsFields& f) { f.refFrames = 17; });
    // 0x7FFFFFF macroblocks are 0x7FFFFFF0 pixels, which still fits a signed 32-bit integer, so a
    // check for overflow alone would let it through.
    add("width 0x7FFFFFF macroblocks", [](SpsFields& f) { f.mbWidthMinus1 = 0x7FFFFFE; });
    // Offsets count 2 pixels each in 4:2:0: (80 + 80) x 2 = 320 is the whole width and leaves
    // nothing. The next case does the same to the height with 120 x 2 = 240.
    add("crop wider than the picture", [](SpsFields& f) { f.crop = true; f.cropLeft = 80; f.cropRight = 80; });
    add("crop taller than the picture", [](SpsFields& f) { f.crop = true; f.cropTop = 120; });
    add("crop offset overflow", [](SpsFields& f) { f.crop = true; f.cropLeft = 0x10000000; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes r = avcc(spsNal(buildRbsp(c.fields)));
        SpsParser p;
        EXPECT_EQ(p.parse(r.data(), r.size()), -1);
        EXPECT_EQ(p.width(), 0);
    }
}

TEST(SpsParser, MalformedRecordsFailWithoutReadingPastThem) {
    SpsFields f;
    const Bytes nal = spsNal(buildRbsp(f));
    const Bytes good = avcc(nal);
    // Patches by offset: 0xE0 at 5 states no SPS, 0x40 at 6 makes the length at least 16384, and
    // 0x68 at 8 turns the header into that of a PPS. The Golomb row ends in 64 zero bits, so its
    // code never reaches the 1 that ends the leading zeros.
    std::vector<std::pair<const char*, Bytes>> cases = {
        {"empty", {}},
        {"avcC header only", Bytes(good.begin(), good.begin() + 6)},
        {"no SPS in the list", [&] { Bytes b = good; b[5] = 0xE0; return b; }()},
        {"SPS length past the end", [&] { Bytes b = good; b[6] = 0x40; return b; }()},
        {"SPS length 0", [&] { Bytes b = good; b[6] = 0; b[7] = 0; return b; }()},
        {"not an SPS", [&] { Bytes b = good; b[8] = 0x68; return b; }()},
        {"start code only", {0, 0, 0, 1}},
        {"Annex B without SPS", {0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80}},
        {"golomb code over 32 bits", {0, 0, 0, 1, 0x67, 66, 0, 31, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    // Every cut of a good record.
    for (size_t n = 0; n < good.size(); ++n) cases.push_back({"cut", Bytes(good.begin(), good.begin() + n)});
    for (auto& [name, bytes] : cases) {
        SCOPED_TRACE(std::string(name) + " " + std::to_string(bytes.size()));
        // Exactly the bytes, on the heap, so a read past them is caught by the sanitizer.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() ? bytes.size() : 1]);
        std::copy(bytes.begin(), bytes.end(), exact.get());
        SpsParser p;
        const int rv = p.parse(bytes.empty() ? nullptr : exact.get(), bytes.size());
        if (std::string(name) == "cut" && bytes.size() == good.size()) continue;
        // The SPS ends at 8 + nal.size(). A shorter cut has lost part of it and must fail; a
        // longer one has lost only bytes of the PPS part, so its result is left open.
        if (std::string(name) != "cut" || bytes.size() < 8 + nal.size()) {
            EXPECT_EQ(rv, -1);
        }
    }
    SpsParser p;
    EXPECT_EQ(p.parse(nullptr, 100), -1);
}

TEST(SpsParser, RandomBytesNeverCrash) {
    // The fixed seed gives the same inputs on every run, so a failure can be repeated.
    std::mt19937 rng(12345);
    for (int i = 0; i < 3000; ++i) {
        const size_t n = rng() % 64;
        std::unique_ptr<uint8_t[]> buf(new uint8_t[n ? n : 1]);
        for (size_t j = 0; j < n; ++j) buf[j] = static_cast<uint8_t>(rng());
        // A third of the inputs gets avcC framing whose SPS length, n - 8, reaches exactly to the
        // end, and another third gets a start code and SPS header. Without these, most random
        // input would be turned away before any field is read. The rest stays random.
        if (n > 8 && (i % 3) == 0) {  // well-formed avcC framing around random payloads
            buf[0] = 1;
            buf[5] = 0xE1;
            buf[6] = 0;
            buf[7] = static_cast<uint8_t>(n - 8);
            buf[8] = 0x67;
        } else if (n > 5 && (i % 3) == 1) {
            buf[0] = buf[1] = buf[2] = 0;
            buf[3] = 1;
            buf[4] = 0x67;
        }
        SpsParser p;
        const int rv = p.parse(buf.get(), n);
        // Random bits may form a valid SPS, so success is allowed, but then the size must be
        // positive.
        if (rv == 0) {
            EXPECT_GT(p.width(), 0);
            EXPECT_GT(p.height(), 0);
        }
    }
}

}  // namespace
}  // namespace mivora::test
