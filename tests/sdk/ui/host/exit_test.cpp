// An application may end at any moment: std::exit from main or from another thread, or a return
// from main with the kit's objects still held, while screens, a recorder, a crop or the picker are
// at work. Each case runs in a child process (this suite again, naming the child test), on the real
// clock and real GL, with glibc scribbling over freed and fresh memory; the child says on a pipe
// when it has reached its state, then exits. It must end with status 0, no signal and no error
// line in the kit's log: a gate that gave up waiting for work still under way (its warning line)
// fails the case, as does an exit that takes three times the gates' patience.
#include <atomic>

#include <gtest/gtest.h>

#include <mivora/MivoraCrop.h>
#include <mivora/MivoraIConfig.h>
#include <mivora/MivoraIRecorder.h>
#include <mivora/MivoraMainQueue.h>
#include <mivora/MivoraPathManager.h>
#include <mivora/MivoraPhotoLibrary.h>
#include <mivora/MivoraScreenHost.h>
#include <mivora/MivoraVideoBase.h>
#include <mivora/native/error_log.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <rapidjson/document.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ScreenIconRoot.h"
#include "ScreenIcons.h"
#include "HostChild.h"
#include "support/MediaFixtures.h"
#include "support/PhotoLibraryFixture.h"
#include "support/TempDir.h"

extern "C" void __asan_init() __attribute__((weak));
extern char** environ;

namespace {
namespace exit_tests {
using mivora::test::host_child::childSink;
using mivora::test::host_child::drainUntil;
using mivora::test::host_child::findNamed;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What is at work when the application exits.
enum class State {
    kRecordScreen,           // the recording screen on a host, its camera delivering pictures
    kRecordScreenRecording,  // the same while a segment records
    kRecorder,               // an application's recorder previewing into a host view and recording
    kRecorderEmptyTaskPath,  // the same after setTaskPath(""), which the recorder refuses
    kCrop,                   // a crop task transcoding
    kPicker,                 // the picker listing a small folder library
    kIdleHost,               // a host with nothing presented
};

// How it exits.
enum class Way {
    kExitFromMain,    // std::exit on the main thread, the objects left alive
    kExitFromThread,  // std::exit on a thread of the application while the main thread drains
    kReturnFromMain,  // main returns, the objects held in static storage (destroyed at exit)
    kExitInDelegate,  // std::exit inside a delegate call on the main queue (kRecorder, kCrop)
};

constexpr const char* kChildEnv = "MIVORA_EXIT_TEST_CHILD";  // "<state> <way> <dir>"
constexpr int kReadyFd = 3;                                   // the child's end of the ready pipe

const char* nameOf(State s) {
    switch (s) {
    case State::kRecordScreen: return "RecordScreen";
    case State::kRecordScreenRecording: return "RecordScreenRecording";
    case State::kRecorder: return "Recorder";
    case State::kRecorderEmptyTaskPath: return "RecorderEmptyTaskPath";
    case State::kCrop: return "Crop";
    case State::kPicker: return "Picker";
    case State::kIdleHost: return "IdleHost";
    }
    return "?";
}

const char* nameOf(Way w) {
    switch (w) {
    case Way::kExitFromMain: return "exit from main";
    case Way::kExitFromThread: return "exit from another thread";
    case Way::kReturnFromMain: return "return from main";
    case Way::kExitInDelegate: return "exit in a delegate call";
    }
    return "?";
}

// ---- the child ----

void tellParent(const std::string& message) {
    const std::string line = message + "\n";
    [[maybe_unused]] ssize_t n = write(kReadyFd, line.data(), line.size());
}

// What the application holds; for kReturnFromMain it moves into static storage.
struct Held {
    std::shared_ptr<MivoraScreenHost> host;
    std::shared_ptr<void> screen;
    std::shared_ptr<MivoraIRecorder> recorder;
    std::shared_ptr<MivoraIRecorderDelegate> recorderDelegate;
    std::shared_ptr<MivoraCrop> crop;
    std::shared_ptr<MivoraCropDelegate> cropDelegate;
};

bool anyOfClass(const rapidjson::Value& node, const std::string& cls) {
    if (cls == node["class"].GetString()) return true;
    for (const auto& child : node["subviews"].GetArray())
        if (anyOfClass(child, cls)) return true;
    return false;
}

struct Box {
    double x = 0, y = 0, w = 0, h = 0;
};

std::optional<Box> boxNamed(MivoraScreenHost& host, const std::string& name) {
    rapidjson::Document d;
    d.Parse(host.dumpJson().c_str());
    if (d.HasParseError()) return std::nullopt;
    const auto* v = findNamed(d, name);
    if (!v) return std::nullopt;
    const auto& f = (*v)["windowFrame"].GetArray();
    return Box{f[0].GetDouble(), f[1].GetDouble(), f[2].GetDouble(), f[3].GetDouble()};
}

bool boolOf(MivoraScreenHost& host, const std::string& name, const char* key) {
    rapidjson::Document d;
    d.Parse(host.dumpJson().c_str());
    if (d.HasParseError()) return false;
    const auto* v = findNamed(d, name);
    return v && v->HasMember(key) && (*v)[key].IsBool() && (*v)[key].GetBool();
}

// A camera picture shows in the middle of the recording screen's preview.
bool previewShowsPicture(MivoraScreenHost& host) {
    const auto preview = boxNamed(host, "preview");
    if (!preview) return false;
    int w = 0, h = 0;
    const auto rgba = host.drawRGBA(w, h);
    const size_t at = (size_t(preview->y + preview->h / 2) * size_t(w) + size_t(preview->x + preview->w / 2)) * 4;
    return rgba.size() > at + 3 && rgba[at + 3] == 255 && (rgba[at] > 200 || rgba[at + 1] > 200 || rgba[at + 2] > 200);
}

struct ExitingRecorderDelegate : MivoraIRecorderDelegate {
    void recorderDeviceAuthorization(int64_t) override {}
    void recorderDidStartPreview() override { started = true; }
    void recorderVideoDuration(double seconds) override {
        if (seconds <= 0 || recorded) return;
        recorded = true;
        if (exitHere) {
            tellParent("ready");
            std::exit(0);
        }
    }
    bool started = false, exitHere = false;
    std::atomic<bool> recorded{false};  // the encoder's thread reports the duration
};

struct ExitingCropDelegate : MivoraCropDelegate {
    void cropTaskOnProgress(float) override {
        if (progressed) return;
        progressed = true;
        if (exitHere) {
            tellParent("ready");
            std::exit(0);
        }
    }
    void cropOnError(int32_t code) override { error = code; }
    void cropTaskOnComplete() override { ended = true; }
    bool progressed = false, ended = false, exitHere = false;
    int32_t error = 0;
};

// Brings `held` to `state`; false (with the reason told to the parent) when it cannot.
bool reach(State state, Way way, const fs::path& dir, Held& held) {
    MivoraPathManager::setDocumentsDirectory((dir / "Documents").string());
    MivoraIConfig::setResourceRoot(mivora::screen_icons::kResourceRoot);
    auto ui = MivoraVideoUIConfig::create();
    ui->setImageBundleName(mivora::screen_icons::kBundleName);
    ui->setRecordType(1);  // taps only
    auto base = MivoraVideoBase::shared();
    base->registerWithMivoraIConfig(ui);
    if (state != State::kCrop) {
        held.host = MivoraScreenHost::create(375, 667, 1);
        if (!held.host) return tellParent("no host"), false;
    }
    switch (state) {
    case State::kRecordScreen:
    case State::kRecordScreenRecording: {
        auto param = MivoraVideoRecordParam::create();
        param->setOutputPath((dir / "recorded.mp4").string());
        param->setMinDuration(0.2);
        held.screen = base->createRecordViewControllerWithRecordParam(param);
        if (!held.host->present(held.screen)) return tellParent("not presented"), false;
        if (!drainUntil([&] { return previewShowsPicture(*held.host); })) return tellParent("no camera picture"), false;
        if (state == State::kRecordScreen) return true;
        const auto record = boxNamed(*held.host, "record");
        if (!record) return tellParent("no record button"), false;
        held.host->tap(record->x + record->w / 2, record->y + record->h / 2);
        // The finish button enables once the pictures recorded reach the minimum.
        if (!drainUntil([&] { return boolOf(*held.host, "finish", "enabled"); })) return tellParent("nothing recorded"), false;
        return true;
    }
    case State::kRecorder:
    case State::kRecorderEmptyTaskPath: {
        auto delegate = std::make_shared<ExitingRecorderDelegate>();
        delegate->exitHere = way == Way::kExitInDelegate;
        held.recorderDelegate = delegate;
        held.recorder = MivoraIRecorder::create(delegate, {360, 640});
        if (!held.recorder) return tellParent("no recorder"), false;
        held.recorder->setPreview(held.host->makeView(0, 0, 180, 320));
        if (state == State::kRecorderEmptyTaskPath) {
            // Whatever the recorder makes of a task folder named "" lands in the child's folder.
            if (chdir(dir.c_str()) != 0) return tellParent("no folder"), false;
            held.recorder->setTaskPath("");
        } else {
            held.recorder->setTaskPath((dir / "task").string());
        }
        held.recorder->setOutputPath((dir / "recorder.mp4").string());
        held.recorder->startPreview();
        if (!drainUntil([&] { return delegate->started; })) return tellParent("no preview"), false;
        const int32_t started = held.recorder->startRecording();
        // The recorder refuses the empty task folder and then the start: it records nothing, and
        // the exit must be clean all the same.
        if (state == State::kRecorderEmptyTaskPath)
            return started != 0 || (tellParent("a start without a task folder was accepted"), false);
        if (started != 0) return tellParent("no recording"), false;
        if (!drainUntil([&] { return delegate->recorded.load(); })) return tellParent("nothing recorded"), false;
        return true;
    }
    case State::kCrop: {
        auto delegate = std::make_shared<ExitingCropDelegate>();
        delegate->exitHere = way == Way::kExitInDelegate;
        held.cropDelegate = delegate;
        held.crop = MivoraCrop::createWithDelegate(delegate);  // the transcode road
        held.crop->setInputPath(mivora::test::libraryVideo(3).string());
        held.crop->setOutputPath((dir / "cut.mp4").string());
        held.crop->setOutputSize({320, 240});
        held.crop->setStartTime(0);
        held.crop->setEndTime(3);
        if (held.crop->startCrop() != 0) return tellParent("crop refused"), false;
        if (!drainUntil([&] { return delegate->progressed || delegate->ended || delegate->error; }))
            return tellParent("no progress"), false;
        if (delegate->error) return tellParent("crop failed " + std::to_string(delegate->error)), false;
        return true;
    }
    case State::kPicker: {
        const fs::path library = dir / "Pictures";
        fs::create_directories(library / "trip");
        fs::copy_file(mivora::test::libraryVideo(1), library / "v1.mp4");
        fs::copy_file(mivora::test::libraryVideo(3), library / "trip" / "v3.mp4");
        fs::copy_file(mivora::test::makeQuadrantJpeg(64, 48), library / "photo.jpg");
        MivoraPhotoLibrary::setRoot(library.string());
        auto param = MivoraVideoCropParam::create();
        param->setOutputPath((dir / "cut.mp4").string());
        held.screen = base->createPhotoViewControllerCropParam(param);
        if (!held.host->present(held.screen)) return tellParent("not presented"), false;
        const bool listed = drainUntil([&] {
            rapidjson::Document d;
            d.Parse(held.host->dumpJson().c_str());
            return !d.HasParseError() && anyOfClass(d, "MivoraPhotoListViewCell");
        });
        if (!listed) return tellParent("nothing listed"), false;
        return true;
    }
    case State::kIdleHost: return true;
    }
    return false;
}

// The child: reaches the state named in its environment, tells the parent, and exits that way.
TEST(ScreenHostExitChild, InState) {
    const char* childArgs = std::getenv(kChildEnv);
    if (!childArgs) GTEST_SKIP() << "run by ScreenHostExit.* in a process of its own";
    std::istringstream in(childArgs);
    int state = 0, way = 0;
    std::string dir;
    in >> state >> way >> dir;
    wkLogSetLevel(kWkLogWarning);
    wkLogSetSink(&childSink, nullptr);

    auto held = std::make_unique<Held>();
    if (!reach(State(state), Way(way), dir, *held)) std::_Exit(3);
    switch (Way(way)) {
    case Way::kExitFromMain:
        tellParent("ready");
        std::exit(0);
    case Way::kExitFromThread: {
        tellParent("ready");
        std::thread([] { std::exit(0); }).detach();
        // The application's main loop goes on until the process ends.
        for (;;) MivoraMainQueue::runFor(std::chrono::milliseconds(100));
    }
    case Way::kReturnFromMain: {
        // Destroyed by the runtime after main returns, as an application's global would be.
        static const std::unique_ptr<Held> global = std::move(held);
        tellParent("ready");
        return;  // the test ends, main returns
    }
    case Way::kExitInDelegate:
        // The delegate exits at its first call; drain until it comes.
        for (;;) MivoraMainQueue::runFor(std::chrono::milliseconds(100));
    }
}

// ---- the parent ----

struct ChildEnd {
    bool ready = false;
    std::string readyLine;
    int status = -1;
    std::string output;
    bool timedOut = false;
    std::chrono::milliseconds exitTime{0};  // from its "ready" to its end
};

// How long the kit's exit gates wait for work still under way before they give up.
constexpr auto kGatePatience = std::chrono::seconds(5);

ChildEnd runChild(State state, Way way, const fs::path& dir) {
    // Both pipes close on exec: children started at the same time by other threads never hold
    // this one's ends; its own child gets them as descriptors 1, 2 and kReadyFd.
    int ready[2], out[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::ostringstream childArgs;
    childArgs << int(state) << ' ' << int(way) << ' ' << dir.string();
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        // The child runs exactly its own test: no sharding, filter or output file of the parent's.
        if (v.rfind("GTEST_", 0) == 0 || v.rfind("MALLOC_PERTURB_=", 0) == 0 || v.rfind(kChildEnv, 0) == 0) continue;
        env.push_back(v);
    }
    env.push_back(std::string(kChildEnv) + "=" + childArgs.str());
    env.push_back("MALLOC_PERTURB_=165");
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=ScreenHostExitChild.InState";
    char* argv[] = {self.data(), filter.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ready[1], kReadyFd);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(ready[1]);
    close(out[1]);
    if (spawned != 0) throw std::runtime_error("posix_spawn failed");

    // Both pipes are read until the child's end closes them (the ready pipe's line arrives first).
    ChildEnd end;
    const auto deadline = std::chrono::steady_clock::now() + 180s;
    std::optional<std::chrono::steady_clock::time_point> readyAt;
    pollfd fds[2] = {{ready[0], POLLIN, 0}, {out[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            end.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, int(left.count())) < 0) continue;
        for (auto& f : fds) {
            if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            const ssize_t n = read(f.fd, buf, sizeof buf);
            if (n <= 0) {
                close(f.fd);
                f.fd = -1;
                --open;
                continue;
            }
            (f.fd == ready[0] ? end.readyLine : end.output).append(buf, size_t(n));
            if (!readyAt && end.readyLine.find('\n') != std::string::npos) readyAt = std::chrono::steady_clock::now();
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    waitpid(pid, &end.status, 0);
    if (readyAt) {
        end.exitTime =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *readyAt);
    }
    end.ready = end.readyLine.rfind("ready", 0) == 0;
    return end;
}

// Lines of the kit's log at error level in the child's output (its sink marks them "E "), and the
// warning an exit gate writes when it gives up waiting ("exit: ... the exit goes on without ...").
std::vector<std::string> errorLines(const std::string& output) {
    std::vector<std::string> errors;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        const bool gaveUp = line.rfind("W ", 0) == 0 && line.find(" exit: ") != std::string::npos &&
                            line.find("the exit goes on without") != std::string::npos;
        if (line.rfind("E ", 0) == 0 || gaveUp) errors.push_back(line);
    }
    return errors;
}

bool underAddressSanitizer() { return __asan_init != nullptr; }

class ScreenHostExit : public ::testing::TestWithParam<State> {};

TEST_P(ScreenHostExit, EndsCleanlyWhicheverWayTheApplicationExits) {
    const State state = GetParam();
    std::vector<Way> ways = {Way::kExitFromMain, Way::kExitFromThread, Way::kReturnFromMain};
    if (state == State::kRecorder || state == State::kCrop) ways.push_back(Way::kExitInDelegate);
    // Ten runs a state, the ways in turn, five children at a time; once each way under the address
    // sanitizer, whose runs are slow and whose allocator sees every bad access anyway, and for the
    // empty task folder, a variant of the recorder's case.
    const int runs = underAddressSanitizer() || state == State::kRecorderEmptyTaskPath ? int(ways.size()) : 10;
    constexpr int kAtOnce = 5;
    for (int first = 0; first < runs; first += kAtOnce) {
        std::vector<std::unique_ptr<mivora::test::TempDir>> dirs;
        std::vector<std::future<ChildEnd>> ends;
        for (int run = first; run < std::min(runs, first + kAtOnce); ++run) {
            dirs.push_back(std::make_unique<mivora::test::TempDir>("mivora-exit"));
            const Way way = ways[size_t(run) % ways.size()];
            ends.push_back(std::async(std::launch::async, runChild, state, way, dirs.back()->path()));
        }
        for (int run = first; run < std::min(runs, first + kAtOnce); ++run) {
            const Way way = ways[size_t(run) % ways.size()];
            SCOPED_TRACE(std::string(nameOf(state)) + ", " + nameOf(way) + ", run " + std::to_string(run));
            const ChildEnd end = ends[size_t(run - first)].get();
            EXPECT_FALSE(end.timedOut) << "the child hung\n" << end.output;
            EXPECT_TRUE(end.ready) << "the child never reached its state: " << end.readyLine << "\n" << end.output;
            EXPECT_TRUE(WIFEXITED(end.status)) << "killed by signal " << (WIFSIGNALED(end.status) ? WTERMSIG(end.status) : 0)
                                               << "\n" << end.output;
            if (WIFEXITED(end.status)) {
                EXPECT_EQ(WEXITSTATUS(end.status), 0) << end.output;
            }
            std::vector<std::string> errors = errorLines(end.output);
            if (state == State::kRecorderEmptyTaskPath) {
                // The refusal of the empty task folder is the one error line expected.
                const auto refused = std::erase_if(errors, [](const std::string& line) {
                    return line.find("setTaskPath: an empty task path is refused") != std::string::npos;
                });
                EXPECT_EQ(refused, 1u) << end.output;
            }
            EXPECT_EQ(errors, std::vector<std::string>{}) << end.output;
            // A gate that gave up says so (above); this bounds an exit that hangs elsewhere, with
            // room for a machine whose cores are busy with other suites.
            EXPECT_LT(end.exitTime, 3 * kGatePatience) << "the child took " << end.exitTime.count()
                                                       << " ms to exit\n" << end.output;
        }
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(States, ScreenHostExit,
                         ::testing::Values(State::kRecordScreen, State::kRecordScreenRecording, State::kRecorder,
                                           State::kRecorderEmptyTaskPath, State::kCrop, State::kPicker,
                                           State::kIdleHost),
                         [](const ::testing::TestParamInfo<State>& info) { return std::string(nameOf(info.param)); });

}  // namespace exit_tests
}  // namespace
