// Segments: files read back with ffprobe, the project file read with RapidJSON, the usage events
// at the loopback server; the tempo and its refusals, the maximum duration, an encoder error,
// the application leaving the foreground, a destroy while recording and a restart.
#include "RecorderRig.h"

#include <mivora/MivoraEffectMusic.h>
#include <mivora/native/recorder.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <future>
#include <limits>

#include "platform/codec/CodecStatus.h"
#include "sdk/music/MusicFixtures.h"
#include "support/LogCapture.h"
#include "support/MediaProbe.h"
#include "support/ProjectFiles.h"

using namespace irecorder_test;
namespace fs = std::filesystem;

namespace {

std::vector<mivora::test::StoredClip> ProjectClips(const std::string& task) { return mivora::test::projectClips(task); }

std::vector<fs::path> VideoFiles(const std::string& task) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::path(task) / "video", ec)) out.push_back(e.path());
    return out;
}

/// Seconds of a segment that only shows the recorder records again (a few frames under
/// ThreadSanitizer, where each one costs many times more).
constexpr double kAgainSeconds = mivora::test::LightUnderTsan(kSegmentSeconds, 0.2);

/// Two seconds of a 440 Hz tone as music for the segments.
std::shared_ptr<MivoraEffectMusic> Tune(const fs::path& dir) {
    auto music = MivoraEffectMusic::create();
    music->setPath(mivora::test::ToneSteps(dir / "tune.m4a", {{440, 2.0}}).string());
    music->setStartTime(0);
    music->setDuration(2.0);
    return music;
}

/// Stands between a media recorder and the recorder's adapter, keeping the duration reports.
class RawDurations : public MivoraMediaRecorderDelegate {
public:
    explicit RawDurations(std::shared_ptr<MivoraMediaRecorderDelegate> next) : next_(std::move(next)) {}
    void recorderDidRecordDuration(int64_t us) override {
        {
            std::lock_guard<std::mutex> l(mu_);
            values_.push_back(double(us) / 1e6);
        }
        next_->recorderDidRecordDuration(us);
    }
    void recorderDidStopRecording(MivoraMediaRecorder* r) override { next_->recorderDidStopRecording(r); }
    void recorderDidFailWithError(MivoraMediaRecorder* r, int32_t code) override {
        next_->recorderDidFailWithError(r, code);
    }
    std::vector<double> values() {
        std::lock_guard<std::mutex> l(mu_);
        return values_;
    }

private:
    std::shared_ptr<MivoraMediaRecorderDelegate> next_;
    std::mutex mu_;
    std::vector<double> values_;
};


struct TempoCase {
    double tempo;
    MivoraSize size;
    const char* preset;  // null: the camera's own 1280 x 720
    double video, audio;
};

class TempoTest : public RecorderTest, public testing::WithParamInterface<TempoCase> {};

// A 2 s segment (1 s, and the small size, under ThreadSanitizer): H.264 of the video size, the video stamps divided by the tempo and the sound
// sped up by the audio panel's tempo (so both streams keep together), the clip in "project.json" with its duration, and the events of the segment.
TEST_P(TempoTest, SegmentRecordsAtItsTempo) {
    TempoCase c = GetParam();
    const double seconds = 2 * kSegmentSeconds;
    c.video *= seconds / 2;
    c.audio *= seconds / 2;
    if (mivora::test::kUnderThreadSanitizer) {
        c.size = {180, 320};
        c.preset = cap::kPreset352x288;
    }
    ASSERT_TRUE(make(c.size, c.preset));
    recorder_->setTaskPath(task());
    recorder_->setRate(c.tempo);
    recorder_->startPreview();
    step(0.2);
    ASSERT_NO_FATAL_FAILURE(startSegment());
    EXPECT_TRUE(recorder_->isRecording());
    step(seconds);
    ASSERT_TRUE(stopSegment());

    ASSERT_EQ(delegate_->count("didStop"), 1u);
    EXPECT_EQ(delegate_->named("didStop")[0].thread, "main");
    const auto durations = delegate_->named("duration");
    ASSERT_FALSE(durations.empty());
    for (const Call& d : durations) EXPECT_EQ(d.thread, "wk.encoder");

    const auto clips = ProjectClips(task());
    ASSERT_EQ(clips.size(), 1u);
    ASSERT_TRUE(fs::exists(clips[0].src));
    const auto p = mivora::test::probe(clips[0].src);
    ASSERT_NE(p.video(), nullptr);
    ASSERT_NE(p.audio(), nullptr);
    EXPECT_EQ(p.video()->codecName, "h264");
    EXPECT_EQ(p.video()->width, int(c.size.width));
    EXPECT_EQ(p.video()->height, int(c.size.height));
    EXPECT_NEAR(p.video()->duration.value_or(0), c.video, 1.0 / 30 + 0.001);
    EXPECT_EQ(p.audio()->codecName, "aac");
    EXPECT_NEAR(p.audio()->duration.value_or(0), c.audio, 0.1);
    EXPECT_NEAR(clips[0].duration, durations.back().value, 0.001);
    EXPECT_NEAR(clips[0].duration, std::max(c.video, c.audio), 0.15);
    EXPECT_EQ(VideoFiles(task()).size(), 1u);

    const auto start = events("2002");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(Arg(start[0], "wd"), std::to_string(int(c.size.width)));
    EXPECT_EQ(Arg(start[0], "ht"), std::to_string(int(c.size.height)));
    EXPECT_EQ(Arg(start[0], "qu"), "1");
    EXPECT_EQ(events("2013").size(), 1u);
    const auto segment = events("2003");
    ASSERT_EQ(segment.size(), 1u);
    for (const char* key : {"vdr", "adr", "wd", "ht", "cc", "fm", "fps", "br", "crc64", "sz", "dr", "op"})
        EXPECT_FALSE(Arg(segment[0], key).empty()) << key;
    EXPECT_EQ(Arg(segment[0], "cc"), "h264");
    EXPECT_EQ(std::stoll(Arg(segment[0], "sz")), int64_t(fs::file_size(clips[0].src)));
    EXPECT_EQ(std::stoll(Arg(segment[0], "dr")), int64_t(clips[0].duration * 1e6));
    const auto rate = events("2010");
    ASSERT_EQ(rate.size(), 1u);
    EXPECT_EQ(std::stod(Arg(rate[0], "rate")), c.tempo);
    ASSERT_EQ(events("2001").size(), 1u);
    // Every event of the recorder is a recording one.
    for (const auto& t : server_.targets()) EXPECT_EQ(mivora::test::field(t, "sm"), "record") << t;
}

INSTANTIATE_TEST_SUITE_P(Tempos, TempoTest,
                         testing::Values(TempoCase{2.0, {720, 1280}, nullptr, 1.0, 1.0},
                                         TempoCase{1.0, {180, 320}, cap::kPreset352x288, 2.0, 2.0}));

// Rates the sound cannot follow, or that would divide the stamps by zero or flip them, are
// refused: the tempo stays, no event, and the next segment is stamped with the old tempo.
TEST_F(RecorderTest, RatesOutsideTheTempoRangeAreRefused) {
    ASSERT_TRUE(make());
    recorder_->setTaskPath(task());
    recorder_->setRate(1.25);
    for (double r : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), 3.0, std::numeric_limits<double>::infinity(),
                     0.49}) {
        recorder_->setRate(r);
        EXPECT_EQ(recorder_->tempo(), 1.25) << r;
    }
    recorder_->startPreview();
    step(0.2);
    ASSERT_NO_FATAL_FAILURE(recordSegment(kSegmentSeconds));
    const auto clips = ProjectClips(task());
    ASSERT_EQ(clips.size(), 1u);
    const auto p = mivora::test::probe(clips[0].src);
    ASSERT_NE(p.video(), nullptr);
    EXPECT_NEAR(p.video()->duration.value_or(0), kSegmentSeconds / 1.25, 1.0 / 30 + 0.001);
    const auto rate = events("2010");
    ASSERT_EQ(rate.size(), 1u);
    EXPECT_EQ(Arg(rate[0], "rate"), "1.25");
}

// Starts that are refused (no task path; an encoder that refuses its settings, here an odd
// picture width) return a negative code and leave the recorder idle: no usage event, no music
// player running, no empty clip file. The next start records.
TEST_F(RecorderTest, RefusedStartsLeaveTheRecorderIdle) {
    ASSERT_TRUE(make());
    recorder_->startPreview();
    step(0.1);
    EXPECT_LT(recorder_->startRecording(), 0);
    EXPECT_EQ(recorder_->recordingStatus(), 0);
    EXPECT_FALSE(recorder_->isRecording());

    recorder_->setTaskPath(task());
    ASSERT_EQ(recorder_->applyMusic(Tune(docs_.path())), 0);
    const MivoraSize size = mediaRecorder()->size();
    mediaRecorder()->setSize({size.width + 1, size.height});
    EXPECT_LT(recorder_->startRecording(), 0);
    EXPECT_EQ(recorder_->recordingStatus(), 0);
    {
        std::lock_guard<std::mutex> l(in().effectsMu);
        EXPECT_EQ(in().musicPlayer, nullptr);
    }
    EXPECT_TRUE(VideoFiles(task()).empty());
    step(0.1);
    EXPECT_TRUE(events("2002", false).empty());

    // Recording again runs no thread the other segment tests do not: not under ThreadSanitizer.
    if (mivora::test::kUnderThreadSanitizer) return;
    mediaRecorder()->setSize(size);
    ASSERT_NO_FATAL_FAILURE(recordSegment(kAgainSeconds));
    EXPECT_EQ(ProjectClips(task()).size(), 1u);
    EXPECT_EQ(VideoFiles(task()).size(), 1u);
    EXPECT_EQ(events("2002").size(), 1u);
}

// Calls in the wrong order: an empty task path is refused (nothing is written into the working
// directory, and a start then fails for want of a task); a start before startPreview, or after
// stopPreview, fails with a negative code and no delegate call, leaving no file. After
// startPreview the task records.
TEST_F(RecorderTest, AnEmptyTaskPathAndAStartWithoutPreviewAreRefused) {
    const fs::path cwd = fs::current_path();
    const fs::path here = docs_.path() / "working";
    fs::create_directories(here);
    struct Back {
        fs::path to;
        ~Back() { fs::current_path(to); }
    } back{cwd};
    fs::current_path(here);
    ASSERT_TRUE(make());
    recorder_->setTaskPath("");
    EXPECT_TRUE(recorder_->taskPath().empty());
    EXPECT_LT(recorder_->startRecording(), 0);
    recorder_->setTaskPath(task());
    recorder_->setTaskPath("");
    EXPECT_EQ(recorder_->taskPath(), task());
    EXPECT_LT(recorder_->startRecording(), 0) << "before startPreview";
    EXPECT_EQ(recorder_->recordingStatus(), 0);
    recorder_->startPreview();
    step(0.2);
    recorder_->stopPreview();
    EXPECT_LT(recorder_->startRecording(), 0) << "after stopPreview";
    step(0.2);
    EXPECT_EQ(delegate_->count("didStop"), 0u);
    EXPECT_TRUE(VideoFiles(task()).empty());
    EXPECT_TRUE(fs::is_empty(here)) << "written into the working directory";

    recorder_->startPreview();
    step(0.2);
    ASSERT_NO_FATAL_FAILURE(recordSegment(kAgainSeconds));
    EXPECT_EQ(ProjectClips(task()).size(), 1u);
    EXPECT_TRUE(fs::is_empty(here));
}

// A start right after a stop, while the stopped segment's end is still being settled (held on the
// encoder thread, as slow storage holds it), returns -500005 at once: the main thread does not
// wait for that work (a watchdog lets the end go after a few seconds, so that a start that waits
// would go on and record), and nothing of a new segment is made. The stopped segment becomes its
// clip as it would, and a start after its report records the next one.
TEST_F(RecorderTest, AStartWhileTheStoppedSegmentSettlesIsRefusedAtOnce) {
    ASSERT_TRUE(make());
    previewTask();
    ASSERT_NO_FATAL_FAILURE(startSegment());
    step(kAgainSeconds);
    auto media = mediaRecorder();
    const auto adapter = media->delegate().lock();
    auto slow = std::make_shared<HeldSegmentEnd>(adapter);
    media->setDelegate(slow);
    recorder_->stopRecording();
    ASSERT_TRUE(slow->waitHeld());
    ASSERT_EQ(recorder_->recordingStatus(), 2);
    const auto before = VideoFiles(task());
    auto watchdog = std::async(std::launch::async, [slow] { return slow->releasedWithin(std::chrono::seconds(5)); });
    const int32_t rv = recorder_->startRecording();
    slow->release();
    EXPECT_TRUE(watchdog.get()) << "the start waited for the stopped segment";
    EXPECT_EQ(rv, -500005);
    ASSERT_TRUE(waitIdle());
    ASSERT_TRUE(waitCalls("didStop", 1));
    media->setDelegate(adapter);
    EXPECT_EQ(VideoFiles(task()), before);
    ASSERT_EQ(ProjectClips(task()).size(), 1u);
    EXPECT_FALSE(recorder_->isRecording());

    ASSERT_NO_FATAL_FAILURE(recordSegment(kAgainSeconds));
    const auto clips = ProjectClips(task());
    ASSERT_EQ(clips.size(), 2u);
    for (const auto& c : clips) {
        const auto probed = mivora::test::probe(c.src);
        ASSERT_TRUE(probed.video()) << c.src;
        EXPECT_GT(probed.format.duration.value_or(0), kAgainSeconds / 2) << c.src;
    }
    EXPECT_EQ(delegate_->count("didStop"), 2u);
    EXPECT_EQ(delegate_->count("error"), 0u);
}

// deleteAllPart() while a segment records removes that segment's file with the others: the
// segment then ends without a clip, and the next segment alone is finished.
TEST_F(RecorderTest, DeleteAllPartWhileRecordingLeavesNoClipWithoutAFile) {
    ASSERT_TRUE(make());
    previewTask();
    const std::string out = (docs_.path() / "final.mp4").string();
    recorder_->setOutputPath(out);
    ASSERT_NO_FATAL_FAILURE(recordSegment(kAgainSeconds));
    ASSERT_NO_FATAL_FAILURE(startSegment());
    step(kAgainSeconds / 2);
    recorder_->clipManager()->deleteAllPart();
    step(kAgainSeconds / 2);
    ASSERT_TRUE(stopSegment());
    EXPECT_EQ(delegate_->count("error"), 0u) << "the segment was deleted, not failed";
    EXPECT_EQ(recorder_->clipManager()->partCount(), 0);
    EXPECT_TRUE(ProjectClips(task()).empty());
    EXPECT_TRUE(VideoFiles(task()).empty());

    ASSERT_NO_FATAL_FAILURE(recordSegment(kAgainSeconds));
    const auto clips = ProjectClips(task());
    ASSERT_EQ(clips.size(), 1u);
    recorder_->finishRecording();
    ASSERT_TRUE(waitCalls("didFinish")) << (delegate_->errors.empty() ? "" : delegate_->errors[0].text);
    const auto joined = mivora::test::probe(out, {.countFrames = true});
    const auto clip = mivora::test::probe(clips[0].src, {.countFrames = true});
    ASSERT_TRUE(joined.video() && clip.video());
    EXPECT_EQ(joined.video()->nbReadFrames, clip.video()->nbReadFrames);
}

// Someone else removes the file of the segment being recorded (the first one, or one after a
// clip): the segment ends with its error naming the file (the code of a segment file that cannot
// be written), then its stop, and no clip; the clip before it stays.
TEST_F(RecorderTest, ASegmentFileRemovedBySomeoneElseIsTheSegmentsError) {
    ASSERT_TRUE(make());
    previewTask();
    for (const int before : {0, 1}) {
        SCOPED_TRACE(before);
        if (before) {
            ASSERT_NO_FATAL_FAILURE(recordSegment(kAgainSeconds));
        }
        const auto calls = delegate_->calls.size();
        ASSERT_NO_FATAL_FAILURE(startSegment());
        step(kAgainSeconds / 2);
        std::string path;
        {
            std::lock_guard<std::mutex> l(in().segmentMu);
            path = in().segmentPath;
        }
        // The segment is written under the kit's temporary beside its clip name until it is whole.
        const std::string stem = ".mivora." + fs::path(path).stem().string() + ".part-";
        std::vector<fs::path> written;
        for (const auto& e : fs::directory_iterator(fs::path(path).parent_path()))
            if (e.path().filename().string().starts_with(stem)) written.push_back(e.path());
        ASSERT_EQ(written.size(), 1u);
        EXPECT_FALSE(fs::exists(path));
        ASSERT_TRUE(fs::remove(written.front()));
        step(kAgainSeconds / 2);
        ASSERT_TRUE(stopSegment());
        ASSERT_TRUE(waitCalls("didStop", size_t(before) * 2 + 1));
        std::vector<std::string> names;
        for (size_t i = calls; i < delegate_->calls.size(); ++i)
            if (delegate_->calls[i].name != "duration") names.push_back(delegate_->calls[i].name);
        EXPECT_EQ(names, (std::vector<std::string>{"error", "didStop"}));
        ASSERT_FALSE(delegate_->errors.empty());
        EXPECT_EQ(delegate_->errors.back().code, -100010);
        EXPECT_NE(delegate_->errors.back().text.find(path), std::string::npos) << delegate_->errors.back().text;
        EXPECT_EQ(ProjectClips(task()).size(), size_t(before));
    }
}

// 7 s already recorded and a maximum of 8 s, at each tempo: the segment stops by itself within one
// picture of the maximum (its file read back with ffprobe: pictures past the maximum are not
// encoded, and the sound ends with them), ends with recorderDidStopWithMaxDuration alone, and the
// first report that reaches 8 s is not sent. A start once the maximum is reached is refused with
// -100010 and adds nothing.
class MaximumTest : public RecorderTest, public testing::WithParamInterface<double> {};

TEST_P(MaximumTest, TheSegmentStopsWithinAPictureOfTheMaximum) {
    const double tempo = GetParam();
    ASSERT_TRUE(make());
    recorder_->setTaskPath(task());
    {
        auto project = in().projectClient();
        const std::string earlier = project->clipPath();
        project->appendVideoWithPath(earlier, {180, 320}, 7.0, 0);
    }
    recorder_->clipManager()->setMaxDuration(8.0);
    recorder_->setRate(tempo);
    recorder_->startPreview();
    step(0.2);
    // The encoder's own reports, seen before the recorder's adapter.
    auto m = mediaRecorder();
    auto raw = std::make_shared<RawDurations>(m->delegate().lock());
    m->setDelegate(raw);
    ASSERT_NO_FATAL_FAILURE(startSegment());
    for (int i = 0; i < 80 && recorder_->isRecording(); ++i) step(0.05);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(delegate_->count("didStopMax"), 1u);
    EXPECT_EQ(delegate_->count("didStop"), 0u);
    const auto durations = delegate_->named("duration");
    ASSERT_FALSE(durations.empty());
    const auto reported = raw->values();
    const auto crossing = std::find_if(reported.begin(), reported.end(), [](double s) { return 7.0 + s >= 8.0; });
    if (crossing != reported.end()) {
        EXPECT_EQ(durations.size(), reported.size() - 1);
        // The encoder may report one value twice (once per stream): one report of it is held back.
        const auto same = [](double v) { return [v](double x) { return x == v; }; };
        std::vector<double> sent;
        for (const Call& d : durations) sent.push_back(d.value);
        EXPECT_EQ(std::count_if(sent.begin(), sent.end(), same(7.0 + *crossing)),
                  std::count_if(reported.begin(), reported.end(), same(*crossing)) - 1);
    } else {
        EXPECT_EQ(durations.size(), reported.size());
    }
    EXPECT_LT(durations.front().value, 8.0);

    // One picture of the segment: the encoder's grid (25 a second), or the camera's 30 a second
    // spread by the tempo when they come further apart.
    const double picture = std::max(1.0 / recorder_->recordFps(), 1.0 / (30 * tempo));
    const auto clips = ProjectClips(task());
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_NEAR(clips[1].duration, 1.0, picture);
    const auto p = mivora::test::probe(clips[1].src);
    ASSERT_NE(p.video(), nullptr);
    ASSERT_NE(p.audio(), nullptr);
    EXPECT_NEAR(p.video()->duration.value_or(0), 1.0, picture);
    EXPECT_NEAR(p.format.duration.value_or(0), 1.0, picture);
    // The sound goes no further (what the audio panel still held at the stop is not recorded,
    // and the test's clock runs faster than the panel's mixing: it may end earlier).
    EXPECT_GT(p.audio()->duration.value_or(0), 0.25);
    EXPECT_LE(p.audio()->duration.value_or(0), p.video()->duration.value_or(0) + picture);

    // The maximum is reached: a start is refused and adds nothing.
    const auto files = VideoFiles(task());
    const size_t calls = delegate_->names().size();
    EXPECT_EQ(recorder_->startRecording(), -100010);
    EXPECT_EQ(recorder_->recordingStatus(), 0);
    step(0.3);
    EXPECT_EQ(VideoFiles(task()), files);
    EXPECT_EQ(ProjectClips(task()).size(), 2u);
    EXPECT_EQ(delegate_->names().size(), calls);
}

INSTANTIATE_TEST_SUITE_P(Tempos, MaximumTest, testing::Values(1.0, 0.5, 2.0));

// A display that cannot keep up (its drawing thread held for the whole segment) keeps only the
// newest picture: the render's buffers stay free and every picture reaches the recording.
TEST_F(RecorderTest, AStalledDisplayDoesNotStarveTheRecording) {
    ASSERT_TRUE(make());
    attachHost();
    previewTask();
    auto view = in().view;
    ASSERT_TRUE(view);
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    view->setInitializeSeamForTesting([&entered, released] {
        entered.set_value();
        released.wait();
    });
    mivora_test::LogCapture log;
    view->reset();  // the next picture makes the drawing objects again, inside the seam
    viewHeld_ = true;
    step(0.1);
    entered.get_future().wait();
    view->setInitializeSeamForTesting(nullptr);
    step(0.5);  // more pictures than the render's pool holds
    ASSERT_EQ(log.text().find("Pool is out of buffers"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(recordSegment(1.0));
    release.set_value();
    viewHeld_ = false;
    view->waitForQueuedWorkForTesting();
    EXPECT_EQ(log.text().find("Pool is out of buffers"), std::string::npos);
    const auto clips = ProjectClips(task());
    ASSERT_EQ(clips.size(), 1u);
    mivora::test::ProbeOptions o;
    o.countFrames = true;
    const auto p = mivora::test::probe(clips[0].src, o);
    ASSERT_NE(p.video(), nullptr);
    EXPECT_GE(p.video()->nbReadFrames, 25);  // one second at 30 frames a second, give or take the edges
}

// The encoder fails on its own thread (the encoding session refuses the rate control it is given
// at the first picture): the segment closes as a stop does, with recoderError (the code, the
// segment named) and then recorderDidStopRecording on the main queue, usage event 2006 with the
// code and no clip or file; the next segment records.
TEST_F(RecorderTest, EncoderErrorEndsTheSegmentWithItsError) {
    ASSERT_TRUE(make());
    previewTask();
    ASSERT_EQ(recorder_->applyMusic(Tune(docs_.path())), 0);
    recorderSetParam(mediaRecorder()->handle(), Wk::encoder::kParamRateControl, 3);
    pace_ = false;  // no duration comes from a failed run
    ASSERT_NO_FATAL_FAILURE(startSegment());
    step(0.1);
    ASSERT_TRUE(waitCalls("didStop"));
    {
        std::lock_guard<std::mutex> l(in().effectsMu);
        EXPECT_EQ(in().musicPlayer, nullptr);  // the music stopped with the segment
    }
    EXPECT_EQ(delegate_->named("didStop")[0].thread, "main");
    EXPECT_EQ(recorder_->recordingStatus(), 0);
    const auto names = delegate_->names();
    const auto firstError = std::find(names.begin(), names.end(), "error");
    EXPECT_LT(firstError, std::find(names.begin(), names.end(), "didStop")) << "the error comes before the end";
    EXPECT_EQ(std::count(names.begin(), names.end(), "didStop"), 1);
    ASSERT_EQ(delegate_->errors.size(), 1u);
    EXPECT_EQ(delegate_->errors[0].code, platform::codec::kCodecErrParameter);
    EXPECT_EQ(delegate_->named("error")[0].thread, "main");
    EXPECT_NE(delegate_->errors[0].text.find(fs::path(task()).filename().string()), std::string::npos)
        << delegate_->errors[0].text;
    const auto error = events("2006");
    ASSERT_EQ(error.size(), 1u);
    EXPECT_EQ(Arg(error[0], "ec"), std::to_string(platform::codec::kCodecErrParameter));
    EXPECT_TRUE(ProjectClips(task()).empty());
    EXPECT_TRUE(VideoFiles(task()).empty());

    pace_ = true;
    ASSERT_NO_FATAL_FAILURE(recordSegment(kAgainSeconds));
    const auto clips = ProjectClips(task());
    ASSERT_EQ(clips.size(), 1u);
    const auto p = mivora::test::probe(clips[0].src);
    ASSERT_NE(p.video(), nullptr);
    EXPECT_NEAR(p.video()->duration.value_or(0), kAgainSeconds, 1.0 / 30 + 0.001);
    EXPECT_EQ(delegate_->count("didStop"), 2u);
    EXPECT_EQ(delegate_->count("error"), 1u);
}

// The application leaves the foreground while a screen that stops recording on that news is
// registered before or after the recorder. Either way the status ends at 0, the delegate hears
// one stop, and the next segment records.
class ResignTest : public RecorderTest, public testing::WithParamInterface<bool> {};

TEST_P(ResignTest, LeavingTheForegroundSettlesTheSegment) {
    const bool screenFirst = GetParam();
    std::weak_ptr<MivoraIRecorder> weak;
    auto screen = [&] {
        return platform::ui::addWillResignActiveObserver([&weak] {
            if (auto r = weak.lock(); r && r->isRecording()) {
                r->stopRecording();
                r->stopPreview();
            }
        });
    };
    platform::ui::ObserverToken token = screenFirst ? screen() : 0;
    ASSERT_TRUE(make());
    weak = recorder_;
    if (!screenFirst) token = screen();
    previewTask();
    // Music plays while the segment records and stops with it.
    ASSERT_EQ(recorder_->applyMusic(Tune(docs_.path())), 0);
    ASSERT_NO_FATAL_FAILURE(startSegment());
    step(0.6);
    {
        std::lock_guard<std::mutex> l(in().effectsMu);
        ASSERT_NE(in().musicPlayer, nullptr);
    }
    platform::ui::postWillResignActive();
    ASSERT_TRUE(waitIdle());
    ASSERT_TRUE(waitCalls("didStop"));
    {
        std::lock_guard<std::mutex> l(in().effectsMu);
        EXPECT_EQ(in().musicPlayer, nullptr);
    }
    // Nothing late from the cancelled or completed run.
    step(0.2);
    EXPECT_EQ(delegate_->count("didStop"), 1u);
    // The screen stopped first: its segment completed into a clip. The recorder first: the
    // segment was cancelled, its file removed.
    EXPECT_EQ(ProjectClips(task()).size(), screenFirst ? 1u : 0u);
    EXPECT_EQ(VideoFiles(task()).size(), screenFirst ? 1u : 0u);

    recorder_->startPreview();
    step(0.2);
    ASSERT_NO_FATAL_FAILURE(recordSegment(kSegmentSeconds));
    const auto clips = ProjectClips(task());
    ASSERT_EQ(clips.size(), screenFirst ? 2u : 1u);
    const auto p = mivora::test::probe(clips.back().src);
    ASSERT_NE(p.video(), nullptr);
    EXPECT_NEAR(p.video()->duration.value_or(0), kSegmentSeconds, 1.0 / 30 + 0.001);
    EXPECT_EQ(delegate_->count("didStop"), 2u);
    platform::ui::removeObserver(token);
}

INSTANTIATE_TEST_SUITE_P(Orders, ResignTest, testing::Values(false, true));

// Destroying while recording: the segment completes into a clip before destroyRecorder returns,
// and nothing reaches the delegate afterwards; later calls and a second destroy do nothing.
TEST_F(RecorderTest, DestroyWhileRecordingKeepsTheSegment) {
    ASSERT_TRUE(make());
    previewTask();
    ASSERT_NO_FATAL_FAILURE(startSegment());
    step(kSegmentSeconds);
    recorder_->destroyRecorder();
    const auto clips = ProjectClips(task());
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_NEAR(clips[0].duration, kSegmentSeconds, 0.1);
    const auto seen = delegate_->names();
    dispatch::runUntil(nullptr, std::chrono::milliseconds(200));
    recorder_->startPreview();
    EXPECT_LT(recorder_->startRecording(), 0);
    EXPECT_EQ(recorder_->switchCameraPosition(), 0);
    recorder_->takePhoto([&](auto, auto) { delegate_->add("photo"); });
    recorder_->destroyRecorder();
    dispatch::runUntil(nullptr, std::chrono::milliseconds(200));
    EXPECT_EQ(delegate_->names(), seen);
}

// Dropping the recorder while it records, without destroyRecorder: the segment completes into a
// clip before the drop returns, as destroyRecorder() would have it, and nothing reaches the
// delegate from the drop on (a camera or render thread holding the recorder for a moment changes
// neither).
TEST_F(RecorderTest, DroppingTheRecorderWhileRecordingEndsItAsDestroyDoes) {
    ASSERT_TRUE(make());
    previewTask();
    ASSERT_NO_FATAL_FAILURE(startSegment());
    step(kSegmentSeconds);
    const auto seen = delegate_->names();
    std::weak_ptr<MivoraIRecorder> weak = recorder_;
    recorder_.reset();
    EXPECT_TRUE(weak.expired());
    const auto clips = ProjectClips(task());
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_NEAR(clips[0].duration, kSegmentSeconds, 0.1);
    EXPECT_EQ(VideoFiles(task()).size(), 1u);
    dispatch::runUntil(nullptr, std::chrono::milliseconds(200));
    EXPECT_EQ(delegate_->names(), seen);
}

// A restart at the same size keeps everything; at a new size the render, camera and media
// recorder are new, the old native recorder is destroyed, the encoder settings and the camera
// presets carry over and the next segment has the new size.
TEST_F(RecorderTest, RestartWithANewSizeReplacesThePipeline) {
    ASSERT_TRUE(make());
    previewTask();
    const auto render0 = render();
    const auto camera0 = camera();
    recorder_->reStartPreviewWithVideoSize({180, 320});
    recorder_->reStartPreviewWithVideoSize({0, 960});
    EXPECT_EQ(render(), render0);
    EXPECT_EQ(camera(), camera0);

    recorder_->setGOP(3);
    recorder_->setRecordFps(20);
    recorder_->setBitrate(900000);
    std::weak_ptr<MivoraMediaRecorder> old = mediaRecorder();
    const auto oldRecorder = mediaRecorder();
    // A new size (a smaller one under ThreadSanitizer, where each picture costs many times more).
    const MivoraSize next = mivora::test::LightUnderTsan(MivoraSize{540, 960}, MivoraSize{270, 480});
    recorder_->reStartPreviewWithVideoSize(next);
    EXPECT_EQ(oldRecorder->handle(), 0);
    EXPECT_NE(render(), render0);
    EXPECT_NE(camera(), camera0);
    ASSERT_NE(mediaRecorder(), oldRecorder);
    EXPECT_EQ(mediaRecorder()->GOP(), 3);
    EXPECT_EQ(mediaRecorder()->fps(), 20);
    EXPECT_EQ(mediaRecorder()->bitrate(), 900000);
    // The new camera takes the recorder's preset at once, not its own 1280 x 720: its pictures
    // (portrait) are the preset's.
    EXPECT_EQ(camera()->sessionPreset(), cap::kPreset352x288);
    step(0.2);
    const auto format = camera()->outputVideoFormatDescription();
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->width(), 288);
    EXPECT_EQ(format->height(), 352);
    ASSERT_NO_FATAL_FAILURE(recordSegment(0.5));
    const auto clips = ProjectClips(task());
    ASSERT_EQ(clips.size(), 1u);
    mivora::test::ProbeOptions o;
    o.packets = true;
    const auto p = mivora::test::probe(clips[0].src, o);
    ASSERT_NE(p.video(), nullptr);
    EXPECT_EQ(p.video()->width, int(next.width));
    EXPECT_EQ(p.video()->height, int(next.height));
    // The file keeps the settings: 20 pictures a second out of the camera's 30, and a key frame at
    // least every third picture (the defaults would give 25 and 5).
    std::vector<double> times;
    std::vector<size_t> keys;
    for (const auto& pk : p.packetsOf(p.video()->index)) {
        if (pk.key) keys.push_back(times.size());
        times.push_back(pk.ptsTime.value_or(0));
    }
    std::sort(times.begin(), times.end());
    ASSERT_GE(times.size(), 8u);
    EXPECT_NEAR(double(times.size() - 1) / (times.back() - times.front()), 20.0, 2.5);
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.front(), 0u);
    keys.push_back(times.size());
    for (size_t i = 1; i < keys.size(); ++i) EXPECT_LE(keys[i] - keys[i - 1], 3u) << "key frame " << i;
    // The project's settings follow: the new size, the encoder setters, the task's request id.
    const auto doc = mivora::test::readJson(fs::path(task()) / "project.json");
    ASSERT_TRUE(doc.IsObject());
    EXPECT_EQ(doc["outputWidth"].GetInt(), int(next.width));
    EXPECT_EQ(doc["outputHeight"].GetInt(), int(next.height));
    EXPECT_EQ(doc["gop"].GetInt(), 3);
    EXPECT_EQ(doc["fps"].GetInt(), 20);
    EXPECT_EQ(doc["bitrate"].GetInt(), 900000);
    EXPECT_EQ(doc["videoQuality"].GetInt(), 1);
    EXPECT_EQ(doc["scaleMode"].GetInt(), 0);
    EXPECT_FALSE(std::string(doc["requestId"].GetString()).empty());
}

}  // namespace
