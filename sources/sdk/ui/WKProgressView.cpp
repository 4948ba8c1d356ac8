/*
 * Paints recorded time as horizontal strokes and keeps the start time of each segment beside the
 * running progress. Setters only store values, apart from updateProgress(), reset() and the blink
 * timer, which ask for the redraw that lets drawRect() turn the stored state into strokes. Since
 * drawing derives everything afresh from those fields, a caller that changes counts, limits or
 * selection relies on a later redraw to show them.
 */
#include "sdk/ui/WKProgressView.h"

#include <mivora/MivoraIConfig.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "platform/ui/Render.h"
#include "platform/ui/Screen.h"

namespace mivora::ui {

using platform::ui::Rect;

std::shared_ptr<WKProgressView> WKProgressView::create(Rect frame) { return std::make_shared<WKProgressView>(frame); }

WKProgressView::WKProgressView(Rect frame) : View(frame) {
    setBackgroundColor(uiColor(MivoraIConfig::config()->timelineBackgroundCollor()));
    defaultParam();
}

WKProgressView::~WKProgressView() {
    if (blinkTimer_) blinkTimer_->invalidate();
}

void WKProgressView::defaultParam() {
    videoCount_ = 0;
    selectedIndex_ = -1;
    showBlink_ = false;
    showNoticePoint_ = false;
    minDuration_ = maxDuration_ = 0;
    pointArray_.clear();
    const auto config = MivoraIConfig::config();
    colorProgress_ = uiColor(config->timelineTintColor());
    colorSelect_ = uiColor(config->timelineDeleteColor());
    colorNotice_ = Color{1, 1, 1, 1};
    colorSepatorPoint_ = Color{1, 1, 1, 1};
    progress_ = 0;
    // Fixed here from the bounds at creation, so a later resize leaves it alone. At scale 2 and
    // height 4 it is 8; the stroke is centred on y = 0, so its lower half covers y 0 to 4.
    lineWidth_ = platform::ui::mainScreenScale() * bounds().size.height;
    blinkCounter_ = 0;
}

void WKProgressView::setVideoCount(int64_t n) {
    // Clamped before the cast, as a negative count turned into size_t would ask for an enormous
    // list.
    const size_t count = size_t(std::max<int64_t>(n, 0));
    // One start per segment: every new segment starts at the current progress, a removed one
    // takes its start with it.
    if (pointArray_.size() < count) pointArray_.resize(count, progress_);
    else pointArray_.resize(count);
    videoCount_ = int64_t(count);
    // The old index may name a segment that has just been dropped.
    selectedIndex_ = -1;
}

void WKProgressView::setShowBlink(bool on) {
    showBlink_ = on;
    // The old timer goes first, so switching on twice still leaves a single timer running.
    if (blinkTimer_) {
        blinkTimer_->invalidate();
        blinkTimer_.reset();
    }
    if (!on) return;
    std::weak_ptr<View> weak = weak_from_this();
    blinkTimer_ = platform::ui::Timer::scheduled(0.5, true, weak, [weak](platform::ui::Timer&) {
        // Only asks for a redraw; the counter advances in drawRect(), so redraws from
        // updateProgress() also move the blink phase.
        if (auto self = weak.lock()) self->setNeedsDisplay();
    });
    blinkTimer_->fire();
}

void WKProgressView::updateProgress(double seconds) {
    progress_ = seconds;
    setNeedsDisplay();
}

double WKProgressView::endPointX() const { return progress_ / maxDuration_ * bounds().size.width; }

void WKProgressView::reset() {
    videoCount_ = 0;
    pointArray_.clear();
    updateProgress(0);
}

namespace {

// A horizontal stroke along y = 0; nothing for an unset colour or an end that is not finite.
void stroke(cairo_t* cr, const std::optional<platform::ui::Color>& color, double x0, double x1) {
    if (!color || !std::isfinite(x0) || !std::isfinite(x1)) return;
    platform::ui::setSourceColor(cr, *color);
    cairo_move_to(cr, x0, 0);
    cairo_line_to(cr, x1, 0);
    cairo_stroke(cr);
}

}  // namespace

void WKProgressView::drawRect(cairo_t* cr, Rect) {
    const double width = superview() ? superview()->bounds().size.width : 0;
    // No scale, or no time to place on it: the background alone.
    if (!(maxDuration_ > 0) || !std::isfinite(maxDuration_) || !std::isfinite(progress_) || !std::isfinite(width) ||
        !std::isfinite(lineWidth_) || !(lineWidth_ > 0)) {
        return;
    }
    const auto x = [&](double t) { return t / maxDuration_ * width; };
    cairo_set_line_width(cr, lineWidth_);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);

    const size_t segments = std::min(size_t(std::max<int64_t>(videoCount_, 0)), pointArray_.size());
    for (size_t i = 0; i < segments; ++i) {
        // Each stroke runs on to the current progress and later ones cover it. With starts 0, 2
        // and 5, progress 8, maximum 10 and width 300, segment 1 paints 60 to 240 and segment 2
        // repaints 150 to 240, leaving 60 to 150 for segment 1.
        stroke(cr, int64_t(i) == selectedIndex_ ? colorSelect_ : colorProgress_, x(pointArray_[i]), x(progress_));
    }
    // Drawn after all the segments, which would otherwise paint over the marks.
    for (double p : pointArray_) stroke(cr, colorSepatorPoint_, x(p) - 1, x(p));
    if (showNoticePoint_ && shouldShowNotice()) stroke(cr, colorNotice_, x(minDuration_), x(minDuration_) + 1);
    if (showBlink_) {
        ++blinkCounter_;
        if (blinkCounter_ % 2 == 1) {
            stroke(cr, uiColor(MivoraIConfig::config()->timelineBackgroundCollor()), endPointX() + 0.5, endPointX() + 4);
        }
    }
}

void WKProgressView::dumpFields(platform::ui::DumpFields& out) const {
    View::dumpFields(out);
    out.number("videoCount", double(videoCount_));
    out.number("selectedIndex", double(selectedIndex_));
    out.number("progress", progress_);
    out.boolean("showBlink", showBlink_);
}

}  // namespace mivora::ui
