// Reshaping stages on a drawn face: slimming and jaw. Effects are measured on the pixels (skin
// width and chin extent), guards by bit-identical frames.
#include "face/beauty/warp/AdjustJaw.h"
#include "face/beauty/warp/EnlargeEyes.h"
#include "face/beauty/warp/SlimFace.h"
#include "support/SyntheticFace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {
namespace reshape_tests {

using mivora::test::face::DrawSyntheticFace;
using mivora::test::face::FillBackground;
using mivora::test::face::SyntheticFaceOptions;
using Pt = Zelko_FL51PT_KEY_POINT_2D;

// A test picture with its landmarks: w * h luma bytes followed directly by interleaved chroma at
// half resolution, 153600 bytes for 320x320. The helpers below copy data, so one Frame can serve
// several runs in a test.
struct Frame {
    int w, h;
    std::vector<unsigned char> data;
    Zelko_FL51PT_FACE_RESULT face{};
    // The background goes first because the face is drawn over it, and the drawing call also fills
    // in the landmarks. Noise is off so that the fixed brightness thresholds in these tests
    // separate skin, background and dark eye pixels cleanly.
    Frame(int width, int height, float cx, float cy, float faceWidth) : w(width), h(height), data(width * height * 3 / 2) {
        FillBackground(data.data(), w, h);
        SyntheticFaceOptions o;
        o.centreX = cx, o.centreY = cy, o.faceWidth = faceWidth, o.noise = 0;
        DrawSyntheticFace(data.data(), w, h, o, face);
    }
    unsigned char* y() { return data.data(); }
    unsigned char* uv() { return data.data() + w * h; }
    // Distance between the midpoints of the two corner pairs; halving the summed difference does
    // both averages at once. Corners at x = 100, 140 and 180, 220 on one row give |240 - 400| / 2
    // = 80.
    float eyeDistance() const {
        const Pt* l = face.landmarks;
        return std::hypot((l[6].x + l[7].x - l[14].x - l[15].x) / 2, (l[6].y + l[7].y - l[14].y - l[15].y) / 2);
    }
};

// Runs slimming on a copy; returns the result frame.
std::vector<unsigned char> Slim(Frame& f, float level, const Pt* landmarks = nullptr) {
    // Initialize comes before RefreshParam and both before DoSlim. The stage object is new on each
    // call, so no level or factor carries over between runs.
    CSlimFace s;
    s.Initialize(f.w, f.h);
    s.RefreshParam(true, level);
    const auto work = f.data;
    // The output starts as a copy of the frame, so pixels the stage does not write keep their
    // original value. That is what lets the guard tests compare whole frames for equality.
    auto out = f.data;
    // Source and destination are separate buffers. The eye distance is taken from the frame's own
    // landmarks even when others are passed in, so a damaged landmark set is tested with a normal
    // distance.
    s.DoSlim(out.data(), out.data() + f.w * f.h, f.w, f.h, f.w, f.h, work.data(), work.data() + f.w * f.h,
             landmarks ? landmarks : f.face.landmarks, f.eyeDistance());
    return out;
}

// Counterpart of Slim for the jaw stage, with the same copies and the same eye distance rule;
// AdjustJaw takes one frame size instead of two.
std::vector<unsigned char> Jaw(Frame& f, float level, const Pt* landmarks = nullptr) {
    CAdjustJaw_5Pts j;
    j.Initialize(f.w, f.h);
    j.RefreshParam(true, level);
    const auto work = f.data;
    auto out = f.data;
    j.AdjustJaw(out.data(), out.data() + f.w * f.h, f.w, f.h, work.data(), work.data() + f.w * f.h,
                landmarks ? landmarks : f.face.landmarks, f.eyeDistance());
    return out;
}

// Pixels of row y brighter than halfway between background and skin.
int SkinWidth(const std::vector<unsigned char>& d, int w, int y) {
    // Counts across the whole row, not one connected run, so dark features inside the face reduce
    // the number. It is meant for comparing the same row of two frames.
    int n = 0;
    for (int x = 0; x < w; ++x) n += d[y * w + x] > 120;
    return n;
}

TEST(Reshape, LevelZeroAndGuardsLeaveTheFrameBitIdentical) {
    Frame f(320, 320, 160, 150, 160);
    // Any ordered comparison with NaN is false, so a NaN level can slip through a range check
    // written as a rejection; these calls pin that it leaves the frame alone.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(Slim(f, 0.f), f.data);
    EXPECT_EQ(Jaw(f, 0.f), f.data);
    EXPECT_EQ(Slim(f, nan), f.data);
    EXPECT_EQ(Jaw(f, nan), f.data);
    // A fold: the orientation check refuses the move.
    EXPECT_EQ(Slim(f, 60.f), f.data);
    EXPECT_EQ(Jaw(f, -60.f), f.data);  // the chin pulled up through the mouth
    Pt bad[51];
    std::copy(f.face.landmarks, f.face.landmarks + 51, bad);
    // One bad coordinate, at the chin, must stop the whole stage. Both meshes use this point.
    bad[44].x = nan;
    EXPECT_EQ(Slim(f, 1.f, bad), f.data);
    EXPECT_EQ(Jaw(f, 1.f, bad), f.data);
    // The face 3 px from the border: leftmost landmark (jaw pair 47) for slimming, lowest (the
    // chin, 44) for the jaw. Each stage leaves the face alone.
    std::copy(f.face.landmarks, f.face.landmarks + 51, bad);
    float minX = 1e9f, maxY = 0;
    // Finds the leftmost and lowest landmark, the two extremes that the shifts below place 3 px
    // from a border.
    for (const Pt& p : bad) minX = std::min(minX, p.x), maxY = std::max(maxY, p.y);
    // Moves all landmarks by the same amount, so the face keeps its shape and eye distance and
    // only its nearness to the border can cause the refusal. The pixels are not moved.
    for (Pt& p : bad) p.x += 3 - minX;
    EXPECT_EQ(Slim(f, 1.f, bad), f.data);
    std::copy(f.face.landmarks, f.face.landmarks + 51, bad);
    // The landmarks were restored just above, so this shift is vertical only and puts the lowest
    // one at y = 317.
    for (Pt& p : bad) p.y += (f.h - 3) - maxY;
    EXPECT_EQ(Jaw(f, 1.f, bad), f.data);
}

TEST(Reshape, FoldingLevelsAreDetectedInTheMesh) {
    Frame f(320, 320, 160, 150, 160);
    CSlimFace s;
    Pt src[CSlimFace::kMeshPoints], dst[CSlimFace::kMeshPoints];
    CSlimFace::BuildMesh(f.face.landmarks, f.w, f.h, f.eyeDistance(), src);
    // dst begins equal to src, so a point the call does not move compares equal afterwards. It is
    // reset before each call to keep the runs independent.
    std::copy(src, src + CSlimFace::kMeshPoints, dst);
    // A return of 0 means the move was refused and 1 means it was applied; the jaw counterpart
    // reports the same through a bool.
    EXPECT_EQ(s.AdjustPointsForSlim(src, dst, f.w, f.h, 60.f, f.eyeDistance()), 0);
    std::copy(src, src + CSlimFace::kMeshPoints, dst);
    EXPECT_EQ(s.AdjustPointsForSlim(src, dst, f.w, f.h, 1.f, f.eyeDistance()), 1);
    // Pair (42, 43) has no strength and never moves; the others do.
    EXPECT_EQ(dst[42].x, src[42].x);
    EXPECT_EQ(dst[42].y, src[42].y);
    EXPECT_EQ(dst[43].x, src[43].x);
    EXPECT_EQ(dst[43].y, src[43].y);
    EXPECT_NE(dst[45].x, src[45].x);
    EXPECT_GT(dst[45].x, src[45].x);  // left jaw point moves right (inward)
    // The mirrored partner moves left, so the two sides close in on each other.
    EXPECT_LT(dst[46].x, src[46].x);

    CAdjustJaw_5Pts j;
    Pt js[CAdjustJaw_5Pts::kMeshPoints], jd[CAdjustJaw_5Pts::kMeshPoints];
    // Builds the jaw mesh by hand: the 51 landmarks, then four midpoints at 51 to 54 that join the
    // chin to 49 and 50, and 45 and 46 to the same two points.
    std::copy(f.face.landmarks, f.face.landmarks + 51, js);
    js[51] = {(js[44].x + js[49].x) / 2, (js[44].y + js[49].y) / 2};
    js[52] = {(js[44].x + js[50].x) / 2, (js[44].y + js[50].y) / 2};
    js[53] = {(js[45].x + js[49].x) / 2, (js[45].y + js[49].y) / 2};
    js[54] = {(js[46].x + js[50].x) / 2, (js[46].y + js[50].y) / 2};
    std::copy(js, js + 55, jd);
    // The checks below read jd, so a refusal ends the test here.
    ASSERT_TRUE(j.AdjustPointsForPullJaw(js, jd, f.w, f.h, 1.f, f.eyeDistance()));
    // Points 45 and 46 are the fixed ends of the jaw warp: at level 1 the chin moves and they must
    // not.
    EXPECT_EQ(jd[45].x, js[45].x);
    EXPECT_EQ(jd[45].y, js[45].y);
    EXPECT_EQ(jd[46].x, js[46].x);
    EXPECT_EQ(jd[46].y, js[46].y);
    EXPECT_GT(jd[44].y, js[44].y);  // the chin moves down, away from the nose
    std::copy(js, js + 55, jd);
    EXPECT_FALSE(j.AdjustPointsForPullJaw(js, jd, f.w, f.h, -60.f, f.eyeDistance()));
}

TEST(Reshape, FactorsOfTheWrongLengthOrRangeAreRefused) {
    CSlimFace s;
    const float seven[7] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    EXPECT_EQ(s.SetSlimFaceFactor(seven, 7), 0);
    // A wrong count is refused before anything is stored, so the first factor still has its
    // initial 1.
    EXPECT_EQ(s.factors()[0], 1.f);
    const float bad[8] = {0.5f, 0.25f, 1.5f, 0, 0, 0, 0, 0};
    // Values are checked and stored one by one from the front. 0.5 and 0.25 go in, 1.5 stops the
    // call, and the earlier entries are not rolled back, so a caller that gets 0 may hold a mixed
    // set.
    EXPECT_EQ(s.SetSlimFaceFactor(bad, 8), 0);
    EXPECT_EQ(s.factors()[1], 0.25f);  // stored before the bad value
    EXPECT_EQ(s.factors()[2], 1.f);
    const float nanf[8] = {std::numeric_limits<float>::quiet_NaN(), 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(s.SetSlimFaceFactor(nanf, 8), 0);
    // Includes both 0 and 1, so the ends of the range count as valid.
    const float ok[8] = {0, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 1};
    EXPECT_EQ(s.SetSlimFaceFactor(ok, 8), 1);
    CAdjustJaw_5Pts j;
    // Slimming takes 8 factors and the jaw takes 9, so a set sized for one is refused by the
    // other.
    const float eight[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(j.SetAdjustFactor(eight, 8), 0);
    const float nine[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(j.SetAdjustFactor(nine, 9), 1);
    EXPECT_EQ(j.SetAdjustFactor(nullptr, 9), 0);
}

TEST(Reshape, SlimmingNarrowsAndJawLengthens) {
    Frame f(320, 320, 160, 140, 160);
    // The row midway between jaw points 45 and 46, which slimming moves inward, so the narrowing
    // should show clearly there.
    const int row = static_cast<int>((f.face.landmarks[45].y + f.face.landmarks[46].y) / 2);
    const auto slim = Slim(f, 1.f);
    // The strict comparison asks for at least 5 fewer skin pixels, enough that a change of a pixel
    // or two in edge blending cannot satisfy it.
    EXPECT_LT(SkinWidth(slim, f.w, row), SkinWidth(f.data, f.w, row) - 4);
    // Rows above the jaw warp (the brows) are untouched.
    for (int y = 0; y < static_cast<int>(f.face.landmarks[2].y); ++y)
        for (int x = 0; x < f.w; ++x) ASSERT_EQ(slim[y * f.w + x], f.data[y * f.w + x]) << x << "," << y;

    // Returns the last row in the chin's column that is brighter than the skin threshold, or 0 if
    // there is none. The column comes from the unwarped landmark, so all three frames are measured
    // at the same x.
    auto lowestSkin = [&](const std::vector<unsigned char>& d) {
        const int x = static_cast<int>(f.face.landmarks[44].x);
        int low = 0;
        for (int y = 0; y < f.h; ++y)
            if (d[y * f.w + x] > 120) low = y;
        return low;
    };
    const auto longer = Jaw(f, 1.f);
    // Rows grow downward, so a longer chin gives a larger number; at least 3 rows are required
    // here, and likewise upward for the negative level.
    EXPECT_GT(lowestSkin(longer), lowestSkin(f.data) + 2);
    const auto shorter = Jaw(f, -1.f);
    EXPECT_LT(lowestSkin(shorter), lowestSkin(f.data) - 2);
}

TEST(Reshape, FacesAtOrPastTheBorderStayInBounds) {
    // Half outside on the left and bottom; wholly outside; a tiny face (eye distance below 1).
    const struct {
        float cx, cy, width;
    } cases[] = {{10, 150, 160}, {160, 300, 160}, {-400, -400, 160}, {160, 150, 2}};
    for (const auto& c : cases) {
        Frame f(320, 320, c.cx, c.cy, c.width);
        // Covers both directions and a level three times the ordinary full strength, so points
        // that already lie outside are pushed further.
        for (float level : {1.f, -1.f, 3.f}) {
            const auto s = Slim(f, level);
            const auto j = Jaw(f, level);
            // The chroma plane past the frame is untouched by construction (ASan checks the rest).
            EXPECT_EQ(s.size(), f.data.size());
            EXPECT_EQ(j.size(), f.data.size());
        }
    }
}

TEST(Reshape, MeshTrianglesReproduceASmoothFrame) {
    // Warping every mesh triangle onto itself on a smooth frame changes no pixel by more than 1.
    Frame f(320, 320, 160, 140, 160);
    std::vector<unsigned char> smooth(f.data.size());
    // The ramp is gentle, one step per 6 px across and per 3 px down, with a top value of 40 + 957
    // / 6 = 199. A resampling error of a fraction of a pixel therefore stays within the allowed
    // difference of 1.
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) smooth[y * f.w + x] = static_cast<unsigned char>(40 + (x + 2 * y) / 6);
    // Flat chroma: interpolating between equal samples should give the same value back.
    for (size_t i = f.w * f.h; i < smooth.size(); ++i) smooth[i] = 128;
    Pt mesh[CSlimFace::kMeshPoints];
    CSlimFace::BuildMesh(f.face.landmarks, f.w, f.h, f.eyeDistance(), mesh);
    CFaceSlimWarp warp;
    warp.Initialize(f.w, f.h);
    // Starts as the smooth frame, so pixels outside every triangle differ by 0 and only warped
    // ones can fail the final check.
    auto out = smooth;
    for (const auto& t : CSlimFace::kTriangleTable)
        warp.WarpOneTriangleYuv(smooth.data(), smooth.data() + f.w * f.h, f.w, f.h, out.data(),
                                out.data() + f.w * f.h, f.w, f.h, mesh[t[0]], mesh[t[1]], mesh[t[2]], mesh[t[0]],
                                mesh[t[1]], mesh[t[2]]);
    // Triangles that use 51 to 54 are skipped, because those midpoints are not among the 51
    // landmarks and indexing them would read past the array.
    for (const auto& t : CAdjustJaw_5Pts::INDEX_TRIANGLE_ARR)
        if (t[0] < 51 && t[1] < 51 && t[2] < 51)
            warp.WarpOneTriangleYuv(smooth.data(), smooth.data() + f.w * f.h, f.w, f.h, out.data(),
                                    out.data() + f.w * f.h, f.w, f.h, f.face.landmarks[t[0]],
                                    f.face.landmarks[t[1]], f.face.landmarks[t[2]], f.face.landmarks[t[0]],
                                    f.face.landmarks[t[1]], f.face.landmarks[t[2]]);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_LE(std::abs(out[i] - smooth[i]), 1) << i;
}

// Same pattern as Slim, except that DoEnlargeEyes takes each frame as a single pointer and also
// the landmark count.
std::vector<unsigned char> Eyes(Frame& f, float level, const Pt* landmarks = nullptr) {
    CEnlargeEyes e;
    e.Initialize(f.w, f.h);
    e.RefreshParameter(true, level);
    const auto work = f.data;
    auto out = f.data;
    e.DoEnlargeEyes(work.data(), f.w, f.h, out.data(), f.w, f.h, landmarks ? landmarks : f.face.landmarks, 51,
                    f.eyeDistance());
    return out;
}

TEST(EnlargeEyes, WidensTheEyeAndKeepsEverythingOutsideTheOuterEllipse) {
    Frame f(320, 320, 160, 150, 160);
    const auto out = Eyes(f, 1.f);
    const Pt* l = f.face.landmarks;
    int changedOutside = 0, darkBefore = 0, darkAfter = 0;
    for (int e = 0; e < 2; ++e) {
        // Corner landmarks are 6 and 7 for one eye, 14 and 15 for the other; their midpoint serves
        // as the eye centre.
        const Pt c0 = l[e ? 14 : 6], c1 = l[e ? 15 : 7];
        const float cx = (c0.x + c1.x) / 2, cy = (c0.y + c1.y) / 2;
        for (int y = int(cy) - 15; y <= int(cy) + 15; ++y)
            for (int x = int(cx) - 40; x <= int(cx) + 40; ++x) {
                // Luma below 80 counts as the dark part of the eye. The same window is used before
                // and after, so growth in the count means the dark area spread.
                darkBefore += f.data[y * f.w + x] < 80;
                darkAfter += out[y * f.w + x] < 80;
            }
    }
    // Asks for more than a tenth extra: 200 dark pixels before need at least 221 after.
    EXPECT_GT(darkAfter, darkBefore + darkBefore / 10);
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) {
            bool inside = false;
            for (int e = 0; e < 2; ++e) {
                const Pt c0 = l[e ? 14 : 6], c1 = l[e ? 15 : 7], u0 = l[e ? 16 : 8], u1 = l[e ? 17 : 9];
                const float cx = (c0.x + c1.x) / 2, cy = (c0.y + c1.y) / 2;
                const float len = std::hypot(c1.x - c0.x, c1.y - c0.y);
                const float ux = (c1.x - c0.x) / len, uy = (c1.y - c0.y) / len;
                // Coordinates of the pixel along the corner-to-corner axis and at right angles to
                // it, so the test also fits a tilted eye. For a level eye ux = 1 and uy = 0,
                // leaving x - cx and y - cy.
                const float along = (x - cx) * ux + (y - cy) * uy, across = -(x - cx) * uy + (y - cy) * ux;
                // The half-axes are the full corner distance and one and a half times the lid
                // distance, each with a 1.5 px margin. Corners 40 apart and lids 16 apart give
                // 41.5 and 25.5.
                const float semiAlong = len + 1.5f, semiAcross = 3 * std::hypot(u1.x - u0.x, u1.y - u0.y) / 2 + 1.5f;
                inside |= along * along / (semiAlong * semiAlong) + across * across / (semiAcross * semiAcross) <= 1;
            }
            // Compares luma only. The pixel has to lie outside the ellipses of both eyes to count.
            if (!inside) changedOutside += out[y * f.w + x] != f.data[y * f.w + x];
        }
    EXPECT_EQ(changedOutside, 0);
}

TEST(EnlargeEyes, GuardsLeaveTheFrameBitIdentical) {
    Frame f(320, 320, 160, 150, 160);
    EXPECT_EQ(Eyes(f, 0.0005f), f.data);  // below 0.001: off
    EXPECT_EQ(Eyes(f, std::numeric_limits<float>::quiet_NaN()), f.data);
    EXPECT_EQ(Eyes(f, -3.f), f.data);
    Pt bad[51];
    std::copy(f.face.landmarks, f.face.landmarks + 51, bad);
    bad[9].y = std::numeric_limits<float>::infinity();
    EXPECT_EQ(Eyes(f, 1.f, bad), f.data);
    // An eye corner 3 px from the left border.
    std::copy(f.face.landmarks, f.face.landmarks + 51, bad);
    // Brings corner 6 to x = 3 by shifting the whole face, so the shape stays valid and just the
    // border distance is at fault.
    const float shift = 3 - bad[6].x;
    for (Pt& p : bad) p.x += shift;
    EXPECT_EQ(Eyes(f, 1.f, bad), f.data);
    // A face filling the frame.
    Frame big(200, 200, 100, 100, 190);
    EXPECT_EQ(Eyes(big, 1.f), big.data);
    CEnlargeEyes e;
    // No frame size is set here: RefreshParameter alone is enough to switch the stage on and fill
    // the table.
    e.RefreshParameter(true, 0.5f);
    EXPECT_TRUE(e.enabled());
    // The table maps 0..2048 onto itself with both ends fixed, while values between are raised. A
    // pixel at the centre or on the rim therefore maps to itself, and the effect fades without a
    // seam.
    EXPECT_EQ(e.powerTable()[2048], 2048);
    EXPECT_EQ(e.powerTable()[0], 0);
    EXPECT_LT(e.powerTable()[1024], 2048);
    EXPECT_GT(e.powerTable()[1024], 1024);  // (1/2)^0.125 x 2048 = 1878
}

TEST(EnlargeEyes, HugeLevelsAndFacesAtTheBorderStayInBounds) {
    for (float cx : {160.f, 40.f, 300.f}) {
        Frame f(320, 240, cx, 120, 200);
        // 1e30 is far beyond the range of an int, and converting such a float is undefined, so the
        // level or what is computed from it has to be limited first.
        for (float level : {3.f, 1e6f, 1e30f}) {
            const auto out = Eyes(f, level);
            EXPECT_EQ(out.size(), f.data.size());
        }
    }
}

TEST(EnlargeEyes, RadialLumaMagnificationStaysInsideTheEyeEllipse) {
    Frame f(320, 320, 160, 150, 200);
    CEnlargeEyes e;
    e.RefreshParameter(true, 1.f);
    const Pt* l = f.face.landmarks;
    const Pt eye[4] = {l[6], l[7], l[8], l[9]};
    auto out = f.data;
    // Called without Initialize: source and destination planes come with their own sizes in the
    // arguments.
    ASSERT_TRUE(e.EnlageEye(eye, 4, 1.f, f.data.data(), f.w, f.h, out.data(), f.w, f.h));
    const float cx = (l[6].x + l[7].x) / 2, cy = (l[6].y + l[7].y) / 2;
    // Half of the slightly lengthened corner distance plus one pixel: corners 42 apart give 42 *
    // 1.0476 / 2 + 1, about 23.
    const float halfLen = std::hypot(l[7].x - l[6].x, l[7].y - l[6].y) * 1.0476f / 2 + 1;
    int darkBefore = 0, darkAfter = 0, changedOutside = 0;
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) {
            const bool changed = out[y * f.w + x] != f.data[y * f.w + x];
            // Checks columns more than 2 px beyond that reach, over the full height. This takes in
            // the other eye, which was not passed and must stay as it was.
            if (std::fabs(x - cx) > halfLen + 2) changedOutside += changed;
            if (std::fabs(x - cx) <= halfLen && std::fabs(y - cy) <= 12) {
                darkBefore += f.data[y * f.w + x] < 80;
                darkAfter += out[y * f.w + x] < 80;
            }
        }
    EXPECT_EQ(changedOutside, 0);
    EXPECT_GT(darkAfter, darkBefore);
    // An eye reaching past the border (clamped onto it): unchanged.
    const Pt edge[4] = {{-2, 50}, {30, 50}, {15, 45}, {15, 55}};
    auto same = f.data;
    // The refusal must come before any write, which the comparison with the original frame
    // confirms.
    EXPECT_FALSE(e.EnlageEye(edge, 4, 1.f, f.data.data(), f.w, f.h, same.data(), f.w, f.h));
    EXPECT_EQ(same, f.data);
    // A smaller source plane than the destination: samples outside it are skipped (ASan checks).
    EXPECT_TRUE(e.EnlageEye(eye, 4, 1.f, f.data.data(), 40, 40, out.data(), f.w, f.h));
}

TEST(EnlargeEyes, SlimFaceEyePointsReplaceEightPointsOfEachMesh) {
    SlimForEnlargeEye slim;
    slim.tag = 77;
    // Eight different points with x and y changing at different rates, so a swapped index or
    // coordinate gives a visible mismatch.
    for (int i = 0; i < 8; ++i) slim.points[i] = Pt{10.f * i + 1.f, -3.f * i};
    Pt mesh1[44], mesh2[44];
    // Marks each point with its mesh (x = -1 or -2) and its index (y), so the last loop can tell
    // an untouched point from one overwritten or moved from elsewhere.
    for (int i = 0; i < 44; ++i) mesh1[i] = Pt{-1.f, float(i)}, mesh2[i] = Pt{-2.f, float(i)};
    ASSERT_TRUE(CEnlargeEyes::AdjustEnlargeEyeFromSlimFace(mesh1, mesh2, &slim));
    // q = (1, 0) (11, -3) (21, -6) (31, -9) (41, -12) (51, -15) (61, -18) (71, -21);
    // mid(q2, q3) = (26, -7.5), mid(q0, q1) = (6, -1.5).
    const struct {
        int index;
        Pt first, second;
    } expected[] = {
        {17, {21, -6}, {61, -18}},   {18, {26, -7.5f}, {26, -7.5f}}, {19, {6, -1.5f}, {6, -1.5f}},
        {20, {1, 0}, {41, -12}},     {38, {26, -7.5f}, {26, -7.5f}}, {39, {31, -9}, {71, -21}},
        {40, {11, -3}, {51, -15}},   {41, {6, -1.5f}, {6, -1.5f}},
    };
    // Slots 17, 20, 39 and 40 take one of q0 to q3 in the first mesh and the point four places
    // later in the second. The other four slots hold midpoints made from q0 to q3 and are equal in
    // both. The values are multiples of one half, exact in float, so plain equality works.
    for (const auto& e : expected) {
        EXPECT_EQ(mesh1[e.index].x, e.first.x) << e.index;
        EXPECT_EQ(mesh1[e.index].y, e.first.y) << e.index;
        EXPECT_EQ(mesh2[e.index].x, e.second.x) << e.index;
        EXPECT_EQ(mesh2[e.index].y, e.second.y) << e.index;
    }
    // Every other point stays.
    for (int i = 0; i < 44; ++i) {
        if ((i >= 17 && i <= 20) || (i >= 38 && i <= 41)) continue;
        EXPECT_TRUE(mesh1[i].x == -1.f && mesh1[i].y == float(i) && mesh2[i].x == -2.f && mesh2[i].y == float(i)) << i;
    }
    // A null mesh or null source gives false.
    EXPECT_FALSE(CEnlargeEyes::AdjustEnlargeEyeFromSlimFace(mesh1, nullptr, &slim));
    EXPECT_FALSE(CEnlargeEyes::AdjustEnlargeEyeFromSlimFace(mesh1, mesh2, nullptr));
}

}  // namespace reshape_tests
}  // namespace
