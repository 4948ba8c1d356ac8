// The progress HUD on the virtual clock: grace and minimum show times, delayed hides, progress
// objects, the queue form, the class operations, indicators per mode, colours and layout.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <future>
#include <limits>

#include "platform/dispatch/Dispatch.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/AppNotifications.h"
#include "platform/ui/Appearance.h"
#include "platform/ui/Render.h"
#include "platform/ui/UiTestSupport.h"
#include "sdk/ui/WKJHProgressHUD.h"

namespace {

using namespace mivora::ui;
using platform::ui::MainLoop;
using platform::ui::View;

// Notes the clock reading at each callback, so a test can check both how many hides finished and
// when each did.
class Hidden : public WKJHProgressHUDDelegate {
public:
    explicit Hidden(std::function<double()> now) : now_(std::move(now)) {}
    void hudWasHidden(WKJHProgressHUD&) override { times.push_back(now_()); }
    std::vector<double> times;

private:
    std::function<double()> now_;
};

class HudTest : public ui_test::UiTest {
protected:
    // The base set-up runs first. The delegate reads the time through `elapsed()` of this fixture,
    // which also holds a reference to the delegate in `hidden_` for as long as the test runs.
    void SetUp() override {
        UiTest::SetUp();
        root_ = std::make_shared<View>(Rect{{0, 0}, {320, 480}});
        root_->setBackgroundColor(Color{0, 0, 0, 1});
        hidden_ = std::make_shared<Hidden>([this] { return elapsed(); });
    }
    void TearDown() override {
        // Appearance colours are set through static calls and belong to no HUD, so without this
        // reset a colour set in one test would still apply in the next.
        platform::ui::Appearance::reset();
        UiTest::TearDown();
    }
    // A HUD on the root that records when its completion and delegate run.
    std::shared_ptr<WKJHProgressHUD> makeHud() {
        // The HUD takes its size from the root but is not yet in its tree, hence the separate
        // `addSubview`. It stays unshown until the test calls one of the show methods.
        auto hud = WKJHProgressHUD::createWithView(root_.get());
        root_->addSubview(hud);
        hud->delegate = hidden_;
        hud->setCompletionBlock([this] { completions_.push_back(elapsed()); });
        return hud;
    }
    // Pixels hold alpha in the top byte, then red, green and blue. For 0xff7a0000 the shift leaves
    // 0xff7a and the mask keeps 0x7a, which is 122.
    static int red(const platform::ui::RenderedPicture& p, int x, int y) { return (p.pixel(x, y) >> 16) & 0xff; }

    std::shared_ptr<View> root_;
    std::shared_ptr<Hidden> hidden_;
    std::vector<double> completions_;
};

TEST_F(HudTest, HideWithinGraceTimeShowsNothing) {
    auto hud = makeHud();
    hud->graceTime = 2;
    hud->showAnimated(true);
    MainLoop::advance(1);
    EXPECT_EQ(hud->bezelView()->alpha(), 0);
    // This comes at 1 s of a 2 s grace time, so nothing is on screen to fade. Although an animated
    // hide is asked for, the completion and the delegate must run inside this call, with no turn
    // of the clock before the checks.
    hud->hideAnimated(true);
    ASSERT_EQ(completions_.size(), 1u);
    EXPECT_NEAR(completions_[0], 1.0, 1e-9);
    ASSERT_EQ(hidden_->times.size(), 1u);
    EXPECT_NEAR(hidden_->times[0], 1.0, 1e-9);
    // Moves the clock to 4 s, past the end of the grace time at 2 s. A grace timer that survived
    // the hide would show the bezel here or run the completion a second time.
    MainLoop::advance(3);
    EXPECT_EQ(hud->bezelView()->alpha(), 0);
    EXPECT_EQ(hud->alpha(), 0);
    EXPECT_FALSE(hud->showStarted());
    EXPECT_EQ(completions_.size(), 1u);
}

TEST_F(HudTest, MinimumShowTimeHoldsTheHide) {
    auto hud = makeHud();
    hud->minShowTime = 1;
    hud->showAnimated(true);
    MainLoop::advance(0.2);
    hud->hideAnimated(true);
    // The clock now stands at 0.2 + 0.79 = 0.99 s, just short of the 1 s minimum, so the hide
    // requested at 0.2 s must still be waiting.
    MainLoop::advance(0.79);
    EXPECT_TRUE(hud->showStarted()) << "the visible hide started early";
    EXPECT_DOUBLE_EQ(hud->bezelView()->alpha(), 1.0);
    MainLoop::advance(0.01);
    EXPECT_FALSE(hud->showStarted()) << "the visible hide starts at 1.0 s";
    // `alpha()` is the value set on the view and drops to 0 as soon as the fade starts.
    // `presentationAlpha()` is what shows at this moment of the animation, still near 1.
    EXPECT_EQ(hud->bezelView()->alpha(), 0.0);
    EXPECT_GT(hud->bezelView()->presentationAlpha(), 0.5);
    EXPECT_TRUE(completions_.empty());
    // A spring that does not overshoot: past halfway at half time, unlike a plain ease-in-out.
    MainLoop::advance(0.15);
    // The fade lasts 0.3 s, so 0.15 s is its halfway point and the curve is read at 0.5. The bezel
    // goes from 1 to 0, hence one minus the curve.
    EXPECT_NEAR(hud->bezelView()->presentationAlpha(),
                1 - platform::ui::curveValue(platform::ui::AnimationCurve::kEaseOut, 0.5), 1e-3);
    MainLoop::advance(0.15);
    ASSERT_EQ(completions_.size(), 1u);
    // The 1 s minimum plus the 0.3 s fade, counted from the show and not from the hide request at
    // 0.2 s.
    EXPECT_NEAR(completions_[0], 1.3, 1e-6);
    EXPECT_EQ(hidden_->times.size(), 1u);
    EXPECT_EQ(hud->alpha(), 0);
}

TEST_F(HudTest, DelayedHidesTwice) {
    // The property holds the later timer; the first hide's finishing step invalidates it.
    auto hud = makeHud();
    hud->showAnimated(false);
    hud->hideAnimated(false, 1);
    hud->hideAnimated(false, 2);
    MainLoop::advance(3);
    // Comparing the whole vector also proves the count: the timer due at 2 s must not add a second
    // entry.
    EXPECT_EQ(completions_, std::vector<double>{1.0});

    // Reversed: the earlier timer is the property's; the other still fires and hides again.
    completions_.clear();
    // Moves the origin that `elapsed()` counts from, so the second half can again expect times
    // measured from its own show.
    start_ = platform::ui::absoluteTimeGetCurrent();
    hud->showAnimated(false);
    hud->hideAnimated(false, 2);
    hud->hideAnimated(false, 1);
    MainLoop::advance(3);
    ASSERT_EQ(completions_.size(), 2u);
    EXPECT_NEAR(completions_[0], 1.0, 1e-9);
    EXPECT_NEAR(completions_[1], 2.0, 1e-9);
}

TEST_F(HudTest, ProgressObjectIsFollowedEachFrameUntilTheHudFinishes) {
    auto hud = makeHud();
    hud->setMode(WKJHProgressHUD::kDeterminate);
    auto work = std::make_shared<ProgressObject>();
    work->setTotalUnitCount(100);
    hud->setProgressObject(work);
    hud->showAnimated(false);
    work->setCompletedUnitCount(50);
    // One frame at 60 Hz is enough for the HUD to read 50 of 100 units as 0.5 and to hand the
    // value on to its indicator.
    MainLoop::advance(1.0 / 60);
    EXPECT_FLOAT_EQ(hud->progress(), 0.5f);
    auto* round = dynamic_cast<WKJHRoundProgressView*>(hud->indicator().get());
    ASSERT_TRUE(round);
    EXPECT_FLOAT_EQ(round->progress(), 0.5f);
    work->setCompletedUnitCount(75);
    MainLoop::advance(1.0 / 60);
    EXPECT_FLOAT_EQ(hud->progress(), 0.75f);

    hud->hideAnimated(false);
    // Read straight after the unanimated hide and before the clock moves, so a count of zero shows
    // that the finishing step itself removed the frame callback, not some later frame.
    const size_t pending = MainLoop::pendingCount();
    // If the HUD still followed the object, half a second of frames would bring its progress to
    // 0.9. It must stay at 0.75, the last value read before the hide.
    work->setCompletedUnitCount(90);
    MainLoop::advance(0.5);
    EXPECT_FLOAT_EQ(hud->progress(), 0.75f);
    EXPECT_EQ(pending, 0u) << "the frame callback outlived the HUD's finishing step";
}

TEST_F(HudTest, QueueFormCompletesOnTheMainThread) {
    // These are atomic because the work lambda writes from another thread while the test reads
    // them on the main one.
    std::atomic<bool> worked{false};
    std::atomic<bool> onMain{false};
    std::atomic<int> calls{0};
    std::promise<void> release;
    auto hud = makeHud();
    // The promise holds the work back until the test has run the show animation. Its future is
    // shared because a plain `std::future` can't be copied, and neither could a closure holding
    // one, which `std::function` requires.
    hud->showWhileExecuting(
        true,
        [&, go = release.get_future().share()] {
            go.wait();  // until the HUD is fully shown
            worked = !platform::ui::isMainThread();
        },
        [&] {
            ++calls;
            onMain = platform::ui::isMainThread();
        });
    EXPECT_TRUE(hud->taskInProgress());
    MainLoop::advance(0.5);
    EXPECT_DOUBLE_EQ(hud->bezelView()->presentationAlpha(), 1.0);
    release.set_value();
    // The work runs on a real thread, so the test waits for a condition instead of advancing the
    // clock by a known step. The 30 seconds are a ceiling, not an expected duration.
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return !hud->taskInProgress(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(worked) << "the work ran on the main thread";
    // `taskInProgress` turns false when the hide begins, and the completion follows when the 0.3 s
    // fade ends. Code that waits on the flag alone can therefore run before the completion.
    EXPECT_EQ(calls, 0) << "the hide is animated";
    MainLoop::advance(0.3);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(onMain);
    EXPECT_EQ(hidden_->times.size(), 1u);
}

TEST_F(HudTest, QueueFormKeepsTheHudUntilItsCleanUp) {
    std::atomic<int> calls{0};
    {
        // In no tree and released at once: only the clean-up holds it.
        auto hud = WKJHProgressHUD::create(Rect{{0, 0}, {320, 480}});
        // The block's end drops the test's own reference, possibly while the work is still queued.
        // The completion captures `calls` by reference, which holds because the wait below keeps
        // this frame alive until it has run.
        hud->showWhileExecuting(false, [] {}, [&] { ++calls; });
    }
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return calls == 1; }, std::chrono::seconds(30)));
}

TEST_F(HudTest, ClassOperations) {
    auto first = WKJHProgressHUD::showHUDAddedTo(root_.get(), false);
    auto second = WKJHProgressHUD::showHUDAddedTo(root_.get(), false);
    // With two HUDs on one view the later one is found, so repeated hides take them off from the
    // top down: `second` first, then `first`.
    EXPECT_EQ(WKJHProgressHUD::HUDForView(root_.get()), second);
    EXPECT_TRUE(WKJHProgressHUD::hideHUDForView(root_.get(), false));
    EXPECT_EQ(second->superview(), nullptr);
    EXPECT_EQ(first->superview(), root_.get());
    // The call returns true as soon as it finds a HUD. With animation the HUD leaves its superview
    // only once the fade is over, so the removal is checked after 0.3 s.
    EXPECT_TRUE(WKJHProgressHUD::hideHUDForView(root_.get(), true));
    MainLoop::advance(0.3);
    EXPECT_EQ(first->superview(), nullptr);
    EXPECT_FALSE(WKJHProgressHUD::hideHUDForView(root_.get(), false));

    // A null view still yields a HUD, with an empty frame and no superview, so callers need not
    // check for null. Hiding on a null view reports false.
    auto loose = WKJHProgressHUD::showHUDAddedTo(nullptr, true);
    ASSERT_TRUE(loose);
    EXPECT_EQ(loose->superview(), nullptr);
    EXPECT_EQ(loose->frame().size.width, 0);
    EXPECT_FALSE(WKJHProgressHUD::hideHUDForView(nullptr, true));
    MainLoop::advance(0.5);
}

TEST_F(HudTest, IndicatorPerMode) {
    auto hud = makeHud();
    EXPECT_TRUE(std::dynamic_pointer_cast<platform::ui::ActivityIndicator>(hud->indicator()));
    hud->setMode(WKJHProgressHUD::kDeterminateHorizontalBar);
    // Holding the old bar keeps it from being freed. Otherwise the new bar could land at the same
    // address and the comparison below would mean nothing.
    auto bar = hud->indicator();
    hud->setProgress(0.3f);
    hud->setMode(WKJHProgressHUD::kAnnularDeterminate);
    hud->setMode(WKJHProgressHUD::kDeterminateHorizontalBar);
    auto fresh = std::dynamic_pointer_cast<WKJHBarProgressView>(hud->indicator());
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh, bar);
    EXPECT_EQ(bar->superview(), nullptr);
    // The value was given to the HUD before two mode changes, so it must be kept there and handed
    // to each new indicator as it is made.
    EXPECT_FLOAT_EQ(fresh->progress(), 0.3f);

    // Ring, then pie: the same round view draws a pie again.
    hud->setProgress(0.5f);
    hud->setMode(WKJHProgressHUD::kAnnularDeterminate);
    auto ring = hud->indicator();
    hud->setMode(WKJHProgressHUD::kDeterminate);
    auto round = std::dynamic_pointer_cast<WKJHRoundProgressView>(hud->indicator());
    // Ring and pie share one view class, so this change keeps the object and clears its annular
    // flag, whereas a change between bar and ring replaces the view.
    ASSERT_EQ(round, ring);
    EXPECT_FALSE(round->isAnnular());
    hud->setContentColor(Color{1, 1, 1, 1});
    MainLoop::turn();
    const auto pic = platform::ui::renderPicture(*round, 1);
    // The view is 37 points wide with its centre at 18.5. Pixel 34 has its middle at 34.5, which
    // is 16 to the right, and progress 0.5 fills clockwise from twelve o'clock, so the right half
    // is the filled one.
    EXPECT_EQ(red(pic, 34, 18), 255) << "inside the pie at radius 16, on the filled side";
    EXPECT_EQ(red(pic, 1, 18), 255) << "the rim";
    EXPECT_EQ(red(pic, 4, 18), 0) << "inside the rim, on the empty side";

    auto custom = std::make_shared<View>(Rect{{0, 0}, {10, 10}});
    hud->setCustomView(custom);
    // Setting a custom view in another mode merely stores it. It becomes the indicator when the
    // mode changes to `kCustomView`.
    EXPECT_EQ(hud->indicator(), round);
    hud->setMode(WKJHProgressHUD::kCustomView);
    EXPECT_EQ(hud->indicator(), custom);
    hud->setMode(WKJHProgressHUD::kText);
    EXPECT_FALSE(hud->indicator());
    EXPECT_EQ(custom->superview(), nullptr);
}

TEST_F(HudTest, AppearanceColoursAreNeverOverwritten) {
    const Color red{1, 0, 0, 1}, blue{0, 0, 1, 1};
    // The colour is registered for a view class inside a container class, here round views within
    // a HUD. The content colour set later may fill just the colours that have no such entry.
    platform::ui::Appearance::setColor<WKJHRoundProgressView, WKJHProgressHUD>("progressTintColor", red);
    platform::ui::Appearance::setColor<WKJHBarProgressView, WKJHProgressHUD>("lineColor", red);
    auto hud = makeHud();
    hud->setMode(WKJHProgressHUD::kDeterminate);
    hud->setContentColor(blue);
    auto* round = dynamic_cast<WKJHRoundProgressView*>(hud->indicator().get());
    ASSERT_TRUE(round);
    EXPECT_EQ(round->progressTintColor().red, 1);
    // The track has no registered colour, so it takes the content colour's blue, at alpha 0.1.
    EXPECT_EQ(round->backgroundTintColor().blue, 1);
    EXPECT_DOUBLE_EQ(round->backgroundTintColor().alpha, 0.1);
    hud->setMode(WKJHProgressHUD::kDeterminateHorizontalBar);
    auto* bar = dynamic_cast<WKJHBarProgressView*>(hud->indicator().get());
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->lineColor().red, 1);
    EXPECT_EQ(bar->progressColor().blue, 1);
    EXPECT_EQ(hud->label()->textColor()->blue, 1);
    // The spinner's proxy colour holds against the content colour too.
    platform::ui::Appearance::setColor<platform::ui::ActivityIndicator, WKJHProgressHUD>("color", red);
    hud->setMode(WKJHProgressHUD::kIndeterminate);
    hud->setContentColor(Color{0, 0, 0.5, 1});
    auto spinner = std::dynamic_pointer_cast<platform::ui::ActivityIndicator>(hud->indicator());
    ASSERT_TRUE(spinner);
    EXPECT_EQ(spinner->color().red, 1);
    EXPECT_EQ(spinner->color().green, 0);
    hud->setMode(WKJHProgressHUD::kDeterminateHorizontalBar);
    // The mode changes since put a new bar in place, so the earlier raw pointer must be fetched
    // again before use.
    bar = dynamic_cast<WKJHBarProgressView*>(hud->indicator().get());
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->lineColor().red, 1);
    EXPECT_EQ(bar->progressColor().blue, 0.5);
    // The activity indicator's colour wins over the content colour for indicators only.
    hud->setActivityIndicatorColor(Color{0, 1, 0, 1});
    hud->setContentColor(Color{0.5, 0.5, 0.5, 1});
    // Setting a colour recolours the indicator in place, which is why `bar` is still good here.
    // Green 1 comes from the activity colour; the content colour would have given 0.5, as it does
    // for the label.
    EXPECT_EQ(bar->progressColor().green, 1);
    EXPECT_EQ(hud->label()->textColor()->green, 0.5);
}

TEST_F(HudTest, LayoutMeasuresItsItems) {
    auto hud = makeHud();
    hud->label()->setText("Loading");
    MainLoop::turn();
    const auto& pads = hud->paddingConstraints();
    ASSERT_EQ(pads.size(), 5u);
    EXPECT_EQ(pads[1].constant, 4);  // spinner to title
    // A gap gets its 4 points when there are visible items on both sides of it. Details and button
    // are still empty, so their gaps collapse to 0.
    for (size_t i : {0u, 2u, 3u, 4u}) EXPECT_EQ(pads[i].constant, 0) << pads[i].describe();
    const Size title = hud->label()->sizeThatFits(1e9);
    const Rect bezel = hud->bezelView()->frame();
    // The widest item sets the width: the 37-point spinner or the title, plus the default margin
    // of 20 on each side.
    EXPECT_DOUBLE_EQ(bezel.size.width, std::max(37.0, title.width) + 40);
    EXPECT_DOUBLE_EQ(bezel.size.height, 40 + 37 + 4 + title.height);
    // From the top of the bezel: margin 20, spinner 37, gap 4, so the title starts at 61.
    EXPECT_DOUBLE_EQ(hud->label()->frame().origin.y, 20 + 37 + 4);

    // A button with an action takes room; a long details text wraps inside the margins.
    hud->button()->setTitle("Cancel");
    hud->button()->addAction(platform::ui::kTouchUpInside, [](platform::ui::Control&) {});
    hud->detailsLabel()->setText(
        "The library item is being fetched from the cloud and will open in the crop screen as soon as it "
        "has arrived on this device, which may take a while on a slow connection");
    hud->setNeedsUpdateConstraints();
    MainLoop::turn();
    EXPECT_EQ(hud->paddingConstraints()[2].constant, 4);
    EXPECT_EQ(hud->paddingConstraints()[3].constant, 4);
    EXPECT_EQ(hud->paddingConstraints()[4].constant, 0);
    // The root is 320 wide, and a margin of 20 kept on either side leaves 280.
    EXPECT_LE(hud->bezelView()->frame().size.width, 280);
    // The title's height scaled by 12/16 estimates one line of the smaller details text, so the
    // label must be taller than two lines, which shows that it wrapped.
    EXPECT_GT(hud->detailsLabel()->frame().size.height, 2 * title.height * 12 / 16);
    EXPECT_GT(hud->button()->frame().size.width, 20);

    // The HUD follows its superview's size.
    root_->setFrame({{0, 0}, {480, 320}});
    // The width is checked with no turn of the loop after this post, so the HUD must have taken
    // the new size by the time the call returns.
    platform::ui::NotificationCenter::defaultCenter().post(platform::ui::kDidChangeStatusBarOrientation);
    EXPECT_EQ(hud->frame().size.width, 480);
}

// The title, the details and the button's title are set in bold: each draws wider (and with
// more ink) than the same text in the regular face, measured on the rendered picture.
TEST_F(HudTest, TextsAreBold) {
    auto hud = makeHud();
    hud->setMode(WKJHProgressHUD::kText);
    hud->label()->setText("Loading the clip");
    hud->detailsLabel()->setText("Please wait a moment");
    hud->button()->setTitle("Cancel");
    // A button without an action measures as zero, which would leave its title no room to draw.
    hud->button()->addAction(platform::ui::kTouchUpInside, [](platform::ui::Control&) {});
    MainLoop::turn();
    struct Ink {
        int width = 0;
        int64_t amount = 0;
    };
    const auto ink = [](View& v) {
        const auto pic = platform::ui::renderPicture(v, 2);
        // These start values leave the width at minus the picture's width when no pixel counts,
        // which the check for a regular width above 0 catches.
        int first = pic.width, last = -1;
        Ink out;
        for (int x = 0; x < pic.width; ++x)
            for (int y = 0; y < pic.height; ++y) {
                const int a = int(pic.pixel(x, y) >> 24);
                // The amount sums every pixel's alpha, faint edges included, while the width
                // counts just columns with a pixel above 64, about a quarter opaque, so that
                // anti-aliasing doesn't stretch it.
                out.amount += a;
                if (a > 64) first = std::min(first, x), last = std::max(last, x);
            }
        out.width = last - first + 1;
        return out;
    };
    const std::shared_ptr<platform::ui::Label> labels[] = {hud->label(), hud->detailsLabel(), hud->button()->titleLabel()};
    for (const auto& label : labels) {
        SCOPED_TRACE(label->text());
        EXPECT_EQ(label->font().weight, platform::text::kFontWeightBold);
        const Ink bold = ink(*label);
        // Same label, text and point size, so the weight alone accounts for any difference between
        // the two measurements.
        label->setFont(platform::text::systemFontOfSize(label->font().pointSize));
        MainLoop::turn();
        const Ink regular = ink(*label);
        ASSERT_GT(regular.width, 0);
        EXPECT_GT(bold.width, regular.width);
        // Asks for at least a tenth more ink: a regular amount of 1000 needs a bold one above
        // 1100.
        EXPECT_GT(bold.amount, regular.amount * 11 / 10);
    }
}

TEST_F(HudTest, TextOnlyHudRendersItsBezel) {
    auto hud = WKJHProgressHUD::showHUDAddedTo(root_.get(), false);
    hud->setMode(WKJHProgressHUD::kText);
    hud->label()->setText("Saved");
    MainLoop::turn();
    const auto pic = platform::ui::renderPicture(*root_, 1);
    const Rect b = hud->bezelView()->frame();
    // The centred bezel can start at a fraction of a pixel. Rounding up, say 130.4 to 131, picks
    // the first pixel that lies wholly inside it.
    const int x0 = int(std::ceil(b.origin.x)), y0 = int(std::ceil(b.origin.y));
    // Eight points in is still within the margin of 20, clear of the text. The bezel's white 0.8
    // at alpha 0.6 over black gives 0.8 × 0.6 × 255 = 122.4.
    EXPECT_EQ(red(pic, x0 + 8, int(b.origin.y + b.size.height / 2)), 122);
    EXPECT_EQ(red(pic, x0, y0), 0) << "the corner is rounded";
    EXPECT_EQ(red(pic, x0 - 3, y0 + 10), 0);
    EXPECT_EQ(red(pic, 5, 5), 0);
}

// A custom indicator that fills itself with its tint colour.
class Swatch : public View, public TintColored, public IntrinsicSized {
public:
    Swatch() : View(Rect{{0, 0}, {10, 10}}) {}
    Size intrinsicContentSize() const override { return {10, 10}; }
    void setTintColor(Color c) override {
        tint = c;
        // Storing the colour doesn't change what has been drawn; without this request the next
        // render could still show the old tint.
        setNeedsDisplay();
    }
    void drawRect(cairo_t* cr, Rect) override {
        cairo_set_source_rgba(cr, tint.red, tint.green, tint.blue, tint.alpha);
        cairo_paint(cr);
    }
    // Starts fully transparent, so an alpha of 0 tells that the HUD has not yet passed a tint.
    Color tint{0, 0, 0, 0};
};

TEST_F(HudTest, CustomIndicatorDrawsInTheIndicatorColour) {
    auto hud = makeHud();
    auto swatch = std::make_shared<Swatch>();
    hud->setCustomView(swatch);
    EXPECT_EQ(swatch->tint.alpha, 0) << "not the indicator until mode 4";
    hud->setMode(WKJHProgressHUD::kCustomView);
    EXPECT_DOUBLE_EQ(swatch->tint.alpha, 0.7) << "the default content colour";

    hud->setContentColor(Color{0, 1, 0, 1});
    MainLoop::turn();
    auto pic = platform::ui::renderPicture(*swatch, 1);
    ASSERT_EQ(pic.width, 10);
    // The mask drops the alpha byte and leaves red, green and blue, so pure green reads 0x00ff00.
    EXPECT_EQ(pic.pixel(5, 5) & 0xffffff, 0x00ff00u);

    // The activity indicator colour wins over the content colour for indicators.
    hud->setActivityIndicatorColor(Color{1, 0, 0, 1});
    hud->setContentColor(Color{0, 0, 1, 1});
    MainLoop::turn();
    pic = platform::ui::renderPicture(*swatch, 1);
    EXPECT_EQ(pic.pixel(5, 5) & 0xffffff, 0xff0000u);
    EXPECT_EQ(hud->label()->textColor()->blue, 1);

    // A custom view that takes no tint is left as it is.
    auto plain = std::make_shared<View>(Rect{{0, 0}, {10, 10}});
    // The mode is already `kCustomView`, so the new view becomes the indicator at once and the
    // swatch leaves the tree. It doesn't implement `TintColored`, and the colour change after it
    // must cope with that.
    hud->setCustomView(plain);
    hud->setContentColor(Color{1, 1, 1, 1});
    EXPECT_EQ(hud->indicator(), plain);
    EXPECT_EQ(swatch->superview(), nullptr);
}

TEST_F(HudTest, OlderNamesForwardToTheCurrentOnes) {
    auto first = WKJHProgressHUD::showHUDAddedTo(root_.get(), false);
    // A plain view between the two HUDs shows that the search picks out HUDs alone and returns
    // them in subview order.
    root_->addSubview(std::make_shared<View>(Rect{{0, 0}, {10, 10}}));
    auto second = WKJHProgressHUD::showHUDAddedTo(root_.get(), false);
    EXPECT_EQ(WKJHProgressHUD::allHUDsForView(root_.get()),
              (std::vector<std::shared_ptr<WKJHProgressHUD>>{first, second}));

    // Offsets one coordinate at a time keep the other; the bezel follows.
    second->setXOffset(30);
    second->setYOffset(-40);
    EXPECT_EQ(second->xOffset(), 30);
    EXPECT_EQ(second->offset().x, 30);
    EXPECT_EQ(second->offset().y, -40);
    second->setLabelText("Working");
    second->setDetailsLabelText("please wait");
    second->setDetailsLabelColor(Color{1, 0, 0, 1});
    MainLoop::turn();
    EXPECT_EQ(second->label()->text(), "Working");
    EXPECT_EQ(second->detailsLabelText(), "please wait");
    EXPECT_EQ(second->detailsLabel()->textColor()->red, 1);
    const Rect bezel = second->bezelView()->frame();
    // The root's centre is (160, 240), and the offsets shift the bezel's centre from there to
    // (190, 200).
    EXPECT_DOUBLE_EQ(bezel.origin.x + bezel.size.width / 2, 160 + 30);
    EXPECT_DOUBLE_EQ(bezel.origin.y + bezel.size.height / 2, 240 - 40);
    EXPECT_EQ(second->size().width, bezel.size.width);
    EXPECT_EQ(second->size().height, bezel.size.height);

    second->setColor(Color{1, 1, 1, 1});
    EXPECT_EQ(second->bezelView()->color().alpha, 1);
    second->setCornerRadius(9);
    EXPECT_EQ(second->bezelView()->layer()->cornerRadius(), 9);

    EXPECT_FALSE(second->dimBackground());
    second->setDimBackground(true);
    EXPECT_TRUE(second->dimBackground());
    EXPECT_EQ(second->backgroundView()->style(), 0);
    EXPECT_DOUBLE_EQ(second->backgroundView()->color().alpha, 0.2);
    second->setDimBackground(false);
    EXPECT_FALSE(second->dimBackground());
    EXPECT_EQ(second->backgroundView()->color().alpha, 0);

    // Leaves a delayed hide pending, so that hiding all HUDs has to deal with one whose timer is
    // still running.
    second->hide(true, 1.0);
    EXPECT_TRUE(second->hideDelayTimer());
    EXPECT_EQ(WKJHProgressHUD::hideAllHUDsForView(root_.get(), false), 2u);
    EXPECT_EQ(first->superview(), nullptr);
    EXPECT_EQ(second->superview(), nullptr);
    EXPECT_EQ(root_->subviews().size(), 1u) << "the plain view stays";
    EXPECT_EQ(WKJHProgressHUD::hideAllHUDsForView(root_.get(), false), 0u);
    EXPECT_EQ(WKJHProgressHUD::hideAllHUDsForView(nullptr, false), 0u);
    // Goes past the delayed hide's due time of 1 s while `second` is still held here, so a timer
    // left over would act on a live HUD already out of the tree.
    MainLoop::advance(1.5);

    auto loose = WKJHProgressHUD::createWithWindow(nullptr);
    EXPECT_EQ(loose->frame().size.width, 0);
    loose->show(false);
    EXPECT_EQ(loose->alpha(), 1);
    loose->hide(false);
    EXPECT_EQ(loose->alpha(), 0);
}

TEST_F(HudTest, QueueFormOnAChosenQueueAndTheOlderTargetForm) {
    struct Job {
        void run(int v) {
            value = v;
            // A plain string, unlike its atomic neighbours: the test reads it only after the
            // delegate has reported the hide, which follows the work.
            label = platform::dispatch::currentQueueLabel();
            offMain = !platform::ui::isMainThread();
        }
        std::atomic<int> value{0};
        std::string label;
        std::atomic<bool> offMain{false};
    };
    auto job = std::make_shared<Job>();
    auto hud = makeHud();
    hud->showWhileExecuting(&Job::run, job, 7, false);
    // This form has no completion of its own: the delegate tells when it has hidden.
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return hidden_->times.size() == 1; }, std::chrono::seconds(30)));
    // `makeHud` had set a completion that records times, but this form clears it, so a caller who
    // relies on both would lose the first.
    EXPECT_TRUE(completions_.empty()) << "the queue form replaces the completion";
    EXPECT_EQ(job->value, 7);
    EXPECT_EQ(job->label, "com.mivora.global");
    EXPECT_TRUE(job->offMain);
    EXPECT_FALSE(hud->taskInProgress());

    // A serial queue of the caller's: the work runs there, the completion back on the main thread.
    auto queue = platform::dispatch::Queue::createSerial("hud.work");
    std::string workQueue;
    std::atomic<bool> completedOnMain{false};
    hud->showWhileExecuting(
        false, [&] { workQueue = platform::dispatch::currentQueueLabel(); }, queue,
        [&] { completedOnMain = platform::ui::isMainThread(); });
    // The hide isn't animated here, so by the time the flag is false the completion has already
    // run and can be checked without moving the clock.
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return !hud->taskInProgress(); }, std::chrono::seconds(30)));
    EXPECT_EQ(workQueue, "hud.work");
    EXPECT_TRUE(completedOnMain);
    EXPECT_EQ(hidden_->times.size(), 2u);
}

TEST_F(HudTest, AHudFreedWithWorkPendingIsNeverCalled) {
    // Each HUD is let go of with a grace timer, a delayed hide, a progress link or a minimum-show
    // timer pending: nothing scheduled keeps it, and none of its callbacks runs afterwards.
    std::vector<std::weak_ptr<WKJHProgressHUD>> freed;
    int calls = 0;
    // These HUDs are put in no view tree, so the returned pointer is the one owner the test knows
    // of. Any timer or frame callback holding a strong reference would show up as a `freed` entry
    // that hasn't expired.
    auto counted = [&](Rect frame) {
        auto hud = WKJHProgressHUD::create(frame);
        hud->delegate = hidden_;
        hud->setCompletionBlock([&calls] { ++calls; });
        freed.push_back(hud);
        return hud;
    };
    {
        auto hud = counted(Rect{{0, 0}, {100, 100}});
        hud->graceTime = 0.5;
        hud->showAnimated(true);
        hud->hideAnimated(true, 0.7);
        hud->setProgressObject(std::make_shared<ProgressObject>());
        // Not-a-number and negative values go through the setters and one layout pass as well, so
        // that bad input can't hinder the release.
        hud->setProgress(std::numeric_limits<float>::quiet_NaN());
        hud->setMargin(std::numeric_limits<double>::quiet_NaN());
        hud->setMinSize({-10, std::numeric_limits<double>::quiet_NaN()});
        MainLoop::turn();
    }
    {
        auto hud = counted(Rect{{0, 0}, {100, 100}});
        hud->setProgressObject(std::make_shared<ProgressObject>());
        hud->minShowTime = 2;
        hud->showAnimated(true);
        MainLoop::advance(0.1);
        // The HUD has been shown for 0.1 s of its 2 s minimum, so this hide leaves a timer with
        // 1.9 s to go, and the HUD is released while it waits.
        hud->hideAnimated(true);
        ASSERT_TRUE(hud->minShowTimer());
    }
    for (const auto& weak : freed) EXPECT_TRUE(weak.expired());
    // Three seconds cover all that was scheduled: the grace time at 0.5 s, the delayed hide at 0.7
    // s and the remaining 1.9 s of the minimum show time.
    MainLoop::advance(3);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(hidden_->times.empty());
    EXPECT_EQ(MainLoop::pendingCount(), 0u);
}

TEST_F(HudTest, BadMarginAndMinimumSizeCountAsZero) {
    auto hud = makeHud();
    hud->setMode(WKJHProgressHUD::kText);
    hud->label()->setText("Saved");
    const Size title = hud->label()->sizeThatFits(1e9);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each pair mixes a negative number and not-a-number across margin, width and height. The
    // margin and both minimum sides get each kind of bad value once over the two rounds.
    for (auto [margin, minSize] : {std::pair{-5.0, Size{nan, -3}}, std::pair{nan, Size{-1, nan}}}) {
        hud->setMargin(margin);
        hud->setMinSize(minSize);
        MainLoop::turn();
        const Rect bezel = hud->bezelView()->frame();
        // With margin and minimum size counted as zero the bezel shrinks to exactly the title's
        // size, still centred on the root at (160, 240).
        EXPECT_DOUBLE_EQ(bezel.size.width, title.width) << margin;
        EXPECT_DOUBLE_EQ(bezel.size.height, title.height) << margin;
        EXPECT_DOUBLE_EQ(bezel.origin.x + bezel.size.width / 2, 160) << margin;
        EXPECT_DOUBLE_EQ(bezel.origin.y + bezel.size.height / 2, 240) << margin;
        EXPECT_DOUBLE_EQ(hud->label()->frame().origin.y, 0) << margin;
    }
}

}  // namespace
