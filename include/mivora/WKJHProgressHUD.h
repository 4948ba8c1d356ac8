// The progress HUD, as the media picker uses it and as an application may over a view of its
// screen host (MivoraScreenHost::makeView()): a translucent panel (the bezel) centred over the
// view while work runs, holding an indicator chosen by the mode, a title and a details text.
//
// Modes: 0 activity indicator, 1 pie, 2 horizontal bar, 3 ring (the last three show progress()),
// 4 the custom view, 5 text only. Animation types: 0 fade, 1 zoom (in while showing, out while
// hiding), 2 zoom out, 3 zoom in; all of them also fade, over 0.3 s.
// Timing: a show waits graceTime() seconds (a hide before then shows nothing); once visible the HUD
// stays at least minShowTime() seconds; after it has hidden, the completion runs and the delegate
// hears hudWasHidden(). Everything runs on the main loop's clock: the application drains the main
// queue (MivoraMainQueue.h) for it to go on.
//
// Each call returns a handle on a HUD; HUDForView() gives a new handle on the HUD already shown.
// The HUD itself belongs to the view it is added to (and to its handles).
//
// Threading: main thread only, as the host's window; elsewhere calls do nothing (null, false,
// defaults). The delegate is held weakly and called on the main thread, while the handle it was
// set through lives.
#pragma once

#include <mivora/MivoraExport.h>
#include <mivora/MivoraGeometry.h>
#include <mivora/MivoraSDKColor.h>
#include <mivora/MivoraView.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class WKJHProgressHUD;

class MIVORA_EXPORT WKJHProgressHUDDelegate {
public:
    virtual ~WKJHProgressHUDDelegate() = default;
    /// After the HUD has hidden.
    virtual void hudWasHidden(WKJHProgressHUD& hud) { (void)hud; }
};

class MIVORA_EXPORT WKJHProgressHUD {
public:
    enum Mode : int { kIndeterminate = 0, kDeterminate = 1, kDeterminateHorizontalBar = 2, kAnnularDeterminate = 3,
                      kCustomView = 4, kText = 5 };
    enum Animation : int { kFade = 0, kZoom = 1, kZoomOut = 2, kZoomIn = 3 };
    /// An offset coordinate this large pushes the bezel against that edge (at margin()).
    static constexpr double kMaxOffset = 1000000.0;

    /// A HUD covering `view`, not yet added to it nor shown; null for null.
    static std::shared_ptr<WKJHProgressHUD> createWithView(const std::shared_ptr<MivoraView>& view);
    /// A new HUD added to `view` (as its top subview) and shown; null for null.
    static std::shared_ptr<WKJHProgressHUD> showHUDAddedTo(const std::shared_ptr<MivoraView>& view, bool animated);
    /// Hides the top HUD of `view` (removing it from the view once hidden); false when there is none.
    static bool hideHUDForView(const std::shared_ptr<MivoraView>& view, bool animated);
    /// The top HUD of `view` (a new handle on it), or null.
    static std::shared_ptr<WKJHProgressHUD> HUDForView(const std::shared_ptr<MivoraView>& view);

    ~WKJHProgressHUD();
    WKJHProgressHUD(const WKJHProgressHUD&) = delete;
    WKJHProgressHUD& operator=(const WKJHProgressHUD&) = delete;

    void showAnimated(bool animated);
    void hideAnimated(bool animated);
    void hideAnimated(bool animated, double afterDelay);

    /// The HUD's own view (a subview of the view it covers once added or shown).
    std::shared_ptr<MivoraView> view() const;

    int mode() const;
    /// A value outside 0..5 is ignored.
    void setMode(int mode);
    int animationType() const;
    void setAnimationType(int type);
    /// 0 to 1.
    float progress() const;
    void setProgress(float progress);
    std::string labelText() const;
    void setLabelText(const std::string& text);
    std::string detailsLabelText() const;
    void setDetailsLabelText(const std::string& text);
    /// The colour of the texts and the indicator; nullopt: the look's own.
    std::optional<MivoraColor> contentColor() const;
    void setContentColor(std::optional<MivoraColor> color);
    /// The indicator of mode 4: a view of the host (it moves into the bezel).
    void setCustomView(const std::shared_ptr<MivoraView>& view);

    double graceTime() const;
    void setGraceTime(double seconds);
    double minShowTime() const;
    void setMinShowTime(double seconds);
    bool removeFromSuperViewOnHide() const;
    void setRemoveFromSuperViewOnHide(bool remove);
    /// The bezel's centre from the HUD's centre, in points.
    MivoraPoint offset() const;
    void setOffset(MivoraPoint offset);
    /// Between the HUD's edges and the bezel, and the bezel's edges and its content (20).
    double margin() const;
    void setMargin(double margin);
    MivoraSize minSize() const;
    void setMinSize(MivoraSize size);
    bool isSquare() const;
    void setSquare(bool square);

    void setCompletionBlock(std::function<void()> block);
    void setDelegate(std::weak_ptr<WKJHProgressHUDDelegate> delegate);

private:
    struct Impl;
    explicit WKJHProgressHUD(std::unique_ptr<Impl> impl);
    static std::shared_ptr<WKJHProgressHUD> handleOf(std::shared_ptr<void> hud);
    std::unique_ptr<Impl> impl_;
};
