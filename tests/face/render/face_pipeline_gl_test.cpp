// The face engine's video pipeline with algorithm type 1: face location, makeup (lips and blush),
// beautification and the GL renderer drawing into its output framebuffer with the test's current
// context. The read-back is compared with the frame the CPU stages left, converted on the CPU,
// and with runs that leave each stage out in turn.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <mivora/face_engine.h>

#include "face/RiduZODadizeEntity.h"
#include "support/FacePipelineFixtures.h"
#include "support/GlassModelWriter.h"
#include "FaceRenderTestSupport.h"

namespace {

using namespace mivora::test::face;
using namespace face_render_test;

constexpr int W = kPipelineW, H = kPipelineH;

class FacePipelineGl : public GlTest {};

// The frame pass's conversion on the CPU (full-range luma, chroma centred at 128), green only.
int CpuGreen(int y, int u, int v) {
    const double g = y / 255.0 - 0.34414 * (u / 255.0 - 0.5) - 0.71414 * (v / 255.0 - 0.5);
    return static_cast<int>(std::lround(std::clamp(g, 0.0, 1.0) * 255.0));
}

// Mean |green read back - green of `frame`| over a grid of the face's box; the output target
// is twice the frame's size, its row r showing frame row r / 2.
double GreenDistance(const std::vector<uint8_t>& px, const std::vector<unsigned char>& frame) {
    double sum = 0;
    int n = 0;
    for (int y = 130; y < 350; y += 6) {
        for (int x = 220; x < 450; x += 6) {
            const size_t c = static_cast<size_t>(W) * H + static_cast<size_t>(y / 2) * W + (x & ~1);
            const int expected = CpuGreen(frame[static_cast<size_t>(y) * W + x], frame[c], frame[c + 1]);
            sum += std::abs(px[(static_cast<size_t>(2 * y + 1) * 2 * W + 2 * x + 1) * 4 + 1] - expected);
            ++n;
        }
    }
    return sum / n;
}

// Where frames a and b differ (green by more than 6), the mean |read-back - a| and
// |read-back - b|; counts the pixels.
struct Split {
    double toA = 0, toB = 0;
    int n = 0;
};
Split GreenSplit(const std::vector<uint8_t>& px, const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    Split s;
    for (int y = 0; y < H; y += 2) {
        for (int x = 0; x < W; x += 2) {
            const size_t c = static_cast<size_t>(W) * H + static_cast<size_t>(y / 2) * W + x;
            const size_t i = static_cast<size_t>(y) * W + x;
            const int ga = CpuGreen(a[i], a[c], a[c + 1]), gb = CpuGreen(b[i], b[c], b[c + 1]);
            if (std::abs(ga - gb) <= 6) continue;
            const int got = px[(static_cast<size_t>(2 * y + 1) * 2 * W + 2 * x + 1) * 4 + 1];
            s.toA += std::abs(got - ga), s.toB += std::abs(got - gb), ++s.n;
        }
    }
    if (s.n) s.toA /= s.n, s.toB /= s.n;
    return s;
}

struct SequenceRun {
    std::vector<int> codes;
    std::vector<int> ids;
    std::vector<unsigned char> lastFrame;  ///< after the stages
    std::vector<uint8_t> readBack;         ///< empty without a texture
    float mouth[4] = {0, 0, 0, 0};         ///< box of the last face's mouth contour
};

// Four frames of the planted face moving 2 px a frame.
SequenceRun RunSequence(int algorithmType, uint32_t beautyMask, bool makeup) {
    const PlantedNv12& p = PlantedPipelineFrame();
    SequenceRun r;
    ScopedEngine engine;
    EXPECT_EQ(engine.init(p.face.model.bytes), 1);
    SetOrganLocationParam organ;
    organ.organLocation = true;
    engine.send(organ);
    engine.algorithm(algorithmType);
    if (beautyMask) engine.beautify(beautyMask);
    if (makeup) engine.lipsAndBlush();
    for (int k = 0; k < 4; ++k) {
        r.lastFrame = k == 0 ? p.frame : PlantedNv12Frame(2 * k);
        r.codes.push_back(engine.e->DoVideoData(r.lastFrame.data(), W, H));
        const GetOrganLocationPtRetData faces = engine.faces();
        r.ids.push_back(faces.count == 1 ? faces.faces[0].faceId : -1);
        if (faces.count == 1) {
            float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
            for (int i = 64; i < 98; ++i) {
                const auto q = faces.faces[0].organContour[i];
                x0 = std::min(x0, q.x), x1 = std::max(x1, q.x), y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
            }
            r.mouth[0] = x0, r.mouth[1] = y0, r.mouth[2] = x1, r.mouth[3] = y1;
        }
    }
    GetFBOTextureIDResult texture;
    EXPECT_EQ(engine.e->GetResult(&texture), 0);
    if (texture.textureId != 0) r.readBack = readTexture(texture.textureId, 2 * W, 2 * H);
    return r;  // the engine and its GL objects go with the context still current
}

TEST_F(FacePipelineGl, DetectionTrackingMakeupBeautyAndTheRenderer) {
    ASSERT_TRUE(PlantedPipelineFrame().face.ok);
    const SequenceRun all = RunSequence(1, 63, true);
    const SequenceRun noMakeup = RunSequence(1, 63, false);
    const SequenceRun noBeauty = RunSequence(1, 0, true);
    const SequenceRun noRenderer = RunSequence(0, 63, true);
    const SequenceRun none = RunSequence(1, 0, false);  // organ location only

    for (const SequenceRun* r : {&all, &noMakeup, &noBeauty, &noRenderer, &none}) {
        EXPECT_EQ(r->codes, (std::vector<int>{1, 1, 1, 1}));
        // Detected on the first frame, tracked on the next three: one id throughout.
        ASSERT_EQ(r->ids.size(), 4u);
        EXPECT_GE(r->ids[0], 0);
        EXPECT_EQ(r->ids, std::vector<int>(4, r->ids[0]));
    }
    EXPECT_TRUE(noRenderer.readBack.empty()) << "type 0 draws nothing";
    for (const SequenceRun* r : {&all, &noMakeup, &noBeauty, &none}) ASSERT_EQ(r->readBack.size(), static_cast<size_t>(4) * W * H * 4);

    // Each CPU stage changed the frame, the same with or without the renderer.
    const std::vector<unsigned char> camera = PlantedNv12Frame(6);
    EXPECT_EQ(none.lastFrame, camera) << "organ location alone changes no pixel";
    EXPECT_EQ(all.lastFrame, noRenderer.lastFrame);
    EXPECT_NE(all.lastFrame, noMakeup.lastFrame);
    EXPECT_NE(all.lastFrame, noBeauty.lastFrame);
    // The makeup alone changes only the face (centre (342, 240) in the last frame, 256 px wide).
    int madeUp = 0;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const size_t i = static_cast<size_t>(y) * W + x;
            if (noBeauty.lastFrame[i] == camera[i]) continue;
            ++madeUp;
            EXPECT_LT(std::abs(x - 342), 160) << x << "," << y;
            EXPECT_LT(std::abs(y - 240), 170) << x << "," << y;
            if (madeUp > 50000) break;
        }
    }
    EXPECT_GT(madeUp, 100);
    // The lips: in the mouth (organ contours from face location), V raised against U (a red
    // template; type 1 leaves the lips' light enhancement off).
    const float* m = noBeauty.mouth;
    ASSERT_LT(m[0], m[2]);
    double du = 0, dv = 0;
    int n = 0;
    for (int y = static_cast<int>(m[1]) + 1; y < m[3]; y += 2) {
        for (int x = (static_cast<int>(m[0]) + 1) & ~1; x < m[2]; x += 2) {
            const size_t c = static_cast<size_t>(W) * H + static_cast<size_t>(y / 2) * W + x;
            du += noBeauty.lastFrame[c] - camera[c], dv += noBeauty.lastFrame[c + 1] - camera[c + 1], ++n;
        }
    }
    ASSERT_GT(n, 0);
    EXPECT_GT(dv / n, du / n + 5.0) << "lip colour inside the mouth";

    // The renderer shows the frame the stages left, not the camera's ...
    for (const SequenceRun* r : {&all, &noMakeup, &noBeauty, &none}) EXPECT_LT(GreenDistance(r->readBack, r->lastFrame), 3.0);
    // ... and where a stage changed the picture, the read-back follows the run with the stage.
    struct Pair {
        const char* stage;
        const SequenceRun* with;
        const SequenceRun* without;
    };
    for (const Pair& c : {Pair{"makeup", &all, &noMakeup}, Pair{"beautify", &all, &noBeauty}, Pair{"makeup alone", &noBeauty, &none}}) {
        const Split s = GreenSplit(c.with->readBack, c.with->lastFrame, c.without->lastFrame);
        EXPECT_GT(s.n, 50) << c.stage;
        EXPECT_LT(s.toA + 4.0, s.toB) << c.stage;
        const Split back = GreenSplit(c.without->readBack, c.with->lastFrame, c.without->lastFrame);
        EXPECT_LT(back.toB + 4.0, back.toA) << c.stage << " off";
    }
}

// The renderer's glasses through the model message: drawn once a model is accepted, gone after a
// message with `enable` false (the try-on switch staying on) and after a model the check refuses
// (the renderer alone would keep its previous glasses).
TEST_F(FacePipelineGl, GlassModelMessageReachesTheRenderer) {
    const PlantedNv12& p = PlantedPipelineFrame();
    ASSERT_TRUE(p.face.ok);
    const std::vector<unsigned char> glass = WriteGlassModel(SmallGlassFrame(8, 8, 30, 128, 128));
    std::vector<unsigned char> refused = glass;
    refused[0] ^= 1;
    struct Step {
        const char* name;
        const std::vector<unsigned char>* model;
        bool enable;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool glassesDrawn;
    };
    const Case cases[] = {
        {"no model", {}, false},
        {"model", {{"model", &glass, true}}, true},
        {"model, then enable false", {{"model", &glass, true}, {"off", &glass, false}}, false},
        {"model, then a refused one", {{"model", &glass, true}, {"refused", &refused, true}}, false},
    };
    std::vector<uint8_t> without;
    for (const Case& c : cases) {
        ScopedEngine engine;
        ASSERT_EQ(engine.init(p.face.model.bytes), 1);
        engine.algorithm(1);
        for (const Step& s : c.steps) {
            SetGlassModelParam m;
            m.modelData = s.model->data(), m.modelLength = static_cast<int32_t>(s.model->size()), m.enable = s.enable;
            EXPECT_EQ(engine.send(m), 0) << c.name << ": " << s.name;
        }
        EXPECT_EQ(RiduZODadizeEntityOf(engine.e)->glassesOn, !c.steps.empty()) << c.name;
        std::vector<unsigned char> frame = p.frame;
        EXPECT_EQ(engine.e->DoVideoData(frame.data(), W, H), 1) << c.name;
        EXPECT_EQ(frame, p.frame) << c.name << ": video frames get the glasses on the GPU only";
        GetFBOTextureIDResult texture;
        ASSERT_EQ(engine.e->GetResult(&texture), 0);
        const std::vector<uint8_t> px = readTexture(texture.textureId, 2 * W, 2 * H);
        ASSERT_FALSE(px.empty());
        if (without.empty()) {
            without = px;
            continue;
        }
        if (!c.glassesDrawn) {
            EXPECT_EQ(px, without) << c.name;
            continue;
        }
        // The glasses: a small patch where the renderer places them on the face (the synthetic
        // model's pose decides where); the rest of the picture stays the frame's.
        int changed = 0, x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
        for (int y = 0; y < 2 * H; ++y) {
            for (int x = 0; x < 2 * W; ++x) {
                const size_t i = (static_cast<size_t>(y) * 2 * W + x) * 4;
                if (std::equal(px.begin() + i, px.begin() + i + 4, without.begin() + i)) continue;
                ++changed;
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
        }
        EXPECT_GT(changed, 20) << c.name;
        EXPECT_LT(x1 - x0, 2 * 256) << c.name;
        EXPECT_LT(y1 - y0, 2 * 256) << c.name;
    }
}

TEST_F(FacePipelineGl, WithNoSwitchOnTheRendererStillShowsEveryFrame) {
    const PlantedNv12& p = PlantedPipelineFrame();
    ASSERT_TRUE(p.face.ok);
    ScopedEngine engine;
    ASSERT_EQ(engine.init(p.face.model.bytes), 1);
    engine.algorithm(1);
    GetFBOTextureIDResult texture;
    EXPECT_EQ(engine.e->GetResult(&texture), 0);
    EXPECT_EQ(texture.textureId, 0u);
    std::vector<unsigned char> frame = p.frame;
    EXPECT_EQ(engine.e->DoVideoData(frame.data(), W, H), 1);
    EXPECT_EQ(frame, p.frame);
    EXPECT_EQ(engine.faces().count, 0);
    EXPECT_EQ(engine.e->GetResult(&texture), 0);
    ASSERT_NE(texture.textureId, 0u);
    const auto px = readTexture(texture.textureId, 2 * W, 2 * H);
    ASSERT_FALSE(px.empty());
    EXPECT_LT(GreenDistance(px, frame), 3.0);
    // A rotation the engine does not apply is still the renderer's to know; nothing breaks.
    SetRotateParam rotate;
    rotate.rotation = 45;
    EXPECT_EQ(engine.send(rotate), 0);
    EXPECT_EQ(RiduZODadizeEntityOf(engine.e)->rotation(), 0);
    EXPECT_EQ(engine.e->DoVideoData(frame.data(), W, H), 1);
}

}  // namespace
