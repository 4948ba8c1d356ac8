// Stands in for the platform's view: a rectangle in its parent's coordinates with its own
// bounds, a content scale (pixels per point, the main screen's at creation) and an ordered list
// of subviews. When a view's size changes, each subview marked flexible in width or height grows
// or shrinks by the same amount in that direction, and then the view's layoutSubviews() runs
// (subclasses override it to place what they draw). frame() is derived from center() and the
// bounds' size (no transforms).
//
// Threading: main thread only, like the platform's views; nothing is synchronised.
// Ownership: a view owns its subviews; a subview knows its superview without owning it, and a
// view that goes away leaves its subviews without a superview.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ui/Geometry.h"

namespace platform::ui {

class View : public std::enable_shared_from_this<View> {
public:
    /// Flexible-size autoresizing: which of the subview's sizes follow its superview's.
    enum Autoresizing : uint32_t {
        kAutoresizingNone = 0,
        kAutoresizingFlexibleWidth = 1u << 1,
        kAutoresizingFlexibleHeight = 1u << 4,
    };

    explicit View(Rect frame = {});
    virtual ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    Rect frame() const;
    /// Moves and sizes the view; a size change resizes flexible subviews and lays out.
    void setFrame(Rect frame);
    Rect bounds() const { return bounds_; }
    /// The origin is the view's own coordinate origin; a size change resizes and lays out.
    void setBounds(Rect bounds);
    Point center() const { return center_; }
    void setCenter(Point center) { center_ = center; }
    double contentScaleFactor() const { return contentScale_; }
    /// A value that is not finite and positive is ignored.
    void setContentScaleFactor(double scale);
    uint32_t autoresizingMask() const { return autoresizing_; }
    void setAutoresizingMask(uint32_t mask) { autoresizing_ = mask; }

    View* superview() const { return superview_; }
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    /// Inserts `view` at `index` of the subviews (past the end: last), taking it from its previous
    /// superview first. Ignored for null, this view itself or one of its ancestors.
    void insertSubview(const std::shared_ptr<View>& view, size_t index);
    void addSubview(const std::shared_ptr<View>& view) { insertSubview(view, subviews_.size()); }
    void removeFromSuperview();

    /// Places the subviews after a size change; nothing by default.
    virtual void layoutSubviews() {}

private:
    void resized(Size old);

    Point center_;
    Rect bounds_;
    double contentScale_;
    uint32_t autoresizing_ = kAutoresizingNone;
    View* superview_ = nullptr;
    std::vector<std::shared_ptr<View>> subviews_;
};

}  // namespace platform::ui
