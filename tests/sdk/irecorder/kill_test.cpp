// A process killed with SIGKILL while it writes: a crop, a finish with music (held in its music's
// bed) and a segment, each in a child process on the real clock. What it leaves is cleaned up by
// the next process that writes the same output, or opens the same task, and nothing else is
// touched there: the user's files, names that only look like the kit's (their pid gone), the
// temporaries of a process that still runs.
#include <gtest/gtest.h>

#include <mivora/MivoraCrop.h>
#include <mivora/MivoraEffectMusic.h>
#include <mivora/MivoraIRecorder.h>
#include <mivora/MivoraPathManager.h>
#include <mivora/MivoraProjectClient.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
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
TEST(KillChild, DISABLED_WritesUntilKilled) {
    const char* args = std::getenv(kChildEnv);
    ASSERT_TRUE(args) << "a child of KilledWriter.* and KilledRecording.*: the parent names the work in " << kChildEnv;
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
    o.test = "KillChild.DISABLED_WritesUntilKilled";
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
    const char* output;                   ///< the output's name in the folder
    std::vector<std::string> extensions;  ///< of the temporaries the kill left
};

class KilledWriter : public testing::TestWithParam<Case> {};

// A crop or a finish killed mid-write leaves its temporaries beside the output; the next output
// staged there under the same name, by another process, removes them, and only them: names that
// only look like the kit's stay although their pid has gone, and so does a live process's.
TEST_P(KilledWriter, LeavesTemporariesTheNextWriterOfTheOutputRemoves) {
    const Case c = GetParam();
    mivora::test::TempDir root("mivora-kill");
    const fs::path dir = root / "out";
    fs::create_directories(dir);
    mivora::test::MediaRecipe r;
    r.seconds = 6;
    const fs::path input = c.what == std::string("crop") ? mivora::test::makeMedia(r)
                                                         : mivora::test::ToneSteps(root / "music.m4a", {{880, 3.0}});
    const std::string stem = fs::path(c.output).stem().string();
    // What the user has there, and names the kit must leave alone.
    const std::string mine = std::to_string(::getpid());
    const std::string gone = std::to_string(mivora::test::GonePid());
    std::ofstream(dir / "notes.txt") << "the user's earlier file";
    const std::vector<std::string> kept = {
        ".mivora." + stem + ".part-" + mine + "-999999.mp4",  // a process that runs: this one
        "." + stem + ".part-" + gone + "-0.mp4",              // without the kit's mark
        ".mivora." + stem + ".part-" + gone + "-0.mp4.bak",   // with a tail the kit never writes
        ".mivora." + stem + "-x.part-" + gone + "-0.mp4",     // another output's
        ".mivora." + stem + ".part-" + gone + "-x.mp4",
    };
    for (const auto& name : kept) std::ofstream(dir / name) << "kept";
    fs::create_directories(dir / (".mivora." + stem + ".part-" + gone + "-1.mp4"));

    pid_t pid = 0;
    ASSERT_TRUE(KillMidWrite(c.what, dir, input, pid));
    std::vector<std::string> left;
    const std::string pattern = ".part-" + std::to_string(pid) + "-";
    for (const auto& name : Names(dir))
        if (name.find(pattern) != std::string::npos) left.push_back(fs::path(name).extension().string());
    std::sort(left.begin(), left.end());
    ASSERT_EQ(left, c.extensions) << "what the kill left: " << testing::PrintToString(Names(dir));
    ASSERT_FALSE(fs::exists(dir / c.output)) << "an output taken its name unfinished";

    ASSERT_NO_FATAL_FAILURE(CropInto(mivora::test::makeMedia({}), dir / c.output));
    std::vector<std::string> expected = kept;
    expected.insert(expected.end(), {".mivora." + stem + ".part-" + gone + "-1.mp4", c.output, "notes.txt"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(dir), expected);
    for (const auto& name : kept) EXPECT_EQ(Read(dir / name), "kept") << name;
    EXPECT_EQ(Read(dir / "notes.txt"), "the user's earlier file");
}

INSTANTIATE_TEST_SUITE_P(
    Writers, KilledWriter,
    testing::Values(Case{"crop", "cut.mp4", {".mp4", ".mp4"}},  // the output, the job's cache
                    // + the join and the music's bed
                    Case{"finish", "final.mp4", {".m4a", ".mp4", ".mp4"}}),
    [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.what); });

// A recording under way in one process while another opens its task (another instance of the
// application, a tool that inspects it): nothing of the recording goes, and the other's import and
// deletion are refused. Killed, the recording
// leaves only its segment's temporary, which the next opening removes. The clip recorded before,
// "project.json", a file the application filled under a clip's name and a file of the user's all
// stay, byte for byte, made with the modes every program gives its files.
TEST(KilledRecording, ASecondProcessKeepsTheSegmentAndTheKillLeavesOnlyItsTemporary) {
    mivora::test::TempDir root("mivora-kill");
    const fs::path task = root / "task";
    const fs::path video = task / "video";
    fs::create_directories(video);
    fs::create_directories(root / "out");
    std::ofstream(video / "holiday.mp4") << "the user's own";
    std::ofstream(video / "0A1B2C3D-4E5F-4A6B-8C7D-0E1F2A3B4C5D.mp4") << "the application's download";
    const mode_t mask = ::umask(022);
    mivora::test::SelfChild child;
    mivora::test::SelfChildOptions o;
    o.test = "KillChild.DISABLED_WritesUntilKilled";
    o.set = {std::string(kChildEnv) + "=segment " + (root / "out").string() + " -"};
    o.output = root / "segment-child.log";
    const bool started = child.start(o);
    ::umask(mask);
    ASSERT_TRUE(started) << child.why();
    ASSERT_EQ(child.nextLine(), "writing") << child.output();

    const auto clips = [&] {
        std::vector<std::string> out;
        for (const auto& c : mivora::test::projectClips(task)) out.push_back(fs::path(c.src).filename().string());
        return out;
    };
    ASSERT_EQ(clips().size(), 1u);
    const std::vector<std::string> recording = Names(video);
    const auto temporary = std::find_if(recording.begin(), recording.end(), [&](const std::string& name) {
        return name.rfind(".mivora.", 0) == 0 && name.find(".part-" + std::to_string(child.pid()) + "-") != std::string::npos;
    });
    ASSERT_NE(temporary, recording.end()) << "no segment under way: " << testing::PrintToString(recording);
    ASSERT_EQ(recording.size(), 4u) << testing::PrintToString(recording);
    std::map<std::string, std::string> named;
    for (const auto& name : recording)
        if (name != *temporary) named[name] = Read(video / name);
    named["project.json"] = Read(task / "project.json");

    {
        auto project = MivoraProjectClient::create(task.string());
        EXPECT_EQ(project->videoClipCount(), 1);
        // An import meanwhile is refused, naming the recording process: its clips stay listed.
        std::ofstream(root / "imported.mp4") << "an import";
        project->appendVideoWithPath((root / "imported.mp4").string(), {180, 320}, 1.0, 0);
        EXPECT_FALSE(project->syncToDisk());
        EXPECT_NE(project->writeFailure().find("held for writing by process " + std::to_string(child.pid())),
                  std::string::npos)
            << project->writeFailure();
        // And its deletions remove nothing: the file still lists those clips.
        project->deleteAllPart();
        EXPECT_FALSE(project->writeFailure().empty());
    }
    EXPECT_EQ(Names(video), recording) << "a file went while the segment recorded";

    child.kill();
    ASSERT_TRUE(WIFSIGNALED(child.wait()));
    auto project = MivoraProjectClient::create(task.string());
    EXPECT_EQ(project->videoClipCount(), 1);
    std::map<std::string, std::string> after;
    for (const auto& name : Names(video)) after[name] = Read(video / name);
    after["project.json"] = Read(task / "project.json");
    EXPECT_EQ(after, named);
    const auto p = mivora::test::probe(video / clips()[0]);
    ASSERT_TRUE(p.video());
    EXPECT_GT(p.format.duration.value_or(0), 0.3);
    for (const fs::path& file : {video / clips()[0], task / "project.json"}) {
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u) << file;
    }
}

}  // namespace kill_tests
}  // namespace
