// The off-screen text view: the font-size search, the layout rectangles, the outline, the
// snapshot and its power-of-two enlargement, all checked on the pixels that come out.
#include <mivora/MivoraOffScreenRenderView.h>

#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "sdk/text/Ink.h"

using mivora::test::inkOf;
using mivora::test::inkWhere;
using mivora::test::Rgba;
using mivora::test::wordAt;

namespace {

// Pure red text and pure blue outline share no channel, so the tests can tell fill from outline by
// comparing red with blue.
constexpr MivoraColor kRed{1, 0, 0, 1};
constexpr MivoraColor kBlue{0, 0, 1, 1};

// Sets no font size: the tests below read the size back after a capture, so what they check is the
// size found for these bounds.
std::shared_ptr<MivoraOffScreenRenderView> textView(double w, double h, const std::string& text) {
    auto view = MivoraOffScreenRenderView::create({{0, 0}, {w, h}});
    view->setText(text);
    view->setTextColor(kRed);
    return view;
}

// Measures the text afresh at the given size instead of reading the view's stored size, so it can
// judge sizes the view did not choose. A block exactly as large as the bounds counts as fitting,
// and an unset text is measured as an empty one.
bool fits(MivoraOffScreenRenderView& view, double size) {
    const MivoraSize s = view.stringSizeWithText(view.text().value_or(""), size);
    const MivoraSize b = view.bounds().size;
    return s.width <= b.width && s.height <= b.height;
}

// A measure of our own: the text fits up to `limit`; counts the measurements.
class StubMeasureView : public MivoraOffScreenRenderView {
public:
    // The bounds are 100 x 100, so the 50 x 50 answer fits on both axes and the 150 x 150 answer
    // on neither. The outcome therefore depends on the limit alone and not on any real font.
    explicit StubMeasureView(double limit) : MivoraOffScreenRenderView({{0, 0}, {100, 100}}), limit_(limit) {}
    // Overrides the view's own measure, so a search run on this object gets its answers here. The
    // text is ignored, and each call is counted whether the size fits or not.
    MivoraSize stringSizeWithText(const std::string&, double fontSize) override {
        ++measurements;
        return fontSize <= limit_ ? MivoraSize{50, 50} : MivoraSize{150, 150};
    }
    int measurements = 0;

private:
    double limit_;
};

}  // namespace

TEST(TextSearch, StubMeasureGivesTheDocumentedSizesWithThirteenMeasurements) {
    StubMeasureView twelve(12.0);
    const double size = twelve.fontSizeBetweenMinSize(1.0, 2000.0);
    // The search stops near the limit, not on it: 11.23 is 0.77 below 12. The count below pins the
    // number of steps as well, so a change to the halving or to the stopping rule shows up even if
    // the size stays close.
    EXPECT_NEAR(size, 11.23, 0.01);
    EXPECT_EQ(twelve.measurements, 13);

    StubMeasureView always(1e9);
    // When every size tried fits, the result may pass the upper bound handed in, so callers cannot
    // treat 2000 as a cap.
    EXPECT_GT(always.fontSizeBetweenMinSize(1.0, 2000.0), 2000.0);

    StubMeasureView never(0.0);
    // Sizes start at 1 and the limit is 0, so nothing fits. The answer is exactly 0, not the lower
    // bound, which lets a caller tell "no size" from "the smallest size".
    EXPECT_EQ(never.fontSizeBetweenMinSize(1.0, 2000.0), 0.0);
    // Bounds that would never narrow down end at once.
    EXPECT_EQ(never.binarySearchForFontSizeBetween(1.0, std::nan("")), 0.0);
    // Halfway between minus infinity and 5 is still minus infinity, so halving gains nothing. This
    // stub accepts such sizes, so the 0 must come from the bounds and not from a failed fit.
    EXPECT_EQ(always.binarySearchForFontSizeBetween(-INFINITY, 5.0), 0.0);
}

TEST(TextSearch, ChosenSizeFitsTheViewAndIsWithinOneOfTheLargestThatFits) {
    struct Case {
        const char* name;
        std::string text;
        double w, h;
    };
    const Case cases[] = {
        {"short word", "Hello", 200, 100},
        {"two words", "Hello world", 200, 100},
        {"chinese and latin", "\xE4\xBD\xA0\xE5\xA5\xBD world", 200, 100},
        {"tall view", "Caption text here", 80, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = textView(c.w, c.h, c.text);
        // The capture has to come before the size and the block are read, since those reads are
        // meant to describe the picture just drawn.
        ASSERT_TRUE(view->captureImage());
        const double size = view->fontSize();
        // Rules out the 0 that stands for "fits at no size", which could otherwise pass the fit
        // check below without any text being shown.
        ASSERT_GT(size, 1.0);
        EXPECT_TRUE(fits(*view, size));
        // Together with the line above this brackets the answer. If 40 were the largest fitting
        // size, 39.5 would pass because 40.5 does not fit, while 38.9 would fail because 39.9
        // still fits.
        EXPECT_FALSE(fits(*view, size + 1.0)) << "a size more than 1 larger also fits";
        const MivoraSize ts = view->textSize();
        EXPECT_LE(ts.width, c.w);
        EXPECT_LE(ts.height, c.h);
    }
}

TEST(TextSearch, LongTextWrapsIntoSeveralLinesThatFit) {
    const std::string text = "the quick brown fox jumps over the lazy dog again and again";
    auto view = textView(200, 100, text);
    ASSERT_TRUE(view->captureImage());
    const double size = view->fontSize();
    // One short word gives the height of a single line at the chosen size. Two lines come to about
    // 2 of these and three to about 3, so 2.5 separates them with room for rounding.
    const MivoraSize oneLine = view->stringSizeWithText("the", size);
    EXPECT_GE(view->textSize().height, 2.5 * oneLine.height) << "expected three or more lines";
    EXPECT_LE(view->textSize().width, 200.0);
    EXPECT_LE(view->textSize().height, 100.0);
}

TEST(TextSearch, AWordWiderThanTheViewIsNotBrokenSoTheSizeShrinksToFitIt) {
    // Broken inside the word, "WWWWWWWW" would fit far larger in a square view.
    auto view = textView(100, 100, "WWWWWWWW");
    ASSERT_TRUE(view->captureImage());
    // Eight glyphs sharing a width of 100 get 12.5 each, which keeps the size small as long as the
    // word stays on one line.
    EXPECT_LT(view->fontSize(), 15.0);
    // The measure must report the overflow at a size that is too large. If it clipped the width to
    // the view, the search would accept sizes at which the word runs out of the picture.
    const MivoraSize wide = view->stringSizeWithText("WWWWWWWW", 40);
    EXPECT_GT(wide.width, 100.0) << "the unbreakable word must widen the block";
}

// Everything drawn lies inside the laid-out block, widened by half the outline; the block sits in
// the middle of the view.
TEST(TextDrawing, InkStaysInsideTheCentredBlock) {
    struct Case {
        const char* name;
        std::string text;
        bool stroke;
    };
    const Case cases[] = {
        {"plain", "Mivora text", false},
        {"outlined", "Mivora text", true},
        {"wrapped", "one two three four five six seven", true},
        {"chinese", "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE5\xB9\x95 caption", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = textView(200, 100, c.text);
        view->setIsStroke(c.stroke);
        view->setStrokeColor(kBlue);
        const auto image = view->captureImage();
        ASSERT_TRUE(image);
        ASSERT_EQ(image->pixelWidth(), 200);
        ASSERT_EQ(image->pixelHeight(), 100);
        const auto ink = inkOf(*image);
        ASSERT_FALSE(ink.empty());
        const MivoraSize ts = view->textSize();
        // Half the outline is 0.04 of the font size: at size 50 that is 2 px, and 3 with the
        // smoothing pixel.
        const double margin = (c.stroke ? 0.04 * view->fontSize() : 0.0) + 1.0;  // + 1 px of smoothing
        // With a block 160 wide and a margin of 3, left is 20 - 3 = 17, so the ink must lie
        // between 17 and 200 - 17 = 183. Using one value for both sides is what tests the
        // centring.
        const double left = (200 - ts.width) / 2 - margin;
        const double top = (100 - ts.height) / 2 - margin;
        EXPECT_GE(ink.x0, std::floor(left));
        // The last ink column is inclusive, so adding 1 gives its right edge. Rounding outwards,
        // floor on one side and ceil on the other, keeps partly covered pixels within the limits.
        EXPECT_LE(ink.x1 + 1, std::ceil(200 - left));
        EXPECT_GE(ink.y0, std::floor(top));
        EXPECT_LE(ink.y1 + 1, std::ceil(100 - top));
    }
}

TEST(TextDrawing, FullBlockGlyphsShowTheBlockCentredToOnePixel) {
    // U+2588 fills its whole advance, so its ink is the block's width; the lines' ink is centred
    // horizontally, and vertically the ink lies within the block that is centred.
    for (const MivoraSize size : {MivoraSize{200, 100}, MivoraSize{150, 240}, MivoraSize{301, 77}}) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        auto view = textView(size.width, size.height, "\xE2\x96\x88\xE2\x96\x88\xE2\x96\x88");
        const auto image = view->captureImage();
        ASSERT_TRUE(image);
        const auto ink = inkOf(*image, 127);
        ASSERT_FALSE(ink.empty());
        // A width of 301 puts the centre at 150.5, between whole pixel edges, hence a tolerance
        // instead of equality.
        EXPECT_NEAR(ink.midX(), size.width / 2, 1.0);
        EXPECT_NEAR(ink.x1 + 1 - ink.x0, view->textSize().width, 2.0);  // the glyph overhangs a little
        // For a view 100 high and a block of 60 the top is 20, so the ink may run from 19 to 81
        // with the one pixel allowed on either side.
        const double top = (size.height - view->textSize().height) / 2;
        EXPECT_GE(ink.y0, std::floor(top) - 1);
        EXPECT_LE(ink.y1 + 1, std::ceil(top + view->textSize().height) + 1);
    }
}

TEST(TextDrawing, OutlineColourSurroundsTheFill) {
    auto view = textView(240, 120, "Outline");
    view->setIsStroke(true);
    view->setStrokeColor(kBlue);
    const auto image = view->captureImage();
    ASSERT_TRUE(image);
    ASSERT_GT(view->fontSize(), 30.0);  // an outline of several pixels
    // The gap between 60 and 200 is deliberate: a smoothed pixel that mixes red and blue matches
    // neither test, so the two counts hold clear colours only.
    auto isFill = [](const Rgba& c) { return c.a > 200 && c.r > 200 && c.b < 60; };
    auto isStroke = [](const Rgba& c) { return c.a > 200 && c.b > 200 && c.r < 60; };
    const auto fill = inkWhere(*image, isFill);
    const auto stroke = inkWhere(*image, isStroke);
    ASSERT_GT(fill.count, 100);
    ASSERT_GT(stroke.count, 100);
    // The comparisons are strict on all four sides, so an outline drawn wholly inside the glyph
    // edges would fail.
    EXPECT_LT(stroke.x0, fill.x0);
    EXPECT_GT(stroke.x1, fill.x1);
    EXPECT_LT(stroke.y0, fill.y0);
    EXPECT_GT(stroke.y1, fill.y1);
    // Every neighbour of a fill pixel is opaque: the outline lies between the fill and the
    // transparent outside everywhere (without it, the fill's smoothed edge would show).
    for (int y = 1; y + 1 < image->pixelHeight(); ++y) {
        // Starting at 1 and stopping one short of the edge keeps the neighbours looked up below
        // inside the image.
        for (int x = 1; x + 1 < image->pixelWidth(); ++x) {
            if (!isFill(mivora::test::rgbaAt(*image, x, y))) continue;
            // Only the four direct neighbours are looked at, not the diagonal ones.
            for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                ASSERT_GE(mivora::test::rgbaAt(*image, x + dx, y + dy).a, 200) << "fill at " << x << "," << y;
            }
        }
    }
    // Without the outline flag the outline colour is never used.
    view->setIsStroke(false);
    const auto plain = view->captureImage();
    // The blue stroke colour is still set on the view, so this shows that the flag alone decides.
    // Smoothed red edges never have more blue than red, so even a faint bluish pixel counts as
    // outline.
    EXPECT_EQ(inkWhere(*plain, [](const Rgba& c) { return c.a > 0 && c.b > c.r; }).count, 0);
}

TEST(TextDrawing, OnlyTheExactThickenedFontNameGetsThickerGlyphs) {
    // Each font gets a fresh view with the same text and bounds, so the counts differ only through
    // the font name.
    auto inkCount = [](const std::optional<std::string>& font) {
        auto view = textView(200, 100, "Thick");
        view->setFontName(font);
        const auto image = view->captureImage();
        // A fatal assertion cannot be used in a lambda that returns a value, so a missing image is
        // recorded here and then counted as 0.
        EXPECT_TRUE(image);
        return image ? inkOf(*image, 127).count : 0;
    };
    const long plain = inkCount(std::nullopt);
    EXPECT_EQ(inkCount(std::string("Helvetica")), plain);
    EXPECT_EQ(inkCount(std::string("sentytea")), plain);
    EXPECT_EQ(inkCount(std::string("No Such Font Family")), plain);  // the same default family
    // At least 5% more ink is asked for: 1000 pixels must grow beyond 1050. The multiplication has
    // to come first, because 21 / 20 alone is 1 in integer arithmetic.
    EXPECT_GT(inkCount(std::string("SentyTEA")), plain * 21 / 20);
}

TEST(TextDrawing, EmptyUnfittableAndMalformedTexts) {
    // Empty or unset text: a transparent image of the view's size.
    for (const std::optional<std::string>& text : {std::optional<std::string>(""), std::optional<std::string>()}) {
        // Created directly because textView takes a plain string and could not leave the text
        // unset.
        auto view = MivoraOffScreenRenderView::create({{0, 0}, {64, 32}});
        view->setText(text);
        const auto image = view->captureImage();
        ASSERT_TRUE(image);
        EXPECT_EQ(image->pixelWidth(), 64);
        EXPECT_TRUE(inkOf(*image).empty());
    }
    // Fits at no size: size 0 and nothing drawn.
    auto tiny = textView(3, 2, "Wide words here");
    const auto none = tiny->captureImage();
    ASSERT_TRUE(none);
    EXPECT_EQ(tiny->fontSize(), 0.0);
    EXPECT_TRUE(inkOf(*none).empty());
    // Bytes that are not UTF-8 (and a NUL) are drawn as replacement characters, not dropped.
    auto bad = textView(200, 100, std::string("ab\xff\xfe\xc3(cd\0ef", 11));
    // The length of 11 passed with the text above is needed: built from the literal alone, the
    // string would end at the NUL and lose "ef".
    const auto image = bad->captureImage();
    ASSERT_TRUE(image);
    EXPECT_FALSE(inkOf(*image).empty());
    EXPECT_GT(bad->fontSize(), 1.0);
}

TEST(TextDrawing, ColourComponentsOutsideTheRangeAreClamped) {
    auto view = textView(200, 100, "HHHH");
    // The expected result is 7.5 to 1, -2 to 0 and NaN to 0, which is plain red. NaN needs its own
    // care in a clamp, since every ordered comparison with it is false.
    view->setTextColor(MivoraColor{7.5, -2.0, std::nan(""), 1.0});
    const auto image = view->captureImage();
    ASSERT_TRUE(image);
    // Only fully opaque pixels are compared, as partly covered edge pixels do not carry the full
    // colour. The minimum below keeps the equality of counts from holding with nothing drawn.
    const auto solid = inkWhere(*image, [](const Rgba& c) { return c.a == 255; });
    ASSERT_GT(solid.count, 50);
    const auto red = inkWhere(*image, [](const Rgba& c) { return c.a == 255 && c.r == 255 && c.g == 0 && c.b == 0; });
    // The red test is the solid test with more conditions, so equal counts mean that each solid
    // pixel is red.
    EXPECT_EQ(red.count, solid.count);
}

TEST(Snapshot, HiddenViewIsShownForTheSnapshotOnlyAlsoWithCapturesOnTwoThreads) {
    auto hidden = textView(120, 60, "Hidden");
    hidden->setHidden(true);
    auto visible = textView(120, 60, "Shown");
    std::atomic<int> empty{0};
    // Runs on both threads, so failures go into an atomic counter that is checked after the joins.
    // Each thread captures its own view; what is exercised is two captures at once, not one view
    // shared by two threads.
    auto run = [&empty](const std::shared_ptr<MivoraOffScreenRenderView>& view) {
        for (int i = 0; i < 20; ++i) {
            const auto image = view->captureImage();
            if (!image || inkOf(*image).empty()) ++empty;
        }
    };
    std::thread a(run, hidden);
    std::thread b(run, visible);
    a.join();
    b.join();
    EXPECT_EQ(empty.load(), 0);
    // The hidden view must have been shown while drawing, or its pictures would be empty, and must
    // be hidden again after 20 rounds.
    EXPECT_TRUE(hidden->isHidden());
    EXPECT_FALSE(visible->isHidden());
}

TEST(Snapshot, UnusableBoundsGiveNoImage) {
    // 0.9 becomes 0 when truncated and so counts as empty, and 16385 is one past the largest side
    // of 16384. Each bad value sits beside a usable one, so both sides have to be checked.
    const MivoraSize cases[] = {{0, 10}, {10, 0}, {0.9, 10}, {-5, 10}, {NAN, 10}, {10, INFINITY}, {16385, 1}, {1, 20000}};
    for (const MivoraSize s : cases) {
        SCOPED_TRACE(testing::Message() << s.width << "x" << s.height);
        auto view = textView(s.width, s.height, "x");
        EXPECT_FALSE(view->captureImage());
    }
    // Fractions are truncated.
    const auto image = textView(20.9, 10.5, "x")->captureImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), 20);
    EXPECT_EQ(image->pixelHeight(), 10);
}

// The first size is the display and the second the output; the view's height over the display's
// height picks the path. The last case would need 60 * 200000 / 600 = 20000 px of height.
TEST(Snapshot, OutputResolutionCaptureFollowsTheRatioRule) {
    // 30 / 600 = 0.05: the view's own snapshot; 60 / 600 = 0.1: redrawn at output / display.
    auto small = textView(100, 30, "Small");
    const auto own = small->captureImage({300, 600}, {600, 1200});
    ASSERT_TRUE(own);
    // The output is twice the display here, yet the picture keeps the view's 100 x 30.
    EXPECT_EQ(own->pixelWidth(), 100);
    EXPECT_EQ(own->pixelHeight(), 30);

    auto large = textView(100, 60, "Large");
    large->setIsStroke(true);
    large->setStrokeColor(kBlue);
    const auto scaled = large->captureImage({300, 600}, {600, 1800});
    ASSERT_TRUE(scaled);
    // Each axis has its own factor: 600 / 300 = 2 makes 100 into 200, and 1800 / 600 = 3 makes 60
    // into 180. Unequal factors expose a mix-up of the axes.
    EXPECT_EQ(scaled->pixelWidth(), 200);
    EXPECT_EQ(scaled->pixelHeight(), 180);
    // The copy drew with this view's colours and outline.
    EXPECT_GT(inkWhere(*scaled, [](const Rgba& c) { return c.a > 200 && c.b > 200; }).count, 0);
    EXPECT_GT(inkWhere(*scaled, [](const Rgba& c) { return c.a > 200 && c.r > 200; }).count, 0);

    // Each of these is tried as the display and then as the output, because both take part in the
    // ratio.
    const MivoraSize bad[] = {{0, 600}, {300, 0}, {-300, 600}, {NAN, 600}, {300, INFINITY}};
    for (const MivoraSize s : bad) {
        SCOPED_TRACE(testing::Message() << s.width << "x" << s.height);
        EXPECT_FALSE(large->captureImage(s, {600, 1200}));
        EXPECT_FALSE(large->captureImage({300, 600}, s));
    }
    // An output that would need a bitmap above 16384 px a side.
    EXPECT_FALSE(large->captureImage({300, 600}, {600, 200000}));
}

TEST(PowerOfTwo, TwoPowerTable) {
    // Anything up to 1 gives 1, and an exact power stays as it is. 1 << 30 is the largest power of
    // two a 32-bit int holds, so larger inputs give 0, which callers must treat as "no such size".
    const std::pair<int, int> cases[] = {{-7, 1},       {0, 1},          {1, 1},          {2, 2},
                                         {3, 4},        {1000, 1024},    {1024, 1024},    {1025, 2048},
                                         {1 << 30, 1 << 30}, {(1 << 30) + 1, 0}, {INT32_MAX, 0}};
    for (const auto& [n, expected] : cases) EXPECT_EQ(MivoraPasterBaseView::twoPower(n), expected) << n;
}

TEST(PowerOfTwo, ImageIsCentredInAPowerOfTwoBitmap) {
    std::vector<uint32_t> pixels(100 * 60);
    for (int y = 0; y < 60; ++y) {
        // Each pixel carries its own x and y in separate bytes, so a shifted, flipped or blended
        // copy cannot match. Full alpha keeps even the pixel at 0, 0 apart from the transparent
        // border.
        for (int x = 0; x < 100; ++x) pixels[size_t(y * 100 + x)] = 0xFF000000u | uint32_t(x << 8) | uint32_t(y);
    }
    const auto source = MivoraImage::create(100, 60, pixels);
    ASSERT_TRUE(source);
    const auto big = MivoraPasterBaseView::twoPowImage(source);
    ASSERT_TRUE(big);
    ASSERT_EQ(big->pixelWidth(), 128);
    ASSERT_EQ(big->pixelHeight(), 64);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 128; ++x) {
            // The borders are (128 - 100) / 2 = 14 and (64 - 60) / 2 = 2 on each side. The last
            // inside pixel, 113, 61, maps back to index 59 * 100 + 99 = 5999, the end of the
            // source.
            const bool inside = x >= 14 && x < 114 && y >= 2 && y < 62;
            const uint32_t expected = inside ? pixels[size_t((y - 2) * 100 + (x - 14))] : 0u;
            // Whole words are compared without tolerance, so the image must be copied unscaled and
            // the border must be fully zero.
            ASSERT_EQ(wordAt(*big, x, y), expected) << x << "," << y;
        }
    }
    EXPECT_FALSE(MivoraPasterBaseView::twoPowImage(nullptr));
}
