// The clip manager over a real project store holding recorded segments, and the stitcher over
// those segments, checked with ffprobe and the files left on disk.
#include <mivora/MivoraClipManager.h>
#include <mivora/MivoraEventManager.h>
#include <mivora/MivoraProjectClient.h>
#include <mivora/MivoraVideoStitch.h>

#include <fstream>

#include <gtest/gtest.h>

#include "support/FailingOutput.h"
#include "support/FfmpegDecode.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"
#include "support/MediaFixtures.h"
#include "support/MediaProbe.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using mivora::test::field;
using mivora::test::LoopbackServer;
using mivora::test::MediaRecipe;
using mivora::test::TempDir;

namespace {

// A 2 s portrait segment as the recorder writes them: H.264 360x640 with AAC.
fs::path segmentFixture() {
    // Fields not set here keep the recipe's defaults, and the stitch test relies on those giving
    // H.264 and AAC.
    MediaRecipe r;
    r.seconds = 2.0;
    r.width = 360;
    r.height = 640;
    r.fps = 25;
    return mivora::test::makeMedia(r);
}

// A task directory with `count` recorded segments: each a copy of the fixture in the project's
// video directory, registered as a clip of 2 s.
struct Recording {
    // Members are built in declaration order: the project needs the directory's path, so dir has
    // to come first. It is also destroyed last, after the project and the manager.
    TempDir dir{"mivora-clips"};
    std::shared_ptr<MivoraProjectClient> project = MivoraProjectClient::create(dir.path().string());
    std::shared_ptr<MivoraClipManager> clips = MivoraClipManager::create();

    explicit Recording(int count) {
        clips->setProjClient(project);
        for (int i = 0; i < count; ++i) {
            const std::string path = project->clipPath();
            // Without overwrite_existing, copy_file would throw if a file already stood at the
            // path the project hands out.
            fs::copy_file(segmentFixture(), path, fs::copy_options::overwrite_existing);
            // The 2.0 has to match the fixture's length, because the tests compare the sum of
            // these durations with probed files as well.
            project->appendVideoWithPath(path, {360, 640}, 2.0, 0);
        }
    }
};

// Counts the requests carrying event `code` once some has arrived (or none after the wait).
size_t eventsSeen(LoopbackServer& server, const std::string& code) {
    server.waitFor([&](const std::string& t) { return field(t, "e") == code; });
    size_t n = 0;
    for (const auto& t : server.targets()) n += field(t, "e") == code ? 1 : 0;
    return n;
}

}  // namespace

TEST(ClipManager, NewManagerHoldsTheDefaultDurationsAndNoParts) {
    auto clips = MivoraClipManager::create();
    EXPECT_EQ(clips->maxDuration(), 8.0);
    EXPECT_EQ(clips->minDuration(), 0.5);
    EXPECT_EQ(clips->partCount(), 0);
    EXPECT_EQ(clips->duration(), 0.0);
    EXPECT_TRUE(clips->videoAbsolutePaths().empty());
    clips->deletePart();  // no project, no event manager: nothing happens
    clips->deleteAllPart();
    clips->deletePart(0);
}

TEST(ClipManager, ReportsTheProjectsSegments) {
    Recording rec(2);
    EXPECT_EQ(rec.clips->partCount(), 2);
    // Two clips of 2.0 s each add up to 4.0.
    EXPECT_DOUBLE_EQ(rec.clips->duration(), 4.0);
    const auto paths = rec.clips->videoAbsolutePaths();
    ASSERT_EQ(paths.size(), 2u);
    for (const auto& p : paths) {
        EXPECT_EQ(fs::path(p).parent_path(), fs::path(rec.project->videoPath()));
        EXPECT_TRUE(fs::exists(p));
    }
    EXPECT_EQ(rec.clips->firstClipVideoRotation(), 0);
}

TEST(ClipManager, DeletePartRemovesTheLastSegmentAndItsFileAndReportsIt) {
    LoopbackServer server;
    // The base URL is static and outlives this test, while the server is a local. It is set again
    // at the end so that later tests do not report to a server that is gone.
    MivoraEventManager::setBaseURL(server.base());
    Recording rec(2);
    rec.clips->setEventManager(MivoraEventManager::create());
    // Taken before the deletion, because the manager no longer lists a removed segment and its
    // path is needed to check the disk.
    const auto before = rec.clips->videoAbsolutePaths();

    rec.clips->deletePart();
    EXPECT_EQ(rec.clips->partCount(), 1);
    EXPECT_DOUBLE_EQ(rec.clips->duration(), 2.0);
    EXPECT_TRUE(fs::exists(before[0]));
    EXPECT_FALSE(fs::exists(before[1]));
    EXPECT_EQ(rec.clips->videoAbsolutePaths(), std::vector<std::string>{before[0]});
    // The event travels over HTTP and may arrive after deletePart has returned, so the test waits
    // for it. An empty result means no match came in time, and the assertion then stops the test
    // before the fields are read.
    const std::string hit = server.waitFor([](const std::string& t) { return field(t, "e") == "2004"; });
    ASSERT_FALSE(hit.empty());
    EXPECT_EQ(field(hit, "sm"), "record");
    EXPECT_EQ(field(hit, "args"), "");

    // By index: no event. An index out of range changes nothing.
    rec.clips->deletePart(5);
    EXPECT_EQ(rec.clips->partCount(), 1);
    // One segment is left, so 0 is the only valid index. Its file must go along with the entry.
    rec.clips->deletePart(0);
    EXPECT_EQ(rec.clips->partCount(), 0);
    EXPECT_FALSE(fs::exists(before[0]));
    // The total is still one after the two calls by index, so only the call without an argument
    // reported.
    EXPECT_EQ(eventsSeen(server, "2004"), 1u);
    MivoraEventManager::setBaseURL("");
}

TEST(ClipManager, DeletePartOnAnEmptyProjectStillReports) {
    LoopbackServer server;
    MivoraEventManager::setBaseURL(server.base());
    Recording rec(0);
    rec.clips->setEventManager(MivoraEventManager::create());
    rec.clips->deletePart();
    EXPECT_FALSE(server.waitFor([](const std::string& t) { return field(t, "e") == "2004"; }).empty());
    EXPECT_EQ(rec.clips->partCount(), 0);
    // is_empty throws when the path does not exist, so this also checks that the video directory
    // itself is still there.
    EXPECT_TRUE(fs::is_empty(rec.project->videoPath()));
    MivoraEventManager::setBaseURL("");
}

TEST(ClipManager, DeleteAllPartRemovesEverySegmentFile) {
    LoopbackServer server;
    MivoraEventManager::setBaseURL(server.base());
    Recording rec(2);
    rec.clips->setEventManager(MivoraEventManager::create());
    rec.clips->deleteAllPart();
    EXPECT_EQ(rec.clips->partCount(), 0);
    EXPECT_EQ(rec.clips->duration(), 0.0);
    EXPECT_TRUE(fs::is_empty(rec.project->videoPath()));
    // Two segments but one event: the report stands for the call, not for each file removed.
    EXPECT_EQ(eventsSeen(server, "2004"), 1u);
    MivoraEventManager::setBaseURL("");
}

TEST(VideoStitch, JoinsTwoSegmentsWithBothStreams) {
    Recording rec(2);
    const fs::path out = (rec.dir / "joined.mp4");
    ASSERT_TRUE(MivoraVideoStitch::create()->stitchVideos(rec.clips->videoAbsolutePaths(), out.string()));
    const auto p = mivora::test::probe(out);
    // The stream pointers are null when a stream is absent, so these checks must stop the test
    // before anything is read through them.
    ASSERT_NE(p.video(), nullptr);
    ASSERT_NE(p.audio(), nullptr);
    EXPECT_EQ(p.video()->codecName, "h264");
    EXPECT_EQ(p.video()->width, 360);
    EXPECT_EQ(p.video()->height, 640);
    EXPECT_EQ(p.audio()->codecName, "aac");
    ASSERT_TRUE(p.format.duration.has_value());
    // Container, picture and sound lengths are checked separately, so a track that holds just the
    // first segment shows up as 2 s even if the container says 4. The tolerance leaves room for
    // frames that do not end exactly at 2 s.
    EXPECT_NEAR(*p.format.duration, 4.0, 0.1);
    ASSERT_TRUE(p.video()->duration.has_value());
    EXPECT_NEAR(*p.video()->duration, 4.0, 0.1);
    ASSERT_TRUE(p.audio()->duration.has_value());
    EXPECT_NEAR(*p.audio()->duration, 4.0, 0.1);
    // The segments have B-frames: every picture of both decodes, and ffmpeg says nothing.
    EXPECT_EQ(mivora::test::ffmpegDecodeErrors(out), "");
    // The count finds losses at the join that the durations miss: at 25 fps a picture lasts 0.04
    // s, so two lost ones make 0.08 s and stay within the 0.1 tolerance.
    EXPECT_EQ(mivora::test::ffmpegPictureDigests(out).size(),
              2 * mivora::test::ffmpegPictureDigests(segmentFixture()).size());
}

// Files of another size or codec than the first: false, nothing at the output, and an error line
// naming both inputs and what differs.
TEST(VideoStitch, FilesThatCannotShareATrackAreRefused) {
    TempDir dir("mivora-stitch");
    MediaRecipe small;
    // The size stays at the recipe's default, which the expected message below gives as 320x240.
    // Copying this recipe for the other inputs leaves one difference per case.
    small.seconds = 0.5;
    MediaRecipe large = small;
    large.width = 640;
    large.height = 360;
    struct Case {
        const char* name;
        fs::path second;
        const char* reason;
    };
    std::vector<Case> cases = {
        {"another size", mivora::test::makeMedia(large), "picture size 320x240 against 640x360"}};
    // Without a libx265 encoder the HEVC input cannot be made. The case is then left out and the
    // size case still runs.
    if (mivora::test::haveEncoder("libx265")) {
        MediaRecipe hevc = small;
        hevc.video = mivora::test::VideoCodec::HEVC;
        cases.push_back({"another codec", mivora::test::makeMedia(hevc), "video codec h264 against hevc"});
    }
    const fs::path first = mivora::test::makeMedia(small);
    const std::string out = (dir / "out.mp4").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so an error line from an earlier one cannot satisfy the
        // search below.
        mivora_test::LogCapture log;
        EXPECT_FALSE(MivoraVideoStitch::create()->stitchVideos({first.string(), c.second.string()}, out));
        EXPECT_FALSE(fs::exists(out));
        // The inputs are kept elsewhere, so an entry count of zero means that not even a partial
        // or temporary file was left next to the output.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0);
        bool named = false;
        for (const auto& e : log.events()) {
            // One event has to meet all the conditions together; the two names and the reason
            // spread over several lines would not count.
            named = named || (e.level == kWkLogError && e.message.find(first.string()) != std::string::npos &&
                              e.message.find(c.second.string()) != std::string::npos &&
                              e.message.find(c.reason) != std::string::npos);
        }
        EXPECT_TRUE(named) << log.text();
    }
}

TEST(VideoStitch, RefusesBadInputAndOutput) {
    TempDir dir("mivora-stitch");
    const std::string good = segmentFixture().string();
    const std::string text = (dir / "notes.mp4").string();
    // The stream is a temporary, so the text is flushed and the file closed at the end of this
    // statement. The name ends in .mp4, so the refusal has to come from the content.
    std::ofstream(text) << "not a media file";
    const std::string out = (dir / "out.mp4").string();
    struct Case {
        const char* name;
        std::vector<std::string> paths;
        std::string output;
    };
    // The NUL is added through std::string(1, '\0') because a plain literal would end there. Cut
    // at the NUL, the input path would name the good file and the output path a writable one, so
    // these cases fail only if the whole string is looked at.
    const Case cases[] = {
        {"empty list", {}, out},
        {"missing input", {good, (dir / "missing.mp4").string()}, out},
        {"non-media input", {good, text}, out},
        {"output in a missing directory", {good}, (dir / "no/such/dir/out.mp4").string()},
        {"output below a file", {good}, text + "/out.mp4"},
        {"NUL inside an input path", {good + std::string(1, '\0') + "x"}, out},
        {"NUL inside the output path", {good}, out + std::string(1, '\0') + "x"},
    };
    auto stitch = MivoraVideoStitch::create();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(stitch->stitchVideos(c.paths, c.output));
    }
    // A refused output must not leave its missing parent directories behind.
    EXPECT_FALSE(fs::exists((dir / "no")));
}

namespace {

// An output that cannot be written: false, one error line naming the output and the reason,
// nothing at the path or beside it; the segments are only read. A failure that needs a mount
// skips where mounts are refused.
class VideoStitchUnwritableOutput : public ::testing::TestWithParam<mivora::test::OutputFailure> {};

TEST_P(VideoStitchUnwritableOutput, LeavesNothing) {
    const mivora::test::OutputFailure f = GetParam();
    TempDir scratch("mivora-stitch-out");
    mivora::test::FailingOutput bad(scratch.path(), f, "joined.mp4");
    // GTEST_SKIP returns from the test body, so nothing below runs when the failure cannot be set
    // up on this machine.
    if (!bad.available()) GTEST_SKIP() << bad.why();
    // The segments live in the recording's own directory, so the check for leftovers around the
    // output does not meet them.
    Recording rec(2);
    const auto clips = rec.clips->videoAbsolutePaths();
    // Capturing starts after the segments are made, which keeps messages from that setup out of
    // the count.
    mivora_test::LogCapture log;
    EXPECT_FALSE(MivoraVideoStitch::create()->stitchVideos(clips, bad.path().string()));
    EXPECT_EQ(bad.leftovers(), "");
    size_t lines = 0;
    // Only error lines that name the output are counted. Each must also give the reason for this
    // kind of failure, and the total must be exactly one, so a second report of the same failure
    // breaks the test.
    for (const auto& e : log.events())
        if (e.level == kWkLogError && e.message.find(bad.path().string()) != std::string::npos) {
            ++lines;
            EXPECT_NE(e.message.find(mivora::test::OutputFailureReason(f)), std::string::npos) << e.message;
        }
    EXPECT_EQ(lines, 1u) << log.text();
    for (const auto& c : clips) EXPECT_TRUE(fs::is_regular_file(c)) << c;
}

// Each failure kind becomes a test of its own. The last argument turns the kind into the name
// suffix, which GoogleTest requires to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Failures, VideoStitchUnwritableOutput,
                         ::testing::Values(mivora::test::OutputFailure::kParentIsFile,
                                           mivora::test::OutputFailure::kIsDirectory,
                                           mivora::test::OutputFailure::kReadOnly,
                                           mivora::test::OutputFailure::kDiskFull),
                         [](const auto& info) { return std::string(mivora::test::OutputFailureName(info.param)); });

}  // namespace
