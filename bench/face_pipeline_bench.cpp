// The face engine's effect pipeline: DoVideoData on 300 frames of a 1280 x 720 NV12 sequence with
// 1 and with 3 drawn faces moving 2 px a frame (synthetic model), every CPU stage on: nine makeup
// templates (lips, iris, both lashes, eye shadow, both eye lines, blush, eyebrow; weight 1 each)
// and every beautification stage (slimming, eyes, whitening, buffing, jaw, reddening), algorithm
// type 0 (CPU stages) and type 1 (CPU stages, then the GL renderer on llvmpipe with a surfaceless
// context current), one thread. Prints the median and 95th percentile of the detection frames and
// of the tracking frames, and the ratio of the overall median to the 33.3 ms of a 30 fps camera
// (goal <= 1 for one face with type 0).
// With makeup on, face location also tracks the organ contours the eye, brow and lip stages
// follow.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <mivora/face_engine.h>

#include "face/RiduZODadizeEntity.h"
#include "platform/gl/GlContext.h"
#include "support/BenchSummary.h"
#include "support/FacePipelineFixtures.h"
#include "support/MakeupTemplatesA.h"
#include "support/MakeupTemplatesB.h"

namespace {

using namespace mivora::test::face;
using Clock = std::chrono::steady_clock;

constexpr int W = kPipelineW, H = kPipelineH, kFrames = 300, kSide = 256;
constexpr double kCameraFrameMs = 1000.0 / 30.0;
// Face centres at frame 0: windows at X = 13, 33, 53 of the detection view halved twice.
constexpr int kCentres[3][2] = {{336, 240}, {656, 240}, {976, 240}};

double Percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}
double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// Frame f with `faces` faces, each moving 2 px a frame to the right and down and back, 18 px at
// most (the synthetic model's tracker holds a face that far from where its cascade was keyed).
std::vector<unsigned char> Frame(int f, int faces) {
    const int step = f % 20 < 10 ? f % 10 : 10 - f % 10;
    std::vector<unsigned char> luma = DrawFace(W, H, kCentres[0][0] + 2 * step, kCentres[0][1] + 2 * step, kSide);
    for (int k = 1; k < faces; ++k) {
        const int cx = kCentres[k][0] + 2 * step, cy = kCentres[k][1] + 2 * step;
        const std::vector<unsigned char> other = DrawFace(W, H, cx, cy, kSide);
        for (int y = std::max(0, cy - 160); y < std::min(H, cy + 170); ++y)
            for (int x = std::max(0, cx - 150); x < std::min(W, cx + 150); ++x) luma[y * W + x] = other[y * W + x];
    }
    luma.resize(static_cast<size_t>(W) * H * 3 / 2);
    for (size_t i = static_cast<size_t>(W) * H; i + 1 < luma.size(); i += 2) {
        luma[i] = static_cast<unsigned char>(kSkinU);
        luma[i + 1] = static_cast<unsigned char>(kSkinV);
    }
    return luma;
}

// One template of each makeup type with a stage (the makeup tests' small templates).
std::vector<std::vector<uint8_t>> NineTemplates() {
    return {WriteLipsTemplate(MakeLipsTemplate(40, 24, 40, 220, 90, 255, true)),
            WriteIrisTemplate(MakeIrisTemplate()),
            WriteLashTemplate(MakeLashTemplate(2)),
            WriteShadowTemplate(MakeShadowTemplate(48, 24, 60, 170, 100, 255)),
            WriteLineTemplate(MakeLineTemplate(4, 64, 32, 30, 128, 128, 255)),
            WriteBlushTemplate(DefaultBlushTemplate()),
            WriteLashTemplate(MakeLashTemplate(7)),
            WriteLineTemplate(MakeLineTemplate(9, 64, 32, 30, 128, 128, 255)),
            WriteEyebrowTemplate(MakeEyebrowTemplate())};
}

struct Result {
    std::vector<double> detect, track, all;
    int withAllFaces = 0;
    bool makeupOn = false;
    uint32_t drawnStages = 0;  ///< makeup types drawn on the last frame, one bit each
};

Result RunEngine(const PlantedFace& model, const std::vector<std::vector<unsigned char>>& frames, int faces,
                 int algorithmType) {
    Result r;
    ScopedEngine engine;
    engine.init(model.model.bytes);
    SetMaxFaceParam maxFaces;
    maxFaces.maxFaces = 3;
    engine.send(maxFaces);
    engine.algorithm(algorithmType);
    engine.beautify(63);
    static const std::vector<std::vector<uint8_t>> templates = NineTemplates();
    std::vector<CosmeticTemplateData> records;
    for (const auto& t : templates) records.push_back(TemplateRecord(t));
    SetCosmeticTemplateParam makeup;
    makeup.templates = records.data();
    makeup.templateCount = static_cast<int32_t>(records.size());
    engine.send(makeup);
    const std::vector<float> ones(records.size(), 1.0f);
    SetCosmeticTemplateWeightParam weights;
    weights.weights = ones.data();
    weights.weightCount = static_cast<int32_t>(ones.size());
    engine.send(weights);
    r.makeupOn = RiduZODadizeEntityOf(engine.e)->makeupOn;
    std::vector<unsigned char> frame;
    int lastCount = 0;
    for (int f = 0; f < kFrames; ++f) {
        frame = frames[f];
        const auto t0 = Clock::now();
        engine.e->DoVideoData(frame.data(), W, H);
        const double ms = Ms(t0, Clock::now());
        const int count = engine.faces().count;
        r.withAllFaces += count == faces;
        // Detection runs on every tenth frame while a slot is free.
        const bool detecting = f % 10 == 0 && (f == 0 || lastCount < 3);
        (detecting ? r.detect : r.track).push_back(ms);
        r.all.push_back(ms);
        lastCount = count;
    }
    r.drawnStages = RiduZODadizeEntityOf(engine.e)->makeup()->lastDrawnStages();
    return r;
}

}  // namespace

int main() {
    const std::vector<unsigned char> first = Frame(0, 1);
    const std::vector<unsigned char> luma(first.begin(), first.begin() + W * H);
    const PlantedFace model = ModelForPlantedFace(luma, W, H, 4, 2, 13, 7);
    if (!model.ok) {
        std::fprintf(stderr, "could not key a model to the drawn face\n");
        return 1;
    }
    std::unique_ptr<platform::gl::GlContext> gl = platform::gl::GlContext::create();
    const bool haveGl = gl && gl->makeCurrent();
    if (!haveGl) std::printf("no GL context (%s): type 1 skipped\n", platform::gl::GlContext::lastError().c_str());
    std::printf("face engine effect pipeline, DoVideoData %dx%d NV12, %d frames, faces of %d px moving 2 px a frame,\n"
                "nine makeup templates and every beautification stage on, one thread:\n",
                W, H, kFrames, kSide);
    std::printf("(synthetic frames and a synthetic model keyed to the drawn face, not a trained one: times, not accuracy)\n");
    for (int faces : {1, 3}) {
        std::vector<std::vector<unsigned char>> frames;
        for (int f = 0; f < kFrames; ++f) frames.push_back(Frame(f, faces));
        for (int type : {0, 1}) {
            if (type == 1 && !haveGl) continue;
            const Result r = RunEngine(model, frames, faces, type);
            const double median = Percentile(r.all, 0.5);
            std::printf("  %d face(s), type %d: median %.2f ms, p95 %.2f ms; detection frames (%zu) median %.2f p95 %.2f; "
                        "tracking frames median %.2f p95 %.2f; %d of %d frames with all faces; median / 33.3 ms = %.2f%s\n",
                        faces, type, median, Percentile(r.all, 0.95), r.detect.size(), Percentile(r.detect, 0.5),
                        Percentile(r.detect, 0.95), Percentile(r.track, 0.5), Percentile(r.track, 0.95), r.withAllFaces,
                        kFrames, median / kCameraFrameMs, faces == 1 && type == 0 ? " (goal <= 1)" : "");
            mivora::test::BenchLine("face_pipeline_" + std::to_string(faces) + "face_type" + std::to_string(type), median,
                                    kCameraFrameMs, "ms", median / kCameraFrameMs, faces == 1 && type == 0 ? "<=" : "", 1.0)
                .print();
            if (!r.makeupOn) std::printf("    the makeup engine refused the templates: makeup off\n");
            int drawn = 0;
            for (int t = 0; t < 12; ++t) drawn += (r.drawnStages >> t) & 1;
            std::printf("    makeup stages drawn on the last frame: %d of 9\n", drawn);
        }
    }
    return 0;
}
