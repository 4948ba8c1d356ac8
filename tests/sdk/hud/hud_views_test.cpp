// The HUD's indicator, background and button views, read back from the rendered picture over
// black at scale 1.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <vector>

#include "platform/ui/Label.h"
#include "platform/ui/Render.h"
#include "sdk/ui/HudViews.h"
#include "platform/ui/UiTestSupport.h"

namespace {

using namespace mivora::ui;
using platform::ui::View;

class HudViewsTest : public ui_test::UiTest {
protected:
    // `view` placed at the origin of a black view of its size, displayed and rendered.
    platform::ui::RenderedPicture render(const std::shared_ptr<View>& view) {
        const Rect f = view->frame();
        auto black = std::make_shared<View>(Rect{{0, 0}, f.size});
        black->setBackgroundColor(Color{0, 0, 0, 1});
        black->addSubview(view);
        platform::ui::MainLoop::turn();
        if (auto* store = view->backingStore()) {
            EXPECT_EQ(cairo_surface_status(store), CAIRO_STATUS_SUCCESS);
        }
        return platform::ui::renderPicture(*black, 1);
    }
    static int red(const platform::ui::RenderedPicture& p, int x, int y) { return (p.pixel(x, y) >> 16) & 0xff; }
    // The pixel at `radius` from the centre of a 37-point view, `degrees` clockwise from twelve
    // o'clock: of the pixels around that spot, the one whose corners lie closest to the radius (so
    // that a 2-point stroke covers it wholly, without anti-aliased edges).
    static int redAt(const platform::ui::RenderedPicture& p, double radius, double degrees) {
        const double a = degrees * M_PI / 180;
        const double tx = 18.5 + radius * std::sin(a), ty = 18.5 - radius * std::cos(a);
        int bestX = 0, bestY = 0;
        double best = 1e9;
        for (int y = int(ty) - 1; y <= int(ty) + 1; ++y) {
            for (int x = int(tx) - 1; x <= int(tx) + 1; ++x) {
                double worst = 0;
                for (int cy = 0; cy <= 1; ++cy) {
                    for (int cx = 0; cx <= 1; ++cx) {
                        worst = std::max(worst, std::abs(std::hypot(x + cx - 18.5, y + cy - 18.5) - radius));
                    }
                }
                if (worst < best) best = worst, bestX = x, bestY = y;
            }
        }
        return red(p, bestX, bestY);
    }
};

TEST_F(HudViewsTest, RingShowsTrackAndProgressArc) {
    auto ring = WKJHRoundProgressView::create();
    ring->setAnnular(true);
    ring->setProgress(0.25f);
    auto pic = render(ring);
    EXPECT_EQ(redAt(pic, 17.5, 45), 255);
    EXPECT_NEAR(redAt(pic, 17.5, 135), 25.5, 0.6);
    EXPECT_NEAR(redAt(pic, 17.5, 270), 25.5, 0.6);
    EXPECT_EQ(red(pic, 18, 18), 0);  // the centre

    ring->setProgress(0);
    pic = render(ring);
    for (double deg : {10.0, 45.0, 135.0, 225.0, 315.0}) EXPECT_NEAR(redAt(pic, 17.5, deg), 25.5, 0.6) << deg;

    ring->setProgress(1);
    pic = render(ring);
    for (double deg : {10.0, 90.0, 180.0, 270.0, 350.0}) EXPECT_EQ(redAt(pic, 17.5, deg), 255) << deg;

    // Square caps: the arc reaches one point back past twelve o'clock, over half of pixel (17, 0)
    // (a butt cap would leave it track grey).
    ring->setProgress(0.25f);
    EXPECT_GT(red(render(ring), 17, 0), 100);

    // A NaN progress draws as 0, one above 1 as a closed circle.
    ring->setProgress(std::numeric_limits<float>::quiet_NaN());
    pic = render(ring);
    for (double deg : {45.0, 180.0}) EXPECT_NEAR(redAt(pic, 17.5, deg), 25.5, 0.6) << deg;
    ring->setProgress(7);
    pic = render(ring);
    for (double deg : {45.0, 180.0, 315.0}) EXPECT_EQ(redAt(pic, 17.5, deg), 255) << deg;
}

TEST_F(HudViewsTest, PieIsStrokedNotFilled) {
    auto pie = WKJHRoundProgressView::create();
    pie->setProgress(0.5f);
    auto pic = render(pie);
    for (double deg : {20.0, 90.0, 160.0}) EXPECT_EQ(redAt(pic, 15.5, deg), 255) << deg;
    for (double deg : {200.0, 270.0, 340.0}) EXPECT_EQ(redAt(pic, 15.5, deg), 0) << deg;
    for (double deg = 0; deg < 360; deg += 30) EXPECT_EQ(redAt(pic, 17.5, deg), 255) << deg;
    for (double radius : {0.0, 5.0, 10.0}) EXPECT_EQ(redAt(pic, radius, 90), 0) << radius;

    // Below 0 (or NaN) only the rim shows.
    for (float p : {-0.5f, std::numeric_limits<float>::quiet_NaN()}) {
        pie->setProgress(p);
        pic = render(pie);
        for (double deg : {20.0, 90.0, 200.0}) EXPECT_EQ(redAt(pic, 15.5, deg), 0) << p << " " << deg;
        EXPECT_EQ(redAt(pic, 17.5, 90), 255) << p;
    }
}

TEST_F(HudViewsTest, BarFillsUpToItsProgress) {
    auto bar = std::make_shared<WKJHBarProgressView>(Rect{{0, 0}, {120, 10}});
    bar->setProgress(0.5f);
    auto pic = render(bar);
    EXPECT_EQ(red(pic, 30, 5), 255);
    EXPECT_EQ(red(pic, 90, 5), 0);
    for (int x : {20, 60, 100}) EXPECT_EQ(red(pic, x, 2), 255) << x;

    // No progress: the outline alone.
    for (float p : {0.0f, -0.5f, std::numeric_limits<float>::quiet_NaN()}) {
        bar->setProgress(p);
        pic = render(bar);
        EXPECT_EQ(red(pic, 30, 5), 0) << p;
        EXPECT_EQ(red(pic, 6, 5), 0) << p;
        EXPECT_EQ(red(pic, 60, 2), 255) << p;
    }

    // The right end: a = 119.5 lies beyond x + q, so the angle is not a number and becomes 0.
    bar->setProgress(119.5f / 120);
    pic = render(bar);
    EXPECT_EQ(red(pic, 60, 5), 255);
    EXPECT_EQ(red(pic, 114, 5), 255);
    // Above 1 is drawn as full.
    bar->setProgress(7);
    auto full = render(bar);
    EXPECT_EQ(red(full, 114, 5), 255);
}

TEST_F(HudViewsTest, BadSizesAndProgressLeaveCairoSound) {
    // Drawn straight into a context of their own, whose status tells whether any path or arc
    // was refused: bars too low for their round ends, rings smaller than their line, pies too
    // small for their rim, at every kind of progress (each branch of the bar's fill included).
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::vector<float> progresses{nan, -inf, -1, 0, 0.02f, 0.5f, 0.99f, 1, 7, inf};
    struct Shape {
        const char* name;
        std::function<std::shared_ptr<View>(Size)> make;
        std::vector<Size> sizes;
    };
    const std::vector<Shape> shapes{
        {"bar", [](Size s) { return std::make_shared<WKJHBarProgressView>(Rect{{0, 0}, s}); },
         {{120, 10}, {120, 7}, {50, 5}, {50, 3}, {3, 10}, {0.5, 0.5}, {0, 0}}},
        {"ring",
         [](Size s) {
             auto v = std::make_shared<WKJHRoundProgressView>(Rect{{0, 0}, s});
             v->setAnnular(true);
             return v;
         },
         {{1.5, 1.5}, {2, 2}, {3, 3}, {37, 0.5}, {0, 0}}},
        {"pie", [](Size s) { return std::make_shared<WKJHRoundProgressView>(Rect{{0, 0}, s}); },
         {{1, 1}, {2, 2}, {3, 3}, {37, 0.5}, {0, 0}}},
    };
    for (const Shape& shape : shapes) {
        for (Size size : shape.sizes) {
            for (float p : progresses) {
                auto view = shape.make(size);
                dynamic_cast<ProgressIndicator&>(*view).setProgress(p);
                cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 130, 40);
                cairo_t* cr = cairo_create(surface);
                view->drawRect(cr, view->bounds());
                EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS)
                    << shape.name << " " << size.width << "x" << size.height << " at " << p;
                cairo_destroy(cr);
                cairo_surface_destroy(surface);
            }
        }
    }

    // A bar under 8 points high: the inner radius stops at 0, and the fill still ends at its
    // progress between the outline's two strokes (rows 3 to 4).
    auto low = std::make_shared<WKJHBarProgressView>(Rect{{0, 0}, {120, 7}});
    low->setProgress(0.5f);
    auto pic = render(low);
    EXPECT_EQ(red(pic, 30, 3), 255);
    EXPECT_EQ(red(pic, 90, 3), 0);
    EXPECT_EQ(red(pic, 60, 1), 255) << "the outline";

    // A ring smaller than its line width draws nothing at all.
    auto tiny = std::make_shared<WKJHRoundProgressView>(Rect{{0, 0}, {1.5, 1.5}});
    tiny->setAnnular(true);
    tiny->setProgress(0.5f);
    EXPECT_EQ(red(render(tiny), 0, 0), 0);
}

TEST_F(HudViewsTest, BackgroundStyles) {
    auto bg = WKJHBackgroundView::create(Rect{{0, 0}, {20, 20}});
    EXPECT_EQ(bg->style(), 1);
    ASSERT_TRUE(bg->effectView());
    EXPECT_EQ(red(render(bg), 10, 10), 122);  // white 0.8 at alpha 0.6 over black
    bg->setStyle(0);
    EXPECT_FALSE(bg->effectView());
    EXPECT_TRUE(bg->subviews().empty());
    bg->setColor(Color{1, 1, 1, 1});
    EXPECT_EQ(red(render(bg), 10, 10), 255);
    EXPECT_EQ(intrinsicSizeOf(*bg, 100).width, 0);
}

// Style 1 draws what lies behind it, blurred: across a sharp black bar on white, the bezel's row
// darkens and lightens gradually and symmetrically (never as dark as the bar), keeps the row's
// light (a blur moves it, it makes none), and is the backdrop's white beyond the blur's reach;
// outside the bezel the bar stays sharp. Style 0 shows the bar as it is.
TEST_F(HudViewsTest, BlurredBackgroundShowsABlurOfWhatIsBehind) {
    auto root = std::make_shared<View>(Rect{{0, 0}, {200, 100}});
    root->setBackgroundColor(Color{1, 1, 1, 1});
    auto bar = std::make_shared<View>(Rect{{97, 0}, {6, 100}});  // columns 97 to 102
    bar->setBackgroundColor(Color{0, 0, 0, 1});
    root->addSubview(bar);
    auto bg = WKJHBackgroundView::create(Rect{{40, 30}, {120, 40}});
    bg->setColor(Color{1, 1, 1, 0});  // no tint: the bezel shows the blur alone
    root->addSubview(bg);
    platform::ui::MainLoop::turn();
    auto pic = platform::ui::renderPicture(*root, 1);
    EXPECT_EQ(red(pic, 100, 10), 0);
    EXPECT_EQ(red(pic, 96, 10), 255);
    EXPECT_EQ(red(pic, 103, 10), 255);

    const int y = 50;
    EXPECT_GT(red(pic, 100, y), 40);
    EXPECT_LT(red(pic, 100, y), 200);
    std::set<int> levels;
    for (int k = 0; k < 20; ++k) {
        EXPECT_NEAR(red(pic, 99 - k, y), red(pic, 100 + k, y), 1) << k;
        if (k > 0) {
            EXPECT_GE(red(pic, 100 + k, y), red(pic, 100 + k - 1, y)) << k;
        }
        levels.insert(red(pic, 100 + k, y));
    }
    EXPECT_GE(levels.size(), 8u) << "a step, not a blur";
    const int reach = int(WKJHBackgroundView::kBlurRadius);
    EXPECT_EQ(red(pic, 102 + reach + 2, y), 255);
    EXPECT_EQ(red(pic, 97 - reach - 2, y), 255);
    int64_t sum = 0;
    for (int x = 60; x <= 140; ++x) sum += red(pic, x, y);
    EXPECT_NEAR(double(sum), (81.0 - 6) * 255, 81);

    bg->setStyle(0);
    platform::ui::MainLoop::turn();
    pic = platform::ui::renderPicture(*root, 1);
    EXPECT_EQ(red(pic, 100, y), 0);
    EXPECT_EQ(red(pic, 103, y), 255);
}

TEST_F(HudViewsTest, RoundedButtonMeasuresOnlyWithAnAction) {
    auto button = WKJHProgressHUDRoundedButton::create();
    button->setTitle("Cancel");
    EXPECT_EQ(button->intrinsicContentSize().width, 0);
    EXPECT_EQ(button->intrinsicContentSize().height, 0);
    button->addAction(platform::ui::kTouchUpInside, [](platform::ui::Control&) {});
    const Size size = button->intrinsicContentSize();
    const Size title = button->titleLabel()->sizeThatFits(1e9);
    EXPECT_EQ(size.width, title.width + 20);
    EXPECT_EQ(size.height, title.height);

    button->setFrame({{0, 0}, {80, 25}});
    EXPECT_EQ(button->layer()->cornerRadius(), 13);
    EXPECT_EQ(button->layer()->borderWidth(), 1);
    button->setTitleColor(Color{0, 0, 1, 1});
    ASSERT_TRUE(button->layer()->borderColor());
    EXPECT_EQ(button->layer()->borderColor()->blue, 1);
    button->setHighlighted(true);
    ASSERT_TRUE(button->backgroundColor());
    EXPECT_DOUBLE_EQ(button->backgroundColor()->alpha, 0.1);
    EXPECT_EQ(button->backgroundColor()->blue, 1);
    button->setHighlighted(false);
    EXPECT_EQ(button->backgroundColor()->alpha, 0);
}

TEST_F(HudViewsTest, RoundedButtonDrawsAPill) {
    auto button = std::make_shared<WKJHProgressHUDRoundedButton>(Rect{{0, 0}, {80, 24}});
    button->setTitle("OK");
    button->setTitleColor(Color{1, 1, 1, 1});
    button->addAction(platform::ui::kTouchUpInside, [](platform::ui::Control&) {});
    auto pic = render(button);
    // A 1-point border in the title colour with half-circle ends.
    for (auto [x, y] : {std::pair{40, 0}, {40, 23}}) EXPECT_EQ(red(pic, x, y), 255) << x << "," << y;
    // On the curve the stroke leaves a sliver of the pixel to anti-aliasing.
    for (auto [x, y] : {std::pair{0, 12}, {79, 12}}) EXPECT_GE(red(pic, x, y), 230) << x << "," << y;
    for (auto [x, y] : {std::pair{0, 0}, {79, 0}, {0, 23}, {79, 23}, {2, 2}}) EXPECT_EQ(red(pic, x, y), 0) << x << "," << y;
    // Clear inside, the title in the middle.
    EXPECT_EQ(red(pic, 10, 12), 0);
    int brightest = 0;
    for (int y = 4; y < 20; ++y)
        for (int x = 25; x < 55; ++x) brightest = std::max(brightest, red(pic, x, y));
    EXPECT_GT(brightest, 200);

    // Highlighted: the inside takes the title colour at alpha 0.1, still inside the round ends.
    button->setHighlighted(true);
    pic = render(button);
    EXPECT_NEAR(red(pic, 10, 12), 25.5, 0.6);
    EXPECT_EQ(red(pic, 0, 0), 0);
    EXPECT_EQ(red(pic, 40, 0), 255);
    button->setHighlighted(false);
    EXPECT_EQ(red(render(button), 10, 12), 0);
}

}  // namespace
