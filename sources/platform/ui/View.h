// Stands in for the platform's view: a rectangle in its parent's coordinates with its own
// bounds, a transform, a content scale (pixels per point, the main screen's at creation), an
// ordered list of subviews and a layer (Layer.h) holding what it looks like.
//
// Geometry: frame() is the bounding box of the bounds, centred on center() and transformed.
// setFrame() sets the centre and the bounds' size (the transform is left as it is). When a
// view's size changes, each subview marked flexible in width or height grows or shrinks by the
// same amount in that direction, and then the view's layoutSubviews() runs at once (subclasses
// override it to place what they draw); setNeedsLayout() asks for it at the end of the main
// loop's turn instead (MainLoop.h), layoutIfNeeded() runs what is asked at once.
//
// Drawing: setNeedsDisplay() marks the view; the display pass at the end of the turn calls
// drawRect() once per marked view, recording what it draws as the view's backing store, which
// renderPng() (Render.h) replays. A view is marked when it is made; it is first drawn once it is
// placed in a superview or marked again. A class that does not override drawRect() keeps no store.
//
// Animations: properties set inside View::animate() (alpha, centre, bounds, frame, transform,
// background colour) take their new model value at once and animate their presentation value
// from where it was; set outside any animation they end their running block animations with
// finished NO (Layer.h). Removing a view from its superview ends the animations of its subtree
// with NO and drops the after-delay calls aimed at them.
//
// Touches: hitTest() finds the deepest view under a point, skipping hidden, (nearly) transparent
// and non-interactive views and their subviews; touches and gesture recognisers are in Touch.h
// and Gesture.h.
//
// Threading: main thread only, like the platform's views; nothing is synchronised (the layout,
// display and animation calls assert it; plain geometry does not).
// Applications hold a view as the public MivoraView (its base), which names it and nothing more.
//
// Ownership: a view owns its subviews and its layer; a subview knows its superview without owning
// it, and a view that goes away leaves its subviews without a superview.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <mivora/MivoraView.h>

#include "platform/ui/Geometry.h"
#include "platform/ui/Layer.h"
#include "platform/ui/MainLoop.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace platform::ui {

struct Touch;
class GestureRecognizer;
class DumpFields;

/// How View::animate() runs its changes.
struct AnimationOptions {
    double duration = 0.25;
    double delay = 0;
    AnimationCurve curve = AnimationCurve::kEaseInOut;
};

class View : public MivoraView, public std::enable_shared_from_this<View> {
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

    // ---- identity ----
    /// A name for lookup and for the dump; "" by default.
    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    /// This view or the first descendant (depth first, in subview order) with `name`.
    View* viewNamed(const std::string& name);
    /// The class's name as the dump gives it (the C++ type, demangled).
    std::string className() const;

    // ---- geometry ----
    Rect frame() const;
    /// Moves and sizes the view; a size change resizes flexible subviews and lays out.
    void setFrame(Rect frame);
    Rect bounds() const { return bounds_; }
    /// The origin is the view's own coordinate origin; a size change resizes and lays out.
    void setBounds(Rect bounds);
    Point center() const { return center_; }
    void setCenter(Point center);
    const AffineTransform& transform() const { return transform_; }
    void setTransform(const AffineTransform& t);
    double contentScaleFactor() const { return contentScale_; }
    /// A value that is not finite and positive is ignored.
    void setContentScaleFactor(double scale);
    uint32_t autoresizingMask() const { return autoresizing_; }
    void setAutoresizingMask(uint32_t mask) { autoresizing_ = mask; }

    // ---- appearance (the layer's) ----
    double alpha() const { return layer_->opacity_; }
    /// Clamped to 0..1 (NaN: 0).
    void setAlpha(double alpha);
    bool isHidden() const { return layer_->hidden_; }
    void setHidden(bool hidden) { layer_->hidden_ = hidden; }
    /// Nothing (no fill) by default.
    const std::optional<Color>& backgroundColor() const { return layer_->backgroundColor_; }
    void setBackgroundColor(std::optional<Color> color);
    bool clipsToBounds() const { return layer_->masksToBounds_; }
    void setClipsToBounds(bool clips) { layer_->masksToBounds_ = clips; }
    bool isUserInteractionEnabled() const { return userInteraction_; }
    void setUserInteractionEnabled(bool on) { userInteraction_ = on; }
    const std::shared_ptr<Layer>& layer() const { return layer_; }
    /// The GL layer whose presented frame shows over the bounds (renderPng()): the layer's
    /// glContents() unless a GL-backed class gives its own.
    virtual std::shared_ptr<gl::GlLayer> backingGlLayer() const { return layer_->glContents(); }
    int64_t tag() const { return tag_; }
    void setTag(int64_t tag) { tag_ = tag; }
    /// A blur of what lies behind the view, drawn under its own background (the platform's
    /// visual effect views): the radius in points, 0 for none. NaN and negatives count as 0.
    double backdropBlurRadius() const { return backdropBlur_; }
    void setBackdropBlurRadius(double radius) { backdropBlur_ = std::isfinite(radius) && radius > 0 ? radius : 0; }

    // ---- presentation (what is on screen now) ----
    double presentationAlpha() const;
    Point presentationCenter() const;
    Rect presentationBounds() const;
    AffineTransform presentationTransform() const;
    Rect presentationFrame() const;

    // ---- hierarchy ----
    View* superview() const { return superview_; }
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    /// Inserts `view` at `index` of the subviews (past the end: last), taking it from its previous
    /// superview first. Ignored for null, this view itself or one of its ancestors.
    void insertSubview(const std::shared_ptr<View>& view, size_t index);
    void addSubview(const std::shared_ptr<View>& view) { insertSubview(view, subviews_.size()); }
    void bringSubviewToFront(View* view);
    void removeFromSuperview();
    bool isDescendantOf(const View* view) const;
    /// The top of this view's tree (the stand-in's window).
    View* rootView();
    /// Called after the view entered or left a superview.
    virtual void didMoveToSuperview() {}
    /// Called on the superview before `subview` leaves it (removed, or moved to another superview).
    virtual void willRemoveSubview(View* subview) { (void)subview; }

    // ---- coordinates (`other` null: the root's) ----
    Point convertPointToView(Point p, const View* other) const;
    Point convertPointFromView(Point p, const View* other) const;
    Rect convertRectToView(const Rect& r, const View* other) const;

    // ---- layout ----
    /// Places the subviews after a size change; nothing by default.
    virtual void layoutSubviews() {}
    void setNeedsLayout();
    bool needsLayout() const { return needsLayout_; }
    /// Runs the pending layout of this view and then of its subviews, now.
    void layoutIfNeeded();
    /// Called after each layoutSubviews() of this view (a view controller's
    /// viewDidLayoutSubviews); null removes it.
    void setDidLayoutSubviewsHandler(std::function<void()> handler) { didLayoutSubviews_ = std::move(handler); }

    // ---- drawing ----
    void setNeedsDisplay();
    bool needsDisplay() const { return needsDisplay_; }
    /// Draws the view's content into `cr`, whose origin is the bounds' origin and whose unit is
    /// one point. The base view draws nothing (and keeps no backing store).
    virtual void drawRect(cairo_t* cr, Rect rect);
    /// The last display pass's drawing (a Cairo recording surface in points), or null.
    cairo_surface_t* backingStore() const { return backing_; }
    /// drawRect() calls so far.
    uint64_t displayCount() const { return displayCount_; }

    // ---- hit testing and touches ----
    /// `p` in this view's coordinates.
    virtual View* hitTest(Point p);
    virtual bool pointInside(Point p) const;
    virtual void touchesBegan(const std::vector<Touch*>& touches);
    virtual void touchesMoved(const std::vector<Touch*>& touches);
    virtual void touchesEnded(const std::vector<Touch*>& touches);
    virtual void touchesCancelled(const std::vector<Touch*>& touches);
    void addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
    void removeGestureRecognizer(GestureRecognizer* recognizer);
    const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return recognizers_; }
    /// True for controls (Control.h): a control that is hit takes the touch from the
    /// recognisers of its ancestors.
    virtual bool isControl() const { return false; }

    // ---- animation blocks ----
    static void animate(double duration, const std::function<void()>& changes,
                        std::function<void(bool finished)> completion = {});
    static void animate(const AnimationOptions& options, const std::function<void()>& changes,
                        std::function<void(bool finished)> completion = {});
    /// A spring settling in `duration`; a damping of 1 or more does not overshoot.
    static void animateWithSpring(double duration, double delay, double damping, const std::function<void()>& changes,
                                  std::function<void(bool finished)> completion = {});
    /// Runs `changes` with no animation, even inside an animation block.
    static void performWithoutAnimation(const std::function<void()>& changes);

    /// Adds what the dump tells of this class (Render.h); subclasses add their own after the
    /// base's.
    virtual void dumpFields(DumpFields& out) const;

private:
    void runLayout();
    void resized(Size old);
    void detach();
    void changed(const char* keyPath, std::vector<double> from, std::vector<double> to);
    void endSubtreeWork();
    friend void detail::displayPass();
    friend void detail::layoutPass();
    friend class Layer;

    std::string name_;
    Point center_;
    Rect bounds_;
    AffineTransform transform_;
    double contentScale_;
    uint32_t autoresizing_ = kAutoresizingNone;
    bool userInteraction_ = true;
    int64_t tag_ = 0;
    double backdropBlur_ = 0;
    View* superview_ = nullptr;
    std::vector<std::shared_ptr<View>> subviews_;
    std::shared_ptr<Layer> layer_;
    std::vector<std::shared_ptr<GestureRecognizer>> recognizers_;
    bool needsLayout_ = false;
    std::function<void()> didLayoutSubviews_;
    bool needsDisplay_ = true;
    bool layoutRegistered_ = false;
    bool displayRegistered_ = false;
    bool drawsNothing_ = false;
    cairo_surface_t* backing_ = nullptr;
    uint64_t displayCount_ = 0;
};

}  // namespace platform::ui
