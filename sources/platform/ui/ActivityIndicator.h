// Stands in for the platform's activity indicator: twelve spokes that turn while animating (a
// repeating rotation of the layer's presentation, one turn a second), hidden while stopped unless
// told otherwise. Styles: large white (37 points), white and grey (20 points).
//
// Threading: main thread only.
#pragma once

#include <memory>
#include <optional>

#include "platform/ui/View.h"

namespace platform::ui {

class ActivityIndicator : public View {
public:
    enum class Style { kWhiteLarge, kWhite, kGray };
    static std::shared_ptr<ActivityIndicator> create(Style style = Style::kWhiteLarge);
    explicit ActivityIndicator(Style style = Style::kWhiteLarge);

    Style style() const { return style_; }
    /// The spokes' colour: white, or grey for the grey style, unless set.
    Color color() const;
    void setColor(std::optional<Color> color);
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }
    bool hidesWhenStopped() const { return hidesWhenStopped_; }
    void setHidesWhenStopped(bool on);
    /// The style's size.
    Size intrinsicSize() const;

    void drawRect(cairo_t* cr, Rect rect) override;
    void dumpFields(DumpFields& out) const override;

private:
    Style style_;
    std::optional<Color> color_;
    bool animating_ = false;
    bool hidesWhenStopped_ = true;
};

}  // namespace platform::ui
