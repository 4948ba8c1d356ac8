// An application started without a usable home folder: HOME unset (the password database names
// the home), read-only, or missing (with and without XDG_RUNTIME_DIR). Each runs in a child process
// of its own, on the real clock, with the kit's default folders: the recording screen through the
// screen host (record, finish) and a recorder finishing with music into folders the application
// named. The files must land in the home the kit should have found, or in the kit's own folder
// (mode 0700, the same on every run, never in XDG_RUNTIME_DIR). The folders the kit makes, there
// and where the application names, follow the child's umask (022 and 077), and a folder that was
// there keeps its mode.
#include <gtest/gtest.h>

#include <mivora/MivoraEffectMusic.h>
#include <mivora/MivoraIConfig.h>
#include <mivora/MivoraIRecorder.h>
#include <mivora/MivoraMainQueue.h>
#include <mivora/MivoraPathManager.h>
#include <mivora/MivoraProjectClient.h>
#include <mivora/MivoraSDKPath.h>
#include <mivora/MivoraScreenHost.h>
#include <mivora/MivoraVideoBase.h>
#include <mivora/native/error_log.h>

#include <sys/stat.h>
#include <unistd.h>

#include <rapidjson/document.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ScreenIconRoot.h"
#include "ScreenIcons.h"
#include "HostChild.h"
#include "sdk/music/MusicFixtures.h"
#include "support/MediaProbe.h"
#include "support/SelfChild.h"
#include "support/TempDir.h"

namespace {
namespace home_tests {
using mivora::test::host_child::childSink;
using mivora::test::host_child::drainUntil;
using mivora::test::host_child::findNamed;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kChildEnv = "MIVORA_HOME_TEST_CHILD";  // the test's folder

// ---- the child ----

/// The view named `name` in the host's dump: its centre.
struct Found {
    bool there = false;
    double x = 0, y = 0;
};

Found viewNamed(MivoraScreenHost& host, const std::string& name) {
    rapidjson::Document d;
    d.Parse(host.dumpJson().c_str());
    if (d.HasParseError()) return {};
    const auto* v = findNamed(d, name);
    if (!v) return {};
    const auto& f = (*v)["windowFrame"].GetArray();
    return {true, f[0].GetDouble() + f[2].GetDouble() / 2, f[1].GetDouble() + f[3].GetDouble() / 2};
}

struct MusicDelegate : MivoraIRecorderDelegate {
    void recorderDeviceAuthorization(int64_t) override {}
    void recorderDidStartPreview() override { started = true; }
    void recorderVideoDuration(double seconds) override { recorded = seconds; }
    void recorderDidStopRecording() override { stopped = true; }
    void recorderDidFinishRecording() override { outcome = "finished"; }
    void recoderError(const MivoraError& e) override { outcome = "error " + e.text; }
    std::atomic<bool> started{false}, stopped{false};
    std::atomic<double> recorded{0};
    std::string outcome;
};

// Records through the recording screen with the kit's default folders (a tap on record, and the
// screen finishes at its maximum of 1 s), then finishes a recorder
// with music into `<dir>/app`; tells the parent where each file went.
TEST(HomeChild, DISABLED_RecordsAndFinishesWithMusic) {
    const char* arg = std::getenv(kChildEnv);
    ASSERT_TRUE(arg) << "a child of NoUsableHome.*: the parent names its folder in " << kChildEnv;
    const fs::path dir = arg;
    wkLogSetLevel(kWkLogWarning);
    wkLogSetSink(&childSink, nullptr);
    MivoraIConfig::setResourceRoot(mivora::screen_icons::kResourceRoot);
    auto ui = MivoraVideoUIConfig::create();
    ui->setImageBundleName(mivora::screen_icons::kBundleName);
    ui->setRecordType(1);  // taps only
    auto base = MivoraVideoBase::shared();
    base->registerWithMivoraIConfig(ui);

    auto host = MivoraScreenHost::create(375, 667, 1);
    ASSERT_TRUE(host);
    auto param = MivoraVideoRecordParam::create();
    param->setMinDuration(0.2);
    param->setMaxDuration(1.0);  // the screen finishes by itself at the maximum
    auto screen = base->createRecordViewControllerWithRecordParam(param);
    ASSERT_TRUE(host->present(screen));
    ASSERT_TRUE(drainUntil([&] { return viewNamed(*host, "record").there; }));
    const Found record = viewNamed(*host, "record");
    host->tap(record.x, record.y);
    std::error_code ec;
    ASSERT_TRUE(drainUntil([&] { return fs::file_size(param->outputPath(), ec) > 0 && !ec; }));
    mivora::test::childLine(MivoraPathManager::homeDirectory());
    mivora::test::childLine(param->outputPath());

    auto delegate = std::make_shared<MusicDelegate>();
    auto recorder = MivoraIRecorder::create(delegate, {180, 320});
    ASSERT_TRUE(recorder);
    recorder->setTaskPath((dir / "app" / "task").string());
    recorder->setOutputPath((dir / "app" / "music.mp4").string());
    auto music = MivoraEffectMusic::create();
    music->setPath((dir / "music.m4a").string());
    music->setDuration(2);
    ASSERT_EQ(recorder->applyMusic(music), 0);
    recorder->startPreview();
    ASSERT_TRUE(drainUntil([&] { return delegate->started.load(); }));
    ASSERT_EQ(recorder->startRecording(), 0);
    ASSERT_TRUE(drainUntil([&] { return delegate->recorded.load() > 0.5; }));
    recorder->stopRecording();
    ASSERT_TRUE(drainUntil([&] { return delegate->stopped.load(); }));
    recorder->finishRecording();
    ASSERT_TRUE(drainUntil([&] { return !delegate->outcome.empty(); }));
    mivora::test::childLine(delegate->outcome);
    for (;;) MivoraMainQueue::runFor(100ms);  // the parent ends the child
}

// Says where the home is, and makes folders as an application would have the kit make them: a task
// under the home's Documents and one in `<dir>/app`, the kit's own folder, and clearDir() of
// `<dir>/kept` (there, with a file in it) and of `<dir>/fresh/new` (missing).
TEST(HomeChild, DISABLED_MakesFolders) {
    const char* arg = std::getenv(kChildEnv);
    ASSERT_TRUE(arg) << "a child of FolderModes.*: the parent names its folder in " << kChildEnv;
    const fs::path dir = arg;
    wkLogSetLevel(kWkLogWarning);
    wkLogSetSink(&childSink, nullptr);
    mivora::test::childLine(MivoraPathManager::homeDirectory());
    MivoraProjectClient::create(MivoraPathManager::createRecrodDir());
    MivoraProjectClient::create((dir / "app" / "task").string());
    mivoraSDKRootDir();
    MivoraPathManager::clearDir((dir / "kept").string());
    MivoraPathManager::clearDir((dir / "fresh" / "new").string());
    mivora::test::childLine("done");
}

// ---- the parent ----

/// The permission bits of `path` (its own, not a link's target); -1 when it is not there.
int Mode(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

/// The folders under `dir` (itself included) whose mode is not `mode`, with theirs.
std::vector<std::string> FoldersNotOfMode(const fs::path& dir, int mode) {
    std::vector<std::string> other;
    if (Mode(dir) != mode) other.push_back(dir.string() + " " + std::to_string(Mode(dir)));
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_directory() && Mode(e.path()) != mode) other.push_back(e.path().string() + " " + std::to_string(Mode(e.path())));
    return other;
}

/// The files under `dir` whose mode is not `mode`, with theirs: the one every program gives a new
/// file under the child's umask (the kit's own home folder is what keeps them from others).
std::vector<std::string> FilesNotOfMode(const fs::path& dir, int mode) {
    std::vector<std::string> other;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && Mode(e.path()) != mode) other.push_back(e.path().string() + " " + std::to_string(Mode(e.path())));
    return other;
}

enum class Home { kUnset, kReadOnly, kMissingWithRuntimeDir, kMissing };

class NoUsableHome : public testing::TestWithParam<Home> {};

TEST_P(NoUsableHome, TheKitWritesInAFolderOfTheUsersOwn) {
    const Home home = GetParam();
    mivora::test::TempDir root("mivora-home");
    mivora::test::ToneSteps(root / "music.m4a", {{880, 3.0}});
    fs::create_directories(root / "tmp");
    mivora::test::SelfChildOptions o;
    o.test = "HomeChild.DISABLED_RecordsAndFinishesWithMusic";
    // The sound goes to OpenAL's null device, however the test is run: a sound server's client
    // would make its own folder in XDG_RUNTIME_DIR, which the kit is checked not to write to.
    o.set = {std::string(kChildEnv) + "=" + root.path().string(), "TMPDIR=" + (root / "tmp").string(),
             "ALSOFT_DRIVERS=null"};
    o.unset = {"XDG_RUNTIME_DIR"};
    o.output = root / "child.log";
    o.umask = 022;
    fs::path expected;
    bool fallback = true;
    switch (home) {
    case Home::kUnset: {
        // The password database names the home: a copy of it, bound over the system's in the
        // child alone, gives this user's entry the test's folder.
        expected = root / "pwhome";
        fs::create_directories(expected);
        std::ifstream in("/etc/passwd");
        std::ofstream out(root / "passwd");
        bool found = false;
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> f;
            std::stringstream s(line);
            for (std::string part; std::getline(s, part, ':');) f.push_back(part);
            if (f.size() >= 6 && f[2] == std::to_string(::geteuid())) {
                f[5] = expected.string();
                found = true;
            }
            for (size_t i = 0; i < f.size(); ++i) out << (i ? ":" : "") << f[i];
            out << "\n";
        }
        if (!found) GTEST_SKIP() << "this user has no entry in /etc/passwd";
        o.unset.push_back("HOME");
        o.binds = {{(root / "passwd").string(), "/etc/passwd"}};
        fallback = false;
        break;
    }
    case Home::kReadOnly:
        fs::create_directories(root / "rohome");
        o.set.push_back("HOME=" + (root / "rohome").string());
        o.readOnly = {(root / "rohome").string()};
        expected = root / "tmp" / ("mivora-" + std::to_string(::geteuid()));
        break;
    case Home::kMissingWithRuntimeDir:
        fs::create_directories(root / "run");
        fs::permissions(root / "run", fs::perms::owner_all);
        o.set.push_back("HOME=" + (root / "nohome").string());
        o.set.push_back("XDG_RUNTIME_DIR=" + (root / "run").string());
        expected = root / "tmp" / ("mivora-" + std::to_string(::geteuid()));
        break;
    case Home::kMissing:
        o.set.push_back("HOME=" + (root / "nohome").string());
        expected = root / "tmp" / ("mivora-" + std::to_string(::geteuid()));
        break;
    }
    mivora::test::SelfChild child;
    if (!child.start(o)) GTEST_SKIP() << child.why();
    const std::string found = child.nextLine(), recorded = child.nextLine(), music = child.nextLine();
    child.kill();
    child.wait();
    const std::string log = child.output();
    ASSERT_EQ(found, expected.string()) << log;

    // The recording screen's file and its task, under that home; the folders made as the umask
    // says, in the kit's own folder closed to others.
    EXPECT_EQ(fs::path(recorded).parent_path(), expected / "Documents") << log;
    const auto p = mivora::test::probe(recorded);
    ASSERT_TRUE(p.video()) << log;
    EXPECT_GT(p.format.duration.value_or(0), 0.1);
    const fs::path task = expected / "Documents/com.tolvek.demo/record";
    ASSERT_TRUE(fs::is_regular_file(task / "project.json")) << log;
    EXPECT_EQ(FoldersNotOfMode(expected / "Documents", 0755), std::vector<std::string>{});
    EXPECT_EQ(FilesNotOfMode(task, 0644), std::vector<std::string>{});
    if (fallback) {
        EXPECT_EQ(Mode(expected), 0700);
        EXPECT_NE(log.find("no writable home folder"), std::string::npos) << log;
    }
    EXPECT_FALSE(fs::exists(root / "tmp" / "Documents"));
    if (home == Home::kMissingWithRuntimeDir) {
        EXPECT_TRUE(fs::is_empty(root / "run")) << "recordings in XDG_RUNTIME_DIR";
    }

    // The finish with music needed nothing but the folders the application named.
    ASSERT_EQ(music, "finished") << log;
    const auto m = mivora::test::probe(root / "app" / "music.mp4");
    ASSERT_TRUE(m.audio());
    EXPECT_EQ(m.audio()->codecName, "aac");
}

INSTANTIATE_TEST_SUITE_P(Homes, NoUsableHome,
                         testing::Values(Home::kUnset, Home::kReadOnly, Home::kMissingWithRuntimeDir, Home::kMissing),
                         [](const testing::TestParamInfo<Home>& i) {
                             switch (i.param) {
                             case Home::kUnset: return std::string("Unset");
                             case Home::kReadOnly: return std::string("ReadOnly");
                             case Home::kMissingWithRuntimeDir: return std::string("MissingWithRuntimeDir");
                             case Home::kMissing: return std::string("Missing");
                             }
                             return std::string("?");
                         });

// The kit's folders under umask 022 and 077, HOME missing: the fallback home is "mivora-<uid>" in
// TMPDIR, mode 0700, and the same folder on the next run (even after someone opened it up), with
// the first run's task still in it; nothing goes to XDG_RUNTIME_DIR. Every folder made under the
// home and where the application names has mode 0777 less the umask; a folder that was there keeps
// its own mode through clearDir(), and loses only its contents.
class FolderModes : public testing::TestWithParam<mode_t> {};

TEST_P(FolderModes, FollowTheUmaskAndTheFallbackHomeIsPrivateAndStays) {
    const mode_t mask = GetParam();
    const int made = int(0777 & ~mask);
    mivora::test::TempDir root("mivora-folders");
    fs::create_directories(root / "tmp");
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    fs::create_directories(root / "kept");
    std::ofstream(root / "kept" / "old.txt") << "the application's";
    ASSERT_EQ(::chmod((root / "kept").c_str(), 0751), 0);
    const fs::path home = root / "tmp" / ("mivora-" + std::to_string(::geteuid()));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        mivora::test::SelfChildOptions o;
        o.test = "HomeChild.DISABLED_MakesFolders";
        o.set = {std::string(kChildEnv) + "=" + root.path().string(), "TMPDIR=" + (root / "tmp").string(),
                 "HOME=" + (root / "nohome").string(), "XDG_RUNTIME_DIR=" + (root / "run").string()};
        o.output = root / ("child-" + std::to_string(run) + ".log");
        o.umask = mask;
        mivora::test::SelfChild child;
        ASSERT_TRUE(child.start(o)) << child.why();
        const std::string found = child.nextLine(), done = child.nextLine();
        child.wait();
        ASSERT_EQ(done, "done") << child.output();
        EXPECT_EQ(found, home.string()) << child.output();
        EXPECT_EQ(Mode(home), 0700);
        EXPECT_TRUE(fs::is_directory(home / "Documents/com.tolvek.demo/record/video"));
        EXPECT_EQ(FoldersNotOfMode(home / "Documents", made), std::vector<std::string>{});
        EXPECT_EQ(FoldersNotOfMode(root / "app", made), std::vector<std::string>{});
        EXPECT_EQ(FoldersNotOfMode(root / "fresh", made), std::vector<std::string>{});
        EXPECT_EQ(Mode(root / "kept"), 0751);
        EXPECT_TRUE(fs::is_empty(root / "kept"));
        EXPECT_TRUE(fs::is_empty(root / "run")) << "the kit wrote into XDG_RUNTIME_DIR";
        // Between runs someone opens the folder up and leaves a mark in the task.
        ASSERT_EQ(::chmod(home.c_str(), 0755), 0);
        std::ofstream(home / "Documents/com.tolvek.demo/record/video/mark") << "earlier";
    }
    EXPECT_TRUE(fs::exists(home / "Documents/com.tolvek.demo/record/video/mark")) << "the earlier task was lost";
}

INSTANTIATE_TEST_SUITE_P(Umasks, FolderModes, testing::Values(mode_t(022), mode_t(077)),
                         [](const testing::TestParamInfo<mode_t>& i) { return "Umask0" + std::to_string(i.param >> 3 & 7) + std::to_string(i.param & 7); });

}  // namespace home_tests
}  // namespace
