// The face engine's DoVideoData on 300 frames of a 1280 x 720 NV12 sequence with 1 and with 3
// moving synthetic faces (synthetic model, only landmark location on): medians of detection
// frames (every tenth while a slot is free) and of tracking frames, and frames per second.
// Reference in the same run, where installed (benchmarks only): a generic LBP face cascade on the
// same 320 x 180 thumbnail on detection frames plus a 68-point shape predictor per face on every
// frame. Prints both and the ratio (goal <= 1).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <mivora/face_engine.h>

#include "support/BenchSummary.h"
#include "support/FaceFixtures.h"

#ifdef MIVORA_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>
#endif
#ifdef MIVORA_HAVE_DLIB
#include <dlib/array2d.h>
#include <dlib/image_processing.h>
#endif

namespace {

using namespace mivora::test::face;
using Clock = std::chrono::steady_clock;

constexpr int W = 1280, H = 720, kFrames = 300, kSide = 256;
// Face centres at frame 0: windows at X = 13, 33, 53 of the detection view halved twice.
constexpr int kCentres[3][2] = {{336, 240}, {656, 240}, {976, 240}};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}
double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// Frame f with `faces` faces, each moving 4 px a frame back and forth.
std::vector<unsigned char> Luma(int f, int faces) {
    const int step = f % 40 < 20 ? f % 20 : 20 - f % 20;
    std::vector<unsigned char> frame = DrawFace(W, H, kCentres[0][0] + 4 * step, kCentres[0][1] + 4 * step, kSide);
    for (int k = 1; k < faces; ++k) {
        const int cx = kCentres[k][0] + 4 * step, cy = kCentres[k][1] + 4 * step;
        const std::vector<unsigned char> other = DrawFace(W, H, cx, cy, kSide);
        for (int y = std::max(0, cy - 160); y < std::min(H, cy + 170); ++y)
            for (int x = std::max(0, cx - 150); x < std::min(W, cx + 150); ++x) frame[y * W + x] = other[y * W + x];
    }
    return frame;
}

struct Run {
    double detect = 0, track = 0, fps = 0;
    int detections = 0;
    std::vector<int> counts;
};

Run RunEngine(const PlantedFace& model, const std::vector<std::vector<unsigned char>>& frames) {
    Run r;
    CRiduZODadize* engine = CRiduZODadize::GetInstance();
    std::vector<unsigned char> bytes = model.model.bytes;
    engine->Initialize(bytes.data(), static_cast<int>(bytes.size()), W, H, 1);
    SetMaxFaceParam maxFaces;
    maxFaces.maxFaces = 3;
    engine->SetParameter(&maxFaces);
    SetOrganLocationParam organ;
    organ.organLocation = true;
    engine->SetParameter(&organ);
    std::vector<double> detect, track;
    GetOrganLocationPtRetData result;
    const auto start = Clock::now();
    for (int f = 0; f < kFrames; ++f) {
        std::vector<unsigned char> frame = frames[f];
        const auto t0 = Clock::now();
        engine->DoVideoData(frame.data(), W, H);
        const auto t1 = Clock::now();
        engine->GetResult(&result);
        r.counts.push_back(result.count);
        // Detection runs on every tenth frame while a slot is free.
        const bool detecting = f % 10 == 0 && (f == 0 || r.counts[f - 1] < 3);
        (detecting ? detect : track).push_back(Ms(t0, t1));
    }
    r.fps = kFrames / (Ms(start, Clock::now()) / 1000.0);
    r.detect = Median(detect);
    r.track = Median(track);
    r.detections = static_cast<int>(detect.size());
    CRiduZODadize::ReleaseInstance(engine);
    return r;
}

}  // namespace

int main() {
    const std::vector<unsigned char> first = Luma(0, 1);
    const PlantedFace model = ModelForPlantedFace(first, W, H, 4, 2, 13, 7);
    if (!model.ok) {
        std::fprintf(stderr, "could not key a model to the drawn face\n");
        return 1;
    }
    std::printf("face engine DoVideoData, %dx%d NV12, %d frames, faces of %d px moving 4 px a frame:\n", W, H, kFrames, kSide);
    for (int faces : {1, 3}) {
        std::vector<std::vector<unsigned char>> frames;
        for (int f = 0; f < kFrames; ++f) {
            std::vector<unsigned char> luma = Luma(f, faces);
            luma.resize(static_cast<size_t>(W) * H * 3 / 2, 128);
            frames.push_back(std::move(luma));
        }
        const Run r = RunEngine(model, frames);
        int tracked = 0;
        for (int c : r.counts) tracked += c == faces;
        std::printf("  %d face(s): detection frames %.2f ms (%d), tracking frames %.2f ms, %.0f fps; %d of %d frames with all faces\n",
                    faces, r.detect, r.detections, r.track, r.fps, tracked, kFrames);
        double ref = 0;
#ifdef MIVORA_HAVE_OPENCV
        cv::setNumThreads(1);
        cv::CascadeClassifier cascade;
        double lbp = 0;
        if (cascade.load(MIVORA_LBP_CASCADE)) {
            std::vector<unsigned char> thumb(320 * 180);
            for (int y = 0; y < 180; ++y)
                for (int x = 0; x < 320; ++x) thumb[y * 320 + x] = frames[0][(y * 4) * W + x * 4];
            cv::Mat img(180, 320, CV_8UC1, thumb.data());
            std::vector<double> t;
            std::vector<cv::Rect> found;
            for (int i = 0; i < 30; ++i) {
                const auto t0 = Clock::now();
                cascade.detectMultiScale(img, found, 1.26, 3, 0, cv::Size(25, 25));
                t.push_back(Ms(t0, Clock::now()));
            }
            lbp = Median(t);
        }
#else
        const double lbp = 0;
#endif
        double predictor = 0;
#ifdef MIVORA_HAVE_DLIB
        dlib::shape_predictor sp;
        try {
            dlib::deserialize(MIVORA_DLIB_PREDICTOR) >> sp;
            dlib::array2d<unsigned char> view(H, W);
            for (int y = 0; y < H; ++y) std::copy_n(&frames[0][static_cast<size_t>(y) * W], W, &view[y][0]);
            std::vector<double> t;
            for (int i = 0; i < 30; ++i) {
                const auto t0 = Clock::now();
                for (int k = 0; k < faces; ++k) {
                    const dlib::rectangle box(kCentres[k][0] - kSide / 2, kCentres[k][1] - kSide / 2, kCentres[k][0] + kSide / 2,
                                              kCentres[k][1] + kSide / 2);
                    sp(view, box);
                }
                t.push_back(Ms(t0, Clock::now()));
            }
            predictor = Median(t);
        } catch (const std::exception&) {
        }
#endif
        if (lbp > 0 && predictor > 0) {
            ref = (lbp + 10 * predictor) / 10;  // one detection in ten frames, landmarks every frame
            const double ours = (r.detect + 9 * r.track) / 10;
            std::printf("    reference: LBP cascade %.2f ms per detection frame, predictor %.2f ms per frame; per frame %.2f ms vs ours %.2f ms: ratio %.2f (goal <= 1)\n",
                        lbp, predictor, ref, ours, ours / ref);
            mivora::test::BenchLine("face_engine_" + std::to_string(faces) + "face", ours, ref, "ms", ours / ref, "<=", 1.0).print();
        } else {
            std::printf("    reference tools not installed: engine times alone\n");
        }
    }
    return 0;
}
