// Decoding speed of the Decoder against the ffmpeg command line, in one run.
//
// A 60 s 720p clip is decoded through Wk::decoder::Decoder (packets from the demuxer, pictures
// drained from the output queue as fast as they come) and by `ffmpeg -threads N -i clip -f null -`
// with the same number of decoding threads; each run prints both rates and their ratio. The
// Decoder's time starts after it has opened the file; the command line's includes its start-up
// (process, probing, decoder set-up), measured in the same run as the same command stopping after
// one picture. The clip is long enough that the start-up is a few percent of the command's time
// at most; "decoding ratio" also takes it out, so that ratio compares decoding alone.
// On a machine other work keeps busy, wall rates swing with the share of the cores each side
// gets; each run also prints the processor time per picture on both sides (this process's own
// during the decoding, the command's from its child usage, start-up taken out the same way): the
// cost of decoding that the machine's load moves least.
// H.264 decodes through the decoder service (the codec factory's default for H.264); a build
// whose factory yields no H.264 decoder falls back to HEVC on the platform decode session.
//
// Run: build/bench/decoder_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "decoder/Decoder.h"
#include "decoder/WkDecoderFactory.h"
#include "platform/codec/VideoDecodeSession.h"
#include "support/BenchSummary.h"
#include "support/MediaFixtures.h"

#include "muxer/Demuxer.h"

namespace {

using Clock = std::chrono::steady_clock;

/// User plus system seconds of this process (`RUSAGE_SELF`) or of its waited-for children.
double CpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

// Drains the picture queue as fast as pictures come and notes when the end arrives.
class Drain : public Wk::decoder::DecoderCallback {
public:
    ~Drain() { join(); }
    void onImageQueue(std::shared_ptr<Wk::common::ImageQue> q) override {
        consumer_ = std::thread([this, q] {
            for (;;) {
                auto* e = q->get();
                if (q->isEmpty()) continue;
                const bool end = e->eos;
                if (!end) ++frames;
                q->release();
                if (end) break;
            }
            std::lock_guard<std::mutex> lock(mu_);
            done_ = true;
            cv_.notify_all();
        });
    }
    void onSoundQueue(std::shared_ptr<Wk::common::SoundQue>) override {}
    void onError(int code) override { error = code; }
    void onFirstOutput() override {}
    void onFinished() override {}
    void onThreadExit() override {}
    bool wait() {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, std::chrono::minutes(5), [this] { return done_; });
    }
    void join() {
        if (consumer_.joinable()) consumer_.join();
    }
    std::atomic<int> frames{0};
    std::atomic<int> error{0};

private:
    std::thread consumer_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
};

bool ServiceInstalled() {
    // The factory yields an H.264 decoder only when the decoder service is plugged in.
    Wk::decoder::DecoderConfig cfg;
    cfg.codec = 6;
    cfg.width = 1280;
    cfg.height = 720;
    auto d = Wk::decoder::WkDecoderFactory::create(cfg, false, nullptr);
    if (d) d->release();
    return d != nullptr;
}

std::filesystem::path Clip(bool h264) {
    mivora::test::MediaRecipe recipe;
    recipe.seconds = 60.0;
    recipe.width = 1280;
    recipe.height = 720;
    recipe.fps = 30;
    recipe.video = h264 ? mivora::test::VideoCodec::H264 : mivora::test::VideoCodec::HEVC;
    recipe.audio = mivora::test::AudioCodec::None;
    recipe.extraArgs = {"-preset", "veryfast"};
    return mivora::test::makeMedia(recipe);
}

double DecoderFps(const std::filesystem::path& clip, int threads, int* frames, double* cpuSeconds) {
    platform::codec::VideoDecodeSession::setDecoderThreadCount(threads);
    Drain drain;
    Wk::muxer::Demuxer input;
    input.setPath(clip.string());
    Wk::decoder::Decoder decoder;
    decoder.setCallback(&drain);
    decoder.setInput(&input);
    decoder.setStreams(true, false, 300000);  // the default queue length
    if (decoder.init(true) != 0) return 0;
    const auto t0 = Clock::now();
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    decoder.start();
    if (!drain.wait()) return 0;
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    *cpuSeconds = CpuSeconds(RUSAGE_SELF) - cpu0;
    decoder.stop();
    decoder.release();
    drain.join();
    *frames = drain.frames.load();
    return *frames / seconds;
}

/// Seconds the ffmpeg command line takes to decode the clip; with `firstPictureOnly` it stops
/// after one picture, which measures its start-up (process, probing, decoder set-up). 0 on failure.
/// `cpuSeconds` receives the processor time the command used.
double FfmpegSeconds(const std::filesystem::path& clip, int threads, bool firstPictureOnly, double* cpuSeconds) {
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-threads", std::to_string(threads), "-i", clip.string()};
    if (firstPictureOnly) args.insert(args.end(), {"-frames:v", "1"});
    args.insert(args.end(), {"-f", "null", "-"});
    const double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
    const double seconds = mivora::test::commandSeconds(args);
    *cpuSeconds = CpuSeconds(RUSAGE_CHILDREN) - cpu0;
    return seconds;
}

void BM_DecoderVsFfmpeg(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const bool h264 = ServiceInstalled();
    const auto clip = Clip(h264);
    double ours = 0, theirs = 0, theirsDecoding = 0, startupShare = 0;
    double ourCpu = 0, theirCpu = 0;
    int frames = 0;
    for (auto _ : state) {
        ours = DecoderFps(clip, threads, &frames, &ourCpu);
        double wholeCpu = 0, startupCpu = 0;
        const double whole = FfmpegSeconds(clip, threads, false, &wholeCpu);
        const double startup = FfmpegSeconds(clip, threads, true, &startupCpu);
        theirCpu = mivora::test::withoutStartup(wholeCpu, startupCpu);
        theirs = whole > 0 ? frames / whole : 0;
        theirsDecoding = whole > 0 ? frames / mivora::test::withoutStartup(whole, startup) : 0;
        startupShare = whole > 0 ? startup / whole : 0;
    }
    if (frames == 0 || ours == 0 || theirs == 0) {
        state.SkipWithError("decoding failed");
        return;
    }
    state.counters["frames"] = frames;
    state.counters["decoder_fps"] = ours;
    state.counters["ffmpeg_fps"] = theirs;
    state.counters["ratio"] = ours / theirs;
    state.counters["decoding_ratio"] = ours / theirsDecoding;
    state.counters["ffmpeg_startup_share"] = startupShare;
    std::printf("%s 720p, %d thread(s): Decoder %.1f fps, ffmpeg %.1f fps, ratio %.3f; ffmpeg start-up %.1f%% of "
                "its run, decoding ratio %.3f\n",
                h264 ? "H.264" : "HEVC", threads, ours, theirs, ours / theirs, 100 * startupShare,
                ours / theirsDecoding);
    const double ourMs = 1000 * ourCpu / frames, theirMs = 1000 * theirCpu / frames;
    state.counters["decoder_cpu_ms_per_picture"] = ourMs;
    state.counters["ffmpeg_cpu_ms_per_picture"] = theirMs;
    std::printf("%s 720p, %d thread(s): processor time per picture: Decoder %.3f ms, ffmpeg %.3f ms (start-free), "
                "ratio %.3f\n",
                h264 ? "H.264" : "HEVC", threads, ourMs, theirMs, ourMs > 0 ? theirMs / ourMs : 0);
    mivora::test::BenchLine{std::string(h264 ? "decode_h264_" : "decode_hevc_") + std::to_string(threads) + "t", ours,
                            theirsDecoding, "fps", ours / theirsDecoding, ">=", 1.0}
        .print();
}
BENCHMARK(BM_DecoderVsFfmpeg)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
