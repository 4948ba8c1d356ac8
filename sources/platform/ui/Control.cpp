/*
 * Turns one tracked finger into state flags and event callbacks, and derives a button's look from
 * those flags. The touch handlers update tracking and highlight before they run the registered
 * actions, so an action sees the new state. A real change of a flag ends in stateChanged(), which
 * Button answers with refresh(): it looks up image, background, title and colour for the combined
 * state, hands them to its subviews and lays these out. The setters for button content edit a
 * per-state map and take the same path, while the inset setters only request a layout.
 */
#include "platform/ui/Control.h"

#include <mivora/MivoraImage.h>

#include <algorithm>

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/MainLoop.h"
#include "platform/ui/Render.h"
#include "platform/ui/Touch.h"

namespace platform::ui {

// ---- Control ----

void Control::setEnabled(bool on) {
    if (enabled_ == on) return;
    enabled_ = on;
    // Cleared directly and not through setHighlighted(), so one stateChanged() call covers both
    // flags.
    if (!on) highlighted_ = false;
    stateChanged();
}

void Control::setSelected(bool on) {
    if (selected_ == on) return;
    selected_ = on;
    stateChanged();
}

void Control::setHighlighted(bool on) {
    if (highlighted_ == on) return;
    highlighted_ = on;
    stateChanged();
}

uint32_t Control::state() const {
    const uint32_t selected = selected_ ? uint32_t(kControlStateSelected) : 0u;
    // Disabled hides highlighted, so the two bits never appear together. Highlighted and selected
    // gives 1 | 4 = 5; disabled and selected gives 2 | 4 = 6, whatever the highlight flag says.
    if (!enabled_) return uint32_t(kControlStateDisabled) | selected;
    return (highlighted_ ? uint32_t(kControlStateHighlighted) : 0u) | selected;
}

uint64_t Control::addAction(uint32_t events, std::function<void(Control&)> action) {
    // Ids count up from 1 and are not handed out again after a removal, so a stale id cannot
    // remove a newer action.
    const uint64_t id = nextAction_++;
    actions_.push_back({id, events, std::move(action)});
    return id;
}

void Control::removeAction(uint64_t id) {
    actions_.erase(std::remove_if(actions_.begin(), actions_.end(), [id](const Action& a) { return a.id == id; }),
                   actions_.end());
}

void Control::sendActions(uint32_t events) {
    assertMainThread("Control::sendActions");
    // A copy, and the control kept alive: an action may change the list or drop the control.
    const auto keep = weak_from_this().lock();
    // An action removed while this loop runs is still called from the copy, and one added now
    // waits for the next send.
    const auto actions = actions_;
    // The masks are compared as a whole: an action registered for several of the sent events runs
    // once per call, not once per bit.
    for (const auto& a : actions)
        if ((a.events & events) && a.fn) a.fn(*this);
}

bool Control::withinMargin(const Touch& t) const {
    const Point p = t.locationInView(this);
    // The edges count as inside. For bounds of 100 x 40 at the origin, x may run from -70 to 170
    // and y from -70 to 110.
    const Rect b = bounds();
    return p.x >= b.origin.x - kDragMargin && p.y >= b.origin.y - kDragMargin &&
           p.x <= b.origin.x + b.size.width + kDragMargin && p.y <= b.origin.y + b.size.height + kDragMargin;
}

void Control::touchesBegan(const std::vector<Touch*>& touches) {
    // One finger is followed at a time; others that land during tracking are ignored. The empty
    // check protects the front() call below.
    if (!enabled_ || tracking_ || touches.empty()) return;
    tracking_ = true;
    inside_ = true;
    trackedTouch_ = touches.front()->id;
    setHighlighted(true);
    sendActions(kTouchDown);
}

void Control::touchesMoved(const std::vector<Touch*>& touches) {
    if (!tracking_) return;
    for (Touch* t : touches) {
        if (t->id != trackedTouch_) continue;
        const bool inside = withinMargin(*t);
        const bool was = inside_;
        // Stored before any action runs, so isTouchInside() already matches the event being sent.
        // Crossing the margin sends the exit or enter event first and then the plain drag event
        // for the new side.
        inside_ = inside;
        setHighlighted(inside);
        if (was && !inside) sendActions(kTouchDragExit);
        else if (!was && inside) sendActions(kTouchDragEnter);
        sendActions(inside ? kTouchDragInside : kTouchDragOutside);
    }
}

void Control::touchesEnded(const std::vector<Touch*>& touches) {
    if (!tracking_) return;
    for (Touch* t : touches) {
        if (t->id != trackedTouch_) continue;
        const bool inside = withinMargin(*t);
        // Tracking is closed before the actions run, so they find the control idle and no longer
        // highlighted.
        tracking_ = false;
        inside_ = false;
        setHighlighted(false);
        sendActions(inside ? kTouchUpInside : kTouchUpOutside);
    }
}

void Control::touchesCancelled(const std::vector<Touch*>& touches) {
    if (!tracking_) return;
    for (Touch* t : touches) {
        if (t->id != trackedTouch_) continue;
        tracking_ = false;
        inside_ = false;
        setHighlighted(false);
        sendActions(kTouchCancel);
    }
}

void Control::dumpFields(DumpFields& out) const {
    View::dumpFields(out);
    out.boolean("enabled", enabled_);
    out.boolean("selected", selected_);
    out.boolean("highlighted", highlighted_);
}

// ---- Button ----

std::shared_ptr<Button> Button::create(Rect frame) { return std::make_shared<Button>(frame); }

Button::Button(Rect frame)
    : Control(frame),
      backgroundView_(std::make_shared<ImageView>()),
      imageView_(std::make_shared<ImageView>()),
      titleLabel_(std::make_shared<Label>()) {
    imageView_->setContentMode(ContentMode::kScaleAspectFit);
    titleLabel_->setTextAlignment(TextAlignment::kCenter);
    titleLabel_->setTextColor(Color{1, 1, 1, 1});
    titleLabel_->setFont(text::systemFontOfSize(15));
    backgroundView_->setName("backgroundImage");
    imageView_->setName("image");
    titleLabel_->setName("title");
    // Parts the button owns: made now, placed in the tree on first layout.
    addSubview(backgroundView_);
    addSubview(imageView_);
    addSubview(titleLabel_);
    // A virtual call made during construction stays in Button, so a derived class's
    // layoutSubviews() or stateChanged() is not reached from here.
    refresh();
    layoutSubviews();
}

template <typename T>
std::optional<T> Button::lookup(const std::map<uint32_t, T>& values, uint32_t state) {
    // The exact combination wins. State 5 (highlighted and selected) tries key 5, then 4, then 0;
    // state 1 tries 1 and then 0. A plain highlighted value is therefore not used for state 5.
    if (auto it = values.find(state); it != values.end()) return it->second;
    if (state & kControlStateSelected)
        if (auto it = values.find(kControlStateSelected); it != values.end()) return it->second;
    if (auto it = values.find(kControlStateNormal); it != values.end()) return it->second;
    return std::nullopt;
}

std::shared_ptr<const MivoraImage> Button::imageForState(uint32_t state) const { return lookup(images_, state).value_or(nullptr); }
std::shared_ptr<const MivoraImage> Button::backgroundImageForState(uint32_t state) const {
    return lookup(backgrounds_, state).value_or(nullptr);
}
std::optional<std::string> Button::titleForState(uint32_t state) const { return lookup(titles_, state); }
std::optional<Color> Button::titleColorForState(uint32_t state) const { return lookup(titleColors_, state); }

void Button::setImage(std::shared_ptr<const MivoraImage> image, uint32_t state) {
    // A null image removes the entry, so the state goes back to its fallback instead of showing
    // nothing of its own.
    if (image) images_[state] = std::move(image);
    else images_.erase(state);
    refresh();
}

void Button::setBackgroundImage(std::shared_ptr<const MivoraImage> image, uint32_t state) {
    if (image) backgrounds_[state] = std::move(image);
    else backgrounds_.erase(state);
    refresh();
}

void Button::setTitle(std::optional<std::string> title, uint32_t state) {
    // An empty string is stored like other text and blocks the fallback; only nullopt restores it.
    if (title) titles_[state] = std::move(*title);
    else titles_.erase(state);
    refresh();
}

void Button::setTitleColor(std::optional<Color> color, uint32_t state) {
    if (color) titleColors_[state] = *color;
    else titleColors_.erase(state);
    refresh();
}

void Button::setAdjustsImageWhenHighlighted(bool on) {
    adjustsImage_ = on;
    refresh();
}

void Button::setAdjustsImageWhenDisabled(bool on) {
    adjustsDisabled_ = on;
    refresh();
}

void Button::stateChanged() { refresh(); }

void Button::refresh() {
    const uint32_t s = state();
    backgroundView_->setImage(backgroundImageForState(s));
    imageView_->setImage(imageForState(s));
    // The stand-in dims by opacity: highlighted images at 0.7, disabled ones at 0.5, when they
    // have no image of their own for that state.
    double dim = 1;
    // The test asks for an image stored under exactly this state, not for one found by fallback.
    // With a single image under selected, state 5 shows that image at 0.7.
    if ((s & kControlStateHighlighted) && adjustsImage_ && !images_.count(s)) dim = 0.7;
    if ((s & kControlStateDisabled) && adjustsDisabled_ && !images_.count(s)) dim = 0.5;
    performWithoutAnimation([&] { imageView_->setAlpha(dim); });
    const auto title = titleForState(s);
    titleLabel_->setText(title.value_or(""));
    titleLabel_->setTextColor(titleColorForState(s).value_or(Color{1, 1, 1, 1}));
    // Hidden only when the lookup finds no title. An empty title leaves the label visible, but
    // layoutSubviews() gives it no room.
    titleLabel_->setHidden(!title);
    layoutSubviews();
}

void Button::layoutSubviews() {
    const Rect b = bounds();
    backgroundView_->setFrame(b);
    const Size natural = imageView_->intrinsicSize();
    const bool hasTitle = !titleLabel_->isHidden() && !titleLabel_->text().empty();
    const Size text = hasTitle ? titleLabel_->sizeThatFits(b.size.width) : Size{};
    // Image and title side by side, centred; each no larger than the bounds.
    Size image{std::min(natural.width, b.size.width), std::min(natural.height, b.size.height)};
    // The image takes its width first and the title gets at most what is left. With bounds 100
    // wide, an image of 20 and text of 50, the total is 70 and x starts at 15; the title follows
    // at 35. Text of 120 would be cut to 80.
    const double total = image.width + std::min(text.width, std::max(0.0, b.size.width - image.width));
    double x = b.origin.x + (b.size.width - total) / 2;
    // Half the difference of opposite insets: left 10 and right 0 moves the part 5 to the right,
    // while equal insets cancel out. Sizes are not affected.
    const auto shift = [](const EdgeInsets& e) { return Point{(e.left - e.right) / 2, (e.top - e.bottom) / 2}; };
    const Point is = shift(imageInsets_), ts = shift(titleInsets_);
    imageView_->setFrame({{x + is.x, b.origin.y + (b.size.height - image.height) / 2 + is.y}, image});
    x += image.width;
    titleLabel_->setFrame(
        {{x + ts.x, b.origin.y + (b.size.height - text.height) / 2 + ts.y}, {total - image.width, text.height}});
}

void Button::setTitleEdgeInsets(EdgeInsets insets) {
    titleInsets_ = insets;
    setNeedsLayout();
}

void Button::setImageEdgeInsets(EdgeInsets insets) {
    imageInsets_ = insets;
    setNeedsLayout();
}

void Button::dumpFields(DumpFields& out) const {
    Control::dumpFields(out);
    out.image("currentImage", currentImage());
    out.image("currentBackgroundImage", currentBackgroundImage());
    const auto title = currentTitle();
    // Writes null for a missing title, which keeps it apart from an empty one in the dump.
    if (title) out.string("currentTitle", *title);
    else out.null("currentTitle");
}

}  // namespace platform::ui
