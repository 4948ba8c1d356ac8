// Stands in for the platform's text layout and drawing (fonts, attributed text, framesetters),
// over Pango and Cairo.
//
// Offers what the off-screen text views need and nothing more: a font from a family name, a
// point size and a weight, a block of text wrapped at word boundaries inside a width with centred lines and
// its logical size, and drawing that block into a Cairo context, optionally filled and stroked
// (the stroke is a percentage of the font size, centred on the glyph outline, drawn over the
// fill). One unit is one point is one pixel of an image surface at scale 1.
//
// Threading: every function may be called from any thread. Pango's font machinery is shared by
// the whole process (one font map) and serialised by one lock, so layouts made on several threads
// at once take turns; Cairo surfaces are the caller's.
#pragma once

#include <mivora/MivoraGeometry.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct _cairo cairo_t;

namespace platform::text {

/// The family used for the default name, for the names the kit maps by hand and for any name
/// the system does not know.
inline constexpr const char* kFallbackFamily = "DejaVu Sans";

/// Weights on Pango's scale (100 thin to 1000 ultra-heavy).
inline constexpr int kFontWeightRegular = 400;
inline constexpr int kFontWeightBold = 700;

/// A font: the family it resolved to, its size in points and its weight (the family's face
/// nearest to it is drawn).
struct Font {
    std::string family;
    double pointSize = 0;
    int weight = kFontWeightRegular;
};

/// Font lookup by name: the family as installed when fontconfig knows it (case-insensitively),
/// nullopt otherwise. Names that stored projects carry for fonts this system does not ship map
/// to the fallback family here. A size that is not finite and positive gives nullopt.
std::optional<Font> fontWithName(const std::string& name, double pointSize);
/// The system font of that size (the fallback family).
Font systemFontOfSize(double pointSize);
/// The bold system font of that size.
Font boldSystemFontOfSize(double pointSize);

/// An RGBA colour in [0, 1]; components outside are clamped when drawing (NaN as 0).
struct Color {
    double red = 1;
    double green = 1;
    double blue = 1;
    double alpha = 1;
};

/// The attributes of one run of text covering the whole string.
struct TextAttributes {
    Font font;
    Color foreground;
    /// Percent of the font size. 0: fill only. Negative: filled, then stroked with |width|.
    /// Positive: stroked only.
    double strokeWidth = 0;
    Color strokeColor;
};

/// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD (and NULs by U+FFFD too, so
/// the whole string is laid out).
std::string sanitizeUtf8(std::string_view text);

/// A block of text laid out once: wrapped at word boundaries inside a width, lines centred.
/// A word wider than the width is not broken: the block is then wider than the width.
class TextFrame {
public:
    TextFrame(std::string_view text, const TextAttributes& attributes, double width);
    ~TextFrame();
    TextFrame(const TextFrame&) = delete;
    TextFrame& operator=(const TextFrame&) = delete;

    /// The block's logical size: the widest line and the height of all lines. {0, 0} for an
    /// empty text.
    MivoraSize suggestedSize() const;
    int lineCount() const;

    /// Draws the block into `cr` inside `rect`, which is given in the context's current
    /// coordinates with the y axis pointing up (as the view flips them for text): the first line
    /// at the top edge of the rectangle, lines centred across its width. Glyphs come out upright.
    void draw(cairo_t* cr, const MivoraRect& rect) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::text
