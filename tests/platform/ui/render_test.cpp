// renderPng and dumpJson: what the tree shows (presentation values, layers, backing stores from
// the last display pass, images and labels), read back from the PNG with libpng, and what the
// dump says of it.
#include <rapidjson/document.h>

#include <cmath>
#include <filesystem>
#include <string>

#include <mivora/MivoraImage.h>

#include "UiTestSupport.h"
#include "platform/ui/Control.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Render.h"
#include "support/TempDir.h"

namespace {
namespace render_tests {

using namespace platform::ui;
using ui_test::PaintedView;

// Straight (unpremultiplied) RGBA of an ARGB32 word, 0..255.
struct Rgba {
    int r, g, b, a;
};
// Each colour channel is divided by alpha and rounded to nearest by adding a / 2 first. 0x80800000
// has alpha 128 and stored red 128: (128 * 255 + 64) / 128 = 255, so it reads as {255, 0, 0, 128}.
// Alpha 0 gives all zeros instead of a division by zero.
Rgba rgba(uint32_t w) {
    const int a = int(w >> 24);
    auto un = [a](int c) { return a ? (c * 255 + a / 2) / a : 0; };
    return {un(int((w >> 16) & 0xFF)), un(int((w >> 8) & 0xFF)), un(int(w & 0xFF)), a};
}
// Compares channel by channel, so the tolerance of 2 absorbs rounding in blending and
// unpremultiplying. Returning an AssertionResult makes a failing EXPECT_TRUE print both colours
// rather than just "false".
testing::AssertionResult near(Rgba got, Rgba want, int tolerance = 2) {
    if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance && std::abs(got.b - want.b) <= tolerance &&
        std::abs(got.a - want.a) <= tolerance)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "got (" << got.r << ", " << got.g << ", " << got.b << ", " << got.a << "), want ("
                                       << want.r << ", " << want.g << ", " << want.b << ", " << want.a << ")";
}

std::shared_ptr<const MivoraImage> solidImage(int w, int h, uint32_t argb) {
    // The sides are cast before they are multiplied, so the pixel count is worked out in size_t
    // and not in int.
    return MivoraImage::create(w, h, std::vector<uint32_t>(size_t(w) * size_t(h), argb));
}

class RenderTest : public ui_test::UiTest {
protected:
    // Renders through a PNG file and decodes it with libpng (the platform image loader).
    std::shared_ptr<const Image> renderAndLoad(View& v, double scale) {
        const auto path = dir.path() / "out.png";
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
        // helper returns one. A failed load therefore comes back null, and the caller must check
        // it before reading pixels.
        EXPECT_TRUE(writePng(v, scale, path.string()));
        auto image = Image::load(path.string());
        EXPECT_TRUE(image);
        return image;
    }
    // gtest builds a new fixture for each test, so the fixed name out.png is shared only by calls
    // within one test, where a later call writes over the earlier picture.
    mivora::test::TempDir dir;
};

TEST_F(RenderTest, LayersDrawTheirBackgroundsCornersBordersAndOpacity) {
    auto root = std::make_shared<View>(Rect{{0, 0}, {100, 60}});
    root->setBackgroundColor(Color{1, 1, 1, 1});
    auto rounded = std::make_shared<View>(Rect{{10, 10}, {40, 40}});
    rounded->setBackgroundColor(Color{1, 0, 0, 1});
    // Half the side of 40, so the square becomes a circle about (30, 30). The point (11, 11) is
    // about 26.9 from that centre, beyond the radius of 20, and must show the white root.
    rounded->layer()->setCornerRadius(20);
    auto bordered = std::make_shared<View>(Rect{{60, 10}, {30, 30}});
    bordered->layer()->setBorderWidth(4);
    bordered->layer()->setBorderColor(Color{0, 0, 1, 1});
    auto faint = std::make_shared<View>(Rect{{0, 50}, {50, 10}});
    faint->setBackgroundColor(Color{0, 0, 0, 1});
    faint->setAlpha(0.5);
    auto hidden = std::make_shared<View>(Rect{{50, 50}, {50, 10}});
    hidden->setBackgroundColor(Color{0, 1, 0, 1});
    hidden->setHidden(true);
    auto sub = Layer::create();
    // In the bordered view's coordinates: with that view at (60, 10) the sublayer covers 65..75 by
    // 15..25 of the root, and the probe at (70, 20) is its middle.
    sub->setFrame({{5, 5}, {10, 10}});
    sub->setBackgroundColor(Color{0, 1, 0, 1});
    bordered->layer()->addSublayer(sub);
    for (auto& v : {rounded, bordered, faint, hidden}) root->addSubview(v);

    auto image = renderAndLoad(*root, 2);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), 200);
    EXPECT_EQ(image->pixelHeight(), 120);
    // Takes points and reads the pixel at scale 2. The probe (75, 25) becomes pixel (150, 50), the
    // first one past the sublayer's 130..149 by 30..49, and so still white.
    auto at = [&](double x, double y) { return rgba(image->pixel(int(x * 2), int(y * 2))); };
    EXPECT_TRUE(near(at(30, 30), {255, 0, 0, 255}));       // the circle's middle
    EXPECT_TRUE(near(at(11, 11), {255, 255, 255, 255}));   // outside the round corner
    EXPECT_TRUE(near(at(61, 25), {0, 0, 255, 255}));       // the border, inside the edge
    EXPECT_TRUE(near(at(75, 25), {255, 255, 255, 255}));   // inside the border: clear
    EXPECT_TRUE(near(at(70, 20), {0, 255, 0, 255}));       // the sublayer
    EXPECT_TRUE(near(at(25, 55), {128, 128, 128, 255}));   // black at half opacity over white
    EXPECT_TRUE(near(at(75, 55), {255, 255, 255, 255}));   // hidden: nothing

    // What is drawn is the presentation: halfway through a fade the circle is half red.
    View::animate({1.0, 0, AnimationCurve::kLinear}, [&] { rounded->setAlpha(0); });
    // Half of a one-second linear fade leaves the presentation alpha at 0.5 although the view's
    // own alpha is already 0. Red over white then gives 255 for red and about 128 for green and
    // blue. Drawing the model value would give plain white.
    MainLoop::advance(0.5);
    auto mid = renderPicture(*root, 1);
    EXPECT_TRUE(near(rgba(mid.pixel(30, 30)), {255, 128, 128, 255}));
    // A snapshot is the same picture as an image.
    auto snapshot = renderImage(*rounded, 2);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->size(), (Size{40, 40}));
    // 40 points at scale 2 make rows of 80 pixels, so this index is row 40, column 40: the middle
    // of the circle. The word is premultiplied, with half alpha and red scaled to 0x80 as well. No
    // time has passed since the picture above, so the fade is still halfway.
    EXPECT_EQ(snapshot->pixels()[size_t(40 * 80 + 40)], 0x80800000u) << "the view's own alpha is drawn too: half red";
    // Nothing to draw for a zero or unusable size or scale.
    EXPECT_TRUE(renderPng(*root, 0).empty());
    EXPECT_TRUE(renderPng(*root, std::nan("")).empty());
    View empty;
    EXPECT_TRUE(renderPng(empty, 1).empty());
}

TEST_F(RenderTest, BackingStoresAreReplayedWithoutCallingDrawRect) {
    auto root = std::make_shared<View>(Rect{{0, 0}, {40, 40}});
    auto painted = std::make_shared<PaintedView>(Rect{{10, 10}, {20, 20}}, Color{0, 1, 0, 1});
    auto transformed = std::make_shared<PaintedView>(Rect{{0, 0}, {10, 10}}, Color{0, 0, 1, 1});
    transformed->setTransform(AffineTransform::scale(2, 2));  // centred on (5, 5): covers -5..15
    root->addSubview(painted);
    root->addSubview(transformed);
    auto before = renderPicture(*root, 1);
    EXPECT_EQ(rgba(before.pixel(20, 20)).a, 0) << "not displayed yet: nothing stored";
    // The turn runs the display pass that fills the backing stores. Until then the picture is
    // clear here, as the root has no background of its own.
    MainLoop::turn();
    EXPECT_EQ(painted->draws, 1);
    auto after = renderPicture(*root, 1);
    auto again = renderPicture(*root, 3);
    EXPECT_EQ(painted->draws, 1) << "rendering never draws";
    EXPECT_TRUE(near(rgba(after.pixel(20, 20)), {0, 255, 0, 255}));
    // Both views cover (14, 14): the painted one from 10 to 30 and the scaled one up to 15. Blue
    // shows because the scaled view was added later and lies on top.
    EXPECT_TRUE(near(rgba(after.pixel(14, 14)), {0, 0, 255, 255}));
    EXPECT_TRUE(near(rgba(again.pixel(60, 60)), {0, 255, 0, 255}));
    // A change of colour shows only after the next display pass.
    painted->color = {1, 0, 0, 1};
    // This marks the view without drawing it, so the next picture still replays the green store
    // and the one after the turn shows red.
    painted->setNeedsDisplay();
    EXPECT_TRUE(near(rgba(renderPicture(*root, 1).pixel(20, 20)), {0, 255, 0, 255}));
    MainLoop::turn();
    EXPECT_TRUE(near(rgba(renderPicture(*root, 1).pixel(20, 20)), {255, 0, 0, 255}));
}

TEST_F(RenderTest, ImagesFollowTheirContentModeAndAMissingImageDrawsNothing) {
    auto root = std::make_shared<View>(Rect{{0, 0}, {60, 20}});
    // With the default content mode the 4 x 2 image is stretched over the whole square. Row 18
    // tells this from an aspect fit, which would leave it clear.
    auto fill = ImageView::create({{0, 0}, {20, 20}}, solidImage(4, 2, 0xFFFF0000u));
    auto fit = ImageView::create({{20, 0}, {20, 20}}, solidImage(4, 2, 0xFF00FF00u));
    // The scale is the smaller of 20 / 4 and 20 / 2, that is 5. The picture covers rows 5 to 15,
    // so row 10 is green and row 2 is clear.
    fit->setContentMode(ContentMode::kScaleAspectFit);  // 20 x 10 in the middle
    auto missing = ImageView::create({{40, 0}, {20, 20}}, nullptr);
    root->addSubview(fill);
    root->addSubview(fit);
    root->addSubview(missing);
    auto p = renderPicture(*root, 1);
    EXPECT_TRUE(near(rgba(p.pixel(10, 18)), {255, 0, 0, 255}));
    EXPECT_TRUE(near(rgba(p.pixel(30, 10)), {0, 255, 0, 255}));
    EXPECT_EQ(rgba(p.pixel(30, 2)).a, 0);
    EXPECT_EQ(rgba(p.pixel(50, 10)).a, 0);
    // An image view made from an image takes its size in points.
    auto dense = MivoraImage::create(40, 38, std::vector<uint32_t>(40 * 38, 0xFF000000u), 2.0);
    EXPECT_EQ(ImageView::withImage(dense)->frame(), (Rect{{0, 0}, {20, 19}}));
}

TEST_F(RenderTest, LabelsDrawTheirTextAligned) {
    auto root = std::make_shared<View>(Rect{{0, 0}, {200, 40}});
    root->setBackgroundColor(Color{0, 0, 0, 1});
    auto label = Label::create({{0, 0}, {200, 40}});
    label->setTextColor(Color{1, 1, 1, 1});
    label->setFont(platform::text::systemFontOfSize(20));
    root->addSubview(label);
    // The columns that hold ink, for a text and an alignment.
    auto inkColumns = [&](const std::string& text, TextAlignment a) {
        label->setText(text);
        label->setTextAlignment(a);
        // The new text and alignment must be laid out and displayed before the picture is taken,
        // or the columns could belong to the previous call.
        MainLoop::turn();
        auto p = renderPicture(*root, 1);
        int first = -1, last = -1;
        // White text on black makes red above 128 count as ink. The first inked pixel settles a
        // column, so first keeps the leftmost column and last moves on to the rightmost. Both stay
        // -1 when nothing is drawn.
        for (int x = 0; x < p.width; ++x)
            for (int y = 0; y < p.height; ++y)
                if (rgba(p.pixel(x, y)).r > 128) {
                    if (first < 0) first = x;
                    last = x;
                    break;
                }
        return std::pair(first, last);
    };
    const auto left = inkColumns("00:00", TextAlignment::kLeft);
    const auto centre = inkColumns("00:00", TextAlignment::kCenter);
    const auto right = inkColumns("00:00", TextAlignment::kRight);
    // Checked first because -1, meaning no ink, would pass the "less than 5" test below.
    ASSERT_GE(left.first, 0);
    EXPECT_LT(left.first, 5);
    EXPECT_GT(right.second, 194);
    EXPECT_NEAR((centre.first + centre.second) / 2.0, 100, 3);
    // Alignment moves the text without changing its width; one column is allowed for edges that
    // fall between pixels.
    EXPECT_NEAR(centre.second - centre.first, left.second - left.first, 1);
    // Chinese text finds a face that has it: ink, not boxes alone.
    EXPECT_GE(inkColumns("原色", TextAlignment::kCenter).first, 0);
    // No colour, no text.
    label->setTextColor(std::nullopt);
    EXPECT_EQ(inkColumns("00:00", TextAlignment::kLeft).first, -1);
}

TEST_F(RenderTest, ButtonStatesFallBackToNormal) {
    auto button = Button::create({{0, 0}, {40, 40}});
    auto normal = solidImage(2, 2, 0xFFFFFFFFu);
    auto selected = solidImage(2, 2, 0xFF000000u);
    // The names let the table below compare images as strings, with "" standing for no image.
    recordImageName(normal, "normal");
    recordImageName(selected, "selected");
    button->setImage(normal);
    button->setImage(selected, kControlStateSelected);
    button->setBackgroundImage(selected, kControlStateDisabled);
    button->setTitle("rec");
    button->setTitle("off", kControlStateDisabled);
    button->setTitleColor(Color{1, 0, 0, 1});
    button->setTitleColor(Color{0, 0, 1, 1}, kControlStateHighlighted);
    const Color red{1, 0, 0, 1}, blue{0, 0, 1, 1};
    const auto same = [](const std::optional<Color>& a, const Color& b) {
        return a && a->red == b.red && a->green == b.green && a->blue == b.blue && a->alpha == b.alpha;
    };
    // The table fixes the fallback order: the exact state, then selected if that bit is set, then
    // normal. The highlighted or disabled part of a combined state is not looked up alone, so
    // selected with disabled gives the title "rec" and not "off", and selected with highlighted
    // stays red.
    struct Case {
        uint32_t state;
        const char* image;
        const char* background;  // "" none
        const char* title;
        Color titleColor;
    } cases[] = {
        {kControlStateNormal, "normal", "", "rec", red},
        {kControlStateHighlighted, "normal", "", "rec", blue},
        {kControlStateDisabled, "normal", "selected", "off", red},
        {kControlStateSelected, "selected", "", "rec", red},
        {kControlStateSelected | kControlStateHighlighted, "selected", "", "rec", red},
        {kControlStateSelected | kControlStateDisabled, "selected", "", "rec", red},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(imageNameOf(button->imageForState(c.state)), c.image);
        EXPECT_EQ(imageNameOf(button->backgroundImageForState(c.state)), c.background);
        EXPECT_EQ(button->titleForState(c.state), c.title);
        EXPECT_TRUE(same(button->titleColorForState(c.state), c.titleColor));
    }
    // The label shows the current state's title and colour.
    button->setEnabled(false);
    // Disabled has a title of its own but no title colour, so the text changes while the colour
    // comes from normal.
    EXPECT_EQ(button->titleLabel()->text(), "off");
    EXPECT_TRUE(same(button->titleLabel()->textColor(), red));
    // Nothing set: nothing to show.
    auto bare = Button::create({{0, 0}, {40, 40}});
    EXPECT_EQ(bare->currentImage(), nullptr);
    EXPECT_EQ(bare->currentTitle(), std::nullopt);
    EXPECT_TRUE(bare->titleLabel()->isHidden());
}

TEST_F(RenderTest, TheDumpDescribesEachView) {
    auto root = std::make_shared<View>(Rect{{0, 0}, {100, 100}});
    root->setName("root");
    auto button = Button::create({{10, 10}, {40, 40}});
    button->setName("record");
    auto normal = solidImage(2, 2, 0xFFFFFFFFu);
    auto selected = solidImage(2, 2, 0xFF000000u);
    recordImageName(normal, "record_btn_normal");
    recordImageName(selected, "record_btn_hold");
    button->setImage(normal);
    button->setImage(selected, kControlStateSelected);
    button->setSelected(true);
    button->setEnabled(false);
    button->layer()->setCornerRadius(20);
    auto label = Label::create({{0, 60}, {100, 20}});
    label->setText("02:05");
    auto missing = ImageView::create({{0, 0}, {10, 10}}, nullptr);
    root->addSubview(button);
    root->addSubview(label);
    root->addSubview(missing);
    View::animate(1.0, [&] { label->setAlpha(0.2); });
    // Stopping halfway keeps the animation in the dump and the presentation alpha apart from the
    // model alpha, which is 0.2 at once. The checks below give bounds and not a value, since no
    // curve is named here.
    MainLoop::advance(0.5);

    rapidjson::Document doc;
    doc.Parse(dumpJson(*root).c_str());
    // Stops the test here, as looking up members in a document that failed to parse would trip
    // rapidjson's own assertions.
    ASSERT_FALSE(doc.HasParseError());
    EXPECT_STREQ(doc["name"].GetString(), "root");
    EXPECT_STREQ(doc["class"].GetString(), "platform::ui::View");
    const auto& subs = doc["subviews"];
    ASSERT_EQ(subs.Size(), 3u);
    const auto& b = subs[0];
    EXPECT_STREQ(b["class"].GetString(), "platform::ui::Button");
    EXPECT_STREQ(b["currentImage"].GetString(), "record_btn_hold");  // disabled + selected falls back to selected
    EXPECT_FALSE(b["enabled"].GetBool());
    EXPECT_TRUE(b["selected"].GetBool());
    EXPECT_EQ(b["cornerRadius"].GetDouble(), 20);
    EXPECT_EQ(b["frame"][2].GetDouble(), 40);
    // The key is present with a null value when no title was set, so a reader need not test for
    // its absence.
    EXPECT_TRUE(b["currentTitle"].IsNull());
    const auto& l = subs[1];
    EXPECT_STREQ(l["text"].GetString(), "02:05");
    EXPECT_DOUBLE_EQ(l["alpha"].GetDouble(), 0.2);
    EXPECT_GT(l["presentationAlpha"].GetDouble(), 0.2);
    EXPECT_LT(l["presentationAlpha"].GetDouble(), 1.0);
    EXPECT_EQ(l["animations"].Size(), 1u);
    EXPECT_TRUE(subs[2]["image"].IsNull()) << "a missing image says so";
    // Pretty output is the same document.
    rapidjson::Document pretty;
    pretty.Parse(dumpJson(*root, true).c_str());
    // rapidjson compares values and ignores whitespace and member order. The clock has not moved
    // between the two dumps, so the animated values agree as well.
    EXPECT_TRUE(pretty == doc);
}

}  // namespace render_tests
}  // namespace
