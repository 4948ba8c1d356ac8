// A view that draws one block of text, never shown on screen: the largest font size at which the
// text, wrapped at word boundaries inside the view's width, still fits the view; lines centred;
// the block centred vertically; optionally an outline drawn under the filled glyphs. The text
// effects use it to turn their text into a transparent image at the output video's resolution.
//
// Threading and ownership: as MivoraPasterBaseView.h. Text layout is safe on any thread; layouts
// of views on different threads take turns on one process-wide font cache.
#pragma once

#include <mivora/MivoraPasterBaseView.h>
#include <mivora/MivoraSDKColor.h>

#include <optional>
#include <string>

class MIVORA_EXPORT MivoraOffScreenRenderView : public MivoraPasterBaseView {
public:
    static constexpr double kMinFontSize = 1.0;
    static constexpr double kMaxFontSize = 2000.0;
    static constexpr double kSearchStep = 0.4;
    /// Stroke-width attributes in percent of the font size (negative: filled and stroked).
    static constexpr double kOutlineStrokeWidth = -8;
    static constexpr double kThickenStrokeWidth = -3;
    /// The font name whose fill is thickened by kThickenStrokeWidth (exact match).
    static constexpr const char* kThickenedFontName = "SentyTEA";
    static constexpr const char* kDefaultFontName = "Helvetica";
    /// Captures of a view this small against the display are not redrawn at output size.
    static constexpr float kSmallViewRatio = 0.055f;

    /// A view with the given frame and a clear background.
    static std::shared_ptr<MivoraOffScreenRenderView> create(MivoraRect frame);

    /// Chosen by the last drawing pass (outputs; never read as inputs).
    double fontSize() const { return fontSize_; }
    MivoraSize textSize() const { return textSize_; }

    const std::optional<std::string>& text() const { return text_; }
    /// Stores the text as given and marks the view for drawing. Bytes that are not UTF-8 are
    /// laid out and drawn as U+FFFD; unset draws as the empty text.
    void setText(std::optional<std::string> text);
    /// Family name; unset means kDefaultFontName. Names the system does not know draw in its
    /// default family.
    const std::optional<std::string>& fontName() const { return fontName_; }
    void setFontName(std::optional<std::string> name) { fontName_ = std::move(name); }
    bool isStroke() const { return isStroke_; }
    void setIsStroke(bool v) { isStroke_ = v; }
    /// Unset means white. Components outside [0, 1] are clamped when drawing.
    const std::optional<MivoraColor>& textColor() const { return textColor_; }
    void setTextColor(std::optional<MivoraColor> c) { textColor_ = c; }
    const std::optional<MivoraColor>& strokeColor() const { return strokeColor_; }
    void setStrokeColor(std::optional<MivoraColor> c) { strokeColor_ = c; }

    /// Lays out and draws the text (see the class note); stores fontSize() and textSize().
    void drawRect(cairo_t* cr, MivoraRect rect) override;

    /// binarySearchForFontSizeBetween(minSize, maxSize).
    double fontSizeBetweenMinSize(double minSize, double maxSize);
    /// The largest size in [lower, upper] at which the text fits the bounds, found by halving
    /// with a step of kSearchStep: between the largest fitting size less 1 and that size. When
    /// nothing fits it returns the last lower bound less 1 (0 for the bounds 1 and 2000).
    double binarySearchForFontSizeBetween(double lower, double upper);
    /// Size of `text` laid out with the fill attributes at `fontSize`, wrapped at the bounds'
    /// width. Virtual so a test can stand a measure of its own in.
    virtual MivoraSize stringSizeWithText(const std::string& text, double fontSize);
    /// The same with the outline attributes.
    virtual MivoraSize strokeStringSizeWithText(const std::string& text, double fontSize);

    /// The text at output resolution: when the view's height against the display height is not
    /// above kSmallViewRatio, captureImage() of this view; otherwise a new view scaled by
    /// output / display on each axis, with this view's font, outline, colours and text, captured.
    /// Null when a size is zero, negative or not finite, or the bitmap would be too large.
    std::shared_ptr<const MivoraImage> captureImage(MivoraSize displaySize, MivoraSize outputSize);
    using MivoraPasterBaseView::captureImage;

protected:
    explicit MivoraOffScreenRenderView(MivoraRect frame) : MivoraPasterBaseView(frame) {}

private:
    double fontSize_ = 0;
    MivoraSize textSize_;
    std::optional<std::string> text_;
    std::optional<std::string> fontName_;
    bool isStroke_ = false;
    std::optional<MivoraColor> textColor_;
    std::optional<MivoraColor> strokeColor_;
};
