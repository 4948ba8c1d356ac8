// The passthrough export read back by ffprobe: a range that starts between key frames keeps
// exactly its frames (an edit list hides the lead-in), and the index comes first.
#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/asset/Asset.h"
#include "support/FailingOutput.h"
#include "support/FfmpegDecode.h"
#include "support/MediaFixtures.h"
#include "support/MediaProbe.h"
#include "support/Process.h"
#include "support/ProjectFiles.h"
#include "support/TempDir.h"

using namespace mivora::test;
using platform::asset::ExportSession;
using platform::asset::ExportStatus;

namespace {

std::pair<ExportStatus, int32_t> run(ExportSession& s) {
    std::mutex m;
    std::condition_variable cv;
    std::optional<std::pair<ExportStatus, int32_t>> result;
    s.exportAsynchronously([&](ExportStatus st, int32_t code) {
        std::lock_guard lock(m);
        result = {st, code};
        cv.notify_all();
    });
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return result.has_value(); }));
    return result.value_or(std::pair{ExportStatus::kWaiting, 0});
}

TEST(ExportSession, RangeBetweenKeyFramesKeepsExactlyItsFrames) {
    MediaRecipe r;
    r.seconds = 4;
    r.gop = 15;
    const auto in = makeMedia(r);
    TempDir dir;
    ExportSession s({in.string(), (dir / "out.mp4").string(), 1200, 2000, true, true});
    const auto [status, code] = run(s);
    ASSERT_EQ(status, ExportStatus::kCompleted) << code;
    EXPECT_FLOAT_EQ(s.progress(), 1.0f);
    const auto probe = mivora::test::probe(dir / "out.mp4", {.countFrames = true});
    ASSERT_TRUE(probe.video());
    EXPECT_EQ(probe.video()->nbReadFrames, 60);
    EXPECT_NEAR(probe.video()->duration.value_or(0), 2.0, 1.0 / 30 + 1e-3);
    ASSERT_TRUE(probe.audio());
    EXPECT_NEAR(probe.audio()->duration.value_or(0), 2.0, 0.05);
    const auto boxes = topLevelBoxes(dir / "out.mp4");
    EXPECT_LT(std::find(boxes.begin(), boxes.end(), "moov"), std::find(boxes.begin(), boxes.end(), "mdat"));
}

// The crop task opens its input once and hands it to the export: the file written must be the
// one an export opening the input itself writes, byte for byte.
TEST(ExportSession, InputOpenedByTheCallerWritesTheSameFile) {
    auto recipe = [](auto change) {
        MediaRecipe r;
        r.seconds = 3;
        r.gop = 20;
        change(r);
        return makeMedia(r);
    };
    const std::filesystem::path inputs[] = {
        recipe([](MediaRecipe& r) { r.rotation = 90; r.bFrames = 2; }),
        recipe([](MediaRecipe& r) { r.audio = AudioCodec::None; r.container = Container::MOV; }),
    };
    TempDir dir;
    for (const auto& in : inputs) {
        SCOPED_TRACE(in.string());
        ExportSession own({in.string(), (dir / "own.mp4").string(), 700, 1500, true, true});
        ASSERT_EQ(run(own).first, ExportStatus::kCompleted);
        auto opened = platform::av::OpenMediaInputWithInfo(in.string());
        ASSERT_TRUE(opened);
        ExportSession given({in.string(), (dir / "given.mp4").string(), 700, 1500, true, true}, std::move(opened));
        ASSERT_EQ(run(given).first, ExportStatus::kCompleted);
        EXPECT_TRUE(readText(dir / "given.mp4") == readText(dir / "own.mp4"));
        EXPECT_GT(std::filesystem::file_size(dir / "own.mp4"), 1000u);
    }
}

TEST(ExportSession, FailuresCarryTheirCodeAndLeaveNoFile) {
    TempDir dir;
    std::ofstream(dir / "text.mp4") << "text";
    const auto in = makeMedia({});
    struct Case {
        std::string in, out;
        int64_t startMs, durationMs;
        int32_t code;
    };
    const Case cases[] = {
        {(dir / "missing.mp4").string(), (dir / "o1.mp4").string(), 0, 500, platform::asset::kExportCannotReadInput},
        {(dir / "text.mp4").string(), (dir / "o2.mp4").string(), 0, 500, platform::asset::kExportCannotReadInput},
        {in.string(), (dir / "o3.mp4").string(), 2000, 500, platform::asset::kExportInvalidRange},
        {in.string(), (dir / "o4.mp4").string(), 0, 0, platform::asset::kExportInvalidRange},
        {in.string(), (dir / "none/o5.mp4").string(), 0, 500, platform::asset::kExportCannotWrite},
    };
    for (const auto& c : cases) {
        ExportSession s({c.in, c.out, c.startMs, c.durationMs, true, true});
        const auto [status, code] = run(s);
        EXPECT_EQ(status, ExportStatus::kFailed) << c.out;
        EXPECT_EQ(code, c.code) << c.out;
        EXPECT_FALSE(std::filesystem::exists(c.out));
    }
    // Refused input leaves a file already at the output as it was.
    std::ofstream(dir / "kept.mp4") << "earlier";
    ExportSession s({(dir / "missing.mp4").string(), (dir / "kept.mp4").string(), 0, 500, true, true});
    EXPECT_EQ(run(s).first, ExportStatus::kFailed);
    std::ifstream kept(dir / "kept.mp4");
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "earlier");
}

// A fast-start file cut short inside its media data keeps its whole index, and reading it meets
// the end of its data as if the file simply ended there. A range that runs past that end fails
// with a reason naming the input and where its data ends, before anything is written; a range
// that ends before it is copied whole.
TEST(ExportSession, ARangePastTheEndOfACutShortInputsDataFails) {
    MediaRecipe r;
    r.seconds = 4;
    r.gop = 15;
    r.faststart = true;
    TempDir dir;
    const auto cut = dir / "cut.mp4";
    cutInMediaData(makeMedia(r), cut, 0.5);
    // Where its pictures end, as FFmpeg decodes them.
    const double decodable = double(probe(cut, {.countFrames = true}).video()->nbReadFrames) / r.fps;
    ASSERT_GT(decodable, 1.2);
    ASSERT_LT(decodable, 3.0);

    ExportSession past({cut.string(), (dir / "past.mp4").string(), 500, 3000, true, true});
    const auto [status, code] = run(past);
    EXPECT_EQ(status, ExportStatus::kFailed);
    EXPECT_EQ(code, platform::asset::kExportFailed);
    const std::string why = past.failureReason();
    EXPECT_NE(why.find(cut.string()), std::string::npos) << why;
    const auto at = why.find("ends at ");
    ASSERT_NE(at, std::string::npos) << why;
    EXPECT_NEAR(std::stod(why.substr(at + 8)), decodable, 0.25) << why;
    EXPECT_FALSE(std::filesystem::exists(dir / "past.mp4"));

    ExportSession before({cut.string(), (dir / "before.mp4").string(), 500, 1000, true, true});
    ASSERT_EQ(run(before).first, ExportStatus::kCompleted) << before.failureReason();
    const auto copied = probe(dir / "before.mp4", {.countFrames = true});
    ASSERT_TRUE(copied.video());
    EXPECT_EQ(copied.video()->nbReadFrames, 30);
    EXPECT_EQ(ffmpegDecodeErrors(dir / "before.mp4"), "");
}

// The export's writes on a full disk: the failure carries the system's reason and leaves nothing;
// a file that fills the disk exactly is whole and kept.
TEST(ExportSession, AFullDiskFailsWithItsReasonAndAnExactFitIsKept) {
    MediaRecipe r;
    r.seconds = 2;
    r.gop = 15;
    const auto in = makeMedia(r);
    TempDir dir;
    ExportSession sizing({in.string(), (dir / "sizing.mp4").string(), 0, 2000, true, true});
    ASSERT_EQ(run(sizing).first, ExportStatus::kCompleted);
    const auto bytes = std::filesystem::file_size(dir / "sizing.mp4");
    {
        FailingOutput full(dir / "full", OutputFailure::kDiskFull, "out.mp4");
        if (!full.available()) GTEST_SKIP() << full.why();
        ExportSession s({in.string(), full.path().string(), 0, 2000, true, true});
        const auto [status, code] = run(s);
        EXPECT_EQ(status, ExportStatus::kFailed);
        EXPECT_EQ(code, platform::asset::kExportFailed);
        EXPECT_EQ(s.failureReason(), OutputFailureReason(OutputFailure::kDiskFull));
        EXPECT_EQ(full.leftovers(), "");
    }
    const std::uintmax_t pages = (bytes + 4095) / 4096;
    FailingOutput exact(dir / "exact", OutputFailure::kDiskFull, "out.mp4", pages * 4096);
    ExportSession s({in.string(), exact.path().string(), 0, 2000, true, true});
    ASSERT_EQ(run(s).first, ExportStatus::kCompleted) << s.failureReason();
    EXPECT_EQ(std::filesystem::file_size(exact.path()), bytes);
    EXPECT_TRUE(readText(exact.path()) == readText(dir / "sizing.mp4"));
}

}  // namespace

namespace {

// A copied cut shows exactly the source's pictures of its range, each decoding as the source's
// does: with B-frames the references that follow a shown picture are kept, and any picture they
// add past the end is hidden. Checked against ffmpeg's own decoding of the source: the source at
// a constant rate shows picture i at i / fps.
void expectCutsShowTheirRange(const std::filesystem::path& in, int fps, const std::vector<double>& ends) {
    const auto source = ffmpegPictureDigests(in);
    ASSERT_GT(source.size(), 0u);
    constexpr double kStart = 0.5;
    TempDir dir;
    int wrong = 0;
    for (const double end : ends) {
        SCOPED_TRACE(testing::Message() << in.filename().string() << " cut 0.5 s to " << end << " s");
        const auto out = dir / "cut.mp4";
        ExportSession s({in.string(), out.string(), 500, std::llround((end - kStart) * 1000), true, true});
        const auto [status, code] = run(s);
        ASSERT_EQ(status, ExportStatus::kCompleted) << code << " " << s.failureReason();
        const auto first = static_cast<size_t>(std::ceil(kStart * fps - 1e-6));
        const auto last = std::min(source.size(), static_cast<size_t>(std::ceil(end * fps - 1e-6)));
        const std::vector<std::string> expected(source.begin() + first, source.begin() + last);
        const auto errors = ffmpegDecodeErrors(out);
        const auto shown = ffmpegPictureDigests(out);
        EXPECT_EQ(errors, "");
        EXPECT_EQ(shown.size(), expected.size());
        // The last pictures, where a cut that lost a reference shows its damage.
        for (size_t k = 1; k <= std::min<size_t>(4, std::min(shown.size(), expected.size())); ++k)
            EXPECT_EQ(shown[shown.size() - k], expected[expected.size() - k]) << "picture " << k << " from the end";
        if (!errors.empty() || shown != expected) ++wrong;
    }
    EXPECT_EQ(wrong, 0) << "of " << ends.size() << " cuts of " << in.filename().string();
}

std::vector<double> endsFrom(double first, double last, double step) {
    std::vector<double> ends;
    for (double e = first; e < last + 1e-9; e += step) ends.push_back(std::round(e * 1000) / 1000);
    return ends;
}

TEST(ExportSessionCutEnd, H264WithBFramesShowsEveryPictureOfTheRange) {
    MediaRecipe r;
    r.seconds = 6;
    r.width = 128;
    r.height = 96;
    r.bFrames = 3;
    r.gop = 16;
    r.audio = AudioCodec::None;
    expectCutsShowTheirRange(makeMedia(r), r.fps, endsFrom(1.3, 5.9, 0.2));
}

TEST(ExportSessionCutEnd, TenBitHevcWithBFramesShowsEveryPictureOfTheRange) {
    MediaRecipe r;
    r.seconds = 6;
    r.width = 128;
    r.height = 96;
    r.video = VideoCodec::HEVC;
    r.pixFmt = "yuv420p10le";
    r.bFrames = 4;
    r.gop = 48;
    expectCutsShowTheirRange(makeMedia(r), r.fps, endsFrom(1.3, 5.9, 0.2));
}

// Cuts of every kind of file and range, read back by ffmpeg: they show exactly the source's pictures
// from the one on screen at the start to the last before the end (each decoding as the source's
// does), and the copies ffmpeg makes of them into a new MP4 and a Matroska file show that range
// whole; the sound starts with the pictures, covers the range and runs past it by less than one
// packet.
TEST(ExportSessionCutEnd, EveryKindOfCutShowsItsRangeInCopiesOtherToolsMake) {
    struct Case {
        const char* name;
        VideoCodec video;
        int bFrames, gop;
        double start, end;  ///< seconds of the 4 s source
    };
    const Case cases[] = {
        {"H.264 without B-frames, between key frames", VideoCodec::H264, 0, 16, 0.52, 2.71},
        {"H.264 with B-frames, from a key frame", VideoCodec::H264, 3, 16, 32.0 / 30, 2.7},
        {"H.264 with B-frames, between key frames", VideoCodec::H264, 3, 16, 0.61, 2.55},
        {"H.264 with B-frames, to the file's end", VideoCodec::H264, 3, 16, 1.3, 4.0},
        {"HEVC with B-frames, between key frames", VideoCodec::HEVC, 4, 48, 0.77, 3.1},
        {"HEVC with B-frames, to the file's end", VideoCodec::HEVC, 4, 48, 2.05, 4.0},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MediaRecipe r;
        r.seconds = 4;
        r.width = 128;
        r.height = 96;
        r.video = c.video;
        r.bFrames = c.bFrames;
        r.gop = c.gop;
        const auto in = makeMedia(r);
        const auto source = ffmpegPictureDigests(in);
        ASSERT_EQ(source.size(), size_t(r.seconds * r.fps));
        const auto out = dir / "cut.mp4";
        const int64_t startMs = std::llround(c.start * 1000);
        ExportSession s({in.string(), out.string(), startMs, std::llround(c.end * 1000) - startMs, true, true});
        const auto [status, code] = run(s);
        ASSERT_EQ(status, ExportStatus::kCompleted) << code << " " << s.failureReason();
        const auto first = static_cast<size_t>(std::floor(startMs / 1000.0 * r.fps + 1e-6));
        const auto last = std::min(source.size(), static_cast<size_t>(std::ceil(c.end * r.fps - 1e-6)));
        const std::vector<std::string> expected(source.begin() + first, source.begin() + last);
        EXPECT_EQ(ffmpegDecodeErrors(out), "");
        EXPECT_TRUE(ffmpegPictureDigests(out) == expected) << "the cut";
        for (const char* copy : {"copy.mp4", "copy.mkv"}) {
            runChecked({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", out.string(), "-map", "0", "-c", "copy",
                        (dir / copy).string()});
            // ffmpeg copies every picture the cut holds and keeps no edit's end: the references
            // past the end show in both copies (at most the B-frames of one group), and Matroska,
            // which has no edit list, shows the lead-in from the key frame before the start too.
            // The range itself shows whole and in order in both.
            const auto copied = ffmpegPictureDigests(dir / copy);
            const auto from = std::search(copied.begin(), copied.end(), expected.begin(), expected.end());
            ASSERT_NE(from, copied.end()) << "the range in ffmpeg's copy into " << copy;
            const auto lead = size_t(from - copied.begin());
            const auto trail = copied.size() - lead - expected.size();
            EXPECT_EQ(lead, std::string(copy) == "copy.mp4" ? 0 : first % size_t(c.gop)) << copy;
            EXPECT_LE(trail, size_t(c.bFrames)) << copy;
        }
        const auto p = probe(out);
        ASSERT_TRUE(p.video() && p.audio());
        // The range from the picture it begins with.
        const double shown = std::min(c.end, r.seconds) - double(first) / r.fps;
        const double packet = 1024.0 / r.sampleRate;
        EXPECT_NEAR(p.audio()->startTime.value_or(-1), p.video()->startTime.value_or(-2), 1e-3);
        EXPECT_GE(p.audio()->duration.value_or(0), shown - 1e-3);
        EXPECT_LE(p.audio()->duration.value_or(0), shown + packet + 1e-3);
    }
}

// A phone's portrait file: the cut keeps the display turn and ends on the range's own pictures.
TEST(ExportSessionCutEnd, RotatedFileEndsOnTheRangesLastPictures) {
    MediaRecipe r;
    r.seconds = 4;
    r.width = 128;
    r.height = 96;
    r.bFrames = 3;
    r.rotation = 90;
    const auto in = makeMedia(r);
    expectCutsShowTheirRange(in, r.fps, {3.5, 2.45});
    TempDir dir;
    ExportSession s({in.string(), (dir / "cut.mp4").string(), 500, 3000, true, true});
    ASSERT_EQ(run(s).first, ExportStatus::kCompleted);
    const auto cut = probe(dir / "cut.mp4");
    ASSERT_TRUE(cut.video());
    EXPECT_EQ(cut.video()->rotation, probe(in).video()->rotation);
}

}  // namespace
