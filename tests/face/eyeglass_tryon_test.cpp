// CPU eyeglass try-on: model loading codes, background rotation and light direction, and drawing
// a synthetic frame on a synthetic face whose pose the test chooses. Where the glasses must land
// is computed here from the pose by a separate projection.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "face/EyeglassTryOn.h"
#include "support/GlassModelWriter.h"

namespace zf = zelko_face_library;
namespace tf = mivora::test::face;

namespace {

constexpr int kW = 320, kH = 240;

tf::GlassModelDesc wornFrame() { return tf::WornGlassFrame(); }

Zelko_FL51PT_FACE_RESULT poseFace(float yaw, float depth, float cx, float cy, float focal) {
    Zelko_FL51PT_FACE_RESULT f{};
    f.pose[0] = 0;
    f.pose[1] = yaw;
    f.pose[2] = 0;
    f.pose[3] = depth;
    f.pose[4] = cx;
    f.pose[5] = cy;
    f.focalLength = focal;
    return f;
}

// Projection of a model point for an upright, unturned face.
void project(const Zelko_FL51PT_FACE_RESULT& f, float x, float y, float z, float& px, float& py) {
    const float Z = z + f.pose[3];
    px = x * f.focalLength / Z + f.pose[4];
    py = f.pose[5] - y * f.focalLength / Z;
}

std::vector<unsigned char> grayFrame() {
    std::vector<unsigned char> frame(kW * kH * 3 / 2, 128);
    // A little texture so a wrong copy shows.
    for (int i = 0; i < kW * kH; ++i) frame[i] = static_cast<unsigned char>(100 + (i * 7) % 50);
    return frame;
}

zf::CGlassFittingAlgorithm* loaded(zf::CGlassFittingAlgorithm& a, const std::vector<uint8_t>& model) {
    EXPECT_EQ(a.Initialize(kW, kH, 384, 0), 1);
    EXPECT_EQ(a.ResetGlassModel(model.data(), static_cast<int>(model.size())), 1);
    return &a;
}

}  // namespace

TEST(GlassFitting, ModelCodesAndARefusedModelLeavesFramesAlone) {
    zf::CGlassFittingAlgorithm a;
    const std::vector<uint8_t> good = tf::WriteGlassModel(wornFrame());
    EXPECT_EQ(a.ResetGlassModel(good.data(), static_cast<int>(good.size())), 2);
    ASSERT_EQ(a.Initialize(kW, kH, 384, 0), 1);

    struct Case {
        const char* name;
        int64_t lengthAdjust;
        const char* magic;
        float version;
        int expected;
    };
    const Case cases[] = {
        {"accepted", 0, "Zelko(c)", 1.0f, 1},      {"length", 1, "Zelko(c)", 1.0f, 3},
        {"magic", 0, "Zelko(d)", 1.0f, 3},         {"tolerated", 0, "Zelko(c)", 1.0000005f, 1},
        {"newer", 0, "Zelko(c)", 1.00001f, 5},     {"older", 0, "Zelko(c)", 0.99999f, 4},
    };
    for (const Case& c : cases) {
        tf::GlassModelDesc s = wornFrame();
        s.totalSizeAdjust = c.lengthAdjust;
        s.magic = c.magic;
        s.version = c.version;
        const std::vector<uint8_t> bytes = tf::WriteGlassModel(s);
        auto exact = std::make_unique<unsigned char[]>(bytes.size());
        std::memcpy(exact.get(), bytes.data(), bytes.size());
        EXPECT_EQ(a.ResetGlassModel(exact.get(), static_cast<int>(bytes.size())), c.expected) << c.name;
        EXPECT_EQ(a.modelLoaded, c.expected == 1) << c.name;
    }
    // Truncated, null and short buffers; an index past the vertices.
    std::vector<uint8_t> cut(good.begin(), good.end() - 3);
    for (int i = 0; i < 4; ++i) cut[i] = static_cast<uint8_t>(cut.size() >> (8 * i));
    EXPECT_EQ(a.ResetGlassModel(cut.data(), static_cast<int>(cut.size())), 3);
    EXPECT_EQ(a.ResetGlassModel(nullptr, 100), 3);
    EXPECT_EQ(a.ResetGlassModel(good.data(), 3), 3);
    tf::GlassModelDesc badIndex = wornFrame();
    badIndex.positionIndices[2][0] = 99;
    const std::vector<uint8_t> bad = tf::WriteGlassModel(badIndex);
    EXPECT_EQ(a.ResetGlassModel(bad.data(), static_cast<int>(bad.size())), 3);

    // After the refusal no model is loaded: 0, and the frame is untouched.
    std::vector<unsigned char> frame = grayFrame();
    const std::vector<unsigned char> before = frame;
    const Zelko_FL51PT_FACE_RESULT face = poseFace(0, -5, 160, 120, -0.8f * kW);
    EXPECT_EQ(a.GlassFittingByVideo(frame.data(), frame.data() + kW * kH, kW, kH, &face, 1, 0, false), 0);
    EXPECT_EQ(frame, before);
}

TEST(GlassFitting, DrawsTheFrameOverTheEyesAndNothingOutsideItsRectangle) {
    // Without and with a lens reflection of a bright background.
    for (bool reflection : {false, true}) {
        SCOPED_TRACE(reflection ? "with reflection" : "without reflection");
        zf::CGlassFittingAlgorithm algo;
        const tf::GlassModelDesc desc = wornFrame();
        loaded(algo, tf::WriteGlassModel(desc));
        std::vector<unsigned char> bright(64 * 48 * 3 / 2, 250);
        ASSERT_EQ(algo.ResetBkImage(bright.data(), 64, 48), 1);

        Zelko_FL51PT_FACE_RESULT faces[2] = {poseFace(0, -5, 110, 120, -0.8f * kW), poseFace(0, -5, 240, 110, -0.8f * kW)};
        // Landmarks 6..21 where the posed head's eyes project (the rim centres).
        for (auto& f : faces)
            for (int k = 6; k <= 21; ++k) {
                const float side = k < 14 ? -0.3f : 0.3f;
                project(f, side, -0.087736f, 0.727483f, f.landmarks[k].x, f.landmarks[k].y);
            }
        std::vector<unsigned char> frame = grayFrame();
        const std::vector<unsigned char> before = frame;
        ASSERT_EQ(algo.GlassFittingByVideo(frame.data(), frame.data() + kW * kH, kW, kH, faces, 2, 0, reflection), 1);

        for (const auto& f : faces) {
            // The projected frame's box, grown by an eighth and a few pixels for margin and shadow.
            float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
            for (const auto& v : desc.vertices) {
                float px, py;
                project(f, v[0], v[1], v[2], px, py);
                minX = std::min(minX, px), maxX = std::max(maxX, px), minY = std::min(minY, py), maxY = std::max(maxY, py);
            }
            const float grow = std::max(maxX - minX, maxY - minY) / 8 + 4;
            double sx = 0, sy = 0, n = 0;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    const int d = std::abs(frame[y * kW + x] - before[y * kW + x]);
                    const bool nearThis = std::fabs(x - f.pose[4]) < 60;
                    if (!nearThis || d == 0) continue;
                    EXPECT_TRUE(x >= minX - grow && x <= maxX + grow && y >= minY - grow && y <= maxY + grow)
                        << "pixel " << x << "," << y << " changed outside the glasses";
                    if (d > 30) sx += x, sy += y, ++n;
                }
            ASSERT_GT(n, 50) << "the frame was not drawn";
            float ex = 0, ey = 0;
            for (int k = 6; k <= 21; ++k) ex += f.landmarks[k].x / 16, ey += f.landmarks[k].y / 16;
            EXPECT_NEAR(sx / n, ex, 3.0);
            EXPECT_NEAR(sy / n, ey, 4.0);
        }
        // Rows far above both faces are untouched.
        for (int x = 0; x < kW; ++x) EXPECT_EQ(frame[x], before[x]) << "top row";
    }
}

TEST(GlassFitting, FacesWithoutAUsablePoseAreSkipped) {
    zf::CGlassFittingAlgorithm algo;
    loaded(algo, tf::WriteGlassModel(wornFrame()));
    const float nan = std::nanf("");
    const Zelko_FL51PT_FACE_RESULT faces[] = {
        poseFace(0, -5, 160, 120, 0.0f),                // no pose fitted
        poseFace(0, -5, 160, 120, nan),                 // broken focal length
        poseFace(0, -0.727483f, 160, 120, -256.0f),     // glasses at the camera (z = 0)
        poseFace(0, -5, 5000, 120, -256.0f),            // far outside the frame
        Zelko_FL51PT_FACE_RESULT{},                     // all zero
    };
    for (const auto& f : faces) {
        std::vector<unsigned char> frame = grayFrame();
        const std::vector<unsigned char> before = frame;
        EXPECT_EQ(algo.GlassFittingByVideo(frame.data(), frame.data() + kW * kH, kW, kH, &f, 1, 0, true), 1);
        EXPECT_EQ(frame, before);
    }
    // Turned away: the frame's triangles face away, nothing dark is drawn.
    std::vector<unsigned char> frame = grayFrame();
    const std::vector<unsigned char> before = frame;
    const Zelko_FL51PT_FACE_RESULT away = poseFace(3.14159f, -5, 160, 120, -256.0f);
    EXPECT_EQ(algo.GlassFittingByVideo(frame.data(), frame.data() + kW * kH, kW, kH, &away, 1, 0, false), 1);
    for (size_t i = 0; i < frame.size(); ++i) ASSERT_LE(std::abs(frame[i] - before[i]), 1) << i;
}

TEST(GlassFitting, BackgroundFollowsTheRotationAndTheCallersImageIsKept) {
    zf::CGlassFittingAlgorithm a;
    const int w = 4, h = 2;
    std::vector<unsigned char> bk = {0, 1, 2, 3, 4, 5, 6, 7, 100, 101, 102, 103};
    EXPECT_EQ(a.ResetBkImage(bk.data(), w, h), 2);
    ASSERT_EQ(a.Initialize(kW, kH, 384, 1), 1);  // typeOS 1: chroma swapped in the stored copy
    const std::vector<unsigned char> callers = bk;
    ASSERT_EQ(a.ResetBkImage(bk.data(), w, h), 1);
    EXPECT_EQ(bk, callers);
    EXPECT_TRUE(a.tryOn.bkImageValid);
    EXPECT_EQ(a.tryOn.bkImage, (std::vector<unsigned char>{0, 1, 2, 3, 4, 5, 6, 7, 101, 100, 103, 102}));

    ASSERT_EQ(a.SetRotate(90, kW, kH), 1);
    EXPECT_EQ(a.tryOn.bkWidth, 2);
    EXPECT_EQ(a.tryOn.bkHeight, 4);
    EXPECT_EQ(a.tryOn.bkImage, (std::vector<unsigned char>{3, 7, 2, 6, 1, 5, 0, 4, 103, 102, 101, 100}));
    const auto once = a.tryOn.bkImage;
    ASSERT_EQ(a.SetRotate(90, kW, kH), 1);
    EXPECT_EQ(a.tryOn.bkImage, once);

    // Sizes that cannot hold whole chroma blocks are refused; a background at a rotation that is
    // not a quarter turn is not marked valid; null clears it.
    EXPECT_EQ(a.ResetBkImage(bk.data(), 3, 2), 3);
    EXPECT_EQ(a.ResetBkImage(bk.data(), 0, 0), 3);
    a.rotation = 45;
    EXPECT_EQ(a.ResetBkImage(bk.data(), w, h), 1);
    EXPECT_FALSE(a.tryOn.bkImageValid);
    a.rotation = 0;
    EXPECT_EQ(a.ResetBkImage(bk.data(), w, h), 1);
    EXPECT_TRUE(a.tryOn.bkImageValid);
    EXPECT_EQ(a.ResetBkImage(nullptr, 0, 0), 1);
    EXPECT_FALSE(a.tryOn.bkImageValid);
}

TEST(GlassFitting, LightDirectionAndNormSize) {
    zf::CEyeglassTryOnCls t;
    const float s = 0.707107f;
    struct Case {
        int rotation;
        std::array<float, 3> dir;
    };
    for (const Case& c : {Case{0, {0, -s, s}}, Case{90, {-s, 0, s}}, Case{180, {0, s, s}}, Case{270, {s, 0, s}},
                          Case{45, {0, -s, s}}}) {
        t.UpdateLightDirection(c.rotation);
        EXPECT_EQ(t.lightDirection, c.dir) << c.rotation;
    }
    EXPECT_EQ(t.initialize(384), 1);
    EXPECT_EQ(t.initialize(8), 3);  // not above twice the margin
    EXPECT_EQ(t.normSize, 384);
    EXPECT_EQ(t.lightTable[0], 25);
    EXPECT_EQ(t.lightTable[255], 25);
}

// Texture coordinates that are not finite are refused with the model (the fixture, found by
// fuzzing, is one triangle with an infinite coordinate and a 2 x 2 texture; its first byte chose
// the fuzzer's road and is not part of the model). Finite coordinates so large that their
// interpolation overflows to NaN still read inside the texture.
TEST(GlassFitting, CoordinatesThatAreNotFiniteNeverReachTheTexture) {
    std::ifstream in(std::filesystem::path(MIVORA_SOURCE_DIR) / "tests/fixtures/glass-inf-texcoord-cpu-tryon.bin", std::ios::binary);
    const std::vector<uint8_t> found{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_EQ(found.size(), 142u);
    const std::vector<uint8_t> model(found.begin() + 1, found.end());
    zf::CGlassFittingAlgorithm refused;
    ASSERT_EQ(refused.Initialize(kW, kH, 384, 0), 1);
    EXPECT_EQ(refused.ResetGlassModel(model.data(), static_cast<int>(model.size())), 3);
    EXPECT_FALSE(refused.modelLoaded);

    tf::GlassModelDesc desc = wornFrame();
    const float big = 3.0e38f;
    desc.texcoords = {{big, -big}, {-big, big}, {big, big}, {-big, -big}};
    zf::CGlassFittingAlgorithm algo;
    loaded(algo, tf::WriteGlassModel(desc));
    const Zelko_FL51PT_FACE_RESULT face = poseFace(0, -5, 160, 120, -0.8f * kW);
    std::vector<unsigned char> frame = grayFrame();
    const std::vector<unsigned char> before = frame;
    ASSERT_EQ(algo.GlassFittingByVideo(frame.data(), frame.data() + kW * kH, kW, kH, &face, 1, 0, false), 1);
    int darkened = 0;
    for (int i = 0; i < kW * kH; ++i) darkened += frame[i] + 30 < before[i];
    EXPECT_GT(darkened, 50) << "the frame was not drawn";
}
