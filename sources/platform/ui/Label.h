// Stands in for the platform's label: one block of text drawn with platform/text (the fallback
// family, DejaVu; fontconfig finds a CJK face for Chinese), vertically centred in the bounds and
// aligned left, centred or right. One line by default (no wrapping); numberOfLines 0 wraps at the
// bounds' width without limit. A missing text colour draws nothing.
//
// Threading: main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/text/TextLayout.h"
#include "platform/ui/View.h"

namespace platform::ui {

enum class TextAlignment { kLeft, kCenter, kRight };

class Label : public View {
public:
    static std::shared_ptr<Label> create(Rect frame = {}) { return std::make_shared<Label>(frame); }
    explicit Label(Rect frame = {});

    const std::string& text() const { return text_; }
    void setText(std::string text);
    const text::Font& font() const { return font_; }
    void setFont(text::Font font);
    const std::optional<Color>& textColor() const { return textColor_; }
    void setTextColor(std::optional<Color> color);
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment a);
    int numberOfLines() const { return lines_; }
    void setNumberOfLines(int n);
    /// The size the text needs (one line, or wrapped at `width` when lines are not limited to one).
    Size sizeThatFits(double width) const;
    void sizeToFit();

    void drawRect(cairo_t* cr, Rect rect) override;
    void dumpFields(DumpFields& out) const override;

private:
    std::string text_;
    text::Font font_;
    std::optional<Color> textColor_ = Color{0, 0, 0, 1};
    TextAlignment alignment_ = TextAlignment::kLeft;
    int lines_ = 1;
};

}  // namespace platform::ui
