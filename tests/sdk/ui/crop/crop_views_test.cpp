// The crop screen's ring progress and bottom bar, rendered and touched on the view-tree stand-in:
// the ring read back pixel by pixel, the bar's layout and its presses.
#include <cairo.h>

#include <cmath>

#include "CropTestSupport.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Touch.h"
#include "support/TempDir.h"
#include "sdk/ui/MivoraCropViewBottomView.h"
#include "sdk/ui/MivoraCycleProgressView.h"

using namespace crop_test;
using platform::ui::Color;
using platform::ui::Rect;

namespace {

const Color kProgress{230 / 255.0, 60 / 255.0, 91 / 255.0, 1};
const Color kTrack{160 / 255.0, 168 / 255.0, 183 / 255.0, 1};

std::shared_ptr<MivoraCycleProgressView> ring(double side, double progress) {
    auto v = std::make_shared<MivoraCycleProgressView>(Rect{{0, 0}, {side, side}});
    v->setProgressColor(kProgress);
    v->setProgressBackgroundColor(kTrack);
    v->setProgress(progress);
    platform::ui::MainLoop::turn();  // the display pass
    return v;
}

// The view written as a PNG and read back from the file.
platform::ui::RenderedPicture pngOf(platform::ui::View& v) {
    mivora::test::TempDir dir;
    const auto path = (dir / "ring.png").string();
    platform::ui::RenderedPicture pic;
    if (!platform::ui::writePng(v, 1, path)) return pic;
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_flush(s);
        pic.width = cairo_image_surface_get_width(s);
        pic.height = cairo_image_surface_get_height(s);
        const int stride = cairo_image_surface_get_stride(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        for (int y = 0; y < pic.height; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride));
            pic.pixels.insert(pic.pixels.end(), row, row + pic.width);
        }
    }
    cairo_surface_destroy(s);
    return pic;
}

bool blank(const platform::ui::RenderedPicture& p) {
    return std::all_of(p.pixels.begin(), p.pixels.end(), [](uint32_t px) { return px >> 24 == 0; });
}

}  // namespace

class CropRing : public CropUiTest {};

TEST_F(CropRing, ArcGrowsClockwiseFromTheTopOverTheTrack) {
    // 32 and 33 points both give centre (16, 16) and radius 11. Points on the ring: the top, the
    // four diagonals clockwise from 45 degrees, the bottom and the left. 1: progress colour,
    // 0: the track's, -1: not looked at (the arc's round end lies there).
    const std::pair<int, int> at[] = {{16, 5}, {23, 8}, {23, 23}, {8, 23}, {8, 8}, {16, 27}, {5, 16}};
    struct Case {
        double side, progress;
        int want[7];
    };
    const Case cases[] = {
        {32, 0.25, {1, 1, 0, 0, 0, 0, 0}},
        {33, 0.25, {1, 1, 0, 0, 0, 0, 0}},
        {32, 0.5, {1, 1, 1, 0, 0, -1, 0}},
        {32, 0.01, {1, 0, 0, 0, 0, 0, 0}},
        {32, 0.8, {1, 1, 1, 1, 0, 1, 1}},
        {32, 1.0, {1, 1, 1, 1, 1, 1, 1}},
        {32, 7.0, {1, 1, 1, 1, 1, 1, 1}},  // above 1: full
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.side) + " at " + std::to_string(c.progress));
        auto v = ring(c.side, c.progress);
        EXPECT_FALSE(v->isHidden());
        const auto pic = pngOf(*v);
        ASSERT_EQ(pic.width, int(c.side));
        for (int i = 0; i < 7; ++i) {
            if (c.want[i] < 0) continue;
            EXPECT_TRUE(pixelIs(pic.pixel(at[i].first, at[i].second), c.want[i] ? kProgress : kTrack)) << "point " << i;
        }
        EXPECT_EQ(pic.pixel(16, 16) >> 24, 0u);  // the middle stays clear
    }
}

TEST_F(CropRing, NothingShownForNoProgressOrATinyView) {
    for (double p : {0.0, -0.5, std::nan("")}) {
        auto v = ring(32, p);
        EXPECT_TRUE(v->isHidden()) << p;
        EXPECT_TRUE(blank(platform::ui::renderPicture(*v, 1))) << p;
    }
    // Under 10 points there is no room for a ring; nothing is drawn and Cairo has no error.
    for (double side : {9.0, 4.0}) {
        auto v = ring(side, 0.5);
        EXPECT_FALSE(v->isHidden());
        ASSERT_NE(v->backingStore(), nullptr);
        EXPECT_EQ(cairo_surface_status(v->backingStore()), CAIRO_STATUS_SUCCESS);
        EXPECT_TRUE(blank(platform::ui::renderPicture(*v, 1))) << side;
    }
    // Hidden again once the progress returns to 0.
    auto v = ring(32, 0.3);
    v->setProgress(0);
    EXPECT_TRUE(v->isHidden());
}

namespace {

struct BarDelegate : MivoraCropViewBottomViewDelegate {
    std::vector<std::string> calls;
    void onClickBackButton() override { calls.push_back("back"); }
    void onClickRatioButton() override { calls.push_back("ratio"); }
    void onClickCropButton() override { calls.push_back("crop"); }
};

}  // namespace

class CropBottomBar : public CropUiTest {};

TEST_F(CropBottomBar, ButtonsSitAtTheEndsAndTheMiddleWithTheirImages) {
    // A screen of scale 2, as a phone's: the @2x pictures, drawn on whole pixels even in the
    // middle slot, which starts half a point in.
    platform::ui::setMainScreenScale(2);
    auto bar = MivoraCropViewBottomView::create({{0, 627}, {375, 40}});
    platform::ui::setMainScreenScale(1);
    EXPECT_EQ(bar->backButton()->frame(), (Rect{{0, 0}, {40, 40}}));
    EXPECT_EQ(bar->ratioButton()->frame(), (Rect{{167.5, 0}, {40, 40}}));
    EXPECT_EQ(bar->cropButton()->frame(), (Rect{{335, 0}, {40, 40}}));
    platform::ui::MainLoop::turn();
    // Over the crop screen's dark bar, each image light on dark.
    auto backdrop = std::make_shared<platform::ui::View>(Rect{{0, 0}, {375, 40}});
    backdrop->setBackgroundColor(platform::ui::Color{0, 0, 0, 1});
    bar->setFrame({{0, 0}, {375, 40}});
    backdrop->addSubview(bar);
    const auto pic = platform::ui::renderPicture(*backdrop, 2);
    EXPECT_TRUE(icon_check::showsIcon(pic, 2, *backdrop, *bar->backButton()->imageView(), "cancel"));
    EXPECT_TRUE(icon_check::showsIcon(pic, 2, *backdrop, *bar->ratioButton()->imageView(), "cut_ratio"));
    EXPECT_TRUE(icon_check::showsIcon(pic, 2, *backdrop, *bar->cropButton()->imageView(), "check"));
    EXPECT_FALSE(icon_check::showsIcon(pic, 2, *backdrop, *bar->cropButton()->imageView(), "cancel"));
    // The cancel mark is light: its middle is near white on the black bar.
    const auto c = channels(pic.pixel(40, 40));
    EXPECT_GE(std::min({c[0], c[1], c[2]}), 200);
}

TEST_F(CropBottomBar, CheckDisablesCheckAndRatioAndIsSentOnce) {
    auto root = std::make_shared<platform::ui::View>(Rect{{0, 0}, {375, 40}});
    auto bar = MivoraCropViewBottomView::create({{0, 0}, {375, 40}});
    root->addSubview(bar);
    auto delegate = std::make_shared<BarDelegate>();
    bar->setDelegate(delegate);
    platform::ui::TouchDriver finger(*root);
    finger.tap({20, 20});
    finger.tap({187, 20});
    finger.tap({355, 20});
    EXPECT_FALSE(bar->cropButton()->isUserInteractionEnabled());
    EXPECT_FALSE(bar->ratioButton()->isUserInteractionEnabled());
    EXPECT_TRUE(bar->backButton()->isUserInteractionEnabled());
    finger.tap({355, 20});  // neither reacts until the screen enables them again
    finger.tap({187, 20});
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"back", "ratio", "crop"}));

    // Without a delegate the presses do nothing but check still disables both.
    auto lone = MivoraCropViewBottomView::create({{0, 0}, {375, 40}});
    root->addSubview(lone);
    finger.tap({355, 20});
    EXPECT_FALSE(lone->cropButton()->isUserInteractionEnabled());
    EXPECT_FALSE(lone->ratioButton()->isUserInteractionEnabled());
}
