// Face detector: scale table, scan positions, gradient levels, merging, set-up refusals, and a
// cascade keyed to a planted pattern.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "face/FaceDetector.h"
#include "face/FaceModel.h"
#include "support/FaceModelWriter.h"

namespace {

using namespace mivora::test::face;
using Detector = CZelko_FL51PT_FD16_FaceDetectionClass;
using Rect = Zelko_FL51PT_FD16_face_detection_data_struct;

uint16_t Sample(int plane, int row, int col) { return static_cast<uint16_t>(plane * 256 + row * 16 + col); }

// Every weak classifier scores +1 whatever the code; thresholds far below: every position passes.
std::vector<CascadeStage> PassAllStages() {
    CascadeWeak w;
    w.score.fill(1);
    return std::vector<CascadeStage>(18, CascadeStage{INT_MIN / 32, {w}});
}

TEST(FaceDetector, ScaleTableAndScannedScalesFor320) {
    Detector d;
    EXPECT_FLOAT_EQ(d.scale(1).inner, 1.2599200010299683f);
    EXPECT_FLOAT_EQ(d.scale(2).inner, 1.5873984f);
    EXPECT_EQ(d.scale(23).octaveFactor, 128);
    EXPECT_EQ(d.scale(23).octave, 7);
    EXPECT_FLOAT_EQ(d.scale(13).total, 16.0f * 1.2599200010299683f);

    // With a pass-everything cascade and fine search off, the raw candidates show which scales
    // are scanned (window side per scale) and which positions.
    const std::vector<uint8_t> block = WriteCascadeBlock(PassAllStages());
    ASSERT_TRUE(d.FD16_FaceDetectModel_Init(block.data(), 320, 320, static_cast<int64_t>(block.size())));
    // Step 8 keeps every scale's candidates within the 4096 the table holds.
    Zelko_FL51PT_FD16_FACE_DETECT_PARAMETERS p{2, 24, 1, INT_MIN, 18, 8, 8};
    ASSERT_TRUE(d.FD16_SetFaceDetectParam(&p));
    std::vector<unsigned char> gray(320 * 320, 90);
    std::vector<Rect> out(Detector::kMaxRects);
    const int n = d.FD16_DetectFaceRect(gray.data(), out.data());
    ASSERT_GT(n, 0);
    std::vector<int> windowsSeen;
    for (int i = 0; i < n; ++i) {
        const int side = out[i].x1 - out[i].x0;
        if (windowsSeen.empty() || windowsSeen.back() != side) windowsSeen.push_back(side);
    }
    // Scales 2..12: sides 201 down to 20; scale 13 (side 15) and beyond are skipped.
    ASSERT_EQ(windowsSeen.size(), 11u);
    EXPECT_EQ(windowsSeen.front(), static_cast<int>(d.scale(2).total * 16.0f + 0.5f));
    EXPECT_EQ(windowsSeen.back(), 256);

    // Scale 12 (side 20) alone: positions x, y in {1, 3}, i.e. input corners 16 and 48.
    p = {12, 13, 1, INT_MIN, 18, 2, 2};
    ASSERT_TRUE(d.FD16_SetFaceDetectParam(&p));
    const int m = d.FD16_DetectFaceRect(gray.data(), out.data());
    ASSERT_EQ(m, 4);
    const int corners[4][2] = {{16, 16}, {48, 16}, {16, 48}, {48, 48}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(out[i].x0, corners[i][0]);
        EXPECT_EQ(out[i].y0, corners[i][1]);
        EXPECT_EQ(out[i].count, 1);
        EXPECT_EQ(out[i].score, 18);
    }
}

TEST(FaceDetector, GradientLevels) {
    const int cases[][2] = {{0, 0}, {1, 2}, {127, 254}, {128, 255}, {200, 255}, {300, 88}, {400, 255}, {510, 255}};
    for (const auto& c : cases) EXPECT_EQ(Detector::GradientLevel(c[0]), c[1]) << c[0];
}

TEST(FaceDetector, MergeKeepsTheBetterAndCountsBoth) {
    // Two equal-score overlapping rectangles: the later survives with count 2.
    Rect r[3] = {{0, 0, 20, 20, 50, 1}, {2, 2, 22, 22, 50, 1}, {100, 100, 120, 120, 300, 1}};
    int n = Detector::FD16_CombineDetectedFaces(r, 3, 0, 2);
    ASSERT_EQ(n, 1);  // the lone rectangle (count 1) is dropped by the minimum count 2
    EXPECT_EQ(r[0].x0, 2);
    EXPECT_EQ(r[0].count, 2);

    // A higher score survives wherever it stands; chains merge over several passes.
    Rect c[3] = {{0, 0, 20, 20, 10, 1}, {4, 0, 24, 20, 90, 1}, {8, 0, 28, 20, 20, 1}};
    n = Detector::FD16_CombineDetectedFaces(c, 3, 0, 1);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(c[0].score, 90);
    EXPECT_EQ(c[0].count, 3);

    // Overlap rule: at least half of the smaller area.
    const Rect a{0, 0, 10, 10, 0, 1};
    EXPECT_TRUE(Detector::FD16_AlgFace_IsCoverObject(a, Rect{5, 0, 15, 10, 0, 1}));   // 50 of 100
    EXPECT_FALSE(Detector::FD16_AlgFace_IsCoverObject(a, Rect{6, 0, 16, 10, 0, 1}));  // 40 of 100
    EXPECT_FALSE(Detector::FD16_AlgFace_IsCoverObject(a, Rect{10, 0, 20, 10, 0, 1})); // touching
    EXPECT_TRUE(Detector::FD16_AlgFace_IsCoverObject(a, Rect{2, 2, 6, 6, 0, 1}));     // inside
}

TEST(FaceDetector, BilinearResizeFixedPoint) {
    // 4 x 2 -> 2 x 1: step 512 horizontally, 512 vertically; fractions 0 read as 1/256.
    const unsigned char src[8] = {0, 100, 200, 250, 40, 140, 240, 255};
    unsigned char dst[2];
    Detector::FD16_AlgFace_BilinearResize_8u_1D_1R(src, 4, 2, dst, 2, 1);
    auto ref = [](int TL, int TR, int BL, int BR, int fx, int fy) {
        return ((((BR * fx + BL * (256 - fx)) >> 8) * fy) + (((TR * fx + TL * (256 - fx)) >> 8) * (256 - fy))) >> 8;
    };
    EXPECT_EQ(dst[0], ref(0, 100, 40, 140, 1, 1));
    EXPECT_EQ(dst[1], ref(200, 250, 240, 255, 1, 1));
}

TEST(FaceDetector, SetUpAndParameterRefusals) {
    Detector d;
    std::vector<CascadeStage> stages = PassAllStages();
    std::vector<uint8_t> block = WriteCascadeBlock(stages);
    const int64_t len = static_cast<int64_t>(block.size());
    EXPECT_TRUE(d.FD16_FaceDetectModel_Init(block.data(), 320, 320, len));
    EXPECT_FALSE(d.FD16_FaceDetectModel_Init(block.data(), 320, 320, len - 1));  // last stage past the block
    EXPECT_FALSE(d.FD16_FaceDetectModel_Init(nullptr, 320, 320, len));
    EXPECT_FALSE(d.FD16_FaceDetectModel_Init(block.data(), 0, 320, len));
    EXPECT_FALSE(d.FD16_FaceDetectModel_Init(block.data(), 320, 100000, len));

    std::vector<CascadeStage> badIndex = stages;
    badIndex[17].weak[0].sample[4] = 768;
    block = WriteCascadeBlock(badIndex);
    EXPECT_FALSE(d.FD16_FaceDetectModel_Init(block.data(), 320, 320, static_cast<int64_t>(block.size())));
    badIndex[17].weak[0].sample[4] = 767;
    block = WriteCascadeBlock(badIndex);
    EXPECT_TRUE(d.FD16_FaceDetectModel_Init(block.data(), 320, 320, static_cast<int64_t>(block.size())));

    block = WriteCascadeBlock(stages);
    const int32_t negative = -1;
    std::memcpy(block.data() + 8 + 274, &negative, 4);  // stage 1's weak count
    EXPECT_FALSE(d.FD16_FaceDetectModel_Init(block.data(), 320, 320, static_cast<int64_t>(block.size())));
    std::vector<Rect> out(Detector::kMaxRects);
    std::vector<unsigned char> gray(320 * 320, 0);
    EXPECT_EQ(d.FD16_DetectFacePosition(gray.data(), out.data()), 0);  // not set up after a refusal

    const Zelko_FL51PT_FD16_FACE_DETECT_PARAMETERS before = d.param();
    const Zelko_FL51PT_FD16_FACE_DETECT_PARAMETERS bad[] = {
        {-1, 24, 2, 0, 15, 2, 2}, {0, 25, 2, 0, 15, 2, 2}, {25, 24, 2, 0, 15, 2, 2},
        {0, 24, 2, 0, 19, 2, 2},  {0, 24, 2, 0, 15, 0, 2}, {0, 24, 2, 0, 15, 2, -3},
    };
    for (const auto& p : bad) EXPECT_FALSE(d.FD16_SetFaceDetectParam(&p));
    EXPECT_FALSE(d.FD16_SetFaceDetectParam(nullptr));
    EXPECT_EQ(std::memcmp(&before, &d.param(), sizeof before), 0);
}

// ---- A cascade keyed to a planted pattern ----
//
// The pattern lives at scale index 3 (octave 1, inner factor 1: the scaled image is the input
// averaged 2 x 2 exactly), so it is drawn at half resolution and every pixel doubled. In window
// coordinates it is a bright 6 x 6 block (200, columns and rows 2 to 7) inside a dark 16 x 16
// square (40), on a background of 120: no other position looks like it, and the block's size
// tells this scale from its neighbours.
// The keys below are computed from that drawing by this test, not by the detector.
constexpr int kX = 51, kY = 41;  // window position at scale 3 (odd: on the scan grid)

int PatternAt(int c, int r) {  // window coordinates, pattern drawn at (kX, kY)
    if (c < 0 || c > 15 || r < 0 || r > 15) return 120;
    return (c >= 2 && c <= 7 && r >= 2 && r <= 7) ? 200 : 40;
}

std::vector<unsigned char> HalfImage(bool withPattern) {
    std::vector<unsigned char> half(160 * 160, 120);
    if (withPattern) {
        for (int r = -4; r < 20; ++r)
            for (int c = -4; c < 20; ++c) half[static_cast<size_t>(kY + r) * 160 + kX + c] = static_cast<unsigned char>(PatternAt(c, r));
    }
    return half;
}

std::vector<unsigned char> FullImage(bool withPattern) {
    const std::vector<unsigned char> half = HalfImage(withPattern);
    std::vector<unsigned char> full(320 * 320);
    for (int v = 0; v < 320; ++v)
        for (int u = 0; u < 320; ++u) full[static_cast<size_t>(v) * 320 + u] = half[static_cast<size_t>(v / 2) * 160 + u / 2];
    return full;
}

// The 8-bit code of the 3 x 3 neighbourhood centred at window (c, r) of plane 0, in the
// detector's clockwise bit order from the top-left.
int LocalCode(int c, int r) {
    const int q = PatternAt(c, r);
    const int n[8] = {PatternAt(c - 1, r - 1), PatternAt(c, r - 1),     PatternAt(c + 1, r - 1), PatternAt(c + 1, r),
                      PatternAt(c + 1, r + 1), PatternAt(c, r + 1),     PatternAt(c - 1, r + 1), PatternAt(c - 1, r)};
    int code = 0;
    for (int k = 0; k < 8; ++k) code |= (q < n[k]) << k;
    return code;
}

// A weak classifier whose eight neighbours are all one sample: code 0xFF when centre < other.
CascadeWeak Comparison(int cc, int cr, int oc, int orow, int8_t hit, int8_t zero, int8_t other) {
    CascadeWeak w;
    w.sample[0] = Sample(0, cr, cc);
    for (int k = 1; k < 9; ++k) w.sample[k] = Sample(0, orow, oc);
    w.score.fill(other);
    w.score[0] = zero;
    w.score[0xFF] = hit;
    EXPECT_LT(PatternAt(cc, cr), PatternAt(oc, orow)) << "key must be 0xFF at the planted position";
    return w;
}

std::vector<CascadeStage> KeyedStages() {
    std::vector<CascadeStage> stages(18);
    // Stages 0-8 read the code planes: the code at window (c, r) describes the neighbourhood
    // centred at (c + 1, r + 1). Two edge codes pin the position on the scan grid.
    const int keyA = LocalCode(8, 3), keyB = LocalCode(3, 8);
    EXPECT_NE(keyA, 0);
    EXPECT_NE(keyB, 0);
    for (int s = 0; s < 9; ++s) {
        CascadeWeak a, b;
        a.sample[0] = Sample(0, 2, 7);
        b.sample[0] = Sample(0, 7, 2);
        a.score.fill(-20);
        b.score.fill(-20);
        a.score[keyA] = 10;
        b.score[keyB] = 10;
        stages[s] = {0, {a, b}};
    }
    // Stages 9-17 use the window. "Stable" compares a dark and a bright block far from their
    // edge (holds for shifts up to 3); the precision pair holds only at dx = 0 or dy = 0.
    const CascadeWeak stable = Comparison(12, 3, 3, 3, 10, -100, -100);
    const CascadeWeak precisionX = Comparison(8, 3, 7, 3, 20, 0, -100);
    const CascadeWeak precisionY = Comparison(3, 8, 3, 7, 20, 0, -100);
    // The block's left and top edges: together with the right and bottom ones they fix its size.
    const CascadeWeak leftEdge = Comparison(1, 4, 2, 4, 20, 0, -100);
    const CascadeWeak topEdge = Comparison(4, 1, 4, 2, 20, 0, -100);
    for (int s = 9; s < 12; ++s) stages[s] = {0, {stable}};
    for (int s = 12; s < 18; ++s) stages[s] = {0, {stable, precisionX, precisionY, leftEdge, topEdge}};
    return stages;
}

TEST(FaceDetector, FindsAPlantedPatternAsOneMergedRectangle) {
    FaceModelContents contents = DefaultFaceModelContents();
    contents.blocks[11] = WriteCascadeBlock(KeyedStages());
    // Through the whole model: the check's offsets locate block 11 in the engine's copy.
    const std::vector<uint8_t> model = WriteFaceModel(contents);
    CONST_Zelko_FL51PT_BUF_ARRAY_PTR offsets{};
    ASSERT_EQ(zelko_face_library::CheckFaceModel(model.data(), static_cast<int64_t>(model.size()), &offsets), 1);
    const std::vector<uint8_t> copy(model.begin() + 4, model.end());
    const int64_t length = zelko_face_library::FaceModelBlockLength(offsets, 11, static_cast<int64_t>(copy.size()));
    ASSERT_EQ(length, static_cast<int64_t>(contents.blocks[11].size()));
    Detector d;
    ASSERT_TRUE(d.FD16_FaceDetectModel_Init(copy.data() + offsets.offset[11], 320, 320, length));
    // The parameters face location sets when it loads the model.
    const Zelko_FL51PT_FD16_FACE_DETECT_PARAMETERS p{2, 24, 2, 128, 12, 2, 2};
    ASSERT_TRUE(d.FD16_SetFaceDetectParam(&p));

    std::vector<Rect> out(Detector::kMaxRects);
    const std::vector<unsigned char> image = FullImage(true);
    // Raw candidates: the fine search around the grid point gives four overlapping hits.
    const int raw = d.FD16_DetectFaceRect(image.data(), out.data());
    EXPECT_GE(raw, 2);

    const int n = d.FD16_DetectFacePosition(image.data(), out.data());
    ASSERT_EQ(n, 1);
    EXPECT_NEAR(out[0].x0, 2 * kX, 2);
    EXPECT_NEAR(out[0].y0, 2 * kY, 2);
    EXPECT_EQ(out[0].x1 - out[0].x0, 32);
    EXPECT_EQ(out[0].y1 - out[0].y0, 32);
    EXPECT_GE(out[0].score, 128);
    EXPECT_GE(out[0].count, 2);

    const std::vector<unsigned char> blank = FullImage(false);
    EXPECT_EQ(d.FD16_DetectFacePosition(blank.data(), out.data()), 0);
    // A detector scanning the same image twice gives the same answer (no state left by a scan).
    EXPECT_EQ(d.FD16_DetectFacePosition(image.data(), out.data()), 1);
}

}  // namespace
