/*
 * Draws a text centred in a view at about the largest font size that fits, with an optional
 * outline beneath the fill, and can capture it for another resolution. Measuring and drawing take
 * their attributes from the same helpers, so the size the search settles on is measured with the
 * same fill that is painted. drawRect runs the search, records the font and text size, then
 * paints. The capture for an output size copies the view at scaled bounds and captures the copy.
 */
#include <mivora/MivoraOffScreenRenderView.h>

#include <cairo.h>

#include <cmath>

#include "platform/text/TextLayout.h"

namespace text = platform::text;

namespace {

constexpr MivoraColor kDefaultTextColor{1, 1, 1, 1};

text::Color colorOf(const MivoraColor& c) { return {c.red, c.green, c.blue, c.alpha}; }

// The base attributes: the font by name (the default name when unset; the system font when the
// name is unknown), the foreground colour, centred lines.
text::TextAttributes baseAttributes(double fontSize, const std::optional<std::string>& fontName,
                                    const MivoraColor& color) {
    const std::string name = fontName.value_or(MivoraOffScreenRenderView::kDefaultFontName);
    text::TextAttributes a;
    a.font = text::fontWithName(name, fontSize).value_or(text::systemFontOfSize(fontSize));
    a.foreground = colorOf(color);
    return a;
}

// The fill: one face is drawn thickened by a thin stroke of its own colour.
text::TextAttributes attributeString(double fontSize, const std::optional<std::string>& fontName,
                                    const std::optional<MivoraColor>& textColor) {
    const MivoraColor color = textColor.value_or(kDefaultTextColor);
    text::TextAttributes a = baseAttributes(fontSize, fontName, color);
    if (fontName && *fontName == MivoraOffScreenRenderView::kThickenedFontName) {
        a.strokeWidth = MivoraOffScreenRenderView::kThickenStrokeWidth;
        a.strokeColor = colorOf(color);
    }
    return a;
}

// The outline: the glyphs filled and widened by a stroke, all in the outline colour.
text::TextAttributes strokeAttributeString(double fontSize, const std::optional<std::string>& fontName,
                                       const std::optional<MivoraColor>& strokeColor) {
    const MivoraColor color = strokeColor.value_or(kDefaultTextColor);
    text::TextAttributes a = baseAttributes(fontSize, fontName, color);
    a.strokeWidth = MivoraOffScreenRenderView::kOutlineStrokeWidth;
    a.strokeColor = colorOf(color);
    return a;
}

// The size the layout suggests for the text wrapped inside `width`, its height unlimited.
MivoraSize sizeWithCoreText(const std::string& text, const text::TextAttributes& attributes, double width) {
    const text::TextFrame frame(text, attributes, width);
    return frame.suggestedSize();
}

// Rejects NaN and infinity as well as zero and negative sides, because captureImage divides by
// these sizes.
bool usableSize(MivoraSize s) {
    return std::isfinite(s.width) && std::isfinite(s.height) && s.width > 0 && s.height > 0;
}

}  // namespace

std::shared_ptr<MivoraOffScreenRenderView> MivoraOffScreenRenderView::create(MivoraRect frame) {
    return std::shared_ptr<MivoraOffScreenRenderView>(new MivoraOffScreenRenderView(frame));
}

void MivoraOffScreenRenderView::setText(std::optional<std::string> text) {
    text_ = std::move(text);
    setNeedsDisplay();
}

MivoraSize MivoraOffScreenRenderView::stringSizeWithText(const std::string& text, double fontSize) {
    return sizeWithCoreText(text, attributeString(fontSize, fontName_, textColor_), bounds().size.width);
}

// The outline is measured with its own attributes, so that drawRect can centre it by its own
// height.
MivoraSize MivoraOffScreenRenderView::strokeStringSizeWithText(const std::string& text, double fontSize) {
    return sizeWithCoreText(text, strokeAttributeString(fontSize, fontName_, strokeColor_), bounds().size.width);
}

double MivoraOffScreenRenderView::fontSizeBetweenMinSize(double minSize, double maxSize) {
    return binarySearchForFontSizeBetween(minSize, maxSize);
}

double MivoraOffScreenRenderView::binarySearchForFontSizeBetween(double lower, double upper) {
    if (!std::isfinite(lower) || !std::isfinite(upper)) return 0;  // would never narrow down
    const std::string t = text_.value_or("");
    const MivoraSize bounds = this->bounds().size;
    auto fits = [&](double size) {
        const MivoraSize s = stringSizeWithText(t, size);
        return s.width <= bounds.width && s.height <= bounds.height;
    };
    for (;;) {
        // The final lower bound may not have been tried yet, so it is tested here. In the example
        // above 14.5 does not fit and the answer is 13.5. When nothing fits, the step back can
        // fall below the range.
        if (lower > upper) return fits(lower) ? lower : lower - 1;
        const double mid = (lower + upper) * 0.5;
        if (fits(mid)) {
            lower = mid + kSearchStep;
        } else {
            upper = mid - kSearchStep;
        }
    }
}

void MivoraOffScreenRenderView::drawRect(cairo_t* cr, MivoraRect) {
    const std::string t = text_.value_or("");
    // Both results are stored before the check on `cr`, so they are updated even when nothing is
    // painted.
    fontSize_ = fontSizeBetweenMinSize(kMinFontSize, kMaxFontSize);
    textSize_ = stringSizeWithText(t, fontSize_);
    // Text that fits at no size (the search gave 0 or less) is not drawn.
    if (!(fontSize_ > 0) || !cr) return;
    const double w = bounds().size.width;
    const double h = bounds().size.height;

    // Rectangles in text space (y up): the block's middle at the view's middle.
    const text::TextFrame fill(t, attributeString(fontSize_, fontName_, textColor_), w);
    // In a view 100 high with text 40 high, the offset is -30: the rectangle's top drops from 100
    // to 70 and the text fills 70 down to 30, with 30 free on either side.
    const MivoraRect fillRect{{0, (h - textSize_.height) * -0.5}, {w, h}};
    std::optional<text::TextFrame> outline;
    MivoraRect outlineRect;
    if (isStroke_) {
        const MivoraSize outlineSize = strokeStringSizeWithText(t, fontSize_);
        outline.emplace(t, strokeAttributeString(fontSize_, fontName_, strokeColor_), w);
        outlineRect = {{0, (h - outlineSize.height) * -0.5}, {w, h}};
    }

    cairo_save(cr);
    // Cairo's y axis points down by default. Moving the origin to the bottom edge and flipping y
    // gives the y-up space the rectangles are in; the save and restore keep this from the caller's
    // later drawing.
    cairo_translate(cr, 0, h);
    cairo_scale(cr, 1, -1);
    // The outline goes first, so that the fill is painted over it and its wide stroke does not
    // cover the letters.
    if (outline) outline->draw(cr, outlineRect);
    fill.draw(cr, fillRect);
    cairo_restore(cr);
}

std::shared_ptr<const MivoraImage> MivoraOffScreenRenderView::captureImage(MivoraSize displaySize,
                                                                                  MivoraSize outputSize) {
    if (!usableSize(displaySize) || !usableSize(outputSize)) return nullptr;
    const MivoraSize b = bounds().size;
    const float ratio = float(b.height / displaySize.height);
    // A view that is small against the display's height is captured at its own size, without
    // scaling to the output.
    if (ratio <= kSmallViewRatio) return captureImage();
    // Each side is scaled by output over display: a 100x50 view on a 400x200 display with an
    // 800x400 output becomes 200x100. Enlarging the bounds rather than the finished picture lets
    // the text be laid out for the larger size.
    auto scaled = create({{0, 0},
                          {b.width / (displaySize.width / outputSize.width),
                           b.height / (displaySize.height / outputSize.height)}});
    // The copy starts with nothing but its frame, so a new property that affects drawing must be
    // passed on here too.
    scaled->setFontName(fontName_);
    scaled->setIsStroke(isStroke_);
    scaled->setTextColor(textColor_);
    scaled->setStrokeColor(strokeColor_);
    scaled->setText(text_);
    return scaled->captureImage();
}
