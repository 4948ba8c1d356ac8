// The progress HUD's small views: the pie / ring indicator, the rounded bar indicator, the
// background (solid or the light blur look) and the pill-shaped button. Each draws into its own
// backing store (drawRect) and knows nothing of the HUD.
//
// Progress values that are NaN draw as 0, and values outside 0..1 are clamped when drawing; a bar
// too low for its rounded ends draws them with radius 0, and a ring smaller than its line width
// draws nothing, so no input puts the drawing context into an error state.
//
// Internal: these build on platform::ui::View, which the kit does not export.
// Threading: main thread only, like every view.
#pragma once

#include <memory>
#include <optional>

#include "platform/ui/Control.h"
#include "platform/ui/View.h"

namespace mivora::ui {

using platform::ui::Color;
using platform::ui::Rect;
using platform::ui::Size;

/// What a view that shows a progress value offers (the HUD finds it with dynamic_cast).
class ProgressIndicator {
public:
    virtual ~ProgressIndicator() = default;
    virtual float progress() const = 0;
    virtual void setProgress(float progress) = 0;
};

/// A view that draws in a tint colour: the HUD hands a custom indicator that offers this its
/// indicator colour (found with dynamic_cast, like ProgressIndicator).
class TintColored {
public:
    virtual ~TintColored() = default;
    virtual void setTintColor(Color color) = 0;
};

/// Views that tell the size their content needs (zero: takes no room).
class IntrinsicSized {
public:
    virtual ~IntrinsicSized() = default;
    virtual Size intrinsicContentSize() const = 0;
};

/// Pie (default) or ring progress, 37 x 37.
class WKJHRoundProgressView : public platform::ui::View, public ProgressIndicator, public IntrinsicSized {
public:
    static constexpr double kSide = 37;
    static std::shared_ptr<WKJHRoundProgressView> create();
    explicit WKJHRoundProgressView(Rect frame);

    float progress() const override { return progress_; }
    void setProgress(float progress) override;
    const Color& progressTintColor() const { return tint_; }
    void setProgressTintColor(Color c);
    const Color& backgroundTintColor() const { return track_; }
    void setBackgroundTintColor(Color c);
    bool isAnnular() const { return annular_; }
    /// Only stores: the next redraw shows it.
    void setAnnular(bool annular) { annular_ = annular; }

    Size intrinsicContentSize() const override { return {kSide, kSide}; }
    void drawRect(cairo_t* cr, Rect rect) override;

private:
    float progress_ = 0;
    Color tint_{1, 1, 1, 1};
    Color track_{1, 1, 1, 0.1};
    bool annular_ = false;
};

/// Rounded horizontal bar: an outline and a filled part, 120 x 10.
class WKJHBarProgressView : public platform::ui::View, public ProgressIndicator, public IntrinsicSized {
public:
    static std::shared_ptr<WKJHBarProgressView> create();
    explicit WKJHBarProgressView(Rect frame);

    float progress() const override { return progress_; }
    void setProgress(float progress) override;
    const Color& lineColor() const { return line_; }
    /// Only stores: the next redraw shows it.
    void setLineColor(Color c) { line_ = c; }
    const Color& progressRemainingColor() const { return remaining_; }
    void setProgressRemainingColor(Color c);
    const Color& progressColor() const { return fill_; }
    void setProgressColor(Color c);

    Size intrinsicContentSize() const override { return {120, 10}; }
    void drawRect(cairo_t* cr, Rect rect) override;

private:
    float progress_ = 0;
    Color line_{1, 1, 1, 1};
    Color remaining_{0, 0, 0, 0};
    Color fill_{1, 1, 1, 1};
};

/// The bezel and the backdrop behind it: style 0 a solid colour, style 1 the light blur: what
/// lies behind the view, blurred over kBlurRadius points, under the colour. The blur is carried
/// by one subview (the blur itself is drawn by the view tree's renderer); a translucent view is
/// always composited as one group.
class WKJHBackgroundView : public platform::ui::View, public IntrinsicSized {
public:
    static constexpr double kBlurRadius = 12;
    static std::shared_ptr<WKJHBackgroundView> create(Rect frame = {});
    explicit WKJHBackgroundView(Rect frame = {});

    int style() const { return style_; }
    /// Styles other than 0 and 1 are stored as given and shown as solid.
    void setStyle(int style);
    const Color& color() const { return color_; }
    void setColor(Color c);
    /// The blur carrier while the style is 1, else null.
    const std::shared_ptr<platform::ui::View>& effectView() const { return effectView_; }

    Size intrinsicContentSize() const override { return {0, 0}; }

private:
    void applyStyle();
    int style_ = 1;
    Color color_{0.8, 0.8, 0.8, 0.6};
    std::shared_ptr<platform::ui::View> effectView_;
};

/// The HUD's pill button: a 1-point border in the title colour, round ends, and no size at all
/// until an action is registered.
class WKJHProgressHUDRoundedButton : public platform::ui::Button, public IntrinsicSized {
public:
    static std::shared_ptr<WKJHProgressHUDRoundedButton> create(Rect frame = {});
    explicit WKJHProgressHUDRoundedButton(Rect frame = {});

    /// Also sets the border colour (whatever the state) and re-applies the highlight.
    void setTitleColor(std::optional<Color> color, uint32_t state = platform::ui::kControlStateNormal);
    Size intrinsicContentSize() const override;
    void layoutSubviews() override;

protected:
    void stateChanged() override;
};

/// The intrinsic size of any view the HUD lays out: IntrinsicSized views, labels (one line, or
/// wrapped at `wrapWidth` when unlimited), activity indicators and image views; zero otherwise.
Size intrinsicSizeOf(const platform::ui::View& view, double wrapWidth);

}  // namespace mivora::ui
