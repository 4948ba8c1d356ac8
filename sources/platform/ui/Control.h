// Stands in for the platform's controls and buttons.
//
// Control: enabled, selected and highlighted states and target-actions by event. A touch that
// goes down on an enabled control tracks it: touch-down (highlighted), then while the finger
// moves, drag-inside / drag-outside, with drag-exit once it goes more than 70 points beyond the
// bounds and drag-enter when it comes back (highlighted only inside); lifting gives up-inside or
// up-outside, a cancelled touch touch-cancel. A disabled control takes the touch and does nothing
// (the touch does not reach the recognisers of its ancestors either).
//
// Button: per-state images, background images, titles and title colours; a state without its
// own value falls back to selected (for selected combinations) and then to normal. The button
// shows them through an image view, a background image view and a label it lays out itself.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/View.h"

namespace platform::ui {

class ImageView;
class Label;

enum ControlState : uint32_t { kControlStateNormal = 0, kControlStateHighlighted = 1, kControlStateDisabled = 2, kControlStateSelected = 4 };

enum ControlEvent : uint32_t {
    kTouchDown = 1u << 0,
    kTouchDragInside = 1u << 2,
    kTouchDragOutside = 1u << 3,
    kTouchDragEnter = 1u << 4,
    kTouchDragExit = 1u << 5,
    kTouchUpInside = 1u << 6,
    kTouchUpOutside = 1u << 7,
    kTouchCancel = 1u << 8,
    kValueChanged = 1u << 12,
    kAllTouchEvents = 0xFFFu,
};

class Control : public View {
public:
    /// How far beyond the bounds a dragged finger still counts as inside.
    static constexpr double kDragMargin = 70;

    explicit Control(Rect frame = {}) : View(frame) {}

    bool isEnabled() const { return enabled_; }
    void setEnabled(bool on);
    bool isSelected() const { return selected_; }
    void setSelected(bool on);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool on);
    /// The combination of the flags above.
    uint32_t state() const;
    bool isTracking() const { return tracking_; }
    bool isTouchInside() const { return inside_; }

    /// Calls `action` for each of `events`; an id for removeAction().
    uint64_t addAction(uint32_t events, std::function<void(Control&)> action);
    void removeAction(uint64_t id);
    /// True once any action is registered (and not removed).
    bool hasActions() const { return !actions_.empty(); }
    /// Runs the actions of `events`, in the order they were added.
    void sendActions(uint32_t events);

    bool isControl() const override { return true; }
    void touchesBegan(const std::vector<Touch*>& touches) override;
    void touchesMoved(const std::vector<Touch*>& touches) override;
    void touchesEnded(const std::vector<Touch*>& touches) override;
    void touchesCancelled(const std::vector<Touch*>& touches) override;
    void dumpFields(DumpFields& out) const override;

protected:
    /// After any change of the state flags.
    virtual void stateChanged() {}

private:
    struct Action {
        uint64_t id;
        uint32_t events;
        std::function<void(Control&)> fn;
    };
    bool withinMargin(const Touch& t) const;
    bool enabled_ = true;
    bool selected_ = false;
    bool highlighted_ = false;
    bool tracking_ = false;
    bool inside_ = false;
    uint64_t trackedTouch_ = 0;
    uint64_t nextAction_ = 1;
    std::vector<Action> actions_;
};

class Button : public Control {
public:
    static std::shared_ptr<Button> create(Rect frame = {});
    explicit Button(Rect frame = {});

    void setImage(std::shared_ptr<const MivoraImage> image, uint32_t state = kControlStateNormal);
    void setBackgroundImage(std::shared_ptr<const MivoraImage> image, uint32_t state = kControlStateNormal);
    void setTitle(std::optional<std::string> title, uint32_t state = kControlStateNormal);
    void setTitleColor(std::optional<Color> color, uint32_t state = kControlStateNormal);
    /// The value for `state`, with the fallbacks above.
    std::shared_ptr<const MivoraImage> imageForState(uint32_t state) const;
    std::shared_ptr<const MivoraImage> backgroundImageForState(uint32_t state) const;
    std::optional<std::string> titleForState(uint32_t state) const;
    std::optional<Color> titleColorForState(uint32_t state) const;
    std::shared_ptr<const MivoraImage> currentImage() const { return imageForState(state()); }
    std::shared_ptr<const MivoraImage> currentBackgroundImage() const { return backgroundImageForState(state()); }
    std::optional<std::string> currentTitle() const { return titleForState(state()); }

    /// Dims the image while highlighted (on by default).
    bool adjustsImageWhenHighlighted() const { return adjustsImage_; }
    void setAdjustsImageWhenHighlighted(bool on);
    /// Greys the image while disabled (on by default).
    bool adjustsImageWhenDisabled() const { return adjustsDisabled_; }
    void setAdjustsImageWhenDisabled(bool on);

    const std::shared_ptr<ImageView>& imageView() const { return imageView_; }
    const std::shared_ptr<Label>& titleLabel() const { return titleLabel_; }

    /// Edge insets of the title and the image: each moves from its centred place by half of
    /// (left - right, top - bottom), as the platform moves content that fits.
    const EdgeInsets& titleEdgeInsets() const { return titleInsets_; }
    void setTitleEdgeInsets(EdgeInsets insets);
    const EdgeInsets& imageEdgeInsets() const { return imageInsets_; }
    void setImageEdgeInsets(EdgeInsets insets);

    void layoutSubviews() override;
    void dumpFields(DumpFields& out) const override;

protected:
    void stateChanged() override;

private:
    template <typename T>
    static std::optional<T> lookup(const std::map<uint32_t, T>& values, uint32_t state);
    void refresh();

    EdgeInsets titleInsets_;
    EdgeInsets imageInsets_;
    std::map<uint32_t, std::shared_ptr<const MivoraImage>> images_;
    std::map<uint32_t, std::shared_ptr<const MivoraImage>> backgrounds_;
    std::map<uint32_t, std::string> titles_;
    std::map<uint32_t, Color> titleColors_;
    bool adjustsImage_ = true;
    bool adjustsDisabled_ = true;
    std::shared_ptr<ImageView> backgroundView_;
    std::shared_ptr<ImageView> imageView_;
    std::shared_ptr<Label> titleLabel_;
};

}  // namespace platform::ui
