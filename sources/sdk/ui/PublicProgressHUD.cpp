// The public progress HUD (<mivora/WKJHProgressHUD.h>): a handle on the screens' own HUD
// (sdk/ui/WKJHProgressHUD.h, namespace mivora::ui), over the views an application holds. Compiled
// on its own: the public class and the internal one share their name in two namespaces.
#include <mivora/WKJHProgressHUD.h>

#include <cmath>

#include "platform/ui/MainLoop.h"
#include "sdk/ui/WKJHProgressHUD.h"

namespace {

using Hud = mivora::ui::WKJHProgressHUD;

// A null view gives null too, so the `!v` tests below also cover a missing view. The result owns
// nothing; the caller's shared pointer keeps the view alive.
platform::ui::View* treeView(const std::shared_ptr<MivoraView>& view) {
    return dynamic_cast<platform::ui::View*>(view.get());  // every MivoraView is one of the tree's
}

// Tells the application's delegate, with the handle it was set through.
class DelegateAdapter : public mivora::ui::WKJHProgressHUDDelegate {
public:
    // The handle owns the adapter (the HUD holds it weakly), so the handle outlives every call.
    DelegateAdapter(WKJHProgressHUD& handle, std::weak_ptr<::WKJHProgressHUDDelegate> delegate)
        : handle_(handle), delegate_(std::move(delegate)) {}
    // Passes on the handle in place of the internal HUD, so the application gets the object it set
    // its delegate on. An expired delegate is skipped.
    void hudWasHidden(Hud&) override {
        if (auto delegate = delegate_.lock()) delegate->hudWasHidden(handle_);
    }

private:
    WKJHProgressHUD& handle_;
    std::weak_ptr<::WKJHProgressHUDDelegate> delegate_;
};

}  // namespace

struct WKJHProgressHUD::Impl {
    // handleOf() refuses a null HUD, so the methods below use this unchecked. As a strong hold, it
    // keeps the HUD usable after its superview has let it go.
    std::shared_ptr<Hud> hud;
    std::shared_ptr<DelegateAdapter> adapter;
};

WKJHProgressHUD::WKJHProgressHUD(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WKJHProgressHUD::~WKJHProgressHUD() = default;

// `hud` must come from a shared_ptr<Hud>, because static_pointer_cast checks nothing. Each call
// makes a new handle, so two lookups of one HUD give two handles that share its state but have
// separate adapters.
std::shared_ptr<WKJHProgressHUD> WKJHProgressHUD::handleOf(std::shared_ptr<void> hud) {
    if (!hud) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->hud = std::static_pointer_cast<Hud>(hud);
    return std::shared_ptr<WKJHProgressHUD>(new WKJHProgressHUD(std::move(impl)));
}

std::shared_ptr<WKJHProgressHUD> WKJHProgressHUD::createWithView(const std::shared_ptr<MivoraView>& view) {
    auto* v = treeView(view);
    if (!v || !platform::ui::isMainThread()) return nullptr;
    return handleOf(Hud::createWithView(v));
}

// The view's subview list holds the HUD as well, so dropping the returned handle leaves it on
// screen.
std::shared_ptr<WKJHProgressHUD> WKJHProgressHUD::showHUDAddedTo(const std::shared_ptr<MivoraView>& view, bool animated) {
    auto* v = treeView(view);
    if (!v || !platform::ui::isMainThread()) return nullptr;
    return handleOf(Hud::showHUDAddedTo(v, animated));
}

// False covers an unusable view, a call off the main thread and a view with no HUD. True means
// that hiding has begun; a minimum show time or a fade may still be running.
bool WKJHProgressHUD::hideHUDForView(const std::shared_ptr<MivoraView>& view, bool animated) {
    auto* v = treeView(view);
    return v && platform::ui::isMainThread() && Hud::hideHUDForView(v, animated);
}

std::shared_ptr<WKJHProgressHUD> WKJHProgressHUD::HUDForView(const std::shared_ptr<MivoraView>& view) {
    auto* v = treeView(view);
    if (!v || !platform::ui::isMainThread()) return nullptr;
    return handleOf(Hud::HUDForView(v));
}

void WKJHProgressHUD::showAnimated(bool animated) {
    // Tested ahead of the internal method's assertMainThread(), so a call from another thread is
    // dropped before it gets there.
    if (!platform::ui::isMainThread()) return;
    impl_->hud->showAnimated(animated);
}
void WKJHProgressHUD::hideAnimated(bool animated) {
    if (!platform::ui::isMainThread()) return;
    impl_->hud->hideAnimated(animated);
}
void WKJHProgressHUD::hideAnimated(bool animated, double afterDelay) {
    if (!platform::ui::isMainThread()) return;
    impl_->hud->hideAnimated(animated, afterDelay);
}

std::shared_ptr<MivoraView> WKJHProgressHUD::view() const { return impl_->hud; }

int WKJHProgressHUD::mode() const { return impl_->hud->mode(); }
void WKJHProgressHUD::setMode(int mode) {
    if (!platform::ui::isMainThread()) return;
    // A mode outside the range is ignored and the current one stays.
    if (mode >= kIndeterminate && mode <= kText) impl_->hud->setMode(mode);
}
int WKJHProgressHUD::animationType() const { return impl_->hud->animationType; }
void WKJHProgressHUD::setAnimationType(int type) {
    if (!platform::ui::isMainThread()) return;
    impl_->hud->animationType = type;
}
float WKJHProgressHUD::progress() const { return impl_->hud->progress(); }
void WKJHProgressHUD::setProgress(float progress) {
    if (!platform::ui::isMainThread()) return;
    impl_->hud->setProgress(progress);
}
std::string WKJHProgressHUD::labelText() const { return impl_->hud->labelText(); }
void WKJHProgressHUD::setLabelText(const std::string& text) {
    if (!platform::ui::isMainThread()) return;
    impl_->hud->setLabelText(text);
}
std::string WKJHProgressHUD::detailsLabelText() const { return impl_->hud->detailsLabelText(); }
void WKJHProgressHUD::setDetailsLabelText(const std::string& text) {
    if (!platform::ui::isMainThread()) return;
    impl_->hud->setDetailsLabelText(text);
}
std::optional<MivoraColor> WKJHProgressHUD::contentColor() const {
    const auto& c = impl_->hud->contentColor();
    if (!c) return std::nullopt;
    return MivoraColor{c->red, c->green, c->blue, c->alpha};
}
void WKJHProgressHUD::setContentColor(std::optional<MivoraColor> color) {
    if (!platform::ui::isMainThread()) return;
    if (!color) impl_->hud->setContentColor(std::nullopt);
    else impl_->hud->setContentColor(platform::ui::Color{color->red, color->green, color->blue, color->alpha});
}
void WKJHProgressHUD::setCustomView(const std::shared_ptr<MivoraView>& view) {
    if (!platform::ui::isMainThread()) return;
    impl_->hud->setCustomView(std::dynamic_pointer_cast<platform::ui::View>(view));
}

double WKJHProgressHUD::graceTime() const { return impl_->hud->graceTime; }
void WKJHProgressHUD::setGraceTime(double seconds) {
    if (!platform::ui::isMainThread()) return;
    // Infinity and NaN become 0 and so do negatives: -2 gives 0, 1.5 stays 1.5. showAnimated()
    // reads the value, so a grace timer already running is not affected.
    impl_->hud->graceTime = std::isfinite(seconds) ? std::max(0.0, seconds) : 0;
}
double WKJHProgressHUD::minShowTime() const { return impl_->hud->minShowTime; }
void WKJHProgressHUD::setMinShowTime(double seconds) {
    if (!platform::ui::isMainThread()) return;
    // Read when hiding starts, so it can still be changed while the HUD is up. An infinite value
    // would hold off the hide for ever, hence the 0.
    impl_->hud->minShowTime = std::isfinite(seconds) ? std::max(0.0, seconds) : 0;
}
bool WKJHProgressHUD::removeFromSuperViewOnHide() const { return impl_->hud->removeFromSuperViewOnHide; }
void WKJHProgressHUD::setRemoveFromSuperViewOnHide(bool remove) {
    if (!platform::ui::isMainThread()) return;
    impl_->hud->removeFromSuperViewOnHide = remove;
}
MivoraPoint WKJHProgressHUD::offset() const {
    const auto p = impl_->hud->offset();
    return {p.x, p.y};
}
void WKJHProgressHUD::setOffset(MivoraPoint offset) {
    if (!platform::ui::isMainThread()) return;
    impl_->hud->setOffset({offset.x, offset.y});
}
double WKJHProgressHUD::margin() const { return impl_->hud->margin(); }
void WKJHProgressHUD::setMargin(double margin) {
    if (!platform::ui::isMainThread()) return;
    // Stored as given: layout counts a negative or NaN margin as 0, while margin() still returns
    // the raw value.
    impl_->hud->setMargin(margin);
}
MivoraSize WKJHProgressHUD::minSize() const {
    const auto s = impl_->hud->minSize();
    return {s.width, s.height};
}
void WKJHProgressHUD::setMinSize(MivoraSize size) {
    if (!platform::ui::isMainThread()) return;
    impl_->hud->setMinSize({size.width, size.height});
}
bool WKJHProgressHUD::isSquare() const { return impl_->hud->isSquare(); }
void WKJHProgressHUD::setSquare(bool square) {
    if (!platform::ui::isMainThread()) return;
    impl_->hud->setSquare(square);
}

void WKJHProgressHUD::setCompletionBlock(std::function<void()> block) {
    if (!platform::ui::isMainThread()) return;
    // The HUD keeps the block after running it and runs it again at the next hide. A block that
    // holds this handle strongly makes a cycle (handle, HUD, block, handle) until it is replaced.
    impl_->hud->setCompletionBlock(std::move(block));
}
void WKJHProgressHUD::setDelegate(std::weak_ptr<WKJHProgressHUDDelegate> delegate) {
    if (!platform::ui::isMainThread()) return;
    // The HUD holds the adapter weakly: when this handle is destroyed the adapter goes too, and
    // the delegate hears nothing more even if the HUD is still on screen. Setting a delegate
    // through another handle of the same HUD takes over its single slot.
    impl_->adapter = std::make_shared<DelegateAdapter>(*this, std::move(delegate));
    impl_->hud->delegate = impl_->adapter;
}
