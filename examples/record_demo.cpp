// Records three seconds of a generated moving picture and a 440 Hz tone into an MP4 through the
// recorder entry functions, then reads the file back and prints what it holds.
//
//   record_demo [output.mp4]        (default: ./out/demo.mp4; missing folders are created)
//
// The picture is 640x480 BGRA at 25 frames per second, the sound 16-bit mono at 44100 Hz. The
// program stays at most 400 ms ahead of the duration the recorder reports, as a capture loop
// paced by the camera would, so no picture or sound is dropped.
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <mivora/native/parser.h>
#include <mivora/native/recorder.h>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFps = 25;
constexpr int kFrames = 75;
constexpr int kSampleRate = 44100;
constexpr int64_t kFrameUs = 1000000 / kFps;
constexpr int64_t kAheadUs = 400000;

class Events : public RecorderCallback {
public:
    void on_duration(int64_t us) override {
        std::lock_guard<std::mutex> l(mu_);
        duration_ = us;
        cv_.notify_all();
    }
    void on_exit(int32_t rv) override {
        std::lock_guard<std::mutex> l(mu_);
        exitRv_ = rv;
        done_ = true;
        cv_.notify_all();
    }
    void on_error(int32_t code) override {
        std::lock_guard<std::mutex> l(mu_);
        error_ = code;
        done_ = true;
        cv_.notify_all();
    }
    void on_encoder_info(Wk::encoder::EncoderInfo info) override {
        std::lock_guard<std::mutex> l(mu_);
        info_ = info;
    }

    /// Waits until the recorder has taken everything up to `us` - kAheadUs.
    void waitUntilCaughtUp(int64_t us) {
        std::unique_lock<std::mutex> l(mu_);
        cv_.wait_for(l, std::chrono::seconds(10), [&] { return done_ || us - duration_ <= kAheadUs; });
    }
    bool waitDone() {
        std::unique_lock<std::mutex> l(mu_);
        return cv_.wait_for(l, std::chrono::seconds(60), [&] { return done_; });
    }
    int32_t exitRv() const { return exitRv_; }
    int32_t error() const { return error_; }
    int64_t duration() const { return duration_; }
    Wk::encoder::EncoderInfo info() const { return info_; }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int64_t duration_ = 0;
    int32_t exitRv_ = -1;
    int32_t error_ = 0;
    bool done_ = false;
    Wk::encoder::EncoderInfo info_;
};

// A colour gradient with a white square crossing it. The recorder flips rows (the first row it
// records is the last row given), so rows are written bottom-up to come out upright.
void DrawFrame(std::vector<uint8_t>& bgra, int index) {
    const int square = 80;
    const int sx = (index * 8) % (kWidth - square);
    const int sy = kHeight / 2 - square / 2;
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = bgra.data() + static_cast<size_t>(kHeight - 1 - y) * kWidth * 4;
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = row + x * 4;
            const bool in = x >= sx && x < sx + square && y >= sy && y < sy + square;
            p[0] = in ? 255 : static_cast<uint8_t>(x * 255 / kWidth);          // B
            p[1] = in ? 255 : static_cast<uint8_t>(y * 255 / kHeight);         // G
            p[2] = in ? 255 : static_cast<uint8_t>((index * 3) & 0xFF);         // R
            p[3] = 255;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path out = argc > 1 ? argv[1] : "out/demo.mp4";
    if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path());

    Events events;
    const int64_t recorder = recorderCreate();
    recorderSetCallback(recorder, &events);
    recorderSetParam(recorder, Wk::encoder::kParamFrameRate, kFps);
    recorderSetParam(recorder, Wk::encoder::kParamBitRate, 1500000);
    if (int rv = recorderInit(recorder, out.c_str(), kWidth, kHeight); rv != 0) {
        std::fprintf(stderr, "recorderInit failed: 0x%x\n", rv);
        recorderDestroy(recorder);
        return 1;
    }
    if (int rv = recorderStart(recorder); rv != 0) {
        std::fprintf(stderr, "recorderStart failed: 0x%x\n", rv);
        recorderDestroy(recorder);
        return 1;
    }

    std::vector<uint8_t> picture(static_cast<size_t>(kWidth) * kHeight * 4);
    const int samplesPerFrame = kSampleRate / kFps;
    std::vector<int16_t> tone(samplesPerFrame);
    for (int i = 0; i < kFrames; ++i) {
        const int64_t pts = i * kFrameUs;
        events.waitUntilCaughtUp(pts);
        DrawFrame(picture, i);
        int rv = recorderAppendVideo(recorder, pts, kWidth * 4, picture.data());
        if (rv != 0) std::fprintf(stderr, "picture %d not taken: %d\n", i, rv);
        for (int s = 0; s < samplesPerFrame; ++s) {
            const double t = static_cast<double>(i * samplesPerFrame + s) / kSampleRate;
            tone[s] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * t));
        }
        rv = recorderAppendAudio(recorder, pts, samplesPerFrame * 2, reinterpret_cast<const uint8_t*>(tone.data()));
        if (rv != 0) std::fprintf(stderr, "sound %d not taken: %d\n", i, rv);
    }
    recorderFinish(recorder);
    const bool finished = events.waitDone();
    recorderDestroy(recorder);
    if (!finished || events.error() != 0 || events.exitRv() != 0) {
        std::fprintf(stderr, "recording failed: error 0x%x, exit %d\n", events.error(), events.exitRv());
        return 1;
    }

    const auto info = events.info();
    std::printf("\nWrote %s (%ju bytes)\n", std::filesystem::absolute(out).c_str(),
                static_cast<uintmax_t>(std::filesystem::file_size(out)));
    std::printf("Recorder reported: %.2f s recorded, %lldx%lld at %lld fps, average encode %lld us per frame\n",
                events.duration() / 1e6, static_cast<long long>(info.width), static_cast<long long>(info.height),
                static_cast<long long>(info.fps), static_cast<long long>(info.avgUseTime));

    // Read it back with the kit's own parser (values by key, see <mivora/native/parser.h>).
    const int64_t parser = fileParserCreate();
    if (int rv = fileParserOpen(parser, out.c_str()); rv != 0) {
        std::fprintf(stderr, "the file cannot be read back: 0x%x\n", rv);
        fileParserDestroy(parser);
        return 1;
    }
    auto value = [&](int32_t key) { return std::string(fileParserValueForKey(parser, key)); };
    auto seconds = [&](int32_t key) { return std::atof(value(key).c_str()) / 1e6; };
    std::printf("Video: %s %sx%s, %s fps, %.2f s\n", value(1).c_str(), value(6).c_str(), value(7).c_str(),
                value(13).c_str(), seconds(3));
    std::printf("Audio: %s %s Hz, %s channel(s), %.2f s\n", value(16).c_str(), value(22).c_str(),
                value(21).c_str(), seconds(18));
    fileParserDestroy(parser);
    return 0;
}
