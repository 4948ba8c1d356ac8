// The fixture makers and the independent readers, checked against each other: every kind of file
// the test suites rely on is made here and read back with ffprobe.

#include "support/MediaFixtures.h"
#include "support/MediaProbe.h"
#include "support/Process.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

#include <sys/stat.h>

namespace mivora::test {
namespace {

namespace fs = std::filesystem;

constexpr double kSecondsTolerance = 0.1;  // AAC priming, MP3 padding, AMR duration estimate

// A file that cannot be opened gives an empty vector, not an error, so callers check the size or
// compare the contents.
std::vector<unsigned char> bytesOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream closes at the end of the statement, so the bytes are written out before the
// caller opens the file again.
void writeBytes(const fs::path& p, const std::vector<unsigned char>& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                            static_cast<std::streamsize>(b.size()));
}

// ---- every kind of file, made and read back --------------------------------------------------

struct Expect {
    bool probes = true;          // false: ffprobe must reject the file
    std::string format{};          // substring of format_name
    std::string majorBrand{};      // prefix of the major_brand tag
    // -1 leaves streams, fps, the frame counts and seconds unchecked. width and height are
    // compared whenever video is named, and sampleRate and channels whenever audio is, so a row
    // that names a codec must give them as well.
    int streams = -1;
    std::string video{};           // codec name; empty: no video stream
    std::string profile{};
    int width = -1;
    int height = -1;
    std::string pixFmt{};
    int fps = -1;
    std::int64_t videoFrames = -1;
    // Compared for each row with a video stream; leaving it at 0 demands an unrotated picture.
    int rotation = 0;
    std::string audio{};           // codec name; empty: no audio stream
    int sampleRate = -1;
    int channels = -1;
    std::int64_t audioFrames = -1;
    double seconds = -1;
    // Three states: unset skips the box check, true wants moov before mdat, false wants it after.
    std::optional<bool> moovFirst{};  // ISO-BMFF: moov before mdat
    std::string encoder{};            // skip when ffmpeg lacks this encoder
};

// One table row. The name becomes part of the test's name, so it must be unique and made of
// letters, digits and underscores.
struct Kind {
    const char* name;
    // The directory is the running test's scratch space, for rows that write a file of their own;
    // the rows that return a maker's path directly ignore it.
    std::function<fs::path(const TempDir&)> make;
    Expect expect;
};

// Wraps a recipe so that makeMedia() runs inside the test and not while the table is initialised.
// The recipe is captured by value because the parameter is gone by then.
std::function<fs::path(const TempDir&)> media(MediaRecipe recipe) {
    return [recipe](const TempDir&) { return makeMedia(recipe); };
}

// These recipes stand before kKinds because objects in one source file are initialised in order.
// They are shared so that the damaged copies start from the same kind of file that an intact test
// uses.
const MediaRecipe kH264Mp4{.profile = "high", .bFrames = 2, .gop = 10};
const MediaRecipe kH264Faststart{.profile = "high", .bFrames = 2, .gop = 10, .faststart = true};
const MediaRecipe kWav{.seconds = 1.5, .video = VideoCodec::None, .audio = AudioCodec::PCM,
                     .sampleRate = 22050, .channels = 2, .container = Container::WAV};

// Designated initialisers must follow the order in which Expect and MediaRecipe declare their
// fields; fields left out keep the defaults there.
const Kind kKinds[] = {
    {"h264_high_aac_mp4", media(kH264Mp4),
     {.format = "mp4", .majorBrand = "isom", .streams = 2, .video = "h264", .profile = "High",
      .width = 320, .height = 240, .pixFmt = "yuv420p", .fps = 30, .videoFrames = 30,
      .audio = "aac", .sampleRate = 44100, .channels = 1, .seconds = 1.0, .moovFirst = false}},
    {"h264_baseline_pcm_mov_rotated_90",
     media({.profile = "baseline", .bFrames = 0, .audio = AudioCodec::PCM, .sampleRate = 48000,
            .channels = 2, .container = Container::MOV, .rotation = 90}),
     {.format = "mov", .majorBrand = "qt", .streams = 2, .video = "h264",
      .profile = "Constrained Baseline", .width = 320, .height = 240, .fps = 30,
      .videoFrames = 30, .rotation = 90, .audio = "pcm_s16le", .sampleRate = 48000,
      .channels = 2, .seconds = 1.0, .moovFirst = false}},
    {"hevc_video_only_mp4_rotated_270_faststart",
     media({.video = VideoCodec::HEVC, .profile = "main", .audio = AudioCodec::None,
            .rotation = 270, .faststart = true}),
     {.format = "mp4", .streams = 1, .video = "hevc", .profile = "Main", .width = 320,
      .height = 240, .pixFmt = "yuv420p", .fps = 30, .videoFrames = 30, .rotation = 270,
      .seconds = 1.0, .moovFirst = true, .encoder = "libx265"}},
    {"mpeg4_mp3_mp4_faststart",
     media({.video = VideoCodec::MPEG4, .audio = AudioCodec::MP3, .faststart = true}),
     {.format = "mp4", .streams = 2, .video = "mpeg4", .profile = "Simple Profile", .width = 320,
      .height = 240, .fps = 30, .videoFrames = 30, .audio = "mp3", .sampleRate = 44100,
      .channels = 1, .seconds = 1.0, .moovFirst = true}},
    {"h263_aac_3gp",
     media({.video = VideoCodec::H263, .width = 176, .height = 144, .fps = 15,
            .sampleRate = 8000, .container = Container::ThreeGP}),
     {.format = "3gp", .majorBrand = "3g", .streams = 2, .video = "h263", .width = 176,
      .height = 144, .fps = 15, .videoFrames = 15, .audio = "aac", .sampleRate = 8000,
      .channels = 1, .seconds = 1.0, .moovFirst = false}},
    {"mjpeg_pcm_mov_2s",
     media({.seconds = 2, .video = VideoCodec::MJPEG, .fps = 25, .audio = AudioCodec::PCM,
            .container = Container::MOV}),
     {.format = "mov", .streams = 2, .video = "mjpeg", .width = 320, .height = 240,
      .pixFmt = "yuvj420p", .fps = 25, .videoFrames = 50, .audio = "pcm_s16le",
      .sampleRate = 44100, .channels = 1, .seconds = 2.0}},
    {"png_video_only_mov",
     media({.video = VideoCodec::PNG, .width = 160, .height = 120, .fps = 10,
            .audio = AudioCodec::None, .container = Container::MOV}),
     {.format = "mov", .streams = 1, .video = "png", .width = 160, .height = 120,
      .pixFmt = "rgb24", .fps = 10, .videoFrames = 10, .seconds = 1.0}},
    {"aac_audio_only_m4a_faststart",
     media({.video = VideoCodec::None, .container = Container::M4A, .faststart = true}),
     {.format = "m4a", .majorBrand = "M4A ", .streams = 1, .audio = "aac", .sampleRate = 44100,
      .channels = 1, .seconds = 1.0, .moovFirst = true}},
    {"mp3_audio_only",
     media({.video = VideoCodec::None, .audio = AudioCodec::MP3, .channels = 2,
            .container = Container::MP3}),
     {.format = "mp3", .streams = 1, .audio = "mp3", .sampleRate = 44100, .channels = 2,
      .seconds = 1.0}},
    {"pcm_wav", media(kWav),
     {.format = "wav", .streams = 1, .audio = "pcm_s16le", .sampleRate = 22050, .channels = 2,
      .seconds = 1.5}},
    {"amr_nb_12k2", [](const TempDir&) { return makeAmrNb(50, 7); },
     {.format = "amr", .streams = 1, .audio = "amr_nb", .sampleRate = 8000, .channels = 1,
      .audioFrames = 50, .seconds = 1.0}},
    {"still_png_solid",
     [](const TempDir&) { return makeStillPng({.width = 64, .height = 48, .rgb = 0x336699}); },
     {.format = "png", .streams = 1, .video = "png", .width = 64, .height = 48,
      .pixFmt = "rgb24", .videoFrames = 1}},
    {"png_sequence",
     [](const TempDir&) {
         // This row returns a name pattern for ffprobe, not the path of an existing file. That is
         // why the test checks that the parent directory exists and not the file itself.
         return pngSequencePattern(makePngSequence({.width = 64, .height = 48}, 5));
     },
     {.format = "image2", .streams = 1, .video = "png", .width = 64, .height = 48,
      .pixFmt = "rgb24", .videoFrames = 5}},
    {"truncated_mp4_without_moov",
     [](const TempDir& t) {
         // Without faststart the moov box follows mdat, so keeping the first half loses the index
         // and ffprobe has nothing to open the file with.
         truncatedCopy(makeMedia(kH264Mp4), t / "cut.mp4", 0.5);
         return t / "cut.mp4";
     },
     {.probes = false}},
    {"truncated_faststart_mp4",
     [](const TempDir& t) {
         // Here moov comes before mdat, so the first 60 percent still holds the index and the
         // streams can be described. The row leaves frame counts and duration unchecked, since
         // media data is gone.
         truncatedCopy(makeMedia(kH264Faststart), t / "cut.mp4", 0.6);
         return t / "cut.mp4";
     },
     {.format = "mp4", .streams = 2, .video = "h264", .width = 320, .height = 240,
      .audio = "aac", .sampleRate = 44100, .channels = 1}},
    {"corrupt_faststart_mp4",
     [](const TempDir& t) {
         // The damage covers the middle third of the file, so the boxes at the front are expected
         // to survive and still describe both streams. Frame counts stay unchecked because the
         // damaged data may not decode.
         corruptCopy(makeMedia(kH264Faststart), t / "bad.mp4", 7);
         return t / "bad.mp4";
     },
     {.format = "mp4", .streams = 2, .video = "h264", .profile = "High", .width = 320,
      .height = 240, .audio = "aac", .sampleRate = 44100, .channels = 1, .moovFirst = true}},
    {"truncated_wav",
     [](const TempDir& t) {
         // Half of 1.5 s of PCM is 0.75 s. At 22050 x 2 channels x 2 bytes = 88200 bytes a second,
         // the few header bytes counted in the cut are far below the tolerance.
         truncatedCopy(makeMedia(kWav), t / "cut.wav", 0.5);
         return t / "cut.wav";
     },
     {.format = "wav", .audio = "pcm_s16le", .sampleRate = 22050, .channels = 2,
      .seconds = 0.75}},
    {"empty_file",
     [](const TempDir& t) {
         writeEmptyFile(t / "empty.mp4");
         return t / "empty.mp4";
     },
     {.probes = false}},
    {"random_bytes",
     [](const TempDir& t) {
         writeRandomFile(t / "noise.mp4", 4096, 1);
         return t / "noise.mp4";
     },
     {.probes = false}},
    {"mp4_without_streams",
     [](const TempDir& t) {
         // This file must open and report no streams. streams = 0 is a real expectation, unlike
         // -1, which would skip the check.
         writeNoStreamsMp4(t / "empty-movie.mp4");
         return t / "empty-movie.mp4";
     },
     {.format = "mp4", .majorBrand = "isom", .streams = 0}},
};

// googletest finds this overload by the argument's type and prints the row's name in messages in
// place of the raw bytes of the struct.
void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

class FixtureKinds : public ::testing::TestWithParam<Kind> {};

// Makes one row's file, has ffprobe describe it and compares what the row states. ASSERT is used
// where a later line dereferences the value, so that a missing stream or tag ends the test and
// does not crash it; the other checks are EXPECT, so one run shows all the differences.
TEST_P(FixtureKinds, MakeAndReadBack) {
    const Expect& e = GetParam().expect;
    // Decided before the file is made, because making it would fail without the encoder and count
    // as an error instead of a skip.
    if (!e.encoder.empty() && !haveEncoder(e.encoder))
        GTEST_SKIP() << "this ffmpeg has no " << e.encoder << " encoder";
    TempDir scratch;
    const fs::path file = GetParam().make(scratch);
    ASSERT_TRUE(fs::exists(file.parent_path()));

    if (!e.probes) {
        // probe() has to throw here. If it returns, ADD_FAILURE records the failure without
        // throwing, so the handler below does not mistake it for the expected error.
        try {
            probe(file);
            ADD_FAILURE() << "ffprobe accepted " << file;
        } catch (const std::runtime_error& err) {
            // The error carries ffprobe's own complaint, which names the file.
            EXPECT_NE(std::string(err.what()).find(file.filename().string() + ":"),
                      std::string::npos) << err.what();
        }
        return;
    }

    // countFrames is requested because the frame checks below read nbReadFrames.
    const ProbeResult r = probe(file, {.countFrames = true});
    // ffprobe names a demuxer by a comma-separated list, and the MP4 family shares one, so "mp4",
    // "mov", "3gp" and "m4a" would all match the same file. The major brand check below is what
    // tells them apart.
    EXPECT_NE(r.format.formatName.find(e.format), std::string::npos) << r.format.formatName;
    if (!e.majorBrand.empty()) {
        const auto brand = r.format.tags.find("major_brand");
        ASSERT_NE(brand, r.format.tags.end());
        // rfind with position 0 tests for a prefix: "qt" matches the space-padded brand, and "3g"
        // matches any 3GPP brand whatever its version digits.
        EXPECT_EQ(brand->second.rfind(e.majorBrand, 0), 0u) << brand->second;
    }
    if (e.streams >= 0) {
        // The number of streams listed and the number the format section states are checked
        // separately, so the two must also agree.
        EXPECT_EQ(static_cast<int>(r.streams.size()), e.streams);
        EXPECT_EQ(r.format.nbStreams, e.streams);
    }
    if (e.seconds >= 0) {
        ASSERT_TRUE(r.format.duration.has_value());
        EXPECT_NEAR(*r.format.duration, e.seconds, kSecondsTolerance);
    }

    const ProbeStream* v = r.video();
    if (e.video.empty()) {
        // An empty codec name means the stream must be absent, so an unexpected cover picture or
        // extra track fails the row. The message guards against null because it is put together
        // only on failure, but v may be null in the expression.
        EXPECT_EQ(v, nullptr) << "unexpected " << (v ? v->codecName : "");
    } else {
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->codecName, e.video);
        if (!e.profile.empty()) {
            EXPECT_EQ(v->profile, e.profile);
        }
        EXPECT_EQ(v->width, e.width);
        EXPECT_EQ(v->height, e.height);
        if (!e.pixFmt.empty()) {
            EXPECT_EQ(v->pixFmt, e.pixFmt);
        }
        if (e.fps > 0) {
            // The average rate is a fraction that depends on the file's timestamps, so it is
            // compared within a small tolerance.
            EXPECT_NEAR(v->avgFrameRate.value(), e.fps, 0.01);
        }
        if (e.videoFrames >= 0) {
            EXPECT_EQ(v->nbReadFrames, e.videoFrames);
        }
        EXPECT_EQ(v->rotation, e.rotation);
    }

    const ProbeStream* a = r.audio();
    if (e.audio.empty()) {
        EXPECT_EQ(a, nullptr) << "unexpected " << (a ? a->codecName : "");
    } else {
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->codecName, e.audio);
        EXPECT_EQ(a->sampleRate, e.sampleRate);
        EXPECT_EQ(a->channels, e.channels);
        if (e.audioFrames >= 0) {
            EXPECT_EQ(a->nbReadFrames, e.audioFrames);
        }
    }

    // Asks whether the optional is set, not what it holds; a row with false still gets the check.
    if (e.moovFirst) {
        const std::vector<std::string> boxes = topLevelBoxes(file);
        const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
        const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.front(), "ftyp");
        ASSERT_NE(moov, boxes.end());
        ASSERT_NE(mdat, boxes.end());
        // Compares positions in the vector. The assertions above are needed first, since a missing
        // box would be end() and sort after the other one.
        EXPECT_EQ(moov < mdat, *e.moovFirst);
    }
}

// Names each case after its row, so that a single kind can be picked with a test filter such as
// *pcm_wav.
INSTANTIATE_TEST_SUITE_P(All, FixtureKinds, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- encoder settings that must reach the stream ----------------------------------------------

TEST(H264Fixture, BFramesAndGopReachTheStream) {
    struct Row { int bFrames; int gop; };
    for (const Row row : {Row{0, 10}, Row{2, 15}}) {
        SCOPED_TRACE("bf=" + std::to_string(row.bFrames) + " gop=" + std::to_string(row.gop));
        // Row{0, 10} has no B-frames and Row{2, 15} has two between references. The recipe's
        // default length and rate give the 30 packets asserted below.
        const ProbeResult r = probe(makeMedia({.bFrames = row.bFrames, .gop = row.gop,
                                               .audio = AudioCodec::None}),
                                    {.packets = true});
        ASSERT_NE(r.video(), nullptr);
        std::vector<ProbePacket> pk = r.packetsOf(r.video()->index);
        ASSERT_EQ(pk.size(), 30u);
        // A B-frame is stored after the later picture it refers to, so decoding and presentation
        // times differ for some packets. Without B-frames both times are equal throughout; a
        // packet lacking both also counts as equal.
        const bool reordered = std::any_of(pk.begin(), pk.end(), [](const ProbePacket& p) {
            return p.pts.value_or(-1) != p.dts.value_or(-1);
        });
        EXPECT_EQ(reordered, row.bFrames > 0);
        EXPECT_EQ(r.video()->hasBFrames > 0, row.bFrames > 0);

        // Packets come in decoding order. Sorting by presentation time makes the index i the
        // number of the picture as shown.
        std::sort(pk.begin(), pk.end(), [](const ProbePacket& x, const ProbePacket& y) {
            return x.pts.value_or(0) < y.pts.value_or(0);
        });
        // Key frames must fall on multiples of the GOP length and nowhere else: 0, 10 and 20 for a
        // GOP of 10, 0 and 15 for a GOP of 15.
        for (size_t i = 0; i < pk.size(); ++i)
            EXPECT_EQ(pk[i].key, i % static_cast<size_t>(row.gop) == 0) << "frame " << i;
    }
}

TEST(AmrNbFixture, EveryModeReadsFrameExact) {
    const int kPayload[8] = {12, 13, 15, 17, 19, 20, 26, 31};  // 4.75 ... 12.2 kbit/s
    constexpr int kFrames = 10;
    TempDir scratch;
    for (int mode = 0; mode < 8; ++mode) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const fs::path file = scratch / ("m" + std::to_string(mode) + ".amr");
        writeAmrNb(file, kFrames, mode);
        // Six bytes of file signature, then a one-byte header before each payload: mode 7 gives 6
        // + 10 * (1 + 31) = 326 bytes.
        EXPECT_EQ(fs::file_size(file), 6u + kFrames * (1u + kPayload[mode]));

        const ProbeResult r = probe(file, {.packets = true, .countFrames = true});
        ASSERT_NE(r.audio(), nullptr);
        EXPECT_EQ(r.audio()->codecName, "amr_nb");
        EXPECT_EQ(r.audio()->sampleRate, 8000);
        EXPECT_EQ(r.audio()->channels, 1);
        EXPECT_EQ(r.audio()->nbReadFrames, kFrames);
        ASSERT_EQ(r.packets.size(), static_cast<size_t>(kFrames));
        double total = 0;
        for (const ProbePacket& p : r.packets) {
            // ffprobe's packet includes the frame's header byte, hence the 1 added to the payload.
            EXPECT_EQ(p.size, 1 + kPayload[mode]);
            total += p.durationTime.value_or(0);
        }
        // The sum of packet durations is exact, unlike the container's estimated duration, so the
        // tolerance can be a microsecond and not kSecondsTolerance.
        EXPECT_NEAR(total, kFrames * kAmrNbFrameMs / 1000.0, 1e-6);
    }
    // The modes run from 0 to 7, so 8 is the first invalid one and must be refused as a bad
    // argument.
    EXPECT_THROW(writeAmrNb(scratch / "bad.amr", 1, 8), std::invalid_argument);
}

// ---- damaged copies --------------------------------------------------------------------------

TEST(DamagedCopies, CutAndCorruptExactlyWhereDocumented) {
    TempDir t;
    const fs::path src = makeMedia(kH264Faststart);
    const std::vector<unsigned char> orig = bytesOf(src);
    const size_t n = orig.size();

    // Two copies with seed 1 must be identical and one with seed 2 must differ, which shows that
    // the damage depends on the seed and is repeatable.
    corruptCopy(src, t / "a", 1);
    corruptCopy(src, t / "b", 1);
    corruptCopy(src, t / "c", 2);
    const auto a = bytesOf(t / "a");
    ASSERT_EQ(a.size(), n);
    EXPECT_EQ(a, bytesOf(t / "b"));
    EXPECT_NE(a, bytesOf(t / "c"));
    for (size_t i = 0; i < n; ++i) {
        // The damaged range starts at n / 3 and ends before n * 2 / 3, in integer arithmetic: for
        // n = 10, bytes 3, 4 and 5.
        const bool middle = i >= n / 3 && i < n * 2 / 3;
        // True for a byte kept inside the range or changed outside it, so each byte of the middle
        // third must really change. The loop stops at the first fault to avoid a message per byte.
        if (middle != (a[i] != orig[i])) {
            ADD_FAILURE() << "byte " << i << " of " << n << (middle ? " kept" : " changed");
            break;
        }
    }

    truncatedCopy(src, t / "quarter", 0.25);
    const auto quarter = bytesOf(t / "quarter");
    // The cut length rounds down to whole bytes, and what is kept must be the beginning of the
    // source.
    EXPECT_EQ(quarter.size(), n / 4);
    EXPECT_TRUE(std::equal(quarter.begin(), quarter.end(), orig.begin()));
    truncatedCopyBytes(src, t / "100", 100);
    EXPECT_EQ(fs::file_size(t / "100"), 100u);
    // Asking for more bytes than the source has copies all of it, without padding.
    truncatedCopyBytes(src, t / "all", n + 10);
    EXPECT_EQ(bytesOf(t / "all"), orig);
    // A fraction above 1 is a caller's mistake and has its own exception type; for a missing
    // source any standard exception will do.
    EXPECT_THROW(truncatedCopy(src, t / "x", 1.5), std::invalid_argument);
    EXPECT_THROW(truncatedCopy(t / "missing", t / "x", 0.5), std::exception);
}

// ---- the box walker on hand-made layouts -----------------------------------------------------

std::vector<unsigned char> box(std::uint32_t size, const char* type, size_t payload) {
    // The size field is written as given and is not derived from the payload, so a row can state a
    // size that is wrong. The real length is 8 + payload bytes.
    std::vector<unsigned char> b;
    // MP4 sizes are big-endian, so the highest byte goes first: 16 becomes 00 00 00 10.
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(size >> s));
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(type[i]));
    b.resize(b.size() + payload, 0xAB);
    return b;
}

std::vector<unsigned char> largeBox(std::uint64_t size, const char* type, size_t payload) {
    // A 32-bit size of 1 announces a 64-bit size after the type, making the header 16 bytes: size
    // 40 fits a payload of 24.
    std::vector<unsigned char> b = box(1, type, 0);
    for (int s = 56; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(size >> s));
    b.resize(b.size() + payload, 0xCD);
    return b;
}

std::vector<unsigned char> cat(std::initializer_list<std::vector<unsigned char>> parts) {
    std::vector<unsigned char> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(TopLevelBoxes, WalksEverySizeFormAndRejectsBrokenHeaders) {
    struct Row {
        const char* name;
        std::vector<unsigned char> bytes;
        std::vector<std::string> types;  // empty: must throw
        std::vector<std::uint64_t> sizes;
    };
    // In the good rows, a size of zero means up to the end of the file, so 8 + 20 gives 28. Each
    // bad row breaks one rule: 4 is below the 8-byte header, 12 below the 16-byte one, 100 exceeds
    // the 18 bytes left, 5 bytes are no whole header, and 4 bytes are no whole 64-bit size.
    const Row rows[] = {
        {"plain", cat({box(16, "ftyp", 8), box(8, "free", 0), box(12, "moov", 4)}),
         {"ftyp", "free", "moov"}, {16, 8, 12}},
        {"largesize", cat({box(16, "ftyp", 8), largeBox(40, "mdat", 24), box(8, "moov", 0)}),
         {"ftyp", "mdat", "moov"}, {16, 40, 8}},
        {"size_zero_runs_to_end", cat({box(16, "ftyp", 8), box(0, "mdat", 20)}),
         {"ftyp", "mdat"}, {16, 28}},
        {"empty_file", {}, {}, {}},
        {"size_below_header", cat({box(16, "ftyp", 8), box(4, "moov", 8)}), {}, {}},
        {"largesize_below_header", cat({largeBox(12, "mdat", 8)}), {}, {}},
        {"runs_past_end", cat({box(16, "ftyp", 8), box(100, "mdat", 10)}), {}, {}},
        {"trailing_partial_header", cat({box(16, "ftyp", 8), {0, 0, 0, 9, 'm'}}), {}, {}},
        {"largesize_cut_short", cat({box(16, "ftyp", 8), box(1, "mdat", 4)}), {}, {}},
    };
    TempDir t;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path file = t / row.name;
        writeBytes(file, row.bytes);
        // The empty file lists no types either, but it is valid and yields no boxes, so it must go
        // on to the comparison below and not be expected to throw.
        if (row.types.empty() && !row.bytes.empty()) {
            EXPECT_THROW(readTopLevelBoxes(file), std::runtime_error);
            continue;
        }
        const std::vector<Mp4Box> boxes = readTopLevelBoxes(file);
        ASSERT_EQ(boxes.size(), row.types.size());
        std::uint64_t offset = 0;
        for (size_t i = 0; i < boxes.size(); ++i) {
            EXPECT_EQ(boxes[i].type, row.types[i]);
            EXPECT_EQ(boxes[i].size, row.sizes[i]);
            // Boxes follow each other without gaps, so each offset is the sum of the sizes before
            // it: 0, 16 and 56 in the largesize row.
            EXPECT_EQ(boxes[i].offset, offset);
            offset += boxes[i].size;
        }
    }
    // A missing file is an error, unlike an empty one.
    EXPECT_THROW(readTopLevelBoxes(t / "missing"), std::runtime_error);
}

// ---- pictures --------------------------------------------------------------------------------

std::string decodeRgb(const fs::path& png) {
    // ffmpeg writes the picture to standard output as raw RGB, three bytes per pixel with no row
    // padding. The result may contain zero bytes, so callers use the string's size.
    return runChecked({"ffmpeg", "-nostdin", "-v", "error", "-i", png.string(), "-f", "rawvideo",
                       "-pix_fmt", "rgb24", "-"})
        .out;
}

TEST(StillPng, SolidColourIsExactAndPatternIsNot) {
    const std::string solid = decodeRgb(makeStillPng({.width = 64, .height = 48, .rgb = 0x336699}));
    ASSERT_EQ(solid.size(), 64u * 48u * 3u);
    for (size_t i = 0; i < solid.size(); i += 3) {
        // Compares one pixel at a time: 0x336699 must come back as the bytes 33 66 99, because PNG
        // is lossless and no colour conversion may shift them.
        if (solid.compare(i, 3, "\x33\x66\x99") != 0) {
            ADD_FAILURE() << "pixel " << i / 3 << " differs";
            break;
        }
    }
    // Leaving rgb out asks for the patterned picture.
    const std::string pattern = decodeRgb(makeStillPng({.width = 64, .height = 48}));
    ASSERT_EQ(pattern.size(), solid.size());
    // The first pixel's three bytes act as a set of characters; finding a byte outside that set
    // proves that the picture has more than one colour.
    EXPECT_NE(pattern.find_first_not_of(pattern.substr(0, 3)), std::string::npos);
}

// ---- the cache -------------------------------------------------------------------------------

struct stat statOf(const fs::path& p) {
    // The struct keyword is needed because a function is also called stat. A failed call records a
    // failure and returns the zeroed struct.
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st;
}

TEST(FixtureCache, SecondRequestReturnsTheSameFileUntouched) {
    const MediaRecipe recipe{.seconds = 0.2, .video = VideoCodec::None, .audio = AudioCodec::PCM,
                         .container = Container::WAV};
    const fs::path first = makeMedia(recipe);
    EXPECT_EQ(first.parent_path(), fixtureCacheDir());
    const struct stat before = statOf(first);
    const fs::path again = makeMedia(recipe);
    const struct stat after = statOf(again);
    EXPECT_EQ(again, first);
    EXPECT_EQ(after.st_ino, before.st_ino);  // a remake would rename a new inode into place
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    MediaRecipe other = recipe;
    // Changing a single field must lead to another file; otherwise a test could be given a fixture
    // made from a different recipe.
    other.toneHz = 880;
    EXPECT_NE(makeMedia(other), first);
}

// Points the fixture cache at another directory for the length of a scope. The environment is
// shared by the whole process, so the old state is put back on destruction, and copying is
// disabled because a second object would restore it again.
class ScopedCacheDir {
public:
    explicit ScopedCacheDir(const fs::path& dir) {
        // The value is copied into a string because the pointer from getenv may become invalid
        // once setenv changes the variable.
        if (const char* old = std::getenv("MIVORA_FIXTURE_CACHE")) old_ = old;
        ::setenv("MIVORA_FIXTURE_CACHE", dir.c_str(), 1);
    }
    ~ScopedCacheDir() {
        if (old_) ::setenv("MIVORA_FIXTURE_CACHE", old_->c_str(), 1);
        else ::unsetenv("MIVORA_FIXTURE_CACHE");
    }
    ScopedCacheDir(const ScopedCacheDir&) = delete;
    ScopedCacheDir& operator=(const ScopedCacheDir&) = delete;

private:
    // Empty when the variable was not set, in which case the destructor unsets it rather than
    // leaving an empty value.
    std::optional<std::string> old_;
};

TEST(FixtureCache, HonoursOverrideAndLeavesNothingBehindOnFailure) {
    TempDir cache;
    // Declared after cache and so destroyed before it: the variable stops naming the directory
    // before the directory is removed.
    ScopedCacheDir scoped(cache.path());
    const fs::path made = makeMedia({.seconds = 0.2, .video = VideoCodec::None,
                                     .audio = AudioCodec::PCM, .container = Container::WAV});
    EXPECT_EQ(made.parent_path(), cache.path());

    // H.263 allows only certain picture sizes, such as the 176 x 144 used above, so the encoder
    // refuses this one. The failure comes from the ffmpeg run itself, which tests the clean-up
    // after a tool error.
    try {
        makeMedia({.video = VideoCodec::H263, .width = 320, .height = 240});
        ADD_FAILURE() << "H.263 at 320x240 should not encode";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("H.263"), std::string::npos)  // ffmpeg's stderr
            << e.what();
    }
    // A video stream cannot go into a WAV file; this is reported as a bad argument, not as a
    // failed tool run.
    EXPECT_THROW(makeMedia({.video = VideoCodec::H264, .container = Container::WAV}),
                 std::invalid_argument);

    // Just the first fixture may remain: neither failed request may leave a partial or temporary
    // file in the cache.
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(cache.path())) left.push_back(entry.path());
    EXPECT_EQ(left, std::vector<fs::path>{made});
}

// ---- process runner and scratch directories --------------------------------------------------

TEST(Process, PassesArgumentsVerbatimAndCollectsBothStreams) {
    // printf repeats its format for each argument, so the bars show where each one ends. No shell
    // takes part: $HOME and the quotes stay as they are, and the empty argument gives the final
    // lone bar.
    const ProcessResult r = runProcess({"printf", "%s|", "a b", "$HOME", "'q'", ""});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "a b|$HOME|'q'||");

    // More than a pipe buffer on both streams at once must not stall the reader.
    const ProcessResult big = runProcess(
        {"sh", "-c", "head -c 300000 /dev/zero >&2; head -c 200000 /dev/zero; exit 3"});
    // runProcess() returns a non-zero exit code to the caller; runChecked(), tested below, turns
    // one into an exception.
    EXPECT_EQ(big.exitCode, 3);
    EXPECT_EQ(big.err.size(), 300000u);
    EXPECT_EQ(big.out.size(), 200000u);

    // A program that cannot be started throws even from runProcess(), so it is not confused with a
    // command that ran and failed.
    EXPECT_THROW(runProcess({"mivora-no-such-program"}), std::runtime_error);
    try {
        runChecked({"sh", "-c", "echo reason >&2; exit 1"});
        ADD_FAILURE() << "a failing command did not throw";
    } catch (const std::runtime_error& e) {
        // The exception must carry the command's standard error, since that is what explains a
        // failed fixture.
        EXPECT_NE(std::string(e.what()).find("reason"), std::string::npos) << e.what();
    }
}

TEST(TempDirTest, RemovesItsTreeAndMovesOwnership) {
    fs::path where;
    {
        TempDir outer;
        where = outer.path();
        fs::create_directories(outer / "a/b");
        std::ofstream(outer / "a/b/file") << "x";
        // moved is destroyed first and removes the tree; outer then has an empty path and does
        // nothing.
        TempDir moved(std::move(outer));
        // Reading the moved-from object is intended here, as TempDir promises that its path is
        // empty.
        EXPECT_TRUE(outer.path().empty());
        EXPECT_EQ(moved.path(), where);
        EXPECT_TRUE(fs::exists(where / "a/b/file"));
    }
    EXPECT_FALSE(fs::exists(where));
    // Both use the default prefix and are alive together, so their names can differ only in the
    // generated part.
    TempDir x, y;
    EXPECT_NE(x.path(), y.path());
}

}  // namespace
}  // namespace mivora::test
