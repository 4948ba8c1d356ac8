// Per-face cost of the face engine's landmark tracking at 720p: one tracking frame (regression
// track plus the template update and score) and one 3D pose fit, medians over 300 frames of a
// synthetic face moving across a 1280 x 720 frame; then organ tracking (start and follow) of a
// face moving the same way. Reference in the same run: the 68-point shape predictor of a common
// machine-learning library on the same face rectangle (when its trained predictor is installed;
// otherwise the engine's times alone).
//
// The engine runs synthetic models (zero regression rows, a toy 3D face): the work per frame is
// that of a trained model, the landmarks and contours it finds are not.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <vector>

#include "face/FaceOrganTracking.h"
#include "face/FaceTracking.h"
#include "face/PoseFit3D.h"
#include "support/BenchSummary.h"
#include "support/FaceFixtures.h"
#include "support/OrganFace.h"

#ifdef MIVORA_HAVE_DLIB
#include <dlib/array2d.h>
#include <dlib/image_processing.h>
#endif

namespace {

using namespace mivora::test::face;
using Clock = std::chrono::steady_clock;

constexpr int W = 1280, H = 720, kFrames = 300, kSide = 200;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

}  // namespace

// Further per-face stages timed beside the landmark time (defined at the end of the file);
// referenceMs is the reference predictor's time, 0 when it is not installed.
void OrganTrackingBench(double landmarkMs, double referenceMs);
void BenchBlushPerFace(double referenceMs);

int main() {
    const int cx0 = 440, cy0 = 200;
    const std::vector<unsigned char> first = DrawFace(W, H, cx0, cy0, kSide);
    const Zelko_FL51PT_MyRect rect0{cx0 - kSide / 2, cy0 - kSide / 2, cx0 + kSide / 2, cy0 + kSide / 2};
    const Model m = ModelKeyedToFace(first, W, H, rect0);
    CZelko_FL51PT_HogFeatureCls hog(108, 108, 32, 2, 2);
    C3D_Zelko_FL51PT_ASMRegressionTrackingCls slot;
    if (!slot.InitModel(m.copy.data(), m.offsets, static_cast<int64_t>(m.bytes.size()) - 4, &hog, 32)) {
        std::fprintf(stderr, "model set-up failed\n");
        return 1;
    }
    C3D_Zelko_FL51PT_PCALocationCls poseFit;
    const std::vector<uint8_t> poseBlock = PoseModelBlock(ToyMean());
    poseFit.InitModel(poseBlock.data(), static_cast<int64_t>(poseBlock.size()));
    slot.CreateNewTrackingFace(rect0, first.data(), W, H, 0, 0);

    std::vector<std::vector<unsigned char>> frames;
    for (int f = 0; f < kFrames; ++f) {
        // Back and forth, 4 px a frame: above the dead zone of a 200 px face (about 3 px).
        const int step = f % 100 < 50 ? f % 50 : 50 - f % 50;
        frames.push_back(DrawFace(W, H, cx0 + 4 * step, cy0 + 4 * step, kSide));
    }
    std::vector<double> track, pose;
    int lost = 0;
    Zelko_FL51PT_FACE_RESULT r{};
    for (int f = 0; f < kFrames; ++f) {
        const auto t0 = Clock::now();
        if (!slot.TrackFaceKeyPoint(frames[f].data(), W, H)) ++lost;
        const auto t1 = Clock::now();
        poseFit.GetPoseFromLabelPoint(slot.landmarks, r.meanShape3D, r.projectedShape, r.meanShape3DCopy, r.pose, W, slot.pose,
                                      slot.shapeCoefficients, slot.expressionCoefficients, slot.trackAge, true);
        const auto t2 = Clock::now();
        track.push_back(Ms(t0, t1));
        pose.push_back(Ms(t1, t2));
    }
    const double ours = Median(track) + Median(pose);
    std::printf("face tracking at %dx%d, face %d px, %d frames (%d lost):\n", W, H, kSide, kFrames, lost);
    std::printf("  (synthetic models: zero regression rows and a toy 3D face; the work per frame is a trained model's, the landmarks are not)\n");
    std::printf("  tracking frame %.3f ms, pose fit %.3f ms, together %.3f ms per face (goal <= 1)\n", Median(track),
                Median(pose), ours);
    double referenceMs = 0.0;
#ifdef MIVORA_HAVE_DLIB
    bool predictorReadable = true;
    dlib::shape_predictor predictor;
    try {
        dlib::deserialize(MIVORA_DLIB_PREDICTOR) >> predictor;
    } catch (const std::exception& e) {
        std::printf("  reference predictor not readable (%s)\n", e.what());
        predictorReadable = false;
    }
    std::vector<double> ref;
    long sink = 0;
    for (int f = 0; f < kFrames && predictorReadable; ++f) {
        const int step = f % 100 < 50 ? f % 50 : 50 - f % 50;
        const dlib::rectangle box(cx0 + 4 * step - kSide / 2, cy0 + 4 * step - kSide / 2, cx0 + 4 * step + kSide / 2,
                                  cy0 + 4 * step + kSide / 2);
        dlib::array2d<unsigned char> view(H, W);
        for (int y = 0; y < H; ++y) std::copy_n(&frames[f][static_cast<size_t>(y) * W], W, &view[y][0]);
        const auto t0 = Clock::now();
        const dlib::full_object_detection shape = predictor(view, box);
        ref.push_back(Ms(t0, Clock::now()));
        sink += shape.part(0).x();
    }
    if (predictorReadable) {
        referenceMs = Median(ref);
        std::printf("  reference 68-point predictor %.3f ms per face; ratio %.2f (checksum %ld)\n", referenceMs, ours / referenceMs, sink % 7);
        mivora::test::BenchLine("face_track", ours, referenceMs, "ms", ours / referenceMs, "<=", 1.0).print();
    }
#else
    std::printf("  reference predictor not installed: engine times alone\n");
#endif
    OrganTrackingBench(ours, referenceMs);
    BenchBlushPerFace(referenceMs);
    return 0;
}

// ---- organ tracking: start, then follow, per face ----
//
// One organ tracker on a drawn face with white eyes and dark irises (so that the iris fit finds
// its edges) moving across a 1280 x 720 frame; the landmarks are the drawn face's own. The model
// has zero organ rows: the regression does a trained model's work, the contours it finds are not.

void OrganTrackingBench(double landmarkMs, double referenceMs) {
    constexpr int kOrganFrames = 200;
    const Model m = MakeModel(ZeroWeightContents());
    CZelko_FL51PT_HogFeatureCls hog(192, 192, 64, 2, 4);
    CFaceOrganTrackingCls organ;
    if (!organ.InitModel(m.copy.data(), m.offsets, static_cast<int64_t>(m.bytes.size()) - 4, &hog, 64)) {
        std::fprintf(stderr, "organ model set-up failed\n");
        return;
    }
    // The face drawn once on a canvas twice the frame's size and cropped per frame (drawing every
    // frame would take longer than the run).
    OrganFaceOptions o;
    o.side = kSide;
    o.centreX = W, o.centreY = H;
    const std::vector<unsigned char> canvas = DrawOrganFace(2 * W, 2 * H, o);
    std::vector<std::vector<unsigned char>> frames;
    std::vector<std::array<Zelko_FL51PT_KEY_POINT_2D, 51>> landmarks;
    for (int f = 0; f < kOrganFrames; ++f) {
        const int step = f % 100 < 50 ? f % 50 : 50 - f % 50;
        const int cx = 440 + 4 * step, cy = 300 + 2 * step;
        std::vector<unsigned char> frame(static_cast<size_t>(W) * H);
        for (int y = 0; y < H; ++y)
            std::copy_n(&canvas[static_cast<size_t>(y + H - cy) * 2 * W + (W - cx)], W, &frame[static_cast<size_t>(y) * W]);
        frames.push_back(std::move(frame));
        OrganFaceOptions at = o;
        at.centreX = static_cast<float>(cx), at.centreY = static_cast<float>(cy);
        landmarks.emplace_back();
        OrganFaceLandmarks(at, landmarks.back().data());
    }
    std::vector<double> start, follow;
    for (int f = 0; f < kOrganFrames; ++f) {
        const auto t0 = Clock::now();
        if (f % 50 == 0) {
            organ.CreateNewTrackOrgan(landmarks[f].data(), 0, frames[f].data(), W, H);
            start.push_back(Ms(t0, Clock::now()));
        } else {
            organ.TrackOrganPoint(landmarks[f].data(), frames[f].data(), W, H);
            follow.push_back(Ms(t0, Clock::now()));
        }
    }
    std::printf("organ tracking at %dx%d, face %d px, %d frames (start every 50th):\n", W, H, kSide, kOrganFrames);
    std::printf("  start %.3f ms, follow %.3f ms per face (goal <= 1); with the landmark frame %.3f ms\n", Median(start),
                Median(follow), landmarkMs + Median(follow));
    if (referenceMs > 0.0) {
        std::printf("  ratio to the reference 68-point predictor: start %.2f, follow %.2f\n", Median(start) / referenceMs,
                    Median(follow) / referenceMs);
    }
    std::printf("  iris radius %.2f px, iris weight %d (checksum %.1f)\n", organ.irisRadius, organ.irisWeight(),
                organ.contour[0].x + organ.contour[121].y);
}

// ---- Blush per face at 1280 x 720 ----
// The blush stage with a 128 x 128 cheek template on a synthetic face 200 px wide: the stage alone
// (both cheeks, with the light match) and the makeup engine's whole per-face call (the face's light
// measured, then the stage), medians over 300 runs on a fresh copy of the frame each time, with
// their ratio to the reference predictor's time per face when it was measured.

#include "face/makeup/CosmeticEngine.h"
#include "face/makeup/FaceBlusher.h"
#include "face/makeup/GlobalLightShift.h"
#include "support/MakeupTemplatesBlush.h"
#include "support/SyntheticFace.h"

void BenchBlushPerFace(double referenceMs) {
    constexpr int kRuns = 300;
    std::vector<unsigned char> frame(static_cast<size_t>(W) * H * 3 / 2);
    FillBackground(frame.data(), W, H);
    SyntheticFaceOptions o;
    o.centreX = 640;
    o.centreY = 360;
    o.faceWidth = 200;
    Zelko_FL51PT_FACE_RESULT face{};
    DrawSyntheticFace(frame.data(), W, H, o, face);
    const std::vector<uint8_t> buffer = WriteBlushTemplate(DefaultBlushTemplate(128));
    const std::vector<uint8_t> stored(buffer.begin() + 4, buffer.end());

    CBaseWarp warp;
    warp.Initilize(W, H, true);
    CFaceBlusherCls blusher;
    blusher.Initialize(&warp);
    if (!blusher.ResetBlusherTemplateBuffer(stored.data(), stored.size(), 1)) {
        std::printf("blush template refused\n");
        return;
    }
    CGLobalLightShift light;
    light.CalFaceMeanLight(frame.data(), W, H, face.landmarks, face.projectedShape);

    CCosmeticEngineImp engine;
    engine.Initialize(W, H);
    CosmeticTemplateData record;
    record.data = buffer.data();
    record.length = static_cast<int32_t>(buffer.size());
    std::fill(std::begin(record.colors), std::end(record.colors), 0xFFFFFFFFu);
    const float weight = 0.8f;
    if (engine.SetCosmeticParam(&record, 1, 1) != 1 || engine.SetCosmeticWeight(&weight, 1) != 1) {
        std::printf("makeup engine refused the blush template\n");
        return;
    }

    std::vector<double> stage, whole;
    std::vector<unsigned char> work;
    for (int r = 0; r < kRuns; ++r) {
        work = frame;
        auto t0 = Clock::now();
        blusher.AddFaceBlusher(work.data(), W, H, face.landmarks, face.projectedShape, weight, &light);
        stage.push_back(Ms(t0, Clock::now()));
        work = frame;
        t0 = Clock::now();
        engine.RealFaceCosmetic(work.data(), W, H, &face, 1);
        whole.push_back(Ms(t0, Clock::now()));
    }
    std::printf("blush at %dx%d, face %d px, template 128x128, %d runs:\n", W, H, 200, kRuns);
    std::printf("  blush stage %.3f ms per face, makeup engine with blush (light measured) %.3f ms per face\n",
                Median(stage), Median(whole));
    if (referenceMs > 0.0) {
        std::printf("  ratio to the reference 68-point predictor: stage %.2f, engine %.2f\n", Median(stage) / referenceMs,
                    Median(whole) / referenceMs);
    }
}
