// A process killed with SIGKILL while it writes: a crop, a finish with music (held in its music's
// bed) and a segment, each in a child process on the real clock. What it leaves is cleaned up by
// the next process that writes into the same folder, or opens the same task, and nothing else is
// touched there: the user's earlier file, names that only look like the kit's, the temporaries of
// a process that still runs.
#include <gtest/gtest.h>

#include <mivora/MivoraCrop.h>
#include <mivora/MivoraEffectMusic.h>
#include <mivora/MivoraIRecorder.h>
#include <mivora/MivoraPathManager.h>
#include <mivora/MivoraProjectClient.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/capture/CaptureSession.h"
#include "platform/dispatch/Dispatch.h"
#include "sdk/music/MusicFixtures.h"
#include "sdk/record/MusicDub.h"
#include "support/MediaFixtures.h"
#include "support/MediaProbe.h"
#include "support/ProjectFiles.h"
#include "support/SelfChild.h"
#include "support/TempDir.h"

namespace {
namespace kill_tests {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kChildEnv = "MIVORA_KILL_TEST_CHILD";  // "<what> <dir> <input>"

bool runMainUntil(const std::function<bool()>& done) { return platform::dispatch::runUntil(done, 60s); }

// ---- the child ----

struct ChildCropDelegate : MivoraCropDelegate {
    void cropTaskOnProgress(float p) override {
        if (p > 0 && !told) {
            told = true;
            mivora::test::childLine("writing");
        }
    }
    void cropOnError(int32_t code) override { mivora::test::childLine("error " + std::to_string(code)); }
    void cropTaskOnComplete() override { mivora::test::childLine("complete"); }
    bool told = false;
};

struct ChildRecorderDelegate : MivoraIRecorderDelegate {
    void recorderDeviceAuthorization(int64_t) override {}
    void recorderDidStartPreview() override { started = true; }
    void recorderVideoDuration(double seconds) override { recorded = seconds; }
    void recorderDidStopRecording() override { ++stops; }
    void recoderError(const MivoraError& e) override { mivora::test::childLine("error " + e.text); }
    std::atomic<bool> started{false};
    std::atomic<double> recorded{0};
    std::atomic<int> stops{0};
};

/// Records one segment of about `seconds` of the segment's own time.
bool recordSegment(MivoraIRecorder& r, ChildRecorderDelegate& d, double seconds) {
    const int stops = d.stops.load();
    d.recorded = 0;
    if (r.startRecording() != 0) return false;
    if (!runMainUntil([&] { return d.recorded.load() >= seconds; })) return false;
    r.stopRecording();
    return runMainUntil([&] { return d.stops.load() > stops; });
}

// Writes as the parent says until it is killed: "crop" a transcode, "finish" a finish with music
// (held in the music's bed, its join written), "segment" a second segment after a first one.
TEST(KillChild, WritesUntilKilled) {
    const char* args = std::getenv(kChildEnv);
    if (!args) GTEST_SKIP() << "run by KilledWriter.* in a process of its own";
    std::istringstream in(args);
    std::string what, dir, input;
    in >> what >> dir >> input;
    // Outputs go to `dir`; the task and the kit's own folder beside it.
    const std::string base = fs::path(dir).parent_path().string();
    MivoraPathManager::setDocumentsDirectory(base + "/Documents");
    if (what == "crop") {
        auto delegate = std::make_shared<ChildCropDelegate>();
        auto crop = MivoraCrop::createWithDelegate(delegate);
        crop->setInputPath(input);
        crop->setOutputPath(dir + "/cut.mp4");
        crop->setOutputSize({320, 240});
        crop->setStartTime(0);
        crop->setEndTime(6);
        ASSERT_EQ(crop->startCrop(), 0);
        for (;;) platform::dispatch::runUntil(nullptr, 100ms);
    }
    platform::capture::configure(platform::capture::CaptureSetup{});
    auto delegate = std::make_shared<ChildRecorderDelegate>();
    auto recorder = MivoraIRecorder::create(delegate, {180, 320});
    ASSERT_TRUE(recorder);
    recorder->setBackCaptureSessionPreset(platform::capture::kPreset352x288);
    recorder->setFrontCaptureSessionPreset(platform::capture::kPreset352x288);
    recorder->setTaskPath(base + "/task");
    recorder->setOutputPath(dir + "/final.mp4");
    recorder->startPreview();
    ASSERT_TRUE(runMainUntil([&] { return delegate->started.load(); }));
    ASSERT_TRUE(recordSegment(*recorder, *delegate, 0.5));
    if (what == "finish") {
        auto music = MivoraEffectMusic::create();
        music->setPath(input);
        music->setStartTime(0);
        music->setDuration(2);
        ASSERT_EQ(recorder->applyMusic(music), 0);
        // The music's bed is never written: the finish stays there, its other files written.
        mivora::record::SetMusicBedHook([](const std::string&) {
            mivora::test::childLine("writing");
            for (;;) std::this_thread::sleep_for(1h);
        });
        recorder->finishRecording();
    } else {
        ASSERT_EQ(recorder->startRecording(), 0);
        ASSERT_TRUE(runMainUntil([&] { return delegate->recorded.load() > 0.3; }));
        mivora::test::childLine("writing");
    }
    for (;;) platform::dispatch::runUntil(nullptr, 100ms);
}

// ---- the parent ----

std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

/// Runs the child writing `what` into `dir` and kills it once it says it is writing.
testing::AssertionResult KillMidWrite(const std::string& what, const fs::path& dir, const fs::path& input, pid_t& pid) {
    mivora::test::SelfChild child;
    mivora::test::SelfChildOptions o;
    o.test = "KillChild.WritesUntilKilled";
    o.set = {std::string(kChildEnv) + "=" + what + " " + dir.string() + " " + input.string()};
    o.output = dir.parent_path() / (what + "-child.log");
    if (!child.start(o)) return testing::AssertionFailure() << child.why();
    const std::string line = child.nextLine();
    child.kill();
    const int status = child.wait();
    pid = child.pid();
    if (line != "writing") return testing::AssertionFailure() << "the child said \"" << line << "\"\n" << child.output();
    if (!WIFSIGNALED(status)) return testing::AssertionFailure() << "the child was not killed\n" << child.output();
    return testing::AssertionSuccess();
}

/// A crop into `dir` by this process, which must complete.
void CropInto(const fs::path& input, const fs::path& output) {
    struct Delegate : MivoraCropDelegate {
        void cropOnError(int32_t c) override { code = c; }
        void cropTaskOnComplete() override { done = true; }
        bool done = false;
        int32_t code = 0;
    };
    auto delegate = std::make_shared<Delegate>();
    auto crop = MivoraCrop::createWithDelegate(delegate);
    crop->setInputPath(input.string());
    crop->setOutputPath(output.string());
    crop->setOutputSize({160, 120});
    crop->setStartTime(0);
    crop->setEndTime(1);
    ASSERT_EQ(crop->startCrop(), 0);
    ASSERT_TRUE(runMainUntil([&] { return delegate->done || delegate->code != 0; }));
    ASSERT_TRUE(delegate->done) << delegate->code;
    EXPECT_TRUE(mivora::test::probe(output).video());
}

struct Case {
    const char* what;
    std::vector<std::string> extensions;  ///< of the temporaries the kill left
};

class KilledWriter : public testing::TestWithParam<Case> {};

// A crop or a finish killed mid-write leaves its temporaries beside the output; the next output
// staged in that folder by another process removes them, and only them.
TEST_P(KilledWriter, LeavesTemporariesTheNextWriterRemoves) {
    const Case c = GetParam();
    mivora::test::TempDir root("mivora-kill");
    const fs::path dir = root / "out";
    fs::create_directories(dir);
    mivora::test::MediaRecipe r;
    r.seconds = 6;
    const fs::path input = c.what == std::string("crop") ? mivora::test::makeMedia(r)
                                                         : mivora::test::ToneSteps(root / "music.m4a", {{880, 3.0}});
    // What the user has there, and names the kit must leave alone.
    const std::string mine = std::to_string(::getpid());
    // (a finish removes an earlier file at its output when it starts: cut.mp4 is the crop's)
    std::ofstream(dir / "cut.mp4") << "the user's earlier file";
    const std::vector<std::string> kept = {".notes.part-" + mine + "-7.mp4",  // a process that runs: this one
                                           ".notes.part-x1-0.mp4", ".notes.part-1-0.mp4.bak", "notes.part-1-0.mp4"};
    for (const auto& name : kept) std::ofstream(dir / name) << "kept";
    fs::create_directories(dir / ".album.part-1-0");

    pid_t pid = 0;
    ASSERT_TRUE(KillMidWrite(c.what, dir, input, pid));
    std::vector<std::string> left;
    const std::string pattern = ".part-" + std::to_string(pid) + "-";
    for (const auto& name : Names(dir))
        if (name.find(pattern) != std::string::npos) left.push_back(fs::path(name).extension().string());
    std::sort(left.begin(), left.end());
    ASSERT_EQ(left, c.extensions) << "what the kill left: " << testing::PrintToString(Names(dir));

    ASSERT_NO_FATAL_FAILURE(CropInto(mivora::test::makeMedia({}), dir / "again.mp4"));
    std::vector<std::string> expected = kept;
    expected.insert(expected.end(), {".album.part-1-0", "again.mp4", "cut.mp4"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(dir), expected);
    EXPECT_EQ(Read(dir / "cut.mp4"), "the user's earlier file");
}

INSTANTIATE_TEST_SUITE_P(Writers, KilledWriter,
                         testing::Values(Case{"crop", {".mp4", ".mp4"}},             // the output, the job's cache
                                         Case{"finish", {".m4a", ".mp4", ".mp4"}}),  // the output, the join and the music's bed
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.what); });

// A recording killed mid-segment leaves the segment's partial file in the task; opening the task
// again removes it. The clip recorded before stays and plays, "project.json" stays whole, and a
// file of the user's in the video folder stays.
TEST(KilledRecording, OpeningTheTaskRemovesTheSegmentThatNeverBecameAClip) {
    mivora::test::TempDir root("mivora-kill");
    const fs::path task = root / "task";
    fs::create_directories(task / "video");
    fs::create_directories(root / "out");
    std::ofstream(task / "video" / "holiday.mp4") << "the user's own";
    pid_t pid = 0;
    ASSERT_TRUE(KillMidWrite("segment", root / "out", "-", pid));

    const auto clips = [&] {
        std::vector<std::string> out;
        const auto doc = mivora::test::readJson(task / "project.json");
        for (const auto& c : doc["trackList"][0]["clipList"].GetArray()) out.push_back(c["src"].GetString());
        return out;
    };
    ASSERT_EQ(clips().size(), 1u);
    ASSERT_EQ(Names(task / "video").size(), 3u) << "the partial segment is not there to be removed";

    auto project = MivoraProjectClient::create(task.string());
    ASSERT_EQ(clips().size(), 1u);
    EXPECT_EQ(Names(task / "video"),
              (std::vector<std::string>{fs::path(clips()[0]).filename().string(), "holiday.mp4"}));
    const auto p = mivora::test::probe(clips()[0]);
    ASSERT_TRUE(p.video());
    EXPECT_GT(p.format.duration.value_or(0), 0.3);
    EXPECT_EQ(project->videoClipCount(), 1);
    struct stat st {};
    ASSERT_EQ(::stat((task / "project.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << "project.json is readable by others";
}

}  // namespace kill_tests
}  // namespace
