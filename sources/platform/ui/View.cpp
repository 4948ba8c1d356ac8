#include "platform/ui/View.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/Screen.h"

namespace platform::ui {

View::View(Rect frame)
    : center_{frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2},
      bounds_{{0, 0}, frame.size},
      contentScale_(mainScreenScale()) {}

View::~View() {
    for (auto& v : subviews_) v->superview_ = nullptr;
}

Rect View::frame() const {
    return {{center_.x - bounds_.size.width / 2, center_.y - bounds_.size.height / 2}, bounds_.size};
}

void View::setFrame(Rect frame) {
    center_ = {frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2};
    const Size old = bounds_.size;
    bounds_.size = frame.size;
    resized(old);
}

void View::setBounds(Rect bounds) {
    const Size old = bounds_.size;
    bounds_ = bounds;
    resized(old);
}

void View::setContentScaleFactor(double scale) {
    if (std::isfinite(scale) && scale > 0) contentScale_ = scale;
}

void View::resized(Size old) {
    if (old == bounds_.size) return;
    const double dw = bounds_.size.width - old.width;
    const double dh = bounds_.size.height - old.height;
    // A copy: a subview's layout may change the list.
    const auto children = subviews_;
    for (const auto& v : children) {
        const uint32_t mask = v->autoresizing_;
        if (!(mask & (kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight))) continue;
        Rect f = v->frame();
        if (mask & kAutoresizingFlexibleWidth) f.size.width = std::max(0.0, f.size.width + dw);
        if (mask & kAutoresizingFlexibleHeight) f.size.height = std::max(0.0, f.size.height + dh);
        v->setFrame(f);
    }
    layoutSubviews();
}

void View::insertSubview(const std::shared_ptr<View>& view, size_t index) {
    if (!view) return;
    for (const View* a = this; a; a = a->superview_)
        if (a == view.get()) return;
    const std::shared_ptr<View> keep = view;  // removal may drop the last other reference
    keep->removeFromSuperview();
    index = std::min(index, subviews_.size());
    subviews_.insert(subviews_.begin() + std::ptrdiff_t(index), keep);
    keep->superview_ = this;
}

void View::removeFromSuperview() {
    View* parent = superview_;
    if (!parent) return;
    superview_ = nullptr;
    auto& list = parent->subviews_;
    const auto it = std::find_if(list.begin(), list.end(), [this](const auto& v) { return v.get() == this; });
    if (it != list.end()) list.erase(it);  // may end this view's life: nothing follows
}

}  // namespace platform::ui
