// The face engine's video pipeline with algorithm type 1: face location, the CPU stages and the
// GL renderer drawing into its output framebuffer with the test's current context. The read-back
// is compared with the frame the CPU stages left, converted on the CPU.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <mivora/face_engine.h>

#include "face/RiduZODadizeEntity.h"
#include "support/FacePipelineFixtures.h"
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

struct SequenceRun {
    std::vector<int> codes;
    std::vector<int> ids;
    std::vector<unsigned char> lastFrame;  ///< after the stages
    std::vector<uint8_t> readBack;         ///< empty without a texture
};

// Four frames of the planted face moving 2 px a frame.
SequenceRun RunSequence(int algorithmType, uint32_t beautyMask) {
    const PlantedNv12& p = PlantedPipelineFrame();
    SequenceRun r;
    ScopedEngine engine;
    EXPECT_EQ(engine.init(p.face.model.bytes), 1);
    SetOrganLocationParam organ;
    organ.organLocation = true;
    engine.send(organ);
    engine.algorithm(algorithmType);
    if (beautyMask) engine.beautify(beautyMask);
    for (int k = 0; k < 4; ++k) {
        r.lastFrame = k == 0 ? p.frame : PlantedNv12Frame(2 * k);
        r.codes.push_back(engine.e->DoVideoData(r.lastFrame.data(), W, H));
        const GetOrganLocationPtRetData faces = engine.faces();
        r.ids.push_back(faces.count == 1 ? faces.faces[0].faceId : -1);
    }
    GetFBOTextureIDResult texture;
    EXPECT_EQ(engine.e->GetResult(&texture), 0);
    if (texture.textureId != 0) r.readBack = readTexture(texture.textureId, 2 * W, 2 * H);
    return r;  // the engine and its GL objects go with the context still current
}

TEST_F(FacePipelineGl, DetectionTrackingBeautyAndTheRenderer) {
    ASSERT_TRUE(PlantedPipelineFrame().face.ok);
    const SequenceRun all = RunSequence(1, 63);
    const SequenceRun noBeauty = RunSequence(1, 0);
    const SequenceRun noRenderer = RunSequence(0, 63);

    for (const SequenceRun* r : {&all, &noBeauty, &noRenderer}) {
        EXPECT_EQ(r->codes, (std::vector<int>{1, 1, 1, 1}));
        // Detected on the first frame, tracked on the next three: one id throughout.
        ASSERT_EQ(r->ids.size(), 4u);
        EXPECT_GE(r->ids[0], 0);
        EXPECT_EQ(r->ids, std::vector<int>(4, r->ids[0]));
    }
    EXPECT_TRUE(noRenderer.readBack.empty()) << "type 0 draws nothing";
    ASSERT_EQ(all.readBack.size(), static_cast<size_t>(4) * W * H * 4);
    ASSERT_EQ(noBeauty.readBack.size(), all.readBack.size());

    // Beautification changed the frame (as it does without the renderer) ...
    EXPECT_EQ(all.lastFrame, noRenderer.lastFrame);
    EXPECT_EQ(noBeauty.lastFrame, PlantedNv12Frame(6)) << "organ location alone changes no pixel";
    EXPECT_NE(all.lastFrame, noBeauty.lastFrame);
    // ... and the renderer shows the frame the stages left, not the camera's.
    EXPECT_LT(GreenDistance(all.readBack, all.lastFrame), 3.0);
    EXPECT_LT(GreenDistance(noBeauty.readBack, noBeauty.lastFrame), 3.0);
    EXPECT_GT(GreenDistance(all.readBack, noBeauty.lastFrame), GreenDistance(all.readBack, all.lastFrame) + 2.0);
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
