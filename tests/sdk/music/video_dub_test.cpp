// The video dub and the music dubbing of a finished recording: where the dubbed sound begins, read
// from decoded samples; what a refused or stalled step leaves behind.
#include <mivora/MivoraAudioPlayer.h>
#include <mivora/MivoraPathManager.h>
#include <mivora/MivoraVideoDub.h>

#include <fstream>

#include <gtest/gtest.h>

#include "sdk/music/MusicFixtures.h"
#include "sdk/record/MusicDub.h"
#include "support/AudioCheck.h"
#include "support/FailingOutput.h"
#include "support/FfmpegDecode.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/MediaProbe.h"
#include "support/TempDir.h"

using namespace mivora::test;
namespace fs = std::filesystem;

namespace {

/// Where, after the first decoded frame, the `other` tone first outweighs `hz` (in windows of 512
/// samples): the length of the `hz` stretch that opens `s`.
size_t ToneRun(const std::vector<int16_t>& s, double hz, double other) {
    size_t at = 1024;
    while (at + 512 <= s.size() && ToneLevel(s, at, at + 512, hz) > ToneLevel(s, at, at + 512, other)) at += 512;
    return at;
}

fs::path Video(double seconds) {
    MediaRecipe r;
    r.seconds = seconds;
    r.toneHz = 1000;  // the video's own sound, which the dub replaces
    return makeMedia(r);
}

/// The hidden intermediate files (".<stem>.part-...") left in `output`'s folder.
std::vector<std::string> ScratchFilesBeside(const fs::path& output) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(output.parent_path()))
        if (e.path().filename().string().find(".part-") != std::string::npos) names.push_back(e.path().filename().string());
    return names;
}

class DubTest : public ::testing::Test {
protected:
    void SetUp() override { MivoraPathManager::setDocumentsDirectory((dir_ / "Documents").string()); }
    void TearDown() override { MivoraPathManager::setDocumentsDirectory(""); }
    TempDir dir_;
    fs::path out_ = dir_ / "dubbed.mp4";
};

TEST_F(DubTest, TheDubStartsAtTheGivenTimeOfTheSound) {
    // 440 Hz until 0.25 s, 880 Hz until 1.0 s, then 440 Hz again: a dub from 0.25 s opens with
    // 0.75 s of 880 Hz.
    const auto sound = ToneSteps(dir_ / "marker.m4a", {{440, 0.25}, {880, 0.75}, {440, 2.0}});
    auto dub = MivoraVideoDub::create();
    ASSERT_EQ(dub->setVideoPath(Video(2.0).string()), 0);
    ASSERT_EQ(dub->setDubPath(sound.string(), 0.25, 10), 0);
    ASSERT_EQ(dub->start(out_.string()), 0);
    dub->cancel();  // nothing runs: no effect

    const auto probed = probe(out_);
    ASSERT_TRUE(probed.video());
    ASSERT_TRUE(probed.audio());
    const auto decoded = ffmpegSoundMono16(out_);
    ASSERT_GT(decoded.size(), 44100u);
    EXPECT_GT(ToneLevel(decoded, 0, 1024, 880.0), 1000.0) << "the dub does not open with the marker";
    // The window opens at the sound's packet at or before 0.25 s: up to one AAC frame early.
    EXPECT_NEAR(static_cast<double>(ToneRun(decoded, 880.0, 440.0)), 0.75 * 44100, 1024 + 512);
    EXPECT_LT(ToneLevel(decoded, 0, decoded.size(), 1000.0), 100.0) << "the video's own sound is left";
}

TEST_F(DubTest, AStartWithoutItsFilesGivesACodeAndNoFile) {
    {
        auto dub = MivoraVideoDub::create();
        EXPECT_NE(dub->start(out_.string()), 0);
        EXPECT_FALSE(fs::exists(out_));
    }
    {
        auto dub = MivoraVideoDub::create();
        ASSERT_EQ(dub->setVideoPath(Video(1.0).string()), 0);
        EXPECT_NE(dub->setDubPath((dir_ / "missing.m4a").string(), 0, 1), 0);
        EXPECT_NE(dub->start(out_.string()), 0);
        EXPECT_FALSE(fs::exists(out_));
    }
}

// The dub onto a full disk: its writer cannot finish the file, so the dub fails, and both the
// muxer's error line and the music step's reason give the system's reason.
TEST_F(DubTest, AFullDiskFailsTheDubWithItsReason) {
    FailingOutput full(dir_ / "full", OutputFailure::kDiskFull, "dubbed.mp4");
    if (!full.available()) GTEST_SKIP() << full.why();
    const auto sound = ToneSteps(dir_ / "music.m4a", {{880, 3.0}});
    {
        mivora_test::LogCapture log;
        auto dub = MivoraVideoDub::create();
        ASSERT_EQ(dub->setVideoPath(Video(2.0).string()), 0);
        ASSERT_EQ(dub->setDubPath(sound.string(), 0, 2.0), 0);
        EXPECT_NE(dub->start(full.path().string()), 0);
        EXPECT_NE(log.text().find(OutputFailureReason(OutputFailure::kDiskFull)), std::string::npos) << log.text();
    }
    MivoraAudioPlayItem item;
    item.setMusicPath(sound.string());
    item.setStartTime(0);
    item.setDuration(2.0);
    std::string why;
    EXPECT_NE(mivora::record::DubMusicIntoVideo(item, Video(2.0).string(), full.path().string(), out_.string(), &why), 0);
    EXPECT_EQ(why.rfind("the dub failed", 0), 0u) << why;
    EXPECT_NE(why.find(OutputFailureReason(OutputFailure::kDiskFull)), std::string::npos) << why;
    EXPECT_FALSE(fs::exists(full.path()));
}

TEST_F(DubTest, MusicIsCutThenDubbedAndTheTemporaryFileGoes) {
    const auto music = ToneSteps(dir_ / "music.m4a", {{440, 1.5}, {880, 2.75}, {440, 1.0}});
    MivoraAudioPlayItem item;
    item.setMusicPath(music.string());
    item.setStartTime(1.5f);
    item.setDuration(2.75f);
    ASSERT_EQ(mivora::record::DubMusicIntoVideo(item, Video(2.0).string(), out_.string(), out_.string()), 0);
    const auto probed = probe(out_);
    ASSERT_TRUE(probed.video());
    ASSERT_TRUE(probed.audio());
    EXPECT_EQ(probed.audio()->codecName, "aac");
    const auto decoded = ffmpegSoundMono16(out_);
    ASSERT_GT(decoded.size(), 44100u);
    EXPECT_NEAR(ZeroCrossingHz(decoded, 1024, 44100), 880.0, 2.0);
    EXPECT_LT(ToneLevel(decoded, 0, 44100, 440.0), 300.0) << "music from before 1.5 s was dubbed";
    EXPECT_EQ(ScratchFilesBeside(out_), std::vector<std::string>{});
}

// Music that cannot make a bed (a file that is not sound, a window that starts past the music's
// end) dubs nothing: the step's code, a reason naming the music file, no output (an earlier file
// there does not pass for the dub) and nothing beside it.
TEST_F(DubTest, MusicWithoutABedDubsNothingAndLeavesNoFile) {
    const auto music = ToneSteps(dir_ / "music.m4a", {{440, 3.0}});
    const fs::path text = dir_ / "notes.m4a";
    std::ofstream(text) << "not sound";
    struct Case {
        const char* name;
        fs::path path;
        float start;
    };
    for (const Case& c : {Case{"not sound", text, 0}, Case{"start past the end", music, 4.0f}}) {
        SCOPED_TRACE(c.name);
        MivoraAudioPlayItem item;
        item.setMusicPath(c.path.string());
        item.setStartTime(c.start);
        item.setDuration(2.0f);
        std::ofstream(out_) << "an earlier file";
        std::string reason;
        EXPECT_NE(mivora::record::DubMusicIntoVideo(item, Video(1.0).string(), out_.string(), out_.string(), &reason), 0);
        EXPECT_NE(reason.find(c.path.string()), std::string::npos) << reason;
        EXPECT_FALSE(fs::exists(out_));
        EXPECT_EQ(ScratchFilesBeside(out_), std::vector<std::string>{});
    }
}

}  // namespace
