// HOG descriptors, the 3D pose fit, the landmark locator and tracker, the tracking slots and
// face location, on synthetic models (zero regression rows, a toy 3D shape, a mean feature
// taken from a drawn face).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "face/FaceLocation.h"
#include "face/FaceModel.h"
#include "face/FaceReferenceShape.h"
#include "face/HogFeature.h"
#include "face/PoseFit3D.h"
#include "face/PoseSDMTracking.h"
#include "support/FaceFixtures.h"
#include "support/FaceModelWriter.h"

namespace {

using namespace mivora::test::face;

// ---------- HOG ----------

TEST(HogFeature, SizeClampFlatAndInterpolation) {
    CZelko_FL51PT_HogFeatureCls hog(108, 108, 32, 2, 2);
    std::vector<unsigned char> img(108 * 108);
    for (int y = 0; y < 108; ++y)
        for (int x = 0; x < 108; ++x) img[y * 108 + x] = static_cast<unsigned char>((x * 3 + (y * y) / 7) & 255);
    hog.SetSourceImage(img.data(), 107, 108);  // wrong size: nothing computed
    for (int i = 0; i < 108 * 108; ++i) ASSERT_EQ(hog.sobelX()[i], 0);

    hog.SetSourceImage(img.data(), 108, 108);
    // Gradients: zero on the two-pixel border, the 5-tap formula inside.
    EXPECT_EQ(hog.sobelX()[1 * 108 + 50], 0);
    const int x = 40, y = 30;
    int expect = 0;
    const int d[5] = {-2, -1, 0, 1, 2}, s[5] = {1, 2, 3, 2, 1};
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) expect += s[r] * d[c] * img[(y - 2 + r) * 108 + x - 2 + c];
    EXPECT_EQ(hog.sobelX()[y * 108 + x], expect);

    float pts[4] = {0.0f, 0.0f, 40.0f, 30.0f};
    short a[64], b[32];
    hog.GetHogFeature(pts, 2, a, false);
    EXPECT_EQ(pts[0], 7.0f);  // clamped in place
    EXPECT_EQ(pts[1], 7.0f);
    float one[2] = {40.0f, 30.0f};
    hog.GetHogFeature(one, 1, b, true);  // an integer point: the same with interpolation
    EXPECT_EQ(std::memcmp(a + 32, b, sizeof b), 0);
    int sum = 0;
    for (int i = 0; i < 32; ++i) sum += a[32 + i];
    EXPECT_NEAR(sum, 32768, 64);

    std::vector<unsigned char> flat(108 * 108, 90);
    hog.SetSourceImage(flat.data(), 108, 108);
    hog.GetHogFeature(one, 1, b, false);
    for (short v : b) EXPECT_EQ(v, 0);
}

// ---------- pose fit ----------

void Rotation(const float* a, float R[3][3]) { C3D_Zelko_FL51PT_PCALocationCls::GetRotateMatrix_ZYX(a, R); }

std::vector<Point> Project(const std::vector<float>& mean, const float* pose, float f) {
    float R[3][3];
    Rotation(pose, R);
    std::vector<Point> out(51);
    for (int j = 0; j < 51; ++j) {
        const int p = C3D_Zelko_FL51PT_PCALocationCls::ContourModelPoint(3, j);
        const float x = mean[3 * p], y = mean[3 * p + 1], z = mean[3 * p + 2];
        const float qx = R[0][0] * x + R[0][1] * y + R[0][2] * z, qy = R[1][0] * x + R[1][1] * y + R[1][2] * z;
        const float qz = R[2][0] * x + R[2][1] * y + R[2][2] * z + pose[3];
        out[j] = {qx * f / qz + pose[4], pose[5] - qy * f / qz};
    }
    return out;
}

TEST(PoseFit, RecoversASyntheticPoseAndSmoothsSmallChanges) {
    const std::vector<uint8_t> block = PoseModelBlock(ToyMean());
    C3D_Zelko_FL51PT_PCALocationCls fit;
    EXPECT_FALSE(fit.InitModel(block.data(), 57007));
    ASSERT_TRUE(fit.InitModel(block.data(), static_cast<int64_t>(block.size())));
    // The rotation matrix is orthonormal and matches the closed form at a known point.
    float R[3][3];
    const float angles[3] = {0.3f, -0.2f, 0.1f};
    Rotation(angles, R);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(R[i][0] * R[i][0] + R[i][1] * R[i][1] + R[i][2] * R[i][2], 1.0f, 1e-5f);
    EXPECT_NEAR(R[0][2], std::sin(-0.2f), 1e-6f);

    const float truth[6] = {0.2f, 0.18f, 0.21f, -12.0f, 160.0f, 150.0f};
    const std::vector<Point> lm = Project(ToyMean(), truth, -256.0f);
    Zelko_FL51PT_FACE_RESULT r{};
    fit.GetPoseFromLabelPoint(lm.data(), r.meanShape3D, r.projectedShape, r.meanShape3DCopy, r.pose, 320, nullptr, nullptr,
                              nullptr, 0, false);
    EXPECT_FLOAT_EQ(fit.focal(), -256.0f);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(r.pose[k], truth[k], 0.01f) << "angle " << k;
    EXPECT_EQ(std::memcmp(r.meanShape3D, r.meanShape3DCopy, sizeof r.meanShape3D), 0);
    for (int j = 0; j < 42; ++j) EXPECT_NEAR(r.projectedShape[j].x, lm[j].x, 0.5f);

    // Smoothing against the slot's previous pose.
    float prev[6] = {0.1f, 0.1f, 0.1f, -12.0f, 100.0f, 100.0f};
    float small[6] = {0.104f, 0.1f, 0.13f, -12.0f, 100.0f, 100.0f};
    C3D_Zelko_FL51PT_PCALocationCls::SmoothTransParam(small, prev, 1.0f);
    EXPECT_FLOAT_EQ(small[0], 0.1f);   // 0.004 suppressed
    EXPECT_FLOAT_EQ(small[2], 0.13f);  // 0.03 passes unchanged

    // Identity coefficients: the running mean over the track's age.
    float identity[2] = {4.0f, -1.0f};
    const float kept[2] = {1.0f, 2.0f};
    C3D_Zelko_FL51PT_PCALocationCls::SmoothNeutralPCACoef(identity, kept, 2, 3);
    EXPECT_FLOAT_EQ(identity[0], (1.0f * 3 + 4.0f) / 4);
    EXPECT_FLOAT_EQ(identity[1], (2.0f * 3 - 1.0f) / 4);

    float w;
    int low, high;
    C3D_Zelko_FL51PT_PCALocationCls::GetCombineAngleCoef(0.0f, w, low, high);
    EXPECT_EQ(low, 3);
    EXPECT_EQ(high, 3);
    C3D_Zelko_FL51PT_PCALocationCls::GetCombineAngleCoef(0.2617994f, w, low, high);  // 15 degrees
    EXPECT_EQ(low, 4);
    EXPECT_EQ(high, 5);
    EXPECT_NEAR(w, 0.5f, 1e-4f);
    C3D_Zelko_FL51PT_PCALocationCls::GetCombineAngleCoef(1.0f, w, low, high);
    EXPECT_EQ(low, 6);
    C3D_Zelko_FL51PT_PCALocationCls::GetCombineAngleCoef(-1.0f, w, low, high);
    EXPECT_EQ(high, 0);
}

// ---------- placement ----------

TEST(LandmarkLocator, ZeroWeightModelPlacesTheReferenceShapeAtEachRotation) {
    const Model m = MakeModel(ZeroWeightContents());
    CZelko_FL51PT_HogFeatureCls hog(108, 108, 32, 2, 2);
    C3D_Zelko_FL51PT_ASMRegressionTrackingCls slot;
    ASSERT_TRUE(slot.InitModel(m.copy.data(), m.offsets, static_cast<int64_t>(m.bytes.size()) - 4, &hog, 32));
    std::vector<unsigned char> img(400 * 300, 100);
    struct Case {
        int rotation, width;
    };
    for (const Case c : {Case{0, 64}, Case{90, 100}, Case{180, 40}, Case{270, 130}, Case{45, 50}}) {
        const Zelko_FL51PT_MyRect rect{150, 100, 150 + c.width, 100 + c.width};
        Point out[51];
        slot.SDMLocateKeyPointFromFaceRectExt(img.data(), 400, 300, rect, out, c.rotation);
        const float s = c.width / 64.0f, cx = 150 + c.width / 2, cy = 100 + c.width / 2;
        for (int i = 0; i < 51; ++i) {
            const float u = kReferenceShape64[i].x - 32, v = kReferenceShape64[i].y - 32;
            Point want{cx + u * s, cy + v * s};
            if (c.rotation == 90) want = {cx + v * s, cy - u * s};
            if (c.rotation == 180) want = {cx - u * s, cy - v * s};
            if (c.rotation == 270) want = {cx - v * s, cy + u * s};
            ASSERT_NEAR(out[i].x, want.x, 1e-3f) << c.rotation << " point " << i;
            ASSERT_NEAR(out[i].y, want.y, 1e-3f) << c.rotation << " point " << i;
        }
    }
    // The PCA fit with m = 0 is the pose step alone: a turned, scaled, shifted reference comes
    // back exactly.
    const std::vector<float> mean = ReferenceShapeFloats();
    Point turned[51], fitted[51];
    for (int i = 0; i < 51; ++i) {
        const Point p = kReferenceShape64[i];
        turned[i] = {0.8f * p.x - 0.6f * p.y + 40.0f, 0.6f * p.x + 0.8f * p.y - 7.0f};
    }
    CZelko_FL51PT_PoseSDMTrackingCls::Zelko_FL51PT_ASMEstimate2DPCAParam(turned, fitted, 51, 0, mean.data(), nullptr);
    for (int i = 0; i < 51; ++i) {
        EXPECT_NEAR(fitted[i].x, turned[i].x, 1e-2f);
        EXPECT_NEAR(fitted[i].y, turned[i].y, 1e-2f);
    }
}

// ---------- tracking ----------

TEST(LandmarkTracking, FollowsAShiftedTextureAndKeepsAStillFaceStill) {
    const int W = 320, H = 240;
    const Zelko_FL51PT_MyRect rect{96, 56, 224, 184};  // 128 px wide
    std::vector<unsigned char> frame0 = DrawFace(W, H, 160, 120, 128);
    const Model m = ModelKeyedToFace(frame0, W, H, rect);
    CZelko_FL51PT_HogFeatureCls hog(108, 108, 32, 2, 2);
    C3D_Zelko_FL51PT_ASMRegressionTrackingCls slot;
    ASSERT_TRUE(slot.InitModel(m.copy.data(), m.offsets, static_cast<int64_t>(m.bytes.size()) - 4, &hog, 32));
    slot.CreateNewTrackingFace(rect, frame0.data(), W, H, 7, 0);
    Point start[51];
    std::memcpy(start, slot.landmarks, sizeof start);

    // Still: nothing moves, and the score keeps the face.
    ASSERT_TRUE(slot.TrackFaceKeyPoint(frame0.data(), W, H));
    for (int i = 0; i < 51; ++i) {
        EXPECT_EQ(slot.landmarks[i].x, start[i].x) << i;
        EXPECT_EQ(slot.landmarks[i].y, start[i].y) << i;
    }
    // Shifted 3 px right and 3 px down per frame.
    for (int f = 1; f <= 3; ++f) {
        const std::vector<unsigned char> frame = DrawFace(W, H, 160.0f + 3 * f, 120.0f + 3 * f, 128);
        ASSERT_TRUE(slot.TrackFaceKeyPoint(frame.data(), W, H)) << "frame " << f;
        Point c;
        slot.GetFaceCenterPoint(c);
        float sx = 0, sy = 0;
        for (const Point& p : start) sx += p.x, sy += p.y;
        EXPECT_NEAR(c.x - sx / 51, 3.0f * f, 0.5f) << "frame " << f;
        EXPECT_NEAR(c.y - sy / 51, 3.0f * f, 0.5f) << "frame " << f;
    }
    EXPECT_EQ(slot.trackAge, 4);
    EXPECT_EQ(slot.faceId, 7);
}

// ---------- face location helpers ----------

TEST(FaceLocation, DetectionImageRectanglesAndMerging) {
    Zelko_FaceLocationTrackingClsWithRotate t;
    t.SetParameter(1280, 720, 90);
    EXPECT_EQ(t.step(), 4);
    EXPECT_EQ(t.detectWidth(), 180);
    EXPECT_EQ(t.detectHeight(), 320);
    t.SetParameter(0, 720, 0);  // refused
    EXPECT_EQ(t.step(), 4);
    t.SetParameter(320, 240, 0);
    EXPECT_EQ(t.step(), 1);
    // A frame half the size of the last gives the same detection size as the last frame did:
    // still a new size (new step).
    t.SetParameter(640, 640, 0);
    EXPECT_EQ(t.step(), 2);
    t.SetParameter(320, 320, 0);
    EXPECT_EQ(t.step(), 1);
    EXPECT_EQ(t.detectWidth(), 320);
    t.SetParameter(320, 240, 0);

    const Zelko_FL51PT_MyRect r{10, 20, 50, 70};
    struct Case {
        int rotation;
        Zelko_FL51PT_MyRect want;
    };
    const int Wd = 180, Hd = 320;
    for (const Case c : {Case{0, {40, 80, 200, 280}}, Case{90, {80, 40, 280, 200}},
                         Case{180, {4 * (Wd - 50), 4 * (Hd - 70), 4 * (Wd - 1 - 10), 4 * (Hd - 1 - 20)}},
                         Case{270, {4 * (Hd - 1 - 70), 40, 4 * (Hd - 1 - 20), 200}}, Case{45, {40, 80, 200, 280}}}) {
        const Zelko_FL51PT_MyRect o = Zelko_FaceLocationTrackingClsWithRotate::GetOriRect(c.rotation, 4, r, Wd, Hd);
        EXPECT_EQ(o.left, c.want.left) << c.rotation;
        EXPECT_EQ(o.top, c.want.top) << c.rotation;
        EXPECT_EQ(o.right, c.want.right) << c.rotation;
        EXPECT_EQ(o.bottom, c.want.bottom) << c.rotation;
    }

    // The reference shape itself: the rectangle spans the five anchors (rounded).
    const Zelko_FL51PT_MyRect box = GenFaceLocationRect(kReferenceShape64, 51);
    EXPECT_EQ(box.left, -10);  // -11.43 + 0.5 truncated toward zero
    EXPECT_EQ(box.top, -21);
    EXPECT_EQ(box.right, 75);
    EXPECT_EQ(box.bottom, 78);

    auto face = [](int id, float scale, float dx) {
        Zelko_FL51PT_FACE_RESULT f{};
        f.faceId = id;
        for (int i = 0; i < 51; ++i) f.landmarks[i] = {kReferenceShape64[i].x * scale + dx, kReferenceShape64[i].y * scale};
        return f;
    };
    Zelko_FL51PT_FACE_RESULT three[3] = {face(1, 1.0f, 0), face(2, 1.2f, 5), face(3, 1.0f, 500)};
    EXPECT_EQ(FaceLocation_CombineResults(three, 3), 2);
    EXPECT_EQ(three[0].faceId, 2);  // the larger of the overlapping pair stays, order kept
    EXPECT_EQ(three[1].faceId, 3);
    Zelko_FL51PT_FACE_RESULT equal[2] = {face(1, 1.0f, 0), face(2, 1.0f, 3)};
    EXPECT_EQ(FaceLocation_CombineResults(equal, 2), 1);
    EXPECT_EQ(equal[0].faceId, 2);  // equal areas: the one met first in the outer loop goes
    Zelko_FL51PT_FACE_RESULT one[1] = {face(9, 1.0f, 0)};
    EXPECT_EQ(FaceLocation_CombineResults(one, 1), 1);
    EXPECT_EQ(FaceLocation_CombineResults(one, 0), 0);
}

TEST(OrganInterface, SlotsFollowFaceIds) {
    const Model m = MakeModel(ZeroWeightContents());
    CFaceOrganTrackingInter organs;
    ASSERT_TRUE(organs.Initialize(m.copy.data(), m.offsets, static_cast<int64_t>(m.bytes.size()) - 4));
    Zelko_FL51PT_FACE_RESULT faces[3]{};
    FACE_ORGAN_TRACKING_OUTPUT_RESULT out[3]{};
    faces[0].faceId = 10, faces[1].faceId = 11;
    ASSERT_EQ(organs.TrackOrganContourPoint(nullptr, 0, 0, 2, faces, out), 2);
    EXPECT_EQ(out[0].faceId, 10);
    EXPECT_EQ(out[1].faceId, 11);
    // 10 vanishes, 12 arrives: 12 takes the first free slot (0), output in slot order.
    faces[0].faceId = 11, faces[1].faceId = 12;
    ASSERT_EQ(organs.TrackOrganContourPoint(nullptr, 0, 0, 2, faces, out), 2);
    EXPECT_EQ(out[0].faceId, 12);
    EXPECT_EQ(out[1].faceId, 11);
    EXPECT_EQ(organs.TrackOrganContourPoint(nullptr, 0, 0, 0, faces, out), 0);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(organs.slot(i).active);

    // A short organ block fails the set-up.
    FaceModelContents c = ZeroWeightContents();
    c.blocks[15].resize(c.blocks[15].size() - 1);
    const Model shortModel = MakeModel(c);
    CFaceOrganTrackingInter refused;
    EXPECT_FALSE(refused.Initialize(shortModel.copy.data(), shortModel.offsets, static_cast<int64_t>(shortModel.bytes.size()) - 4));
}

TEST(FaceLocation, InitializeChecksEveryConsumer) {
    struct Case {
        const char* name;
        int block;
        int64_t cut;
        int expected;
    };
    for (const Case c : {Case{"complete", -1, 0, 1}, Case{"short pose block", 5, 1, 3}, Case{"short regression", 12, 2, 3},
                         Case{"short mean feature", 6, 2, 3}, Case{"short shape model", 0, 4, 3},
                         Case{"short organ rows", 13, 1, 3}}) {
        FaceModelContents contents = ZeroWeightContents();
        if (c.block >= 0) contents.blocks[c.block].resize(contents.blocks[c.block].size() - c.cut);
        const Model m = MakeModel(contents);
        auto loc = std::make_unique<CFaceLocation>();
        EXPECT_EQ(loc->Initialize(320, 240, m.offsets, m.copy.data(), static_cast<int>(m.bytes.size()), 0), c.expected) << c.name;
    }
    // A shape model (block 0) holding a value that is not finite or far beyond any picture is
    // refused: a mean of -2.9e38 would otherwise reach the integer window positions of the
    // first tracked frame.
    struct ShapeCase {
        const char* name;
        float mean0, component0;
        int expected;
    };
    for (const ShapeCase c : {ShapeCase{"huge mean", -2.9e38f, 0, 3}, ShapeCase{"NaN mean", std::nanf(""), 0, 3},
                              ShapeCase{"infinite component", 0, std::numeric_limits<float>::infinity(), 3},
                              ShapeCase{"large component", 0, 2.0e6f, 3}, ShapeCase{"plain component", 0, 0.25f, 1}}) {
        std::vector<float> mean = ReferenceShapeFloats();
        mean[7] += c.mean0;
        FaceModelContents contents = ZeroWeightContents();
        contents.blocks[0] = ShapeModelBlock(mean, {std::vector<float>(102, c.component0)});
        const Model m = MakeModel(contents);
        CFaceLocation loc;
        EXPECT_EQ(loc.Initialize(320, 240, m.offsets, m.copy.data(), static_cast<int>(m.bytes.size()), 0), c.expected)
            << c.name;
    }
    // A detector block with an index of 768 fails too.
    FaceModelContents bad = ZeroWeightContents();
    CascadeWeak w;
    w.sample[3] = 768;
    std::vector<CascadeStage> stages(18, CascadeStage{1, {}});
    stages[4].weak.push_back(w);
    bad.blocks[11] = WriteCascadeBlock(stages);
    const Model m = MakeModel(bad);
    CFaceLocation loc;
    EXPECT_EQ(loc.Initialize(320, 240, m.offsets, m.copy.data(), static_cast<int>(m.bytes.size()), 0), 3);
}

}  // namespace

// ---------- the tracking cycle through face location, with a cascade keyed to the drawn face ----------

namespace cycle {

constexpr int W = 320, H = 240;
constexpr int kOctave = 3;  // windows of 16 x 8 = 128 image pixels at scale index 9

struct Fixture {
    std::vector<unsigned char> face, blank;
    Model model;
    Zelko_FL51PT_MyRect rect{};
};

// The face drawn with its window at (13, 7) of the view halved three times (on the scan grid),
// with a model keyed to it.
Fixture MakeFixture() {
    Fixture f;
    f.face = DrawFace(W, H, 104 + 64, 56 + 64, 128);
    f.blank.assign(static_cast<size_t>(W) * H, 110);
    const PlantedFace planted = ModelForPlantedFace(f.face, W, H, 1, kOctave, 13, 7);
    EXPECT_TRUE(planted.ok);
    f.model = planted.model;
    f.rect = planted.rect;
    // The keyed cascade finds nothing in a blank frame.
    CZelko_FL51PT_FD16_FaceDetectionClass detector;
    const int64_t l11 = zelko_face_library::FaceModelBlockLength(f.model.offsets, 11, static_cast<int64_t>(f.model.bytes.size()) - 4);
    EXPECT_TRUE(detector.FD16_FaceDetectModel_Init(f.model.copy.data() + f.model.offsets.offset[11], 320, 320, l11));
    const Zelko_FL51PT_FD16_FACE_DETECT_PARAMETERS p{2, 24, 2, 128, 12, 2, 2};
    detector.FD16_SetFaceDetectParam(&p);
    std::vector<Zelko_FL51PT_FD16_face_detection_data_struct> found(CZelko_FL51PT_FD16_FaceDetectionClass::kMaxRects);
    EXPECT_EQ(detector.FD16_DetectFacePosition(DetectionBuffer(f.blank, W, H, 1).data(), found.data()), 0);
    return f;
}

}  // namespace cycle

TEST(FaceLocationCycle, AMovingFaceKeepsItsIdAndALateFaceIsFoundAtTheNextPeriod) {
    const cycle::Fixture fx = cycle::MakeFixture();
    ASSERT_EQ(fx.rect.right - fx.rect.left, 128);
    Zelko_FL51PT_FACE_RESULT out[3];
    int count = -1;
    {
        CFaceLocation loc;
        ASSERT_EQ(loc.Initialize(cycle::W, cycle::H, fx.model.offsets, fx.model.copy.data(), static_cast<int>(fx.model.bytes.size()), 0), 1);
        int id = -1;
        for (int f = 0; f < 30; ++f) {
            const std::vector<unsigned char> frame = DrawFace(cycle::W, cycle::H, 168.0f + 2.0f * f, 120.0f + 1.0f * f, 128);
            ASSERT_EQ(loc.GetFaceLocationResultsByVideo(frame.data(), cycle::W, cycle::H, 10, out, &count, false, 3), 1) << "frame " << f;
            ASSERT_EQ(count, 1) << "frame " << f;
            if (f == 0) id = out[0].faceId;
            EXPECT_EQ(out[0].faceId, id) << "frame " << f;
            EXPECT_FLOAT_EQ(out[0].focalLength, -0.8f * cycle::W);
            EXPECT_EQ(out[0].irisRadius, 0.0f);  // no organs asked: organ block zero
        }
    }
    {
        CFaceLocation loc;
        ASSERT_EQ(loc.Initialize(cycle::W, cycle::H, fx.model.offsets, fx.model.copy.data(), static_cast<int>(fx.model.bytes.size()), 0), 1);
        for (int f = 0; f <= 10; ++f) {
            const std::vector<unsigned char>& frame = f < 3 ? fx.blank : fx.face;
            const int rv = loc.GetFaceLocationResultsByVideo(frame.data(), cycle::W, cycle::H, 10, out, &count, false, 3);
            EXPECT_EQ(rv, f == 10 ? 1 : 0) << "frame " << f;
            EXPECT_EQ(count, f == 10 ? 1 : 0) << "frame " << f;
            EXPECT_EQ(loc.frameCounter(), (f + 1) % 10);
        }
        // maxFaces 0: nothing, whatever is tracked.
        EXPECT_EQ(loc.GetFaceLocationResultsByVideo(fx.face.data(), cycle::W, cycle::H, 10, out, &count, false, 0), 0);
    }
    {
        // With every allowed slot tracking (maxFaces 1 here; three at the default), detection is
        // skipped on counter 0 while the counter runs on: the detection image keeps frame 0's view.
        CFaceLocation loc;
        ASSERT_EQ(loc.Initialize(cycle::W, cycle::H, fx.model.offsets, fx.model.copy.data(), static_cast<int>(fx.model.bytes.size()), 0), 1);
        ASSERT_EQ(loc.GetFaceLocationResultsByVideo(fx.face.data(), cycle::W, cycle::H, 10, out, &count, false, 1), 1);
        const std::vector<unsigned char> firstView(loc.detectionBuffer(), loc.detectionBuffer() + 320 * 320);
        for (int f = 1; f <= 11; ++f) {
            const std::vector<unsigned char> frame = DrawFace(cycle::W, cycle::H, 168.0f + f, 120.0f, 128);
            loc.GetFaceLocationResultsByVideo(frame.data(), cycle::W, cycle::H, 10, out, &count, false, 1);
            EXPECT_EQ(count, 1);
        }
        EXPECT_EQ(loc.frameCounter(), 2);
        EXPECT_EQ(std::memcmp(firstView.data(), loc.detectionBuffer(), firstView.size()), 0);
    }
}

// Degenerate and border rectangles, and points far outside any frame (as a damaged model or a
// diverging fit would give): every window position stays a defined integer inside the frame
// (AddressSanitizer and UndefinedBehaviorSanitizer watch these).
TEST(LandmarkTracking, DegenerateAndBorderRectanglesReadInsideTheFrame) {
    const Model m = MakeModel(ZeroWeightContents());
    CZelko_FL51PT_HogFeatureCls hog(108, 108, 32, 2, 2);
    C3D_Zelko_FL51PT_ASMRegressionTrackingCls slot;
    ASSERT_TRUE(slot.InitModel(m.copy.data(), m.offsets, static_cast<int64_t>(m.bytes.size()) - 4, &hog, 32));
    std::vector<unsigned char> img(64 * 48, 120);
    for (const Zelko_FL51PT_MyRect rect : {Zelko_FL51PT_MyRect{10, 10, 10, 10}, Zelko_FL51PT_MyRect{-500, -500, 2000, 2000},
                                          Zelko_FL51PT_MyRect{60, 40, 200, 180}, Zelko_FL51PT_MyRect{0, 0, 1, 1}}) {
        slot.CreateNewTrackingFace(rect, img.data(), 64, 48, 1, 0);
        for (int f = 0; f < 3; ++f) slot.TrackFaceKeyPoint(img.data(), 64, 48);  // ASan: nothing outside
        for (const Point& p : slot.landmarks) ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    }
    const float inf = std::numeric_limits<float>::infinity();
    for (const float v : {-2.9e38f, 3.0e38f, 2.2e9f, -inf, inf, std::nanf("")}) {
        SCOPED_TRACE(v);
        Point hostile[51];
        for (int i = 0; i < 51; ++i) hostile[i] = {i % 2 ? v : 10.0f, i % 3 ? v : 20.0f};
        slot.TrackingMatrixPreCompute(img.data(), 64, 48, hostile, true);
        Point out[51];
        slot.GetRegressionTrackLocateResult(img.data(), 64, 48, out);
    }
}
