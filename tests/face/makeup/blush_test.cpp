// Blush stage: the template check against its length, loading into own copies (mirrored for the
// second cheek, the caller's bytes untouched), and drawing on a synthetic face: changes stay
// inside both cheeks' target triangles, strength 0 keeps the frame, strength 0.5 blends at 512,
// collinear triangles and landmarks outside the frame are handled. Expected pixels are worked out
// here from the blend formula, not read back from the stage.
#include "face/makeup/FaceBlusher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "face/makeup/GlobalLightShift.h"
#include "support/MakeupTemplatesBlush.h"
#include "support/SyntheticFace.h"

namespace {

using namespace mivora::test::face;
using Bytes = std::vector<uint8_t>;
using Face = Zelko_FL51PT_FACE_RESULT;

// Both sides are even, as the 4:2:0 frames need: 160 * 176 = 28160 luma bytes, then 14080 bytes of
// interleaved chroma pairs, 42240 in all. A chroma row is kW bytes long and covers two luma rows.
constexpr int kW = 160, kH = 176;

// Goes through memcpy because a field may lie at an unaligned address in the byte vector. There is
// no bounds check, so the offset must leave four bytes inside the buffer.
void PutI32(Bytes& b, size_t offset, int32_t v) { std::memcpy(b.data() + offset, &v, 4); }

// The bytes the stage is given: the buffer from byte 4 on.
Bytes Stored(const Bytes& buffer) { return Bytes(buffer.begin() + 4, buffer.end()); }

// The background goes in first, because the face is drawn over it. `face` is an output: it
// receives the landmarks that match the pixels, so callers may pass it uninitialised. The centre
// may lie outside the frame, which the border test uses to get faces that are cut off.
Bytes FaceFrame(Face& face, float centreX = kW / 2.0f, float centreY = kH / 2.0f) {
    Bytes frame(kW * kH * 3 / 2);
    FillBackground(frame.data(), kW, kH);
    SyntheticFaceOptions o;
    o.centreX = centreX;
    o.centreY = centreY;
    o.faceWidth = 122;
    DrawSyntheticFace(frame.data(), kW, kH, o, face);
    return frame;
}

// Members are destroyed in reverse order, so with `warp` declared first it outlives the blusher
// that was handed its address. Swapping the two would turn that round.
struct Stage {
    CBaseWarp warp;
    CFaceBlusherCls blusher;
    explicit Stage(int w = kW, int h = kH) {
        warp.Initilize(w, h, true);
        blusher.Initialize(&warp);
    }
    // The bytes passed to the stage live only until this returns, so a draw after Load works only
    // if the stage took copies of the picture, mask, points and triangles.
    bool Load(const Bytes& buffer, int swap = 0) {
        const Bytes copy = Stored(buffer);
        return blusher.ResetBlusherTemplateBuffer(copy.data(), copy.size(), swap);
    }
};

// Target points of one cheek as the stage places them: landmarks truncated, then their mean.
std::vector<POINT_2D> Targets(const Face& face, const std::vector<int32_t>& landmarks) {
    // Truncation comes before averaging, and the order shows in the result: x values 10.9, 20.9
    // and 31.9 become 10, 20 and 31, whose mean 61 / 3 is 20, while the mean of the untruncated
    // values would give 21. The list must not be empty, as its size is the divisor.
    std::vector<POINT_2D> p;
    long sx = 0, sy = 0;
    for (int32_t i : landmarks) {
        p.push_back({static_cast<int32_t>(face.landmarks[i].x), static_cast<int32_t>(face.landmarks[i].y)});
        sx += p.back().x, sy += p.back().y;
    }
    // The count is made signed so that the division stays signed. Dividing by a size_t would turn
    // a negative sum, as from a face left of the frame, into a huge unsigned number.
    const long n = static_cast<long>(landmarks.size());
    // The mean goes in at index N, right after the N landmarks, so a template triangle that names
    // the centre as N can index this list directly.
    p.push_back({static_cast<int32_t>(sx / n), static_cast<int32_t>(sy / n)});
    return p;
}

// Inside the triangle, or within `margin` pixels of it.
bool NearTriangle(float x, float y, POINT_2D a, POINT_2D b, POINT_2D c, float margin) {
    const POINT_2D v[3] = {a, b, c};
    // Twice the signed area. Its sign tells which way round the corners run, and mirrored cheeks
    // run the other way.
    const float area = static_cast<float>((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
    // A collapsed triangle contains nothing. Leaving here also means that no edge below has length
    // zero.
    if (area == 0) return false;
    for (int i = 0; i < 3; ++i) {
        const POINT_2D p = v[i], q = v[(i + 1) % 3];
        const float ex = static_cast<float>(q.x - p.x), ey = static_cast<float>(q.y - p.y);
        // The cross product is the distance from the edge times the edge's length. Multiplying by
        // the winding makes it positive on the inner side for both orders of corners.
        const float side = (ex * (y - p.y) - ey * (x - p.x)) * (area > 0 ? 1.0f : -1.0f);
        // The margin is scaled by the edge length instead of dividing the distance. For an edge
        // from (0,0) to (10,0) with the inside at larger y and margin 1, the limit is -10: a point
        // at y = -1 gives -10 and still passes, one at y = -2 gives -20 and fails.
        if (side < -margin * std::sqrt(ex * ex + ey * ey)) return false;
    }
    return true;
}

// Each case patches a fresh copy of one good buffer, then asks both the static check and the
// loader, so the two cannot drift apart on what they accept.
TEST(BlushTemplate, CheckAndLoaderRefuseFieldsThatDoNotFit) {
    const BlushTemplate base = DefaultBlushTemplate();
    // These offsets count from the start of the whole buffer, since the patches are applied before
    // Stored drops the first four bytes.
    const BlushOffsets o = BlushLayout(base);
    const int32_t n = static_cast<int32_t>(base.points.size());
    struct Case {
        const char* name;
        std::function<void(Bytes&)> patch;
        bool accepted;
    };
    // The cases sit on both sides of each limit. Index N is accepted because it names the centre
    // point, and N + 1 is refused; landmarks 0 and 50 are accepted, -1 and 51 refused. For the
    // overflow case, 0x40000000 squared is 2 to the power 60, which is 0 in 32 bits, so a size
    // worked out in 32 bits would look like an empty picture that fits.
    const Case cases[] = {
        {"as written", [](Bytes&) {}, true},
        {"trailing bytes", [](Bytes& b) { b.resize(b.size() + 7, 0); }, true},
        {"no triangles", [&](Bytes& b) { PutI32(b, o.triangleCount, 0); }, true},
        {"centre index N", [&](Bytes& b) { PutI32(b, o.triangles, n); }, true},
        {"landmarks 0 and 50", [&](Bytes& b) { PutI32(b, o.firstLandmarks, 0), PutI32(b, o.secondLandmarks, 50); }, true},
        {"N = 0", [&](Bytes& b) { PutI32(b, o.count, 0); }, false},
        {"N negative", [&](Bytes& b) { PutI32(b, o.count, -1); }, false},
        {"N huge", [&](Bytes& b) { PutI32(b, o.count, INT32_MAX); }, false},
        {"N one more", [&](Bytes& b) { PutI32(b, o.count, n + 1); }, false},
        {"W = 0", [&](Bytes& b) { PutI32(b, o.width, 0); }, false},
        {"W odd", [&](Bytes& b) { PutI32(b, o.width, 31); }, false},
        {"H = 1", [&](Bytes& b) { PutI32(b, o.height, 1); }, false},
        {"H odd", [&](Bytes& b) { PutI32(b, o.height, 33); }, false},
        {"H negative", [&](Bytes& b) { PutI32(b, o.height, -32); }, false},
        {"W x H overflowing", [&](Bytes& b) { PutI32(b, o.width, 0x40000000), PutI32(b, o.height, 0x40000000); }, false},
        {"picture larger than the bytes", [&](Bytes& b) { PutI32(b, o.height, 34); }, false},
        {"T negative", [&](Bytes& b) { PutI32(b, o.triangleCount, -1); }, false},
        {"T one more", [&](Bytes& b) { PutI32(b, o.triangleCount, static_cast<int32_t>(base.triangles.size()) + 1); }, false},
        {"T huge", [&](Bytes& b) { PutI32(b, o.triangleCount, INT32_MAX); }, false},
        {"first landmark 51", [&](Bytes& b) { PutI32(b, o.firstLandmarks + 8, 51); }, false},
        {"first landmark -1", [&](Bytes& b) { PutI32(b, o.firstLandmarks, -1); }, false},
        {"second landmark 51", [&](Bytes& b) { PutI32(b, o.secondLandmarks + 4 * (n - 1), 51); }, false},
        {"triangle index N + 1", [&](Bytes& b) { PutI32(b, o.triangles + 4, n + 1); }, false},
        {"triangle index -1", [&](Bytes& b) { PutI32(b, o.end - 4, -1); }, false},
    };
    const Bytes good = WriteBlushTemplate(base);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes buffer = good;
        c.patch(buffer);
        const Bytes copy = Stored(buffer);
        EXPECT_EQ(CFaceBlusherCls::CheckTemplate(copy.data(), copy.size()), c.accepted);
        Stage s;
        ASSERT_TRUE(s.Load(good));  // a refused load drops what was loaded before
        EXPECT_EQ(s.blusher.ResetBlusherTemplateBuffer(copy.data(), copy.size(), 1), c.accepted);
        EXPECT_EQ(s.blusher.loaded(), c.accepted);
    }
}

TEST(BlushTemplate, EveryTruncationIsRefused) {
    const Bytes copy = Stored(WriteBlushTemplate(DefaultBlushTemplate()));
    EXPECT_FALSE(CFaceBlusherCls::CheckTemplate(nullptr, copy.size()));
    Stage s;
    // The loop runs up to one byte short of the full length. The triangle list ends the buffer, so
    // even that last missing byte must be noticed. One stage goes through all the lengths and must
    // still be unloaded at the end.
    for (size_t len = 0; len < copy.size(); ++len) {
        // Exactly len bytes on the heap, so that a read past them is caught under ASan.
        const Bytes cut(copy.begin(), copy.begin() + static_cast<long>(len));
        ASSERT_FALSE(CFaceBlusherCls::CheckTemplate(cut.data(), len)) << len;
        ASSERT_FALSE(s.blusher.ResetBlusherTemplateBuffer(cut.data(), len, 1)) << len;
    }
    EXPECT_FALSE(s.blusher.loaded());
}

// Runs with and without the chroma swap, because the second cheek is mirrored from the picture
// after the swap: both cheeks are compared with `first`, which has the swap applied.
TEST(BlushTemplate, LoadCopiesSwapsAndMirrorsWithoutTouchingTheCallersBytes) {
    const BlushTemplate t = DefaultBlushTemplate();
    const Bytes buffer = WriteBlushTemplate(t);
    const int w = t.width, h = t.height, area = w * h;
    for (int swap : {0, 1}) {
        SCOPED_TRACE(swap);
        Stage s;
        const Bytes copy = Stored(buffer);
        const Bytes before = copy;
        ASSERT_TRUE(s.blusher.ResetBlusherTemplateBuffer(copy.data(), copy.size(), swap));
        EXPECT_EQ(copy, before);
        EXPECT_EQ(s.blusher.pointCount(), 5);
        EXPECT_EQ(s.blusher.triangleCount(), 5);
        EXPECT_EQ(s.blusher.headerValues()[2], 5);
        EXPECT_EQ(static_cast<uint32_t>(s.blusher.headerValues()[3]), t.colorWord);

        // Builds the expected first cheek. The luma stays as it is; in the chroma half, which
        // starts at `area`, the two bytes of each pair change places when `swap` is set.
        Bytes first = t.picture;
        if (swap)
            for (int i = area; i < area * 3 / 2; i += 2) std::swap(first[i], first[i + 1]);
        EXPECT_EQ(s.blusher.picture(0), first);
        EXPECT_EQ(s.blusher.mask(0), t.mask);
        const Bytes& second = s.blusher.picture(1);
        const Bytes& secondMask = s.blusher.mask(1);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Column x comes from column w - 1 - x of the same row: with w = 32, column 0
                // takes column 31.
                ASSERT_EQ(second[y * w + x], first[y * w + (w - 1 - x)]);
                ASSERT_EQ(secondMask[y * w + x], t.mask[y * w + (w - 1 - x)]);
            }
        for (int y = 0; y < h / 2; ++y)
            for (int i = 0; i < w / 2; ++i) {
                // Chroma is mirrored by whole pairs, not by bytes. With w = 32, pair 0 takes pair
                // 15, bytes 30 and 31 of the row, in the same order; reversing single bytes would
                // exchange cb and cr.
                const int at = area + y * w + 2 * i, from = area + y * w + 2 * (w / 2 - 1 - i);
                ASSERT_EQ(second[at], first[from]);
                ASSERT_EQ(second[at + 1], first[from + 1]);
            }
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(s.blusher.points(0)[i].x, t.points[i][0]);
            // Points are mirrored like the pixels, so x = 14 becomes 17 in a picture 32 wide,
            // while y stays. Without this the second cheek's triangles would cut the wrong parts
            // out of its mirrored picture.
            EXPECT_EQ(s.blusher.points(1)[i].x, w - 1 - t.points[i][0]);
            EXPECT_EQ(s.blusher.points(1)[i].y, t.points[i][1]);
            EXPECT_EQ(s.blusher.landmarkIndexes(1)[i], t.secondLandmarks[i]);
        }
        // Entry N is the integer mean of the N points.
        EXPECT_EQ(s.blusher.points(0)[5].x, (0 + 14 + 31 + 26 + 2) / 5);
        // The coordinate sums are 73 and 83, so the centre is (14, 16), truncated from 14.6 and
        // 16.6.
        EXPECT_EQ(s.blusher.points(0)[5].y, (10 + 0 + 14 + 31 + 28) / 5);
    }
}

TEST(BlushDraw, ChangesOnlyInsideBothCheeksTargetTriangles) {
    const BlushTemplate t = DefaultBlushTemplate();
    Face face;
    const Bytes original = FaceFrame(face);
    Stage s;
    ASSERT_TRUE(s.Load(WriteBlushTemplate(t), 1));
    Bytes frame = original;
    ASSERT_TRUE(s.blusher.AddFaceBlusher(frame.data(), kW, kH, face.landmarks, face.projectedShape, 1.0f, nullptr));

    std::vector<std::array<POINT_2D, 3>> triangles;
    // Both cheeks share the template's one triangle list; only the landmark list that supplies the
    // target points differs.
    for (const auto* lists : {&t.firstLandmarks, &t.secondLandmarks}) {
        const std::vector<POINT_2D> p = Targets(face, *lists);
        for (const auto& tri : t.triangles) triangles.push_back({p[tri[0]], p[tri[1]], p[tri[2]]});
    }
    auto inside = [&](int x, int y) {
        for (const auto& tri : triangles)
            if (NearTriangle(static_cast<float>(x), static_cast<float>(y), tri[0], tri[1], tri[2], 1.0f)) return true;
        return false;
    };
    int left = 0, right = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            if (frame[y * kW + x] == original[y * kW + x]) continue;
            ASSERT_TRUE(inside(x, y)) << x << "," << y;
            (x < kW / 2 ? left : right) += 1;
        }
    for (int y = 0; y < kH / 2; ++y)
        for (int i = 0; i < kW; ++i) {
            const size_t at = kW * kH + static_cast<size_t>(y) * kW + i;
            if (frame[at] != original[at]) {
                // A chroma byte stands for a 2 x 2 block, so it is tested at the block's top left
                // pixel: byte 81 of chroma row 10 belongs to the pair at 80 and is checked as
                // pixel (80, 20).
                ASSERT_TRUE(inside(i & ~1, 2 * y)) << i << "," << y;
            }
        }
    // Without a minimum on each side the test would also pass for a stage that drew nothing, or
    // only one cheek.
    EXPECT_GT(left, 100);
    EXPECT_GT(right, 100);
}

TEST(BlushDraw, StrengthZeroKeepsTheFrameAndHalfStrengthBlendsAtAlpha512) {
    // Alpha is the strength times 1024, held to 0..1024. NaN must come out as 0 before any cast,
    // because converting it to an integer is undefined.
    EXPECT_EQ(CFaceBlusherCls::BlushAlpha(0.5f), 512);
    EXPECT_EQ(CFaceBlusherCls::BlushAlpha(0.0f), 0);
    EXPECT_EQ(CFaceBlusherCls::BlushAlpha(1.0f), 1024);
    EXPECT_EQ(CFaceBlusherCls::BlushAlpha(3.0f), 1024);
    EXPECT_EQ(CFaceBlusherCls::BlushAlpha(-0.5f), 0);
    EXPECT_EQ(CFaceBlusherCls::BlushAlpha(std::numeric_limits<float>::quiet_NaN()), 0);

    {
        Face face;
        const Bytes original = FaceFrame(face);
        Stage s;
        ASSERT_TRUE(s.Load(WriteBlushTemplate(DefaultBlushTemplate())));
        Bytes frame = original;
        s.blusher.AddFaceBlusher(frame.data(), kW, kH, face.landmarks, face.projectedShape, 0.0f, nullptr);
        EXPECT_EQ(frame, original);
    }

    // A flat template with a full mask over one large triangle on a flat frame.
    BlushTemplate t = FlatBlushTemplate(32, 32, 200, 180, 90);
    t.points = {{0, 0}, {31, 0}, {0, 31}};
    t.firstLandmarks = {0, 1, 2};
    t.secondLandmarks = {3, 4, 5};
    t.triangles = {{0, 1, 2}};
    Face face{};
    // The second cheek's corners are the first's mirrored about x = 80: (10,10) becomes (150,10)
    // and (70,10) becomes (90,10). The template points of that cheek are mirrored too, so both
    // triangles are drawn the same way.
    const float corners[6][2] = {{10, 10}, {70, 10}, {10, 70}, {150, 10}, {90, 10}, {150, 70}};
    for (int i = 0; i < 6; ++i) face.landmarks[i] = {corners[i][0], corners[i][1]};
    Bytes frame(kW * kH * 3 / 2, 128);
    std::memset(frame.data(), 50, kW * kH);
    Stage s;
    ASSERT_TRUE(s.Load(WriteBlushTemplate(t), 0));
    ASSERT_TRUE(s.blusher.AddFaceBlusher(frame.data(), kW, kH, face.landmarks, nullptr, 0.5f, nullptr));
    // Mask 255 times alpha 512 gives 130560 out of 262144, which is 256 * 1024. Luma: (200 *
    // 130560 + 50 * 131584) >> 18 = 124. Chroma gives 153 and 109 the same way. The shift
    // truncates, so a stage that rounded would fail here.
    const int a = 255 * 512;
    auto blend = [&](int src, int old) { return (src * a + old * (262144 - a)) >> 18; };
    for (int x : {20, 140}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(frame[20 * kW + x], blend(200, 50));
        // Luma row 20 lies in chroma row 10. Both x values are even, so each is also the byte
        // offset of its pair within the row.
        const size_t pair = kW * kH + 10 * kW + x;
        EXPECT_EQ(frame[pair], blend(180, 128));
        EXPECT_EQ(frame[pair + 1], blend(90, 128));
    }
    EXPECT_EQ(frame[120 * kW + 80], 50);  // outside both triangles
}

TEST(BlushDraw, CollinearTriangleIsSkipped) {
    BlushTemplate t = FlatBlushTemplate(32, 32, 220, 180, 90);
    t.points = {{0, 0}, {31, 0}, {0, 31}, {31, 31}};
    t.firstLandmarks = {0, 1, 2, 3};
    // Both cheeks aim at the same four landmarks, so the good triangle is blended twice. The
    // checks below therefore ask where pixels changed, not for their exact values.
    t.secondLandmarks = {0, 1, 2, 3};
    t.triangles = {{0, 1, 2}, {1, 3, 2}};
    Face face{};
    // Points 0, 1, 2 on one line; 3 off it: the first triangle folds to a line, the second not.
    const float p[4][2] = {{10, 10}, {60, 60}, {35, 35}, {70, 20}};
    for (int i = 0; i < 4; ++i) face.landmarks[i] = {p[i][0], p[i][1]};
    Bytes frame(kW * kH * 3 / 2, 128);
    std::memset(frame.data(), 40, kW * kH);
    Stage s;
    ASSERT_TRUE(s.Load(WriteBlushTemplate(t)));
    ASSERT_TRUE(s.blusher.AddFaceBlusher(frame.data(), kW, kH, face.landmarks, nullptr, 1.0f, nullptr));
    const POINT_2D a{60, 60}, b{70, 20}, c{35, 35};
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            if (frame[y * kW + x] != 40) {
                ASSERT_TRUE(NearTriangle(x, y, a, b, c, 1.0f)) << x << "," << y;
            }
    EXPECT_NE(frame[35 * kW + 60], 40);  // inside the second triangle
}

// Guards against a loader that works in place: with the swap on, exchanging chroma in the caller's
// bytes would undo itself on the second load, and the two frames would differ.
TEST(BlushDraw, LoadingTheSameBufferTwiceDrawsTheSameBlush) {
    const Bytes buffer = WriteBlushTemplate(DefaultBlushTemplate());
    const Bytes copy = Stored(buffer);
    Face face;
    const Bytes original = FaceFrame(face);
    Stage s;
    Bytes frames[2] = {original, original};
    for (Bytes& frame : frames) {
        ASSERT_TRUE(s.blusher.ResetBlusherTemplateBuffer(copy.data(), copy.size(), 1));
        ASSERT_TRUE(s.blusher.AddFaceBlusher(frame.data(), kW, kH, face.landmarks, face.projectedShape, 0.8f, nullptr));
    }
    EXPECT_NE(frames[0], original);
    EXPECT_EQ(frames[0], frames[1]);
    EXPECT_EQ(copy, Stored(buffer));
}

TEST(BlushDraw, FacesAtAndPastTheBorderAndBadArguments) {
    const Bytes buffer = WriteBlushTemplate(DefaultBlushTemplate());
    Stage s;
    ASSERT_TRUE(s.Load(buffer, 1));
    // Faces half out of the frame on every side: the target triangles are clipped by the scan.
    for (const auto& centre : {std::array<float, 2>{-20, 88}, {180, 88}, {80, -40}, {80, 220}, {-60, -60}}) {
        Face face;
        Bytes frame = FaceFrame(face, centre[0], centre[1]);
        // Only the return value is checked, since a cut-off face may leave few pixels or none to
        // draw. The frame is a heap buffer of exactly the frame's size, so a write past it would
        // show under ASan.
        EXPECT_TRUE(s.blusher.AddFaceBlusher(frame.data(), kW, kH, face.landmarks, nullptr, 1.0f, nullptr));
    }
    Face face;
    const Bytes original = FaceFrame(face);
    // Landmarks that are not numbers or lie far away, strengths beyond 0..1.
    for (float v : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -1e30f, 3e9f}) {
        Face bad = face;
        // Landmarks 47 and 26 are both among the cheek points the engine test lists for the blush.
        // 3e9 is finite but above 2147483647, the largest int32_t, so a plain cast of it would be
        // undefined, as it would for NaN and infinity.
        bad.landmarks[47] = {v, v};
        bad.landmarks[26] = {-v, v};
        Bytes frame = original;
        EXPECT_TRUE(s.blusher.AddFaceBlusher(frame.data(), kW, kH, bad.landmarks, nullptr, 1.0f, nullptr));
    }
    for (float strength : {2.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        Bytes frame = original;
        EXPECT_TRUE(s.blusher.AddFaceBlusher(frame.data(), kW, kH, face.landmarks, nullptr, strength, nullptr));
        // Written as a negated comparison so that NaN, which fails every comparison, falls in with
        // the negative strength: both must leave the frame as it was.
        if (!(strength > 0)) {
            EXPECT_EQ(frame, original);
        }
    }
    // A frame of another size than the warp's, an odd size, missing buffers: refused, untouched.
    Bytes frame = original;
    EXPECT_FALSE(s.blusher.AddFaceBlusher(frame.data(), kW - 2, kH, face.landmarks, nullptr, 1.0f, nullptr));
    EXPECT_FALSE(s.blusher.AddFaceBlusher(frame.data(), kW - 1, kH, face.landmarks, nullptr, 1.0f, nullptr));
    EXPECT_FALSE(s.blusher.AddFaceBlusher(nullptr, kW, kH, face.landmarks, nullptr, 1.0f, nullptr));
    EXPECT_FALSE(s.blusher.AddFaceBlusher(frame.data(), kW, kH, nullptr, nullptr, 1.0f, nullptr));
    EXPECT_EQ(frame, original);
    CFaceBlusherCls unloaded;
    // Uses the same warp as the loaded stage, so the missing template is the only reason left for
    // the refusal.
    unloaded.Initialize(&s.warp);
    EXPECT_FALSE(unloaded.AddFaceBlusher(frame.data(), kW, kH, face.landmarks, nullptr, 1.0f, nullptr));
    EXPECT_EQ(frame, original);
}

TEST(BlushDraw, LightMatchWorksOnCopiesAndRecolourPaintsTheMaskedChroma) {
    const BlushTemplate t = DefaultBlushTemplate();
    Stage s;
    s.blusher.ResetBlushColor(255, 0, 0, 1);  // nothing loaded: nothing happens
    EXPECT_FALSE(s.blusher.recoloured());
    ASSERT_TRUE(s.Load(WriteBlushTemplate(t), 1));

    // A dark face: the light match darkens the drawn blush but not the stage's templates.
    Face face;
    Bytes dark = FaceFrame(face);
    for (int i = 0; i < kW * kH; ++i) dark[i] = static_cast<uint8_t>(dark[i] / 3);
    CGLobalLightShift light;
    // The light is measured on the darkened frame before any blush is drawn, so the template's own
    // colour does not enter the mean.
    ASSERT_TRUE(light.CalFaceMeanLight(dark.data(), kW, kH, face.landmarks, face.projectedShape));
    ASSERT_LT(light.meanLight(), 128.0f);
    // A copy, not a reference: comparing a reference with the stage's picture afterwards would
    // compare it with itself.
    const Bytes picture = s.blusher.picture(0);
    Bytes plain = dark, matched = dark;
    s.blusher.AddFaceBlusher(plain.data(), kW, kH, face.landmarks, nullptr, 1.0f, nullptr);
    s.blusher.AddFaceBlusher(matched.data(), kW, kH, face.landmarks, nullptr, 1.0f, &light);
    EXPECT_EQ(s.blusher.picture(0), picture);
    long plainSum = 0, matchedSum = 0;
    for (int i = 0; i < kW * kH; ++i) plainSum += plain[i], matchedSum += matched[i];
    EXPECT_LT(matchedSum, plainSum);

    // Recolouring: every chroma pair of a 2 x 2 block with a masked pixel takes the colour's
    // (cb, cr) in the frame's order.
    s.blusher.ResetBlushColor(200, 40, 60, 1);
    EXPECT_TRUE(s.blusher.recoloured());
    // The arguments are red, green and blue in that order. Here cb is 28448 >> 8 = 111 and cr is
    // 52828 >> 8 = 206; 32768 is the neutral value 128 scaled by 256.
    const int cb = std::clamp((128 * 60 - 85 * 40 - 43 * 200 + 32768) >> 8, 0, 255);
    const int cr = std::clamp((128 * 200 - 107 * 40 - 21 * 60 + 32768) >> 8, 0, 255);
    for (int cheek : {0, 1}) {
        const Bytes& p = s.blusher.picture(cheek);
        const Bytes& m = s.blusher.mask(cheek);
        for (int y = 0; y < t.height; y += 2)
            for (int x = 0; x < t.width; x += 2) {
                // One masked pixel out of four is enough, because the block shares a single chroma
                // pair. Blocks with no masked pixel are left unchecked.
                const bool masked = m[y * 32 + x] || m[y * 32 + x + 1] || m[(y + 1) * 32 + x] || m[(y + 1) * 32 + x + 1];
                if (!masked) continue;
                const size_t pair = 32 * 32 + (y / 2) * 32 + x;
                ASSERT_EQ(p[pair], cb);
                ASSERT_EQ(p[pair + 1], cr);
            }
    }
}

}  // namespace
