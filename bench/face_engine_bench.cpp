// The face engine's DoVideoData on 300 frames of a 1280 x 720 NV12 sequence with 1 and with 3
// moving synthetic faces (synthetic model, only landmark location on): medians of detection
// frames (every tenth while a slot is free) and of tracking frames, and frames per second.
// Reference in the same run and on the same frames, where installed (benchmarks only): a generic
// LBP face cascade on the 320 x 180 thumbnail of every tenth frame plus a 68-point shape predictor
// per face, boxed where the face is drawn, on every frame. Prints both and the ratio (goal <= 1).
// The engine's model is synthetic (keyed to the drawn face, not trained): the times are the
// engine's work per frame, not a measure of what a trained model finds.
//
// Then the face manager's frame preparation: a 1080 x 1920 "420f" frame with padded rows (halved
// to 540 x 960) and a 720 x 1280 BGRA frame (converted), against bare libyuv NV12Scale and
// ARGBToNV12 on packed buffers in the same run: medians, the ratio (goal <= 1.1) and the C++
// heap allocations per prepared frame (goal 0; libyuv's own row buffers are not counted).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <mivora/face_engine.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale.h>

#include "platform/media/PixelBuffer.h"
#include "sdk/record/MivoraFaceManager.h"
#include "support/BenchSummary.h"
#include "support/FaceFixtures.h"

// Every C++ allocation of the program is counted (the manager's buffers included).
namespace {
std::atomic<long> g_allocations{0};
void* Counted(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n ? n : 1);
}
// Out of line, so that the compiler does not pair it with the operator new it sees.
__attribute__((noinline)) void Release(void* p) noexcept { std::free(p); }
}  // namespace

void* operator new(std::size_t n) {
    if (void* p = Counted(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }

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

// How far the faces of frame f have moved (in steps of 4 px): back and forth over 20 frames.
int Step(int f) { return f % 40 < 20 ? f % 20 : 20 - f % 20; }

// Frame f with `faces` faces, each moving 4 px a frame back and forth.
std::vector<unsigned char> Luma(int f, int faces) {
    const int step = Step(f);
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

namespace {

// Median ms of `work` over `n` runs (after one warm-up run), and the C++ allocations of those runs.
template <typename F>
double Timed(int n, F&& work, long* allocations = nullptr) {
    std::vector<double> t;
    t.reserve(size_t(n));
    work();
    const long before = g_allocations.load();
    for (int i = 0; i < n; ++i) {
        const auto t0 = Clock::now();
        work();
        t.push_back(Ms(t0, Clock::now()));
    }
    if (allocations) *allocations = g_allocations.load() - before;
    return Median(t);
}

constexpr int kPrepRuns = 60;

// The manager's preparation of `pb` against `bare` (the libyuv call alone on packed buffers).
template <typename Bare>
void ComparePreparation(const char* label, platform::media::PixelBuffer& pb, const char* bareName, Bare&& bare) {
    MivoraFaceManager manager;
    long allocations = 0;
    const double ours = Timed(kPrepRuns, [&] {
        int w, h;
        bool scaled;
        manager.scaleSourceBufferIfNeeded(pb, w, h, scaled);
    }, &allocations);
    const double alone = Timed(kPrepRuns, bare);
    std::printf("  %s: %.3f ms vs %s %.3f ms: ratio %.2f (goal <= 1.1), %.2f allocations a frame\n", label, ours, bareName,
                alone, ours / alone, double(allocations) / kPrepRuns);
}

void PreparationBench() {
    using platform::media::PixelBuffer;
    std::printf("face manager frame preparation (%d runs)\n", kPrepRuns);

    // 1080 x 1920 "420f", rows padded to 1088 bytes: halved.
    auto nv12 = PixelBuffer::create(1080, 1920, platform::media::kPixelFormatNV12Full);
    for (size_t p = 0; p < 2; ++p)
        for (uint32_t r = 0; r < nv12->heightOfPlane(p); ++r)
            for (size_t c = 0; c < nv12->bytesPerRowOfPlane(p); ++c)
                nv12->baseAddressOfPlane(p)[r * nv12->bytesPerRowOfPlane(p) + c] = uint8_t(r * 3 + c * 7);
    std::vector<unsigned char> packed(1080 * 1920 * 3 / 2, 90), halved(540 * 960 * 3 / 2);
    ComparePreparation("1080 x 1920 420f halved", *nv12, "NV12Scale", [&] {
        libyuv::NV12Scale(packed.data(), 1080, packed.data() + 1080 * 1920, 1080, 1080, 1920, halved.data(), 540,
                          halved.data() + 540 * 960, 540, 540, 960, libyuv::kFilterBox);
    });

    // 720 x 1280 BGRA: converted.
    auto bgra = PixelBuffer::create(720, 1280, platform::media::kPixelFormatBGRA);
    for (size_t r = 0; r < 1280; ++r)
        for (size_t c = 0; c < 720 * 4; ++c) bgra->baseAddress()[r * bgra->bytesPerRow() + c] = uint8_t(r * 5 + c * 13);
    std::vector<unsigned char> argb(720 * 1280 * 4, 70), nv12Out(720 * 1280 * 3 / 2);
    ComparePreparation("720 x 1280 BGRA converted", *bgra, "ARGBToNV12", [&] {
        libyuv::ARGBToNV12(argb.data(), 720 * 4, nv12Out.data(), 720, nv12Out.data() + 720 * 1280, 720, 720, 1280);
    });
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
    std::printf("(synthetic frames and a synthetic model keyed to the drawn face, not a trained one: times, not accuracy)\n");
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
            // The frames the engine may detect on: every tenth.
            std::vector<unsigned char> thumb(320 * 180);
            std::vector<double> t;
            std::vector<cv::Rect> found;
            for (int f = 0; f < kFrames; f += 10) {
                for (int y = 0; y < 180; ++y)
                    for (int x = 0; x < 320; ++x) thumb[y * 320 + x] = frames[f][(y * 4) * W + x * 4];
                cv::Mat img(180, 320, CV_8UC1, thumb.data());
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
            // Every frame the engine ran on, each face boxed where it is drawn in that frame.
            dlib::array2d<unsigned char> view(H, W);
            std::vector<double> t;
            for (int f = 0; f < kFrames; ++f) {
                for (int y = 0; y < H; ++y) std::copy_n(&frames[f][static_cast<size_t>(y) * W], W, &view[y][0]);
                const int shift = 4 * Step(f);
                const auto t0 = Clock::now();
                for (int k = 0; k < faces; ++k) {
                    const int cx = kCentres[k][0] + shift, cy = kCentres[k][1] + shift;
                    sp(view, dlib::rectangle(cx - kSide / 2, cy - kSide / 2, cx + kSide / 2, cy + kSide / 2));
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
    PreparationBench();
    return 0;
}
