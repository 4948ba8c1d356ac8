/*
 * Keeps a layer's model values and its running animations, and works out from both what shows at
 * the clock's present time. addAnimation() checks a record, stores it in running_ and, if it has
 * an end, schedules that end on the main loop. A record leaves through drop() when it is removed
 * or replaced, or through animationEnded() when its time is up; both report to the record's group,
 * which counts down to one completion. presentationValue() computes from running_ on demand and
 * leaves the model alone. In a view's layer the setters for frame, opacity and background colour
 * go to the view.
 */
#include "platform/ui/Layer.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/MainLoop.h"
#include "platform/ui/View.h"

namespace platform::ui {

namespace {

// Gives the number of doubles a value of the key path must have; 0 marks a key path addAnimation()
// refuses.
size_t componentsOf(const std::string& keyPath) {
    if (keyPath == "opacity" || keyPath == "transform.scale" || keyPath == "transform.rotation.z") return 1;
    if (keyPath == "position") return 2;
    if (keyPath == "bounds" || keyPath == "backgroundColor") return 4;
    if (keyPath == "transform") return 6;
    return 0;
}

double cubicBezier(double x1, double y1, double x2, double y2, double x) {
    // Solves the curve's x(s) = x by bisection, then gives y(s).
    auto bx = [&](double s) { return 3 * (1 - s) * (1 - s) * s * x1 + 3 * (1 - s) * s * s * x2 + s * s * s; };
    auto by = [&](double s) { return 3 * (1 - s) * (1 - s) * s * y1 + 3 * (1 - s) * s * s * y2 + s * s * s; };
    double lo = 0, hi = 1;
    // Forty halvings of 0..1 narrow s to about 1e-12. This needs x(s) to rise with s, which holds
    // for x1 and x2 within 0..1.
    for (int i = 0; i < 40; ++i) {
        const double mid = (lo + hi) / 2;
        (bx(mid) < x ? lo : hi) = mid;
    }
    return by((lo + hi) / 2);
}

}  // namespace

double curveValue(AnimationCurve curve, double t) {
    // Negated so that NaN gives 0 as well.
    if (!(t > 0)) return 0;
    if (t >= 1) return 1;
    switch (curve) {
        case AnimationCurve::kLinear: return t;
        case AnimationCurve::kEaseIn: return cubicBezier(0.42, 0, 1, 1, t);
        case AnimationCurve::kEaseOut: return cubicBezier(0, 0, 0.58, 1, t);
        case AnimationCurve::kEaseInOut: return cubicBezier(0.42, 0, 0.58, 1, t);
    }
    return t;
}

// One false sticks: if the first of two animations is removed and the second runs to its end, the
// completion gets false.
void AnimationGroup::ended(bool ranToEnd, bool now) {
    --pending;
    if (!ranToEnd) finished = false;
    if (pending > 0 || called) return;
    called = true;
    auto completion = std::move(this->completion);
    if (!completion) return;
    if (now) {
        completion(finished);
    } else {
        // Put off to a loop entry because drop() gets here from inside removal loops and the
        // destructor, where a completion that changes running_ would disturb the caller. The
        // result is copied, since the group may be gone by then.
        MainLoop::schedule(0, {}, nullptr, [completion = std::move(completion), f = finished] { completion(f); });
    }
}

std::shared_ptr<Layer> Layer::create() { return std::shared_ptr<Layer>(new Layer()); }

Layer::~Layer() {
    while (!running_.empty()) drop(running_.begin(), false);
    // A sublayer shared elsewhere outlives this layer, so its raw pointer back has to be cleared.
    for (auto& l : sublayers_) l->superlayer_ = nullptr;
}

Rect Layer::frame() const { return view_ ? view_->frame() : frame_; }

void Layer::setFrame(Rect frame) {
    if (view_) view_->setFrame(frame);
    else frame_ = frame;
}

void Layer::setOpacity(double opacity) {
    // NaN needs its own test, as clamp would return it unchanged.
    if (view_) view_->setAlpha(opacity);
    else opacity_ = std::isnan(opacity) ? 0 : std::clamp(opacity, 0.0, 1.0);
}

void Layer::setBackgroundColor(std::optional<Color> color) {
    if (view_) view_->setBackgroundColor(std::move(color));
    else backgroundColor_ = std::move(color);
}

void Layer::addSublayer(const std::shared_ptr<Layer>& layer) {
    if (!layer || layer.get() == this || layer->view_) return;
    // Refuses a layer that is an ancestor of this one: the owning pointers would form a ring that
    // is never freed, and walks up the tree would not end.
    for (const Layer* a = this; a; a = a->superlayer_)
        if (a == layer.get()) return;
    // The argument may refer to an element of the very list removeFromSuperlayer() erases from, so
    // a copy keeps the layer alive until it is appended. Adding a present sublayer again moves it
    // to the end.
    const auto keep = layer;
    keep->removeFromSuperlayer();
    sublayers_.push_back(keep);
    keep->superlayer_ = this;
}

void Layer::removeFromSuperlayer() {
    Layer* parent = superlayer_;
    if (!parent) return;
    superlayer_ = nullptr;
    auto& list = parent->sublayers_;
    const auto it = std::find_if(list.begin(), list.end(), [this](const auto& l) { return l.get() == this; });
    // The list may hold the last reference, so this erase can destroy the layer; no member may be
    // used after it.
    if (it != list.end()) list.erase(it);
}

void Layer::addAnimation(Animation animation, const std::string& key) {
    assertMainThread("Layer::addAnimation");
    const size_t n = componentsOf(animation.keyPath);
    // The negated comparisons turn away NaN too. A refused animation still reports to its group,
    // otherwise the group's count would not reach zero and its completion would not run.
    if (n == 0 || animation.values.size() < 2 || !(animation.duration > 0) || !(animation.repeatCount > 0)) {
        if (animation.group) animation.group->ended(false, false);
        return;
    }
    for (const auto& v : animation.values)
        if (v.size() != n) {
            if (animation.group) animation.group->ended(false, false);
            return;
        }
    if (!animation.keyTimes.empty() && animation.keyTimes.size() != animation.values.size()) animation.keyTimes.clear();
    // A positive beginTime is taken as it is, and delay then has no effect.
    if (animation.beginTime <= 0) animation.beginTime = absoluteTimeGetCurrent() + std::max(0.0, animation.delay);
    removeAnimation(key);
    Running r{key, std::move(animation), 0, 0};
    const double total = r.animation.duration * r.animation.repeatCount;
    const uint64_t serial = r.serial = ++serial_;
    // An endless animation gets no end entry and runs until it is removed or replaced.
    if (std::isfinite(total)) {
        std::weak_ptr<Layer> weak = weak_from_this();
        // The end is given relative to now: begun now with a duration of 0.25 and 2 repeats, it
        // falls due in 0.5 s. The weak pointer in the function lets the layer go before then.
        r.endEntry = MainLoop::schedule(r.animation.beginTime + total - absoluteTimeGetCurrent(), {}, this,
                                        [weak, key, serial] {
                                            if (auto self = weak.lock()) self->animationEnded(key, serial);
                                        });
    }
    running_.push_back(std::move(r));
}

// The serial tells this record from a later one added under the same key.
void Layer::animationEnded(const std::string& key, uint64_t serial) {
    const auto it = std::find_if(running_.begin(), running_.end(),
                                 [&](const Running& r) { return r.key == key && r.serial == serial; });
    if (it == running_.end()) return;
    it->endEntry = 0;
    auto group = it->animation.group;
    // A record that stays after its end must not report to the group a second time when it is
    // dropped later.
    it->animation.group.reset();
    if (it->animation.removedOnCompletion) running_.erase(it);
    // Comes last because the completion runs at once and may add or remove animations, which
    // invalidates `it`.
    if (group) group->ended(true, true);
}

void Layer::drop(std::vector<Running>::iterator it, bool finished) {
    if (it->endEntry) MainLoop::cancel(it->endEntry);
    auto group = std::move(it->animation.group);
    running_.erase(it);
    if (group) group->ended(finished, false);
}

void Layer::removeAnimation(const std::string& key) {
    const auto it = std::find_if(running_.begin(), running_.end(), [&](const Running& r) { return r.key == key; });
    if (it != running_.end()) drop(it, false);
}

void Layer::removeAllAnimations() {
    while (!running_.empty()) drop(running_.begin(), false);
}

void Layer::removeBlockAnimations(const std::string& keyPath) {
    for (auto it = running_.begin(); it != running_.end();) {
        // Matches keys that begin with "block."; explicit animations under other keys stay.
        // Erasing invalidates the iterator, so the search starts over after a drop.
        if (it->animation.keyPath == keyPath && it->key.rfind("block.", 0) == 0) {
            drop(it, false);
            it = running_.begin();
        } else {
            ++it;
        }
    }
}

std::vector<std::string> Layer::animationKeys() const {
    std::vector<std::string> keys;
    for (const auto& r : running_) keys.push_back(r.key);
    return keys;
}

// The pointer leads into running_ and holds only until an animation is added or removed.
const Animation* Layer::animationForKey(const std::string& key) const {
    for (const auto& r : running_)
        if (r.key == key) return &r.animation;
    return nullptr;
}

std::vector<double> Layer::presentationValue(const std::string& keyPath, std::vector<double> model) const {
    if (running_.empty()) return model;
    const double now = absoluteTimeGetCurrent();
    // Matching records apply in the order they were added, each writing over the result so far, so
    // the last one in effect wins.
    for (const auto& r : running_) {
        const Animation& a = r.animation;
        if (a.keyPath != keyPath || a.values.front().size() != model.size()) continue;
        const double t = now - a.beginTime;
        double local;  // fraction of one cycle
        if (t < 0) {
            if (!a.fillBackwards) continue;
            local = 0;
        } else if (t >= a.duration * a.repeatCount) {
            if (!a.fillForwards) continue;
            local = 1;
        } else {
            // The place within the current cycle: 5 s into a duration of 2 s leaves 1 s, so local
            // is 0.5.
            local = std::fmod(t, a.duration) / a.duration;
        }
        // The curve bends the whole cycle, not each segment; the bent progress then picks the
        // segment. With values 0, 1, 0, even key times and p = 0.75, seg is 1, f is 0.5 and the
        // result is 0.5.
        const double p = curveValue(a.curve, local);
        const size_t n = a.values.size();
        auto keyTime = [&](size_t i) { return a.keyTimes.empty() ? double(i) / double(n - 1) : a.keyTimes[i]; };
        size_t seg = 0;
        while (seg + 2 < n && p >= keyTime(seg + 1)) ++seg;
        const double t0 = keyTime(seg), t1 = keyTime(seg + 1);
        // Two equal key times would divide by zero, so such a segment goes straight to its end
        // value.
        const double f = t1 > t0 ? std::clamp((p - t0) / (t1 - t0), 0.0, 1.0) : 1.0;
        for (size_t c = 0; c < model.size(); ++c) model[c] = a.values[seg][c] + (a.values[seg + 1][c] - a.values[seg][c]) * f;
    }
    return model;
}

std::optional<Color> Layer::presentationBackgroundColor() const {
    const auto& model = view_ ? view_->backgroundColor() : backgroundColor_;
    if (!model) {
        // An animation from or to no colour runs over clear.
        auto v = presentationValue("backgroundColor", {0, 0, 0, 0});
        // Without a model colour, zero alpha counts as no colour; with one, a fully transparent
        // result is still returned as a colour.
        if (v[3] == 0) return std::nullopt;
        return Color{v[0], v[1], v[2], v[3]};
    }
    auto v = presentationValue("backgroundColor", {model->red, model->green, model->blue, model->alpha});
    return Color{v[0], v[1], v[2], v[3]};
}

}  // namespace platform::ui
