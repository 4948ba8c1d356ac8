// Makeup engine: the result table of SetCosmeticParam (count, chroma order, sizes, types,
// versions, stage layouts), weights and their caps, colours that keep or replace the template's,
// the per-stage thresholds, resizing, and that the caller's face records are only read. Drawing
// is compared with the stages run by hand and with the untouched frame.
#include "face/makeup/CosmeticEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <vector>

#include "face/makeup/FaceBlusher.h"
#include "face/makeup/GlobalLightShift.h"
#include "support/MakeupTemplateWriter.h"
#include "support/MakeupTemplatesA.h"
#include "support/MakeupTemplatesB.h"
#include "support/MakeupTemplatesBlush.h"
#include "support/SyntheticFace.h"

namespace {
namespace cosmetic_engine_tests {

using namespace mivora::test::face;
using Bytes = std::vector<uint8_t>;
using Face = Zelko_FL51PT_FACE_RESULT;

constexpr int kW = 160, kH = 176;
// With all 32 bits set, the colour word tells the engine to keep the template's own colour.
constexpr uint32_t kKeep = 0xFFFFFFFFu;

// A header with nothing usable behind it. That is enough for the types without a stage; for the
// others it serves only checks that come before the layout is looked at, such as the version.
Bytes HeaderOnly(uint32_t type, float version, size_t extra = 0) {
    MakeupTemplateWriter w;
    w.BeginTemplate(type, version).Fill(0, extra);
    return w.Finish();
}

Bytes Lips(float version = 1.2f) {
    LipsTemplate t = MakeLipsTemplate(40, 24, 40, 220, 90, 255, true);
    t.version = version;
    return WriteLipsTemplate(t);
}

Bytes Blush(float version = 1.2f) {
    BlushTemplate t = DefaultBlushTemplate();
    t.version = version;
    return WriteBlushTemplate(t);
}

// The record points into `b` and copies nothing, so the buffer must outlive every use of the
// record; passing a temporary would leave it dangling. All colour entries get the same word.
CosmeticTemplateData Record(const Bytes& b, uint32_t colour = kKeep) {
    CosmeticTemplateData d;
    d.data = b.data();
    d.length = static_cast<int32_t>(b.size());
    std::fill(std::begin(d.colors), std::end(d.colors), colour);
    return d;
}

std::set<int> Enabled(const CCosmeticEngineImp& e) {
    std::set<int> s;
    for (int t = 0; t < CCosmeticEngineImp::kTemplateTypes; ++t)
        if (e.enabled(t)) s.insert(t);
    return s;
}

// The face stays 122 pixels wide whatever the frame size, so a larger frame only adds background
// around it.
Bytes FaceFrame(Face& face, int w = kW, int h = kH) {
    Bytes frame(static_cast<size_t>(w) * h * 3 / 2);
    FillBackground(frame.data(), w, h);
    SyntheticFaceOptions o;
    o.centreX = w / 2.0f;
    o.centreY = h / 2.0f;
    o.faceWidth = 122;
    DrawSyntheticFace(frame.data(), w, h, o, face);
    return frame;
}

// Every case begins with a blush already loaded. That makes the enabled set telling: {5} after a
// refusal means the call changed nothing, an empty set means the old templates were dropped before
// the new ones failed.
TEST(CosmeticEngine, SetCosmeticParamResultTable) {
    struct Case {
        const char* name;
        std::vector<Bytes> buffers;
        int expected;
        std::set<int> enabledAfter;
        int chroma = 1;
        std::function<void(std::vector<CosmeticTemplateData>&, int& count)> patch = nullptr;
    };
    const Bytes blush = Blush();
    Bytes badBlush = blush;
    // Clearing the low byte is enough on a little-endian machine: the count is 5, so its other
    // three bytes are 0 already.
    badBlush[20] = 0;  // N = 0
    Bytes mismatched = blush;
    // Flips one bit of the leading size word, so it no longer equals the record's length while the
    // rest of the template stays valid.
    mismatched[0] ^= 1;
    // Code 2 is for bad arguments and leaves the old set in place. After that, records are taken
    // in order: types 6 and 5 ahead of an unknown type 12 stay on although the call returns 0, but
    // a refused blush also switches off a good one earlier in the same call. Versions have a small
    // tolerance: 1.1999999 passes for 1.2, while 1.19 gives 14 and 1.21 gives 15.
    std::vector<Case> cases = {
        {"13 templates: nothing changes", std::vector<Bytes>(13, blush), 2, {5}},
        {"chroma order 3", {blush}, 2, {5}, 3},
        {"chroma order -1", {blush}, 2, {5}, -1},
        {"chroma order 2 taken as 1", {blush}, 1, {5}, 2},
        {"chroma order 0", {blush}, 1, {5}, 0},
        {"null array with a count", {blush}, 2, {5}, 1, [](auto& r, int&) { r.clear(); }},
        {"no templates: all off", {}, 1, {}},
        {"negative count: all off", {blush}, 1, {}, 1, [](auto&, int& n) { n = -3; }},
        {"type 12", {HeaderOnly(12, 1.2f, 64)}, 0, {}},
        {"type 0xFFFFFFFF", {HeaderOnly(0xFFFFFFFFu, 1.2f, 64)}, 0, {}},
        {"size word differs from the length", {mismatched}, 3, {}},
        {"length under 16", {blush}, 3, {}, 1, [](auto& r, int&) { r[0].length = 8; }},
        {"length 0", {blush}, 3, {}, 1, [](auto& r, int&) { r[0].length = 0; }},
        {"negative length", {blush}, 3, {}, 1, [](auto& r, int&) { r[0].length = -4; }},
        {"null data", {blush}, 3, {}, 1, [](auto& r, int&) { r[0].data = nullptr; }},
        {"blush 1.1999999", {Blush(1.1999999f)}, 1, {5}},
        {"blush 1.19", {Blush(1.19f)}, 14, {}},
        {"blush 1.21", {Blush(1.21f)}, 15, {}},
        {"version NaN", {Blush(std::numeric_limits<float>::quiet_NaN())}, 3, {}},
        {"blush layout refused", {badBlush}, 3, {}},
        {"good blush, then the same type refused", {blush, badBlush}, 3, {}},
        {"stageless types 6, 8, 11", {HeaderOnly(6, 7.0f), HeaderOnly(8, 0.0f), HeaderOnly(11, 1.2f, 3)}, 1, {6, 8, 11}},
        {"earlier records stay loaded", {HeaderOnly(6, 1.0f), blush, HeaderOnly(12, 1.2f)}, 0, {5, 6}},
        {"iris at 1.2 is too new", {HeaderOnly(1, 1.2f)}, 7, {}},
        {"iris at 1.0", {WriteIrisTemplate(MakeIrisTemplate())}, 1, {1}},
        {"lips 1.1999999", {Lips(1.1999999f)}, 1, {0}},
        {"lips 1.19", {Lips(1.19f)}, 4, {}},
        {"lips 1.21", {Lips(1.21f)}, 5, {}},
        {"lashes, eyebrow, blush together",
         {WriteLashTemplate(MakeLashTemplate(2)), WriteLashTemplate(MakeLashTemplate(7)),
          WriteEyebrowTemplate(MakeEyebrowTemplate()), blush},
         1,
         {2, 5, 7, 10}},
    };
    // Each makeup type's own too-old and too-new codes: 4 + 2 type and 5 + 2 type.
    for (int type : {0, 1, 2, 3, 4, 5, 7, 9, 10}) {
        // Types 6, 8 and 11 are left out because their version is not checked: the table above
        // accepts 7.0 and 0.0. For type 10 the two codes are 24 and 25. As these buffers hold only
        // a header, getting a version code instead of 3 also shows that the version is judged
        // before the layout.
        const float v = CCosmeticEngineImp::ExpectedVersion(type);
        cases.push_back({"too old", {HeaderOnly(type, v - 0.01f)}, 4 + 2 * type, {}});
        cases.push_back({"too new", {HeaderOnly(type, v + 0.01f)}, 5 + 2 * type, {}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCosmeticEngineImp engine;
        ASSERT_EQ(engine.Initialize(kW, kH), 1);
        const CosmeticTemplateData first = Record(blush);
        ASSERT_EQ(engine.SetCosmeticParam(&first, 1, 1), 1);
        std::vector<CosmeticTemplateData> records;
        for (const Bytes& b : c.buffers) records.push_back(Record(b));
        // Taken before the patch runs, so the two can be made to disagree: clearing the records
        // leaves a null array with a count of 1, and another case sets the count to -3 with a
        // record present.
        int count = static_cast<int>(records.size());
        if (c.patch) c.patch(records, count);
        EXPECT_EQ(engine.SetCosmeticParam(records.empty() ? nullptr : records.data(), count, c.chroma), c.expected);
        EXPECT_EQ(Enabled(engine), c.enabledAfter);
    }
}

TEST(CosmeticEngine, StoredCopyStartsAtByteFourAndChromaOrderTwoSwapsLikeOne) {
    const Bytes blush = Blush();
    for (int chroma : {0, 1, 2}) {
        SCOPED_TRACE(chroma);
        CCosmeticEngineImp engine;
        engine.Initialize(kW, kH);
        const CosmeticTemplateData r = Record(blush);
        ASSERT_EQ(engine.SetCosmeticParam(&r, 1, chroma), 1);
        // The leading size word is dropped from the stored copy, which is the form the stage's own
        // loader takes.
        EXPECT_EQ(engine.storedTemplate(5), Bytes(blush.begin() + 4, blush.end()));
        EXPECT_EQ(engine.slotType(0), 5);
        EXPECT_EQ(engine.templateCount(), 1);

        // The engine's blush equals a stand-alone stage loaded with the order the engine uses.
        Face face;
        const Bytes original = FaceFrame(face);
        const float weight = 0.7f;
        engine.SetCosmeticWeight(&weight, 1);
        Bytes viaEngine = original;
        ASSERT_EQ(engine.RealFaceCosmetic(viaEngine.data(), kW, kH, &face, 1), 1);
        CBaseWarp warp;
        warp.Initilize(kW, kH, true);
        CFaceBlusherCls stage;
        stage.Initialize(&warp);
        const Bytes copy(blush.begin() + 4, blush.end());
        // Orders 1 and 2 both mean a swapped load and 0 an unswapped one, so the same hand-run
        // stage serves as the reference for all three.
        stage.ResetBlusherTemplateBuffer(copy.data(), copy.size(), chroma == 0 ? 0 : 1);
        CGLobalLightShift light;
        // Measured on the untouched frame. The frames can match byte for byte only if the engine
        // also takes the light before it draws.
        light.CalFaceMeanLight(original.data(), kW, kH, face.landmarks, face.projectedShape);
        Bytes byHand = original;
        stage.AddFaceBlusher(byHand.data(), kW, kH, face.landmarks, face.projectedShape, weight, &light);
        // Without this, the comparison below would also hold if neither side had drawn anything.
        EXPECT_NE(viaEngine, original);
        EXPECT_EQ(viaEngine, byHand);
    }
}

TEST(CosmeticEngine, WeightsFollowTheSlotsAndAreClamped) {
    CCosmeticEngineImp engine;
    engine.Initialize(kW, kH);
    const float one = 1.0f;
    EXPECT_EQ(engine.SetCosmeticWeight(&one, 1), 2);  // before any template
    const Bytes blush = Blush(), t6 = HeaderOnly(6, 1.0f), t11 = HeaderOnly(11, 1.0f);
    // The order 6, 5, 11 is deliberately not sorted: weights are given by slot but read back by
    // type, so a mix-up of the two shows.
    const CosmeticTemplateData records[3] = {Record(t6), Record(blush), Record(t11)};
    ASSERT_EQ(engine.SetCosmeticParam(records, 3, 1), 1);
    const float two[2] = {0.5f, 0.5f};
    EXPECT_EQ(engine.SetCosmeticWeight(two, 2), 2);  // another count
    // The refused call must not have stored part of its input: 0.5 for type 5 would show here.
    EXPECT_EQ(engine.weight(5), 0.0f);
    EXPECT_EQ(engine.SetCosmeticWeight(nullptr, 3), 2);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float weights[3];
        float caps[12];
        float expect6, expect5, expect11;
    };
    // Weights go by slot, caps by type number. A weight is held to 0..1, NaN counting as 0, and
    // then to its cap, which is held to 0..1 as well. In the third row the cap 0.5 lowers type 5
    // to 0.5, the cap 3.0 acts as 1 for type 6, and the NaN cap turns type 11 off. In the last row
    // the cap -2 acts as 0 for type 6, and the weight 1e30 becomes 1.
    const Case cases[] = {
        {{0.25f, 0.5f, 1.0f}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 0.25f, 0.5f, 1.0f},
        {{2.0f, -1.0f, nan}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 1.0f, 0.0f, 0.0f},
        {{1.0f, 1.0f, 1.0f}, {1, 1, 1, 1, 1, 0.5f, 3.0f, 1, 1, 1, 1, nan}, 1.0f, 0.5f, 0.0f},
        {{0.5f, 1e30f, 0.5f}, {1, 1, 1, 1, 1, 1, -2.0f, 1, 1, 1, 1, 1}, 0.0f, 1.0f, 0.5f},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(engine.SetCosmeticMaxThreshold(c.caps, 12), 1);
        ASSERT_EQ(engine.SetCosmeticWeight(c.weights, 3), 1);
        EXPECT_EQ(engine.weight(6), c.expect6);
        EXPECT_EQ(engine.weight(5), c.expect5);
        EXPECT_EQ(engine.weight(11), c.expect11);
    }
    const float caps[12] = {};
    EXPECT_EQ(engine.SetCosmeticMaxThreshold(caps, 11), 2);
    EXPECT_EQ(engine.SetCosmeticMaxThreshold(nullptr, 12), 3);
    // Weights stay with their type across a new template set.
    ASSERT_EQ(engine.SetCosmeticParam(&records[1], 1, 1), 1);
    // This is the 1.0 that the last row left for type 5. The blush sat in slot 1 then and is in
    // slot 0 now, so the value was kept by type, not by slot.
    EXPECT_EQ(engine.weight(5), 1.0f);
    EXPECT_EQ(engine.SetCosmeticWeight(&one, 0), 2);
}

TEST(CosmeticEngine, ColourWordKeepsOrRecoloursTheTemplate) {
    const Bytes blush = Blush();
    Face face;
    const Bytes original = FaceFrame(face);
    // A new engine for each colour, so the frames differ by the colour word alone and nothing is
    // carried over from an earlier recolouring.
    auto draw = [&](uint32_t colour) {
        CCosmeticEngineImp engine;
        engine.Initialize(kW, kH);
        const CosmeticTemplateData r = Record(blush, colour);
        EXPECT_EQ(engine.SetCosmeticParam(&r, 1, 1), 1);
        const float w = 1.0f;
        engine.SetCosmeticWeight(&w, 1);
        Bytes frame = original;
        engine.RealFaceCosmetic(frame.data(), kW, kH, &face, 1);
        return frame;
    };
    // Only the first colour counts; the stage's own picture is drawn for 0xFFFFFFFF.
    const Bytes kept = draw(kKeep);
    EXPECT_NE(kept, original);
    // Each of these words differs from 0xFFFFFFFF in a single bit, one in the top byte and one in
    // the lowest, so only an exact match may keep the template's colour.
    for (uint32_t colour : {0xFEFFFFFFu, 0xFFFFFFFEu}) {
        SCOPED_TRACE(colour);
        const Bytes recoloured = draw(colour);
        EXPECT_NE(recoloured, kept);
    }
    // Near-white colours: both recolour the chroma towards neutral the same way.
    EXPECT_EQ(draw(0xFEFFFFFFu), draw(0x00FFFFFFu));
}

TEST(CosmeticEngine, StagesRunAboveTheirThresholdsOnly) {
    const Bytes blush = Blush(), t6 = HeaderOnly(6, 1.0f), t8 = HeaderOnly(8, 1.0f), t11 = HeaderOnly(11, 1.0f);
    // Types 6, 8 and 11 ride along at full weight to show that they never set a bit in the drawn
    // mask or touch a pixel.
    const CosmeticTemplateData records[4] = {Record(blush), Record(t6), Record(t8), Record(t11)};
    Face face;
    const Bytes original = FaceFrame(face);
    struct Case {
        float blushWeight;
        uint32_t drawn;
    };
    // The threshold is exclusive: exactly 1e-5 does not run the blush, 2e-5 does. At 2e-5 only the
    // bit is checked, because the strength is about 0.02 on the 0..1024 scale of the blend, too
    // little to count on a changed pixel.
    for (const Case& c : {Case{2e-6f, 0u}, Case{1e-5f, 0u}, Case{2e-5f, 1u << 5}, Case{1.0f, 1u << 5}}) {
        SCOPED_TRACE(c.blushWeight);
        CCosmeticEngineImp engine;
        engine.Initialize(kW, kH);
        ASSERT_EQ(engine.SetCosmeticParam(records, 4, 1), 1);
        const float weights[4] = {c.blushWeight, 1.0f, 1.0f, 1.0f};
        ASSERT_EQ(engine.SetCosmeticWeight(weights, 4), 1);
        Bytes frame = original;
        ASSERT_EQ(engine.RealFaceCosmetic(frame.data(), kW, kH, &face, 1), 1);
        EXPECT_EQ(engine.lastDrawnStages(), c.drawn);
        if (c.drawn == 0) {
            EXPECT_EQ(frame, original);  // types 6, 8 and 11 draw nothing
        }
    }
}

// One valid template of each type with a stage, as whole buffers.
std::vector<std::pair<int, Bytes>> OneOfEachType() {
    // Types 6, 8 and 11 are missing because they have no stage to test. Records point into these
    // buffers, so a caller must keep the returned list alive for as long as its records are in
    // use.
    return {
        {0, Lips()},
        {1, WriteIrisTemplate(MakeIrisTemplate())},
        {2, WriteLashTemplate(MakeLashTemplate(2))},
        {3, WriteShadowTemplate(MakeShadowTemplate(48, 24, 60, 170, 100, 255))},
        {4, WriteLineTemplate(MakeLineTemplate(4, 64, 32, 30, 128, 128, 255))},
        {5, Blush()},
        {7, WriteLashTemplate(MakeLashTemplate(7))},
        {9, WriteLineTemplate(MakeLineTemplate(9, 64, 32, 30, 128, 128, 255))},
        {10, WriteEyebrowTemplate(MakeEyebrowTemplate())},
    };
}

// The symmetric face of the stage tests (eyes, irises, brows) with a mouth contour and the
// synthetic face's landmarks laid over it, so that every stage finds its points.
SymmetricFace FaceForEveryStage() {
    SymmetricFace f = MakeSymmetricFace(kW, kH);
    const auto mouth = MouthContour((kW - 1) / 2.0f, kH / 2.0f + 50, 20, 6, 7, 14, 2);
    // The contour array holds the eyes at 0..63, the mouth at 64..97 and the brows at 98..121, so
    // this fills the mouth's part only. `sizeof mouth` gives the byte count only while
    // MouthContour returns a fixed-size array; with a vector it would copy the wrong amount.
    std::memcpy(f.record.organContour + 64, mouth.data(), sizeof mouth);
    Face landmarks;
    SyntheticFaceOptions o;
    o.centreX = (kW - 1) / 2.0f;
    o.centreY = kH / 2.0f + 10;
    o.faceWidth = 122;
    // Only the landmarks are wanted. With drawing off, the null frame passed below is never
    // written, and the pixels of the symmetric face stay as they are.
    o.drawPixels = false;
    DrawSyntheticFace(nullptr, kW, kH, o, landmarks);
    std::memcpy(f.record.landmarks, landmarks.landmarks, sizeof landmarks.landmarks);
    std::memcpy(f.record.projectedShape, landmarks.projectedShape, sizeof landmarks.projectedShape);
    return f;
}

// Cuts each template at every length and rewrites the size word to match. Otherwise the mismatch
// between size word and length would refuse every cut before the type's own layout check had
// anything to do.
TEST(CosmeticEngine, TruncatedTemplatesOfEveryTypeGiveCodesAndStayOff) {
    Face face;
    const Bytes original = FaceFrame(face);
    for (const auto& [type, buffer] : OneOfEachType()) {
        SCOPED_TRACE(type);
        CCosmeticEngineImp engine;
        engine.Initialize(kW, kH);
        int refused = 0;
        for (size_t len = 0; len < buffer.size(); ++len) {
            // Exactly len bytes on the heap, the size word telling the truth about them.
            Bytes cut(buffer.begin(), buffer.begin() + static_cast<long>(len));
            // Cuts of 0 to 3 bytes have no room for the size word and are passed as they are.
            if (len >= 4) {
                const uint32_t size = static_cast<uint32_t>(len);
                std::memcpy(cut.data(), &size, 4);
            }
            CosmeticTemplateData r = Record(cut);
            r.data = cut.empty() ? nullptr : cut.data();
            const int code = engine.SetCosmeticParam(&r, 1, 1);
            // A cut may still be accepted, so both codes are allowed, but the type must be on
            // exactly when the code is 1. The half-length cut below has to be refused in any case.
            ASSERT_TRUE(code == 1 || code == 3) << len << ": " << code;
            ASSERT_EQ(engine.enabled(type), code == 1) << len;
            refused += code == 3;
            if (len == buffer.size() / 2) {
                ASSERT_EQ(code, 3);
            }
        }
        // Lengths 0 to 15 are refused for being under 16 and already make 16 refusals. More than
        // 16 therefore proves that at least one cut that was long enough for that check was
        // refused as well.
        EXPECT_GT(refused, 16);
        // The last refusal left the type off: a full weight draws nothing.
        Bytes last(buffer.begin(), buffer.begin() + static_cast<long>(buffer.size() / 2));
        const uint32_t size = static_cast<uint32_t>(last.size());
        std::memcpy(last.data(), &size, 4);
        const CosmeticTemplateData r = Record(last);
        ASSERT_EQ(engine.SetCosmeticParam(&r, 1, 1), 3);
        const float w = 1.0f;
        // The refused record still counts as a slot, so one weight is accepted. That puts the type
        // at full weight and leaves its being off as the reason that nothing is drawn.
        ASSERT_EQ(engine.SetCosmeticWeight(&w, 1), 1);
        Bytes frame = original;
        engine.RealFaceCosmetic(frame.data(), kW, kH, &face, 1);
        EXPECT_EQ(frame, original);
    }
}

// Fields out of range in each type's own data: refused with 3 before any loader runs, the type
// left off, nothing drawn.
TEST(CosmeticEngine, MalformedFieldsOfEveryTypeGiveThreeAndDrawNothing) {
    struct Case {
        const char* name;
        int type;
        Bytes buffer;
    };
    std::vector<Case> cases;
    {
        LipsTemplate t = MakeLipsTemplate(40, 24, 40, 220, 90, 255, true);
        t.w = 1;
        cases.push_back({"lips w 1", 0, WriteLipsTemplate(t)});
    }
    {
        IrisTemplate t = MakeIrisTemplate();
        t.width = 0;
        cases.push_back({"iris w 0", 1, WriteIrisTemplate(t)});
    }
    {
        LashTemplate t = MakeLashTemplate(2);
        t.points.resize(20);
        cases.push_back({"upper lashes with 20 points", 2, WriteLashTemplate(t)});
        LashTemplate d = MakeLashTemplate(7);
        d.height = 1;
        cases.push_back({"lower lashes h 1", 7, WriteLashTemplate(d)});
    }
    {
        ShadowTemplate t = MakeShadowTemplate(48, 24, 60, 170, 100, 255);
        t.P = 15;
        cases.push_back({"shadow with 15 points", 3, WriteShadowTemplate(t)});
        ShadowTemplate u = MakeShadowTemplate(48, 24, 60, 170, 100, 255);
        // For the shadow, an index equal to the point count is already out of range. The blush
        // differs: there N names the centre, so its case below has to use N + 1.
        u.triangles[0][1] = static_cast<int32_t>(u.points.size());
        cases.push_back({"shadow triangle index P", 3, WriteShadowTemplate(u)});
    }
    {
        LineTemplate t = MakeLineTemplate(4, 64, 32, 30, 128, 128, 255);
        t.P = 37;
        cases.push_back({"upper line with 37 points", 4, WriteLineTemplate(t)});
        LineTemplate u = MakeLineTemplate(9, 64, 32, 30, 128, 128, 255);
        u.w = 0;
        cases.push_back({"both lines w 0", 9, WriteLineTemplate(u)});
    }
    {
        EyebrowTemplate t = MakeEyebrowTemplate();
        t.points.resize(11);
        cases.push_back({"eyebrow with 11 points", 10, WriteEyebrowTemplate(t)});
    }
    {
        BlushTemplate t = DefaultBlushTemplate();
        // The default blush has 5 points, so index 5 is the centre and 6 is the first one out of
        // range.
        t.triangles[2][1] = 6;
        cases.push_back({"blush triangle index N + 1", 5, WriteBlushTemplate(t)});
        BlushTemplate u = DefaultBlushTemplate();
        u.secondLandmarks[0] = 51;
        cases.push_back({"blush landmark 51", 5, WriteBlushTemplate(u)});
    }
    // This face has points for every stage, so an unchanged frame below can only come from the
    // type being off, not from a stage that found nothing to follow.
    const SymmetricFace f = FaceForEveryStage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCosmeticEngineImp engine;
        engine.Initialize(kW, kH);
        const CosmeticTemplateData r = Record(c.buffer);
        EXPECT_EQ(engine.SetCosmeticParam(&r, 1, 1), 3);
        EXPECT_FALSE(engine.enabled(c.type));
        const float w = 1.0f;
        ASSERT_EQ(engine.SetCosmeticWeight(&w, 1), 1);
        Bytes frame = f.frame;
        ASSERT_EQ(engine.RealFaceCosmetic(frame.data(), kW, kH, &f.record, 1), 1);
        EXPECT_EQ(frame, f.frame);
        EXPECT_EQ(engine.lastDrawnStages(), 0u);
    }
}

// Loads all nine types with a stage at once and draws two equal faces. The drawn mask tells which
// stages ran, and the faces are compared byte for byte with a copy made beforehand.
TEST(CosmeticEngine, EveryStageRunsAboveItsThresholdAndOnlyReadsTheRecords) {
    const auto templates = OneOfEachType();
    std::vector<CosmeticTemplateData> records;
    for (const auto& t : templates) records.push_back(Record(t.second));
    const int n = static_cast<int>(records.size());
    const SymmetricFace f = FaceForEveryStage();
    // Bits 0 to 5, 7, 9 and 10, which makes 0x6BF.
    uint32_t all = 0;
    for (const auto& t : templates) all |= 1u << t.first;
    struct Case {
        float weight;
        uint32_t drawn;
    };
    // The upper lashes run from 1e-6 on, every other stage from 1e-5.
    for (const Case& c : {Case{2e-6f, 1u << 2}, Case{2e-5f, all}, Case{0.8f, all}}) {
        SCOPED_TRACE(c.weight);
        CCosmeticEngineImp engine;
        engine.Initialize(kW, kH);
        ASSERT_EQ(engine.SetCosmeticParam(records.data(), n, 1), 1);
        const std::vector<float> weights(n, c.weight);
        ASSERT_EQ(engine.SetCosmeticWeight(weights.data(), n), 1);
        Face faces[2] = {f.record, f.record};
        const Face before = f.record;
        Bytes frame = f.frame;
        ASSERT_EQ(engine.RealFaceCosmetic(frame.data(), kW, kH, faces, 2), 1);
        EXPECT_EQ(engine.lastDrawnStages(), c.drawn);
        for (const Face& face : faces) EXPECT_EQ(std::memcmp(&face, &before, sizeof before), 0);
        // At the tiny weights a stage counts as run even if the blend rounds to no change, so
        // changed pixels are asked for only at 0.8.
        if (c.weight > 0.5f) {
            EXPECT_NE(frame, f.frame);
        }
    }
    // Organ location off (no contours): only the blush, which follows the landmarks, runs.
    CCosmeticEngineImp engine;
    engine.Initialize(kW, kH);
    ASSERT_EQ(engine.SetCosmeticParam(records.data(), n, 1), 1);
    const std::vector<float> weights(n, 1.0f);
    ASSERT_EQ(engine.SetCosmeticWeight(weights.data(), n), 1);
    Face bare = f.record;
    // Clearing the contours and the iris takes away the points of the lip, eye and brow stages.
    // The landmarks stay, which is why bit 5 is the only one left.
    std::memset(bare.organContour, 0, sizeof bare.organContour);
    std::memset(bare.irisCentre, 0, sizeof bare.irisCentre);
    bare.irisRadius = 0;
    Bytes frame = f.frame;
    ASSERT_EQ(engine.RealFaceCosmetic(frame.data(), kW, kH, &bare, 1), 1);
    EXPECT_EQ(engine.lastDrawnStages(), 1u << 5);
}

// Each stage alone changes the frame, and only near the points the engine hands it: the mouth
// contour for the lips (whose mesh reaches 1.3 times the contour), the eye contours for the eye
// stages, the brow contour for the eyebrow and the cheek landmarks for the blush.
TEST(CosmeticEngine, EachStageDrawsWhereItsPointsAre) {
    const SymmetricFace f = FaceForEveryStage();
    const Zelko_FL51PT_KEY_POINT_2D* organ = f.record.organContour;
    struct Region {
        std::vector<Zelko_FL51PT_KEY_POINT_2D> points;
        float margin;
    };
    // Half open: range(64, 98) takes the 34 mouth points 64 to 97.
    auto range = [&](int from, int to) { return std::vector<Zelko_FL51PT_KEY_POINT_2D>(organ + from, organ + to); };
    std::vector<Zelko_FL51PT_KEY_POINT_2D> cheeks;
    for (int k : {47, 6, 25, 28, 45, 48, 15, 26, 29, 46}) cheeks.push_back(f.record.landmarks[k]);
    // The margin is how far, in pixels, a stage may reach past the bounding box of its points.
    // Lashes, shadow and lines are drawn beyond the eye contour and get 16 to 30, while the iris
    // stays within 4 and the blush, bounded by its landmarks, within 2.
    const std::map<int, Region> regions = {
        {0, {range(64, 98), 10}}, {1, {range(0, 64), 4}},  {2, {range(0, 64), 24}}, {3, {range(0, 64), 30}},
        {4, {range(0, 64), 16}},  {5, {cheeks, 2}},        {7, {range(0, 64), 24}}, {9, {range(0, 64), 16}},
        {10, {range(98, 122), 12}},
    };
    for (const auto& [type, buffer] : OneOfEachType()) {
        SCOPED_TRACE(type);
        CCosmeticEngineImp engine;
        engine.Initialize(kW, kH);
        const CosmeticTemplateData r = Record(buffer);
        ASSERT_EQ(engine.SetCosmeticParam(&r, 1, 1), 1);
        const float w = 1.0f;
        ASSERT_EQ(engine.SetCosmeticWeight(&w, 1), 1);
        Bytes frame = f.frame;
        ASSERT_EQ(engine.RealFaceCosmetic(frame.data(), kW, kH, &f.record, 1), 1);
        const Region& region = regions.at(type);
        float left = 1e9f, right = -1e9f, top = 1e9f, bottom = -1e9f;
        for (const auto& p : region.points) {
            left = std::min(left, p.x), right = std::max(right, p.x);
            top = std::min(top, p.y), bottom = std::max(bottom, p.y);
        }
        // The bounds start inside out, so the first changed pixel sets all four. With no change at
        // all they would pass every limit below, which is why the count of changed pixels is
        // checked first.
        int changed = 0, x0 = kW, x1 = -1, y0 = kH, y1 = -1;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                // Only luma is compared, so a stage has to change brightness to be noticed here.
                if (frame[y * kW + x] == f.frame[y * kW + x]) continue;
                ++changed;
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
        EXPECT_GT(changed, 10);
        EXPECT_GE(x0, left - region.margin);
        EXPECT_LE(x1, right + region.margin);
        EXPECT_GE(y0, top - region.margin);
        EXPECT_LE(y1, bottom + region.margin);
    }
}

TEST(CosmeticEngine, AFailedSetLeavesTheTypeOffAndNothingDrawn) {
    const Bytes blush = Blush();
    Bytes cut = blush;
    cut.resize(cut.size() - 12);  // last triangle missing
    // The size word is brought in line with the shorter buffer, so the refusal comes from the
    // missing triangle, three 4-byte indices, and not from a size that disagrees with the length.
    const uint32_t size = static_cast<uint32_t>(cut.size());
    std::memcpy(cut.data(), &size, 4);
    CCosmeticEngineImp engine;
    engine.Initialize(kW, kH);
    const CosmeticTemplateData good = Record(blush), bad = Record(cut);
    ASSERT_EQ(engine.SetCosmeticParam(&good, 1, 1), 1);
    const float w = 1.0f;
    ASSERT_EQ(engine.SetCosmeticWeight(&w, 1), 1);
    // The weight of 1 set for the good template stays with type 5 through this failed call. The
    // frame is left alone only because the type is off, not for want of a weight.
    EXPECT_EQ(engine.SetCosmeticParam(&bad, 1, 1), 3);
    EXPECT_FALSE(engine.enabled(5));
    Face face;
    const Bytes original = FaceFrame(face);
    Bytes frame = original;
    EXPECT_EQ(engine.RealFaceCosmetic(frame.data(), kW, kH, &face, 1), 1);
    EXPECT_EQ(frame, original);
    EXPECT_EQ(engine.lastDrawnStages(), 0u);
}

TEST(CosmeticEngine, FramesFacesAndSizes) {
    const Bytes blush = Blush();
    const CosmeticTemplateData r = Record(blush);
    const float w = 1.0f;
    Face face;
    Bytes frame = FaceFrame(face);

    CCosmeticEngineImp fresh;
    EXPECT_EQ(fresh.RealFaceCosmetic(frame.data(), kW, kH, &face, 1), 0);  // not initialised
    // The record is valid, so code 2 here comes from the missing Initialize. Uninitialize still
    // answers 1 on an engine that was never set up.
    EXPECT_EQ(fresh.SetCosmeticParam(&r, 1, 1), 2);
    EXPECT_EQ(fresh.Uninitialize(), 1);
    EXPECT_EQ(fresh.Initialize(0, kH), 0);

    CCosmeticEngineImp engine;
    // Set up at 64 x 64 although the frames are larger, so the draws below work only if the engine
    // follows the new sizes.
    ASSERT_EQ(engine.Initialize(64, 64), 1);
    ASSERT_EQ(engine.SetCosmeticParam(&r, 1, 1), 1);
    ASSERT_EQ(engine.SetCosmeticWeight(&w, 1), 1);
    EXPECT_EQ(engine.RealFaceCosmetic(nullptr, kW, kH, &face, 1), 0);
    EXPECT_EQ(engine.RealFaceCosmetic(frame.data(), kW, kH, nullptr, 1), 0);
    EXPECT_EQ(engine.RealFaceCosmetic(frame.data(), kW - 1, kH, &face, 1), 0);
    // A null face array is fine when the count is 0: there is nothing to draw, and the call
    // succeeds. The same null with a count of 1 is refused above.
    EXPECT_EQ(engine.RealFaceCosmetic(frame.data(), kW, kH, nullptr, 0), 1);

    // A larger frame after ResetSize, then one that arrives without it: drawn, templates kept.
    EXPECT_EQ(engine.ResetSize(kW, kH), 0);
    Face faces[2];
    Bytes big = FaceFrame(faces[0]);
    faces[1] = faces[0];
    // 200 is more than the frame's width of 160, so a landmark anywhere in the frame ends up at a
    // negative x. Drawing must skip or clip this face and still finish the call.
    for (auto& p : faces[1].landmarks) p.x -= 200;  // a second face out of the frame
    const Face before[2] = {faces[0], faces[1]};
    const Bytes original = big;
    EXPECT_EQ(engine.RealFaceCosmetic(big.data(), kW, kH, faces, 2), 1);
    EXPECT_NE(big, original);
    EXPECT_EQ(std::memcmp(faces, before, sizeof faces), 0);  // the records are only read

    // 320 x 352 arrives without a ResetSize, so RealFaceCosmetic itself has to adapt its buffers,
    // and has to do so without losing the loaded blush.
    const int w2 = 2 * kW, h2 = 2 * kH;
    Face bigFace;
    Bytes bigger = FaceFrame(bigFace, w2, h2);
    const Bytes biggerOriginal = bigger;
    EXPECT_EQ(engine.RealFaceCosmetic(bigger.data(), w2, h2, &bigFace, 1), 1);
    EXPECT_NE(bigger, biggerOriginal);
    EXPECT_TRUE(engine.enabled(5));

    // Every stage on a frame larger than the one it was set up for, after ResetSize: the sized
    // stages follow (ASan would catch a stage left at the first size).
    {
        CCosmeticEngineImp all;
        ASSERT_EQ(all.Initialize(64, 48), 1);
        std::vector<CosmeticTemplateData> records;
        const auto templates = OneOfEachType();
        for (const auto& t : templates) records.push_back(Record(t.second));
        const int n = static_cast<int>(records.size());
        ASSERT_EQ(all.SetCosmeticParam(records.data(), n, 1), 1);
        const std::vector<float> weights(n, 1.0f);
        ASSERT_EQ(all.SetCosmeticWeight(weights.data(), n), 1);
        // Comes after the templates and weights are set, so it also shows that both survive the
        // change of size.
        all.ResetSize(kW, kH);
        SymmetricFace f = FaceForEveryStage();
        Bytes drawn = f.frame;
        EXPECT_EQ(all.RealFaceCosmetic(drawn.data(), kW, kH, &f.record, 1), 1);
        EXPECT_NE(drawn, f.frame);
        for (const auto& t : templates) EXPECT_TRUE(all.enabled(t.first)) << t.first;
    }

    // Lip light settings: defaults, then replaced together.
    EXPECT_FALSE(engine.lipLightEnhance());
    EXPECT_EQ(engine.lipBrightness(), 30);
    EXPECT_EQ(engine.lipContrast(), 100);
    EXPECT_EQ(engine.lipSaturation(), 10);
    engine.SetMouthLight(true, 1, 2, 3);
    EXPECT_TRUE(engine.lipLightEnhance());
    // Reads back the last argument, which differs from the other two numbers, so a mixed-up
    // argument order would show.
    EXPECT_EQ(engine.lipSaturation(), 3);
    EXPECT_EQ(engine.Uninitialize(), 1);
    EXPECT_FALSE(engine.enabled(5));
    // The frame and face are valid, so the 0 comes from the engine's state: after Uninitialize it
    // refuses to draw, just as the fresh one did.
    EXPECT_EQ(engine.RealFaceCosmetic(frame.data(), kW, kH, &face, 1), 0);
}

}  // namespace cosmetic_engine_tests
}  // namespace
