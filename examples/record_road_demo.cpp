// The whole recording road through the camera recorder: the kit's capture stand-in gives a moving
// test pattern (or a picture with --face) and a tone; the recorder previews it at 720 x 1280 with
// skin beautification, a colour filter (red and blue swapped) and a magenta GIF paster over the
// middle quarter, both packages written here at run time, and a generated 10 s tune as music
// (from 0 s, for 3 s). It records three segments of 1.5 s of camera time at rate 1.5 (one second
// of output each) and finishes them into one file, the tune dubbed in. The program then prints
// the file's streams (ffprobe), writes one decoded frame as a PNG (ffmpeg) and checks what it
// holds.
//
//   record_road_demo [--face picture.png] [--tolerance seconds] [--even] [output.mp4]
//                                                         (default: ./out/record_road.mp4, 0.1 s)
//
// Each segment's largest step between picture times is printed; with --even (scripts/demo.sh)
// a step of more than two frame intervals of the recording (1 / 25 s each) fails the run. It
// measures the machine as well as the kit (a machine that renders slower than the camera drops
// pictures), so the runs beside other work (the test suite, the package check) only print it.
// Exits 0 when the file holds H.264 720 x 1280 and AAC of 3.0 s
// (+- the tolerance), and the PNG shows the paster's colour over its whole rectangle and, outside
// it, the pattern's quadrants through the filter (red and blue swapped; with --face only that the
// picture shows there).
// Segments end on the camera frames' stamps, so a heavily loaded machine overshoots a little (the
// test suite runs it beside other tests with a wider tolerance); 1 on any failed step or check.
// Delegate calls arrive through the kit's main queue, which this program drains on its own
// thread. Face stickers (paster type 1) need the trained face model, which the kit does not
// ship: the paster here is a plain one (type 2), also with --face.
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
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class Delegate : public MivoraIRecorderDelegate {
public:
    void recorderDeviceAuthorization(int64_t status) override { authorization = status; }
    void recorderDidStartPreview() override { previewing = true; }
    /// Every camera frame: while a segment is armed, how far its camera time has come, from the
    /// first frame seen after the arming, and the camera's frame spacing (the smallest gap seen;
    /// a loaded render thread skips frames).
    void recorderOutputVideoRawSampleBuffer(const std::shared_ptr<const MivoraSampleBuffer>& sample) override {
        if (!armed || !sample) return;
        const double t = sample->presentationTimeStamp().seconds();
        double first = -1;
        if (segmentStart.compare_exchange_strong(first, t)) {
            last = t;
            return;
        }
        const double spacing = t - last.exchange(t);
        if (spacing > 0 && spacing < frameSpacing) frameSpacing = spacing;
        cameraSeconds = t - segmentStart;
    }
    /// Starts following a segment's camera time.
    void arm() {
        armed = false;
        cameraSeconds = 0;
        segmentStart = -1.0;
        frameSpacing = 0.1;
        armed = true;
    }
    void recorderDidStopRecording() override { ++stops; }
    void recorderDidFinishRecording() override { finished = true; }
    void recoderError(const MivoraError& e) override {
        std::fprintf(stderr, "record_road_demo: error %s %lld %s\n", e.domain.c_str(), (long long)e.code,
                     e.text.c_str());
        failed = true;
    }

    std::atomic<int64_t> authorization{-1};
    std::atomic<bool> previewing{false}, finished{false}, failed{false};
    std::atomic<int> stops{0};
    std::atomic<bool> armed{false};
    std::atomic<double> segmentStart{-1}, last{0}, cameraSeconds{0}, frameSpacing{0.1};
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

/// The largest step between consecutive picture times of a file's video (-1 when it has fewer
/// than two pictures or cannot be read).
double LargestPictureGap(const fs::path& file) {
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
    if (times.size() < 2) return -1;
    std::sort(times.begin(), times.end());
    double largest = 0;
    for (size_t i = 1; i < times.size(); ++i) largest = std::max(largest, times[i] - times[i - 1]);
    return largest;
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
constexpr int kRecordFps = 25;  // the recorder's default frame rate: one picture each 0.04 s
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
    bool requireEven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--face" && i + 1 < argc) face = argv[++i];
        else if (a == "--even") requireEven = true;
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

    auto delegate = std::make_shared<Delegate>();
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

    bool even = true;
    for (int segment = 0; segment < 3; ++segment) {
        // 1.5 s of camera time at rate 1.5, one second of output: the segment ends when the
        // camera's frames have covered what the output lacks of segment + 1 seconds (the clips
        // so far may be a frame long or short), less the two frames that the stop still lets in
        // (the one being rendered and the one after it; measured). The encoder's own duration
        // reports come a few frames at a time, too coarse to stop on.
        const double lacking = kRate * (segment + 1.0 - recorder->clipManager()->duration());
        // The camera's time is followed from the first frame after the start: the frames rendered
        // while startRecording() sets the segment up are not in it.
        if (recorder->startRecording() != 0) return Fail("a segment did not start");
        delegate->arm();
        if (!RunInTurnsUntil([&] { return delegate->cameraSeconds + 2 * delegate->frameSpacing >= lacking; }, 20s))
            return Fail("a segment did not record");
        delegate->armed = false;
        recorder->stopRecording();
        if (MivoraMainQueue::runUntil([&] { return delegate->stops.load() > segment; }, 20s) != MivoraMainQueue::kOk)
            return Fail("a segment did not complete");
        const auto clips = recorder->clipManager()->videoAbsolutePaths();
        const double gap = clips.empty() ? -1 : LargestPictureGap(clips.back());
        std::printf("segment %d: largest step between picture times %.3f s (at most %.3f s)\n", segment + 1, gap,
                    2.0 / kRecordFps);
        if (gap < 0 || gap > 2.0 / kRecordFps + 1e-3) even = false;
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
    if (!even && requireEven) status = Fail("a segment's pictures stall: a step between picture times exceeds two frame intervals");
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
