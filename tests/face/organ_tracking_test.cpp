// The organ tracker: its mean shapes, chain evening-out, polygon fill, template tracking and
// iris fit, start and follow on a drawn face with a synthetic model (zero organ rows), the
// regression's layout and clamp with hand-made rows, and organ records through the organ
// interface and face location.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "face/FaceLocation.h"
#include "face/FaceOrganTracking.h"
#include "face/FaceReferenceShape.h"
#include "support/FaceFixtures.h"
#include "support/FaceModelWriter.h"
#include "support/OrganFace.h"

namespace {
namespace organ_tracking_tests {

using namespace mivora::test::face;
using zelko_face_library::kReferenceShape64;
namespace zfl = zelko_face_library;

constexpr int W = 320, H = 240;
constexpr int kPatch = 192;

// Point groups that the follow step holds still.
bool Held(int i) { return i < 16 || (i >= 32 && i < 48) || i >= 64; }

struct Tracker {
    Model model;
    CZelko_FL51PT_HogFeatureCls hog{kPatch, kPatch, 64, 2, 4};
    CFaceOrganTrackingCls t;
    explicit Tracker(const FaceModelContents& c = ZeroWeightContents()) : model(MakeModel(c)) {
        EXPECT_TRUE(t.InitModel(model.copy.data(), model.offsets, static_cast<int64_t>(model.bytes.size()) - 4, &hog, 64));
    }
};

struct Frame {
    std::vector<unsigned char> image;
    Point landmarks[51];
};

Frame MakeFrame(const OrganFaceOptions& o) {
    Frame f;
    f.image = DrawOrganFace(W, H, o);
    OrganFaceLandmarks(o, f.landmarks);
    return f;
}

// Patch coordinates of the tracker's last frame to image coordinates.
Point ToImage(const CFaceOrganTrackingCls& t, Point p) {
    float a, b, tx, ty;
    t.similarity(a, b, tx, ty);
    return {a * p.x - b * p.y + tx, b * p.x + a * p.y + ty};
}

// ---------- constant shapes and helpers ----------

TEST(OrganShapes, AlignmentPointsSitOnTheirLandmarksAndIrisRingsStartAtAngleZero) {
    const int points[4] = {32, 32, 34, 24};
    for (int k = 0; k < 4; ++k) {
        const zfl::OrganShapeTable& t = zfl::OrganMeanShape(k);
        ASSERT_EQ(t.points, points[k]);
        for (int j = 0; j < t.alignCount; ++j) {
            const Point m = t.mean[t.alignPoint[j]], l = kReferenceShape64[t.firstLandmark + j];
            EXPECT_EQ(m.x, l.x) << "organ " << k << " pair " << j;
            EXPECT_EQ(m.y, l.y) << "organ " << k << " pair " << j;
        }
        for (int i = 0; i < t.points; ++i) ASSERT_TRUE(std::isfinite(t.mean[i].x) && std::isfinite(t.mean[i].y));
    }
    // Lids run from corner 0 to corner 1 without doubling back; the ring is centred in the eye.
    for (int e = 0; e < 2; ++e) {
        const Point* s = zfl::OrganMeanShape(e).mean;
        const int upper[9] = {0, 2, 3, 4, 5, 6, 7, 8, 1}, lower[9] = {0, 9, 10, 11, 12, 13, 14, 15, 1};
        for (int i = 0; i + 1 < 9; ++i) {
            EXPECT_LT(s[upper[i]].x, s[upper[i + 1]].x) << "eye " << e;
            EXPECT_LT(s[lower[i]].x, s[lower[i + 1]].x) << "eye " << e;
        }
        for (int i = 2; i <= 8; ++i) EXPECT_LT(s[i].y, s[7 + i].y) << "upper lid above lower, eye " << e;
        float cx = 0, cy = 0;
        for (int k = 16; k < 32; ++k) cx += s[k].x / 16, cy += s[k].y / 16;
        EXPECT_GT(s[16].x, cx);
        EXPECT_NEAR(s[16].y, cy, 1e-4f);
        EXPECT_GT(cx, s[0].x);
        EXPECT_LT(cx, s[1].x);
    }
}

TEST(OrganHelpers, ChainsEvenOutByArcLengthAndShortOrEmptyChainsStay) {
    Point p[6] = {{0, 0}, {1, 0}, {2, 0}, {7, 0}, {8, 0}, {5, 5}};
    const int chain[5] = {0, 1, 2, 3, 4};
    CFaceOrganTrackingCls::SeperateRefineLinePt(p, chain, 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_FLOAT_EQ(p[i].x, 2.0f * i) << i;
        EXPECT_FLOAT_EQ(p[i].y, 0.0f) << i;
    }
    EXPECT_EQ(p[5].x, 5.0f);  // not in the chain

    // An L-shaped chain of segments 1, 4, 1, 4: interior points at arc lengths 2.5, 5, 7.5.
    Point el[5] = {{0, 0}, {1, 0}, {5, 0}, {5, 1}, {5, 5}};
    const int ec[5] = {0, 1, 2, 3, 4};
    CFaceOrganTrackingCls::SeperateRefineLinePt(el, ec, 5);
    EXPECT_FLOAT_EQ(el[1].x, 2.5f);
    EXPECT_FLOAT_EQ(el[1].y, 0.0f);
    EXPECT_FLOAT_EQ(el[2].x, 5.0f);
    EXPECT_FLOAT_EQ(el[2].y, 0.0f);
    EXPECT_FLOAT_EQ(el[3].x, 5.0f);
    EXPECT_FLOAT_EQ(el[3].y, 2.5f);
    EXPECT_FLOAT_EQ(el[4].y, 5.0f);

    // Two points, a zero-length chain and a chain through NaN stay as they were.
    Point two[2] = {{0, 0}, {9, 3}};
    const int tc[2] = {0, 1};
    CFaceOrganTrackingCls::SeperateRefineLinePt(two, tc, 2);
    EXPECT_EQ(two[1].x, 9.0f);
    Point same[3] = {{4, 4}, {4, 4}, {4, 4}};
    const int sc[3] = {0, 1, 2};
    CFaceOrganTrackingCls::SeperateRefineLinePt(same, sc, 3);
    EXPECT_EQ(same[1].x, 4.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Point bad[3] = {{0, 0}, {nan, 1}, {4, 0}};
    CFaceOrganTrackingCls::SeperateRefineLinePt(bad, sc, 3);
    EXPECT_EQ(bad[2].x, 4.0f);
}

TEST(OrganHelpers, SmoothWeightsFollowTheirRamps) {
    struct Case {
        Point a, b;
        float wx, wy;
    };
    for (const Case c : {Case{{0, 0}, {0, 0}, 0, 0}, Case{{0.2f, 0}, {0, 0}, 0, 0}, Case{{0.5f, 0.125f}, {0, 0}, 0, 0.5f},
                         Case{{2.5f, 0}, {0, 0}, 0.5f, 1}, Case{{0, -3}, {0, 1}, 1, 1}, Case{{1, 1}, {0, 0}, 1.0f / 3.0f, 1}}) {
        float wx, wy;
        CFaceOrganTrackingCls::GetSmoothWeight(c.a, c.b, wx, wy);
        EXPECT_NEAR(wx, c.wx, 1e-6f) << c.a.x << "," << c.a.y;
        EXPECT_NEAR(wy, c.wy, 1e-6f) << c.a.x << "," << c.a.y;
    }
}

// Pixels of a filled polygon against an independent even-odd test at pixel centres: the fill
// covers every centre strictly inside and stays within one pixel of the outline.
TEST(OrganHelpers, PolygonFillCoversTheInsideClipsToTheImageAndRefusesDegenerateInput) {
    auto insideEvenOdd = [](const std::vector<Point>& poly, float x, float y) {
        bool in = false;
        for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
            if ((poly[i].y > y) != (poly[j].y > y) &&
                x < (poly[j].x - poly[i].x) * (y - poly[i].y) / (poly[j].y - poly[i].y) + poly[i].x)
                in = !in;
        }
        return in;
    };
    const int w = 40, h = 30;
    const std::vector<std::vector<Point>> polys = {
        {{5, 5}, {20, 5}, {20, 15}, {5, 15}},                      // rectangle with horizontal edges
        {{20, 2}, {30, 12}, {20, 22}, {10, 12}},                   // diamond: pass-through vertices
        {{3, 3}, {25, 10}, {8, 25}},                               // triangle: turning vertices
        {{4.4f, 6.6f}, {14, 2}, {22.3f, 9}, {17, 18.2f}, {14, 11}, {6, 20}},  // concave
        {{-10, -5}, {50, 10}, {10, 45}},                           // beyond the image
    };
    for (size_t k = 0; k < polys.size(); ++k) {
        std::vector<unsigned char> mask(w * h, 0);
        CFaceOrganTrackingCls::PolygonFillEyeMouth(polys[k].data(), static_cast<int>(polys[k].size()), mask.data(), w, h, 7);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const bool deep = insideEvenOdd(polys[k], x, y) && insideEvenOdd(polys[k], x - 1, y) &&
                                  insideEvenOdd(polys[k], x + 1, y) && insideEvenOdd(polys[k], x, y - 1) &&
                                  insideEvenOdd(polys[k], x, y + 1);
                bool near = false;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) near = near || insideEvenOdd(polys[k], x + dx, y + dy);
                const unsigned char v = mask[y * w + x];
                ASSERT_TRUE(v == 0 || v == 7);
                if (deep) {
                    EXPECT_EQ(v, 7) << "polygon " << k << " at " << x << "," << y;
                }
                if (!near) {
                    EXPECT_EQ(v, 0) << "polygon " << k << " at " << x << "," << y;
                }
            }
        }
    }
    // The rectangle exactly: columns 5..20 and rows 5..15 inclusive.
    std::vector<unsigned char> mask(w * h, 0);
    CFaceOrganTrackingCls::PolygonFillEyeMouth(polys[0].data(), 4, mask.data(), w, h, 1);
    int count = 0;
    for (unsigned char v : mask) count += v;
    EXPECT_EQ(count, 16 * 11);
    // Two vertices, or a non-finite one, fill nothing.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Point bad[3] = {{1, 1}, {nan, 5}, {9, 9}};
    std::vector<unsigned char> none(w * h, 0);
    CFaceOrganTrackingCls::PolygonFillEyeMouth(polys[0].data(), 2, none.data(), w, h, 1);
    CFaceOrganTrackingCls::PolygonFillEyeMouth(bad, 3, none.data(), w, h, 1);
    EXPECT_EQ(std::count(none.begin(), none.end(), 0), w * h);

    int l, t, r, b;
    ASSERT_TRUE(CFaceOrganTrackingCls::LookForRectEyeMouth(polys[3].data(), 6, l, t, r, b));
    EXPECT_EQ(l, 4);
    EXPECT_EQ(t, 2);
    EXPECT_EQ(r, 22);
    EXPECT_EQ(b, 20);
    EXPECT_FALSE(CFaceOrganTrackingCls::LookForRectEyeMouth(bad, 3, l, t, r, b));
}

TEST(OrganHelpers, ReservedContourSearchChangesNothingAndReturnsZeroOrTheBadCount) {
    std::vector<unsigned char> gray(32 * 32, 90);
    Point pts[4] = {{1.5f, 2.5f}, {10, 3}, {7, 9}, {3, 8}};
    const Point before[4] = {pts[0], pts[1], pts[2], pts[3]};
    const struct {
        int count, result;
    } cases[] = {{4, 0}, {1, 0}, {0, 0}, {-3, -3}};
    for (const auto& c : cases) {
        EXPECT_EQ(CFaceOrganTrackingCls::AccurateLocateEyeMouthContour(gray.data(), 32, 32, pts, c.count), c.result)
            << c.count;
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(pts[i].x == before[i].x && pts[i].y == before[i].y);
    }
    EXPECT_EQ(CFaceOrganTrackingCls::AccurateLocateEyeMouthContour(nullptr, 0, 0, nullptr, 2), 0);
}

// ---------- template tracking ----------

std::vector<unsigned char> SmoothTexture(float ox, float oy) {
    std::vector<unsigned char> img(kPatch * kPatch);
    for (int y = 0; y < kPatch; ++y)
        for (int x = 0; x < kPatch; ++x) {
            const float u = x - ox, v = y - oy;
            img[y * kPatch + x] = static_cast<unsigned char>(
                128 + 50 * std::sin(u * 0.31f) * std::cos(v * 0.23f) + 30 * std::sin((u - 0.7f * v) * 0.17f) + 0.5f);
        }
    return img;
}

TEST(OrganTemplateTracking, RecoversASubPixelShiftAndLeavesFlatWindowsAlone) {
    CZelko_FL51PT_HogFeatureCls hog(kPatch, kPatch, 64, 2, 4);
    const std::vector<unsigned char> before = SmoothTexture(0, 0);
    hog.SetSourceImage(before.data(), kPatch, kPatch);
    short tpl[256], gx[256], gy[256];
    float G[4];
    struct Case {
        float sx, sy;
    };
    for (const Case c : {Case{1.5f, -1.0f}, Case{-0.6f, 0.4f}, Case{0, 0}, Case{2.5f, 2.0f}}) {
        for (const Point p : {Point{96, 96}, Point{40.5f, 150.25f}}) {
            hog.SetSourceImage(before.data(), kPatch, kPatch);
            zfl::Zelko_FL51PT_GetPointGrayMatchData(before.data(), p, hog.sobelX(), hog.sobelY(), tpl, gx, gy, G, 16, 256, kPatch, kPatch);
            const std::vector<unsigned char> after = SmoothTexture(c.sx, c.sy);  // content moved by (sx, sy)
            float dx = 9, dy = 9;
            zfl::Zelko_FL51PT_GetOneNewTrackingPoint(after.data(), p, dx, dy, 16, 256, 2, kPatch, kPatch, tpl, gx, gy, G);
            // new = start - displacement lands on the moved content.
            EXPECT_NEAR(p.x - dx, p.x + c.sx, 0.15f) << c.sx << "," << c.sy;
            EXPECT_NEAR(p.y - dy, p.y + c.sy, 0.15f) << c.sx << "," << c.sy;
        }
    }
    // A flat image stores no matrix: no move, whatever the new image holds.
    const std::vector<unsigned char> flat(kPatch * kPatch, 100);
    hog.SetSourceImage(flat.data(), kPatch, kPatch);
    zfl::Zelko_FL51PT_GetPointGrayMatchData(flat.data(), {96, 96}, hog.sobelX(), hog.sobelY(), tpl, gx, gy, G, 16, 256, kPatch, kPatch);
    float dx = 9, dy = 9;
    zfl::Zelko_FL51PT_GetOneNewTrackingPoint(before.data(), {96, 96}, dx, dy, 16, 256, 1, kPatch, kPatch, tpl, gx, gy, G);
    EXPECT_EQ(dx, 0.0f);
    EXPECT_EQ(dy, 0.0f);
    // Points at and beyond the border read inside the image (ASan), non-finite ones do nothing.
    hog.SetSourceImage(before.data(), kPatch, kPatch);
    for (const Point p : {Point{0, 0}, Point{191, 191}, Point{-1e9f, 5e8f}, Point{std::nanf(""), 3}}) {
        zfl::Zelko_FL51PT_GetPointGrayMatchData(before.data(), p, hog.sobelX(), hog.sobelY(), tpl, gx, gy, G, 16, 256, kPatch, kPatch);
        zfl::Zelko_FL51PT_GetOneNewTrackingPoint(before.data(), p, dx, dy, 16, 256, 1, kPatch, kPatch, tpl, gx, gy, G);
        EXPECT_TRUE(std::isfinite(dx) && std::isfinite(dy));
    }
}

// ---------- iris fit ----------

// A patch with a dark disc on white inside an eye outline, and the eye's 32 points around it.
struct IrisPatch {
    std::vector<unsigned char> image;
    Point eye[32];
};

IrisPatch MakeIrisPatch(Point disc, float discRadius, Point prior, float priorRadius, bool flat) {
    IrisPatch p;
    p.image.assign(kPatch * kPatch, 120);
    for (int y = 0; y < kPatch; ++y)
        for (int x = 0; x < kPatch; ++x) {
            if (flat) continue;
            float sum = 0;
            for (int k = 0; k < 4; ++k) {
                const float px = x + 0.25f + 0.5f * (k & 1), py = y + 0.25f + 0.5f * (k >> 1);
                const float du = (px - 96) / 26, dv = (py - 96) / 11;
                float v = 120;
                if (du * du + dv * dv < 1) v = std::hypot(px - disc.x, py - disc.y) < discRadius ? 40 : 230;
                sum += v;
            }
            p.image[y * kPatch + x] = static_cast<unsigned char>(sum / 4);
        }
    // Corners and lids on the outline, 1 px outside it.
    p.eye[0] = {69, 96}, p.eye[1] = {123, 96};
    for (int i = 0; i < 7; ++i) {
        const float t = (i + 1) / 8.0f, x = 69 + 54 * t, h = 12.0f * std::sqrt(std::max(0.0f, 1 - std::pow((x - 96) / 27, 2.0f)));
        p.eye[2 + i] = {x, 96 - h};
        p.eye[9 + i] = {x, 96 + h};
    }
    for (int k = 0; k < 16; ++k) {
        const double phi = k * 22.5 * 3.14159265 / 180;
        p.eye[16 + k] = {prior.x + priorRadius * static_cast<float>(std::cos(phi)), prior.y + priorRadius * static_cast<float>(std::sin(phi))};
    }
    return p;
}

TEST(OrganIris, CircleFitFindsTheDiscAndFallsBackToThePriorWithoutEdges) {
    CZelko_FL51PT_HogFeatureCls hog(kPatch, kPatch, 64, 2, 4);
    std::vector<unsigned char> mask(kPatch * kPatch);
    struct Case {
        Point disc;
        float radius;
        Point prior;
        float priorRadius;
    };
    for (const Case c : {Case{{96, 96}, 8, {96, 96}, 8}, Case{{97.5f, 95.5f}, 8, {96, 96}, 7}, Case{{95, 96.5f}, 7, {96, 96}, 8.5f}}) {
        const IrisPatch p = MakeIrisPatch(c.disc, c.radius, c.prior, c.priorRadius, false);
        hog.SetSourceImage(p.image.data(), kPatch, kPatch);
        const auto r = CFaceOrganTrackingCls::AccurateLocateIrisCircle(p.eye, hog.sobelX(), hog.sobelY(), mask.data());
        EXPECT_GE(r.count, 9);
        EXPECT_LE(r.count, 72);
        // One linearised step from the prior on whole-pixel edge points: near the disc, and
        // nearer than the prior was.
        EXPECT_NEAR(r.centre.x, c.disc.x, 0.75f) << c.disc.x;
        EXPECT_NEAR(r.centre.y, c.disc.y, 0.75f) << c.disc.y;
        EXPECT_NEAR(r.radius, c.radius, 0.8f) << c.radius;
        const float before = std::hypot(c.prior.x - c.disc.x, c.prior.y - c.disc.y);
        if (before > 0) {
            EXPECT_LT(std::hypot(r.centre.x - c.disc.x, r.centre.y - c.disc.y), before);
        }
    }
    // No edges: the prior circle, count 1.
    const IrisPatch flat = MakeIrisPatch({96, 96}, 8, {97, 95}, 6, true);
    hog.SetSourceImage(flat.image.data(), kPatch, kPatch);
    const auto r = CFaceOrganTrackingCls::AccurateLocateIrisCircle(flat.eye, hog.sobelX(), hog.sobelY(), mask.data());
    EXPECT_EQ(r.count, 1);
    EXPECT_NEAR(r.centre.x, 97.0f, 1e-4f);
    EXPECT_NEAR(r.centre.y, 95.0f, 1e-4f);
    EXPECT_NEAR(r.radius, 6.0f, 1e-4f);
    // The same disc seen through lids squeezed to one row: two angles at most fall inside, too
    // few edges, so the prior circle again.
    IrisPatch squint = MakeIrisPatch({97, 96}, 8, {96, 96}, 8, false);
    for (int i = 2; i <= 15; ++i) squint.eye[i].y = 96.0f;
    hog.SetSourceImage(squint.image.data(), kPatch, kPatch);
    const auto q = CFaceOrganTrackingCls::AccurateLocateIrisCircle(squint.eye, hog.sobelX(), hog.sobelY(), mask.data());
    EXPECT_EQ(q.count, 1);
    EXPECT_NEAR(q.centre.x, 96.0f, 1e-4f);
    EXPECT_NEAR(q.radius, 8.0f, 1e-4f);
    // A collapsed eye (every point on one spot) finds no edges and divides by nothing.
    Point dot[32];
    for (Point& q : dot) q = {50, 50};
    const auto d = CFaceOrganTrackingCls::AccurateLocateIrisCircle(dot, hog.sobelX(), hog.sobelY(), mask.data());
    EXPECT_EQ(d.count, 1);
    EXPECT_EQ(d.radius, 0.0f);
}

// ---------- start and follow ----------

TEST(OrganTracking, AStillFaceKeepsItsPointsAndIrisCentresExactlyForTenFrames) {
    Tracker tr;
    const Frame f = MakeFrame({});
    tr.t.CreateNewTrackOrgan(f.landmarks, 5, f.image.data(), W, H);
    ASSERT_TRUE(tr.t.active);
    EXPECT_EQ(tr.t.faceId, 5);
    Point start[122], iris[2];
    std::memcpy(start, tr.t.contour, sizeof start);
    std::memcpy(iris, tr.t.iris, sizeof iris);
    // The start sits on the face: eye corners on landmarks 6, 7, 14, 15 (chains keep their ends),
    // mouth corners on 28, 29, brow ends on 0, 1, 3, 4; the irises found near the drawn discs.
    const std::pair<int, int> onLandmark[] = {{0, 6}, {1, 7}, {32, 14}, {33, 15}, {64, 28}, {65, 29}, {98, 0}, {99, 1}, {110, 3}, {111, 4}};
    for (const auto& [point, landmark] : onLandmark) {
        EXPECT_NEAR(start[point].x, f.landmarks[landmark].x, 0.05f) << point;
        EXPECT_NEAR(start[point].y, f.landmarks[landmark].y, 0.05f) << point;
    }
    const OrganFaceOptions o;
    for (int e = 0; e < 2; ++e) {
        const Zelko_FL51PT_KEY_POINT_2D c = OrganFaceIrisCentre(o, e);
        const Point want = OrganFacePoint(o, c.x, c.y);
        EXPECT_NEAR(iris[e].x, want.x, 1.0f) << "eye " << e;
        EXPECT_NEAR(iris[e].y, want.y, 1.0f) << "eye " << e;
        EXPECT_GE(tr.t.irisEdgeCount(e), 9) << "eye " << e;
        // Point 16 of each ring lies right of its centre.
        EXPECT_GT(tr.t.contour[32 * e + 16].x, tr.t.iris[e].x);
    }
    EXPECT_NEAR(tr.t.irisRadius, o.irisRadius * o.side / 64.0f, 1.0f);

    for (int frame = 1; frame <= 10; ++frame) {
        tr.t.TrackOrganPoint(f.landmarks, f.image.data(), W, H);
        for (int i = 0; i < 122; ++i) {
            if (!Held(i)) continue;
            ASSERT_EQ(tr.t.contour[i].x, start[i].x) << "frame " << frame << " point " << i;
            ASSERT_EQ(tr.t.contour[i].y, start[i].y) << "frame " << frame << " point " << i;
        }
        for (int e = 0; e < 2; ++e) {
            ASSERT_EQ(tr.t.iris[e].x, iris[e].x) << "frame " << frame;
            ASSERT_EQ(tr.t.iris[e].y, iris[e].y) << "frame " << frame;
            EXPECT_GT(tr.t.contour[32 * e + 16].x, tr.t.iris[e].x);
            EXPECT_NEAR(tr.t.contour[32 * e + 16].y, tr.t.iris[e].y, 0.5f);
        }
    }
}

// A turned and scaled face (landmarks only, on a featureless frame): the start contours sit on
// the landmarks they are aligned to and the iris rings turn with the face.
TEST(OrganTracking, TurnedFacesStartOnTheirLandmarks) {
    OrganFaceOptions flat;
    flat.flat = true;
    const std::vector<unsigned char> image = DrawOrganFace(W, H, flat);
    for (const float degrees : {0.0f, 30.0f, -75.0f, 180.0f}) {
        const float c = std::cos(degrees * 3.14159265f / 180), s = std::sin(degrees * 3.14159265f / 180), k = 1.7f;
        Point lm[51];
        for (int i = 0; i < 51; ++i) {
            const float u = kReferenceShape64[i].x - 32, v = kReferenceShape64[i].y - 32;
            lm[i] = {160 + k * (c * u - s * v), 120 + k * (s * u + c * v)};
        }
        Tracker tr;
        tr.t.CreateNewTrackOrgan(lm, 1, image.data(), W, H);
        // Chain ends and the mouth's top middle (in no chain): the evening-out moves the others.
        const std::pair<int, int> pairs[] = {{0, 6}, {1, 7}, {32, 14}, {33, 15}, {64, 28}, {65, 29}, {68, 30}, {98, 0}, {99, 1}, {111, 4}};
        for (const auto& [point, landmark] : pairs) {
            EXPECT_NEAR(tr.t.contour[point].x, lm[landmark].x, 0.02f) << degrees << " point " << point;
            EXPECT_NEAR(tr.t.contour[point].y, lm[landmark].y, 0.02f) << degrees << " point " << point;
        }
        for (int e = 0; e < 2; ++e) {
            const Point d{tr.t.contour[32 * e + 16].x - tr.t.iris[e].x, tr.t.contour[32 * e + 16].y - tr.t.iris[e].y};
            const float len = std::hypot(d.x, d.y);
            ASSERT_GT(len, 1.0f);
            EXPECT_NEAR(d.x / len, c, 1e-3f) << degrees;
            EXPECT_NEAR(d.y / len, s, 1e-3f) << degrees;
        }
    }
}

TEST(OrganTracking, AFaceShiftedThreePixelsIsFollowedWithinOnePixel) {
    Tracker tr;
    OrganFaceOptions o;
    const Frame f0 = MakeFrame(o);
    tr.t.CreateNewTrackOrgan(f0.landmarks, 1, f0.image.data(), W, H);
    Point start[122], iris[2];
    std::memcpy(start, tr.t.contour, sizeof start);
    std::memcpy(iris, tr.t.iris, sizeof iris);
    struct Step {
        float dx, dy;
    };
    float totalX = 0, totalY = 0;
    for (const Step s : {Step{3, 0}, Step{0, 3}, Step{-3, -3}, Step{3, 3}}) {
        totalX += s.dx, totalY += s.dy;
        o.centreX = 160 + totalX, o.centreY = 120 + totalY;
        const Frame f = MakeFrame(o);
        tr.t.TrackOrganPoint(f.landmarks, f.image.data(), W, H);
        for (int i = 0; i < 122; ++i) {
            if (!Held(i)) continue;
            EXPECT_NEAR(tr.t.contour[i].x, start[i].x + totalX, 1.0f) << "point " << i << " after " << totalX << "," << totalY;
            EXPECT_NEAR(tr.t.contour[i].y, start[i].y + totalY, 1.0f) << "point " << i << " after " << totalX << "," << totalY;
        }
        for (int e = 0; e < 2; ++e) {
            EXPECT_NEAR(tr.t.iris[e].x, iris[e].x + totalX, 1.0f) << "eye " << e;
            EXPECT_NEAR(tr.t.iris[e].y, iris[e].y + totalY, 1.0f) << "eye " << e;
        }
    }
}

TEST(OrganTracking, IrisWeightAddsOneAnEyeWithoutEdgesAndStopsAt4096) {
    {
        // A featureless frame: both irises keep the prior circle and add 1 each.
        Tracker tr;
        OrganFaceOptions o;
        o.flat = true;
        const Frame f = MakeFrame(o);
        tr.t.CreateNewTrackOrgan(f.landmarks, 2, f.image.data(), W, H);
        EXPECT_EQ(tr.t.irisWeight(), 2);
        const float radius = tr.t.irisRadiusPatch();
        // The prior radius: the mean shape's ring placed in the patch (2 units a reference unit).
        const Point* eye = zfl::OrganMeanShape(0).mean;
        float cx = 0, cy = 0, r = 0;
        for (int k = 16; k < 32; ++k) cx += eye[k].x / 16, cy += eye[k].y / 16;
        for (int k = 16; k < 32; ++k) r += std::hypot(eye[k].x - cx, eye[k].y - cy) / 16;
        EXPECT_NEAR(radius, 2.0f * r, 1e-3f);
        const Point centre = ToImage(tr.t, {2 * cx + 32, 2 * cy + 32});
        EXPECT_NEAR(tr.t.iris[0].x, centre.x, 1e-3f);
        EXPECT_NEAR(tr.t.iris[0].y, centre.y, 1e-3f);
        for (int frame = 1; frame <= 3; ++frame) {
            tr.t.TrackOrganPoint(f.landmarks, f.image.data(), W, H);
            EXPECT_EQ(tr.t.irisWeight(), 2 + 2 * frame);
            EXPECT_EQ(tr.t.irisEdgeCount(0), 1);
            EXPECT_EQ(tr.t.irisEdgeCount(1), 1);
            EXPECT_NEAR(tr.t.irisRadiusPatch(), radius, 1e-4f);
        }
    }
    {
        // A drawn face: many edges a frame, the weight climbs and stops at 4096; the radius
        // settles on the drawn disc's (2 patch pixels a reference unit).
        Tracker tr;
        const OrganFaceOptions o;
        const Frame f = MakeFrame(o);
        tr.t.CreateNewTrackOrgan(f.landmarks, 3, f.image.data(), W, H);
        int previous = tr.t.irisWeight();
        EXPECT_GT(previous, 18);
        int frames = 0;
        while (tr.t.irisWeight() < 4096 && frames < 200) {
            tr.t.TrackOrganPoint(f.landmarks, f.image.data(), W, H);
            EXPECT_GE(tr.t.irisWeight(), previous);
            previous = tr.t.irisWeight();
            ++frames;
        }
        EXPECT_EQ(tr.t.irisWeight(), 4096);
        tr.t.TrackOrganPoint(f.landmarks, f.image.data(), W, H);
        EXPECT_EQ(tr.t.irisWeight(), 4096);
        EXPECT_NEAR(tr.t.irisRadiusPatch(), 2.0f * o.irisRadius, 0.8f);
        // A fresh start restarts the running weight.
        tr.t.CreateNewTrackOrgan(f.landmarks, 3, f.image.data(), W, H);
        EXPECT_LT(tr.t.irisWeight(), 200);
    }
}

// Hand-made rows on a featureless frame (every descriptor 0): the mean feature alone gives the
// feature vector, so one row value moves one point by a known amount.
TEST(OrganTracking, RegressionRowsMoveTheirPointByLevelAxisAndScaleAndClampAtEight) {
    struct Case {
        const char* name;
        int organ;      // 0 eye 1, 1 eye 2, 2 mouth, 3 brows
        int point;      // within the organ (a chain end or a point no chain moves)
        int row;        // value at one feature index
        int16_t mean;   // mean feature at that index (the feature is mean subtracted)
        float expected; // patch pixels moved in x at level 0 and in y at level 1
    };
    const int P[4] = {32, 32, 34, 24};
    const int offset[4] = {0, 32, 64, 98};
    for (const Case c : {Case{"eye 1, 2^-21", 0, 0, 4096, -1024, 2.0f}, Case{"eye 2, 2^-21", 1, 1, -4096, -1024, -2.0f},
                         Case{"mouth, 2^-20", 2, 4, 2048, -1024, 2.0f}, Case{"brows, 2^-19", 3, 13, 1024, -1024, 2.0f},
                         Case{"clamped at 8", 0, 1, 32767, -32767, 8.0f}, Case{"clamped at -8", 3, 0, -32768, -32767, -8.0f}}) {
        FaceModelContents contents = ZeroWeightContents();
        const int F = P[c.organ] * 64;
        std::vector<int16_t> mean(static_cast<size_t>(F), 0);
        std::vector<OrganRowEntry> rows;
        const bool wide = c.row == 32767 || c.row == -32768;
        for (int k = 0; k < F; ++k) {
            if (!wide && k != 77) continue;
            mean[k] = c.mean;
            rows.push_back({0, c.point, 0, k, static_cast<int16_t>(c.row)});  // level 0, x
            rows.push_back({1, c.point, 1, k, static_cast<int16_t>(c.row)});  // level 1, y
        }
        contents.blocks[7 + c.organ] = Int16Block(mean);
        contents.blocks[13 + c.organ] = OrganRowsBlock(P[c.organ], rows);
        Tracker moved(contents), still;
        OrganFaceOptions o;
        o.flat = true;
        const Frame f = MakeFrame(o);
        moved.t.CreateNewTrackOrgan(f.landmarks, 1, f.image.data(), W, H);
        still.t.CreateNewTrackOrgan(f.landmarks, 1, f.image.data(), W, H);
        const int i = offset[c.organ] + c.point;
        const Point a = moved.t.patchPoints()[i], b = still.t.patchPoints()[i];
        EXPECT_NEAR(a.x - b.x, c.expected, 1e-3f) << c.name;
        EXPECT_NEAR(a.y - b.y, c.expected, 1e-3f) << c.name;
        // In the image: the same move through the patch similarity.
        float sa, sb, stx, sty;
        moved.t.similarity(sa, sb, stx, sty);
        EXPECT_NEAR(moved.t.contour[i].x - still.t.contour[i].x, sa * c.expected - sb * c.expected, 2e-3f) << c.name;
        // Nothing of the other organs moved (the iris rings share one running radius, which an
        // eye's changed lids may change: they are left out).
        for (int k = 0; k < 122; ++k) {
            if ((k >= offset[c.organ] && k < offset[c.organ] + P[c.organ]) || (k % 32 >= 16 && k < 64)) continue;
            EXPECT_EQ(moved.t.patchPoints()[k].x, still.t.patchPoints()[k].x) << c.name << " point " << k;
        }
    }
}

TEST(OrganTracking, MouthShapeModelConstrainsAndAnEmptyOneLeavesTheMouthAsItIs) {
    OrganFaceOptions o;
    const Frame f = MakeFrame(o);
    Tracker plain;  // zero shape blocks: no constraint
    plain.t.CreateNewTrackOrgan(f.landmarks, 1, f.image.data(), W, H);
    // The mouth spreads over the drawn mouth, not onto one spot.
    float minX = 1e9, maxX = -1e9;
    for (int i = 64; i < 98; ++i) minX = std::min(minX, plain.t.contour[i].x), maxX = std::max(maxX, plain.t.contour[i].x);
    EXPECT_NEAR(maxX - minX, (45.219975f - 18.780025f) * o.side / 64.0f, 1.0f);

    auto shapeBlock = [](const std::vector<Point>& mean) {
        std::vector<float> v;
        for (const Point& p : mean) v.insert(v.end(), {p.x, p.y});
        return OrganShapeBlock(34, v);
    };
    // Its own mean shape (any placement): a similarity of the start shape changes nothing.
    std::vector<Point> own(zfl::OrganMeanShape(2).mean, zfl::OrganMeanShape(2).mean + 34);
    for (Point& p : own) p = {3.0f * p.x - 7.0f, 3.0f * p.y + 11.0f};
    FaceModelContents c = ZeroWeightContents();
    c.blocks[3] = shapeBlock(own);
    Tracker same(c);
    same.t.CreateNewTrackOrgan(f.landmarks, 1, f.image.data(), W, H);
    for (int i = 64; i < 98; ++i) {
        EXPECT_NEAR(same.t.contour[i].x, plain.t.contour[i].x, 0.02f) << i;
        EXPECT_NEAR(same.t.contour[i].y, plain.t.contour[i].y, 0.02f) << i;
    }
    // A model whose mouth is open twice as wide pulls the lips apart.
    std::vector<Point> open = own;
    for (int i : {20, 22, 24, 26, 28, 30, 32}) open[i].y -= 6.0f;
    for (int i : {21, 23, 25, 27, 29, 31, 33}) open[i].y += 6.0f;
    c.blocks[3] = shapeBlock(open);
    Tracker opened(c);
    opened.t.CreateNewTrackOrgan(f.landmarks, 1, f.image.data(), W, H);
    EXPECT_GT(opened.t.contour[64 + 21].y - opened.t.contour[64 + 20].y, plain.t.contour[64 + 21].y - plain.t.contour[64 + 20].y + 1.0f);
}

TEST(OrganTracking, BadLandmarksAndImagesStayInsideAndUnstartedSlotsReportZero) {
    Tracker tr;
    const Frame f = MakeFrame({});
    // No image: active for the face, results zero; the first usable frame starts it.
    tr.t.CreateNewTrackOrgan(f.landmarks, 4, nullptr, 0, 0);
    EXPECT_TRUE(tr.t.active);
    EXPECT_EQ(tr.t.contour[0].x, 0.0f);
    EXPECT_EQ(tr.t.irisRadius, 0.0f);
    tr.t.TrackOrganPoint(f.landmarks, f.image.data(), W, H);
    EXPECT_NEAR(tr.t.contour[0].x, f.landmarks[6].x, 0.05f);

    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    Point hostile[4][51];
    for (int i = 0; i < 51; ++i) {
        hostile[0][i] = {nan, nan};
        hostile[1][i] = {f.landmarks[i].x + 5000.0f, f.landmarks[i].y - 9000.0f};
        hostile[2][i] = {3.0f, 4.0f};  // every landmark on one spot
        hostile[3][i] = {i % 2 ? inf : -inf, 1e30f};
    }
    for (auto& lm : hostile) {
        tr.t.CreateNewTrackOrgan(lm, 4, f.image.data(), W, H);
        for (int k = 0; k < 3; ++k) tr.t.TrackOrganPoint(lm, f.image.data(), W, H);
        tr.t.TrackOrganPoint(f.landmarks, f.image.data(), W, H);
    }
    const unsigned char tiny[4] = {1, 2, 3, 4};
    tr.t.CreateNewTrackOrgan(f.landmarks, 4, tiny, 2, 2);
    tr.t.TrackOrganPoint(f.landmarks, tiny, 2, 2);
    for (const Point& p : tr.t.contour) ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));

    // Released: safe twice, and a released slot only takes the face id.
    tr.t.ReleaseModel();
    tr.t.ReleaseModel();
    EXPECT_FALSE(tr.t.ready());
    tr.t.CreateNewTrackOrgan(f.landmarks, 9, f.image.data(), W, H);
    EXPECT_EQ(tr.t.faceId, 9);
    EXPECT_EQ(tr.t.contour[5].x, 0.0f);
    // A wrong extractor is refused.
    CZelko_FL51PT_HogFeatureCls small(108, 108, 32, 2, 2);
    EXPECT_FALSE(tr.t.InitModel(tr.model.copy.data(), tr.model.offsets, static_cast<int64_t>(tr.model.bytes.size()) - 4, &small, 32));
}

// ---------- organ records and faces ----------

TEST(OrganInterface, RecordsFollowTheirFacesWhenSlotOrderAndFaceOrderDiffer) {
    const Model m = MakeModel(ZeroWeightContents());
    CFaceOrganTrackingInter organs;
    ASSERT_TRUE(organs.Initialize(m.copy.data(), m.offsets, static_cast<int64_t>(m.bytes.size()) - 4));
    // Two faces side by side in one frame.
    const int w = 640, h = 240;
    OrganFaceOptions left, right;
    left.centreX = 160, right.centreX = 480;
    std::vector<unsigned char> image(static_cast<size_t>(w) * h);
    const std::vector<unsigned char> a = DrawOrganFace(w, h, left), b = DrawOrganFace(w, h, right);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image[y * w + x] = x < 320 ? a[y * w + x] : b[y * w + x];
    Zelko_FL51PT_FACE_RESULT faces[3]{};
    OrganFaceLandmarks(left, faces[0].landmarks);
    OrganFaceLandmarks(right, faces[1].landmarks);
    OrganFaceLandmarks(left, faces[2].landmarks);
    faces[0].faceId = 20, faces[1].faceId = 21;
    FACE_ORGAN_TRACKING_OUTPUT_RESULT out[3]{};
    ASSERT_EQ(organs.TrackOrganContourPoint(image.data(), w, h, 2, faces, out), 2);
    // Face 20 leaves; face 22 (the left face again, listed second) takes slot 0 while face 21
    // keeps slot 1: records come in slot order, 22 first.
    Zelko_FL51PT_FACE_RESULT next[3]{};
    next[0] = faces[1];
    next[1] = faces[2];
    next[1].faceId = 22;
    ASSERT_EQ(organs.TrackOrganContourPoint(image.data(), w, h, 2, next, out), 2);
    EXPECT_EQ(out[0].faceId, 22);
    EXPECT_EQ(out[1].faceId, 21);
    for (int r = 0; r < 2; ++r) {
        const Zelko_FL51PT_FACE_RESULT& face = out[r].faceId == 22 ? next[1] : next[0];
        EXPECT_NEAR(out[r].contour[0].x, face.landmarks[6].x, 1.0f) << out[r].faceId;
        EXPECT_NEAR(out[r].contour[65].x, face.landmarks[29].x, 1.0f) << out[r].faceId;
        EXPECT_GT(out[r].irisRadius, 2.0f);
    }
}

TEST(FaceLocationOrgans, OrganRecordsGoToTheFaceWithTheSameId) {
    // The planted face of the face-location cycle, tracked with organ contours on.
    const int w = 320, h = 240;
    const std::vector<unsigned char> face = DrawFace(w, h, 104 + 64, 56 + 64, 128);
    const PlantedFace planted = ModelForPlantedFace(face, w, h, 1, 3, 13, 7);
    ASSERT_TRUE(planted.ok);
    CFaceLocation loc;
    ASSERT_EQ(loc.Initialize(w, h, planted.model.offsets, planted.model.copy.data(), static_cast<int>(planted.model.bytes.size()), 0), 1);
    Zelko_FL51PT_FACE_RESULT out[3];
    int count = 0;
    for (int f = 0; f < 4; ++f) {
        const std::vector<unsigned char> frame = DrawFace(w, h, 168.0f + 3.0f * f, 120.0f, 128);
        ASSERT_EQ(loc.GetFaceLocationResultsByVideo(frame.data(), w, h, 10, out, &count, true, 3), 1);
        ASSERT_EQ(count, 1);
        // The record's organ block belongs to its own landmarks: eye corners, mouth corners and
        // brow ends on them, irises between the eye corners.
        const Zelko_FL51PT_FACE_RESULT& r = out[0];
        for (const auto& [point, landmark] : {std::pair{0, 6}, std::pair{33, 15}, std::pair{64, 28}, std::pair{99, 1}}) {
            EXPECT_NEAR(r.organContour[point].x, r.landmarks[landmark].x, 1.5f) << "frame " << f << " point " << point;
            EXPECT_NEAR(r.organContour[point].y, r.landmarks[landmark].y, 1.5f) << "frame " << f << " point " << point;
        }
        EXPECT_GT(r.irisCentre[0].x, r.landmarks[6].x);
        EXPECT_LT(r.irisCentre[0].x, r.landmarks[7].x);
        EXPECT_GT(r.irisCentre[1].x, r.landmarks[14].x);
        EXPECT_LT(r.irisCentre[1].x, r.landmarks[15].x);
        EXPECT_GT(r.irisRadius, 0.0f);
    }
}

}  // namespace organ_tracking_tests
}  // namespace
