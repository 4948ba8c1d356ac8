// The video dub and the music dubbing of a finished recording: where the dubbed sound begins, read
// from decoded samples; what a refused or stalled step leaves behind.
#include <mivora/MivoraAudioPlayer.h>
#include <mivora/MivoraPathManager.h>
#include <mivora/MivoraVideoDub.h>
#include <mivora/native/error_log.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <mutex>

#include <gtest/gtest.h>

#include "sdk/music/MusicFixtures.h"
#include "common/WkErrorCode.h"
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

/// The codes the error receiver was given.
class ReceivedCodes : public WkLoggerCallback {
public:
    void notify(int32_t code, std::string) override {
        std::lock_guard<std::mutex> l(mu_);
        codes_.push_back(code);
    }
    std::vector<int32_t> take() {
        std::lock_guard<std::mutex> l(mu_);
        return std::exchange(codes_, {});
    }

private:
    std::mutex mu_;
    std::vector<int32_t> codes_;
};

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

TEST_F(DubTest, AWindowInsideTheSoundRepeatsToTheVideosEnd) {
    // 440 Hz for 2 s, then 880 Hz: a 1 s window from 2.0 s is 880 Hz only, repeated under all
    // 3 s of the video.
    const auto sound = ToneSteps(dir_ / "steps.m4a", {{440, 2.0}, {880, 2.0}});
    auto dub = MivoraVideoDub::create();
    ASSERT_EQ(dub->setVideoPath(Video(3.0).string()), 0);
    ASSERT_EQ(dub->setDubPath(sound.string(), 2.0, 1.0), 0);
    ASSERT_EQ(dub->start(out_.string()), 0);

    const auto probed = probe(out_);
    ASSERT_TRUE(probed.video());
    ASSERT_TRUE(probed.audio());
    EXPECT_EQ(probed.audio()->codecName, "aac");
    const auto decoded = ffmpegSoundMono16(out_);
    // The sound runs under the whole video, within a packet or two.
    EXPECT_NEAR(static_cast<double>(decoded.size()) / 44100, 3.0, 0.1);
    // Each pass opens at the packet at or before 2.0 s: up to one packet of 440 Hz; after it,
    // every half second holds the window's tone.
    for (size_t at = 2048; at + 4096 <= decoded.size(); at += 22050) {
        SCOPED_TRACE(at);
        EXPECT_GT(ToneLevel(decoded, at, at + 1024, 880.0), ToneLevel(decoded, at, at + 1024, 440.0));
    }
}

// A window the sound cannot give, or sound the output cannot take as it is, is refused by
// setDubPath with the code its header lists and one error; start then writes nothing.
TEST_F(DubTest, WindowsAndSoundsTheDubCannotHonourAreRefusedBeforeAnythingIsWritten) {
    const auto sound = ToneSteps(dir_ / "music.m4a", {{880, 3.0}});
    MediaRecipe mp3;
    mp3.seconds = 3.0;
    mp3.video = VideoCodec::None;
    mp3.audio = AudioCodec::MP3;
    mp3.container = Container::MP3;
    MediaRecipe wav = mp3;
    wav.audio = AudioCodec::PCM;
    wav.container = Container::WAV;
    MediaRecipe silent;
    silent.audio = AudioCodec::None;
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const int32_t window = static_cast<int32_t>(WkErrorCode::kAudioInputParamsInvalid);
    const int32_t codec = static_cast<int32_t>(WkErrorCode::kAudioStreamParamsWrong);
    struct Case {
        const char* name;
        fs::path sound;
        double start, duration;
        int32_t code;
    };
    const std::vector<Case> cases = {
        {"duration 0", sound, 0, 0, window},
        {"duration shorter than a packet", sound, 0, 0.001, window},
        {"duration infinite", sound, 0, kInf, window},
        {"duration not a number", sound, 0, kNaN, window},
        {"duration negative", sound, 0, -3, window},
        {"start negative", sound, -2, 1, window},
        {"start not a number", sound, kNaN, 1, window},
        {"start past the end", sound, 15, 1, window},
        {"start less than a packet before the end", sound, 2.99, 1, window},
        {"MP3 sound", makeMedia(mp3), 0, 1, codec},
        {"WAV sound", makeMedia(wav), 0, 1, codec},
        {"no sound", makeMedia(silent), 0, 1, static_cast<int32_t>(WkErrorCode::kNoAudioStreamFound)},
    };
    const auto received = std::make_shared<ReceivedCodes>();
    errorLoggerSetSink(ErrorCallbackHolder::Instance(), received);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dub = MivoraVideoDub::create();
        ASSERT_EQ(dub->setVideoPath(Video(2.0).string()), 0);
        EXPECT_EQ(dub->setDubPath(c.sound.string(), c.start, c.duration), c.code);
        EXPECT_EQ(dub->start(out_.string()), -2);
        EXPECT_FALSE(fs::exists(out_));
        EXPECT_EQ(received->take(), std::vector<int32_t>{c.code});
    }
    errorLoggerSetSink(ErrorCallbackHolder::Instance(), nullptr);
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
    {
        // A dub that fails once its output is open: what stood at the path stays as it was, and
        // nothing is left beside it.
        std::ofstream(out_) << "the user's earlier file";
        auto dub = MivoraVideoDub::create();
        ASSERT_EQ(dub->setVideoPath(Video(1.0).string()), 0);
        EXPECT_NE(dub->setDubPath((dir_ / "missing.m4a").string(), 0, 1), 0);
        EXPECT_NE(dub->start(out_.string()), 0);
        std::ifstream in(out_);
        std::string text;
        std::getline(in, text);
        EXPECT_EQ(text, "the user's earlier file");
        EXPECT_TRUE(ScratchFilesBeside(out_).empty());
    }
}

// An object dubs as often as it is started: a second start writes its output from the files and
// window set last, and a video set between two starts is the one dubbed. A second start used to
// return -2 whatever was set again.
TEST_F(DubTest, AnObjectDubsAgainWhenStartedAgain) {
    const auto sound = ToneSteps(dir_ / "music.m4a", {{880, 4.0}});
    auto dub = MivoraVideoDub::create();
    ASSERT_EQ(dub->setVideoPath(Video(1.0).string()), 0);
    ASSERT_EQ(dub->setDubPath(sound.string(), 0.5, 10), 0);
    ASSERT_EQ(dub->start((dir_ / "first.mp4").string()), 0);
    ASSERT_EQ(dub->start((dir_ / "again.mp4").string()), 0) << "the same files, started again";
    ASSERT_EQ(dub->setVideoPath(Video(2.0).string()), 0);
    ASSERT_EQ(dub->start((dir_ / "longer.mp4").string()), 0) << "a new video";
    for (const auto& [name, seconds] : {std::pair{"first.mp4", 1.0}, {"again.mp4", 1.0}, {"longer.mp4", 2.0}}) {
        SCOPED_TRACE(name);
        const auto probed = probe(dir_ / name);
        ASSERT_TRUE(probed.video());
        ASSERT_TRUE(probed.audio());
        EXPECT_NEAR(probed.video()->duration.value_or(0), seconds, 0.05);
        const auto decoded = ffmpegSoundMono16(dir_ / name);
        EXPECT_NEAR(static_cast<double>(decoded.size()) / 44100, seconds, 0.05) << "the sound runs under the video";
        EXPECT_GT(ToneLevel(decoded, 0, decoded.size(), 880.0), 1000.0);
        EXPECT_LT(ToneLevel(decoded, 0, decoded.size(), 1000.0), 100.0) << "the video's own sound is left";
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
