/*
 * Keeps the view tree and does its geometry, animation, layout, drawing, coordinate conversion and
 * hit testing. Property setters store the new value at once and pass the old and new ones to
 * changed(), which adds an animation to the layer when an animate() block is open. Requests for
 * layout and display only mark a view in process-wide sets and ask the main loop for a turn;
 * layoutPass() and displayPass() empty those sets later. The sets hold plain pointers, so a view
 * has to take itself out when it is destroyed.
 */
#include "platform/ui/View.h"

#include <cairo.h>
#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <typeinfo>

#include "platform/ui/Gesture.h"
#include "platform/ui/MainLoop.h"
#include "platform/ui/Render.h"
#include "platform/ui/Screen.h"

// The public name of every view (<mivora/MivoraView.h>); its vtable and type information live here.
MivoraView::~MivoraView() = default;

namespace platform::ui {

namespace {

// Views waiting for the layout and the display pass. A pass takes the set it works on; a view
// that goes away meanwhile leaves both.
struct Marks {
    std::set<View*> layout;
    std::set<View*> display;
    // These point at the local set of a running pass and are null between passes.
    std::set<View*>* takenDisplay = nullptr;
    std::set<View*>* takenLayout = nullptr;
};

Marks& marks() {
    // Never deleted, so a view destroyed while the process exits can still reach the sets.
    static Marks* m = new Marks();
    return *m;
}

// The animation block being recorded (innermost last); a null options entry: no animation.
struct Context {
    std::optional<AnimationOptions> options;
    std::shared_ptr<AnimationGroup> group;
};
std::vector<Context>& contexts() {
    static std::vector<Context>* c = new std::vector<Context>();
    return *c;
}

// Set by View::drawRect() and read by displayPass() to learn that a class has no drawing of its
// own. An override that calls the base counts as drawing nothing, so overrides must leave the base
// call out.
thread_local bool t_baseDrawCalled = false;

std::vector<double> colorValues(const std::optional<Color>& c) {
    // No colour becomes transparent black, which gives an animation four numbers to start from or
    // end at.
    if (!c) return {0, 0, 0, 0};
    return {c->red, c->green, c->blue, c->alpha};
}

std::vector<double> transformValues(const AffineTransform& t) { return {t.a, t.b, t.c, t.d, t.tx, t.ty}; }

int depth(const View* v) {
    int d = 0;
    for (; v->superview(); v = v->superview()) ++d;
    return d;
}

}  // namespace

// A frame of {10, 20, 100, 50} is stored as centre {60, 45} and bounds {0, 0, 100, 50}; frame()
// derives it back from them. The fields are set directly, so construction starts no animation and
// no layout.
View::View(Rect frame)
    : center_{frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2},
      bounds_{{0, 0}, frame.size},
      contentScale_(mainScreenScale()),
      layer_(Layer::create()) {
    layer_->view_ = this;
}

View::~View() {
    // Subviews, recognisers and the layer may be held elsewhere and outlive this view, so their
    // plain pointers back to it are cleared.
    for (auto& v : subviews_) v->superview_ = nullptr;
    for (auto& r : recognizers_) r->attach(nullptr);
    // The flags tell whether the view is in a waiting set or in the one a pass has taken. With
    // both false it is in none of them, and the search is skipped.
    if (layoutRegistered_ || displayRegistered_) {
        auto& m = marks();
        m.layout.erase(this);
        m.display.erase(this);
        if (m.takenDisplay) m.takenDisplay->erase(this);
        if (m.takenLayout) m.takenLayout->erase(this);
    }
    layer_->view_ = nullptr;
    if (backing_) cairo_surface_destroy(backing_);
}

// Searches depth first, this view before its subviews, so among duplicate names the first in that
// order wins.
View* View::viewNamed(const std::string& name) {
    if (name_ == name) return this;
    for (auto& v : subviews_)
        if (View* found = v->viewNamed(name)) return found;
    return nullptr;
}

std::string View::className() const {
    const char* mangled = typeid(*this).name();
    int status = 0;
    char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string out = status == 0 && plain ? plain : mangled;
    // The demangler allocates its result with malloc, hence free; a null result is fine here.
    std::free(plain);
    return out;
}

// ---- geometry ----

Rect View::frame() const {
    const Rect local{{-bounds_.size.width / 2, -bounds_.size.height / 2}, bounds_.size};
    if (transform_.isIdentity()) return {{center_.x + local.origin.x, center_.y + local.origin.y}, bounds_.size};
    // The box is centred on zero so that the transform acts about the view's centre. With centre
    // {60, 45}, size 100 by 50 and a scale of 2, it becomes {-100, -50, 200, 100} and the frame
    // {-40, -5, 200, 100}.
    Rect r = transform_.apply(local);
    r.origin.x += center_.x;
    r.origin.y += center_.y;
    return r;
}

void View::setFrame(Rect frame) {
    setCenter({frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2});
    // Keeps the bounds' origin, so a scrolled view stays at its offset when it is moved or
    // resized. The size goes in untransformed: frame() gives back what was set only while the
    // transform leaves the box as it is.
    setBounds({bounds_.origin, frame.size});
}

void View::setBounds(Rect bounds) {
    const Size old = bounds_.size;
    // Read before the new value is stored, and from the presentation: a change made in the middle
    // of an animation then starts from what is on screen, not from the old target. The other
    // animated setters do the same.
    const Rect before = presentationBounds();
    bounds_ = bounds;
    changed("bounds", {before.origin.x, before.origin.y, before.size.width, before.size.height},
            {bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height});
    // Still inside the caller's animation block, so the subviews resized from here animate along
    // with this view.
    resized(old);
}

void View::setCenter(Point center) {
    const Point before = presentationCenter();
    center_ = center;
    changed("position", {before.x, before.y}, {center.x, center.y});
}

void View::setTransform(const AffineTransform& t) {
    const AffineTransform before = presentationTransform();
    transform_ = t;
    changed("transform", transformValues(before), transformValues(t));
}

void View::setContentScaleFactor(double scale) {
    // Zero, negative, infinite and NaN scales are ignored and the previous one stays.
    if (std::isfinite(scale) && scale > 0) contentScale_ = scale;
}

void View::setAlpha(double alpha) {
    // NaN is handled apart because comparisons with it are false, so clamp would let it through.
    alpha = std::isnan(alpha) ? 0 : std::clamp(alpha, 0.0, 1.0);
    const double before = presentationAlpha();
    layer_->opacity_ = alpha;
    changed("opacity", {before}, {alpha});
}

void View::setBackgroundColor(std::optional<Color> color) {
    const auto before = layer_->presentationBackgroundColor();
    layer_->backgroundColor_ = color;
    changed("backgroundColor", colorValues(before), colorValues(color));
}

void View::resized(Size old) {
    // A change of origin alone stops here, so scrolling does not run a layout by this path.
    if (old == bounds_.size) return;
    const double dw = bounds_.size.width - old.width;
    const double dh = bounds_.size.height - old.height;
    // A copy: a subview's layout may change the list.
    const auto children = subviews_;
    for (const auto& v : children) {
        const uint32_t mask = v->autoresizing_;
        if (!(mask & (kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight))) continue;
        Rect f = v->frame();
        // A flexible subview takes the whole change: when the parent goes from 100 to 150, a width
        // of 80 becomes 130. The floor at zero loses information: a width of 30 shrunk by 50 is 0,
        // and growing by 50 again makes it 50.
        if (mask & kAutoresizingFlexibleWidth) f.size.width = std::max(0.0, f.size.width + dw);
        if (mask & kAutoresizingFlexibleHeight) f.size.height = std::max(0.0, f.size.height + dh);
        v->setFrame(f);
    }
    // Runs after the subviews were stretched, so layoutSubviews() has the last word on their
    // frames.
    runLayout();
}

// ---- presentation ----

double View::presentationAlpha() const { return layer_->presentationOpacity(); }

Point View::presentationCenter() const {
    const auto v = layer_->presentationValue("position", {center_.x, center_.y});
    return {v[0], v[1]};
}

Rect View::presentationBounds() const {
    const auto v = layer_->presentationValue("bounds", {bounds_.origin.x, bounds_.origin.y, bounds_.size.width, bounds_.size.height});
    return {{v[0], v[1]}, {v[2], v[3]}};
}

AffineTransform View::presentationTransform() const {
    const auto v = layer_->presentationValue("transform", transformValues(transform_));
    AffineTransform t{v[0], v[1], v[2], v[3], v[4], v[5]};
    // NaN stands for "no such animation", as any real number could be an animated value. A scale
    // replaces the whole matrix while a rotation is combined with what t holds by then, so the
    // scale has to be read first.
    const double scale = layer_->presentationValue("transform.scale", {std::nan("")})[0];
    if (!std::isnan(scale)) t = AffineTransform::scale(scale, scale);
    const double angle = layer_->presentationValue("transform.rotation.z", {std::nan("")})[0];
    if (!std::isnan(angle)) t = AffineTransform::rotation(angle).concat(t);
    return t;
}

Rect View::presentationFrame() const {
    const Rect b = presentationBounds();
    const Point c = presentationCenter();
    Rect r = presentationTransform().apply(Rect{{-b.size.width / 2, -b.size.height / 2}, b.size});
    r.origin.x += c.x;
    r.origin.y += c.y;
    return r;
}

// ---- animation ----

void View::changed(const char* keyPath, std::vector<double> from, std::vector<double> to) {
    auto& stack = contexts();
    const Context* context = stack.empty() ? nullptr : &stack.back();
    // A new value ends what animated the old one.
    if (!layer_->running_.empty()) layer_->removeBlockAnimations(keyPath);
    // Reached after the old animation was removed, so a value set outside a block jumps there at
    // once. An unchanged value adds nothing to the group and does not hold back its completion.
    if (!context || !context->options || from == to) return;
    assertMainThread("View animation");
    Animation a;
    a.keyPath = keyPath;
    a.values = {std::move(from), std::move(to)};
    a.duration = context->options->duration;
    a.delay = context->options->delay;
    a.curve = context->options->curve;
    // The stored value is already the new one, so during a delay the layer has to show the
    // starting value or the end state would flash first.
    a.fillBackwards = true;
    a.group = context->group;
    // Counted before the animation is added, so the group cannot look finished while it is being
    // added.
    ++a.group->pending;
    layer_->addAnimation(std::move(a), std::string("block.") + keyPath);
}

void View::animate(double duration, const std::function<void()>& changes, std::function<void(bool)> completion) {
    AnimationOptions o;
    o.duration = duration;
    animate(o, changes, std::move(completion));
}

void View::animate(const AnimationOptions& options, const std::function<void()>& changes,
                   std::function<void(bool)> completion) {
    assertMainThread("View::animate");
    auto group = std::make_shared<AnimationGroup>();
    group->completion = std::move(completion);
    AnimationOptions o = options;
    // Written as a negated test so that NaN fails it too; negative, NaN and infinite times all
    // become 0.
    if (!(o.duration >= 0) || !std::isfinite(o.duration)) o.duration = 0;
    if (!(o.delay >= 0) || !std::isfinite(o.delay)) o.delay = 0;
    // A zero duration changes the values at once, as outside a block.
    contexts().push_back({o.duration > 0 ? std::optional<AnimationOptions>(o) : std::nullopt, group});
    // One extra count while the changes run, so that an animation ending at once cannot finish
    // the group before the others are added.
    ++group->pending;
    // Runs before animate() returns, so the block may capture the caller's locals by reference.
    // The setters it calls find this context on top of the stack.
    if (changes) changes();
    // Popped before the extra count is given back, so a completion run from there does not record
    // its changes into this block.
    contexts().pop_back();
    group->ended(true, false);
}

void View::animateWithSpring(double duration, double delay, double damping, const std::function<void()>& changes,
                             std::function<void(bool)> completion) {
    // A damped spring that does not overshoot settles like an ease-out; lighter damping is
    // drawn the same way (the stand-in has no bounce).
    (void)damping;
    AnimationOptions o;
    o.duration = duration;
    o.delay = delay;
    o.curve = AnimationCurve::kEaseOut;
    animate(o, changes, std::move(completion));
}

void View::performWithoutAnimation(const std::function<void()>& changes) {
    // The entry without options covers any enclosing block. Its group may be null because
    // changed() returns before using it.
    contexts().push_back({std::nullopt, nullptr});
    if (changes) changes();
    contexts().pop_back();
}

// ---- hierarchy ----

void View::insertSubview(const std::shared_ptr<View>& view, size_t index) {
    if (!view) return;
    // Starting at this view refuses both a view inserted into itself and one of its own ancestors,
    // either of which would make the tree a cycle.
    for (const View* a = this; a; a = a->superview_)
        if (a == view.get()) return;
    const std::shared_ptr<View> keep = view;  // removal may drop the last other reference
    keep->detach();
    // The index counts after the view has left its old place: moving A to 2 in [A, B, C] first
    // leaves [B, C], then gives [B, C, A]. Anything past the end appends.
    index = std::min(index, subviews_.size());
    subviews_.insert(subviews_.begin() + std::ptrdiff_t(index), keep);
    keep->superview_ = this;
    // The flag alone does not put a view in the display set; setNeedsDisplay() does, and it
    // asserts the main thread, so the call is skipped on others.
    if (keep->needsDisplay_ && !keep->drawsNothing_ && isMainThread()) keep->setNeedsDisplay();
    keep->didMoveToSuperview();
}

void View::bringSubviewToFront(View* view) {
    const auto it = std::find_if(subviews_.begin(), subviews_.end(), [view](const auto& v) { return v.get() == view; });
    if (it == subviews_.end()) return;
    // The copy keeps the view alive between erase and push_back. The last subview is the front
    // one, as hitTest() assumes; superview_ does not change, so no move callbacks run.
    auto keep = *it;
    subviews_.erase(it);
    subviews_.push_back(keep);
}

void View::detach() {
    View* parent = superview_;
    if (!parent) return;
    // Called while the view is still in the parent's list with superview_ set. The position is
    // looked up afterwards because the callback may change that list.
    parent->willRemoveSubview(this);
    superview_ = nullptr;
    auto& list = parent->subviews_;
    const auto it = std::find_if(list.begin(), list.end(), [this](const auto& v) { return v.get() == this; });
    if (it != list.end()) list.erase(it);  // may end this view's life: nothing follows
}

// Called from removeFromSuperview() and not from detach(), so a view moved straight to another
// parent by insertSubview() keeps its animations and pending requests.
void View::endSubtreeWork() {
    layer_->removeAllAnimations();
    for (const auto& sub : layer_->sublayers_) sub->removeAllAnimations();
    cancelPreviousPerformRequests(this);
    for (auto& v : subviews_) v->endSubtreeWork();
}

void View::removeFromSuperview() {
    if (!superview_) return;
    const auto keep = weak_from_this().lock();  // null for a view not held by a shared pointer
    if (isMainThread()) endSubtreeWork();
    detach();
    // The parent may have held the last reference, so without one of its own this method must not
    // touch the view after detach(). A view not held by a shared pointer gets no callback.
    if (keep) keep->didMoveToSuperview();
}

// A view counts as its own descendant, which lets TouchDriver use this as its test for "still in
// the tree", root included. Null gives false.
bool View::isDescendantOf(const View* view) const {
    for (const View* a = this; a; a = a->superview_)
        if (a == view) return true;
    return false;
}

View* View::rootView() {
    View* v = this;
    while (v->superview_) v = v->superview_;
    return v;
}

// ---- coordinates ----

namespace {
// From the view's bounds coordinates to its superview's.
Point toSuper(const View& v, Point p) {
    // Subtracting the bounds' origin is what makes scrolling visible. With origin {0, 100}, size
    // 200 by 400, centre {100, 200} and no transform, {10, 150} becomes {-90, -150} about the
    // centre, then {10, 50} in the superview.
    const Rect b = v.bounds();
    const Point local{p.x - b.origin.x - b.size.width / 2, p.y - b.origin.y - b.size.height / 2};
    const Point t = v.transform().apply(local);
    return {t.x + v.center().x, t.y + v.center().y};
}
// Undoes toSuper() step by step in reverse: with the same numbers {10, 50} goes back to {10, 150}.
Point fromSuper(const View& v, Point p) {
    const Rect b = v.bounds();
    const Point local = v.transform().inverted().apply(Point{p.x - v.center().x, p.y - v.center().y});
    return {local.x + b.origin.x + b.size.width / 2, local.y + b.origin.y + b.size.height / 2};
}
}  // namespace

// The walk stops at the view without a superview, whose own centre and transform are not applied,
// so root coordinates are the root's bounds coordinates. A null `other` asks for those. Both views
// must share a root for the result to mean anything.
Point View::convertPointToView(Point p, const View* other) const {
    // Up to the root, then down to `other`.
    for (const View* v = this; v->superview_; v = v->superview_) p = toSuper(*v, p);
    if (!other) return p;
    std::vector<const View*> chain;
    for (const View* v = other; v->superview_; v = v->superview_) chain.push_back(v);
    // The chain was collected from `other` upwards but has to be undone from the root downwards,
    // hence the reverse walk.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) p = fromSuper(**it, p);
    return p;
}

Point View::convertPointFromView(Point p, const View* other) const {
    // With a null `other` the point is taken as already in root coordinates, which is how Touch
    // passes its locations.
    if (other) p = other->convertPointToView(p, nullptr);
    std::vector<const View*> chain;
    for (const View* v = this; v->superview_; v = v->superview_) chain.push_back(v);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) p = fromSuper(**it, p);
    return p;
}

Rect View::convertRectToView(const Rect& r, const View* other) const {
    const Point a = convertPointToView(r.origin, other);
    const Point b = convertPointToView({r.origin.x + r.size.width, r.origin.y + r.size.height}, other);
    // A mirroring transform can swap the corners: x values of 90 and 10 still give an origin of 10
    // and a width of 80.
    return {{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::fabs(b.x - a.x), std::fabs(b.y - a.y)}};
}

// ---- layout ----

void View::setNeedsLayout() {
    assertMainThread("View::setNeedsLayout");
    needsLayout_ = true;
    // needsLayout_ says that work is due, layoutRegistered_ that the view is in a set.
    // layoutIfNeeded() clears only the first, and layoutPass() later drops the view without laying
    // it out twice.
    if (!layoutRegistered_) {
        marks().layout.insert(this);
        layoutRegistered_ = true;
    }
    MainLoop::requestTurn();
}

void View::runLayout() {
    layoutSubviews();
    if (didLayoutSubviews_) {
        const auto handler = didLayoutSubviews_;  // may replace itself
        handler();
    }
}

void View::layoutIfNeeded() {
    if (needsLayout_) {
        // Cleared before the layout runs, so a request made during it is not lost.
        needsLayout_ = false;
        runLayout();
    }
    // Subviews come after their parent, whose layout may just have resized them. The copy keeps
    // the list stable and its views alive if a layout removes some.
    const auto children = subviews_;
    for (const auto& v : children) v->layoutIfNeeded();
}

// ---- drawing ----

void View::setNeedsDisplay() {
    assertMainThread("View::setNeedsDisplay");
    // Once displayPass() has found that the class does not draw, further requests cost nothing.
    if (drawsNothing_) return;
    needsDisplay_ = true;
    if (!displayRegistered_) {
        marks().display.insert(this);
        displayRegistered_ = true;
    }
    MainLoop::requestTurn();
}

void View::drawRect(cairo_t*, Rect) { t_baseDrawCalled = true; }

namespace detail {

void layoutPass() {
    auto& m = marks();
    // Layout may mark more views; a few rounds settle it, and what is still marked waits.
    for (int round = 0; round < 4 && !m.layout.empty(); ++round) {
        std::set<View*> taken;
        // Leaves the shared set empty, so views marked during this round gather there for the next
        // one.
        taken.swap(m.layout);
        m.takenLayout = &taken;
        std::vector<View*> order(taken.begin(), taken.end());
        // The set is ordered by address, so it is sorted to lay parents out before their subviews;
        // a subview resized by its parent then works with its final size.
        std::stable_sort(order.begin(), order.end(), [](View* a, View* b) { return depth(a) < depth(b); });
        for (View* v : order) {
            if (!taken.count(v)) continue;  // gone meanwhile
            taken.erase(v);
            // Cleared before the layout runs, so a view that marks itself again goes into the next
            // round. The limit on rounds stops one that does so every time from looping here for
            // ever.
            v->layoutRegistered_ = false;
            if (v->needsLayout_) {
                v->needsLayout_ = false;
                v->runLayout();
            }
        }
        m.takenLayout = nullptr;
    }
}

void displayPass() {
    auto& m = marks();
    std::set<View*> taken;
    // A view marked again while it draws goes into the shared set and waits for the next pass, so
    // this loop ends.
    taken.swap(m.display);
    m.takenDisplay = &taken;
    while (!taken.empty()) {
        View* v = *taken.begin();
        taken.erase(taken.begin());
        v->displayRegistered_ = false;
        if (!v->needsDisplay_ || v->drawsNothing_) continue;
        v->needsDisplay_ = false;
        const Rect b = v->bounds_;
        cairo_rectangle_t extents{0, 0, std::max(0.0, b.size.width), std::max(0.0, b.size.height)};
        cairo_surface_t* surface = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents);
        cairo_t* cr = cairo_create(surface);
        // Lets drawRect() work in bounds coordinates: with an origin of {0, 100}, something drawn
        // at y 150 lands at 50 on the surface.
        cairo_translate(cr, -b.origin.x, -b.origin.y);
        t_baseDrawCalled = false;
        ++v->displayCount_;
        v->drawRect(cr, b);
        cairo_destroy(cr);
        if (t_baseDrawCalled) {
            // The class draws nothing of its own: no store, and no more passes.
            v->drawsNothing_ = true;
            // Takes back the count made just before the call, so displayCount_ covers real
            // drawings only.
            --v->displayCount_;
            cairo_surface_destroy(surface);
            continue;
        }
        if (v->backing_) cairo_surface_destroy(v->backing_);
        // The view owns this surface until the next drawing replaces it or the destructor releases
        // it.
        v->backing_ = surface;
    }
    m.takenDisplay = nullptr;
}

}  // namespace detail

// ---- hit testing and touches ----

bool View::pointInside(Point p) const { return RectContainsPoint(bounds_, p); }

View* View::hitTest(Point p) {
    // Turns away the whole subtree, as the subviews are not asked.
    if (isHidden() || !userInteraction_ || alpha() < 0.01) return nullptr;
    if (!pointInside(p)) return nullptr;
    // Goes from the front subview to the back one, giving each the point in its own bounds
    // coordinates. The check above means that a subview reaching outside this view is not hit
    // there.
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        if (View* hit = (*it)->hitTest(fromSuper(**it, p))) return hit;
    }
    return this;
}

// The defaults do nothing and do not pass the touch on to the superview.
void View::touchesBegan(const std::vector<Touch*>&) {}
void View::touchesMoved(const std::vector<Touch*>&) {}
void View::touchesEnded(const std::vector<Touch*>&) {}
void View::touchesCancelled(const std::vector<Touch*>&) {}

void View::addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer) {
    if (!recognizer) return;
    // A recogniser belongs to one view at a time. Adding it again to the same view moves it to the
    // end of the list instead of duplicating it.
    if (View* old = recognizer->view()) old->removeGestureRecognizer(recognizer.get());
    recognizers_.push_back(recognizer);
    recognizer->attach(this);
}

void View::removeGestureRecognizer(GestureRecognizer* recognizer) {
    const auto it = std::find_if(recognizers_.begin(), recognizers_.end(), [&](const auto& r) { return r.get() == recognizer; });
    if (it == recognizers_.end()) return;
    // The list may hold the last reference, and the recogniser has to live until attach(nullptr)
    // has run. TouchDriver takes a recogniser without a view as gone and stops it without running
    // its actions.
    auto keep = *it;
    recognizers_.erase(it);
    keep->attach(nullptr);
}

void View::dumpFields(DumpFields&) const {}

}  // namespace platform::ui
