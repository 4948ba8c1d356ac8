// GL eyeglass try-on: model buffers, drawing with and without glasses (GL calls counted through
// the renderer's table), placement on synthetic faces, the angle limit, the camera mirror, and
// the glass renderer's background setters.
//
// Faces are made here the way the tracker writes them: the built-in head's vertices posed and
// projected with a pinhole (focal length -0.8 x width, as in word 1622). Where the glasses must
// appear is computed from the same pinhole for the model's rims, independently of the renderer.
// The frame is 180 x 120 so that the renderer's 45 degree camera and the pinhole see the head
// with nearly the same perspective.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <tuple>
#include <vector>

#include "FaceRenderTestSupport.h"
#include "face/MeanHead.h"
#include "face/render/EglRenderEngine.h"
#include "face/render/GlassTryon.h"
#include "support/GlassModelWriter.h"

namespace {
namespace glass_tryon_tests {

namespace zr = libZelkoRenderGLES;
namespace zf = zelko_face_library;
namespace tf = mivora::test::face;
using namespace face_render_test;

constexpr int kW = 180, kH = 120;       // frame
constexpr int kTW = 2 * kW, kTH = 2 * kH;  // target
constexpr float kFocal = -0.8f * kW;

struct Pinhole {
    float depth, cx, cy;
    void project(float x, float y, float z, float& px, float& py) const {
        const float Z = z + depth;
        px = x * kFocal / Z + cx;
        py = cy - y * kFocal / Z;
    }
};

Zelko_FL51PT_FACE_RESULT makeFace(const Pinhole& cam, float pitch = 0, float yaw = 0) {
    Zelko_FL51PT_FACE_RESULT f{};
    const Zelko_FL51PT_KEY_POINT_3D* head = zf::MeanHeadVertices();
    for (int k = 0; k < 158; ++k) cam.project(head[k].x, head[k].y, head[k].z, f.projectedShape[k].x, f.projectedShape[k].y);
    f.pose[0] = pitch;
    f.pose[1] = yaw;
    f.pose[3] = cam.depth;
    f.pose[4] = cam.cx;
    f.pose[5] = cam.cy;
    f.focalLength = kFocal;
    return f;
}

/// Box of the model's vertices under `cam`, in target pixels (read-back rows, bottom first: the
/// frame pass and the glasses both put frame row y at target row 2y with the default ids).
struct Box {
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    bool contains(int x, int y, float margin) const {
        return x >= x0 - margin && x <= x1 + margin && y >= y0 - margin && y <= y1 + margin;
    }
};
Box glassBox(const tf::GlassModelDesc& d, const Pinhole& cam) {
    Box b;
    for (const auto& v : d.vertices) {
        float px, py;
        cam.project(v[0], v[1], v[2], px, py);
        b.x0 = std::min(b.x0, 2 * px), b.x1 = std::max(b.x1, 2 * px);
        b.y0 = std::min(b.y0, 2 * py), b.y1 = std::max(b.y1, 2 * py);
    }
    return b;
}

/// Frame pass input: a ramp so that every position has its own colour.
struct Frame {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(size_t(kW) * kH * 3 / 2, 128);
    Frame() {
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) bytes[size_t(y) * kW + x] = uint8_t(60 + (x + 2 * y) % 160);
    }
    zr::RenderParam param() {
        zr::RenderParam p;
        p.y = bytes.data();
        p.uv = bytes.data() + size_t(kW) * kH;
        p.width = kW;
        p.height = kH;
        p.uvOrder = 1;
        return p;
    }
};

std::vector<uint8_t> engineFrame(const std::vector<uint8_t>* model, std::vector<Zelko_FL51PT_FACE_RESULT> faces,
                                 int frames = 1) {
    Frame frame;
    zr::CEglRenderEngine engine;
    if (model) engine.RefreshModelData(const_cast<uint8_t*>(model->data()), static_cast<int>(model->size()));
    for (int i = 0; i < frames; ++i) {
        zr::RenderParam p = frame.param();
        engine.drawFrame(p, faces.data(), static_cast<int>(faces.size()));
    }
    return readTexture(engine.getFboTextureId(), kTW, kTH);
}

struct Diff {
    long count = 0;
    double sx = 0, sy = 0;
};

/// Differences between two read-backs, split by box (index -1: outside every box).
std::vector<Diff> diffByBox(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const std::vector<Box>& boxes,
                            float margin, long& outside) {
    std::vector<Diff> d(boxes.size());
    outside = 0;
    for (int y = 0; y < kTH; ++y)
        for (int x = 0; x < kTW; ++x) {
            const size_t i = (size_t(y) * kTW + x) * 4;
            if (std::memcmp(&a[i], &b[i], 4) == 0) continue;
            bool found = false;
            for (size_t k = 0; k < boxes.size() && !found; ++k)
                if (boxes[k].contains(x, y, margin)) {
                    ++d[k].count, d[k].sx += x, d[k].sy += y;
                    found = true;
                }
            if (!found) ++outside;
        }
    return d;
}

std::vector<uint8_t> model(const tf::GlassModelDesc& d = tf::WornGlassFrame()) { return tf::WriteGlassModel(d); }
const std::vector<uint8_t>& good_model() {
    static const std::vector<uint8_t> bytes = model();
    return bytes;
}

class GlassTryon : public GlTest {
protected:
    // The renderers' set-up clears whatever is bound: give it a complete target.
    PlainTarget setupTarget{4, 4};
    void SetUp() override {
        GlTest::SetUp();
        setupTarget.bind();
    }
};

TEST_F(GlassTryon, WithoutGlassesNeitherRenderCallMakesAGlCall) {
    Zelko_FL51PT_FACE_RESULT face = makeFace({-4, 60, 60});
    zr::CGlassTryon tryon;
    const std::vector<uint8_t> good = model();
    {
        // A model taken before Initialize: still nothing to draw with.
        EXPECT_EQ(tryon.SetGlassData(const_cast<uint8_t*>(good.data()), static_cast<int>(good.size())), 0);
        CountGlCalls calls;
        EXPECT_EQ(tryon.render(&face, 1), 0);
        EXPECT_EQ(tryon.renderShadow(&face, 1), 0);
        EXPECT_EQ(calls.count(), 0);
    }
    ASSERT_EQ(tryon.Initialize(kW, kH), 0);
    ASSERT_EQ(tryon.InitializeShadow(kW, kH), 0);
    PlainTarget target(kTW, kTH);
    target.clear(0, 0, 0, 1);
    EXPECT_EQ(tryon.render(&face, 1), 1);
    EXPECT_EQ(tryon.renderShadow(&face, 1), 1);

    // Cleared, then an empty buffer: drawing stays off, the model stays; a good buffer brings it back.
    tryon.ClearGlassData();
    EXPECT_EQ(tryon.SetGlassData(nullptr, 0), 0);
    {
        CountGlCalls calls;
        EXPECT_EQ(tryon.render(&face, 1), 0);
        EXPECT_EQ(tryon.renderShadow(&face, 1), 0);
        EXPECT_EQ(calls.count(), 0);
    }
    EXPECT_GT(tryon.glassModel->triangleCount, 0);
    EXPECT_EQ(tryon.SetGlassData(const_cast<uint8_t*>(good.data()), static_cast<int>(good.size())), 0);
    EXPECT_EQ(tryon.glassRender->uploadedTriangles(), tryon.glassModel->triangleCount);
    EXPECT_EQ(tryon.render(&face, 1), 1);

    // A fresh try-on never given a model, and a renderer used before its set-up.
    zr::CGlassTryon fresh;
    ASSERT_EQ(fresh.Initialize(kW, kH), 0);
    zr::CSingleObjectRender bare;
    {
        CountGlCalls calls;
        EXPECT_EQ(fresh.SetGlassData(nullptr, 0), 0);
        EXPECT_EQ(fresh.render(&face, 1), 0);
        EXPECT_EQ(fresh.renderShadow(&face, 1), 0);
        EXPECT_TRUE(bare.Render(true));
        EXPECT_EQ(calls.count(), 0);
    }
    EXPECT_EQ(fresh.Initialize(0, kH), 3);
}

TEST_F(GlassTryon, GlassesChangeOnlyThePixelsAroundEachFacesEyes) {
    // Two faces of different sizes: the second starts from the scale the first left behind.
    const Pinhole camA{-4.0f, 50, 58}, camB{-5.5f, 130, 66};
    const std::vector<Zelko_FL51PT_FACE_RESULT> faces = {makeFace(camA), makeFace(camB)};
    const std::vector<uint8_t> plain = engineFrame(nullptr, faces);
    const std::vector<uint8_t> good = model();
    for (int frames : {1, 2}) {
        SCOPED_TRACE(frames);
        const std::vector<uint8_t> worn = engineFrame(&good, faces, frames);
        ASSERT_EQ(plain.size(), worn.size());
        const tf::GlassModelDesc d = tf::WornGlassFrame();
        const std::vector<Box> boxes = {glassBox(d, camA), glassBox(d, camB)};
        long outside = 0;
        const std::vector<Diff> diffs = diffByBox(plain, worn, boxes, 4.0f, outside);
        EXPECT_EQ(outside, 0) << "pixels changed away from the glasses";
        const Pinhole cams[] = {camA, camB};
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE(k);
            const Box& b = boxes[k];
            // The rims are rings: a good share of the box is covered.
            EXPECT_GT(diffs[k].count, long(0.1f * (b.x1 - b.x0) * (b.y1 - b.y0)));
            // Centred on the midpoint between the eyes.
            float ex, ey;
            cams[k].project(0.0f, -0.087736f, 0.727483f, ex, ey);
            EXPECT_NEAR(diffs[k].sx / double(diffs[k].count), 2 * ex, 4.0);
            EXPECT_NEAR(diffs[k].sy / double(diffs[k].count), 2 * ey, 4.0);
        }
    }
}

TEST_F(GlassTryon, FacesTurnedTooFarOrWithoutAPoseShowNoGlasses) {
    const Pinhole cam{-4.0f, 70, 60};
    const std::vector<uint8_t> good = model();
    const std::vector<uint8_t> plain = engineFrame(nullptr, {makeFace(cam)});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        Zelko_FL51PT_FACE_RESULT face;
    };
    std::vector<Case> cases = {{"pitch", makeFace(cam, 0.55f, 0)}, {"yaw", makeFace(cam, 0, -0.6f)}};
    Case noFocal{"focal 0", makeFace(cam)};
    noFocal.face.focalLength = 0;
    Case nanFocal{"focal NaN", makeFace(cam)};
    nanFocal.face.focalLength = nan;
    Case nanAngle{"angle NaN", makeFace(cam)};
    nanAngle.face.pose[2] = nan;
    Case nanPoint{"point NaN", makeFace(cam)};
    nanPoint.face.projectedShape[5].x = nan;
    Case collapsed{"all points alike", makeFace(cam)};
    for (auto& p : collapsed.face.projectedShape) p = {90, 60};
    cases.insert(cases.end(), {noFocal, nanFocal, nanAngle, nanPoint, collapsed});
    for (const Case& c : cases) EXPECT_EQ(engineFrame(&good, {c.face}), plain) << c.name;

    // The limit is what hides the turned face: raised above the turn, the glasses show.
    Frame frame;
    zr::CEglRenderEngine engine;
    engine.RefreshModelData(const_cast<uint8_t*>(good.data()), static_cast<int>(good.size()));
    engine.SetGlassShowMaxAngle(0.7f);
    Zelko_FL51PT_FACE_RESULT turned = makeFace(cam, 0, -0.6f);
    zr::RenderParam p = frame.param();
    engine.drawFrame(p, &turned, 1);
    EXPECT_NE(readTexture(engine.getFboTextureId(), kTW, kTH), plain);
}

TEST_F(GlassTryon, RefusedBuffersKeepThePreviousModelAndPicture) {
    const Pinhole cam{-4.0f, 80, 60};
    Zelko_FL51PT_FACE_RESULT face = makeFace(cam);
    zr::CGlassTryon tryon;
    ASSERT_EQ(tryon.Initialize(kW, kH), 0);
    const std::vector<uint8_t> good = model();
    ASSERT_EQ(tryon.SetGlassData(const_cast<uint8_t*>(good.data()), static_cast<int>(good.size())), 0);
    PlainTarget target(kTW, kTH);
    auto draw = [&] {
        target.clear(0.2f, 0.4f, 0.6f, 1.0f);
        glClear(GL_DEPTH_BUFFER_BIT);
        EXPECT_EQ(tryon.render(&face, 1), 1);
        return readTexture(target.tex, kTW, kTH);
    };
    const std::vector<uint8_t> before = draw();
    const int triangles = tryon.glassModel->triangleCount;
    std::vector<float> vertices(tryon.glassModel->vertices,
                                tryon.glassModel->vertices + triangles * zr::CObjRenderData::kFloatsPerTriangle);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int expected;
    };
    auto variant = [](auto change) {
        tf::GlassModelDesc d = tf::WornGlassFrame();
        change(d);
        return tf::WriteGlassModel(d);
    };
    std::vector<uint8_t> truncated(good.begin(), good.end() - 5);
    for (int i = 0; i < 4; ++i) truncated[i] = uint8_t(truncated.size() >> (8 * i));
    const std::vector<Case> cases = {
        {"length word", variant([](auto& d) { d.totalSizeAdjust = 4; }), 3},
        {"magic", variant([](auto& d) { d.magic = "Zelko(x)"; }), 3},
        {"newer", variant([](auto& d) { d.version = 1.00001f; }), 5},
        {"older", variant([](auto& d) { d.version = 0.99999f; }), 4},
        {"index past the vertices", variant([](auto& d) { d.positionIndices[1][2] = 16; }), 3},
        {"texcoord index past its table", variant([](auto& d) { d.texcoordIndices[0][0] = -1; }), 3},
        {"shadow bytes missing", truncated, 3},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 24), 3},
    };
    for (const Case& c : cases) {
        // Exactly sized copies, so a read past the end shows under the address sanitizer.
        auto exact = std::make_unique<uint8_t[]>(c.bytes.size());
        std::memcpy(exact.get(), c.bytes.data(), c.bytes.size());
        EXPECT_EQ(tryon.SetGlassData(exact.get(), static_cast<int>(c.bytes.size())), c.expected) << c.name;
        EXPECT_TRUE(tryon.glassLoaded) << c.name;
        ASSERT_EQ(tryon.glassModel->triangleCount, triangles) << c.name;
        EXPECT_EQ(std::memcmp(tryon.glassModel->vertices, vertices.data(), vertices.size() * sizeof(float)), 0) << c.name;
    }
    EXPECT_EQ(draw(), before);

    // A version-refused model before any other leaves the try-on without glasses.
    zr::CGlassTryon fresh;
    ASSERT_EQ(fresh.Initialize(kW, kH), 0);
    EXPECT_EQ(fresh.SetGlassData(const_cast<uint8_t*>(cases[2].bytes.data()), static_cast<int>(cases[2].bytes.size())), 5);
    EXPECT_EQ(fresh.render(&face, 1), 0);
}

TEST_F(GlassTryon, CameraOneMirrorsThePlacement) {
    const Pinhole cam{-4.5f, 60, 45};
    Zelko_FL51PT_FACE_RESULT face = makeFace(cam);
    const std::vector<uint8_t> good = model();
    double cx[2], cy[2];
    for (int id : {0, 1}) {
        zr::CGlassTryon tryon;
        ASSERT_EQ(tryon.Initialize(kW, kH), 0);
        tryon.SetCameraID(id);
        ASSERT_EQ(tryon.SetGlassData(const_cast<uint8_t*>(good.data()), static_cast<int>(good.size())), 0);
        PlainTarget target(kTW, kTH);
        target.clear(1, 1, 1, 1);
        glClear(GL_DEPTH_BUFFER_BIT);
        ASSERT_EQ(tryon.render(&face, 1), 1);
        EXPECT_TRUE(currentViewport() == (Viewport{{0, 0, kTW, kTH}}));
        const std::vector<uint8_t> px = readTexture(target.tex, kTW, kTH);
        long n = 0;
        double sx = 0, sy = 0;
        for (int y = 0; y < kTH; ++y)
            for (int x = 0; x < kTW; ++x)
                if (px[(size_t(y) * kTW + x) * 4] != 255) ++n, sx += x, sy += y;
        ASSERT_GT(n, 50) << id;
        cx[id] = sx / n, cy[id] = sy / n;
    }
    float ex, ey;
    cam.project(0.0f, -0.087736f, 0.727483f, ex, ey);
    EXPECT_NEAR(cx[0], 2 * ex, 3.0);
    EXPECT_NEAR(cy[0], 2 * ey, 3.0);
    EXPECT_NEAR(cx[1], kTW - 2 * ex, 3.0);
    EXPECT_NEAR(cy[1], kTH - 2 * ey, 3.0);
}

TEST_F(GlassTryon, ShadowHoldsTheSilhouetteOfTheLastFace) {
    const Pinhole camA{-4.0f, 50, 60}, camB{-4.0f, 130, 60};
    Zelko_FL51PT_FACE_RESULT faces[2] = {makeFace(camA), makeFace(camB)};
    zr::CGlassTryon tryon;
    ASSERT_EQ(tryon.Initialize(kW, kH), 0);
    ASSERT_EQ(tryon.InitializeShadow(kW, kH), 0);
    const std::vector<uint8_t> good = model();
    ASSERT_EQ(tryon.SetGlassData(const_cast<uint8_t*>(good.data()), static_cast<int>(good.size())), 0);
    PlainTarget caller(kTW, kTH);
    caller.clear(1, 1, 1, 1);
    ASSERT_EQ(tryon.renderShadow(faces, 2), 1);
    EXPECT_EQ(currentFramebuffer(), static_cast<GLint>(caller.fbo));
    const std::vector<uint8_t> shadow = readTexture(tryon.GetShadowTextureId(), kTW, kTH);
    ASSERT_FALSE(shadow.empty());
    long left = 0, right = 0, other = 0;
    for (int y = 0; y < kTH; ++y)
        for (int x = 0; x < kTW; ++x) {
            const uint8_t* p = &shadow[(size_t(y) * kTW + x) * 4];
            if (p[3] == 0) continue;
            // Half-transparent black blended over transparent black: alpha a quarter or more.
            if (p[0] != 0 || p[1] != 0 || p[2] != 0 || p[3] < 63) ++other;
            (x < kTW / 2 ? left : right)++;
        }
    EXPECT_EQ(other, 0) << "only translucent black";
    EXPECT_EQ(left, 0) << "the first face's shadow was cleared";
    EXPECT_GT(right, 50);
    // The caller's target is untouched.
    const std::vector<uint8_t> callerPx = readTexture(caller.tex, kTW, kTH);
    for (size_t i = 0; i < callerPx.size(); ++i) ASSERT_EQ(callerPx[i], 255) << i;
}

TEST_F(GlassTryon, WithReflectionTheGlassesAlphaIsTheTexelAlphaSquared) {
    const Pinhole cam{-4.0f, 90, 60};
    Zelko_FL51PT_FACE_RESULT face = makeFace(cam);
    const std::vector<uint8_t> good = model();  // texture alpha 240 once converted
    std::vector<uint8_t> faces(6 * 4 * 4 * 3, 250);
    for (bool reflect : {false, true}) {
        SCOPED_TRACE(reflect);
        zr::CGlassTryon tryon;
        ASSERT_EQ(tryon.Initialize(kW, kH), 0);
        ASSERT_EQ(tryon.SetGlassData(const_cast<uint8_t*>(good.data()), static_cast<int>(good.size())), 0);
        if (reflect) {
            EXPECT_EQ(tryon.SetGlassBackImage(faces.data(), 4, 4, 6), 0);
        }
        PlainTarget target(kTW, kTH);
        target.clear(0, 0, 0, 0);
        ASSERT_EQ(tryon.render(&face, 1), 1);
        const std::vector<uint8_t> px = readTexture(target.tex, kTW, kTH);
        // Blended over alpha 0, a fragment of alpha A leaves A x A.
        const double a = 240.0 / 255.0;
        const int expected = reflect ? int(std::lround(std::pow(a, 4) * 255)) : 255;
        long drawn = 0, wrong = 0;
        for (size_t i = 3; i < px.size(); i += 4) {
            if (px[i] == 0) continue;
            ++drawn;
            if (std::abs(px[i] - expected) > 2) ++wrong;
        }
        EXPECT_GT(drawn, 100);
        EXPECT_EQ(wrong, 0);
    }
}

TEST(GlassRender, BackgroundRotationAndGroundImage) {
    zr::CGlassRender a, b;
    EXPECT_EQ(a.SetRotateAngle(90.0f), 0);
    b.SetRotate(90);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(a.backRotation.m[i], b.backRotation.m[i]) << i;
    // 90 degrees: x = 270 degrees, columns (cos x, -sin x), (sin x, cos x).
    EXPECT_NEAR(a.backRotation.m[0], 0.0f, 1e-5f);
    EXPECT_NEAR(a.backRotation.m[1], 1.0f, 1e-5f);
    EXPECT_NEAR(a.backRotation.m[4], -1.0f, 1e-5f);
    zr::CGlassRender fresh;
    EXPECT_NEAR(fresh.backRotation.m[0], 1.0f, 1e-5f);
    EXPECT_NEAR(fresh.backRotation.m[1], 0.0f, 1e-5f);

    // 2 x 2 BGR, rows bottom-up: B G R of (0, bottom), (1, bottom), (0, top), (1, top).
    unsigned char bgr[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    SimpleBmpImage_tag img{};
    img.data = bgr;
    img.width = 2;
    img.height = 2;
    img.bitCount = 24;
    EXPECT_TRUE(a.SetGroundImage(&img));
    EXPECT_TRUE(a.drawReflection);
    const std::vector<uint8_t> rgba = {9, 8, 7, 255, 12, 11, 10, 255, 3, 2, 1, 255, 6, 5, 4, 255};
    EXPECT_EQ(a.groundRgba, rgba);
    EXPECT_EQ(bgr[0], 1) << "the caller's image is not changed";

    unsigned char four[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    img = {four, 2, 1, 32, 1, 0};
    EXPECT_TRUE(a.SetGroundImage(&img));
    EXPECT_EQ(a.groundRgba, std::vector<uint8_t>(four, four + 8));
    EXPECT_TRUE(a.SetGroundImage(nullptr));
    EXPECT_FALSE(a.drawReflection);

    // Background faces must be square and at most six.
    std::vector<uint8_t> faces(7 * 4 * 4 * 3, 9);
    b.SetGlassBackImage(faces.data(), 4, 4, 6);
    EXPECT_TRUE(b.drawReflection);
    for (auto [w, h, n] : {std::tuple{4, 2, 1}, std::tuple{4, 4, 7}, std::tuple{0, 0, 1}, std::tuple{4, 4, 0}}) {
        b.SetGlassBackImage(faces.data(), w, h, n);
        EXPECT_FALSE(b.drawReflection) << w << "x" << h << " x" << n;
        b.SetGlassBackImage(faces.data(), 4, 4, 6);
    }
    b.SetGlassBackImage(nullptr, 4, 4, 6);
    EXPECT_FALSE(b.drawReflection);
}

TEST_F(GlassTryon, SingleObjectRenderProjectsWithRowsFromTheTop) {
    zr::CObjRenderData empty;
    zr::CSingleObjectRender r;
    EXPECT_FALSE(r.InitShaderParam(0, 50, {-90, 0, 180}, 3.0f, &empty));
    EXPECT_FALSE(r.isReady());
    ASSERT_TRUE(r.InitShaderParam(100, 50, {-90, 0, 180}, 3.0f, &empty));
    EXPECT_TRUE(r.Render(false));
    float* mv = r.RX_get_modelview_matrix()->m;
    float* proj = r.RX_get_projection_matrix()->m;
    float x = -1, y = -1;
    // The model origin sits in the middle of the viewport, whatever its offset.
    r.viewport[0] = 30;
    ASSERT_TRUE(r.Get2DFrom3D(x, y, 0, 0, 0, r.viewport, mv, proj));
    EXPECT_NEAR(x, 50.0f, 1e-3f);
    EXPECT_NEAR(y, 25.0f, 1e-3f);
    // Model x to the right, model y up (smaller rows).
    float rx, ry, ux, uy;
    ASSERT_TRUE(r.Get2DFrom3D(rx, ry, 0.1f, 0, 0, r.viewport, mv, proj));
    ASSERT_TRUE(r.Get2DFrom3D(ux, uy, 0, 0.1f, 0, r.viewport, mv, proj));
    EXPECT_GT(rx, 50.0f);
    EXPECT_NEAR(ry, 25.0f, 1e-3f);
    EXPECT_LT(uy, 25.0f);
    // The camera is 10 / 3 model units in front: a point on the eye plane or behind it has no
    // position, and nothing is written.
    for (float z : {10.0f / 3.0f, 4.0f}) {
        x = y = -7;
        EXPECT_FALSE(r.Get2DFrom3D(x, y, 0, 0, z, r.viewport, mv, proj)) << z;
        EXPECT_EQ(x, -7);
        EXPECT_EQ(y, -7);
    }
}

TEST_F(GlassTryon, TheHeadHidesWhatLiesBehindItsFace) {
    const Pinhole cam{-4.0f, 90, 62};
    const std::vector<Zelko_FL51PT_FACE_RESULT> faces = {makeFace(cam)};
    const std::vector<uint8_t> worn = engineFrame(&good_model(), faces);
    // One more triangle between the eyes, inside the head (its face is at z 0.6) or in front of it.
    auto withTriangle = [](float z) {
        tf::GlassModelDesc d = tf::WornGlassFrame();
        const int32_t n = static_cast<int32_t>(d.vertices.size());
        d.vertices.push_back({-0.15f, -0.25f, z});
        d.vertices.push_back({0.15f, -0.25f, z});
        d.vertices.push_back({0.0f, 0.05f, z});
        d.shadow.resize(d.vertices.size(), 128);
        d.positionIndices.push_back({n, n + 1, n + 2});
        d.texcoordIndices.push_back({0, 1, 2});
        return tf::WriteGlassModel(d);
    };
    const std::vector<uint8_t> behind = withTriangle(0.2f), infront = withTriangle(0.9f);
    EXPECT_EQ(engineFrame(&behind, faces), worn);
    EXPECT_NE(engineFrame(&infront, faces), worn);
}

}  // namespace glass_tryon_tests
}  // namespace
