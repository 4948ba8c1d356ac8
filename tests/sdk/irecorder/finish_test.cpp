// Finishing: the joined file read back with ffprobe and cmp, the dubbed sound decoded with ffmpeg,
// the usage events at the loopback server; a segment whose completion is held back past the
// finish, failures of every step, and a recorder that goes away while it finishes.
#include "RecorderRig.h"

#include <mivora/native/stitch.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>

#include "sdk/music/MusicFixtures.h"
#include "support/AudioCheck.h"
#include "support/FailingOutput.h"
#include "support/FfmpegDecode.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/MediaProbe.h"
#include "support/Process.h"
#include "support/ProjectFiles.h"

using namespace irecorder_test;
namespace fs = std::filesystem;

namespace {

double ClipTotal(const std::string& task) {
    double total = 0;
    const auto doc = mivora::test::readJson(fs::path(task) / "project.json");
    for (const auto& c : doc["trackList"][0]["clipList"].GetArray()) total += c["duration"].GetDouble();
    return total;
}

struct VideoFacts {
    int64_t frames = 0;
    double duration = 0;
};

VideoFacts Video(const fs::path& path) {
    const auto p = mivora::test::probe(path, {.countFrames = true});
    if (!p.video()) return {};
    return {p.video()->nbReadFrames, p.video()->duration.value_or(0)};
}


class FinishTest : public RecorderTest {
protected:
    void SetUp() override {
        RecorderTest::SetUp();
        MivoraPathManager::setCachesDirectory((docs_.path() / "Caches").string());
    }
    void TearDown() override {
        if (hold_) hold_->release();
        RecorderTest::TearDown();
        hold_.reset();
        MivoraPathManager::setCachesDirectory("");
    }
    std::string output() { return (docs_.path() / "out" / "final.mp4").string(); }
    /// A recorder previewing its task, with `segments` segments of 0.6 s recorded and the output
    /// path set.
    void recordSegments(int segments) {
        ASSERT_TRUE(make());
        previewTask();
        recorder_->setOutputPath(output());
        for (int i = 0; i < segments; ++i) ASSERT_NO_FATAL_FAILURE(recordSegment(0.6));
    }
    /// Starts one more segment and holds its completion back once it is stopped.
    void startHeldSegment() {
        ASSERT_NO_FATAL_FAILURE(startSegment());
        step(0.6);
        auto m = mediaRecorder();
        hold_ = std::make_shared<HeldSegmentEnd>(m->delegate().lock());
        m->setDelegate(hold_);
    }
    /// Runs the main queue until the finish has reported (either way).
    bool waitReport() {
        return dispatch::runUntil([&] { return delegate_->count("didFinish") + delegate_->count("error") > 0; },
                                  std::chrono::seconds(60));
    }
    void setMusic(const fs::path& path, float start, float duration, MivoraIRecorder* recorder = nullptr) {
        MivoraAudioPlayItem item;
        item.setMusicPath(path.string());
        item.setStartTime(start);
        item.setDuration(duration);
        auto& internals = Access::in(recorder ? *recorder : *recorder_);
        std::lock_guard<std::mutex> l(internals.effectsMu);
        internals.playItem = item;
    }
    /// Every file and folder under the test's folder: all the finish may write in (the output's
    /// folder, the tasks, the music, and the kit's Documents and Caches).
    std::set<fs::path> tree() const {
        std::set<fs::path> paths;
        for (const auto& e : fs::recursive_directory_iterator(docs_.path())) paths.insert(e.path());
        return paths;
    }
    /// What appeared since `before` is exactly `outputs`: no temporary of the finish stayed, and
    /// nothing was written into the kit's folders for it.
    void expectOnlyAdded(const std::set<fs::path>& before, const std::set<fs::path>& outputs = {}) const {
        std::set<fs::path> added;
        for (const auto& p : tree())
            if (!before.count(p)) added.insert(p);
        EXPECT_EQ(added, outputs);
    }

    std::shared_ptr<HeldSegmentEnd> hold_;
};

// One segment is copied byte for byte; a second finish while the first runs is ignored; the
// report comes on the main queue with the finish flag already down; event 2005 carries the
// output's facts and the project's total.
TEST_F(FinishTest, OneSegmentIsCopied) {
    ASSERT_NO_FATAL_FAILURE(recordSegments(0));
    // The segment's completion is held, so the first finish is still running at the second call
    // (a finish that has already ended lets the next one run).
    ASSERT_NO_FATAL_FAILURE(startHeldSegment());
    std::ofstream(output()) << "an earlier file";
    recorder_->finishRecording();
    EXPECT_TRUE(recorder_->isFinishRecording());
    ASSERT_TRUE(hold_->waitHeld());
    recorder_->finishRecording();
    hold_->release();
    ASSERT_TRUE(waitReport());
    dispatch::runUntil(nullptr, std::chrono::milliseconds(200));
    ASSERT_EQ(delegate_->count("didFinish"), 1u);
    EXPECT_EQ(delegate_->count("error"), 0u);
    EXPECT_EQ(delegate_->named("didFinish")[0].thread, "main");
    EXPECT_FALSE(recorder_->isFinishRecording());

    const auto clips = ClipPaths(task());
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_TRUE(mivora::test::runProcess({"cmp", clips[0], output()}).ok());

    const auto done = events("2005");
    ASSERT_EQ(done.size(), 1u);
    for (const char* key : {"vdr", "adr", "wd", "ht", "cc", "fm", "fps", "br", "crc64", "sz", "dr", "op"})
        EXPECT_FALSE(Arg(done[0], key).empty()) << key;
    EXPECT_EQ(std::stoull(Arg(done[0], "crc64")), MivoraEventManager::crc64WithPath(output()));
    EXPECT_EQ(std::stoll(Arg(done[0], "sz")), int64_t(fs::file_size(output())));
    EXPECT_EQ(std::stoll(Arg(done[0], "dr")), int64_t(ClipTotal(task()) * 1e6));
    EXPECT_EQ(Arg(done[0], "op"), output());
    EXPECT_EQ(Arg(done[0], "wd"), "180");
    EXPECT_TRUE(events("2006", false).empty());
}

// Finishing while the third segment records: its completion is held back on the encoder's thread
// past the finish. The finish waits for it and joins all three into one file whose frames and
// duration are the clips' sums.
TEST_F(FinishTest, TheJoinWaitsForTheStoppedSegment) {
    ASSERT_NO_FATAL_FAILURE(recordSegments(2));
    ASSERT_NO_FATAL_FAILURE(startHeldSegment());
    recorder_->finishRecording();
    ASSERT_TRUE(hold_->waitHeld());
    dispatch::runUntil(nullptr, std::chrono::milliseconds(300));
    EXPECT_EQ(delegate_->count("didFinish") + delegate_->count("error"), 0u) << "the finish did not wait";
    EXPECT_TRUE(recorder_->isFinishRecording());
    hold_->release();
    ASSERT_TRUE(waitReport());
    ASSERT_EQ(delegate_->count("didFinish"), 1u);

    const auto clips = ClipPaths(task());
    ASSERT_EQ(clips.size(), 3u);
    VideoFacts sum;
    for (const auto& c : clips) {
        const VideoFacts f = Video(c);
        sum.frames += f.frames;
        sum.duration += f.duration;
    }
    const VideoFacts joined = Video(output());
    EXPECT_EQ(joined.frames, sum.frames);
    EXPECT_NEAR(joined.duration, sum.duration, 0.002);
    const auto done = events("2005");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(std::stoll(Arg(done[0], "dr")), int64_t(ClipTotal(task()) * 1e6));
}

// A maximum of 1.5 s with a 0.7 s segment recorded: the next segment stops by itself at the
// maximum (within a picture, as the recorder keeps it), and the finished file lasts the clips'
// total, the join adding nothing: so it keeps the maximum as its clips do.
TEST_F(FinishTest, TheFinishedFileKeepsTheMaximum) {
    ASSERT_TRUE(make());
    recorder_->setRecordFps(30);
    recorder_->clipManager()->setMaxDuration(1.5);
    previewTask();
    recorder_->setOutputPath(output());
    ASSERT_NO_FATAL_FAILURE(recordSegment(0.7));
    ASSERT_NO_FATAL_FAILURE(startSegment());
    for (int i = 0; i < 40 && recorder_->isRecording(); ++i) step(0.05);
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(delegate_->count("didStopMax"), 1u);
    recorder_->finishRecording();
    ASSERT_TRUE(waitReport());
    ASSERT_EQ(delegate_->count("didFinish"), 1u) << delegate_->errors.front().text;
    const auto joined = mivora::test::probe(output());
    ASSERT_TRUE(joined.video() && joined.audio());
    const double seconds = joined.format.duration.value_or(0);
    std::printf("finished %.4f s for %.4f s of clips, maximum 1.5 s\n", seconds, ClipTotal(task()));
    EXPECT_NEAR(seconds, ClipTotal(task()), 0.002);
    EXPECT_LE(seconds, 1.5 + 1.0 / 30 + 0.001);
}

// The preview restarted at another size between two segments: the finish encodes the second
// again at the first one's size, each picture filling the frame as the preview showed it (scaled
// to cover, centred), and the whole file decodes without a word from ffmpeg: the first segment's
// pictures unchanged, then every picture of the second. Nothing is left beside the output.
TEST_F(FinishTest, ASegmentOfAnotherSizeIsFittedToTheFirst) {
    ASSERT_NO_FATAL_FAILURE(recordSegments(1));
    recorder_->reStartPreviewWithVideoSize({240, 240});
    step(0.2);
    ASSERT_NO_FATAL_FAILURE(recordSegment(0.6));
    const auto before = tree();
    recorder_->finishRecording();
    ASSERT_TRUE(waitReport());
    ASSERT_EQ(delegate_->count("didFinish"), 1u) << delegate_->count("error");
    expectOnlyAdded(before, {output()});

    const auto clips = ClipPaths(task());
    ASSERT_EQ(clips.size(), 2u);
    ASSERT_EQ(mivora::test::probe(clips[1]).video()->width, 240);
    const auto joined = mivora::test::probe(output());
    ASSERT_NE(joined.video(), nullptr);
    EXPECT_EQ(joined.video()->width, 180);
    EXPECT_EQ(joined.video()->height, 320);
    EXPECT_EQ(mivora::test::ffmpegDecodeErrors(output()), "");
    const auto first = mivora::test::ffmpegPictureDigests(clips[0]);
    const auto second = mivora::test::ffmpegPictureDigests(clips[1]);
    const auto all = mivora::test::ffmpegPictureDigests(output());
    ASSERT_EQ(all.size(), first.size() + second.size());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), all.begin()));
    // The second segment's pictures against ffmpeg's own cover-and-centre fit of them, and
    // against a plain stretch: the fit is the preview's.
    auto meanDifference = [](const std::string& a, const std::string& b) {
        if (a.size() != b.size() || a.empty()) return 255.0;
        double sum = 0;
        for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i])));
        return sum / double(a.size());
    };
    double fill = 0, stretch = 0;
    for (const size_t j : {size_t(0), second.size() / 2, second.size() - 1}) {
        const std::string got = mivora::test::ffmpegPicture(output(), int(first.size() + j), "gray");
        const double f = meanDifference(
            got, mivora::test::ffmpegPicture(clips[1], int(j), "gray",
                                             "scale=180:320:force_original_aspect_ratio=increase,crop=180:320"));
        EXPECT_LT(f, 6.0) << "picture " << j;
        fill += f;
        stretch += meanDifference(got, mivora::test::ffmpegPicture(clips[1], int(j), "gray", "scale=180:320"));
    }
    EXPECT_LT(fill * 2, stretch);
}

// A segment of another size whose new encoding does not end in time fails the finish with one error
// line naming the segment and the bound, and leaves nothing; the next finish, given the time, fits
// it and joins both.
TEST_F(FinishTest, AFitThatRunsOutOfTimeFailsTheFinish) {
    ASSERT_NO_FATAL_FAILURE(recordSegments(1));
    recorder_->reStartPreviewWithVideoSize({240, 240});
    step(0.2);
    ASSERT_NO_FATAL_FAILURE(recordSegment(0.6));
    const auto clips = ClipPaths(task());
    ASSERT_EQ(clips.size(), 2u);
    {
        std::lock_guard<std::mutex> l(in().mu);
        in().fitSegmentWait = std::chrono::milliseconds(0);
    }
    const auto before = tree();
    {
        mivora_test::LogCapture log;
        recorder_->finishRecording();
        ASSERT_TRUE(waitReport());
        ASSERT_EQ(delegate_->errors.size(), 1u);
        EXPECT_EQ(delegate_->errors[0].domain, "videostitch");
        EXPECT_NE(delegate_->errors[0].text.find(clips[1]), std::string::npos) << delegate_->errors[0].text;
        EXPECT_NE(delegate_->errors[0].text.find("did not end within"), std::string::npos) << delegate_->errors[0].text;
        EXPECT_EQ(log.count(kWkLogError, "did not end within"), 1u) << log.text();
    }
    EXPECT_FALSE(recorder_->isFinishRecording());
    expectOnlyAdded(before);

    {
        std::lock_guard<std::mutex> l(in().mu);
        in().fitSegmentWait.reset();
    }
    recorder_->finishRecording();
    ASSERT_TRUE(dispatch::runUntil([&] { return delegate_->count("didFinish") > 0; }, std::chrono::seconds(60)));
    EXPECT_EQ(Video(output()).frames, Video(clips[0]).frames + Video(clips[1]).frames);
    expectOnlyAdded(before, {output()});
}

// A segment that does not complete within the bound fails the finish and nothing is joined; once
// it completes it is a clip like the others, and the next finish joins it.
TEST_F(FinishTest, ASegmentThatNeverCompletesFailsTheFinish) {
    ASSERT_NO_FATAL_FAILURE(recordSegments(2));
    ASSERT_NO_FATAL_FAILURE(startHeldSegment());
    in().finishSegmentWait = std::chrono::milliseconds(200);
    recorder_->finishRecording();
    ASSERT_TRUE(waitReport());
    ASSERT_EQ(delegate_->errors.size(), 1u);
    EXPECT_EQ(delegate_->errors[0].domain, "videostitch");
    EXPECT_EQ(delegate_->errors[0].code, -1);
    EXPECT_FALSE(fs::exists(output()));
    EXPECT_FALSE(recorder_->isFinishRecording());

    hold_->release();
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(ClipPaths(task()).size(), 3u);
    in().finishSegmentWait = std::chrono::seconds(10);
    recorder_->finishRecording();
    ASSERT_TRUE(dispatch::runUntil([&] { return delegate_->count("didFinish") > 0; }, std::chrono::seconds(60)));
    int64_t frames = 0;
    for (const auto& c : ClipPaths(task())) frames += Video(c).frames;
    EXPECT_EQ(Video(output()).frames, frames);
}

// With music the joined file gets the music's range as its sound (880 Hz, not the microphone's
// 440 Hz), and the temporary files are gone.
TEST_F(FinishTest, MusicIsDubbedIntoTheJoin) {
    ASSERT_NO_FATAL_FAILURE(recordSegments(2));
    setMusic(mivora::test::ToneSteps(docs_.path() / "music.m4a", {{440, 0.5}, {880, 3.0}}), 0.5f, 2.0f);
    const auto before = tree();
    recorder_->finishRecording();
    ASSERT_TRUE(waitReport());
    ASSERT_EQ(delegate_->count("didFinish"), 1u);
    expectOnlyAdded(before, {output()});

    int64_t frames = 0;
    for (const auto& c : ClipPaths(task())) frames += Video(c).frames;
    EXPECT_EQ(Video(output()).frames, frames);
    const auto p = mivora::test::probe(output());
    ASSERT_TRUE(p.audio());
    EXPECT_EQ(p.audio()->codecName, "aac");
    const auto sound = mivora::test::ffmpegSoundMono16(output());
    ASSERT_GT(sound.size(), 22050u);
    EXPECT_NEAR(mivora::test::ZeroCrossingHz(sound, 2048, 22050), 880.0, 5.0);
    EXPECT_LT(mivora::test::ToneLevel(sound, 2048, 22050, 440.0), 300.0)
        << "the microphone's sound or the music before 0.5 s";
}

// Music shorter than the recording loops without a gap, in every kind of file FFmpeg here
// decodes: each pass's first sample follows the last one of the pass before (the priming and
// padding the files carry trimmed), so no quiet run of 1 ms or more is heard inside the sound,
// and it is the music's tone all along.
// The music's bed, measured in the file (a suite of its own: ThreadSanitizer's run leaves it out;
// the finish's threads are those of the other finish tests).
class MusicBedTest : public FinishTest {};

TEST_F(MusicBedTest, LoopedMusicHasNoGapInAnyKindOfFile) {
    ASSERT_NO_FATAL_FAILURE(recordSegments(2));
    for (const auto& k : mivora::test::MusicKinds()) {
        SCOPED_TRACE(k.file);
        const auto music = mivora::test::ToneFile(docs_.path() / k.file, 880, 0.2, k.codec, k.rate, k.channels);
        setMusic(music, 0, 100.0f);
        const size_t before = delegate_->count("didFinish");
        recorder_->finishRecording();
        ASSERT_TRUE(dispatch::runUntil([&] { return delegate_->count("didFinish") > before || delegate_->count("error") > 0; },
                                       std::chrono::seconds(60)));
        ASSERT_EQ(delegate_->count("error"), 0u) << delegate_->errors[0].text;
        const auto sound = mivora::test::ffmpegSoundMono16(output());
        const double seconds = ClipTotal(task());
        EXPECT_NEAR(double(sound.size()) / 44100, seconds, 0.1);
        // From the first pass's end (0.2 s) to the last tenth of a second: five loops.
        const size_t end = sound.size() > 4410 ? sound.size() - 4410 : 0;
        ASSERT_GT(end, 8820u);
        EXPECT_LT(mivora::test::LongestQuietRun(sound, 4410, end), 44u) << "a gap at a loop";
        EXPECT_NEAR(mivora::test::ZeroCrossingHz(sound, 4410, end), 880.0, 3.0);
    }
}

// The finished file's music starts with its pictures, and every pass of a window shorter than the
// recording is exactly the window: over the stepped tone (400 + 100 * floor(t) Hz), the window
// 0.5 - 1.2 s plays the source's 1 s step at 0.5 s and again at 1.2 s, within 5 ms. The dub used to
// start the music 23 ms late.
TEST_F(MusicBedTest, TheMusicStartsWithThePicturesInEveryPass) {
    ASSERT_NO_FATAL_FAILURE(recordSegments(3));
    const fs::path music = mivora::test::cachedFixture("stepped-4s.m4a", [](const fs::path& tmp) {
        mivora::test::runChecked({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  std::string("aevalsrc=0.5*") + mivora::test::SteppedToneExpression() + ":s=44100:d=4",
                                  "-c:a", "aac", "-f", "ipod", tmp.string()});
    });
    setMusic(music, 0.5f, 0.7f);
    recorder_->finishRecording();
    ASSERT_TRUE(waitReport());
    ASSERT_EQ(delegate_->count("error"), 0u) << delegate_->errors[0].text;
    const auto probed = mivora::test::probe(output());
    ASSERT_TRUE(probed.audio() && probed.audio()->startTime.has_value());
    EXPECT_NEAR(*probed.audio()->startTime, 0.0, 0.001);
    const auto sound = mivora::test::ffmpegSoundMono16(output());
    ASSERT_GT(double(sound.size()) / 44100, 1.5);
    for (const double at : {0.5, 1.2}) {
        double match = 0;
        EXPECT_NEAR(mivora::test::WhereSteppedTonePlays(sound, at, 1.0, 0.06, &match), at, 0.005) << "the pass at " << at;
        EXPECT_GT(match, 0.8);
    }
}

// Two hours of music under a short recording: the finish reads only the recording's length of it,
// from the window's start (440 Hz in the first hour, 880 Hz in the second), and takes about
// what it takes without music. Cutting the whole window took minutes and failed at the cut's limit.
TEST_F(MusicBedTest, LongMusicReadsOnlyWhatTheRecordingUses) {
    const fs::path music = mivora::test::cachedFixture("music-two-hours-440-880.mp3", [](const fs::path& tmp) {
        mivora::test::runChecked({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:r=8000:d=3600", "-f",
                                  "lavfi", "-i", "sine=f=880:r=8000:d=3600", "-filter_complex",
                                  "concat=n=2:v=0:a=1", "-c:a", "libmp3lame", "-b:a", "8k", "-f", "mp3", tmp.string()});
    });
    ASSERT_NO_FATAL_FAILURE(recordSegments(2));
    struct Case {
        float start;
        double hz, other;
    };
    for (const Case& c : {Case{0, 440, 880}, Case{5400, 880, 440}}) {
        SCOPED_TRACE(c.start);
        setMusic(music, c.start, 360000.0f);
        const size_t before = delegate_->count("didFinish");
        const auto began = std::chrono::steady_clock::now();
        recorder_->finishRecording();
        ASSERT_TRUE(dispatch::runUntil([&] { return delegate_->count("didFinish") > before || delegate_->count("error") > 0; },
                                       std::chrono::seconds(120)));
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        ASSERT_EQ(delegate_->count("error"), 0u) << delegate_->errors[0].text;
        EXPECT_LT(took, 30.0) << "the finish read far more of the music than the recording uses";
        const auto sound = mivora::test::ffmpegSoundMono16(output());
        ASSERT_NEAR(double(sound.size()) / 44100, ClipTotal(task()), 0.1);
        const auto tone = mivora::test::CheckTone(sound, 4410, sound.size() - 4410, c.hz, c.other);
        EXPECT_NEAR(tone.hz, c.hz, 3.0);
        EXPECT_LT(tone.otherLevel, tone.level / 10);
    }
}

// Two recorders, each with its own task, picture size, length and music, finish at the same moment
// into one folder, twice, then once more without music: each file has its own picture size, length
// and music (read back with ffprobe and ffmpeg), and neither finish leaves a file behind or writes
// into the kit's folder.
TEST_F(FinishTest, TwoRecordersWithMusicFinishAtOnce) {
    struct Side {
        std::shared_ptr<MivoraIRecorder> recorder;
        std::shared_ptr<RecordingDelegate> delegate;
        MivoraSize size;
        std::string task;
        int hz;
    };
    std::vector<Side> sides = {{nullptr, nullptr, {180, 320}, (docs_.path() / "task-a").string(), 880},
                               {nullptr, nullptr, {240, 320}, (docs_.path() / "task-b").string(), 550}};
    for (size_t i = 0; i < sides.size(); ++i) {
        Side& side = sides[i];
        ASSERT_TRUE(make(side.size));
        recorder_->setTaskPath(side.task);
        recorder_->startPreview();
        step(0.2);
        for (size_t k = 0; k <= i; ++k) ASSERT_NO_FATAL_FAILURE(recordSegment(0.6));
        recorder_->stopPreview();
        setMusic(mivora::test::ToneSteps(docs_.path() / ("music-" + std::to_string(i) + ".m4a"), {{side.hz, 3.0}}), 0,
                 2.0f);
        side.recorder = recorder_;
        side.delegate = delegate_;
    }
    struct DestroyBoth {
        std::vector<Side>& sides;
        ~DestroyBoth() {
            for (auto& side : sides) side.recorder->destroyRecorder();
        }
    } destroyBoth{sides};

    const fs::path out = docs_.path() / "out";
    fs::create_directories(out);
    const auto before = tree();
    std::set<fs::path> outputs;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool music = round < 2;
        if (!music) {
            for (auto& side : sides) {
                auto& internals = Access::in(*side.recorder);
                std::lock_guard<std::mutex> l(internals.effectsMu);
                internals.playItem.reset();
            }
        }
        for (size_t i = 0; i < sides.size(); ++i) {
            sides[i].recorder->setOutputPath((out / ("side-" + std::to_string(i) + "-" + std::to_string(round) + ".mp4")).string());
            outputs.insert(sides[i].recorder->outputPath());
        }
        for (auto& side : sides) side.recorder->finishRecording();
        ASSERT_TRUE(dispatch::runUntil(
            [&] {
                for (auto& side : sides)
                    if (side.delegate->count("didFinish") + side.delegate->count("error") <= size_t(round)) return false;
                return true;
            },
            std::chrono::seconds(120)));
        for (auto& side : sides) {
            SCOPED_TRACE(side.task);
            ASSERT_EQ(side.delegate->errors.size(), 0u) << side.delegate->errors[0].text;
            const std::string output = side.recorder->outputPath();
            const auto p = mivora::test::probe(output);
            ASSERT_TRUE(p.video());
            EXPECT_EQ(p.video()->width, int(side.size.width));
            EXPECT_EQ(p.video()->height, int(side.size.height));
            EXPECT_NEAR(p.format.duration.value_or(0), ClipTotal(side.task), 0.15);
            ASSERT_TRUE(p.audio());
            if (!music) continue;
            const auto sound = mivora::test::ffmpegSoundMono16(output);
            ASSERT_GT(sound.size(), 22050u);
            EXPECT_NEAR(mivora::test::ZeroCrossingHz(sound, 2048, 22050), side.hz, 5.0) << "another recorder's music";
        }
    }
    expectOnlyAdded(before, outputs);
}

enum class Music { kNone, kTune, kPastItsEnd, kMissing };

struct FailureCase {
    const char* name;
    int segments;
    Music music;
    bool unwritable;
    const char* domain;  ///< null: the copy's own error (any domain but the two of finishing)
    std::optional<int64_t> code;
};

class FinishFailureTest : public FinishTest, public testing::WithParamInterface<FailureCase> {};

// Every failing step reports one error on the main queue with event 2006 of its code, clears the
// finish flag, and leaves no output and no temporary file; an earlier output file does not pass
// for a result.
TEST_P(FinishFailureTest, ReportsAndLeavesNothing) {
    const FailureCase c = GetParam();
    ASSERT_NO_FATAL_FAILURE(recordSegments(c.segments));
    std::string out = output();
    if (c.unwritable) {
        std::ofstream(docs_.path() / "blocker") << "a file where a directory should be";
        out = (docs_.path() / "blocker" / "final.mp4").string();
        recorder_->setOutputPath(out);
    } else {
        std::ofstream(out) << "an earlier file";
    }
    if (c.music == Music::kTune) {
        setMusic(mivora::test::ToneSteps(docs_.path() / "music.m4a", {{880, 2.0}}), 0, 1.0f);
    } else if (c.music == Music::kPastItsEnd) {
        setMusic(mivora::test::ToneSteps(docs_.path() / "music.m4a", {{880, 2.0}}), 3.0f, 1.0f);
    } else if (c.music == Music::kMissing) {
        setMusic(docs_.path() / "missing.m4a", 0, 1.0f);
    }
    const auto before = tree();
    recorder_->finishRecording();
    ASSERT_TRUE(waitReport());
    dispatch::runUntil(nullptr, std::chrono::milliseconds(100));
    EXPECT_EQ(delegate_->count("didFinish"), 0u);
    ASSERT_EQ(delegate_->errors.size(), 1u);
    const MivoraError e = delegate_->errors[0];
    EXPECT_EQ(delegate_->named("error")[0].thread, "main");
    if (c.domain) {
        EXPECT_EQ(e.domain, c.domain);
    } else {
        EXPECT_NE(e.domain, "videostitch");
        EXPECT_NE(e.domain, "videodub");
    }
    EXPECT_NE(e.code, 0);
    if (c.code) {
        EXPECT_EQ(e.code, *c.code);
    }
    EXPECT_FALSE(recorder_->isFinishRecording());
    EXPECT_FALSE(fs::exists(out));
    expectOnlyAdded(before);
    const auto failed = events("2006");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(Arg(failed[0], "ec"), std::to_string(e.code));
    EXPECT_TRUE(events("2005", false).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FinishFailureTest,
    testing::Values(FailureCase{"NoClip", 0, Music::kNone, false, "videostitch", -1},
                    FailureCase{"CopyUnwritable", 1, Music::kNone, true, nullptr, std::nullopt},
                    FailureCase{"StitchUnwritable", 2, Music::kNone, true, "videostitch", -1},
                    FailureCase{"DubUnwritable", 1, Music::kTune, true, "videodub", std::nullopt},
                    FailureCase{"MusicPastItsEnd", 1, Music::kPastItsEnd, false, "videodub", std::nullopt},
                    FailureCase{"MissingMusic", 2, Music::kMissing, false, "videodub", std::nullopt}),
    [](const testing::TestParamInfo<FailureCase>& i) { return std::string(i.param.name); });

/// Checks what a failed write of `bad` left: nothing at the path (the directory, when one was
/// there, stays as it was), nothing else in its folder, and exactly one error line naming the
/// path, with the reason.
void ExpectCleanFailure(const mivora::test::FailingOutput& bad, mivora::test::OutputFailure failure,
                        const mivora_test::LogCapture& log) {
    if (failure == mivora::test::OutputFailure::kIsDirectory) {
        EXPECT_TRUE(fs::is_directory(bad.path()));
        EXPECT_TRUE(fs::is_empty(bad.path()));
        EXPECT_EQ(bad.folderNames(), std::vector<std::string>{bad.path().filename().string()});
    } else {
        EXPECT_FALSE(fs::exists(bad.path()));
        EXPECT_TRUE(bad.folderNames().empty()) << "left behind: " << testing::PrintToString(bad.folderNames());
    }
    std::vector<std::string> lines;
    for (const auto& e : log.events())
        if (e.level == kWkLogError && e.message.find(bad.path().string()) != std::string::npos) lines.push_back(e.message);
    ASSERT_EQ(lines.size(), 1u) << log.text();
    EXPECT_NE(lines[0].find(mivora::test::OutputFailureReason(failure)), std::string::npos) << lines[0];
}

struct OutputCase {
    int segments;
    bool music;
    mivora::test::OutputFailure failure;
};

class FinishOutputTest : public FinishTest, public testing::WithParamInterface<OutputCase> {};

// An output that cannot be written (its folder a file or read-only, a directory at the path, a
// full disk), by each step that writes it (the copy of one clip, the stitch of several, the dub):
// the delegate hears the error on the main queue, the log has one error line with the path and
// the reason, nothing is left at the path or beside it, the clips stay, and a finish to a good
// path then gives a file of the clips' whole length.
TEST_P(FinishOutputTest, FailsWithItsReasonAndKeepsTheClips) {
    const OutputCase c = GetParam();
    fs::create_directories(docs_.path() / "bad");
    mivora::test::FailingOutput bad(docs_.path() / "bad", c.failure, "final.mp4");
    if (!bad.available()) GTEST_SKIP() << bad.why();
    ASSERT_NO_FATAL_FAILURE(recordSegments(c.segments));
    if (c.music) setMusic(mivora::test::ToneSteps(docs_.path() / "music.m4a", {{880, 3.0}}), 0, 2.0f);
    recorder_->setOutputPath(bad.path().string());
    const auto clips = ClipPaths(task());
    ASSERT_EQ(clips.size(), size_t(c.segments));
    const auto before = tree();
    {
        mivora_test::LogCapture log;
        recorder_->finishRecording();
        ASSERT_TRUE(waitReport());
        dispatch::runUntil(nullptr, std::chrono::milliseconds(100));
        EXPECT_EQ(delegate_->count("didFinish"), 0u);
        ASSERT_EQ(delegate_->errors.size(), 1u);
        EXPECT_EQ(delegate_->named("error")[0].thread, "main");
        EXPECT_NE(delegate_->errors[0].text.find(mivora::test::OutputFailureReason(c.failure)), std::string::npos)
            << delegate_->errors[0].text;
        EXPECT_NE(delegate_->errors[0].text.find(bad.path().string()), std::string::npos) << delegate_->errors[0].text;
        EXPECT_FALSE(recorder_->isFinishRecording());
        ExpectCleanFailure(bad, c.failure, log);
    }
    expectOnlyAdded(before);
    EXPECT_EQ(ClipPaths(task()), clips);
    for (const auto& clip : clips) EXPECT_TRUE(fs::is_regular_file(clip)) << clip;

    recorder_->setOutputPath(output());
    recorder_->finishRecording();
    ASSERT_TRUE(dispatch::runUntil([&] { return delegate_->count("didFinish") > 0; }, std::chrono::seconds(60)));
    const auto p = mivora::test::probe(output());
    EXPECT_NEAR(p.format.duration.value_or(0), ClipTotal(task()), 0.15);
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(output()).parent_path()), fs::directory_iterator()), 1)
        << "a temporary stayed beside the output";
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, FinishOutputTest,
    testing::ValuesIn([] {
        using mivora::test::OutputFailure;
        std::vector<OutputCase> cases;
        for (const auto f : {OutputFailure::kParentIsFile, OutputFailure::kIsDirectory, OutputFailure::kReadOnly,
                             OutputFailure::kDiskFull})
            for (const auto& [segments, music] : {std::pair{1, false}, std::pair{2, false}, std::pair{1, true}})
                cases.push_back({segments, music, f});
        return cases;
    }()),
    [](const testing::TestParamInfo<OutputCase>& i) {
        return std::string(i.param.music ? "Dub" : i.param.segments == 1 ? "Copy" : "Stitch") +
               mivora::test::OutputFailureName(i.param.failure);
    });

enum class Damage { kMissing, kCutShort, kDirectory };

struct DamagedClipCase {
    const char* name;
    int segments;
    Damage damage;
};

class FinishDamagedClipTest : public FinishTest, public testing::WithParamInterface<DamagedClipCase> {};

// The last clip's file removed, cut to its first 16 bytes (no index) or replaced by a folder after it
// was recorded: the finish fails, its error names that clip and the reason (one clip: the copy's
// domain with the errno; several: "videostitch" -1), and no output is left. Without the damaged
// clip the others finish.
TEST_P(FinishDamagedClipTest, TheClipIsNamedInTheError) {
    const DamagedClipCase c = GetParam();
    ASSERT_NO_FATAL_FAILURE(recordSegments(c.segments));
    const auto clips = ClipPaths(task());
    ASSERT_EQ(clips.size(), size_t(c.segments));
    const std::string bad = clips.back();
    std::string reason;
    int errnoValue = 0;
    switch (c.damage) {
        case Damage::kMissing:
            fs::remove(bad);
            reason = std::strerror(errnoValue = ENOENT);
            break;
        case Damage::kCutShort:
            fs::resize_file(bad, 16);
            reason = "Invalid data found when processing input";
            errnoValue = EIO;
            break;
        case Damage::kDirectory:
            fs::remove(bad);
            fs::create_directory(bad);
            reason = std::strerror(errnoValue = EISDIR);
            break;
    }
    recorder_->finishRecording();
    ASSERT_TRUE(waitReport());
    ASSERT_EQ(delegate_->errors.size(), 1u);
    const MivoraError e = delegate_->errors[0];
    EXPECT_NE(e.text.find(bad), std::string::npos) << e.text;
    EXPECT_NE(e.text.find(reason), std::string::npos) << e.text;
    if (c.segments == 1) {
        EXPECT_EQ(e.domain, std::generic_category().name());
        EXPECT_EQ(e.code, errnoValue);
    } else {
        EXPECT_EQ(e.domain, "videostitch");
        EXPECT_EQ(e.code, -1);
    }
    EXPECT_FALSE(fs::exists(output()));
    EXPECT_EQ(delegate_->count("didFinish"), 0u);

    if (c.segments == 1) return;
    recorder_->clipManager()->deletePart();
    recorder_->finishRecording();
    ASSERT_TRUE(dispatch::runUntil([&] { return delegate_->count("didFinish") > 0; }, std::chrono::seconds(60)));
    EXPECT_EQ(Video(output()).frames, Video(clips[0]).frames);
}

INSTANTIATE_TEST_SUITE_P(
    Damages, FinishDamagedClipTest,
    testing::Values(DamagedClipCase{"OneMissing", 1, Damage::kMissing}, DamagedClipCase{"OneCutShort", 1, Damage::kCutShort},
                    DamagedClipCase{"TwoLastMissing", 2, Damage::kMissing},
                    DamagedClipCase{"TwoLastCutShort", 2, Damage::kCutShort},
                    DamagedClipCase{"TwoLastADirectory", 2, Damage::kDirectory}),
    [](const testing::TestParamInfo<DamagedClipCase>& i) { return std::string(i.param.name); });

class FinishGoneTest : public FinishTest, public testing::WithParamInterface<bool> {};

// The recorder destroyed (true) or dropped with its delegate (false) right after finishRecording:
// the join still writes the file, nothing is reported, and a dropped recorder is let go once the
// finish is done.
TEST_P(FinishGoneTest, NothingIsReported) {
    const bool destroy = GetParam();
    ASSERT_NO_FATAL_FAILURE(recordSegments(2));
    const auto seen = delegate_->names();
    recorder_->finishRecording();
    std::weak_ptr<MivoraIRecorder> weak = recorder_;
    if (destroy) {
        recorder_->destroyRecorder();
        ASSERT_TRUE(dispatch::runUntil([&] { return !recorder_->isFinishRecording(); }, std::chrono::seconds(60)));
        dispatch::runUntil(nullptr, std::chrono::milliseconds(200));
        EXPECT_EQ(delegate_->names(), seen);
    } else {
        recorder_.reset();
        delegate_.reset();
        events("2005");
        ASSERT_TRUE(dispatch::runUntil([&] { return weak.expired(); }, std::chrono::seconds(30)));
        dispatch::runUntil(nullptr, std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(fs::exists(output()));
}

INSTANTIATE_TEST_SUITE_P(Ways, FinishGoneTest, testing::Values(true, false));


// 20 segments started and stopped as fast as the recorder takes them (a start refused while the
// last segment completes is made again once it has), some before any picture came:
// every start has its own end, a segment too short for a picture and its sound is dropped (no
// error, no "input packet illegal"), every clip kept holds both, and the join keeps every
// picture's own duration (a clip's last one was held until the next clip's sound started): the
// finished file lasts what its clips do, within 2 ms, and ffmpeg finds its times in order when
// it writes them again.
TEST_F(FinishTest, FastStartsAndStopsJoinEveryPictureAtItsOwnDuration) {
    ASSERT_TRUE(make());
    recorder_->setRecordFps(30);  // the camera's rate: every picture lasts 1/30 s
    previewTask();
    recorder_->setOutputPath(output());
    pace_ = false;  // a handful of pictures per segment: the encoder's queue holds them
    mivora_test::LogCapture log;
    const double lengths[] = {0, 1.0 / 30, 2.0 / 30, 0.1, 0.2, 1.0 / 60, 0.3, 0, 0.05, 0.15};
    size_t started = 0;
    for (int i = 0; i < 20; ++i) {
        int32_t rv = recorder_->startRecording();
        if (rv == -500005) {
            // Refused while the last segment still completes: started again once it has.
            ASSERT_TRUE(waitIdle());
            rv = recorder_->startRecording();
        }
        EXPECT_EQ(rv, 0) << "start " << i;
        started += rv == 0;
        if (lengths[i % 10] > 0) step(lengths[i % 10]);
        recorder_->stopRecording();
        dispatch::drainMain();
    }
    ASSERT_TRUE(waitIdle());
    ASSERT_TRUE(waitCalls("didStop", started));
    dispatch::runUntil(nullptr, std::chrono::milliseconds(200));  // nothing more comes
    EXPECT_EQ(delegate_->count("didStop") + delegate_->count("didStopMax"), started);
    EXPECT_EQ(delegate_->count("error"), 0u);
    EXPECT_EQ(log.text().find("0x40003071"), std::string::npos);

    // A segment is a clip once a picture and its sound have reached the encoder before its stop
    // (the sound queued in the panel is mixed first): at least those of 0.1 s and more.
    const auto clips = ClipPaths(task());
    ASSERT_GE(clips.size(), 8u);
    std::vector<double> pictures;  // every clip's picture durations, in order
    double clipPictures = 0;
    for (const auto& c : clips) {
        const auto p = mivora::test::probe(c, {.packets = true});
        ASSERT_TRUE(p.video() && p.audio()) << c << " lacks a stream";
        for (const auto& k : p.packetsOf(p.video()->index)) {
            pictures.push_back(k.durationTime.value_or(0));
            clipPictures += pictures.back();
        }
    }
    EXPECT_NEAR(clipPictures, ClipTotal(task()), 0.002);

    recorder_->finishRecording();
    ASSERT_TRUE(waitReport());
    ASSERT_EQ(delegate_->count("didFinish"), 1u) << delegate_->errors.front().text;
    const auto joined = mivora::test::probe(output(), {.packets = true, .countFrames = true});
    ASSERT_TRUE(joined.video() && joined.audio());
    EXPECT_EQ(joined.video()->nbReadFrames, int64_t(pictures.size()));
    const auto packets = joined.packetsOf(joined.video()->index);
    ASSERT_EQ(packets.size(), pictures.size());
    for (size_t i = 0; i < packets.size(); ++i)
        EXPECT_NEAR(packets[i].durationTime.value_or(0), pictures[i], 2e-6) << "picture " << i;
    EXPECT_NEAR(joined.format.duration.value_or(0), ClipTotal(task()), 0.002);
    const fs::path again = docs_.path() / "again.mp4";
    const auto r = mivora::test::runProcess({"ffmpeg", "-nostdin", "-v", "warning", "-i", output(), "-c", "copy",
                                             "-f", "mp4", again.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("non monotonically increasing dts"), std::string::npos) << r.err;
}

// A clip of the same size whose stream has other parameter sets (another encoder's settings),
// which one track cannot carry: the finish encodes it again with the recorder's settings rather
// than fail, and keeps every picture of both.
// (A suite of its own: it checks the file only, and ThreadSanitizer's run leaves it out.)
class FinishReencodeTest : public FinishTest {};

TEST_F(FinishReencodeTest, AClipOfOtherParameterSetsIsEncodedAgain) {
    ASSERT_NO_FATAL_FAILURE(recordSegments(1));
    mivora::test::MediaRecipe other;
    other.width = 180;
    other.height = 320;
    other.seconds = 0.5;
    other.extraArgs = {"-crf", "35"};
    const fs::path made = mivora::test::makeMedia(other);
    const fs::path second = fs::path(task()) / "video" / "other.mp4";
    fs::copy_file(made, second);
    {
        auto project = in().projectClient();
        project->appendVideoWithPath(second.string(), {180, 320}, 0.5, 0);
    }
    const auto clips = ClipPaths(task());
    ASSERT_EQ(clips.size(), 2u);
    {
        std::vector<const char*> list{clips[0].c_str(), clips[1].c_str()};
        ASSERT_EQ(videoStitch(list.data(), 2, (docs_.path() / "copied.mp4").c_str()), -3) << "they join as they are";
    }
    const auto before = tree();
    recorder_->finishRecording();
    ASSERT_TRUE(waitReport());
    ASSERT_EQ(delegate_->count("didFinish"), 1u) << delegate_->errors.front().text;
    EXPECT_EQ(mivora::test::ffmpegDecodeErrors(output()), "");
    const VideoFacts joined = Video(output()), a = Video(clips[0]), b = Video(clips[1]);
    EXPECT_EQ(joined.frames, a.frames + b.frames);
    EXPECT_NEAR(joined.duration, a.duration + b.duration, 1.0 / 25);
    // The recorded segment is copied as it is.
    const auto first = mivora::test::ffmpegPictureDigests(clips[0]);
    const auto all = mivora::test::ffmpegPictureDigests(output());
    ASSERT_GE(all.size(), first.size());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), all.begin()));
    expectOnlyAdded(before, {output()});
}

}  // namespace

namespace {

// The device turned between two segments, either way and with the first one turned too: the
// finish writes one track without a turn in the shape the first segment is shown in, each
// segment upright in it: each picture is ffmpeg's upright reading of its segment, filled into
// that shape as the preview fills it, not the stored picture lying on its side. A segment that
// already is upright in that shape (the first one when upright) is copied as it is.
struct TurnCase {
    const char* name;
    int32_t first, second;  ///< the device's turn while each segment was recorded
};

class FinishTurnTest : public FinishTest, public testing::WithParamInterface<TurnCase> {};

TEST_P(FinishTurnTest, EverySegmentIsJoinedUprightInTheFirstOnesShape) {
    const TurnCase c = GetParam();
    ASSERT_TRUE(make());
    previewTask();
    recorder_->setOutputPath(output());
    recorder_->setCameraRotate(c.first);
    ASSERT_NO_FATAL_FAILURE(recordSegment(0.6));
    recorder_->setCameraRotate(c.second);
    ASSERT_NO_FATAL_FAILURE(recordSegment(0.6));
    const auto clips = ClipPaths(task());
    ASSERT_EQ(clips.size(), 2u);
    const auto a = mivora::test::probe(clips[0]);
    ASSERT_NE(a.video(), nullptr);
    ASSERT_EQ(a.video()->rotation, c.first);
    ASSERT_EQ(mivora::test::probe(clips[1]).video()->rotation, c.second);
    const bool quarter = c.first % 180 != 0;
    const int width = quarter ? a.video()->height : a.video()->width;
    const int height = quarter ? a.video()->width : a.video()->height;
    const auto before = tree();
    recorder_->finishRecording();
    ASSERT_TRUE(waitReport());
    ASSERT_EQ(delegate_->count("didFinish"), 1u) << delegate_->errors.front().text;
    expectOnlyAdded(before, {output()});

    const auto joined = mivora::test::probe(output());
    ASSERT_NE(joined.video(), nullptr);
    EXPECT_EQ(joined.video()->rotation, 0);
    EXPECT_EQ(joined.video()->width, width);
    EXPECT_EQ(joined.video()->height, height);
    EXPECT_EQ(mivora::test::ffmpegDecodeErrors(output()), "");
    const auto all = mivora::test::ffmpegPictureDigests(output());
    std::vector<size_t> counts;
    for (const auto& clip : clips) counts.push_back(mivora::test::ffmpegPictureDigests(clip).size());
    ASSERT_EQ(all.size(), counts[0] + counts[1]);
    if (c.first == 0) {
        const auto first = mivora::test::ffmpegPictureDigests(clips[0]);
        EXPECT_TRUE(std::equal(first.begin(), first.end(), all.begin()));
    }
    auto meanDifference = [](const std::string& x, const std::string& y) {
        if (x.size() != y.size() || x.empty()) return 255.0;
        double sum = 0;
        for (size_t i = 0; i < x.size(); ++i) sum += std::abs(int(uint8_t(x[i])) - int(uint8_t(y[i])));
        return sum / double(x.size());
    };
    const std::string size = std::to_string(width) + ":" + std::to_string(height);
    const std::string fill = "scale=" + size + ":force_original_aspect_ratio=increase,crop=" + size;
    size_t offset = 0;
    for (size_t k = 0; k < clips.size(); ++k) {
        const int32_t turn = k == 0 ? c.first : c.second;
        for (const size_t j : {size_t(0), counts[k] - 1}) {
            const std::string got = mivora::test::ffmpegPicture(output(), int(offset + j), "gray");
            const double upright = meanDifference(got, mivora::test::ffmpegPicture(clips[k], int(j), "gray", fill, true));
            std::printf("segment %zu picture %zu: %.1f from the upright fill\n", k + 1, j, upright);
            EXPECT_LT(upright, 6.0) << "segment " << k + 1 << ", picture " << j;
            if (turn % 180 != 0) {
                const double sideways =
                    meanDifference(got, mivora::test::ffmpegPicture(clips[k], int(j), "gray", fill));
                EXPECT_LT(upright * 2, sideways) << "segment " << k + 1 << ", picture " << j;
            }
        }
        offset += counts[k];
    }
}

INSTANTIATE_TEST_SUITE_P(Turns, FinishTurnTest,
                         testing::Values(TurnCase{"UprightThenQuarter", 0, 90}, TurnCase{"QuarterThenUpright", 90, 0},
                                         TurnCase{"ThreeQuartersThenQuarter", 270, 90}),
                         [](const testing::TestParamInfo<TurnCase>& i) { return std::string(i.param.name); });

}  // namespace
