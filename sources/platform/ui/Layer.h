// Stands in for the platform's layers and their animations: the drawn side of a view (its
// opacity, background colour, corner radius, border, contents image and sublayers) or a free
// layer placed by its frame inside another layer.
//
// Model and presentation: every property read through the layer or its view is the model value,
// set at once. The presentation value (what renderPng() shows) is the model value unless an
// animation on that key path is running: then it follows the animation on the installed clock.
// Key paths: "opacity", "position", "bounds", "transform", "backgroundColor", "transform.scale"
// (a uniform scale in place of the model transform's), "transform.rotation.z".
//
// Block animations (View::animate) and explicit ones (addAnimation) are the same records; a
// block animation belongs to a group whose completion runs once when the last of its animations
// ends: finished YES when all ran to their end, NO when one was removed (removeAnimation,
// removeAllAnimations, the view leaving its superview) or replaced (the same property set again,
// inside another block or outside any). Completions of removed animations run on the next turn of
// the main loop, never inside the call that removed them.
//
// Threading: main thread only (MainLoop.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/text/TextLayout.h"
#include "platform/ui/Geometry.h"

class MivoraImage;

namespace platform::gl {
class GlLayer;
}

namespace platform::ui {

class View;
using Color = platform::text::Color;

/// How contents fill the bounds.
enum class ContentMode { kScaleToFill, kScaleAspectFit, kScaleAspectFill, kCenter };

/// Timing curves.
enum class AnimationCurve { kEaseInOut, kEaseIn, kEaseOut, kLinear };
/// Progress 0..1 through `curve` at time fraction `t` (clamped to 0..1).
double curveValue(AnimationCurve curve, double t);

struct AnimationGroup;

/// A property animation: key-frame values (a basic animation is two of them) of a key path.
struct Animation {
    std::string keyPath;
    /// Each value has the key path's components: 1 (opacity, transform.scale,
    /// transform.rotation.z), 2 (position), 4 (bounds x, y, w, h; backgroundColor r, g, b, a),
    /// 6 (transform a, b, c, d, tx, ty).
    std::vector<std::vector<double>> values;
    /// Fractions 0..1, one per value, rising; empty: evenly spaced.
    std::vector<double> keyTimes;
    double duration = 0.25;
    /// Seconds of the clock the animation starts at; 0 when added: now (plus `delay`).
    double beginTime = 0;
    double delay = 0;
    double repeatCount = 1;  ///< HUGE_VAL: for ever
    AnimationCurve curve = AnimationCurve::kLinear;
    bool removedOnCompletion = true;
    bool fillForwards = false;   ///< keeps the last value after the end (when not removed)
    bool fillBackwards = false;  ///< shows the first value before the start

    /// The group a block animation belongs to (set by View::animate).
    std::shared_ptr<AnimationGroup> group;
};

class Layer : public std::enable_shared_from_this<Layer> {
public:
    /// A free layer (no view).
    static std::shared_ptr<Layer> create();
    ~Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    /// The view whose layer this is; null for a free layer.
    View* view() const { return view_; }

    // ---- geometry of a free layer (a view's layer reads its view's) ----
    Rect frame() const;
    void setFrame(Rect frame);

    // ---- drawn properties ----
    double opacity() const { return opacity_; }
    void setOpacity(double opacity);
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden) { hidden_ = hidden; }
    const std::optional<Color>& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<Color> color);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double r) { cornerRadius_ = r; }
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double w) { borderWidth_ = w; }
    const std::optional<Color>& borderColor() const { return borderColor_; }
    void setBorderColor(std::optional<Color> color) { borderColor_ = std::move(color); }
    bool masksToBounds() const { return masksToBounds_; }
    void setMasksToBounds(bool on) { masksToBounds_ = on; }
    /// An image stretched over the bounds (nothing when null).
    const std::shared_ptr<const MivoraImage>& contents() const { return contents_; }
    void setContents(std::shared_ptr<const MivoraImage> image) { contents_ = std::move(image); }
    ContentMode contentMode() const { return contentMode_; }
    void setContentMode(ContentMode mode) { contentMode_ = mode; }
    /// A GL layer shown over the bounds: its last presented frame.
    const std::shared_ptr<gl::GlLayer>& glContents() const { return glContents_; }
    void setGlContents(std::shared_ptr<gl::GlLayer> layer) { glContents_ = std::move(layer); }

    // ---- sublayers (drawn above the view's own drawing, below its subviews) ----
    const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
    void addSublayer(const std::shared_ptr<Layer>& layer);
    void removeFromSuperlayer();
    Layer* superlayer() const { return superlayer_; }

    // ---- animations ----
    /// Adds (or replaces, with finished NO for the replaced one) the animation under `key`.
    /// Ignored without at least two values of the key path's size, or a duration not positive.
    void addAnimation(Animation animation, const std::string& key);
    void removeAnimation(const std::string& key);
    void removeAllAnimations();
    std::vector<std::string> animationKeys() const;
    const Animation* animationForKey(const std::string& key) const;
    /// Removes the block animations of `keyPath` (a property set again), finished NO.
    void removeBlockAnimations(const std::string& keyPath);

    /// The presentation value of `keyPath` over `model` at the clock's now.
    std::vector<double> presentationValue(const std::string& keyPath, std::vector<double> model) const;
    double presentationOpacity() const { return presentationValue("opacity", {opacity_})[0]; }
    std::optional<Color> presentationBackgroundColor() const;

private:
    friend class View;
    Layer() = default;
    struct Running {
        std::string key;
        Animation animation;
        uint64_t endEntry = 0;
        uint64_t serial = 0;
    };
    void animationEnded(const std::string& key, uint64_t serial);
    void drop(std::vector<Running>::iterator it, bool finished);

    View* view_ = nullptr;
    Layer* superlayer_ = nullptr;
    Rect frame_;
    double opacity_ = 1;
    bool hidden_ = false;
    std::optional<Color> backgroundColor_;
    double cornerRadius_ = 0;
    double borderWidth_ = 0;
    std::optional<Color> borderColor_;
    bool masksToBounds_ = false;
    std::shared_ptr<const MivoraImage> contents_;
    ContentMode contentMode_ = ContentMode::kScaleToFill;
    std::shared_ptr<gl::GlLayer> glContents_;
    std::vector<std::shared_ptr<Layer>> sublayers_;
    std::vector<Running> running_;
    uint64_t serial_ = 0;
};

/// A group of block animations sharing one completion.
struct AnimationGroup {
    std::function<void(bool)> completion;
    int pending = 0;
    bool finished = true;
    bool called = false;
    /// One animation of the group ended; the last one calls the completion (at once when
    /// `now`, else on the next turn).
    void ended(bool ranToEnd, bool now);
};

}  // namespace platform::ui
