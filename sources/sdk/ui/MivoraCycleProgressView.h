// The crop screen's ring progress: a track ring with a small gap just clockwise of the top and a
// coloured arc growing clockwise from the top by the progress. The view hides itself while the
// progress is not above zero (NaN included); a progress above 1 draws the full ring. A view
// under 10 points a side draws nothing.
//
// Threading: main thread only.
#pragma once

#include "platform/ui/View.h"

class MivoraCycleProgressView : public platform::ui::View {
public:
    /// Starts hidden.
    explicit MivoraCycleProgressView(platform::ui::Rect frame = {});

    double progress() const { return progress_; }
    /// Stores the value, asks for a redraw and hides the view unless the value is above 0.
    void setProgress(double progress);
    const platform::ui::Color& progressColor() const { return progressColor_; }
    void setProgressColor(platform::ui::Color c);
    const platform::ui::Color& progressBackgroundColor() const { return progressBackgroundColor_; }
    void setProgressBackgroundColor(platform::ui::Color c);

    void drawRect(cairo_t* cr, platform::ui::Rect rect) override;

private:
    double progress_ = 0;
    platform::ui::Color progressColor_{1, 1, 1, 1};
    platform::ui::Color progressBackgroundColor_{0.5, 0.5, 0.5, 1};
};
