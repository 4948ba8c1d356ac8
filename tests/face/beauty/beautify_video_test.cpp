// Beauty driver: switches, parameter routing, size changes and the per-frame order on a drawn
// face. Effects of the single stages are tested with the stages.
#include "face/beauty/BeautifyVideo.h"
#include "support/SyntheticFace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using mivora::test::face::DrawSyntheticFace;
using mivora::test::face::EveryBeautyStage;
using mivora::test::face::FillBackground;
using mivora::test::face::SyntheticFaceOptions;

// A frame in one buffer: w x h luma bytes, then h / 2 chroma rows of w bytes each. At 320x240 that
// is 76800 + 38400 = 115200 bytes, with uv() starting at offset 76800. The constructor also fills
// the face record that goes with the drawing.
struct Frame {
    int w, h;
    std::vector<unsigned char> data;
    Zelko_FL51PT_FACE_RESULT face{};
    Frame(int width, int height, float cx, float cy, float faceWidth) : w(width), h(height), data(width * height * 3 / 2) {
        // The background goes first because the face is drawn over it.
        FillBackground(data.data(), w, h);
        SyntheticFaceOptions o;
        o.centreX = cx, o.centreY = cy, o.faceWidth = faceWidth;
        DrawSyntheticFace(data.data(), w, h, o, face);
    }
    unsigned char* y() { return data.data(); }
    unsigned char* uv() { return data.data() + w * h; }
};

TEST(BeautifyVideo, LifecycleAndSwitchesOff) {
    Frame f(320, 240, 160, 120, 140);
    const auto orig = f.data;
    CBeautifyVideo d;
    EXPECT_EQ(d.RealFaceBeauty(f.y(), f.uv(), f.w, f.h, &f.face, 1), 0);  // before Initialize
    // A width of 1 is refused with 0 and leaves the driver uninitialized, which is why the next
    // call still returns 1. A repeated call on a ready driver returns 2.
    EXPECT_EQ(d.Initialize(1, 240, 1), 0);
    ASSERT_EQ(d.Initialize(f.w, f.h, 1), 1);
    EXPECT_EQ(d.Initialize(f.w, f.h, 1), 2);
    // After start-up every effect is off.
    EXPECT_EQ(d.RealFaceBeauty(f.y(), f.uv(), f.w, f.h, &f.face, 1), 1);
    EXPECT_EQ(f.data, orig);
    const FaceBeautifyParam p = EveryBeautyStage();
    d.SetParam(63, &p);
    // Mask 0 undoes the 63 just set even though a full record is passed: the mask decides what
    // runs, not the levels.
    d.SetParam(0, &p);
    EXPECT_EQ(d.RealFaceBeauty(f.y(), f.uv(), f.w, f.h, &f.face, 1), 1);
    EXPECT_EQ(f.data, orig);
    // A non-zero mask without a record counts as mask 0.
    d.SetParam(63, &p);
    EXPECT_EQ(d.SetParam(63, nullptr), 1);
    EXPECT_FALSE(d.enabled());
    EXPECT_FALSE(d.IsBufferingFace());
    EXPECT_EQ(d.RealFaceBeauty(f.y(), f.uv(), f.w, f.h, &f.face, 1), 1);
    EXPECT_EQ(f.data, orig);
    // Levels of zero with every switch on: the reshaping stages leave the frame bit-identical.
    FaceBeautifyParam zero{};
    // The comparison is byte for byte, so a stage that resampled the frame at level zero and
    // rounded one pixel differently would fail here.
    d.SetParam(1 | 2 | 16, &zero);
    EXPECT_EQ(d.RealFaceBeauty(f.y(), f.uv(), f.w, f.h, &f.face, 1), 1);
    EXPECT_EQ(f.data, orig);
}

TEST(BeautifyVideo, ParametersReachTheirStages) {
    CBeautifyVideo d;
    ASSERT_EQ(d.Initialize(64, 64, 1), 1);
    const FaceBeautifyParam p = EveryBeautyStage();
    d.SetParam(8 | 4, &p);
    EXPECT_TRUE(d.IsBufferingFace());
    // One record yields 25 in the driver and 200 in the skin block, so the two buffering levels
    // are separate values and can't stand in for each other.
    EXPECT_EQ(d.bufferingLevel(), 25);
    EXPECT_EQ(d.skinParams().bufferingLevel, 200);
    EXPECT_EQ(d.skinParams().whitenLevel, 60);
    EXPECT_EQ(d.skinParams().blurLevel, 40);
    EXPECT_EQ(d.skinParams().ruddyLevel, 20);
    d.SetParam(0, nullptr);
    EXPECT_EQ(d.bufferingLevel(), 0);
    EXPECT_EQ(d.skinParams().bufferingLevel, 200);  // the skin block keeps its last values
    // Slim takes 8 factors and the jaw 9: one array never satisfies both.
    const float f9[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    // Seven is too few for either part, eight suits only the slim factors and nine only the jaw,
    // so each length returns 0. The array holds nine values, so no length reads past it.
    EXPECT_EQ(d.SetSlimFaceFactor(f9, 7), 0);
    EXPECT_EQ(d.SetSlimFaceFactor(f9, 8), 0);
    EXPECT_EQ(d.SetSlimFaceFactor(f9, 9), 0);
}

TEST(BeautifyVideo, AllSwitchesChangeTheFaceAndClampTheRecords) {
    Frame f(320, 240, 160, 120, 140);
    const auto orig = f.data;
    CBeautifyVideo d;
    ASSERT_EQ(d.Initialize(f.w, f.h, 1), 1);
    const FaceBeautifyParam p = EveryBeautyStage();
    d.SetParam(63, &p);
    // The driver clamps landmarks in the records it is given. Working on copies keeps f.face as
    // drawn for the distance computed below.
    Zelko_FL51PT_FACE_RESULT faces[2] = {f.face, f.face};
    faces[1].landmarks[0] = {-20.f, 500.f};  // a stray point of the second face
    ASSERT_EQ(d.RealFaceBeauty(f.y(), f.uv(), f.w, f.h, faces, 2), 1);
    EXPECT_NE(f.data, orig);
    EXPECT_EQ(faces[1].landmarks[0].x, 0.f);
    // y = 500 is pulled back to the last row, 240 - 1 = 239, just as x = -20 becomes 0.
    EXPECT_EQ(faces[1].landmarks[0].y, static_cast<float>(f.h - 1));
    // The eye distance runs between two midpoints, that of landmarks 6 and 7 and that of 14 and
    // 15. Both faces share these points, so the result doesn't depend on which one was handled
    // last.
    const float ed = std::hypot((f.face.landmarks[6].x + f.face.landmarks[7].x - f.face.landmarks[14].x -
                                 f.face.landmarks[15].x) / 2,
                                (f.face.landmarks[6].y + f.face.landmarks[7].y - f.face.landmarks[14].y -
                                 f.face.landmarks[15].y) / 2);
    EXPECT_NEAR(d.lastEyeDistance(), ed, 1e-3);
}

TEST(BeautifyVideo, HostileFacesAndSizeChanges) {
    CBeautifyVideo d;
    ASSERT_EQ(d.Initialize(160, 120, 0), 1);
    const FaceBeautifyParam p = EveryBeautyStage();
    d.SetParam(63, &p);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The frame grows, shrinks, and holds faces half outside, outside, tiny and NaN.
    for (auto [w, h] : {std::pair{320, 240}, std::pair{96, 64}, std::pair{320, 240}}) {
        for (float cx : {0.f, static_cast<float>(w), -500.f, w / 2.f}) {
            Frame f(w, h, cx, h / 2.f, 140);
            Zelko_FL51PT_FACE_RESULT faces[3] = {f.face, f.face, f.face};
            // NaN fails every ordered comparison, so a clamp built only on less-than and
            // greater-than would let it through to the pixel indexing.
            faces[1].landmarks[3] = {nan, nan};
            for (auto& l : faces[2].landmarks) l = {10.f, 10.f};  // eye distance 0: skipped
            // Faces that can't be used don't fail the frame: the call still returns 1.
            EXPECT_EQ(d.RealFaceBeauty(f.y(), f.uv(), f.w, f.h, faces, 3), 1);
            EXPECT_EQ(d.width(), w);
        }
    }
    // Separate chroma plane (not following the luma).
    Frame f(320, 240, 160, 120, 140);
    // Two vectors of their own, so code that reached chroma as luma + w x h would leave the y
    // block and trip ASan. f.data stays untouched and serves as the reference below.
    std::vector<unsigned char> y(f.data.begin(), f.data.begin() + f.w * f.h), uv(f.data.begin() + f.w * f.h, f.data.end());
    EXPECT_EQ(d.RealFaceBeauty(y.data(), uv.data(), f.w, f.h, &f.face, 1), 1);
    EXPECT_NE(y, std::vector<unsigned char>(f.data.begin(), f.data.begin() + f.w * f.h));
}

TEST(BeautifyVideo, ValidateRectangleCopiesOnlyTheGrownBox) {
    const int w = 40, h = 30;
    std::vector<unsigned char> y(w * h), uv(w * h / 2), wy(w * h, 0), wuv(w * h / 2, 0);
    // Source bytes run from 1 to 250 and are never 0, so a 0 in the output can only mean the pixel
    // was not copied.
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<unsigned char>(1 + i % 250);
    for (size_t i = 0; i < uv.size(); ++i) uv[i] = static_cast<unsigned char>(1 + i % 249);
    const Zelko_FL51PT_KEY_POINT_2D pts[3] = {{10.7f, 8.2f}, {20.f, 12.f}, {15.f, 25.9f}};
    CBeautifyVideo::GetValidateRectangleArea(pts, 3, y.data(), uv.data(), w, h, wy.data(), wuv.data(), 2);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            // The corners are cut to whole pixels and then grown by the margin of 2, both ends
            // included: x from 10 - 2 = 8 to 20 + 2 = 22, y from 8 - 2 = 6 to 25 + 2 = 27.
            const bool in = c >= 8 && c <= 22 && r >= 6 && r <= 27;
            EXPECT_EQ(wy[r * w + c], in ? y[r * w + c] : 0) << c << "," << r;
        }
    for (int r = 0; r < h / 2; ++r)
        for (int c = 0; c < w; ++c) {
            // Chroma has half the rows, so 6 to 27 becomes 3 to 13, while the column range in
            // bytes stays the same.
            const bool in = c >= 8 && c <= 22 && r >= 3 && r <= 13;
            EXPECT_EQ(wuv[r * w + c], in ? uv[r * w + c] : 0) << c << "," << r;
        }
    // A box past the frame is clamped (ASan checks the copies).
    const Zelko_FL51PT_KEY_POINT_2D far[2] = {{-100.f, -100.f}, {1000.f, 1000.f}};
    CBeautifyVideo::GetValidateRectangleArea(far, 2, y.data(), uv.data(), w, h, wy.data(), wuv.data(), 50);
    EXPECT_EQ(wy, y);
    EXPECT_EQ(wuv, uv);
}

TEST(BeautifyVideo, FaceRectangleAverageLight) {
    const int w = 64, h = 64;
    std::vector<unsigned char> luma(w * h);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) luma[r * w + c] = static_cast<unsigned char>(c < 32 ? 100 : 200);
    Zelko_FL51PT_KEY_POINT_2D pts[51] = {}, extra[158] = {};
    for (auto& p : pts) p = {20.f, 20.f};
    for (auto& p : extra) p = {20.f, 20.f};
    // All other points sit at (20, 20), inside the box, so these two alone set its corners: x 16
    // to 48, y 10 to 40.
    pts[42] = {16.f, 10.f};
    pts[43] = {48.f, 40.f};
    int avg = -1;
    ASSERT_EQ(CBeautifyVideo::CalFaceRectangleAvgLight(pts, extra, luma.data(), w, h, &avg), 1);
    // The sum per row is 8 x 100 + 8 x 200 = 2400, and 2400 / 16 = 150. The right edge is left
    // out: counting column 48 as well would give 2600 / 17, about 153.
    EXPECT_EQ(avg, 150);  // columns 16, 18, .., 46: eight at 100, eight at 200
    for (auto& p : pts) p = {5.f, 5.f};
    for (auto& p : extra) p = {5.f, 5.f};
    // With all points equal there are no samples to divide by, yet the call still succeeds. avg
    // holds 150 from before, so reading 0 shows that it was written.
    ASSERT_EQ(CBeautifyVideo::CalFaceRectangleAvgLight(pts, extra, luma.data(), w, h, &avg), 1);
    EXPECT_EQ(avg, 0);  // empty box
}

}  // namespace
