/*
 * Draws the exposure slider and runs the focus square's timed fade. The slider works out its
 * positions in one place, refreshPosition, and drawRect only strokes the line ends stored there,
 * so a change of progress must lay out before it redraws. In the square, a tap and an exposure
 * change both end in startDismiss, whose delayed call leads to dismissFirst and then
 * dismissSecond. The first two cancel what is pending before they schedule, so one delayed step
 * waits at a time.
 */
#include "sdk/ui/MivoraRecordFocusView.h"

#include <mivora/MivoraImage.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "platform/ui/MainLoop.h"
#include "platform/ui/Screen.h"

namespace mivora::ui {

using platform::ui::ImageView;
using platform::ui::Rect;

// ---- the slider ----

std::shared_ptr<MivoraLightProgress> MivoraLightProgress::create(Rect frame) {
    return std::make_shared<MivoraLightProgress>(frame);
}

MivoraLightProgress::MivoraLightProgress(Rect frame) : View(frame) {
    setName("lightProgress");
    setBackgroundColor(std::nullopt);
    up_ = ImageView::withImage(MivoraImage::imageNamed("record_light_up"));
    up_->setName("lightUp");
    down_ = ImageView::withImage(MivoraImage::imageNamed("record_light_down"));
    down_->setName("lightDown");
    sun_ = ImageView::create({0, 15, 20, 19});
    sun_->setImage(MivoraImage::imageNamed("record_light_sun"));
    sun_->setName("lightSun");
    addSubview(up_);
    addSubview(down_);
    addSubview(sun_);
    // Needs all three images in place, since it reads their heights; the sun's initial origin is
    // overwritten here and only its size counts.
    refreshPosition();
}

void MivoraLightProgress::setProgress(double progress) {
    // NaN is caught first because std::clamp would pass it through, and it would then spread to
    // every position.
    progress_ = std::isnan(progress) ? 0.5 : std::clamp(progress, 0.0, 1.0);
    refreshPosition();
    setNeedsDisplay();
}

// Stacks up image, line, sun, line and down image, with four gaps of kLineCap; the two lines share
// what height is left. With a height of 140, a 19-high sun and, say, 10-high end images, the track
// is 93. At progress 0.5 the lines run from 12 to 58.5 and from 81.5 to 128, and the down image
// ends at 140.
void MivoraLightProgress::refreshPosition() {
    const double h = bounds().size.height;
    const double hUp = up_->bounds().size.height;
    const double hSun = sun_->bounds().size.height;
    const double hDown = down_->bounds().size.height;
    // Held at zero so that a view too short for its images gets empty lines, not reversed ones.
    const double track = std::max(0.0, h - hUp - hDown - hSun - 4 * kLineCap);
    centerX_ = bounds().size.width / 2;
    up_->setCenter({centerX_, hUp / 2});
    upperStart_ = hUp + kLineCap;
    upperEnd_ = upperStart_ + (1 - progress_) * track;
    const double sunTop = upperEnd_ + kLineCap;
    sun_->setCenter({centerX_, sunTop + hSun / 2});
    lowerStart_ = sunTop + hSun + kLineCap;
    lowerEnd_ = lowerStart_ + progress_ * track;
    down_->setCenter({centerX_, lowerEnd_ + kLineCap + hDown / 2});
}

void MivoraLightProgress::drawRect(cairo_t* cr, Rect) {
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_set_line_width(cr, 1.0);
    cairo_move_to(cr, centerX_, upperStart_);
    cairo_line_to(cr, centerX_, upperEnd_);
    cairo_move_to(cr, centerX_, lowerStart_);
    cairo_line_to(cr, centerX_, lowerEnd_);
    cairo_stroke(cr);
}

// ---- the square ----

std::shared_ptr<MivoraRecordFocusView> MivoraRecordFocusView::create(Rect frame) {
    return std::make_shared<MivoraRecordFocusView>(frame);
}

MivoraRecordFocusView::MivoraRecordFocusView(Rect frame) : View(frame) {
    setName("focus");
    setBackgroundColor(std::nullopt);
    // Hidden until the first tap.
    setAlpha(0);
    focusView_ = ImageView::withImage(MivoraImage::imageNamed("record_focus"));
    focusView_->setName("focusSquare");
    addSubview(focusView_);
    lightProgress_ = MivoraLightProgress::create({0, 0, 12, 140});
    lightProgress_->setProgress(0.5);
    addSubview(lightProgress_);
}

void MivoraRecordFocusView::setAutoFocus(bool on) {
    autoFocus_ = on;
    lightProgress_->setHidden(false);
}

void MivoraRecordFocusView::refreshPosition() {
    setAlpha(1.0);
    const double width = bounds().size.width;
    // On a 320-wide screen a 72-wide square at x 200 ends at 272, past the limit of 260, so the
    // slider goes left.
    const bool roomOnTheRight = frame().origin.x + frame().size.width < platform::ui::mainScreenBounds().size.width - 60;
    lightProgress_->setCenter({roomOnTheRight ? width + 12 : -12, bounds().size.height / 2});
    startDismiss();
}

void MivoraRecordFocusView::changeExposureValue(double value) {
    lightProgress_->setProgress(value);
    startDismiss();
}

void MivoraRecordFocusView::startDismiss() {
    platform::ui::cancelPreviousPerformRequests(this);
    std::weak_ptr<MivoraRecordFocusView> weak = std::static_pointer_cast<MivoraRecordFocusView>(shared_from_this());
    // The callback holds the view weakly, so it does nothing once the view is gone.
    platform::ui::performAfterDelay(shared_from_this(), 1.5, [weak] {
        if (auto self = weak.lock()) self->dismissFirst();
    });
}

void MivoraRecordFocusView::dismissFirst() {
    setAlpha(0.7);
    platform::ui::cancelPreviousPerformRequests(this);
    std::weak_ptr<MivoraRecordFocusView> weak = std::static_pointer_cast<MivoraRecordFocusView>(shared_from_this());
    platform::ui::performAfterDelay(shared_from_this(), 1.0, [weak] {
        if (auto self = weak.lock()) self->dismissSecond();
    });
}

void MivoraRecordFocusView::dismissSecond() {
    if (alpha() == 0) return;
    layer()->removeAllAnimations();
    // The fade starts from the dimmed level, whatever alpha was before.
    setAlpha(0.7);
    View::animate(0.2, [this] { setAlpha(0); });
}

}  // namespace mivora::ui
