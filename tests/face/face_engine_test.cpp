// The face engine's public interface: the face panel's call sequence on a planted face, the
// guards before and after initialisation, message dispatch, face distance, engines on several
// threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include <mivora/face_engine.h>

#include "face/RiduZODadizeEntity.h"
#include "support/FaceFixtures.h"

namespace {

using namespace mivora::test::face;

constexpr int W = 1280, H = 720;

// NV12 frame: the drawn face as luma, neutral chroma.
std::vector<unsigned char> Nv12(const std::vector<unsigned char>& luma) {
    std::vector<unsigned char> f(luma);
    f.resize(static_cast<size_t>(W) * H * 3 / 2, 128);
    return f;
}

struct Planted {
    PlantedFace face;
    std::vector<unsigned char> frame;
};

// A 256 px face at frame (208, 112): detection every 4th pixel, window at (13, 7) of the view
// halved twice (64 detection pixels = 256 frame pixels).
const Planted& PlantedFrame() {
    static const Planted p = [] {
        Planted r;
        const std::vector<unsigned char> luma = DrawFace(W, H, 208 + 128, 112 + 128, 256);
        r.face = ModelForPlantedFace(luma, W, H, 4, 2, 13, 7);
        r.frame = Nv12(luma);
        return r;
    }();
    return p;
}

struct Engine {
    CRiduZODadize* e = CRiduZODadize::GetInstance();
    ~Engine() { CRiduZODadize::ReleaseInstance(e); }
    int send(ParamData&& m) { return e->SetParameter(&m); }
};

TEST(FaceEngine, ThePanelSequenceFindsAPlantedFaceAndChangesNoPixel) {
    const Planted& p = PlantedFrame();
    ASSERT_TRUE(p.face.ok);
    std::vector<unsigned char> model = p.face.model.bytes;
    Engine engine;
    ASSERT_EQ(engine.e->Initialize(model.data(), static_cast<int>(model.size()), W, H, 1), 1);
    std::fill(model.begin(), model.end(), 0);  // the engine keeps its own copy
    SetRotateParam rotate;
    rotate.rotation = 0;
    EXPECT_EQ(engine.e->SetParameter(&rotate), 0);
    SetMaxFaceParam maxFaces;
    maxFaces.maxFaces = 1;
    EXPECT_EQ(engine.e->SetParameter(&maxFaces), 0);
    SetOrganLocationParam organ;
    organ.organLocation = true;
    EXPECT_EQ(engine.e->SetParameter(&organ), 0);

    std::vector<unsigned char> frame = p.frame;
    EXPECT_EQ(engine.e->DoVideoData(frame.data(), W, H), 1);
    EXPECT_EQ(frame, p.frame);
    GetOrganLocationPtRetData result;
    ASSERT_EQ(engine.e->GetResult(&result), 0);
    ASSERT_EQ(result.count, 1);
    // Each landmark lands on its feature of the drawn face (centre (336, 240), 256 px: 4 px a
    // reference unit) within one step of the detector's grid at this scale (one halved
    // detection pixel: 16 frame pixels; the fine search's hits score alike and the last wins).
    const Zelko_FL51PT_MyRect r = p.face.rect;
    for (int i = 0; i < 51; ++i) {
        const auto& lm = result.faces[0].landmarks[i];
        EXPECT_NEAR(lm.x, 336.0f + (kReferenceShape64[i].x - 32.0f) * 4.0f, 17.0f) << i << " rect " << r.left << "," << r.top;
        EXPECT_NEAR(lm.y, 240.0f + (kReferenceShape64[i].y - 32.0f) * 4.0f, 17.0f) << i;
    }
    EXPECT_FLOAT_EQ(result.faces[0].focalLength, -0.8f * W);

    Engine fresh;
    std::vector<unsigned char> again = p.face.model.bytes;
    ASSERT_EQ(fresh.e->Initialize(again.data(), static_cast<int>(again.size()), W, H, 1), 1);
    fresh.send(std::move(organ));
    std::vector<unsigned char> blank(static_cast<size_t>(W) * H * 3 / 2, 110);
    EXPECT_EQ(fresh.e->DoVideoData(blank.data(), W, H), 2);
    GetOrganLocationPtRetData none;
    none.count = 99;
    fresh.e->GetResult(&none);
    EXPECT_EQ(none.count, 0);
}

// What the panel reads after each frame of the planted face: the face id, and the rest of the
// record as it stands in memory.
struct Tracked {
    std::vector<int32_t> ids;
    std::vector<std::vector<unsigned char>> records;
};

Tracked PanelSequence(int frames) {
    const Planted& p = PlantedFrame();
    std::vector<unsigned char> model = p.face.model.bytes;
    Engine engine;
    Tracked out;
    if (engine.e->Initialize(model.data(), static_cast<int>(model.size()), W, H, 1) != 1) return out;
    SetRotateParam rotate;
    rotate.rotation = 0;
    engine.e->SetParameter(&rotate);
    SetMaxFaceParam maxFaces;
    maxFaces.maxFaces = 1;
    engine.e->SetParameter(&maxFaces);
    SetOrganLocationParam organ;
    organ.organLocation = true;
    engine.e->SetParameter(&organ);
    for (int f = 0; f < frames; ++f) {
        std::vector<unsigned char> frame = p.frame;
        GetOrganLocationPtRetData result;
        if (engine.e->DoVideoData(frame.data(), W, H) != 1 || engine.e->GetResult(&result) != 0 || result.count != 1)
            break;
        const auto* bytes = reinterpret_cast<const unsigned char*>(&result.faces[0]);
        out.ids.push_back(result.faces[0].faceId);
        out.records.emplace_back(bytes + sizeof(int32_t), bytes + sizeof result.faces[0]);
    }
    return out;
}

// The face panel runs an engine on the recorder's render thread or its face queue; engines on
// different threads share only process-wide state (the face-id counters, the tables built on
// first use). Two engines tracking at once find what one finds alone, with ids of their own.
TEST(FaceEngine, EnginesOnTwoThreadsAtOnceTrackAsOneAloneWithIdsOfTheirOwn) {
    constexpr int kFrames = 3;
    const Tracked alone = PanelSequence(kFrames);
    ASSERT_EQ(alone.records.size(), size_t{kFrames});
    Tracked a, b;
    std::thread ta([&] { a = PanelSequence(kFrames); });
    std::thread tb([&] { b = PanelSequence(kFrames); });
    ta.join();
    tb.join();
    for (const Tracked* t : {&a, &b}) {
        ASSERT_EQ(t->records.size(), size_t{kFrames});
        EXPECT_TRUE(t->records == alone.records);
        // One face tracked through the frames keeps its id.
        EXPECT_EQ(std::count(t->ids.begin(), t->ids.end(), t->ids[0]), kFrames);
    }
    EXPECT_NE(a.ids[0], b.ids[0]);
    EXPECT_NE(a.ids[0], alone.ids[0]);
    EXPECT_NE(b.ids[0], alone.ids[0]);
}

TEST(FaceEngine, BeforeAndAfterInitialisationNothingReachesFaceLocation) {
    std::vector<unsigned char> frame(static_cast<size_t>(W) * H * 3 / 2, 77);
    const std::vector<unsigned char> before = frame;
    auto panelCalls = [&](CRiduZODadize* e) {
        SetRotateParam rotate;
        rotate.rotation = 90;
        EXPECT_EQ(e->SetParameter(&rotate), 0);
        SetSizeParam size;
        size.width = W, size.height = H;
        EXPECT_EQ(e->SetParameter(&size), -1);
        SetMaxFaceParam maxFaces;
        maxFaces.maxFaces = 3;
        EXPECT_EQ(e->SetParameter(&maxFaces), 0);
        SetOrganLocationParam organ;
        organ.organLocation = true;
        EXPECT_EQ(e->SetParameter(&organ), 0);
        EXPECT_EQ(e->DoVideoData(frame.data(), W, H), 3);
        EXPECT_EQ(frame, before);
        GetOrganLocationPtRetData result;
        result.count = 5;
        EXPECT_EQ(e->GetResult(&result), 0);
        EXPECT_EQ(result.count, 0);
    };
    Engine refused;
    EXPECT_EQ(refused.e->Initialize(nullptr, 0, W, H, 1), 3);
    panelCalls(refused.e);

    std::vector<unsigned char> model = WriteFaceModel(ZeroWeightContents());
    Engine released;
    ASSERT_EQ(released.e->Initialize(model.data(), static_cast<int>(model.size()), W, H, 1), 1);
    EXPECT_EQ(released.e->Uninitialize(), 1);
    EXPECT_EQ(released.e->Uninitialize(), 1);
    panelCalls(released.e);
    // ... and it may be initialised again.
    EXPECT_EQ(released.e->Initialize(model.data(), static_cast<int>(model.size()), W, H, 1), 1);
}

TEST(FaceEngine, ModelsAndSizesThatFailTheirChecks) {
    struct Case {
        const char* name;
        int block;  // shortened by 4 bytes; -1: none
        FaceModelHeader header;
        int width;
        int expected;
    };
    const Case cases[] = {
        {"valid", -1, {}, W, 1},
        {"pose block one float short", 5, {}, W, 3},
        {"regression block short", 12, {}, W, 3},
        {"version newer", -1, {0, 0, 1.4f, 17}, W, 5},
        {"version older", -1, {0, 0, 1.2f, 17}, W, 4},
        {"16 blocks", -1, {0, 0, 1.3f, 16}, W, 3},
        {"width 0", -1, {}, 0, 3},
    };
    for (const Case& c : cases) {
        FaceModelContents contents = ZeroWeightContents();
        if (c.block >= 0) contents.blocks[c.block].resize(contents.blocks[c.block].size() - 4);
        std::vector<unsigned char> model = WriteFaceModel(contents, c.header);
        Engine engine;
        EXPECT_EQ(engine.e->Initialize(model.data(), static_cast<int>(model.size()), c.width, H, 1), c.expected) << c.name;
        if (c.expected != 1) {
            std::vector<unsigned char> frame(static_cast<size_t>(W) * H * 3 / 2, 1);
            EXPECT_EQ(engine.e->DoVideoData(frame.data(), W, H), 3) << c.name << ": stays uninitialised";
        } else {
            // A second Initialize keeps the first model, whatever it is given.
            EXPECT_EQ(engine.e->Initialize(nullptr, 0, 0, 0, 1), 1);
        }
    }
}

TEST(FaceEngine, DispatchSwitchesAndDistance) {
    CRiduZODadizeEntity entity;
    std::vector<unsigned char> model = WriteFaceModel(ZeroWeightContents());
    ASSERT_EQ(entity.Initialize(model.data(), static_cast<int>(model.size()), 640, 480, 384, 1), 1);

    Engine engine;
    EXPECT_EQ(engine.e->SetParameter(nullptr), -1);
    EXPECT_EQ(engine.e->GetResult(nullptr), 1);
    struct Other : ParamData {};
    struct OtherResult : RetData {};
    Other other;
    OtherResult otherResult;
    EXPECT_EQ(engine.e->SetParameter(&other), -1);
    EXPECT_EQ(engine.e->GetResult(&otherResult), 1);
    GetGenderAgeExpRetData gae;
    gae.count = 42;
    gae.records[1][5] = 7;
    EXPECT_EQ(engine.e->GetResult(&gae), 0);
    EXPECT_EQ(gae.count, 42);
    EXPECT_EQ(gae.records[1][5], 7);
    CRiduZODadize* none = nullptr;
    EXPECT_TRUE(CRiduZODadize::ReleaseInstance(none));

    // Rotation: 45 is stored as requested but changes nothing; a size before any rotation
    // message applies rotation 0.
    EXPECT_EQ(entity.rotation(), 0);
    entity.SetRotate(90, 640, 480);
    EXPECT_EQ(entity.rotation(), 90);
    entity.SetRotate(45, 640, 480);
    EXPECT_EQ(entity.rotation(), 90);
    EXPECT_EQ(entity.InternalSetRotate(45, 640, 480), 0);

    // Every switch off: 1, and the last face count stays.
    std::vector<unsigned char> blank(640 * 480 * 3 / 2, 100);
    EXPECT_EQ(entity.ProcessByVideo(blank.data(), blank.data() + 640 * 480, 640, 480), 1);
    EXPECT_EQ(entity.ProcessByVideo(nullptr, nullptr, 640, 480), 2);
    EXPECT_EQ(entity.ProcessByVideo(blank.data(), nullptr, 0, 480), 2);

    // Distance off: only the count; on with no faces: count 0.
    FaceDisRet records[3] = {{9, 9.0f}, {9, 9.0f}, {9, 9.0f}};
    int count = -1;
    entity.GetFaceDistanceResult(records, count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(records[0].faceId, 9);
}

TEST(FaceEngine, MessageLayouts) {
    // The client reads the messages by position: vtable pointer, then the fields in order.
    GetOrganLocationPtRetData organ;
    EXPECT_EQ(reinterpret_cast<char*>(&organ.count) - reinterpret_cast<char*>(&organ), 8);
    EXPECT_EQ(reinterpret_cast<char*>(&organ.faces[0]) - reinterpret_cast<char*>(&organ), 12);
    EXPECT_EQ(sizeof organ.faces[0], 6492u);
    GetFaceDistanceRetData distance;
    EXPECT_EQ(reinterpret_cast<char*>(&distance.count) - reinterpret_cast<char*>(&distance), 8 + 3 * 8);
    GetGenderAgeExpRetData gae;
    EXPECT_EQ(reinterpret_cast<char*>(&gae.count) - reinterpret_cast<char*>(&gae), 8 + 3 * 13 * 4);
    SetFaceTestDistanceEnableParam d;
    EXPECT_EQ(reinterpret_cast<char*>(&d.referenceDistance) - reinterpret_cast<char*>(&d), 12);
    SetSizeParam s;
    EXPECT_EQ(reinterpret_cast<char*>(&s.height) - reinterpret_cast<char*>(&s), 12);
}

}  // namespace
