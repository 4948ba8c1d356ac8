// The canvas: operations applied when due (never early, never twice), view creation and list
// order, the scene with and without passes, the pass chain in its fixed order, dead passes, the
// deletion codes, routing results, id registration, display animations and the texture hook.
#include <gtest/gtest.h>

#include <GLES2/gl2.h>

#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "CanvasTestViews.h"
#include "GlTestContext.h"
#include "render/Animation.h"
#include "render/Canvas.h"
#include "render/shader/ShaderCache.h"

using namespace korva::render;
using canvas_test::ColourView;
using canvas_test::MarkPass;
using canvas_test::SolidTexture;
using canvas_test::ViewLog;
using render_test::GlTest;
using render_test::pixelAt;
using render_test::Rgba;

namespace {

// Rgba values are compared for exact equality with pixels read back from the screen, alpha
// included. Views and marks that must be told apart in one test therefore get different colours,
// and black means that nothing was drawn there.
const Rgba kBlack{0, 0, 0, 255};
const Rgba kRed{255, 0, 0, 255};
const Rgba kGreen{0, 255, 0, 255};
const Rgba kBlue{0, 0, 255, 255};
const Rgba kWhite{255, 255, 255, 255};
const Rgba kYellow{255, 255, 0, 255};
const Rgba kMagenta{255, 0, 255, 255};
const Rgba kCyan{0, 255, 255, 255};
const Rgba kGrey{128, 128, 128, 255};

// Some camera code the test views apply as their own (render camera texture).
constexpr uint32_t kOwnCode = 0x00010039;

}  // namespace

// Drives a real canvas with recording views and passes. Tests post operations, render frames at
// chosen times with frame(), then judge the canvas state, the logs and the pixels of screen_. Time
// moves only by the values given to frame(), so no test depends on the wall clock.
class CanvasTest : public GlTest {
protected:
    static constexpr int kW = 64;
    static constexpr int kH = 64;

    void SetUp() override {
        GlTest::SetUp();
        screen_.setClearColor(0x000000);
        // ASSERT_TRUE returns from SetUp on failure, so canvas_ may still be null when TearDown
        // runs; the reset there copes with that.
        ASSERT_TRUE(screen_.init(kW, kH));
        canvas_ = std::make_unique<Canvas>(factory());
        // setSize gives the size of the scene and onChange the size it is shown at. They are equal
        // here, and WithoutPassesTheSceneIsShownAtTheDisplaySize pulls them apart.
        canvas_->setSize(kW, kH);
        canvas_->onChange(kW, kH);
        canvas_->startAnimations();
    }
    void TearDown() override {
        // The canvas goes first and the base class last, so views, passes, the screen target and
        // the cached shaders are let go while the base's set-up still stands.
        canvas_.reset();
        screen_.release();
        ShaderCache::instance().clear();
        GlTest::TearDown();
    }

    // The functions capture this and write into the fixture's maps and vectors, so the canvas must
    // not outlive the fixture. Each made view or pass leaves a trace here through which a test can
    // watch it.
    ViewFactory factory() {
        ViewFactory f;
        auto make = [this](uint32_t id, bool under) -> std::shared_ptr<View3D> {
            auto log = std::make_shared<ViewLog>();
            // A second view under the same id replaces this entry. The first view keeps writing to
            // its own log through its shared_ptr, but logs_ no longer leads to it.
            logs_[id] = log;
            // The colour is read when the view is made, not when its record is posted. An id
            // without a colour becomes red.
            Rgba c = colours_.count(id) ? colours_[id] : kRed;
            // The view receives the address of clock_, not its value, so its log entries carry the
            // time of the frame in progress.
            return std::make_shared<ColourView>(id, c, under, log, &clock_);
        };
        f.camView = [make](uint32_t id) { return make(id, true); };
        f.playerView = [make](uint32_t id) { return make(id, true); };
        f.particleView = [make](uint32_t id) { return make(id, false); };
        f.imageView = [make](uint32_t id) { return make(id, false); };
        f.effectView = [make](uint32_t id) { return make(id, true); };
        // Kinds 1 to 5 give a view and others give null, which is how the test with kind 9 gets a
        // record that creates no effect view.
        f.animatedEffect = [make](uint32_t kind, uint32_t id) -> std::shared_ptr<View3D> {
            return kind >= 1 && kind <= 5 ? make(id, true) : nullptr;
        };
        f.filterPass = [this]() {
            auto p = std::make_unique<MarkPass>(kYellow, 1);
            // The raw pointer only observes: the returned unique_ptr hands ownership to the
            // caller. Once the canvas drops the pass, this entry dangles and must not be read.
            filters_.push_back(p.get());
            return p;
        };
        f.mvLayer = [this]() {
            static const Rgba colours[] = {kMagenta, kCyan, kWhite};
            // The size is read before the push, so the first layer is magenta in slot 4, the
            // second cyan in slot 5 and the third white in slot 6; a fourth would start again at
            // slot 4. The filter's slot 1 stays clear of them.
            auto p = std::make_unique<MarkPass>(colours[layers_.size() % 3], 4 + int(layers_.size() % 3));
            layers_.push_back(p.get());
            return p;
        };
        return f;
    }

    // Builds a record without posting it, so a test can add fields first or pass it straight to
    // handle().
    static RenderOperationPtr op(uint32_t code, int64_t time = 0, uint32_t object = 0, uint32_t target = 0) {
        auto r = RenderOperation::create(code, time);
        r->setObjectId(object);
        r->setTargetId(target);
        return r;
    }
    void post(uint32_t code, int64_t time = 0, uint32_t object = 0, uint32_t target = 0) {
        canvas_->post(op(code, time, object, target));
    }
    // The colour is stored at once, while the view is made only when a frame reaches `time`.
    // Changing the colour of an id before that frame also changes the view still to come.
    void createView(uint32_t id, Rgba colour, bool overlay = false, int64_t time = 0) {
        colours_[id] = colour;
        post(overlay ? OpCode::kCreateParticleView : OpCode::kCreateCamView, time, id);
    }

    /// Renders one frame at `now` into the screen target.
    void frame(int64_t now) {
        // Must be set before render(), because the views read clock_ while they handle records and
        // draw.
        clock_ = now;
        screen_.bind(true);
        // The caller keeps the viewport that onChange set, as an on-screen layer would.
        glViewport(0, 0, canvas_->displayWidth(), canvas_->displayHeight());
        canvas_->render(now);
        screen_.unbind();
    }
    /// The screen's pixel at GL coordinates (x, y) after the last frame.
    Rgba pixel(int x, int y) {
        // Binds with false, unlike frame(), because the finished picture must survive. Several
        // pixels are often read after one frame.
        screen_.bind(false);
        Rgba px = pixelAt(x, y);
        screen_.unbind();
        return px;
    }
    Rgba centre() { return pixel(kW / 2, kH / 2); }
    /// The pixel at the centre of the mark of pass slot `slot` (MarkPass).
    Rgba mark(int slot) { return pixel(int(4.8f + 6.4f * float(slot)), 4); }

    int64_t clock_ = 0;
    std::map<uint32_t, Rgba> colours_;
    std::map<uint32_t, std::shared_ptr<ViewLog>> logs_;
    // Not owned, in order of creation. An entry is valid only while the canvas still holds that
    // pass.
    std::vector<MarkPass*> filters_;
    std::vector<MarkPass*> layers_;
    RenderTarget screen_;
    std::unique_ptr<Canvas> canvas_;
};

TEST_F(CanvasTest, OperationsApplyAtTheFirstFrameThatReachesThemNeverEarlyNeverTwice) {
    createView(7, kRed);
    // The view has to exist before records aimed at id 7 are applied.
    frame(0);
    // Posted in this order; the view records (code, frame time) of each one it applies.
    struct Posted {
        int64_t time;
        uint32_t code;
    } posted[] = {{0, kOwnCode}, {5, 0x0001003B}, {10, 0x0001003D}, {10, 0x00010033}, {21, 0x0001004B},
                  {20, 0x0001004D}, {1000, 0x00010041}};
    // Times 21 and 20 are posted in the wrong order on purpose, and two records share time 10, to
    // separate ordering by time from ordering by posting.
    for (const Posted& p : posted) post(p.code, p.time, 0, 7);

    for (int64_t now : {0, 4, 10, 20, 21, 30, 999}) frame(now);
    // The record for 5 waits through frame 4 and is applied at 10, the first frame at or past it.
    // The two for 10 keep their posting order, 20 comes before 21 although posted later, and 1000
    // is still waiting after frame 999.
    const std::vector<std::pair<uint32_t, int64_t>> expected = {
        {kOwnCode, 0}, {0x0001003B, 10}, {0x0001003D, 10}, {0x00010033, 10}, {0x0001004D, 20}, {0x0001004B, 21}};
    EXPECT_EQ(logs_[7]->handled, expected);

    // A record posted with time 0 is applied at the next frame.
    post(0x00010045, 0, 0, 7);
    // The same time is rendered again: the new record is taken up, and those already applied must
    // not return.
    frame(999);
    frame(1000);
    // One frame past the last record, so that a second application of the record for 1000 would
    // show up in the count.
    frame(2000);
    auto& handled = logs_[7]->handled;
    ASSERT_EQ(handled.size(), expected.size() + 2);
    EXPECT_EQ(handled[expected.size()], (std::pair<uint32_t, int64_t>{0x00010045, 999}));
    EXPECT_EQ(handled[expected.size() + 1], (std::pair<uint32_t, int64_t>{0x00010041, 1000}));
}

TEST_F(CanvasTest, OperationsPostedFromOtherThreadsAreAllAppliedOnce) {
    createView(7, kRed);
    frame(0);
    constexpr int kThreads = 4, kEach = 200;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it. The rest is captured by reference,
        // which holds because the threads are joined before the test ends.
        posters.emplace_back([&, t] {
            // The times run from 0 to 49, so 16 of the 800 records share each one. Depending on
            // how the threads run, a record may arrive before or after the frames have passed its
            // time, and both must work.
            for (int i = 0; i < kEach; ++i) canvas_->post(op(kOwnCode, (t * kEach + i) % 50, 0, 7));
        });
    }
    // Frames run while the threads still post. The limit of 100000 ends the loop if a record is
    // lost, so the test fails on the count instead of hanging.
    int64_t now = 0;
    while (logs_[7]->handled.size() < size_t(kThreads * kEach) && now < 100000) frame(++now);
    for (auto& p : posters) p.join();
    // One more frame after the joins, so a record applied twice would still push the count past
    // 800.
    frame(++now);
    EXPECT_EQ(logs_[7]->handled.size(), size_t(kThreads * kEach));
}

TEST_F(CanvasTest, ViewsAreDrawnFromTheFrameAfterTheirCreationInListOrder) {
    createView(1, kRed);    // A
    createView(2, kGreen);  // B: created after A, drawn before it
    frame(0);
    // The creating frame registers the views but does not draw them; drawing starts with the next
    // frame.
    EXPECT_TRUE(logs_[1]->draws.empty());
    EXPECT_TRUE(logs_[2]->draws.empty());
    EXPECT_EQ(centre(), kBlack);

    frame(1);
    EXPECT_EQ(logs_[1]->draws, (std::vector<int64_t>{1}));
    EXPECT_EQ(logs_[2]->draws, (std::vector<int64_t>{1}));
    EXPECT_EQ(centre(), kRed);  // A lies above B
    EXPECT_EQ(canvas_->underViews().size(), 2u);
    // The list is drawn from front to back of the container, and a new under view goes to the
    // front. View 2 is therefore drawn first and covered by view 1.
    EXPECT_EQ(canvas_->underViews().front()->id(), 2u);

    createView(3, kBlue, true);   // overlay C
    createView(4, kWhite, true);  // overlay D: on top
    frame(2);
    frame(3);
    // Overlays stack the other way from under views: the one created later, white, covers the
    // earlier blue one and the under views.
    EXPECT_EQ(centre(), kWhite);
    EXPECT_EQ(canvas_->overlayViews().size(), 2u);
}

TEST_F(CanvasTest, DiscardedViewsLeaveTheirListAndTheIdMap) {
    createView(1, kRed);
    createView(2, kGreen);
    frame(0);
    frame(1);
    // The discard names the view by target id. It takes effect within frame 2 itself, so the green
    // view below shows at once.
    post(OpCode::kDiscard, 2, 0, 1);
    frame(2);
    EXPECT_EQ(canvas_->underViews().size(), 1u);
    EXPECT_EQ(canvas_->findView(1), nullptr);
    EXPECT_EQ(centre(), kGreen);
    // The id can be used again.
    createView(1, kBlue, false, 3);
    frame(3);
    frame(4);
    EXPECT_NE(canvas_->findView(1), nullptr);
    EXPECT_EQ(centre(), kGreen);  // the new view went to the front, under the green one
}

TEST_F(CanvasTest, ASecondViewUnderALivingIdLeavesTheFirstRegistration) {
    createView(5, kRed);
    frame(0);
    auto first = canvas_->findView(5);
    ASSERT_NE(first, nullptr);
    createView(5, kGreen);
    frame(1);
    frame(2);
    // The id still leads to the first view, yet the second is in the list as well. Code that looks
    // views up by id will not reach the second one.
    EXPECT_EQ(canvas_->findView(5), first);
    EXPECT_EQ(canvas_->underViews().size(), 2u);
}

TEST_F(CanvasTest, WithoutPassesTheSceneIsShownAtTheDisplaySize) {
    // Only the display size is halved, to 32 by 32. The scene stays 64 wide and is scaled down, so
    // (16, 16) lies inside the picture and (60, 60) outside it.
    canvas_->onChange(kW / 2, kH / 2);
    createView(1, kRed);
    frame(0);
    frame(1);
    EXPECT_EQ(pixel(kW / 4, kH / 4), kRed);
    EXPECT_EQ(pixel(kW - 4, kH - 4), kBlack);  // outside the display area
    EXPECT_EQ(canvas_->sceneTarget()->width(), uint32_t(kW));
}

TEST_F(CanvasTest, TextureHookSeesTheSceneAndReplacesIt) {
    SolidTexture blue(kBlue);
    std::vector<std::array<int32_t, 3>> calls;
    canvas_->setTextureHook([&](uint32_t texture, int32_t w, int32_t h) {
        calls.push_back({int32_t(texture), w, h});
        glBindFramebuffer(GL_FRAMEBUFFER, 0);  // the frame restores what the hook disturbs
        glViewport(0, 0, 1, 1);
        // The returned texture name takes the place of the scene for the rest of the frame.
        return uint32_t(blue.name());
    });
    createView(1, kRed);
    frame(0);
    // The hook runs once in the frame, even in this first one where view 1 is not drawn yet.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(uint32_t(calls[0][0]), canvas_->sceneTarget()->texture());
    EXPECT_EQ(calls[0][1], kW);
    EXPECT_EQ(calls[0][2], kH);
    EXPECT_EQ(centre(), kBlue);
    // The far corner proves that the viewport was restored: with the hook's 1 by 1 viewport, blue
    // would not reach it.
    EXPECT_EQ(pixel(kW - 1, kH - 1), kBlue);
}

TEST_F(CanvasTest, PassesFormTheChainInTheirFixedOrder) {
    post(OpCode::kMvLayer);                          // MV layer 1 (stream 0)
    post(OpCode::kFilterPass);                       // filter
    post(OpCode::kImagePass, 0, 30);                 // image pass with view 30
    post(OpCode::kImageGif, 0, 31);                  // image/gif with view 31
    auto effect = op(OpCode::kEffectPass, 0, 32);    // animated effect with view 32
    effect->set<uint32_t>(OpField::kEffectKind, 1);
    effect->set<int64_t>(OpField::kEffectDuration, 1000000);
    // The record is moved into the canvas, so its fields must be set before this point.
    canvas_->post(std::move(effect));
    frame(0);
    // The order below differs from the order of posting, so it comes from the kind of pass and not
    // from arrival.
    ASSERT_EQ(canvas_->chainSize(), 5u);
    EXPECT_EQ(canvas_->chainAt(0), canvas_->effectPass());
    EXPECT_EQ(canvas_->chainAt(1), canvas_->filterPass());
    EXPECT_EQ(canvas_->chainAt(2), canvas_->imageGifPass());
    EXPECT_EQ(canvas_->chainAt(3), canvas_->imagePass());
    EXPECT_EQ(canvas_->chainAt(4), canvas_->mvLayer(0));
    // Views that belong to passes are registered by id like other views, so records can be aimed
    // at them.
    for (uint32_t id : {30u, 31u, 32u}) EXPECT_NE(canvas_->findView(id), nullptr) << id;
}

TEST_F(CanvasTest, EveryPassButTheLastRendersIntoItsOwnTarget) {
    // Assigns the stream numbers to the layers: the record with stream 1 reaches mvLayer(0) and
    // the one with stream 2 reaches mvLayer(1).
    canvas_->setMvStreams(1, 2, 3);
    createView(1, kGrey);
    post(OpCode::kFilterPass);
    for (uint32_t stream : {1u, 2u}) {
        auto r = op(OpCode::kMvLayer);
        r->set<uint32_t>(OpField::kArgs, stream);
        canvas_->post(std::move(r));
    }
    frame(0);
    ASSERT_EQ(filters_.size(), 1u);
    ASSERT_EQ(layers_.size(), 2u);
    ASSERT_EQ(canvas_->chainSize(), 3u);
    EXPECT_EQ(layers_[1]->handled, 1);  // stream 2 went to layer 2 only
    // A count of 1 means that the record which creates a layer is also handled by it.
    EXPECT_EQ(layers_[0]->handled, 1);
    frame(1);
    // Filter and layer 1 chain into their targets; layer 2 draws to the screen.
    EXPECT_EQ(filters_[0]->chains, 2);
    EXPECT_EQ(layers_[0]->chains, 2);
    EXPECT_EQ(layers_[1]->chains, 0);
    EXPECT_EQ(layers_[1]->renders, 2);
    EXPECT_EQ(mark(1), kYellow);
    EXPECT_EQ(mark(4), kMagenta);
    EXPECT_EQ(mark(5), kCyan);
    EXPECT_EQ(centre(), kGrey);

    // One pass only: it draws straight to the screen.
    canvas_->removeProcess(canvas_->mvLayer(0));
    // Layer indexes do not move up when an earlier layer is removed: the second layer is still
    // found at 1. The entries of layers_ are not read after this.
    canvas_->removeProcess(canvas_->mvLayer(1));
    frame(2);
    EXPECT_EQ(filters_[0]->chains, 2);
    // Renders counts both ways of drawing: two frames into the pass's own target plus this one to
    // the screen. Chains stays at 2.
    EXPECT_EQ(filters_[0]->renders, 3);
    EXPECT_EQ(mark(1), kYellow);
    EXPECT_EQ(mark(4), kGrey);
}

TEST_F(CanvasTest, ADeadPassIsRemovedAndTheChainGoesOn) {
    canvas_->setMvStreams(1, 2, 3);
    createView(1, kGrey);
    post(OpCode::kFilterPass);
    for (uint32_t stream : {1u, 2u}) {
        auto r = op(OpCode::kMvLayer);
        r->set<uint32_t>(OpField::kArgs, stream);
        canvas_->post(std::move(r));
    }
    frame(0);
    ASSERT_EQ(canvas_->chainSize(), 3u);
    // The filter is dropped during the next frame, so filters_[0] must not be used after it.
    filters_[0]->living = false;
    frame(1);
    EXPECT_EQ(canvas_->chainSize(), 2u);
    EXPECT_EQ(canvas_->filterPass(), nullptr);
    // The filter's mark is gone and the grey scene shows there, while both layers still draw: the
    // chain carried on without the dead pass.
    EXPECT_EQ(mark(1), kGrey);
    EXPECT_EQ(mark(4), kMagenta);
    EXPECT_EQ(mark(5), kCyan);

    // The last one dies: nothing from the chain is shown in that frame.
    layers_[1]->living = false;
    frame(2);
    EXPECT_EQ(canvas_->chainSize(), 1u);
    // The screen keeps its clear colour for this one frame. At frame 3 layer 1 is the last pass
    // and so draws to the screen.
    EXPECT_EQ(centre(), kBlack);
    frame(3);
    EXPECT_EQ(mark(4), kMagenta);
}

TEST_F(CanvasTest, DeleteAllRemovesPassesAndOverlaysKeepsUnderViewsAndDropsWaitingRecords) {
    createView(1, kGrey);
    createView(2, kWhite, true);
    post(OpCode::kFilterPass);
    post(OpCode::kImageGif, 0, 40);
    frame(0);
    frame(1);
    ASSERT_EQ(canvas_->chainSize(), 2u);
    post(kOwnCode, 50, 0, 1);  // waiting: discarded by the deletion

    int completions = 0;
    auto del = op(OpCode::kDeleteAll, 5);
    // The callback captures a local by reference, which holds because it runs inside frame(5),
    // before the test ends.
    del->emplace<std::function<void()>>(OpField::kCompletion, [&] { ++completions; });
    canvas_->post(std::move(del));
    post(0x0001003B, 5, 0, 1);  // after the deletion in the same batch: still applied
    frame(5);
    // Exactly one call is expected, made by the time the frame returns.
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(canvas_->chainSize(), 0u);
    EXPECT_TRUE(canvas_->overlayViews().empty());
    EXPECT_EQ(canvas_->underViews().size(), 1u);
    EXPECT_EQ(centre(), kGrey);
    // Goes past time 50, when the waiting kOwnCode record would have come due. The log still holds
    // only the record posted after the deletion.
    frame(60);
    EXPECT_EQ(logs_[1]->handled, (std::vector<std::pair<uint32_t, int64_t>>{{0x0001003B, 5}}));
}

TEST_F(CanvasTest, ClearMvKeepsTheImageGifPass) {
    canvas_->setMvStreams(1, 2, 3);
    post(OpCode::kFilterPass);
    post(OpCode::kImageGif, 0, 40);
    post(OpCode::kImagePass, 0, 41);
    auto r = op(OpCode::kMvLayer);
    r->set<uint32_t>(OpField::kArgs, 1);
    canvas_->post(std::move(r));
    frame(0);
    ASSERT_EQ(canvas_->chainSize(), 4u);
    bool done = false;
    auto clear = op(OpCode::kClearMv);
    clear->emplace<std::function<void()>>(OpField::kCompletion, [&] { done = true; });
    canvas_->post(std::move(clear));
    frame(1);
    EXPECT_TRUE(done);
    // The filter, the image pass and the MV layer are gone; the image/gif pass alone survives this
    // code, whereas kDeleteAll removes it too.
    ASSERT_EQ(canvas_->chainSize(), 1u);
    EXPECT_EQ(canvas_->chainAt(0), canvas_->imageGifPass());

    post(OpCode::kImagePass, 0, 42);
    // Both records have time 0 and are applied in the same frame in posting order, so the pass is
    // made and then removed. The other way round it would remain.
    post(OpCode::kRemoveImagePass);
    frame(2);
    EXPECT_EQ(canvas_->imagePass(), nullptr);
}

// Calls handle() directly, without queue or frame, to see the result code for each route. A
// missing view gives kUnknownCode for a view code but kNoView for an animation code.
TEST_F(CanvasTest, RoutingResults) {
    createView(7, kRed);
    frame(0);
    struct Case {
        const char* name;
        uint32_t code;
        uint32_t target;
        int32_t result;
    } cases[] = {
        {"view code of a missing view", OpCode::kSetPosition, 99, OpResult::kUnknownCode},
        {"view code of a living view", OpCode::kSetPosition, 7, OpResult::kApplied},
        {"own code of a living view", kOwnCode, 7, OpResult::kApplied},
        {"unused pass value", 0x1000007E, 0, OpResult::kUnknownCode},
        {"unknown code", 0x12345678, 0, OpResult::kUnknownCode},
        {"animation for a missing view", OpCode::kAlphaAnimation, 99, OpResult::kNoView},
        {"frames for a missing view", OpCode::kFramesAnimation, 99, OpResult::kNoView},
        {"animation for a living view", OpCode::kAlphaAnimation, 7, OpResult::kNotHandled},
        {"cancel", OpCode::kCancelAnimation, 1234, OpResult::kNotHandled},
        {"filter for a missing view: the canvas filter", OpCode::kFilter, 99, OpResult::kApplied},
        {"remove image pass", OpCode::kRemoveImagePass, 0, OpResult::kNotHandled},
        {"MV stream without layers", OpCode::kMvStream, 0, OpResult::kNotHandled},
    };
    // The cases share one canvas and build on each other: the filter case creates the filter pass
    // that is checked after the loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderOperationPtr r = op(c.code, 0, 0, c.target);
        EXPECT_EQ(canvas_->handle(r), c.result);
    }
    EXPECT_NE(canvas_->filterPass(), nullptr);
    // The pass handled the very record that created it, as with the MV layers.
    EXPECT_EQ(filters_[0]->handled, 1);

    // 0x00010037 with a living target goes to that view instead of the canvas.
    RenderOperationPtr toView = op(OpCode::kFilter, 0, 0, 7);
    canvas_->handle(toView);
    // The count stays at 1: with view 7 alive, the same code no longer reaches the canvas filter.
    EXPECT_EQ(filters_[0]->handled, 1);
}

TEST_F(CanvasTest, AnimatedEffectsAreDrawnInTheirWindowAndAnEmptyRecordClearsThem) {
    createView(1, kGrey);
    // The colour is set directly, since the effect pass makes this view and createView() is not
    // involved.
    colours_[50] = kGreen;
    auto effect = op(OpCode::kEffectPass, 0, 50);
    effect->set<uint32_t>(OpField::kEffectKind, 3);
    // The window starts at 100 and lasts 100, so of the frames below only 150 falls inside it; 50
    // is too early and 201 too late.
    effect->set<int64_t>(OpField::kEffectStart, 100);
    effect->set<int64_t>(OpField::kEffectDuration, 100);
    canvas_->post(std::move(effect));
    auto unknownKind = op(OpCode::kEffectPass, 0, 51);
    unknownKind->set<uint32_t>(OpField::kEffectKind, 9);
    canvas_->post(std::move(unknownKind));
    frame(0);
    frame(50);
    EXPECT_EQ(centre(), kGrey);  // before the window: the plain input
    frame(150);
    EXPECT_EQ(centre(), kGreen);
    frame(201);
    EXPECT_EQ(centre(), kGrey);
    // The factory returned null for kind 9, so nothing was registered under that id.
    EXPECT_EQ(canvas_->findView(51), nullptr);

    // The record has no effect fields and object id 0. It removes the pass from the chain instead
    // of adding an effect.
    post(OpCode::kEffectPass, 300, 0);
    frame(300);
    EXPECT_EQ(canvas_->effectPass(), nullptr);
    EXPECT_EQ(canvas_->chainSize(), 0u);
}

TEST_F(CanvasTest, DisplayAnimationKeepsItsViewHiddenBeforeEachCycleStarts) {
    // The record becomes due at its start (its media time is the animation's start), so the
    // view it is attached to waits hidden for the later cycles: here a second cycle after a gap.
    createView(3, kRed, true);
    auto display = op(OpCode::kDisplayAnimation, 100, 0, 3);
    display->setDuration(100);
    display->set<int64_t>(AnimField::kGap, 100);
    // One repeat means two cycles: 100 up to 200, then a gap of 100, then 300 up to 400. The start
    // of a cycle is shown and its end is not, hence red at 199 but black at 200.
    display->set<int32_t>(AnimField::kRepeat, 1);
    display->set<int32_t>(AnimField::kEasing, 1);
    display->set<int64_t>(AnimField::kHold, 0x7FFFFFFF);
    canvas_->post(std::move(display));
    struct Case {
        int64_t now;
        Rgba seen;
    } cases[] = {{0, kBlack},   {100, kRed},   {199, kRed},   {200, kBlack}, {250, kBlack},
                 {299, kBlack}, {300, kRed},   {399, kRed},   {400, kBlack}, {900, kBlack}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.now);
        frame(c.now);
        EXPECT_EQ(centre(), c.seen);
    }
    // Hidden means that draw is not called at all, not that the view is drawn transparent.
    EXPECT_EQ(logs_[3]->draws, (std::vector<int64_t>{100, 199, 300, 399}));

    // A clock that moves back before the start (a restarted preview) hides the view again.
    frame(50);
    EXPECT_EQ(centre(), kBlack);
}

TEST_F(CanvasTest, AnimationsMoveViewsAndCancelStopsThem) {
    createView(3, kRed);
    // Object id 77 names the animation itself and target 3 the view it moves. The cancel record
    // below uses 77.
    auto shrink = op(OpCode::kScaleAnimation, 0, 77, 3);
    shrink->setDuration(100);
    shrink->set<int32_t>(AnimField::kEasing, 1);
    for (size_t i = 0; i < 3; ++i) {
        // One from/to pair for each of the three axes. The field offset grows by 4, the size of a
        // float.
        shrink->set<float>(AnimField::kFrom + 4 * i, 1.0f);
        shrink->set<float>(AnimField::kTo + 4 * i, 0.0f);
    }
    canvas_->post(std::move(shrink));
    frame(0);
    frame(50);
    auto view = canvas_->findView(3);
    // At 50 of 100 the scale is halfway between 1 and 0. The view then covers the middle half of
    // the screen, so (2, 2) is black and the centre still red.
    EXPECT_FLOAT_EQ(view->scale()[0], 0.5f);
    EXPECT_EQ(pixel(2, 2), kBlack);
    EXPECT_EQ(centre(), kRed);
    // Due at 60, where the scale would have become 0.4. The cancel is applied before that frame's
    // animation step, so 0.5 stays.
    post(OpCode::kCancelAnimation, 60, 0, 77);
    frame(60);
    frame(90);
    EXPECT_FLOAT_EQ(view->scale()[0], 0.5f);  // cancelled before the frame's step
    EXPECT_EQ(canvas_->engine().runningCount(), 0u);
}

TEST_F(CanvasTest, RenderToTextureLeavesTheFrameInTheOutputTarget) {
    createView(1, kGreen);
    frame(0);
    // A screen target is bound and cleared first, to prove that renderToTexture() does not draw
    // into it.
    screen_.bind(true);
    const uint32_t texture = canvas_->renderToTexture(1);
    screen_.unbind();
    ASSERT_NE(texture, 0u);
    ASSERT_NE(canvas_->outputTarget(), nullptr);
    EXPECT_EQ(canvas_->outputTarget()->texture(), texture);
    std::vector<uint8_t> px(canvas_->outputTarget()->bufferSize());
    canvas_->outputTarget()->bind(false);
    canvas_->outputTarget()->readPixels(px.data());
    canvas_->outputTarget()->unbind();
    // Byte offset of the middle pixel, with rows of 64 pixels at 4 bytes each: (32 * 64 + 32) * 4
    // = 8320.
    const size_t mid = (size_t(kH / 2) * kW + kW / 2) * 4;
    EXPECT_EQ((Rgba{px[mid], px[mid + 1], px[mid + 2], px[mid + 3]}), kGreen);
    EXPECT_EQ(centre(), kBlack);  // the screen was left alone
}

TEST_F(CanvasTest, CreationWithoutAFactoryFunctionCreatesNothing) {
    // Replaces the fixture's canvas by one whose factory has no functions set. The sizes must be
    // given again, as they belonged to the old canvas.
    canvas_ = std::make_unique<Canvas>(ViewFactory{});
    canvas_->setSize(kW, kH);
    canvas_->onChange(kW, kH);
    post(OpCode::kCreateCamView, 0, 1);
    post(OpCode::kFilterPass, 0, 2);
    post(OpCode::kMvLayer);
    post(OpCode::kImageGif, 0, 3);
    frame(0);
    frame(1);
    EXPECT_TRUE(canvas_->underViews().empty());
    EXPECT_EQ(canvas_->filterPass(), nullptr);
    EXPECT_EQ(canvas_->mvLayer(0), nullptr);
    EXPECT_NE(canvas_->imageGifPass(), nullptr);  // the pass is the engine's own, its view is not
    EXPECT_EQ(canvas_->findView(3), nullptr);
}
