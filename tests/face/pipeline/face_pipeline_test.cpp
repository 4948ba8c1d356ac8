// The face engine's effect pipeline through its public messages: answers before Initialize, the
// stage codes on a planted face, stills in every layout, the configuration text and the photo
// colour curves.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <mivora/face_engine.h>

#include "face/EyeglassTryOn.h"
#include "face/RiduZODadizeEntity.h"
#include "face/beauty/BeautifyVideo.h"
#include "face/beauty/image/RotateBaseImage.h"
#include "support/FacePipelineFixtures.h"
#include "support/LocaleChild.h"
#include "support/GlassModelWriter.h"

namespace {

using namespace mivora::test::face;

constexpr int W = kPipelineW, H = kPipelineH;

const char* kConfigText =
    "bufferingFace:\nskinmodel_level={7};\nfacebeauty_level={40};\n\nphotograph:\ngray_adjust_weight={1.000000};\n"
    "uv_adjust_weight={0.500000};\n";

// Bytes that end where a page ends, the next page mapped without access.
class GuardedText {
public:
    explicit GuardedText(const std::string& text) {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        base_ = static_cast<unsigned char*>(p);
        mprotect(base_ + page_, page_, PROT_NONE);
        data_ = base_ + page_ - text.size();
        std::memcpy(data_, text.data(), text.size());
    }
    ~GuardedText() {
        if (base_) munmap(base_, 2 * page_);
    }
    GuardedText(const GuardedText&) = delete;
    GuardedText& operator=(const GuardedText&) = delete;
    const unsigned char* data() const { return data_; }

private:
    size_t page_ = 0;
    unsigned char* base_ = nullptr;
    unsigned char* data_ = nullptr;
};

double MeanLuma(const std::vector<unsigned char>& f, int x0, int y0, int x1, int y1) {
    double s = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) s += f[static_cast<size_t>(y) * W + x];
    return s / ((x1 - x0) * (y1 - y0));
}

TEST(FacePipeline, EffectMessagesNeedAnInitialisedEngine) {
    const std::vector<uint8_t> model = WriteFaceModel(ZeroWeightContents());
    const unsigned char text[4] = {'x', 'y', 'z', 'w'};
    const std::vector<unsigned char> glass = WriteGlassModel(SmallGlassFrame());
    struct Case {
        const char* name;
        std::function<std::unique_ptr<ParamData>()> make;
        int before;  // answer while not initialised
        int after;   // answer once initialised
    };
    const std::vector<Case> cases = {
        {"algorithm type", [] { auto m = std::make_unique<SetAlgorithmTypeParam>(); m->algorithmType = 2; return std::unique_ptr<ParamData>(std::move(m)); }, 0, 0},
        {"take photograph", [] { return std::unique_ptr<ParamData>(std::make_unique<SetTakePhotographParam>()); }, 0, 0},
        {"camera id", [] { return std::unique_ptr<ParamData>(std::make_unique<SetCameraIDParam>()); }, -1, 0},
        {"beautify", [] { auto m = std::make_unique<SetFaceBeaytifyParam>(); m->mask = 63; m->param = EveryBeautyStage(); return std::unique_ptr<ParamData>(std::move(m)); }, -1, 0},
        {"beauty config", [&] { auto m = std::make_unique<SetFaceBeautyInitializedConfigParam>(); m->configText = text; m->configLength = 4; return std::unique_ptr<ParamData>(std::move(m)); }, -1, 0},
        {"makeup templates", [] { return std::unique_ptr<ParamData>(std::make_unique<SetCosmeticTemplateParam>()); }, -1, 0},
        {"makeup weights", [] { return std::unique_ptr<ParamData>(std::make_unique<SetCosmeticTemplateWeightParam>()); }, -1, 0},
        {"mouth", [] { return std::unique_ptr<ParamData>(std::make_unique<SetCosmeticParamMouth>()); }, -1, -1},
        {"background image", [] { return std::unique_ptr<ParamData>(std::make_unique<SetGlassBKImageParam>()); }, -1, 0},
        {"reflection", [] { return std::unique_ptr<ParamData>(std::make_unique<SetGlassReflectionParam>()); }, -1, 0},
        {"max angle", [] { return std::unique_ptr<ParamData>(std::make_unique<SetGlassShowMaxAngleParam>()); }, -1, 0},
        {"glass model", [&] { auto m = std::make_unique<SetGlassModelParam>(); m->modelData = glass.data(); m->modelLength = static_cast<int32_t>(glass.size()); m->enable = true; return std::unique_ptr<ParamData>(std::move(m)); }, -1, 0},
        {"glass model off", [] { return std::unique_ptr<ParamData>(std::make_unique<SetGlassModelParam>()); }, -1, 0},
        {"up-down angle", [] { return std::unique_ptr<ParamData>(std::make_unique<SetGlassUpDownAngleParam>()); }, 0, 0},
        {"background on", [] { return std::unique_ptr<ParamData>(std::make_unique<SetGlassEnableBKImageParam>()); }, 0, 0},
        {"norm size", [] { auto m = std::make_unique<SetGlassNormWidthHeightParam>(); m->normSize = 300; return std::unique_ptr<ParamData>(std::move(m)); }, -1, 0},
        {"valid size", [] { return std::unique_ptr<ParamData>(std::make_unique<SetValidImageSizeParam>()); }, 0, 0},
        {"window", [] { return std::unique_ptr<ParamData>(std::make_unique<SetOpenglesWindowInfo>()); }, -1, 0},
    };
    ScopedEngine fresh, refused, released;
    EXPECT_EQ(refused.e->Initialize(nullptr, 0, W, H, 1), 3);
    ASSERT_EQ(released.init(model), 1);
    released.e->Uninitialize();
    for (const Case& c : cases) {
        for (ScopedEngine* e : {&fresh, &refused, &released}) {
            auto m = c.make();
            EXPECT_EQ(e->e->SetParameter(m.get()), c.before) << c.name;
        }
    }
    GetFBOTextureIDResult texture;
    texture.textureId = 77;
    EXPECT_EQ(fresh.e->GetResult(&texture), 1);
    EXPECT_EQ(texture.textureId, 77u);
    // A frame or a still given to an engine that is not initialised (never, refused, released)
    // gets 3 from both calls and stays as it was: no colour curves either.
    for (ScopedEngine* e : {&fresh, &refused, &released}) {
        std::vector<unsigned char> frame(64 * 48 * 3 / 2, 90);
        EXPECT_EQ(e->e->DoVideoData(frame.data(), 64, 48), 3);
        EXPECT_EQ(e->e->DoImageData(frame.data(), 64, 48), 3);
        EXPECT_EQ(frame, std::vector<unsigned char>(64 * 48 * 3 / 2, 90));
    }

    ScopedEngine ready;
    ASSERT_EQ(ready.init(model), 1);
    for (const Case& c : cases) {
        auto m = c.make();
        EXPECT_EQ(ready.e->SetParameter(m.get()), c.after) << c.name;
    }
    EXPECT_EQ(ready.e->GetResult(&texture), 0);
    EXPECT_EQ(texture.textureId, 0u) << "no frame drawn yet";
}

TEST(FacePipeline, StageCodesOnAPlantedFace) {
    const PlantedNv12& p = PlantedPipelineFrame();
    ASSERT_TRUE(p.face.ok);
    const std::vector<unsigned char> blank(p.frame.size(), 110);
    const std::vector<unsigned char> glass = WriteGlassModel(SmallGlassFrame());
    struct Case {
        const char* name;
        bool makeup;
        uint32_t beautyMask;
        int algorithmType;
        bool glasses;
        bool failingMakeup;
        bool failingBeauty;
        bool noFace;
        int code;
        bool changes;
    };
    const Case cases[] = {
        {"organ location only", false, 0, 0, false, false, false, false, 1, false},
        {"glasses only (no CPU stage on video)", false, 0, 0, true, false, false, false, 1, false},
        {"beautify, type 0", false, 63, 0, false, false, false, false, 1, true},
        {"beautify, type 2", false, 63, 2, false, false, false, false, 1, true},
        {"beautify, type 5 runs no stage", false, 63, 5, false, false, false, false, 1, false},
        {"failing beauty driver", false, 63, 0, false, false, true, false, 4, true},
        {"makeup", true, 0, 0, false, false, false, false, 1, true},
        {"makeup, type 5 runs no stage", true, 0, 5, false, false, false, false, 1, false},
        {"makeup and beautify", true, 63, 0, false, false, false, false, 1, true},
        {"failing makeup engine: no beautification after it", true, 63, 0, false, true, false, false, 3, true},
        {"makeup, beautify and glasses, no face", true, 63, 0, true, false, false, true, 2, false},
    };
    std::vector<unsigned char> type0Result, makeupOnly;
    for (const Case& c : cases) {
        ScopedEngine engine;
        ASSERT_EQ(engine.init(p.face.model.bytes), 1);
        SetOrganLocationParam organ;
        organ.organLocation = true;
        engine.send(organ);
        EXPECT_EQ(engine.algorithm(c.algorithmType), 0);
        if (c.beautyMask) {
            EXPECT_EQ(engine.beautify(c.beautyMask), 0);
        }
        if (c.makeup) {
            EXPECT_EQ(engine.blush(), 0);
        }
        if (c.glasses) {
            SetGlassModelParam m;
            m.modelData = glass.data(), m.modelLength = static_cast<int32_t>(glass.size()), m.enable = true;
            EXPECT_EQ(engine.send(m), 0);
        }
        if (c.failingBeauty) RiduZODadizeEntityOf(engine.e)->beautyResultHook = [](bool) { return false; };
        if (c.failingMakeup) RiduZODadizeEntityOf(engine.e)->cosmeticResultHook = [](int) { return 0; };
        const std::vector<unsigned char>& input = c.noFace ? blank : p.frame;
        std::vector<unsigned char> frame = input;
        EXPECT_EQ(engine.e->DoVideoData(frame.data(), W, H), c.code) << c.name;
        EXPECT_EQ(frame != input, c.changes) << c.name;
        EXPECT_EQ(engine.faces().count, c.noFace ? 0 : 1) << c.name;
        if (c.makeup && c.beautyMask == 0 && c.changes) makeupOnly = frame;
        if (c.failingMakeup) {
            EXPECT_EQ(frame, makeupOnly) << "the frame shows the makeup only";
        }
        if (c.makeup && c.beautyMask && c.code == 1) {
            EXPECT_NE(frame, makeupOnly);
        }
        if (!c.makeup && c.beautyMask && c.code == 1 && c.changes) {
            // Whitening brightens the face; outside the face and its margins nothing moves.
            EXPECT_GT(MeanLuma(frame, 260, 170, 410, 330), MeanLuma(input, 260, 170, 410, 330) + 2.0) << c.name;
            if (type0Result.empty()) type0Result = frame;
            else EXPECT_EQ(frame, type0Result) << c.name << ": types 0 and 2 run the same CPU stages";
        }
    }
}

// The jaw stage through the pipeline: the drawn face's dark marks at the lower jaw points (49
// and 50) move toward the face's middle.
TEST(FacePipeline, JawReshapingNarrowsTheJaw) {
    const PlantedNv12& p = PlantedPipelineFrame();
    ASSERT_TRUE(p.face.ok);
    ScopedEngine engine;
    ASSERT_EQ(engine.init(p.face.model.bytes), 1);
    engine.beautify(CBeautifyVideo::kJaw);
    std::vector<unsigned char> frame = p.frame;
    ASSERT_EQ(engine.e->DoVideoData(frame.data(), W, H), 1);
    const GetOrganLocationPtRetData r = engine.faces();
    ASSERT_EQ(r.count, 1);
    // Column of the darkest 7-row band within 40 px of a point.
    auto darkest = [](const std::vector<unsigned char>& img, Zelko_FL51PT_KEY_POINT_2D at) {
        const int x = static_cast<int>(at.x), y = static_cast<int>(at.y);
        int best = x;
        double lowest = 1e9;
        for (int dx = -40; dx <= 40; ++dx) {
            double sum = 0;
            for (int dy = -3; dy <= 3; ++dy) sum += img[static_cast<size_t>(y + dy) * W + x + dx];
            if (sum < lowest) lowest = sum, best = x + dx;
        }
        return best;
    };
    const auto left = r.faces[0].landmarks[49], right = r.faces[0].landmarks[50];
    const float middle = (left.x + right.x) / 2;
    EXPECT_GT(darkest(frame, left), darkest(p.frame, left) + 4) << "left jaw moves right";
    EXPECT_LT(darkest(frame, right), darkest(p.frame, right) - 4) << "right jaw moves left";
    EXPECT_LT(darkest(frame, left), middle);
    EXPECT_GT(darkest(frame, right), middle);
}

TEST(FacePipeline, AFrameOfAnotherSizeResizesTheStages) {
    const PlantedNv12& p = PlantedPipelineFrame();
    ASSERT_TRUE(p.face.ok);
    ScopedEngine engine;
    ASSERT_EQ(engine.init(p.face.model.bytes), 1);
    engine.beautify(63);
    std::vector<unsigned char> frame = p.frame;
    EXPECT_EQ(engine.e->DoVideoData(frame.data(), W, H), 1);
    for (auto [w, h] : {std::pair{640, 360}, std::pair{322, 182}, std::pair{W, H}}) {
        std::vector<unsigned char> other(static_cast<size_t>(w) * h * 3 / 2, 120);
        const int code = engine.e->DoVideoData(other.data(), w, h);
        EXPECT_EQ(code, 2) << w << "x" << h << ": a flat frame has no face";
    }
    // The size change reset tracking: the face is found again at the next detection frame.
    int code = 2;
    for (int i = 0; i < 11 && code == 2; ++i) {
        frame = p.frame;
        code = engine.e->DoVideoData(frame.data(), W, H);
    }
    EXPECT_EQ(code, 1);
    EXPECT_NE(frame, p.frame);
}

TEST(FacePipeline, GlassModelMessage) {
    const std::vector<uint8_t> model = WriteFaceModel(ZeroWeightContents());
    const std::vector<unsigned char> glass = WriteGlassModel(SmallGlassFrame());
    std::vector<unsigned char> broken = glass;
    broken[0] ^= 1;  // the size word no longer matches
    ScopedEngine engine;
    ASSERT_EQ(engine.init(model), 1);
    CRiduZODadizeEntity& e = *RiduZODadizeEntityOf(engine.e);
    auto send = [&](const unsigned char* data, int length, bool enable) {
        SetGlassModelParam m;
        m.modelData = data, m.modelLength = length, m.enable = enable;
        return engine.send(m);
    };
    EXPECT_EQ(send(glass.data(), static_cast<int>(glass.size()), true), 0);
    EXPECT_TRUE(e.glassesOn);
    EXPECT_TRUE(e.glasses()->modelLoaded);
    EXPECT_EQ(send(nullptr, 0, false), 0);
    EXPECT_TRUE(e.glassesOn) << "enable false only clears the renderer's glasses";
    EXPECT_TRUE(e.glasses()->modelLoaded);
    EXPECT_EQ(send(glass.data(), 0, true), 0);
    EXPECT_FALSE(e.glassesOn);
    EXPECT_EQ(send(broken.data(), static_cast<int>(broken.size()), false), 0);
    EXPECT_FALSE(e.glassesOn);
    EXPECT_EQ(send(broken.data(), static_cast<int>(broken.size()), true), 0);
    EXPECT_TRUE(e.glassesOn);
    EXPECT_FALSE(e.glasses()->modelLoaded) << "a refused model leaves no glasses";
}

// Lips through the whole pipeline: face location gives the organ contours the lip stage follows,
// and the colour lands in the mouth.
TEST(FacePipeline, LipColourInsideTheMouth) {
    const PlantedNv12& p = PlantedPipelineFrame();
    ASSERT_TRUE(p.face.ok);
    ScopedEngine engine;
    ASSERT_EQ(engine.init(p.face.model.bytes), 1);
    ASSERT_EQ(engine.makeup({&LipsBytes()}), 0);
    std::vector<unsigned char> frame = p.frame;
    ASSERT_EQ(engine.e->DoVideoData(frame.data(), W, H), 1);
    const GetOrganLocationPtRetData r = engine.faces();
    ASSERT_EQ(r.count, 1);
    // The mouth's 34 contour points (after both eyes' 32) and the landmarks' mouth corners agree.
    float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f;
    for (int i = 64; i < 98; ++i) {
        const auto q = r.faces[0].organContour[i];
        x0 = std::min(x0, q.x), x1 = std::max(x1, q.x), y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
    }
    ASSERT_LT(x0, x1);
    EXPECT_NEAR((x0 + x1) / 2, (r.faces[0].landmarks[32].x + r.faces[0].landmarks[33].x) / 2, 20.0f);
    int changed = 0, outside = 0;
    double dy = 0, dv = 0, du = 0;
    int inMouth = 0;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const size_t i = static_cast<size_t>(y) * W + x;
            const bool near = x > x0 - 24 && x < x1 + 24 && y > y0 - 24 && y < y1 + 24;
            if (frame[i] != p.frame[i]) ++changed, outside += !near;
            if ((x & 1) == 0 && (y & 1) == 0 && x > x0 && x < x1 && y > y0 && y < y1) {
                const size_t c = static_cast<size_t>(W) * H + static_cast<size_t>(y / 2) * W + x;
                du += frame[c] - p.frame[c], dv += frame[c + 1] - p.frame[c + 1], ++inMouth;
                dy += frame[i] - p.frame[i];
            }
        }
    }
    EXPECT_GT(changed, 500);
    EXPECT_EQ(outside, 0) << "the lips stay in the mouth";
    ASSERT_GT(inMouth, 0);
    // A dark red template (luma 40): the mouth darkens and its chroma moves. (Type 0 without skin
    // buffing also brightens and desaturates the lips' light, so the hue is checked with type 1,
    // in the GL pipeline test.)
    EXPECT_LT(dy / inMouth, -8.0);
    EXPECT_GT(std::fabs(du / inMouth) + std::fabs(dv / inMouth), 3.0);
}

TEST(FacePipeline, MakeupMessages) {
    const PlantedNv12& p = PlantedPipelineFrame();
    ASSERT_TRUE(p.face.ok);
    ScopedEngine engine;
    ASSERT_EQ(engine.init(p.face.model.bytes), 1);
    CRiduZODadizeEntity& e = *RiduZODadizeEntityOf(engine.e);
    auto templates = [&](const CosmeticTemplateData* t, int n) {
        SetCosmeticTemplateParam m;
        m.templates = t, m.templateCount = n;
        return engine.send(m);
    };
    auto weights = [&](const float* w, int n) {
        SetCosmeticTemplateWeightParam m;
        m.weights = w, m.weightCount = n;
        return engine.send(m);
    };
    const CosmeticTemplateData blush = TemplateRecord(BlushBytes());
    CosmeticTemplateData shortRecord = blush;
    shortRecord.length -= 1;  // the size word no longer matches
    const float one = 1.0f, two[2] = {1.0f, 1.0f};

    EXPECT_EQ(engine.blush(), 0);
    EXPECT_TRUE(e.makeupOn);
    EXPECT_EQ(weights(two, 2), 0) << "refused by the makeup engine (one template), makeup stays";
    EXPECT_TRUE(e.makeupOn);
    EXPECT_EQ(weights(nullptr, 1), 0);
    EXPECT_FALSE(e.makeupOn);
    EXPECT_EQ(templates(&blush, 1), 0);
    EXPECT_TRUE(e.makeupOn);
    EXPECT_EQ(weights(&one, 0), 0);
    EXPECT_FALSE(e.makeupOn);
    using Set = std::pair<const CosmeticTemplateData*, int>;
    for (auto [t, n] : {Set{&shortRecord, 1}, Set{&blush, 13}, Set{nullptr, 1}, Set{&blush, 0}, Set{&blush, -2}}) {
        EXPECT_EQ(templates(&blush, 1), 0);
        EXPECT_TRUE(e.makeupOn);
        EXPECT_EQ(templates(t, n), 0);
        EXPECT_FALSE(e.makeupOn) << n;
    }
    // Makeup off: the frame keeps its pixels although faces are located for it.
    SetOrganLocationParam organ;
    organ.organLocation = true;
    engine.send(organ);
    std::vector<unsigned char> frame = p.frame;
    EXPECT_EQ(engine.e->DoVideoData(frame.data(), W, H), 1);
    EXPECT_EQ(frame, p.frame);

    // The mouth message reaches the makeup engine and is answered with -1.
    SetCosmeticParamMouth mouth;
    mouth.enhanceLight = true, mouth.brightness = 5, mouth.contrast = 90, mouth.saturation = 20;
    EXPECT_EQ(engine.send(mouth), -1);
    EXPECT_TRUE(e.makeup()->lipLightEnhance());
    EXPECT_EQ(e.makeup()->lipBrightness(), 5);
    EXPECT_EQ(e.makeup()->lipContrast(), 90);
    EXPECT_EQ(e.makeup()->lipSaturation(), 20);
    // Types 0 and 2 let skin buffing decide the lips' light (on while buffing is off).
    EXPECT_EQ(engine.blush(), 0);
    engine.beautify(8);
    frame = p.frame;
    EXPECT_EQ(engine.e->DoVideoData(frame.data(), W, H), 1);
    EXPECT_FALSE(e.makeup()->lipLightEnhance());
    EXPECT_EQ(e.makeup()->lipBrightness(), 5);
    engine.algorithm(2);
    engine.beautify(4);
    frame = p.frame;
    EXPECT_EQ(engine.e->DoVideoData(frame.data(), W, H), 1);
    EXPECT_TRUE(e.makeup()->lipLightEnhance());
}

TEST(FacePipeline, ConfigurationText) {
    const std::vector<uint8_t> model = WriteFaceModel(ZeroWeightContents());
    ScopedEngine engine;
    ASSERT_EQ(engine.init(model), 1);
    CRiduZODadizeEntity& e = *RiduZODadizeEntityOf(engine.e);
    EXPECT_EQ(e.skinModelLevel(), 0);
    EXPECT_EQ(e.faceBeautyLevel(), 25);
    EXPECT_FLOAT_EQ(e.grayAdjustWeight(), 0.0f);
    EXPECT_FLOAT_EQ(e.uvAdjustWeight(), 0.3f);

    const std::string text = kConfigText;
    EXPECT_EQ(e.SetFaceBeautyParamConfig(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size())), 1);
    EXPECT_EQ(e.skinModelLevel(), 7);
    EXPECT_EQ(e.faceBeautyLevel(), 40);
    EXPECT_FLOAT_EQ(e.grayAdjustWeight(), 1.0f);
    EXPECT_FLOAT_EQ(e.uvAdjustWeight(), 0.5f);
    EXPECT_EQ(e.lumaCurve()[60], 69);  // weight 1: the base curve itself
    EXPECT_EQ(e.lumaCurve()[100], 113);

    // A text that stops early sets what it gives; one that does not match sets nothing.
    const std::string partial = "bufferingFace:\nskinmodel_level={3};\nfacebeauty_level=";
    EXPECT_EQ(e.SetFaceBeautyParamConfig(reinterpret_cast<const unsigned char*>(partial.data()), static_cast<int>(partial.size())), 1);
    EXPECT_EQ(e.skinModelLevel(), 3);
    EXPECT_EQ(e.faceBeautyLevel(), 40);
    EXPECT_FLOAT_EQ(e.uvAdjustWeight(), 0.5f);
    const std::string other = "photograph: nothing here";
    EXPECT_EQ(e.SetFaceBeautyParamConfig(reinterpret_cast<const unsigned char*>(other.data()), static_cast<int>(other.size())), 1);
    EXPECT_EQ(e.skinModelLevel(), 3);

    // The whole text at the very end of a page whose next page is not readable, no terminator:
    // a scan that ran past the text would fault (the sanitizer does not see reads inside the C
    // library's scanner).
    GuardedText guarded(text);
    SetFaceBeautyInitializedConfigParam message;
    message.configText = guarded.data();
    message.configLength = static_cast<int32_t>(text.size());
    EXPECT_EQ(engine.send(message), 0);
    EXPECT_EQ(e.skinModelLevel(), 7);
    // Cut inside the last number: the digits before the cut are all it gets.
    message.configLength = static_cast<int32_t>(text.size() - std::string("0000};\n").size());
    EXPECT_EQ(engine.send(message), 0);
    EXPECT_FLOAT_EQ(e.uvAdjustWeight(), 0.5f);

    message.configText = nullptr;
    message.configLength = 0;
    EXPECT_EQ(engine.send(message), 0);
    EXPECT_EQ(e.SetFaceBeautyParamConfig(nullptr, 0), 0);
    EXPECT_EQ(e.SetFaceBeautyParamConfig(guarded.data(), 0), 0);
    EXPECT_EQ(e.skinModelLevel(), 0);
    EXPECT_EQ(e.faceBeautyLevel(), 25);
    EXPECT_FLOAT_EQ(e.grayAdjustWeight(), 1.0f) << "weights stay";
}

TEST(FacePipeline, CurveWeightsOutsideTheUnitRangeAreClamped) {
    CRiduZODadizeEntity e;
    auto set = [&](const char* gray) {
        const std::string t = std::string("bufferingFace:\nskinmodel_level={0};\nfacebeauty_level={25};\n\nphotograph:\ngray_adjust_weight={") +
                              gray + "};\nuv_adjust_weight={0.3};\n";
        e.SetFaceBeautyParamConfig(reinterpret_cast<const unsigned char*>(t.data()), static_cast<int>(t.size()));
    };
    set("40");
    // The base curve lies on or above the identity: a large weight pushes every entry up (a value
    // that wrapped as a byte would fall below it).
    for (int i = 0; i < 256; ++i) EXPECT_GE(e.lumaCurve()[i], i) << i;
    EXPECT_EQ(e.lumaCurve()[200], 255);
    set("-40");
    for (int i = 0; i < 256; ++i) EXPECT_LE(e.lumaCurve()[i], i) << i;
    EXPECT_EQ(e.lumaCurve()[100], 0);
    set("nan");
    for (int i = 0; i < 256; ++i) EXPECT_EQ(e.lumaCurve()[i], i) << i;
}

// A 64 x 48 still in each layout with flat planes (luma 60, U 180, V 128): no face stage is on,
// so only the construction curves apply (chroma weight 0.3: 180 -> 181, 128 -> 129; luma kept).
TEST(FacePipeline, StillLayoutsComeBackInTheirOwnLayout) {
    constexpr int w = 64, h = 48;
    constexpr size_t n = w * h;
    struct Case {
        const char* name;
        int format;
        int chromaOrder;
    };
    const Case cases[] = {{"NV21", 0, 1}, {"NV12", 1, 1}, {"YV12", 2, 1}, {"I420", 3, 1}, {"YUY2", 4, 1}, {"YUYV", 5, 1},
                          {"I420, V-first engine", 3, 0}, {"NV12, V-first engine", 1, 0}};
    const std::vector<uint8_t> model = WriteFaceModel(ZeroWeightContents());
    for (const Case& c : cases) {
        std::vector<unsigned char> img;
        if (c.format >= 4) {
            for (size_t i = 0; i < n / 2; ++i) img.insert(img.end(), {60, 180, 60, 128});
        } else {
            img.assign(n * 3 / 2, 60);
            for (size_t i = 0; i < n / 4; ++i) {
                const bool uFirstPlane = c.format == 3, vFirstPlane = c.format == 2;
                if (c.format == 0) img[n + 2 * i] = 128, img[n + 2 * i + 1] = 180;
                if (c.format == 1) img[n + 2 * i] = 180, img[n + 2 * i + 1] = 128;
                if (uFirstPlane) img[n + i] = 180, img[n + n / 4 + i] = 128;
                if (vFirstPlane) img[n + i] = 128, img[n + n / 4 + i] = 180;
            }
        }
        std::vector<unsigned char> expected = img;
        for (auto& b : expected) b = b == 180 ? 181 : b == 128 ? 129 : b;
        ScopedEngine engine;
        ASSERT_EQ(engine.init(model, w, h, c.chromaOrder), 1);
        SetTakePhotographParam photo;
        photo.imageFormat = c.format;
        engine.send(photo);
        EXPECT_EQ(engine.e->DoImageData(img.data(), w, h), 1) << c.name;
        EXPECT_EQ(img, expected) << c.name;
    }

    std::vector<unsigned char> img(n * 2, 33);
    const std::vector<unsigned char> before = img;
    for (int format : {6, 7, -1}) {
        ScopedEngine engine;
        ASSERT_EQ(engine.init(model, w, h), 1);
        SetTakePhotographParam photo;
        photo.imageFormat = format;
        engine.send(photo);
        EXPECT_EQ(engine.e->DoImageData(img.data(), w, h), 6) << format;
        EXPECT_EQ(img, before) << format;
        EXPECT_EQ(engine.e->DoImageData(nullptr, w, h), 6) << "the layout is checked first";
    }
    ScopedEngine engine;
    EXPECT_EQ(engine.e->DoImageData(nullptr, w, h), 3);
    EXPECT_EQ(engine.e->DoImageData(img.data(), 1, h), 3);
    CRiduZODadizeEntity& e = *RiduZODadizeEntityOf(engine.e);
    EXPECT_EQ(e.TakePhotoGraph(img.data(), img.data() + n, w, h, false, IMAGE_FORMAT_I420), 6);
    EXPECT_EQ(img, before);
}

// The planted face as a still, in each layout, with a stage that moves V and U apart (the
// blush, pink; reddening): the stages see the engine's chroma order whatever the layout, so
// every layout comes back as the same picture, the makeup in the right place of the U and V
// planes of I420.
TEST(FacePipeline, StillStagesSeeTheEnginesChromaOrder) {
    const PlantedNv12& p = PlantedPipelineFrame();
    const PlantedFace& still = PlantedStillModel();
    ASSERT_TRUE(still.ok);
    constexpr size_t n = static_cast<size_t>(W) * H;
    for (const bool makeup : {true, false}) {
        SCOPED_TRACE(makeup ? "blush" : "reddening");
        auto run = [&](int format, std::vector<unsigned char> img, int& code) {
            ScopedEngine engine;
            EXPECT_EQ(engine.init(still.model.bytes), 1);
            if (makeup) {
                engine.blush();
            } else {
                FaceBeautifyParam levels{};
                levels.reddenLevel = 80;
                levels.reddenColor = 0x2020e0;
                levels.ruddyLevel = 40;
                engine.beautify(32, levels);
            }
            SetTakePhotographParam photo;
            photo.imageFormat = format;
            engine.send(photo);
            code = engine.e->DoImageData(img.data(), W, H);
            return img;
        };
        // NV12 as planes.
        auto planes = [&](const std::vector<unsigned char>& f, bool uFirst) {
            std::vector<unsigned char> u(n / 4), v(n / 4);
            for (size_t i = 0; i < n / 4; ++i) {
                u[i] = f[n + 2 * i + (uFirst ? 0 : 1)];
                v[i] = f[n + 2 * i + (uFirst ? 1 : 0)];
            }
            return std::pair{u, v};
        };
        int code = 0;
        const std::vector<unsigned char> nv12 = run(1, p.frame, code);
        ASSERT_EQ(code, 1);
        const auto [u, v] = planes(nv12, true);
        const auto [u0, v0] = planes(p.frame, true);
        double du = 0, dv = 0;
        for (size_t i = 0; i < n / 4; ++i) du += u[i] - u0[i], dv += v[i] - v0[i];
        // Both stages move V and U by different amounts (reddening raises V the more), so a stage
        // that saw them swapped would leave another picture.
        EXPECT_GT(std::fabs(dv - du), 1000.0);
        if (!makeup) {
            EXPECT_GT(dv, du + 1000.0) << "reddening raises V against U";
        }

        std::vector<unsigned char> nv21 = p.frame, i420(p.frame.begin(), p.frame.begin() + n);
        for (size_t i = 0; i < n / 4; ++i) std::swap(nv21[n + 2 * i], nv21[n + 2 * i + 1]);
        i420.insert(i420.end(), u0.begin(), u0.end());
        i420.insert(i420.end(), v0.begin(), v0.end());
        const std::vector<unsigned char> fromNv21 = run(0, nv21, code);
        EXPECT_EQ(code, 1);
        EXPECT_TRUE(std::equal(fromNv21.begin(), fromNv21.begin() + n, nv12.begin()));
        EXPECT_EQ(planes(fromNv21, false), planes(nv12, true));
        const std::vector<unsigned char> fromI420 = run(3, i420, code);
        EXPECT_EQ(code, 1);
        EXPECT_TRUE(std::equal(fromI420.begin(), fromI420.begin() + n, nv12.begin()));
        EXPECT_TRUE(std::equal(fromI420.begin() + n, fromI420.begin() + n + n / 4, u.begin())) << "U plane";
        EXPECT_TRUE(std::equal(fromI420.begin() + n + n / 4, fromI420.end(), v.begin())) << "V plane";
    }
}

}  // namespace

namespace {

// Stills through the stages: glasses after beautification, each failing stage's code, no face.
TEST(FacePipeline, StillStageCodes) {
    const PlantedNv12& p = PlantedPipelineFrame();
    const PlantedFace& still = PlantedStillModel();
    ASSERT_TRUE(still.ok);
    const std::vector<unsigned char> glass = WriteGlassModel(SmallGlassFrame());
    std::vector<unsigned char> refused = glass;
    refused[0] ^= 1;
    struct Case {
        const char* name;
        const std::vector<unsigned char>* glasses;
        bool beautify;
        bool failingBeauty;
        bool blank;
        int code;
    };
    const Case cases[] = {
        {"glasses", &glass, false, false, false, 1},
        {"glasses refused by their check", &refused, false, false, false, 5},
        {"beautify and glasses", &glass, true, false, false, 1},
        {"failing beauty driver stops before the glasses", &refused, true, true, false, 4},
        {"no face, upright or turned", &glass, true, false, true, 2},
    };
    for (const Case& c : cases) {
        ScopedEngine engine;
        ASSERT_EQ(engine.init(still.model.bytes), 1);
        SetTakePhotographParam photo;
        photo.imageFormat = IMAGE_FORMAT_NV12;
        engine.send(photo);
        SetGlassModelParam m;
        m.modelData = c.glasses->data(), m.modelLength = static_cast<int32_t>(c.glasses->size()), m.enable = true;
        engine.send(m);
        if (c.beautify) engine.beautify(63);
        if (c.failingBeauty) RiduZODadizeEntityOf(engine.e)->beautyResultHook = [](bool) { return false; };
        const std::vector<unsigned char> input = c.blank ? std::vector<unsigned char>(p.frame.size(), 100) : p.frame;
        std::vector<unsigned char> img = input;
        EXPECT_EQ(engine.e->DoImageData(img.data(), W, H), c.code) << c.name;
        EXPECT_EQ(engine.faces().count, c.blank ? 0 : 1) << c.name;
        if (c.blank) {
            EXPECT_TRUE(std::equal(img.begin(), img.begin() + static_cast<size_t>(W) * H, input.begin())) << "luma untouched";
        }
        // Video frames after a still are tracked at the frame's size again.
        std::vector<unsigned char> frame = p.frame;
        const int code = engine.e->DoVideoData(frame.data(), W, H);
        // The planted face is found on the first video frame; a failing beauty driver still fails.
        EXPECT_EQ(code, c.failingBeauty ? 4 : 1) << c.name;
    }
}

// A still whose face is turned by 30 degrees: not found upright, found on the image turned back,
// and reported at its place in the still.
TEST(FacePipeline, AFaceFoundOnlyAtPlus30DegreesIsReportedInTheStillsCoordinates) {
    constexpr float kAngle = 0.5235988f;
    // An upright face, then the still: that face turned by -30 degrees (centre kept).
    const int us = 480;
    const std::vector<unsigned char> upright = DrawFace(us, us, us / 2.0f, us / 2.0f, 240.0f);
    CRotateBaseImageCls turn;
    int sw = 0, sh = 0;
    unsigned char* s = nullptr;
    ASSERT_TRUE(turn.GrayImageRotateAndResize(upright.data(), us, us, -kAngle, sw, sh, s, 640));
    const int w = sw & ~1, h = sh & ~1;
    std::vector<unsigned char> still(static_cast<size_t>(w) * h * 3 / 2, 128);
    for (int y = 0; y < h; ++y) std::memcpy(&still[static_cast<size_t>(y) * w], s + static_cast<size_t>(y) * sw, w);
    turn.ReleaseImageBuff(&s);
    // What the engine's second search sees: the still turned by +30 degrees into 320 pixels.
    int tw = 0, th = 0;
    unsigned char* t = nullptr;
    ASSERT_TRUE(turn.GrayImageRotateAndResize(still.data(), w, h, kAngle, tw, th, t, 320));
    const std::vector<unsigned char> turned(t, t + static_cast<size_t>(tw) * th);
    turn.ReleaseImageBuff(&t);
    // Key the model to the face there (about 90 px wide at the turned image's centre).
    PlantedFace model;
    for (int octave : {2, 3}) {
        const int win = 16 << octave;
        for (int d = 0; d < 4 && !model.ok; ++d) {
            const int X = ((tw / 2 - win / 2) >> octave) | 1, Y = ((th / 2 - win / 2) >> octave) + d - 1;
            model = ModelForPlantedStill(turned, tw, th, 1, octave, X, Y);
        }
        if (model.ok) break;
    }
    ASSERT_TRUE(model.ok);
    ScopedEngine engine;
    ASSERT_EQ(engine.init(model.model.bytes, w, h), 1);
    SetTakePhotographParam photo;
    photo.imageFormat = IMAGE_FORMAT_NV12;
    engine.send(photo);
    engine.beautify(4);
    EXPECT_EQ(engine.e->DoImageData(still.data(), w, h), 1);
    const GetOrganLocationPtRetData r = engine.faces();
    ASSERT_EQ(r.count, 1);
    // The landmarks lie round the still's centre (where the face is), not the turned image's,
    // and the eye line is tilted by the 30 degrees the face was turned.
    const auto* lm = r.faces[0].landmarks;
    float mx = 0, my = 0;
    for (int i = 0; i < 51; ++i) mx += lm[i].x / 51, my += lm[i].y / 51;
    EXPECT_NEAR(mx, w / 2.0f, 30.0f);
    EXPECT_NEAR(my, h / 2.0f, 30.0f);
    float lx = 0, ly = 0, rx = 0, ry = 0;
    for (int i = 6; i <= 13; ++i) lx += lm[i].x / 8, ly += lm[i].y / 8;
    for (int i = 14; i <= 21; ++i) rx += lm[i].x / 8, ry += lm[i].y / 8;
    const float degrees = std::atan2(ry - ly, rx - lx) * 180.0f / 3.14159265f;
    EXPECT_NEAR(std::fabs(degrees), 30.0f, 6.0f) << degrees;
    for (int i = 0; i < 51; ++i) {
        EXPECT_GE(lm[i].x, 0.0f);
        EXPECT_LT(lm[i].x, static_cast<float>(w));
    }
}

}  // namespace

namespace {

// A still given as two separate planes (luma in a block of exactly its size): the makeup engine,
// which draws into one joined buffer, gets a joined copy; the result equals the joined still's.
TEST(FacePipeline, StillPlanesGivenApart) {
    const PlantedNv12& p = PlantedPipelineFrame();
    const PlantedFace& still = PlantedStillModel();
    ASSERT_TRUE(still.ok);
    constexpr size_t n = static_cast<size_t>(W) * H;
    auto engineWithMakeup = [&](ScopedEngine& engine) {
        ASSERT_EQ(engine.init(still.model.bytes), 1);
        ASSERT_EQ(engine.lipsAndBlush(), 0);
        engine.beautify(4);
    };
    ScopedEngine joinedEngine;
    engineWithMakeup(joinedEngine);
    SetTakePhotographParam photo;
    photo.imageFormat = IMAGE_FORMAT_NV12;
    joinedEngine.send(photo);
    std::vector<unsigned char> joined = p.frame;
    ASSERT_EQ(joinedEngine.e->DoImageData(joined.data(), W, H), 1);
    ASSERT_NE(joined, p.frame);

    ScopedEngine apartEngine;
    engineWithMakeup(apartEngine);
    std::unique_ptr<unsigned char[]> luma(new unsigned char[n]), chroma(new unsigned char[n / 2]);
    std::memcpy(luma.get(), p.frame.data(), n);
    std::memcpy(chroma.get(), p.frame.data() + n, n / 2);
    CRiduZODadizeEntity& e = *RiduZODadizeEntityOf(apartEngine.e);
    ASSERT_EQ(e.TakePhotoGraph(luma.get(), chroma.get(), W, H, false, IMAGE_FORMAT_NV12), 1);
    EXPECT_TRUE(std::equal(luma.get(), luma.get() + n, joined.begin()));
    EXPECT_TRUE(std::equal(chroma.get(), chroma.get() + n / 2, joined.begin() + n));
    EXPECT_EQ(e.TakePhotoGraph(luma.get(), nullptr, W, H, false, IMAGE_FORMAT_NV12), 3);
    EXPECT_EQ(e.ProcessByVideo(luma.get(), nullptr, W, H), 2);
}

}  // namespace

namespace {

// Clients read and write the effect messages by position: the vtable pointer, then the fields
// in order with their natural alignment.
TEST(FacePipeline, EffectMessageLayouts) {
    auto at = [](const auto& message, const auto& field) {
        return reinterpret_cast<const char*>(&field) - reinterpret_cast<const char*>(&message);
    };
    SetTakePhotographParam photo;
    EXPECT_EQ(at(photo, photo.photoFlag), 8);
    EXPECT_EQ(at(photo, photo.imageFormat), 12);
    SetFaceBeaytifyParam beautify;
    EXPECT_EQ(at(beautify, beautify.mask), 8);
    EXPECT_EQ(at(beautify, beautify.param), 12);
    SetFaceBeautyInitializedConfigParam config;
    EXPECT_EQ(at(config, config.configText), 8);
    EXPECT_EQ(at(config, config.configLength), 16);
    SetCosmeticParamMouth mouth;
    EXPECT_EQ(at(mouth, mouth.enhanceLight), 8);
    EXPECT_EQ(at(mouth, mouth.brightness), 12);
    EXPECT_EQ(at(mouth, mouth.saturation), 20);
    SetGlassBKImageParam background;
    EXPECT_EQ(at(background, background.format), 24);
    SetGlassModelParam model;
    EXPECT_EQ(at(model, model.modelLength), 16);
    EXPECT_EQ(at(model, model.enable), 20);
    SetOpenglesWindowInfo window;
    EXPECT_EQ(at(window, window.windowHeight), 12);
    EXPECT_EQ(at(window, window.windowHandle), 16);
    GetFBOTextureIDResult texture;
    EXPECT_EQ(at(texture, texture.textureId), 8);
    EXPECT_EQ(sizeof(IMAGE_FORMAT), 4u);
}

}  // namespace

// The configuration text again in a process whose C library reads numbers with a decimal comma.
TEST(CommaLocale, BeautyConfigurationText) {
    mivora::test::expectTestsPassUnderLocale(
        mivora::test::kCommaLocale,
        "FacePipeline.ConfigurationText:FacePipeline.CurveWeightsOutsideTheUnitRangeAreClamped", 2);
}
