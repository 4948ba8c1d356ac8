// The progress HUD: a translucent panel (the bezel) centred over another view while work runs,
// holding an indicator chosen by `mode`, a title, a details text and an optional button. It shows
// after `graceTime` (a hide before then shows nothing), stays at least `minShowTime` once
// visible, fades or zooms in and out in 0.3 s, and then runs its completion and tells its delegate.
//
// Modes: 0 activity indicator, 1 pie, 2 bar, 3 ring, 4 `customView`, 5 text only.
// Animation types: 0 fade, 1 zoom (in while showing, out while hiding), 2 zoom out, 3 zoom in.
//
// Every timer, the progress-object frames and the animations run on the main loop's clock
// (platform/ui/MainLoop.h) and hold the HUD weakly: a HUD that has gone is never called. The
// layout is platform/ui/HudLayout.h, run in the layout pass after setNeedsUpdateConstraints().
//
// Internal: built on platform::ui::View, which the kit does not export.
// Threading: main thread only, except showWhileExecuting()'s work, which runs on the global queue
// (or the queue given) and touches no HUD state; `taskInProgress` and the completion are safe to read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/dispatch/Dispatch.h"
#include "platform/ui/HudLayout.h"
#include "platform/ui/Label.h"
#include "platform/ui/MainLoop.h"
#include "platform/ui/View.h"
#include "sdk/ui/HudViews.h"

namespace platform::ui {
class Window;
}

namespace mivora::ui {

/// An offset coordinate this large pushes the bezel against that edge (at `margin`).
inline constexpr double WKJHProgressMaxOffset = 1000000.0;

class WKJHProgressHUD;

class WKJHProgressHUDDelegate {
public:
    virtual ~WKJHProgressHUDDelegate() = default;
    /// After the HUD has hidden.
    virtual void hudWasHidden(WKJHProgressHUD&) {}
};

/// Progress of some work that the HUD follows once per frame (any thread may update it).
class ProgressObject {
public:
    void setTotalUnitCount(int64_t n) { total_ = n; }
    void setCompletedUnitCount(int64_t n) { completed_ = n; }
    /// completed / total, 0 while the total is not positive.
    double fractionCompleted() const {
        const int64_t t = total_;
        return t > 0 ? double(completed_) / double(t) : 0.0;
    }

private:
    std::atomic<int64_t> total_{0};
    std::atomic<int64_t> completed_{0};
};

class WKJHProgressHUD : public platform::ui::View {
public:
    enum Mode { kIndeterminate = 0, kDeterminate = 1, kDeterminateHorizontalBar = 2, kAnnularDeterminate = 3,
                kCustomView = 4, kText = 5 };
    enum AnimationType { kFade = 0, kZoom = 1, kZoomOut = 2, kZoomIn = 3 };

    /// A HUD over `view`'s bounds (a zero frame for null).
    static std::shared_ptr<WKJHProgressHUD> createWithView(platform::ui::View* view);
    static std::shared_ptr<WKJHProgressHUD> create(Rect frame = {});
    explicit WKJHProgressHUD(Rect frame);
    ~WKJHProgressHUD() override;

    // ---- class operations ----
    /// A new HUD on `view` (its top subview), removed when hidden, shown. With a null view the
    /// HUD is in no tree.
    static std::shared_ptr<WKJHProgressHUD> showHUDAddedTo(platform::ui::View* view, bool animated);
    /// Hides the top-most HUD of `view` (removing it when hidden): NO when there is none.
    static bool hideHUDForView(platform::ui::View* view, bool animated);
    static std::shared_ptr<WKJHProgressHUD> HUDForView(platform::ui::View* view);

    // ---- showing and hiding ----
    void showAnimated(bool animated);
    void hideAnimated(bool animated);
    void hideAnimated(bool animated, double afterDelay);
    /// Runs `work` on the global queue, shows meanwhile, and hides on the main thread afterwards;
    /// `completion` runs when the HUD has hidden.
    void showWhileExecuting(bool animated, std::function<void()> work, std::function<void()> completion = {});
    /// The same with the work on `queue` (the global queue when null).
    void showWhileExecuting(bool animated, std::function<void()> work, std::shared_ptr<platform::dispatch::Queue> queue,
                            std::function<void()> completion = {});

    // ---- older names (the `WKJHProgressHUD(Deprecated)` category), kept for existing callers:
    // each maps onto the operations above ----
    /// Every HUD among `view`'s subviews, in subview order.
    static std::vector<std::shared_ptr<WKJHProgressHUD>> allHUDsForView(platform::ui::View* view);
    /// Hides (and removes when hidden) every HUD of `view`; how many there were.
    static size_t hideAllHUDsForView(platform::ui::View* view, bool animated);
    static std::shared_ptr<WKJHProgressHUD> createWithWindow(platform::ui::Window* window);
    void show(bool animated) { showAnimated(animated); }
    void hide(bool animated) { hideAnimated(animated); }
    void hide(bool animated, double afterDelay) { hideAnimated(animated, afterDelay); }
    /// Calls `method` on `target` with `object` on the global queue while shown.
    template <typename T, typename A>
    void showWhileExecuting(void (T::*method)(A), std::shared_ptr<T> target, std::decay_t<A> object, bool animated) {
        showWhileExecuting(animated, [method, target = std::move(target), object = std::move(object)]() mutable {
            if (target) ((*target).*method)(object);
        });
    }
    const std::string& labelText() const;
    void setLabelText(std::string text);
    const platform::text::Font& labelFont() const;
    void setLabelFont(platform::text::Font font);
    const std::optional<Color>& labelColor() const;
    void setLabelColor(std::optional<Color> color);
    const std::string& detailsLabelText() const;
    void setDetailsLabelText(std::string text);
    const platform::text::Font& detailsLabelFont() const;
    void setDetailsLabelFont(platform::text::Font font);
    const std::optional<Color>& detailsLabelColor() const;
    void setDetailsLabelColor(std::optional<Color> color);
    /// The bezel's colour.
    const Color& color() const;
    void setColor(Color color);
    double xOffset() const { return offset_.x; }
    void setXOffset(double x) { setOffset({x, offset_.y}); }
    double yOffset() const { return offset_.y; }
    void setYOffset(double y) { setOffset({offset_.x, y}); }
    /// The bezel's corner radius.
    double cornerRadius() const;
    void setCornerRadius(double radius);
    /// True while the backdrop is the solid dimming colour (black at alpha 0.2).
    bool dimBackground() const;
    void setDimBackground(bool dim);
    /// The bezel's size as last laid out.
    Size size() const;
    void setTaskInProgress(bool on) { taskInProgress_ = on; }

    // ---- properties ----
    std::weak_ptr<WKJHProgressHUDDelegate> delegate;
    void setCompletionBlock(std::function<void()> block);
    std::function<void()> completionBlock() const;
    double graceTime = 0;
    double minShowTime = 0;
    bool removeFromSuperViewOnHide = false;
    int animationType = kFade;

    int mode() const { return mode_; }
    void setMode(int mode);
    const std::optional<Color>& contentColor() const { return contentColor_; }
    void setContentColor(std::optional<Color> color);
    platform::ui::Point offset() const { return offset_; }
    void setOffset(platform::ui::Point offset);
    double margin() const { return margin_; }
    void setMargin(double margin);
    Size minSize() const { return minSize_; }
    void setMinSize(Size size);
    bool isSquare() const { return square_; }
    void setSquare(bool square);
    /// `defaultMotionEffectsEnabled`, stored only: the stand-in has no device tilt, so the bezel's
    /// parallax (two tilt motion effects on its centre, `addMotionEffect:`) is never made, and
    /// turning the flag on or off changes nothing on screen.
    bool areDefaultMotionEffectsEnabled() const { return motionEffects_; }
    void setDefaultMotionEffectsEnabled(bool on) { motionEffects_ = on; }
    float progress() const { return progress_; }
    void setProgress(float progress);
    const std::shared_ptr<ProgressObject>& progressObject() const { return progressObject_; }
    void setProgressObject(std::shared_ptr<ProgressObject> object);
    const std::shared_ptr<platform::ui::View>& customView() const { return customView_; }
    void setCustomView(std::shared_ptr<platform::ui::View> view);
    const std::optional<Color>& activityIndicatorColor() const { return activityIndicatorColor_; }
    void setActivityIndicatorColor(std::optional<Color> color);
    /// The bezel's alpha when fully shown (read at the next show).
    double opacity = 1.0;
    bool taskInProgress() const { return taskInProgress_; }

    const std::shared_ptr<WKJHBackgroundView>& bezelView() const { return bezel_; }
    const std::shared_ptr<WKJHBackgroundView>& backgroundView() const { return background_; }
    const std::shared_ptr<platform::ui::Label>& label() const { return label_; }
    const std::shared_ptr<platform::ui::Label>& detailsLabel() const { return details_; }
    const std::shared_ptr<WKJHProgressHUDRoundedButton>& button() const { return button_; }
    /// The indicator now in the bezel (null in mode 5).
    const std::shared_ptr<platform::ui::View>& indicator() const { return indicator_; }

    // ---- state, for the owner and tests ----
    bool hasFinished() const { return finished_; }
    /// When the HUD last became visible (clock seconds); nullopt while hidden.
    std::optional<double> showStarted() const { return showStarted_; }
    std::shared_ptr<platform::ui::Timer> graceTimer() const { return graceTimer_.lock(); }
    std::shared_ptr<platform::ui::Timer> minShowTimer() const { return minShowTimer_.lock(); }
    std::shared_ptr<platform::ui::Timer> hideDelayTimer() const { return hideDelayTimer_.lock(); }
    /// The padding records of the last layout pass, top to bottom (`paddingConstraints`). The
    /// bezel's other constraints (`bezelConstraints`) are not kept: the closed-form layout
    /// (platform/ui/HudLayout.h) solves them afresh at each pass.
    const std::vector<platform::ui::HudPadding>& paddingConstraints() const { return paddings_; }

    // ---- layout ----
    void setNeedsUpdateConstraints();
    bool needsUpdateConstraints() const { return needsConstraints_; }
    void layoutSubviews() override;
    void didMoveToSuperview() override;

private:
    void commonInit();
    void updateIndicators();
    void updateViewsForColor(const std::optional<Color>& color);
    void visibleShow(bool animated);
    void visibleHide(bool animated);
    void transition(bool in, int type, std::function<void()> completion);
    void done();
    void enableProgressLink(bool enable);
    void applyOrientation();
    std::weak_ptr<WKJHProgressHUD> weakSelf();

    int mode_ = kIndeterminate;
    std::optional<Color> contentColor_;
    platform::ui::Point offset_{0, 0};
    double margin_ = 20.0;
    Size minSize_{0, 0};
    bool square_ = false;
    bool motionEffects_ = true;
    float progress_ = 0;
    std::shared_ptr<ProgressObject> progressObject_;
    std::shared_ptr<platform::ui::View> customView_;
    std::optional<Color> activityIndicatorColor_;
    std::atomic<bool> taskInProgress_{false};
    mutable std::mutex completionMutex_;
    std::function<void()> completion_;

    bool useAnimation_ = false;
    bool finished_ = false;
    std::optional<double> showStarted_;
    bool needsConstraints_ = true;
    std::vector<platform::ui::HudPadding> paddings_;
    std::weak_ptr<platform::ui::Timer> graceTimer_, minShowTimer_, hideDelayTimer_;
    std::weak_ptr<platform::ui::DisplayLink> progressLink_;  ///< progressObjectDisplayLink
    uint64_t orientationObserver_ = 0;

    std::shared_ptr<WKJHBackgroundView> background_, bezel_;
    std::shared_ptr<platform::ui::Label> label_, details_;
    std::shared_ptr<WKJHProgressHUDRoundedButton> button_;
    std::shared_ptr<platform::ui::View> topSpacer_, bottomSpacer_;
    std::shared_ptr<platform::ui::View> indicator_;
};

}  // namespace mivora::ui
