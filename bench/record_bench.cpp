// Recording speed and memory against x264 alone and against the ffmpeg command line.
//
// One benchmark: 300 frames of 1280x720 BGRA at 30 fps are recorded
//   (a) through the recorder entry functions into an MP4 (muted: the recorder's silent AAC
//       track comes along), as fast as the recorder takes them;
//   (b) by x264 alone (libavcodec's libx264, in this program) on the same frames already in
//       yuv420p, with exactly the recorder's encoder settings: preset veryfast, profile Main,
//       level 4.1, key-frame interval 100, no B-frames, the same average bit rate, the same
//       quantiser cap (40), time base, frame rate, global header and thread choice. It has no
//       process start-up, no conversion and no muxing: the recorder's own cost over the encoder
//       is what the ratio shows (goal >= 0.95);
//   (c) by `ffmpeg -f rawvideo -pix_fmt bgra -s 1280x720 -r 30 -i - -c:v libx264` fed the BGRA
//       pictures through a pipe, with the same settings. Its start-up is the same command fed one
//       picture; the headline ratio takes it out, the raw one keeps it.
// The recorder and x264 alone run three times each, alternating, and the medians count; ffmpeg
// runs once each way. Each side runs in a child process of its own, so its peak resident memory
// (ru_maxrss) is its own. Counters: frames per second of each side, the ratios (above 1 means
// the recorder is faster) and the peaks in MiB.
//
// The pictures: a wide moving pattern, each frame a window into it shifted by a few pixels, so
// making them costs nothing on either side. For x264 alone the wide pattern is converted to
// yuv420p once before timing; a shift of 4 pixels keeps every window on the 2x2 chroma grid, so
// each window is exactly that frame converted on its own.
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

#include <libyuv/convert.h>

#include "panel/RecorderInterface.h"
#include "support/BenchSummary.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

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

// The ffmpeg command line fed `frames` pictures (one: its start-up).
Outcome WithFfmpeg(const Pattern& pattern, const std::string& path, int frames = kFrames) {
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
    for (int i = 0; i < frames && ok; ++i) {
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

// The pattern in yuv420p (kPatternWidth x kHeight), made once before timing.
struct PatternI420 {
    static constexpr int kChromaWidth = kPatternWidth / 2;
    std::vector<uint8_t> y, u, v;
    explicit PatternI420(const Pattern& p)
        : y(static_cast<size_t>(kPatternWidth) * kHeight), u(static_cast<size_t>(kChromaWidth) * kHeight / 2),
          v(u.size()) {
        // BGRA in memory is libyuv's "ARGB".
        libyuv::ARGBToI420(p.pixels.data(), Pattern::stride, y.data(), kPatternWidth, u.data(), kChromaWidth, v.data(),
                           kChromaWidth, kPatternWidth, kHeight);
    }
};

// x264 alone, in this (child) process: the seconds from opening the encoder to the last packet
// (-1 on failure) and the number of packets.
std::pair<double, int> EncodeWithX264(const PatternI420& pattern) {
    const auto t0 = std::chrono::steady_clock::now();
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) return {-1, 0};
    AVCodecContext* c = avcodec_alloc_context3(codec);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    int packets = 0;
    bool ok = c && frame && packet;
    if (ok) {
        // The recorder's encoder session, setting for setting.
        c->width = kWidth;
        c->height = kHeight;
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        c->color_range = AVCOL_RANGE_MPEG;
        c->time_base = AVRational{1, 1000000};
        c->framerate = AVRational{kFps, 1};
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        c->thread_count = 0;
        c->level = 41;
        c->bit_rate = kBitRate;
        c->qmax = 40;
        c->max_b_frames = 0;
        c->gop_size = kKeyInterval;
        AVDictionary* opts = nullptr;
        av_dict_set(&opts, "preset", "veryfast", 0);
        av_dict_set(&opts, "profile", "main", 0);
        ok = avcodec_open2(c, codec, &opts) >= 0;
        av_dict_free(&opts);
    }
    auto drain = [&] {
        for (;;) {
            const int rv = avcodec_receive_packet(c, packet);
            if (rv == AVERROR(EAGAIN) || rv == AVERROR_EOF) return true;
            if (rv < 0) return false;
            ++packets;
            av_packet_unref(packet);
        }
    };
    for (int i = 0; i < kFrames && ok; ++i) {
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = kWidth;
        frame->height = kHeight;
        frame->data[0] = const_cast<uint8_t*>(pattern.y.data()) + static_cast<size_t>(i) * kShift;
        frame->data[1] = const_cast<uint8_t*>(pattern.u.data()) + static_cast<size_t>(i) * kShift / 2;
        frame->data[2] = const_cast<uint8_t*>(pattern.v.data()) + static_cast<size_t>(i) * kShift / 2;
        frame->linesize[0] = kPatternWidth;
        frame->linesize[1] = frame->linesize[2] = PatternI420::kChromaWidth;
        frame->pts = static_cast<int64_t>(i) * 1000000 / kFps;
        ok = avcodec_send_frame(c, frame) >= 0 && drain();
    }
    if (ok) ok = avcodec_send_frame(c, nullptr) >= 0 && drain();
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&c);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return {ok && packets == kFrames ? s : -1, packets};
}

Outcome X264InChild(const PatternI420& pattern) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const double seconds = EncodeWithX264(pattern).first;
        (void)!write(fds[1], &seconds, sizeof(seconds));
        _exit(seconds > 0 ? 0 : 1);
    }
    close(fds[1]);
    double seconds = -1;
    (void)!read(fds[0], &seconds, sizeof(seconds));
    close(fds[0]);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    return {seconds, ru.ru_maxrss, seconds > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

double Median3(double a, double b, double c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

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
    const PatternI420 patternI420(pattern);
    const auto dir = std::filesystem::temp_directory_path() / ("record_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    Outcome ours, x264, theirs, theirsStart;
    const std::string oursPath = (dir / "recorder.mp4").string(), theirsPath = (dir / "ffmpeg.mp4").string();
    for (auto _ : state) {
        Outcome o[3], x[3];
        for (int round = 0; round < 3; ++round) {
            o[round] = InChild(pattern, oursPath);
            x[round] = X264InChild(patternI420);
        }
        ours = o[1];
        ours.ok = o[0].ok && o[1].ok && o[2].ok;
        ours.seconds = Median3(o[0].seconds, o[1].seconds, o[2].seconds);
        x264 = x[1];
        x264.ok = x[0].ok && x[1].ok && x[2].ok;
        x264.seconds = Median3(x[0].seconds, x[1].seconds, x[2].seconds);
        theirs = WithFfmpeg(pattern, theirsPath);
        theirsStart = WithFfmpeg(pattern, (dir / "one.mp4").string(), 1);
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
    if (!ours.ok || !theirs.ok || !x264.ok) {
        state.SkipWithError(!ours.ok ? "the recorder failed" : !x264.ok ? "x264 alone failed" : "ffmpeg failed");
        return;
    }
    const double theirsWork = mivora::test::withoutStartup(theirs.seconds, theirsStart.ok ? theirsStart.seconds : 0);
    const double oursFps = kFrames / ours.seconds, x264Fps = kFrames / x264.seconds, theirsFps = kFrames / theirsWork,
                 theirsRawFps = kFrames / theirs.seconds;
    state.counters["recorder_fps"] = oursFps;
    state.counters["x264_fps"] = x264Fps;
    state.counters["ffmpeg_fps"] = theirsFps;
    state.counters["x264_ratio"] = oursFps / x264Fps;
    state.counters["fps_ratio"] = oursFps / theirsFps;
    state.counters["fps_ratio_raw"] = oursFps / theirsRawFps;
    state.counters["recorder_peak_MiB"] = ours.peakKiB / 1024.0;
    state.counters["x264_peak_MiB"] = x264.peakKiB / 1024.0;
    state.counters["ffmpeg_peak_MiB"] = theirs.peakKiB / 1024.0;
    state.counters["recorder_allocs_per_frame"] = ours.allocationsPerFrame;
    std::printf("\n300 frames 1280x720 (%ld and %ld frames written, files %.2f and %.2f MiB)\n"
                "recorder %.1f fps, x264 alone on yuv420p %.1f fps: ratio %.3f (goal >= 0.95)\n"
                "ffmpeg command line without its start-up %.1f fps: ratio %.2f; raw (start-up %.0f ms counted) "
                "%.1f fps: ratio %.2f\n"
                "peak memory recorder %.1f MiB, x264 alone %.1f MiB, ffmpeg %.1f MiB\n"
                "recorder C++ allocations per frame in steady state: %.2f\n",
                oursFrames, theirsFrames, oursMiB, theirsMiB, oursFps, x264Fps, oursFps / x264Fps, theirsFps,
                oursFps / theirsFps, 1000.0 * (theirs.seconds - theirsWork), theirsRawFps, oursFps / theirsRawFps,
                ours.peakKiB / 1024.0, x264.peakKiB / 1024.0, theirs.peakKiB / 1024.0, ours.allocationsPerFrame);
    mivora::test::BenchLine x264Line("record_vs_x264", oursFps, x264Fps, "fps", oursFps / x264Fps, ">=", 0.95);
    x264Line.kitPeakMiB = ours.peakKiB / 1024.0;
    x264Line.refPeakMiB = x264.peakKiB / 1024.0;
    x264Line.print();
    mivora::test::BenchLine ffmpegLine("record_vs_ffmpeg", oursFps, theirsFps, "fps", oursFps / theirsFps);
    ffmpegLine.kitPeakMiB = ours.peakKiB / 1024.0;
    ffmpegLine.refPeakMiB = theirs.peakKiB / 1024.0;
    ffmpegLine.print();
}
BENCHMARK(BM_Record720pAgainstFfmpeg)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
