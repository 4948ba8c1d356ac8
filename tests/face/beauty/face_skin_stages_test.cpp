// Face-mask stages on frames with a drawn face: masked whitening, reddening, skin buffing, and
// unsharp-mask sharpening. Outcomes are read back from the pixels: what must stay bit-identical,
// where the mask must reach, and statistics of the changed areas.
#include "face/beauty/FaceBuffingFilter.h"
#include "face/beauty/FaceRedden.h"
#include "face/beauty/FaceWhiter.h"
#include "face/beauty/UnsharpMask.h"
#include "support/SyntheticFace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {
namespace face_skin_stages_tests {

using mivora::test::face::DrawSyntheticFace;
using mivora::test::face::FillBackground;
using mivora::test::face::SyntheticFaceOptions;

// A frame in 4:2:0 layout, with w x h luma bytes followed by interleaved chroma, plus the face
// geometry that belongs to the drawing. The constructor paints the background first and then the
// face over it, and DrawSyntheticFace fills in the landmarks the stages are given.
struct Frame {
    int w, h;
    std::vector<unsigned char> data;
    Zelko_FL51PT_FACE_RESULT face{};
    Frame(int width, int height, float cx, float cy, float faceWidth, bool nv12 = true)
        : w(width), h(height), data(static_cast<size_t>(width) * height * 3 / 2) {
        FillBackground(data.data(), w, h);
        SyntheticFaceOptions o;
        o.centreX = cx, o.centreY = cy, o.faceWidth = faceWidth, o.nv12 = nv12;
        DrawSyntheticFace(data.data(), w, h, o, face);
    }
    unsigned char* y() { return data.data(); }
    unsigned char* uv() { return data.data() + static_cast<size_t>(w) * h; }
};

// Faces that must not break a stage: touching the bottom-right corner, far outside, NaN.
std::vector<Zelko_FL51PT_FACE_RESULT> HostileFaces(Frame& f) {
    // The corner frame is built only for its geometry, and its pixels are discarded. Its face is
    // 260 wide and centred 20 pixels from both edges, so much of the outline lies outside the
    // frame.
    std::vector<Zelko_FL51PT_FACE_RESULT> faces;
    Frame corner(f.w, f.h, static_cast<float>(f.w - 20), static_cast<float>(f.h - 20), 260);
    faces.push_back(corner.face);
    Zelko_FL51PT_FACE_RESULT far = corner.face;
    for (auto& p : far.landmarks) p.x += 1e9f, p.y -= 1e9f;
    // Close to the largest float, about 3.4e38, so even doubling such a value gives infinity, and
    // converting it to int without clamping is undefined behaviour.
    for (auto& p : far.projectedShape) p.x = 3e38f, p.y = -3e38f;
    faces.push_back(far);
    Zelko_FL51PT_FACE_RESULT nan = corner.face;
    // One bad coordinate among valid ones is harder to notice than a face that is wholly invalid,
    // since minimum and maximum searches can skip a NaN when their comparisons are false.
    nan.landmarks[44].x = std::numeric_limits<float>::quiet_NaN();
    faces.push_back(nan);
    Zelko_FL51PT_FACE_RESULT nanForehead = corner.face;
    nanForehead.projectedShape[90].y = std::numeric_limits<float>::infinity();
    faces.push_back(nanForehead);
    return faces;
}

TEST(FaceWhiter, LevelZeroIsBitIdenticalAndTheTableIndexFollowsTheLevel) {
    Frame f(320, 240, 160, 120, 110);
    const auto before = f.data;
    FaceWhiter whiter;
    // Zero and negative levels count as success and return 1 without changing a pixel; a result of
    // 0 is kept for null arguments.
    for (int level : {0, -3}) {
        whiter.setParam(level);
        EXPECT_EQ(whiter.faceWhite_Y_Background_MultiFaces(f.y(), &f.face, 1, f.w, f.h), 1);
        EXPECT_EQ(f.data, before);
    }
    EXPECT_EQ(whiter.faceWhite_Y_Background_MultiFaces(nullptr, &f.face, 1, f.w, f.h), 0);
    EXPECT_EQ(whiter.faceWhite_Y_Background_MultiFaces(f.y(), nullptr, 1, f.w, f.h), 0);

    // The pairs fit 119 - 1.18 x level, rounded, with the level held to 0..100: level 50 gives 60,
    // level 1 gives 117.8 and so 118, level 250 gives 1 like level 100. A higher level means a
    // lower index and a stronger table.
    const std::pair<int, int> levels[] = {{100, 1}, {1, 118}, {50, 60}, {250, 1}, {-40, 119}};
    for (auto [level, index] : levels) EXPECT_EQ(FaceWhiter::TableIndex(level), index) << level;
    // The last table is close to the identity; stronger tables lift the mid-tones more.
    for (int i = 0; i < 256; ++i) EXPECT_NEAR(whiter.Table(119)[i], i, 3);
    EXPECT_GT(whiter.Table(1)[100], whiter.Table(60)[100]);
    EXPECT_GT(whiter.Table(60)[100], 100);
}

TEST(FaceWhiter, MaskCoversTheForeheadAndBodyAndBrightensTheFace) {
    Frame f(1280, 720, 640, 330, 300);
    const auto before = f.data;
    FaceWhiter whiter;
    whiter.setParam(80);
    ASSERT_EQ(whiter.faceWhite_Y_Background_MultiFaces(f.y(), &f.face, 1, f.w, f.h), 1);
    const unsigned char* mask = whiter.lastMask();
    ASSERT_NE(mask, nullptr);
    // The mask has one byte per luma pixel and the frame's width as its stride. Coordinates are
    // truncated without a bounds check, so the points must lie inside the frame.
    auto at = [&](float x, float y) { return mask[static_cast<int>(y) * f.w + static_cast<int>(x)]; };
    for (int k = 88; k <= 92; ++k) {
        const auto p = f.face.projectedShape[k];
        // Sampled 8 pixels below the outline point, because the mask may fade out right on the
        // edge.
        EXPECT_GE(at(p.x, p.y + 8), 200) << "forehead point " << k;
    }
    EXPECT_GE(at(640, 330), 240);   // face centre
    EXPECT_GT(at(640, 620), 100);   // body region below the chin
    // 51 of 255 is one fifth, so the background isn't left out of the whitening but gets a small
    // share of it.
    EXPECT_EQ(at(20, 20), 51);      // background weight
    // The face gets brighter; the chroma plane is not touched.
    long sumBefore = 0, sumAfter = 0;
    for (int y = 340; y < 360; ++y)
        for (int x = 560; x < 600; ++x) sumBefore += before[y * f.w + x], sumAfter += f.data[y * f.w + x];
    // The patch has 20 rows of 40 pixels, 800 in all, so its mean must rise by more than 5 levels.
    EXPECT_GT(sumAfter, sumBefore + 800 * 5);
    EXPECT_TRUE(std::equal(before.begin() + f.w * f.h, before.end(), f.data.begin() + f.w * f.h));
}

TEST(FaceRedden, LevelZeroIsBitIdenticalAndTheCellSizeFollowsTheFrame) {
    Frame f(320, 240, 160, 120, 110);
    const auto before = f.data;
    CFaceReddenCls redden;
    redden.init(1);
    // No setParams call has been made yet, so this also pins the default level, which must leave
    // the frame alone.
    EXPECT_EQ(redden.DoFaceSkinRedden_MultiFaces(f.y(), f.uv(), &f.face, 1, f.w, f.h), 1);  // level 0
    redden.setParams(-20, 0x0000FF);
    EXPECT_EQ(redden.DoFaceSkinRedden_MultiFaces(f.y(), f.uv(), &f.face, 1, f.w, f.h), 1);
    EXPECT_EQ(f.data, before);
    EXPECT_EQ(redden.DoFaceSkinRedden_MultiFaces(nullptr, f.uv(), &f.face, 1, f.w, f.h), 0);
    EXPECT_EQ(redden.DoFaceSkinRedden_MultiFaces(f.y(), f.uv(), nullptr, 1, f.w, f.h), 0);
    // The weight cells grow with the frame: 8 pixels at 1280 x 720, 16 at 1920 x 1080 and 32 at
    // 3840 x 2160.
    EXPECT_EQ(CFaceReddenCls::CellSize(1280, 720), 8);
    EXPECT_EQ(CFaceReddenCls::CellSize(1920, 1080), 16);
    EXPECT_EQ(CFaceReddenCls::CellSize(3840, 2160), 32);
}

// Target chroma of an RGB colour by the BT.601 equations in floating point.
std::pair<int, int> ReferenceUV(int r, int g, int b) {
    // Written separately from the filter's own arithmetic so that the two can be checked against
    // each other. For the test colour 230, 40, 60 it gives U = 105.9 and V = 221.4, rounded to 106
    // and 221.
    return {static_cast<int>(std::lround(128 - 0.168736 * r - 0.331264 * g + 0.5 * b)),
            static_cast<int>(std::lround(128 + 0.5 * r - 0.418688 * g - 0.081312 * b))};
}

TEST(FaceRedden, TintsTowardsTheColourInEitherChromaOrderAndCapsTheWeight) {
    const int r = 230, g = 40, b = 60;
    const auto [U, V] = ReferenceUV(r, g, b);
    for (bool nv12 : {true, false}) {
        SCOPED_TRACE(nv12 ? "NV12" : "NV21");
        // A huge level saturates the weight: every tinted pair lands exactly on the colour,
        // where a wrapping blend would scatter values.
        Frame f(640, 480, 320, 240, 200, nv12);
        const auto before = f.data;
        CFaceReddenCls redden;
        redden.init(nv12 ? 1 : 0);
        // The colour is packed with red in the lowest byte, then green, then blue. The level is
        // far above normal use, to push the blend weight to its cap.
        redden.setParams(1 << 20, r | (g << 8) | (b << 16));
        ASSERT_EQ(redden.DoFaceSkinRedden_MultiFaces(f.y(), f.uv(), &f.face, 1, f.w, f.h), 1);
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + f.w * f.h, f.data.begin()));  // luma untouched
        int tinted = 0;
        for (int i = f.w * f.h; i < static_cast<int>(f.data.size()); i += 2) {
            // Pairs that didn't change are taken as lying outside the mask. All others must match
            // the target within 1, so a partly blended pair would fail here.
            if (f.data[i] == before[i] && f.data[i + 1] == before[i + 1]) continue;
            ++tinted;
            // In NV12 the U byte comes first in each pair, in NV21 the V byte. A filter that
            // ignored its init flag would come out swapped and fail one of the two passes.
            const int u = nv12 ? f.data[i] : f.data[i + 1], v = nv12 ? f.data[i + 1] : f.data[i];
            ASSERT_NEAR(u, U, 1);
            ASSERT_NEAR(v, V, 1);
        }
        EXPECT_GT(tinted, 2000);
        // The weight map sits 4 cells (32 pixels) above the face: the forehead top is tinted
        // up to 32 pixels above where the outline is drawn, and the background far away is not.
        const int chromaRow = static_cast<int>(f.face.projectedShape[90].y - 30) / 2;
        const int col = static_cast<int>(f.face.projectedShape[90].x) / 2;
        // Each chroma row holds w / 2 pairs and so takes w bytes, which is why the row is
        // multiplied by the full width and the column by 2.
        const int i = f.w * f.h + chromaRow * f.w + 2 * col;
        EXPECT_NE(f.data[i], before[i]);
        EXPECT_EQ(f.data[f.w * f.h + 2], before[f.w * f.h + 2]);
    }
}

TEST(SkinStages, FacesAtTheCornerOutsideOrNaNStayInsideTheFrame) {
    // 723 x 411 has odd sides that no cell size divides evenly, which exercises the rounding at
    // the right and bottom edges; 1280 x 720 divides evenly by 8.
    for (auto [w, h] : {std::pair{1280, 720}, std::pair{723, 411}}) {
        Frame f(w, h, w / 2.0f, h / 2.0f, 150);
        auto faces = HostileFaces(f);
        FaceWhiter whiter;
        whiter.setParam(70);
        EXPECT_EQ(whiter.faceWhite_Y_Background_MultiFaces(f.y(), faces.data(), static_cast<int>(faces.size()), w, h), 1);
        CFaceReddenCls redden;
        redden.setParams(300, 0x3040E0);
        EXPECT_EQ(redden.DoFaceSkinRedden_MultiFaces(f.y(), f.uv(), faces.data(), static_cast<int>(faces.size()), w, h), 1);
        CFaceBuffingFilterCls buffing;
        buffing.Initialize(1, 1);
        EXPECT_TRUE(buffing.DoFaceBilateralFilter(f.y(), w, h, faces.data(), static_cast<int>(faces.size()), 1.0f));
        // Runs the same faces again at a finer scale on the same object, so buffers sized for the
        // first run must be resized for the second.
        buffing.SetDownScaleFactor(2);
        EXPECT_TRUE(buffing.DoFaceBilateralFilter(f.y(), w, h, faces.data(), static_cast<int>(faces.size()), 1.0f));
    }
}

TEST(FaceBuffing, LevelsThresholdAndTheSkinMap) {
    CFaceBuffingFilterCls buffing;
    // Before Initialize the level is -1, which matches no real level, so the first level set can't
    // be mistaken for an unchanged one and skip building the map.
    EXPECT_EQ(buffing.buffingLevel(), -1);
    EXPECT_EQ(buffing.gaussThreshold(), 25);
    buffing.Initialize(1, 0);
    // At level 0 every chroma pair counts as skin, so only the face mask limits the smoothing.
    for (int i = 0; i < 65536; ++i) ASSERT_EQ(buffing.skinMap()[i], 255);
    const int builds = buffing.mapBuilds();
    buffing.SetBuffingLevel(0);
    EXPECT_EQ(buffing.mapBuilds(), builds);  // same level: no rebuild
    buffing.SetBuffingLevel(1);
    EXPECT_EQ(buffing.mapBuilds(), builds + 1);
    buffing.SetBuffingLevel(1);
    EXPECT_EQ(buffing.mapBuilds(), builds + 1);
    buffing.SetBuffingLevel(7);  // clamped to 2
    EXPECT_EQ(buffing.buffingLevel(), 2);
    buffing.SetBuffingLevel(-4);
    EXPECT_EQ(buffing.buffingLevel(), 0);
    // Back to level 1 before the map is read, because the checks below describe that level's map.
    buffing.SetBuffingLevel(1);

    const unsigned char* map = buffing.skinMap();
    const unsigned char* likelihood = CFaceBuffingFilterCls::SkinLikelihoodTable();
    // The table is indexed by U x 256 + V, so this entry is U = 110, V = 155.
    EXPECT_EQ(map[110 * 256 + 155], 255);   // skin chroma
    EXPECT_EQ(map[128 * 256 + 128], 0);     // grey
    EXPECT_EQ(map[60 * 256 + 200], 0);
    for (int v = 0; v < 256; ++v) ASSERT_EQ(likelihood[v], 0) << "row U = 0";
    // Between the thresholds the level-1 map ramps linearly: (t - 51) x 255 / 77.
    for (int i = 0; i < 65536; ++i) {
        const int t = likelihood[i];
        if (t > 51 && t < 128) {
            // The divisor 77 is 128 - 51, the width of the ramp. A likelihood of 90 gives 39 x 255
            // / 77 + 0.5 = 129.7, stored as 129.
            ASSERT_EQ(map[i], static_cast<int>((t - 51) * 255.0 / 77 + 0.5));
        }
    }

    for (auto [in, stored] : {std::pair{120, 100}, std::pair{-5, 0}, std::pair{40, 40}}) {
        buffing.SetBuffingGaussThress(in);
        EXPECT_EQ(buffing.gaussThreshold(), stored);
    }
    // The edge sum saturates: a sum of 260 is a strong edge (weight 0), not a wrapped 4.
    EXPECT_EQ(CFaceBuffingFilterCls::EdgeWeight(130, -130), 0);
    // The weight is 208 - 13 x the sum of the absolute values: 5 gives 143, and from 16 upwards it
    // is 0. A sum of 260 wrapped to 4 would give 156 and smooth straight across a strong edge.
    EXPECT_EQ(CFaceBuffingFilterCls::EdgeWeight(3, -2), 208 - 13 * 5);
    EXPECT_EQ(CFaceBuffingFilterCls::EdgeWeight(255, 255), 0);
}

TEST(FaceBuffing, ThresholdZeroAtFullSizeAndStrengthZeroChangeNothing) {
    Frame f(640, 480, 320, 240, 220);
    const auto before = f.data;
    CFaceBuffingFilterCls buffing;
    buffing.Initialize(1, 1);
    buffing.SetBuffingGaussThress(0);
    // At factor 1 the down-scaled picture is a plain copy, so no detail is lost to scaling and a
    // threshold of 0 can leave the frame bit-identical.
    buffing.SetDownScaleFactor(1);
    ASSERT_TRUE(buffing.DoFaceBilateralFilter(f.y(), f.w, f.h, &f.face, 1, 1.0f));
    EXPECT_EQ(f.data, before);
    buffing.SetDownScaleFactor(4);
    buffing.SetBuffingGaussThress(50);
    // Factor 4 and threshold 50 would smooth visibly, so only the strength can hold the frame
    // still here. NaN fails every ordered comparison, which means a plain "strength <= 0" test
    // would let it through.
    for (float strength : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        ASSERT_TRUE(buffing.DoFaceBilateralFilter(f.y(), f.w, f.h, &f.face, 1, strength));
        EXPECT_EQ(f.data, before) << strength;
    }
    ASSERT_TRUE(buffing.DoFaceBilateralFilter(f.y(), f.w, f.h, &f.face, 0, 1.0f));
    EXPECT_EQ(f.data, before);
}

TEST(FaceBuffing, SmoothsTheSkinInsideTheMaskAndLeavesEverythingElse) {
    // 720p, a noisy face and a sharp dark edge beside it.
    Frame f(1280, 720, 600, 360, 320);
    for (int y = 0; y < f.h; ++y)
        for (int x = 900; x < 1000; ++x) f.data[y * f.w + x] = x < 950 ? 20 : 230;
    const auto before = f.data;
    for (int level : {1, 0}) {
        SCOPED_TRACE(level);
        // The filter works in place, so each level has to start from the untouched frame.
        f.data = before;
        CFaceBuffingFilterCls buffing;
        buffing.Initialize(1, level);
        buffing.SetBuffingGaussThress(40);
        ASSERT_TRUE(buffing.DoFaceBilateralFilter(f.y(), f.w, f.h, &f.face, 1, 1.0f));
        const unsigned char* mask = buffing.lastFaceMask();
        // The mask is an eighth of the frame in each direction, 160 x 90 cells here.
        const int mw = f.w / 8, mh = f.h / 8;
        std::vector<double> in, out;
        int unchanged = 0, masked = 0;
        for (int y = 0; y < f.h; ++y)
            for (int x = 0; x < f.w; ++x) {
                // Picks the nearest mask cell for a pixel. Adding 4 rounds, which carries pixel
                // 1279 to cell 160, so the index is held to the last one, 159.
                const int m = mask[std::min((y + 4) / 8, mh - 1) * mw + std::min((x + 4) / 8, mw - 1)];
                const int i = y * f.w + x;
                if (m == 0) {
                    ASSERT_EQ(f.data[i], before[i]) << x << "," << y;
                    ++unchanged;
                } else if (m == 255 && std::abs(before[i] - mivora::test::face::kSkinY) <= 12) {
                    in.push_back(before[i]), out.push_back(f.data[i]);
                    ++masked;
                }
            }
        EXPECT_GT(unchanged, f.w * f.h / 2);
        // Must come before the variances are computed, since each divides by the number of
        // collected pixels.
        ASSERT_GT(masked, 10000);
        auto variance = [](const std::vector<double>& v) {
            double m = 0, s = 0;
            for (double x : v) m += x;
            m /= v.size();
            for (double x : v) s += (x - m) * (x - m);
            return s / v.size();
        };
        // Both lists hold the same pixels before and after the filter, so halving the variance
        // means the noise shrank, not that a different area was measured.
        EXPECT_LT(variance(out), variance(in) * 0.5);
        EXPECT_TRUE(std::equal(before.begin() + f.w * f.h, before.end(), f.data.begin() + f.w * f.h));
        // The face mask cuts out the eyes and covers the forehead points.
        const auto eye = f.face.landmarks[8];
        const auto brow = f.face.landmarks[2];
        EXPECT_LT(mask[static_cast<int>((eye.y + 3) / 8) * mw + static_cast<int>(eye.x / 8)], 160);
        // 16 pixels below the outline point is two mask cells inside the forehead, clear of the
        // soft edge.
        EXPECT_GT(mask[static_cast<int>((f.face.projectedShape[90].y + 16) / 8) * mw + static_cast<int>(f.face.projectedShape[90].x / 8)], 200);
        (void)brow;
    }
}

TEST(FaceBuffing, DownScalingAveragesLumaBlocksAndSamplesTheNearestChromaPair) {
    // Luma x + 2y: an inner f x f block starting f/2 before (x·f, y·f) has its mean column 0.5
    // left of x·f and its mean row 0.5 above y·f, so its mean is x·f + 2y·f - 1.5, truncated to
    // - 2 by the shift. Chroma pair (i, j) of the frame holds (i, 100 + j).
    const struct {
        int w, h, f;
    } cases[] = {{64, 48, 4}, {64, 48, 2}, {64, 48, 1}, {70, 42, 4}, {33, 21, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " / " << c.f);
        // Chroma rows hold whole pairs, so an odd width of 33 gives a stride of 32, not 33.
        const int uvStride = 2 * (c.w / 2);
        std::vector<unsigned char> frame(static_cast<size_t>(c.w) * c.h * 3 / 2, 0);
        // The largest value is 63 + 2 x 47 = 157, so the ramp never wraps in a byte and the
        // expected means stay exact.
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) frame[y * c.w + x] = static_cast<unsigned char>(x + 2 * y);
        for (int j = 0; j < c.h / 2; ++j)
            for (int i = 0; i < c.w / 2; ++i) {
                frame[c.w * c.h + j * uvStride + 2 * i] = static_cast<unsigned char>(i);
                frame[c.w * c.h + j * uvStride + 2 * i + 1] = static_cast<unsigned char>(100 + j);
            }
        const int dw = c.w / c.f, dh = c.h / c.f;
        const size_t size = CFaceBuffingFilterCls::DownScaledSize(c.w, c.h, c.f);
        // For 70 x 42 at factor 4 the picture is 17 x 10: 170 luma bytes plus 8 x 5 pairs, 250
        // bytes in all.
        ASSERT_EQ(size, static_cast<size_t>(dw * dh + 2 * (dw / 2) * (dh / 2)));
        // Eight marker bytes behind the picture show up any write past the computed size.
        std::vector<unsigned char> out(size + 8, 0xEE);
        CFaceBuffingFilterCls::DownScaleImage(frame.data(), c.w, c.h, c.f, out.data());
        for (int y = 0; y < dh; ++y)
            for (int x = 0; x < dw; ++x) {
                int want;
                if (c.f == 1) {
                    want = x + 2 * y;
                } else if (y == 0 || y == dh - 1 || x == 0 || x == dw - 1) {
                    // Border pixels aren't averaged, since their block would reach outside the
                    // frame. They copy one source pixel, and the last row takes the very last
                    // source row: at height 42 and factor 4, row 9 reads row 41, not 36.
                    const int sy = y == 0 ? 0 : y == dh - 1 ? c.h - 1 : y * c.f;
                    const int sx = x == 0 ? 0 : x == dw - 1 ? c.w - 1 : x * c.f;
                    want = sx + 2 * sy;
                } else {
                    // At factor 4, pixel (1,1) averages columns and rows 2 to 5, each with mean
                    // 3.5: 3.5 + 2 x 3.5 = 10.5, truncated to 10, which is 4 + 8 - 2.
                    want = x * c.f + 2 * y * c.f - 2;
                }
                ASSERT_EQ(out[y * dw + x], want) << x << "," << y;
            }
        const unsigned char* uv = out.data() + dw * dh;
        for (int j = 0; j < dh / 2; ++j)
            for (int i = 0; i < dw / 2; ++i) {
                ASSERT_EQ(uv[j * 2 * (dw / 2) + 2 * i], i * c.f) << i << "," << j;
                ASSERT_EQ(uv[j * 2 * (dw / 2) + 2 * i + 1], 100 + j * c.f) << i << "," << j;
            }
        for (size_t k = size; k < out.size(); ++k) ASSERT_EQ(out[k], 0xEE) << "written past the end";
    }
    // A frame smaller than the factor has no whole cell in either direction, so its size is 0.
    EXPECT_EQ(CFaceBuffingFilterCls::DownScaledSize(3, 3, 4), 0u);

    // A filter run keeps the frame it smoothed, chroma included, in the factor it was set to.
    Frame f(320, 240, 160, 120, 120);
    CFaceBuffingFilterCls buffing;
    buffing.Initialize(1, 1);
    std::vector<unsigned char> expected(CFaceBuffingFilterCls::DownScaledSize(f.w, f.h, 4));
    // Worked out before the filter runs, because the filter changes the luma in place. No factor
    // is set on the object, so this also fixes the default at 4.
    CFaceBuffingFilterCls::DownScaleImage(f.data.data(), f.w, f.h, 4, expected.data());
    ASSERT_TRUE(buffing.DoFaceBilateralFilter(f.y(), f.w, f.h, &f.face, 1, 1.0f));
    EXPECT_EQ(buffing.lastDownScaled(), expected);
}

TEST(UnsharpMask, AmountZeroFlatPlanesAndEdgeOvershoot) {
    const int w = 64, h = 48;
    std::vector<unsigned char> step(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) step[y * w + x] = x < w / 2 ? 60 : 180;
    std::vector<unsigned char> flat(w * h, 200);
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        CUnsharpMaskCls usm(mode);
        std::vector<unsigned char> dst = step;
        EXPECT_EQ(usm.usm_sharpen(step.data(), dst.data(), w, h, 0.0f), 1);
        EXPECT_EQ(dst, step);
        // A flat plane stays flat: the blur must keep its level.
        dst = flat;
        usm.usm_sharpen(flat.data(), dst.data(), w, h, 1.0f);
        // Mode 0 must keep the level exactly, while mode 1 may be off by one through rounding.
        for (int i = 0; i < w * h; ++i) ASSERT_NEAR(dst[i], 200, mode == 1 ? 1 : 0) << i;
        // An edge overshoots on both sides; far from it nothing changes.
        dst = step;
        usm.usm_sharpen(step.data(), dst.data(), w, h, 1.0f);
        // The step lies between columns 31 and 32. The blur pulls the two sides together, so
        // adding back the difference pushes the dark side below 60 and the bright side above 180.
        EXPECT_LT(dst[20 * w + w / 2 - 2], 60);
        EXPECT_GT(dst[20 * w + w / 2 + 1], 180);
        if (mode == 0) {
            EXPECT_NEAR(dst[20 * w + 4], 60, 1);  // the recursive blur (sigma 24 pixels) reaches further
        }
    }
    CUnsharpMaskCls none(2);
    std::vector<unsigned char> dst(w * h, 9);
    EXPECT_EQ(none.usm_sharpen(step.data(), dst.data(), w, h, 1.0f), 1);
    // With mode 2 the call reports success but writes nothing: dst keeps its 9s and doesn't even
    // receive a copy of the source.
    EXPECT_EQ(dst, std::vector<unsigned char>(w * h, 9));
    // Sizes whose last quarter cell would be read one past the end, and planes under 5 x 5.
    CUnsharpMaskCls usm(0);
    for (auto [sw, sh] : {std::pair{23, 23}, std::pair{27, 19}, std::pair{4, 4}, std::pair{1, 9}}) {
        std::vector<unsigned char> src(sw * sh), out;
        // The product wraps modulo 256, and since 37 is odd, no value repeats within 256 pixels,
        // which gives a busy texture with no flat areas.
        for (int i = 0; i < sw * sh; ++i) src[i] = static_cast<unsigned char>(i * 37);
        out = src;
        EXPECT_EQ(usm.usm_sharpen(src.data(), out.data(), sw, sh, 0.7f), 1);
        // Planes with either side under 5 are passed through unchanged, as the 4 x 4 and 1 x 9
        // cases check.
        if (sw < 5 || sh < 5) {
            EXPECT_EQ(out, src);
        }
    }
}

TEST(UnsharpMask, SobelMapIsNormalisedAndFlatPlanesGiveZero) {
    const int w = 16, h = 12;
    std::vector<unsigned char> flat(w * h, 77), out(w * h, 9);
    // A flat plane has a largest gradient of 0, which the normalisation must not divide by.
    CUnsharpMaskCls::sobelFilterXY_withNorm(flat.data(), w, h, out.data(), w);
    for (unsigned char v : out) EXPECT_EQ(v, 0);
    std::vector<unsigned char> step(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) step[y * w + x] = x < 8 ? 0 : 100;
    CUnsharpMaskCls::sobelFilterXY_withNorm(step.data(), w, h, out.data(), w);
    // With the usual 1 2 1 weights the step of 100 gives 400 at columns 7 and 8, the largest
    // response in the plane, and normalising maps that to 255. Column 3 sees only equal neighbours
    // and stays 0.
    EXPECT_EQ(out[5 * w + 7], 255);
    EXPECT_EQ(out[5 * w + 3], 0);
    EXPECT_EQ(out[0 * w + 7], out[1 * w + 7]);   // the border copies its neighbour
    EXPECT_EQ(out[5 * w + 0], out[5 * w + 1]);
}

}  // namespace face_skin_stages_tests
}  // namespace
