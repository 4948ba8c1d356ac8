// The whole recording road through the camera recorder: the kit's capture stand-in gives a moving
// test pattern (or a picture with --face) and a tone; the recorder previews it with skin
// beautification at 720 x 1280, records three segments of 1.5 s of camera time at rate 1.5 (one
// second of output each), and finishes them into one file. The program then prints the file's
// streams (ffprobe), writes one decoded frame as a PNG (ffmpeg) and checks what it holds.
//
//   record_road_demo [--face picture.png] [output.mp4]    (default: ./out/record_road.mp4)
//
// Exits 0 when the file holds H.264 720 x 1280 and AAC of 3.0 +- 0.1 s and the PNG was written;
// 1 on any failed step or check. Delegate calls arrive through the kit's main queue, which this
// program drains on its own thread.
#include <mivora/MivoraCaptureSource.h>
#include <mivora/MivoraError.h>
#include <mivora/MivoraIRecorder.h>
#include <mivora/MivoraMainQueue.h>
#include <mivora/MivoraPathManager.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class Delegate : public MivoraIRecorderDelegate {
public:
    void recorderDeviceAuthorization(int64_t status) override { authorization = status; }
    void recorderDidStartPreview() override { previewing = true; }
    void recorderVideoDuration(double seconds) override { recorded = seconds; }
    void recorderDidStopRecording() override { ++stops; }
    void recorderDidFinishRecording() override { finished = true; }
    void recoderError(const MivoraError& e) override {
        std::fprintf(stderr, "record_road_demo: error %s %lld %s\n", e.domain.c_str(), (long long)e.code,
                     e.text.c_str());
        failed = true;
    }

    std::atomic<int64_t> authorization{-1};
    std::atomic<bool> previewing{false}, finished{false}, failed{false};
    std::atomic<double> recorded{0};  ///< seconds of output, the running segment included
    std::atomic<int> stops{0};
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

int Fail(const char* what) {
    std::fprintf(stderr, "record_road_demo: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path output = fs::path("out") / "record_road.mp4";
    std::string face;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--face" && i + 1 < argc) face = argv[++i];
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

    auto delegate = std::make_shared<Delegate>();
    auto recorder = MivoraIRecorder::create(delegate, {720, 1280});
    if (!recorder) return Fail("no recorder");
    recorder->setTaskPath((work / "task").string());
    recorder->setOutputPath(output.string());
    recorder->setBeautifyStatus(true);
    recorder->setBeautifyValue(60);
    recorder->setRate(1.5);
    recorder->startPreview();
    if (delegate->authorization != 0) return Fail("capture not permitted");
    if (MivoraMainQueue::runUntil([&] { return delegate->previewing.load(); }, 20s) != MivoraMainQueue::kOk)
        return Fail("the preview did not start");

    for (int segment = 0; segment < 3; ++segment) {
        if (recorder->startRecording() != 0) return Fail("a segment did not start");
        // 1.5 s of camera time at rate 1.5: the segment ends once the encoder has one more second.
        const double until = segment + 1.0;
        if (MivoraMainQueue::runUntil([&] { return delegate->recorded >= until; }, 20s) != MivoraMainQueue::kOk)
            return Fail("a segment did not record");
        recorder->stopRecording();
        if (MivoraMainQueue::runUntil([&] { return delegate->stops.load() > segment; }, 20s) != MivoraMainQueue::kOk)
            return Fail("a segment did not complete");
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
    if (Probe(output, "v:0", "codec_name") != "h264" || Probe(output, "v:0", "width") != "720" ||
        Probe(output, "v:0", "height") != "1280")
        status = Fail("the video is not H.264 720 x 1280");
    const std::string audio = Probe(output, "a:0", "duration");
    if (Probe(output, "a:0", "codec_name") != "aac" || audio.empty() || std::fabs(std::atof(audio.c_str()) - 3.0) > 0.1)
        status = Fail("the sound is not AAC of 3.0 s");
    if (!fs::exists(png) || fs::file_size(png, ec) == 0) status = Fail("no PNG frame was written");
    else std::printf("frame: %s\n", png.c_str());
    fs::remove_all(work, ec);
    return status;
}
