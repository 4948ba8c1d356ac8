/*
 * Draws the two progress indicators with cairo and sets up the background, the pill button and the
 * size lookup around them. The progress setters store the raw value and mark the view for redraw;
 * drawRect later reads the stored fields and limits the progress through drawnProgress(), so
 * progress() still returns what was set. The bar builds its corners with arcToPoint(). The
 * background and the button have no drawing code here: they set view and layer properties whenever
 * their style, colour, state or layout changes.
 */
#include "sdk/ui/HudViews.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Render.h"

namespace mivora::ui {

using platform::ui::Point;
using platform::ui::View;

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kHalfPi = kPi / 2;

// Exact comparison, used by the colour setters to skip a redraw that would change nothing. A NaN
// component never equals itself, so such a colour always counts as a change.
bool sameColor(const Color& a, const Color& b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

// NaN draws as 0; the rest is clamped into 0..1.
double drawnProgress(float p) { return std::isnan(p) ? 0.0 : std::clamp(double(p), 0.0, 1.0); }

// The tangent arc of the platform's "add arc to point": from the current point toward `p1`,
// turning toward `p2` with radius `r`; a straight line to `p1` where no arc fits.
void arcToPoint(cairo_t* cr, Point p1, Point p2, double r) {
    // The arc starts from the path's current point, so the caller must have moved or drawn to
    // somewhere first.
    double x0 = 0, y0 = 0;
    cairo_get_current_point(cr, &x0, &y0);
    const double ux = x0 - p1.x, uy = y0 - p1.y, vx = p2.x - p1.x, vy = p2.y - p1.y;
    const double lu = std::hypot(ux, uy), lv = std::hypot(vx, vy);
    // Written as !(r > 0) so that a NaN radius also takes the straight line. A zero-length leg has
    // no direction and would divide by zero below.
    if (!(r > 0) || lu == 0 || lv == 0) {
        cairo_line_to(cr, p1.x, p1.y);
        return;
    }
    // Unit vectors from the corner p1 along both legs; theta is the angle between them. The clamp
    // keeps rounding from pushing the cosine just past 1, where acos gives NaN.
    const double ax = ux / lu, ay = uy / lu, bx = vx / lv, by = vy / lv;
    const double cosTheta = std::clamp(ax * bx + ay * by, -1.0, 1.0);
    const double theta = std::acos(cosTheta);
    // Legs that fold back on each other (theta 0) put the tangent points infinitely far away, and
    // legs in one straight line (theta π) leave a bisector of length zero, so neither has a usable
    // arc.
    if (theta < 1e-9 || std::abs(theta - M_PI) < 1e-9) {
        cairo_line_to(cr, p1.x, p1.y);
        return;
    }
    // Distance from the corner to both tangent points. For a right angle tan(π/4) is 1, so d
    // equals r, and the centre lies r * √2 from the corner along the bisector.
    const double d = r / std::tan(theta / 2);
    const Point t1{p1.x + ax * d, p1.y + ay * d};
    const Point t2{p1.x + bx * d, p1.y + by * d};
    double mx = ax + bx, my = ay + by;
    const double lm = std::hypot(mx, my);
    mx /= lm;
    my /= lm;
    const double h = r / std::sin(theta / 2);
    const Point c{p1.x + mx * h, p1.y + my * h};
    const double a1 = std::atan2(t1.y - c.y, t1.x - c.x);
    const double a2 = std::atan2(t2.y - c.y, t2.x - c.x);
    // The difference is brought into (-π, π] so that the arc takes the short way round. With a1 =
    // 3 and a2 = -3 it goes from -6 to about 0.28, which selects cairo_arc and not nearly a full
    // turn backwards.
    double diff = a2 - a1;
    while (diff > M_PI) diff -= 2 * M_PI;
    while (diff <= -M_PI) diff += 2 * M_PI;
    cairo_line_to(cr, t1.x, t1.y);
    if (diff > 0) cairo_arc(cr, c.x, c.y, r, a1, a2);
    else cairo_arc_negative(cr, c.x, c.y, r, a1, a2);
}

}  // namespace

// ---- round ----

std::shared_ptr<WKJHRoundProgressView> WKJHRoundProgressView::create() {
    return std::make_shared<WKJHRoundProgressView>(Rect{{0, 0}, {kSide, kSide}});
}

WKJHRoundProgressView::WKJHRoundProgressView(Rect frame) : View(frame) {
    setBackgroundColor(Color{0, 0, 0, 0});
}

// Setting the same value again costs no redraw; NaN differs from itself, so it marks the view each
// time.
void WKJHRoundProgressView::setProgress(float progress) {
    if (progress == progress_) return;
    progress_ = progress;
    setNeedsDisplay();
}

void WKJHRoundProgressView::setProgressTintColor(Color c) {
    if (sameColor(c, tint_)) return;
    tint_ = c;
    setNeedsDisplay();
}

void WKJHRoundProgressView::setBackgroundTintColor(Color c) {
    if (sameColor(c, track_)) return;
    track_ = c;
    setNeedsDisplay();
}

void WKJHRoundProgressView::drawRect(cairo_t* cr, Rect) {
    const Rect b = bounds();
    const double w = b.size.width, h = b.size.height;
    const double cx = platform::ui::RectGetMidX(b), cy = platform::ui::RectGetMidY(b);
    // Angles start at -π/2, the top, and grow clockwise because y points down: progress 0.25 ends
    // at 0, the right-hand side. Progress 0 gives exactly -kHalfPi, which the later "end >
    // -kHalfPi" tests use to skip the filled arc.
    const double end = drawnProgress(progress_) * 2 * kPi - kHalfPi;
    if (annular_) {
        const double lineWidth = 2.0;
        // A stroke reaches half its width to either side of the path, so the radius is reduced to
        // keep it inside: 37 wide gives 17.5, with the outer edge at 18.5.
        const double radius = (w - lineWidth) * 0.5;
        if (!(radius > 0) || !(h > 0)) return;
        cairo_set_line_width(cr, lineWidth);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        cairo_new_path(cr);
        cairo_arc(cr, cx, cy, radius, -kHalfPi, 3 * kHalfPi);
        platform::ui::setSourceColor(cr, track_);
        cairo_stroke(cr);
        if (end > -kHalfPi) {
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
            cairo_new_path(cr);
            cairo_arc(cr, cx, cy, radius, -kHalfPi, end);
            platform::ui::setSourceColor(cr, tint_);
            cairo_stroke(cr);
        }
        return;
    }
    // Pie: the rim, then the filled part as a thick arc copied over it (not filled).
    const double rimW = w - 2, rimH = h - 2;
    if (!(rimW > 0) || !(rimH > 0)) return;
    // The group confines the SOURCE operator used below to this drawing. Without it, a translucent
    // tint would replace what the context already holds instead of blending with it.
    cairo_push_group(cr);
    cairo_set_line_width(cr, 2.0);
    // The scale turns the unit circle into an ellipse that fits the rim. It is undone before the
    // stroke because the pen follows the current matrix: at 37 wide, a line of 2 would otherwise
    // come out 35 thick. The path itself survives the restore.
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rimW / 2, rimH / 2);
    cairo_new_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
    platform::ui::setSourceColor(cr, tint_);
    cairo_stroke(cr);
    const double pieLine = 4.0;
    // At 37 wide the radius is 16.5, so the band covers 14.5 to 18.5: the whole rim plus 2 points
    // further in. SOURCE keeps a translucent tint from becoming denser where the two overlap.
    const double radius = w * 0.5 - pieLine / 2;
    if (radius > 0 && end > -kHalfPi) {
        cairo_set_line_width(cr, pieLine);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        cairo_new_path(cr);
        cairo_arc(cr, cx, cy, radius, -kHalfPi, end);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        platform::ui::setSourceColor(cr, tint_);
        cairo_stroke(cr);
    }
    cairo_pop_group_to_source(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_paint(cr);
}

// ---- bar ----

std::shared_ptr<WKJHBarProgressView> WKJHBarProgressView::create() {
    return std::make_shared<WKJHBarProgressView>(Rect{{0, 0}, {120, 20}});
}

WKJHBarProgressView::WKJHBarProgressView(Rect frame) : View(frame) { setBackgroundColor(Color{0, 0, 0, 0}); }

void WKJHBarProgressView::setProgress(float progress) {
    if (progress == progress_) return;
    progress_ = progress;
    setNeedsDisplay();
}

void WKJHBarProgressView::setProgressRemainingColor(Color c) {
    if (sameColor(c, remaining_)) return;
    remaining_ = c;
    setNeedsDisplay();
}

void WKJHBarProgressView::setProgressColor(Color c) {
    if (sameColor(c, fill_)) return;
    fill_ = c;
    setNeedsDisplay();
}

void WKJHBarProgressView::drawRect(cairo_t* cr, Rect rect) {
    const double w = rect.size.width, h = rect.size.height;
    if (!(w > 0) || !(h > 0)) return;
    cairo_translate(cr, rect.origin.x, rect.origin.y);
    cairo_set_line_width(cr, 2.0);
    // Too low for round ends: the radii stop at 0 rather than turning the path inside out.
    const double r = std::max(0.0, h / 2 - 2);
    // Builds the path clockwise from the middle of the left edge, 2 points inside the rect. It is
    // called twice because cairo_fill clears the path, and the stroke comes second so that the
    // line lies over the fill.
    auto outline = [&] {
        cairo_new_path(cr);
        cairo_move_to(cr, 2, h / 2);
        arcToPoint(cr, {2, 2}, {r + 2, 2}, r);
        cairo_line_to(cr, w - r - 2, 2);
        arcToPoint(cr, {w - 2, 2}, {w - 2, h / 2}, r);
        arcToPoint(cr, {w - 2, h - 2}, {w - r - 2, h - 2}, r);
        cairo_line_to(cr, r + 2, h - 2);
        arcToPoint(cr, {2, h - 2}, {2, h / 2}, r);
    };
    outline();
    platform::ui::setSourceColor(cr, remaining_);
    cairo_fill(cr);
    outline();
    platform::ui::setSourceColor(cr, line_);
    cairo_stroke(cr);

    // The filled part sits 4 points inside the rect, so its end radius is 2 less than the
    // outline's. A 120 x 20 bar has r = 8 and q = 6, and its straight stretch runs from x = 10 to
    // 110.
    const double q = std::max(0.0, r - 2);
    // Right edge of the filled part, measured over the full width and not the inset one: 0.5 of
    // 120 is 60.
    const double a = drawnProgress(progress_) * w;
    cairo_new_path(cr);
    // The edge falls in the straight stretch. The upper and lower halves are separate subpaths
    // from the left middle, which cairo_fill closes by itself.
    if (q + 4 <= a && a <= w - q - 4) {
        cairo_move_to(cr, 4, h / 2);
        arcToPoint(cr, {4, 4}, {q + 4, 4}, q);
        cairo_line_to(cr, a, 4);
        cairo_line_to(cr, a, q + 4);
        cairo_move_to(cr, 4, h / 2);
        arcToPoint(cr, {4, h - 4}, {q + 4, h - 4}, q);
        cairo_line_to(cr, a, h - 4);
        cairo_line_to(cr, a, q + 4);
    } else if (a > q + 4) {
        const double x = w - q - 4;
        // Angle at which the right end's circle reaches the edge. At progress 0.95 of the 120 x 20
        // bar, a is 114 and (114 - 110) / 6 gives about 0.84 radians. At progress 1 the ratio is
        // 10 / 6, acos yields NaN, and t = 0 fills the whole end.
        double t = q > 0 ? std::acos((a - x) / q) : 0.0;
        if (std::isnan(t)) t = 0;
        cairo_move_to(cr, 4, h / 2);
        arcToPoint(cr, {4, 4}, {q + 4, 4}, q);
        cairo_line_to(cr, x, 4);
        // cairo_arc raises an end angle below the start by full turns, so this runs from π over
        // the top to 2π - t. The negative arc further down mirrors it along the bottom.
        cairo_arc(cr, x, h / 2, q, kPi, -t);
        cairo_line_to(cr, a, h / 2);
        cairo_move_to(cr, 4, h / 2);
        arcToPoint(cr, {4, h - 4}, {q + 4, h - 4}, q);
        cairo_line_to(cr, x, h - 4);
        cairo_arc_negative(cr, x, h / 2, q, -kPi, t);
        cairo_line_to(cr, a, h / 2);
    } else if (a > 0) {
        // The edge falls within the left end, which is then drawn whole: on a 120 x 20 bar,
        // progress 0.01 and 0.08 look the same.
        cairo_move_to(cr, 4, h / 2);
        arcToPoint(cr, {4, 4}, {q + 4, 4}, q);
        cairo_line_to(cr, q + 4, h / 2);
        cairo_move_to(cr, 4, h / 2);
        arcToPoint(cr, {4, h - 4}, {q + 4, h - 4}, q);
        cairo_line_to(cr, q + 4, h / 2);
    } else {
        return;
    }
    platform::ui::setSourceColor(cr, fill_);
    cairo_fill(cr);
}

// ---- background ----

std::shared_ptr<WKJHBackgroundView> WKJHBackgroundView::create(Rect frame) {
    return std::make_shared<WKJHBackgroundView>(frame);
}

WKJHBackgroundView::WKJHBackgroundView(Rect frame) : View(frame) {
    setClipsToBounds(true);
    // style_ already starts at 1, and setStyle(1) would return at its equality test, so the
    // constructor has to build the blur itself.
    applyStyle();
}

void WKJHBackgroundView::setStyle(int style) {
    if (style == style_) return;
    style_ = style;
    applyStyle();
}

void WKJHBackgroundView::setColor(Color c) {
    if (sameColor(c, color_)) return;
    color_ = c;
    setBackgroundColor(color_);
}

// Keeps effectView_ present exactly while the style is 1. Repeated calls are harmless, as the
// carrier is created only when missing and dropped only when there.
void WKJHBackgroundView::applyStyle() {
    setBackdropBlurRadius(style_ == 1 ? kBlurRadius : 0);
    if (style_ == 1) {
        if (!effectView_) {
            effectView_ = std::make_shared<View>(bounds());
            effectView_->setName("effectView");
            effectView_->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
            addSubview(effectView_);
        }
    } else if (effectView_) {
        effectView_->removeFromSuperview();
        effectView_.reset();
    }
    setBackgroundColor(color_);
}

// ---- button ----

std::shared_ptr<WKJHProgressHUDRoundedButton> WKJHProgressHUDRoundedButton::create(Rect frame) {
    return std::make_shared<WKJHProgressHUDRoundedButton>(frame);
}

WKJHProgressHUDRoundedButton::WKJHProgressHUDRoundedButton(Rect frame) : Button(frame) {
    layer()->setBorderWidth(1.0);
}

void WKJHProgressHUDRoundedButton::setTitleColor(std::optional<Color> color, uint32_t state) {
    // The base class stores the colour first, because stateChanged() reads the title colour back
    // to work out the highlight.
    Button::setTitleColor(color, state);
    stateChanged();
    layer()->setBorderColor(color);
}

Size WKJHProgressHUDRoundedButton::intrinsicContentSize() const {
    if (!hasActions()) return {0, 0};
    // Infinite width measures the title without wrapping. The 20 points are added to the width
    // only: a 50 x 17 title asks for 70 x 17.
    const Size title = titleLabel() ? titleLabel()->sizeThatFits(std::numeric_limits<double>::infinity()) : Size{0, 0};
    return {title.width + 20.0, title.height};
}

void WKJHProgressHUDRoundedButton::layoutSubviews() {
    Button::layoutSubviews();
    // Follows the height on every layout, rounded up: a height of 25 gives a radius of 13.
    layer()->setCornerRadius(std::ceil(bounds().size.height / 2));
}

void WKJHProgressHUDRoundedButton::stateChanged() {
    Button::stateChanged();
    // The highlight is the selected state's title colour at 10% opacity; without such a colour, a
    // pressed button stays clear.
    const auto title = titleColorForState(platform::ui::kControlStateSelected);
    if (isHighlighted() && title) setBackgroundColor(Color{title->red, title->green, title->blue, 0.1});
    else setBackgroundColor(Color{0, 0, 0, 0});
}

// ---- sizes ----

Size intrinsicSizeOf(const View& view, double wrapWidth) {
    // Tested first, so a class that offers IntrinsicSized decides its own size even if it also
    // derives from one of the types below.
    if (auto* s = dynamic_cast<const IntrinsicSized*>(&view)) return s->intrinsicContentSize();
    if (auto* l = dynamic_cast<const platform::ui::Label*>(&view))
        return l->sizeThatFits(l->numberOfLines() == 1 ? std::numeric_limits<double>::infinity() : wrapWidth);
    if (auto* a = dynamic_cast<const platform::ui::ActivityIndicator*>(&view)) return a->intrinsicSize();
    if (auto* i = dynamic_cast<const platform::ui::ImageView*>(&view)) return i->intrinsicSize();
    return {0, 0};
}

}  // namespace mivora::ui
