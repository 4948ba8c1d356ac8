// The whole recording road through the camera recorder: the kit's capture stand-in gives a moving
// test pattern (or a picture with --face) and a tone; the recorder previews it at 720 x 1280 with
// skin beautification, a colour filter (red and blue swapped) and a magenta GIF paster over the
// middle quarter, both packages written here at run time, and a generated 10 s tune as music
// (from 0 s, for 3 s). It records three segments of 1.5 s of camera time at rate 1.5 (one second
// of output each) and finishes them into one file, the tune dubbed in. The program then prints
// the file's streams (ffprobe), writes one decoded frame as a PNG (ffmpeg) and checks what it
// holds.
//
//   record_road_demo [--face picture.png] [--tolerance seconds] [--even] [--stall] [output.mp4]
//                                                         (default: ./out/record_road.mp4, 0.1 s)
//
// Each segment ends on the recorder's own time: it adds what the recorded clips lack of its share,
// and its last picture is chosen by the stamps the recorder gives its pictures (frames before its
// start and after that picture are dropped until the main thread has started or stopped it), so
// that the file holds 3.0 s however busy the machine. Each segment's pictures are read back and
// their steps printed. A machine that renders slower than the camera drops pictures evenly: that is
// said (a note), not failed. With --even (scripts/demo.sh) a stall fails the run: one step more
// than 4 times the segment's usual step (the mean of its other steps) and longer than 0.3 s (7.5
// frame intervals of the recording; a busy machine that leaves a thread waiting for a processor now
// and then makes holes of 0.2 s between closely following pictures, and those are the machine's).
// --stall makes one on purpose in the first segment: the render thread is held 0.5 s once and the
// pictures of the next half second are lost (the camera's few buffers bridge a shorter stall); the
// run ends at that segment's failure, which a test expects.
// Exits 0 when the file holds H.264 720 x 1280 and AAC of 3.0 s (+- the tolerance), and the PNG
// shows the paster's colour over its whole rectangle and, outside it, the pattern's quadrants
// through the filter (red and blue swapped; with --face only that the picture shows there);
// 1 on a stall (with --even) or a failed check.
// The recorder's reports arrive through the kit's main queue, which this program drains on its
// own thread; the custom-render hook runs on the render thread. Face stickers (paster type 1)
// need the trained face model, which the kit does not ship: the paster here is a plain one
// (type 2), also with --face.
#include <mivora/MivoraCaptureSource.h>
#include <mivora/MivoraClipManager.h>
#include <mivora/MivoraEffect.h>
#include <mivora/MivoraEffectMusic.h>
#include <mivora/MivoraEffectPaster.h>
#include <mivora/MivoraError.h>
#include <mivora/MivoraIRecorder.h>
#include <mivora/MivoraMainQueue.h>
#include <mivora/MivoraMediaTypes.h>
#include <mivora/MivoraPathManager.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kRecordFps = 25;  // the recorder's default frame rate: one picture each 0.04 s
constexpr int64_t kFrameUs = 1000000 / kRecordFps;
constexpr double kFrame = 1.0 / kRecordFps;
constexpr double kStallSeconds = 0.3;  // a hole longer than this, and 4 times the usual step, is a stall
constexpr const char* kStallRule =
    ": one step between picture times more than 4 times the segment's usual step and longer than 0.3 s";

/// Follows a segment on the render thread through the custom-render hook, which sees each camera
/// frame there before the recorder renders it and decides whether to record it; the hook lets the
/// kit render (nullopt) or drops the frame (a null buffer), which the recorder then neither shows
/// nor records. The recorder stamps a segment's pictures from its first one, divided by the rate,
/// and keeps at most one per frame interval of its frame rate: the hook works out the same stamps.
///  - While a segment starts, frames are dropped: the first frame let through after the start
///    returned is the segment's first picture, whatever the start cost.
///  - When the next picture kept would carry the segment past its target, that frame and those
///    after it are dropped until the main thread has stopped the segment: it ends on the
///    recorder's own time, however late the main thread comes to it.
///  - With a stall asked for, the hook holds the render thread 0.5 s once, mid-segment.
class Delegate : public MivoraIRecorderDelegate {
public:
    explicit Delegate(double rate) : rate_(rate) {}

    void recorderDeviceAuthorization(int64_t status) override { authorization = status; }
    void recorderDidStartPreview() override { previewing = true; }
    std::optional<std::shared_ptr<MivoraPixelBuffer>> customRenderedPixelBufferWithRawSampleBuffer(
        const std::shared_ptr<const MivoraSampleBuffer>& sample) override {
        const std::shared_ptr<MivoraPixelBuffer> drop;
        switch (phase.load()) {
        case kPreview: return std::nullopt;
        case kStarting: ++droppedWhileStarting; return drop;
        case kCut: return drop;
        case kRecording: break;
        }
        const MivoraTime pts = sample ? sample->presentationTimeStamp() : MivoraTime::Invalid();
        if (!pts.valid || pts.timescale <= 0) return std::nullopt;
        if (kept_ == 0) start_ = pts;
        // The picture's stamp in the segment (microseconds of output time), as the recorder makes it.
        const int64_t scaled = int64_t(double(pts.value - start_.value) / rate_);
        const int64_t stamp = int64_t(static_cast<__int128>(scaled) * 1000000 / pts.timescale);
        // The pictures of a stall made on purpose are lost.
        if (stamp < lostUntilUs_) return drop;
        if (kept_ > 0 && (stamp < nextAllowed_ || stamp <= lastKept_)) return std::nullopt;  // within the interval
        // Kept, the picture would make the segment last to stamp + one interval: it goes in when
        // that is nearer the target than the segment's end without it.
        if (kept_ > 0) {
            const int64_t without = lastKept_ + kFrameUs, with = stamp + kFrameUs;
            if (without >= targetUs_ || with - targetUs_ >= targetUs_ - without) {
                phase = kCut;
                return drop;
            }
        }
        nextAllowed_ = (kept_ == 0 ? stamp : nextAllowed_) + kFrameUs;
        lastKept_ = stamp;
        ++kept_;
        if (stallAtUs_ >= 0 && stamp >= stallAtUs_) {
            // A stall longer than the camera's buffers bridge: the render thread is held 0.5 s and
            // the pictures of the next half second of the segment are lost.
            stallAtUs_ = -1;
            lostUntilUs_ = stamp + 500000;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return std::nullopt;
    }
    /// A segment that is to add `target` seconds of output (with a stall after `stallAt` seconds
    /// of it when not negative) is about to start: frames are dropped from now on.
    void starting(double target, double stallAt) {
        kept_ = 0;
        lastKept_ = nextAllowed_ = lostUntilUs_ = 0;
        targetUs_ = int64_t(std::llround(target * 1e6));
        stallAtUs_ = stallAt < 0 ? -1 : int64_t(std::llround(stallAt * 1e6));
        droppedWhileStarting = 0;
        phase = kStarting;
    }
    void recorderDidStopRecording() override { ++stops; }
    void recorderDidFinishRecording() override { finished = true; }
    void recoderError(const MivoraError& e) override {
        std::fprintf(stderr, "record_road_demo: error %s %lld %s\n", e.domain.c_str(), (long long)e.code,
                     e.text.c_str());
        failed = true;
    }

    /// What the hook does with a frame: let the kit render it (kPreview), drop it while a segment
    /// starts (kStarting) or after its last picture (kCut), or follow the segment (kRecording).
    enum Phase { kPreview, kStarting, kRecording, kCut };
    std::atomic<Phase> phase{kPreview};
    std::atomic<int> droppedWhileStarting{0};
    std::atomic<int64_t> authorization{-1};
    std::atomic<bool> previewing{false}, finished{false}, failed{false};
    std::atomic<int> stops{0};

private:
    const double rate_;
    // The render thread's own while a segment records; starting() sets them before the phase
    // change publishes them.
    MivoraTime start_;
    int kept_ = 0;
    int64_t lastKept_ = 0, nextAllowed_ = 0, lostUntilUs_ = 0, targetUs_ = 0, stallAtUs_ = -1;
};

/// Standard output of a command line ("" when it could not run).
std::string Run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[512];
        while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
    }
    return out;
}

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string Probe(const fs::path& file, const char* stream, const char* entry) {
    std::string v = Run("ffprobe -v error -select_streams " + std::string(stream) + " -show_entries stream=" + entry +
                        " -of default=noprint_wrappers=1:nokey=1 " + Quote(file.string()));
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    return v;
}

/// The picture times of a file's video, in order (empty when it cannot be read).
std::vector<double> PictureTimes(const fs::path& file) {
    std::vector<double> times;
    const std::string out = Run("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 " +
                                Quote(file.string()));
    for (size_t at = 0; at < out.size();) {
        const size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!line.empty() && line != "N/A") times.push_back(std::atof(line.c_str()));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    std::sort(times.begin(), times.end());
    return times;
}

/// How evenly a segment's pictures follow each other: the largest step between picture times and
/// the usual one, the mean of the others. (Their median would not do: the pictures queued while
/// a segment starts follow each other closely on a slow machine, then the steps widen.)
struct Steps {
    size_t pictures = 0;
    double usual = -1, largest = -1;
};

Steps StepsOf(const std::vector<double>& times) {
    Steps s;
    s.pictures = times.size();
    if (times.size() < 3) return s;
    for (size_t i = 1; i < times.size(); ++i) s.largest = std::max(s.largest, times[i] - times[i - 1]);
    s.usual = (times.back() - times.front() - s.largest) / double(times.size() - 2);
    return s;
}

int Fail(const char* what) {
    std::fprintf(stderr, "record_road_demo: %s\n", what);
    return 1;
}

/// Drains the main queue in turns of a millisecond until `done` holds (true) or `timeout` passes:
/// for a condition that another thread raises without posting to the main queue, which
/// runUntil() would check only when the next item arrives.
bool RunInTurnsUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        MivoraMainQueue::runFor(1ms);
    }
    return true;
}

/// True when the command line ran and exited 0.
bool Ok(const std::string& command) { return std::system(command.c_str()) == 0; }

constexpr int kWidth = 720, kHeight = 1280;
constexpr double kRate = 1.5;
using Rgb = std::array<int, 3>;
constexpr Rgb kSticker{255, 0, 255};  // magenta: the same with red and blue swapped

/// A colour filter package: its fragment program swaps the red and blue of the camera picture.
bool WriteFilterPackage(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::ofstream out(dir / "config.json");
    out << R"({"fragment": "precision mediump float;\nvarying vec2 textureCoordinate;\n)"
        << R"(uniform sampler2D inputImageTexture;\n)"
        << R"(void main() { gl_FragColor = texture2D(inputImageTexture, textureCoordinate).bgra; }"})";
    return bool(out.flush());
}

/// A one-frame GIF paster package: a flat 8 x 8 picture of the sticker colour ("f1.png", drawn
/// by ffmpeg) shown for the whole second of its loop.
bool WritePasterPackage(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!Ok("ffmpeg -v error -y -f lavfi -i color=c=0xFF00FF:s=8x8 -frames:v 1 -pix_fmt rgba " +
            Quote((dir / "f1.png").string())))
        return false;
    std::ofstream out(dir / "config.json");
    out << R"({"n": "f", "du": 1.0, "w": 1, "h": 1, "a": 0, "fx": 0, "fy": 0, "fw": 2, )"
        << R"("frameArry": [{"time": 0.0, "pic": 1}], "timeArry": []})";
    return bool(out.flush());
}

/// The decoded RGB pixels of a picture file (empty when it cannot be read or has another size).
std::string Pixels(const fs::path& picture) {
    std::string rgb = Run("ffmpeg -v error -i " + Quote(picture.string()) + " -f rawvideo -pix_fmt rgb24 -");
    if (rgb.size() != size_t(kWidth) * kHeight * 3) rgb.clear();
    return rgb;
}

bool Near(const Rgb& a, const Rgb& b, int tolerance) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) > tolerance) return false;
    return true;
}

/// Checks the decoded frame: every sample inside the paster's rectangle (the middle quarter,
/// 0.25 ... 0.75 both ways, less a margin for chroma subsampling) has the sticker colour; outside
/// it, with the pattern, none has and each quadrant mostly shows its colour through the filter
/// (the moving black bar covers some samples). Prints what it found; true when all holds.
bool CheckFrame(const std::string& rgb, bool pattern) {
    auto at = [&](int x, int y) {
        const size_t k = (size_t(y) * kWidth + size_t(x)) * 3;
        return Rgb{uint8_t(rgb[k]), uint8_t(rgb[k + 1]), uint8_t(rgb[k + 2])};
    };
    // Quadrants top left to bottom right: red, green, blue, white; red and blue swapped.
    const Rgb filtered[4] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}};
    int inside = 0, insideOk = 0, outside = 0, outsideSticker = 0;
    int quadrant[4] = {}, quadrantOk[4] = {};
    const double m = 0.03;
    for (int y = 8; y < kHeight; y += 16)
        for (int x = 6; x < kWidth; x += 12) {
            const double nx = (x + 0.5) / kWidth, ny = (y + 0.5) / kHeight;
            const Rgb c = at(x, y);
            if (nx > 0.25 + m && nx < 0.75 - m && ny > 0.25 + m && ny < 0.75 - m) {
                ++inside;
                insideOk += Near(c, kSticker, 48);
            } else if (nx < 0.25 - m || nx > 0.75 + m || ny < 0.25 - m || ny > 0.75 + m) {
                ++outside;
                outsideSticker += Near(c, kSticker, 48);
                // Away from the quadrants' borders as well.
                if (std::fabs(nx - 0.5) > m && std::fabs(ny - 0.5) > m) {
                    const int q = (ny < 0.5 ? 0 : 2) + (nx < 0.5 ? 0 : 1);
                    ++quadrant[q];
                    quadrantOk[q] += Near(c, filtered[q], 64);
                }
            }
        }
    std::printf("frame: paster colour at %d of %d samples inside its rectangle, %d of %d outside\n", insideOk,
                inside, outsideSticker, outside);
    // A picture of its own may hold the sticker's colour here and there: outside the rectangle
    // it has only to show mostly something else.
    bool ok = inside > 0 && insideOk == inside && outside > 0 &&
              (pattern ? outsideSticker == 0 : outsideSticker * 2 < outside);
    if (pattern) {
        std::printf("frame: filtered pattern outside (blue, green, red, white quadrants): %d/%d %d/%d %d/%d %d/%d\n",
                    quadrantOk[0], quadrant[0], quadrantOk[1], quadrant[1], quadrantOk[2], quadrant[2],
                    quadrantOk[3], quadrant[3]);
        for (int q = 0; q < 4; ++q) ok = ok && quadrant[q] > 0 && quadrantOk[q] * 10 >= quadrant[q] * 7;
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path output = fs::path("out") / "record_road.mp4";
    std::string face;
    double tolerance = 0.1;
    bool requireEven = false, stall = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--face" && i + 1 < argc) face = argv[++i];
        else if (a == "--even") requireEven = true;
        else if (a == "--stall") stall = true;
        else if (a == "--tolerance" && i + 1 < argc) tolerance = std::atof(argv[++i]);
        else output = a;
    }
    output = fs::absolute(output);
    const fs::path work = output.parent_path() / (output.stem().string() + ".work");
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::create_directories(work, ec);
    MivoraPathManager::setDocumentsDirectory((work / "Documents").string());

    if (face.empty()) {
        MivoraCaptureSource::usePattern();
    } else if (MivoraCaptureSource::usePictureFile(face) != 0) {
        return Fail("the face picture cannot be read");
    }
    MivoraCaptureSource::useTone();
    if (!face.empty())
        std::printf("note: the face picture is the camera's picture here; face stickers (paster type 1) need the "
                    "trained face model, which is not part of the kit, so the paster stays a plain one\n");

    // The effects' files, made now: a filter package, a GIF paster package and a 10 s tune.
    const fs::path filterDir = work / "filter-swap", pasterDir = work / "paster-magenta", tune = work / "tune.m4a";
    if (!WriteFilterPackage(filterDir)) return Fail("the filter package cannot be written");
    if (!WritePasterPackage(pasterDir)) return Fail("the paster package cannot be written (ffmpeg)");
    if (!Ok("ffmpeg -v error -y -f lavfi -i sine=f=660:d=10:r=44100 -c:a aac " + Quote(tune.string())))
        return Fail("the tune cannot be made (ffmpeg)");

    auto delegate = std::make_shared<Delegate>(kRate);
    auto recorder = MivoraIRecorder::create(delegate, {720, 1280});
    if (!recorder) return Fail("no recorder");
    recorder->setTaskPath((work / "task").string());
    recorder->setOutputPath(output.string());
    recorder->setBeautifyStatus(true);
    recorder->setBeautifyValue(60);
    recorder->setRate(kRate);
    recorder->startPreview();
    if (delegate->authorization != 0) return Fail("capture not permitted");
    if (MivoraMainQueue::runUntil([&] { return delegate->previewing.load(); }, 20s) != MivoraMainQueue::kOk)
        return Fail("the preview did not start");
    // The render is ready when the start is announced: the effects are taken now.
    if (const int32_t r = recorder->applyFilter(MivoraEffect::createWithFile(filterDir.string())); r != 0)
        return Fail(("the filter was refused: " + std::to_string(r)).c_str());
    auto paster = MivoraEffectPaster::createWithFile(pasterDir.string());
    paster->setType(2);
    paster->setPosition({kWidth / 2.0, kHeight / 2.0});  // centred, half the width and height
    paster->setWidth(kWidth / 2.0);
    paster->setHeight(kHeight / 2.0);
    if (const int32_t r = recorder->applyPaster(paster); r != 0)
        return Fail(("the paster was refused: " + std::to_string(r)).c_str());
    auto music = MivoraEffectMusic::create();
    music->setPath(tune.string());
    music->setStartTime(0);
    music->setDuration(3);
    if (const int32_t r = recorder->applyMusic(music); r != 0)
        return Fail(("the music was refused: " + std::to_string(r)).c_str());
    // A new filter's program is built, and the paster's pictures loaded, on the render thread
    // with the first frame that shows them: the recording starts once a frame has (a photo
    // request tells), so that no picture of the first segment waits for that.
    auto rendered = std::make_shared<std::atomic<bool>>(false);
    recorder->takePhoto([rendered](std::shared_ptr<const MivoraImage>, std::shared_ptr<const MivoraImage>) {
        *rendered = true;
    });
    if (!RunInTurnsUntil([&] { return rendered->load(); }, 20s))
        return Fail("the preview rendered nothing");

    std::string stalls;  // the stalled segments, for the failure line
    for (int segment = 0; segment < 3; ++segment) {
        // 1.5 s of camera time at rate 1.5, one second of output: the segment adds what the
        // recorded clips lack of segment + 1 seconds, by the recorder's own count.
        const double before = recorder->clipManager()->duration();
        const double stallAt = stall && segment == 0 ? 0.25 : -1;
        if (stallAt >= 0)
            std::printf("segment %d: a stall is made (--stall): the render thread is held 0.5 s once and the "
                        "pictures of the next half second are lost\n",
                        segment + 1);
        // A frame dropped after the drops began: the frame before it has passed the recorder's
        // decision, so that none rendered before the start is recorded.
        delegate->starting(segment + 1.0 - before, stallAt);
        if (!RunInTurnsUntil([&] { return delegate->droppedWhileStarting.load() > 0; }, 20s)) {
            delegate->phase = Delegate::kPreview;
            return Fail("the camera stopped");
        }
        if (recorder->startRecording() != 0) return Fail("a segment did not start");
        delegate->phase = Delegate::kRecording;
        const bool cut = RunInTurnsUntil([&] { return delegate->phase.load() == Delegate::kCut; }, 20s);
        recorder->stopRecording();
        delegate->phase = Delegate::kPreview;
        if (!cut) return Fail("a segment did not record");
        if (MivoraMainQueue::runUntil([&] { return delegate->stops.load() > segment; }, 20s) != MivoraMainQueue::kOk)
            return Fail("a segment did not complete");
        const double recorded = recorder->clipManager()->duration() - before;
        const auto clips = recorder->clipManager()->videoAbsolutePaths();
        const Steps steps = StepsOf(clips.empty() ? std::vector<double>{} : PictureTimes(clips.back()));
        std::printf("segment %d: %.3f s recorded, %zu pictures; steps between picture times: usual %.3f s, "
                    "largest %.3f s\n",
                    segment + 1, recorded, steps.pictures, steps.usual, steps.largest);
        // A machine slower than the camera drops pictures evenly: the steps grow together. A
        // stall leaves one hole far wider than the usual step.
        if (steps.pictures < 3) {
            stalls += (stalls.empty() ? "" : ", ") + std::to_string(segment + 1) + " (hardly any pictures)";
        } else if (steps.largest > 4 * steps.usual && steps.largest > kStallSeconds) {
            char what[160];
            std::snprintf(what, sizeof what, "%d (a step of %.3f s, the usual one %.3f s)", segment + 1,
                          steps.largest, steps.usual);
            stalls += (stalls.empty() ? "" : ", ") + std::string(what);
        }
        // The stall made on purpose is found: the rest of the run would show nothing more.
        if (stallAt >= 0 && !stalls.empty() && requireEven) {
            recorder->destroyRecorder();
            recorder.reset();
            MivoraMainQueue::drain();
            fs::remove_all(work, ec);
            return Fail(("the pictures stall in segment " + stalls + kStallRule).c_str());
        }
        const double expected = recorded * kRecordFps;
        if (steps.usual > 1.25 * kFrame || double(steps.pictures) < 0.9 * expected)
            std::printf("note: segment %d holds %zu pictures where the camera's rate gives %.0f: this machine "
                        "renders slower than the camera (not a fault of the kit)\n",
                        segment + 1, steps.pictures, expected);
    }
    recorder->finishRecording();
    if (MivoraMainQueue::runUntil([&] { return delegate->finished || delegate->failed; }, 60s) != MivoraMainQueue::kOk)
        return Fail("the finish did not report");
    recorder->destroyRecorder();
    recorder.reset();
    MivoraMainQueue::drain();
    if (!delegate->finished) return Fail("the finish failed");

    std::printf("%s\n", output.c_str());
    std::printf("%s", Run("ffprobe -v error -show_entries stream=index,codec_type,codec_name,width,height,duration,"
                          "nb_frames -of compact " + Quote(output.string()))
                          .c_str());
    const fs::path png = output.parent_path() / (output.stem().string() + ".png");
    fs::remove(png, ec);
    Run("ffmpeg -v error -y -ss 1.5 -i " + Quote(output.string()) + " -frames:v 1 " + Quote(png.string()));

    int status = 0;
    if (!stalls.empty()) {
        const std::string what = "the pictures stall in segment " + stalls + kStallRule;
        if (requireEven) status = Fail(what.c_str());
        else std::printf("note: %s\n", what.c_str());
    }
    if (Probe(output, "v:0", "codec_name") != "h264" || Probe(output, "v:0", "width") != "720" ||
        Probe(output, "v:0", "height") != "1280")
        status = Fail("the video is not H.264 720 x 1280");
    const std::string audio = Probe(output, "a:0", "duration");
    if (Probe(output, "a:0", "codec_name") != "aac" || audio.empty() ||
        !(std::fabs(std::atof(audio.c_str()) - 3.0) <= tolerance))
        status = Fail("the sound is not AAC of 3.0 s");
    if (!fs::exists(png) || fs::file_size(png, ec) == 0) {
        status = Fail("no PNG frame was written");
    } else {
        std::printf("frame: %s\n", png.c_str());
        const std::string rgb = Pixels(png);
        if (rgb.empty()) status = Fail("the PNG frame cannot be read back as 720 x 1280");
        else if (!CheckFrame(rgb, face.empty()))
            status = Fail(face.empty() ? "the frame does not show the paster over the filtered pattern"
                                       : "the frame does not show the paster over the picture");
    }
    fs::remove_all(work, ec);
    return status;
}
