// The text layer: font lookup by name, UTF-8 repair, wrapping and the stroke, read back from a
// Cairo image surface.
#include <cairo.h>

#include <gtest/gtest.h>

#include "platform/text/TextLayout.h"

using namespace platform::text;

TEST(TextFonts, NamesResolveToInstalledFamiliesOrNoFont) {
    struct Case {
        const char* name;
        std::optional<std::string> family;
    };
    const Case cases[] = {
        {"DejaVu Serif", "DejaVu Serif"},
        {"dejavu sans mono", "dejavu sans mono"},  // fontconfig matches names case-insensitively
        {"Helvetica", kFallbackFamily},            // names stored projects carry, mapped by hand
        {"SentyTEA", kFallbackFamily},
        {"No Such Family 123", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto font = fontWithName(c.name, 12);
        ASSERT_EQ(font.has_value(), c.family.has_value());
        if (font) {
            EXPECT_EQ(font->family, *c.family);
            EXPECT_EQ(font->pointSize, 12);
        }
    }
    EXPECT_FALSE(fontWithName("DejaVu Serif", 0));
    EXPECT_FALSE(fontWithName("DejaVu Serif", std::nan("")));
    EXPECT_EQ(systemFontOfSize(9).family, kFallbackFamily);
}

TEST(TextFonts, Utf8IsRepairedWithoutLosingTheValidParts) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},
        {"a\xffz", "a\xEF\xBF\xBDz"},
        {"cut \xE4\xB8", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},  // one per bad byte
        {std::string("a\0b", 3), "a\xEF\xBF\xBD" "b"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(sanitizeUtf8(in), out);
}

TEST(TextFrames, WrapAtWordsInsideTheWidthAndMeasureTheBlock) {
    TextAttributes a;
    a.font = systemFontOfSize(20);
    const TextFrame one("word", a, 1000);
    const MivoraSize line = one.suggestedSize();
    EXPECT_EQ(one.lineCount(), 1);
    EXPECT_GT(line.width, 20);
    EXPECT_GT(line.height, 20);

    const TextFrame wrapped("word word word word", a, line.width * 2.5);
    EXPECT_EQ(wrapped.lineCount(), 2);
    EXPECT_LE(wrapped.suggestedSize().width, line.width * 2.5);
    EXPECT_NEAR(wrapped.suggestedSize().height, 2 * line.height, 1.0);

    // A word wider than the width is kept whole: the block is wider than the width.
    const TextFrame wide("word", a, line.width / 2);
    EXPECT_EQ(wide.lineCount(), 1);
    EXPECT_NEAR(wide.suggestedSize().width, line.width, 0.01);

    const TextFrame empty("", a, 100);
    EXPECT_EQ(empty.suggestedSize(), (MivoraSize{0, 0}));
}

TEST(TextFrames, StrokeWidensTheInkByHalfItsWidthOnEachSide) {
    auto inkWidth = [](double strokeWidth) {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 300, 120);
        cairo_t* cr = cairo_create(s);
        TextAttributes a;
        a.font = systemFontOfSize(100);
        a.strokeWidth = strokeWidth;
        const TextFrame frame("I", a, 300);
        // y up, as the views draw it: the rectangle's top edge is at 120 - 10.
        cairo_translate(cr, 0, 120);
        cairo_scale(cr, 1, -1);
        frame.draw(cr, {{0, 0}, {300, 110}});
        cairo_destroy(cr);
        cairo_surface_flush(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        const int stride = cairo_image_surface_get_stride(s);
        int x0 = 300, x1 = -1, y0 = 120;
        for (int y = 0; y < 120; ++y) {
            for (int x = 0; x < 300; ++x) {
                const uint32_t p = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
                if ((p >> 24) > 127) {
                    x0 = std::min(x0, x);
                    x1 = std::max(x1, x);
                    y0 = std::min(y0, y);
                }
            }
        }
        cairo_surface_destroy(s);
        return std::pair{x1 + 1 - x0, y0};
    };
    const auto [plain, top] = inkWidth(0);
    const auto [outlined, outlinedTop] = inkWidth(-8);
    EXPECT_GE(top, 10);  // glyphs upright, below the rectangle's top edge
    EXPECT_LT(top, 40);
    EXPECT_NEAR(outlined - plain, 8.0, 1.5);  // 8 % of 100 points, half on each side
    EXPECT_NEAR(top - outlinedTop, 4.0, 1.5);
}
