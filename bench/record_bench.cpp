// Recording speed and memory against the ffmpeg command line.
//
// One benchmark, run once: 300 frames of 1280x720 BGRA at 30 fps are recorded
//   (a) through the recorder entry functions into an MP4 (muted: the recorder's silent AAC
//       track comes along), as fast as the recorder takes them, and
//   (b) by `ffmpeg -f rawvideo -pix_fmt bgra -s 1280x720 -r 30 -i - -c:v libx264` fed the same
//       pictures through a pipe, with the recorder's encoder settings: preset veryfast, profile
//       Main, level 4.1, key-frame interval 100, no B-frames, the same average bit rate and the
//       same quantiser cap (40).
// Each side runs in a child process of its own, so its peak resident memory (ru_maxrss) is its
// own. Counters: frames per second of each side, their ratio (recorder / ffmpeg: above 1 means
// the recorder is faster) and both peaks in MiB.
//
// The pictures: a wide moving pattern, each frame a window into it shifted by a few pixels, so
// making them costs nothing on either side.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "panel/RecorderInterface.h"

extern char** environ;

// Every C++ allocation of the process (the kit's own layer; libavcodec and x264 allocate with
// malloc and are not counted), to show that a recording in steady state allocates nothing.
namespace {
std::atomic<long> gAllocations{0};
}
// The replacement pairs malloc with free throughout; the compiler cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFps = 30;
constexpr int kFrames = 300;
constexpr int kBitRate = 2000000;
constexpr int kKeyInterval = 100;
constexpr int kShift = 4;                                   // pixels per frame
constexpr int kPatternWidth = kWidth + kFrames * kShift;

struct Pattern {
    std::vector<uint8_t> pixels;  // kPatternWidth x kHeight BGRA
    Pattern() : pixels(static_cast<size_t>(kPatternWidth) * kHeight * 4) {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kPatternWidth; ++x) {
                uint8_t* p = &pixels[(static_cast<size_t>(y) * kPatternWidth + x) * 4];
                p[0] = static_cast<uint8_t>(128 + 100 * std::sin(x * 0.02));
                p[1] = static_cast<uint8_t>(128 + 100 * std::sin(y * 0.03 + x * 0.005));
                p[2] = static_cast<uint8_t>((x ^ y) & 0xFF);
                p[3] = 255;
            }
    }
    const uint8_t* frame(int i) const { return pixels.data() + static_cast<size_t>(i) * kShift * 4; }
    static constexpr int stride = kPatternWidth * 4;
};

struct Outcome {
    double seconds = 0;
    long peakKiB = 0;
    bool ok = false;
    double allocationsPerFrame = -1;  ///< recorder only: C++ allocations per frame in steady state
};

struct RecorderRun {
    double seconds = -1;
    double allocationsPerFrame = -1;
};

class Done : public RecorderCallback {
public:
    void on_duration(int64_t) override {}
    void on_exit(int32_t rv) override { end(rv == 0); }
    void on_error(int32_t) override { end(false); }
    void on_encoder_info(Wk::encoder::EncoderInfo) override {}
    bool wait() {
        std::unique_lock<std::mutex> l(mu_);
        cv_.wait(l, [&] { return done_; });
        return ok_;
    }

private:
    void end(bool ok) {
        std::lock_guard<std::mutex> l(mu_);
        ok_ = ok;
        done_ = true;
        cv_.notify_all();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false, ok_ = false;
};

// The recorder side, in this (child) process: the seconds it took (-1 on failure) and the C++
// allocations per frame between frames 100 and 250.
RecorderRun RecordWithRecorder(const Pattern& pattern, const std::string& path) {
    const auto t0 = std::chrono::steady_clock::now();
    Done done;
    const int64_t r = recorderCreate();
    recorderSetCallback(r, &done);
    recorderSetParam(r, Wk::encoder::kParamFrameRate, kFps);
    recorderSetParam(r, Wk::encoder::kParamBitRate, kBitRate);
    recorderSetParam(r, Wk::encoder::kParamKeyFrameInterval, kKeyInterval);
    recorderSetMute(r);
    if (recorderInit(r, path.c_str(), kWidth, kHeight) != 0 || recorderStart(r) != 0) return {};
    long allocationsAt100 = 0, allocationsAt250 = 0;
    for (int i = 0; i < kFrames; ++i) {
        if (i == 100) allocationsAt100 = gAllocations.load();
        if (i == 250) allocationsAt250 = gAllocations.load();
        const int64_t pts = static_cast<int64_t>(i) * 1000000 / kFps;
        // The queue is full while the encoder is busy: offer the picture again shortly.
        while (recorderAppendVideo(r, pts, Pattern::stride, pattern.frame(i)) == -1)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    recorderFinish(r);
    const bool ok = done.wait();
    recorderDestroy(r);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return {ok ? s : -1, static_cast<double>(allocationsAt250 - allocationsAt100) / 150.0};
}

Outcome InChild(const Pattern& pattern, const std::string& path) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const RecorderRun run = RecordWithRecorder(pattern, path);
        (void)!write(fds[1], &run, sizeof(run));
        _exit(run.seconds > 0 ? 0 : 1);
    }
    close(fds[1]);
    RecorderRun run;
    (void)!read(fds[0], &run, sizeof(run));
    close(fds[0]);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    return {run.seconds, ru.ru_maxrss, run.seconds > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0,
            run.allocationsPerFrame};
}

Outcome WithFfmpeg(const Pattern& pattern, const std::string& path) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    const std::string rate = std::to_string(kFps), gop = std::to_string(kKeyInterval), bitrate = std::to_string(kBitRate);
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                     "-f", "rawvideo", "-pix_fmt", "bgra", "-s", size, "-r", rate, "-i", "-",
                                     "-c:v", "libx264", "-preset", "veryfast", "-profile:v", "main", "-level", "4.1",
                                     "-g", gop, "-bf", "0", "-b:v", bitrate, "-qmax", "40", "-pix_fmt", "yuv420p", path};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rv = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    if (rv != 0) {
        close(fds[1]);
        return {};
    }
    std::vector<uint8_t> frame(static_cast<size_t>(kWidth) * kHeight * 4);
    bool ok = true;
    for (int i = 0; i < kFrames && ok; ++i) {
        const uint8_t* src = pattern.frame(i);
        for (int y = 0; y < kHeight; ++y)
            std::memcpy(&frame[static_cast<size_t>(y) * kWidth * 4], src + static_cast<size_t>(y) * Pattern::stride, kWidth * 4);
        size_t off = 0;
        while (off < frame.size()) {
            const ssize_t n = write(fds[1], frame.data() + off, frame.size() - off);
            if (n <= 0) {
                ok = false;
                break;
            }
            off += static_cast<size_t>(n);
        }
    }
    close(fds[1]);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return {s, ru.ru_maxrss, ok && WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

// Video packets in a file, counted by ffprobe (-1 when it cannot be read).
long CountVideoPackets(const std::string& path) {
    const std::string cmd = "ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets "
                            "-of csv=p=0 '" + path + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    long n = -1;
    if (std::fscanf(p, "%ld", &n) != 1) n = -1;
    pclose(p);
    return n;
}

void BM_Record720pAgainstFfmpeg(benchmark::State& state) {
    const Pattern pattern;
    const auto dir = std::filesystem::temp_directory_path() / ("record_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    Outcome ours, theirs;
    const std::string oursPath = (dir / "recorder.mp4").string(), theirsPath = (dir / "ffmpeg.mp4").string();
    for (auto _ : state) {
        ours = InChild(pattern, oursPath);
        theirs = WithFfmpeg(pattern, theirsPath);
    }
    // Both files must hold every frame for the speeds to compare.
    const long oursFrames = CountVideoPackets(oursPath), theirsFrames = CountVideoPackets(theirsPath);
    std::error_code ec;
    const double oursMiB = ours.ok ? std::filesystem::file_size(oursPath, ec) / 1048576.0 : 0;
    const double theirsMiB = theirs.ok ? std::filesystem::file_size(theirsPath, ec) / 1048576.0 : 0;
    std::filesystem::remove_all(dir);
    if (oursFrames != kFrames || theirsFrames != kFrames) {
        state.SkipWithError("a file does not hold every frame");
        return;
    }
    if (!ours.ok || !theirs.ok) {
        state.SkipWithError(!ours.ok ? "the recorder failed" : "ffmpeg failed");
        return;
    }
    const double oursFps = kFrames / ours.seconds, theirsFps = kFrames / theirs.seconds;
    state.counters["recorder_fps"] = oursFps;
    state.counters["ffmpeg_fps"] = theirsFps;
    state.counters["fps_ratio"] = oursFps / theirsFps;
    state.counters["recorder_peak_MiB"] = ours.peakKiB / 1024.0;
    state.counters["ffmpeg_peak_MiB"] = theirs.peakKiB / 1024.0;
    state.counters["recorder_allocs_per_frame"] = ours.allocationsPerFrame;
    std::printf("\n300 frames 1280x720 (%ld and %ld frames written, files %.2f and %.2f MiB)\n"
                "recorder %.1f fps, ffmpeg %.1f fps, ratio %.2f; peak memory recorder %.1f MiB, ffmpeg %.1f MiB\n"
                "recorder C++ allocations per frame in steady state: %.2f\n",
                oursFrames, theirsFrames, oursMiB, theirsMiB, oursFps, theirsFps, oursFps / theirsFps,
                ours.peakKiB / 1024.0, theirs.peakKiB / 1024.0, ours.allocationsPerFrame);
}
BENCHMARK(BM_Record720pAgainstFfmpeg)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
