/*
 * Turns left and right swipes on a preview view into steps through a list of filters. A swipe
 * brings the shared index into the range of this list, steps it with wrap-around and stores it;
 * displayFilterWithIndex then gets the filter, hands it to the delegate and flashes its name on a
 * label made at first use. The index is shared by the plugins of the process, while list, view and
 * label belong to one plugin.
 */
#include "sdk/ui/MivoraRecoderFilterPlugin.h"

#include <mivora/MivoraEffectFilter.h>
#include <mivora/MivoraIConfig.h>

#include "platform/ui/Layer.h"
#include "platform/ui/MainLoop.h"

namespace mivora::ui {

using platform::ui::GestureRecognizer;
using platform::ui::SwipeGestureRecognizer;

namespace {
// Shared by every plugin, on the main thread only.
int64_t gFilterIndex = 0;
// Fills slot 0, so the caller's names start at index 1. It is not looked up as a folder, and a
// step to index 0 flashes kOriginalName instead.
constexpr const char* kPlaceholder = "原来";
constexpr const char* kOriginalName = "原色";
}  // namespace

// Two names give three entries, indexes 0 to 2. The instance must be owned by a shared_ptr because
// addGesture calls weak_from_this; the private constructor rules out std::make_shared.
std::shared_ptr<MivoraRecoderFilterPlugin> MivoraRecoderFilterPlugin::initWithFilterArry(
    const std::vector<std::string>& filters) {
    auto plugin = std::shared_ptr<MivoraRecoderFilterPlugin>(new MivoraRecoderFilterPlugin());
    plugin->filterArry_.reserve(filters.size() + 1);
    plugin->filterArry_.push_back(kPlaceholder);
    plugin->filterArry_.insert(plugin->filterArry_.end(), filters.begin(), filters.end());
    return plugin;
}

// The view may outlive the plugin, so the recognisers are taken off it here.
MivoraRecoderFilterPlugin::~MivoraRecoderFilterPlugin() {
    if (disPlayView_) {
        if (swipeRight_) disPlayView_->removeGestureRecognizer(swipeRight_.get());
        if (swipeLeft_) disPlayView_->removeGestureRecognizer(swipeLeft_.get());
    }
}

int64_t MivoraRecoderFilterPlugin::currentIndex() {
    platform::ui::assertMainThread("MivoraRecoderFilterPlugin::currentIndex");
    return gFilterIndex;
}

void MivoraRecoderFilterPlugin::setCurrentIndex(int64_t index) {
    platform::ui::assertMainThread("MivoraRecoderFilterPlugin::setCurrentIndex");
    gFilterIndex = index;
}

void MivoraRecoderFilterPlugin::setDisPlayView(std::shared_ptr<platform::ui::View> view) {
    disPlayView_ = std::move(view);
    addGesture();
}

void MivoraRecoderFilterPlugin::addGesture() {
    if (!disPlayView_) return;
    // Weak, because the plugin holds the recognisers and they hold the action; a strong pointer
    // would keep the plugin alive.
    std::weak_ptr<MivoraRecoderFilterPlugin> weak = weak_from_this();
    const auto make = [&](uint32_t direction, void (MivoraRecoderFilterPlugin::*step)()) {
        auto r = SwipeGestureRecognizer::create(direction);
        r->name = direction == SwipeGestureRecognizer::kRight ? "filterSwipeRight" : "filterSwipeLeft";
        r->shouldRecognizeSimultaneously = [](GestureRecognizer&, GestureRecognizer&) { return true; };
        r->addAction([weak, step](GestureRecognizer& g) {
            if (g.state() != GestureRecognizer::kRecognized) return;
            if (auto self = weak.lock()) ((*self).*step)();
        });
        disPlayView_->addGestureRecognizer(r);
        return r;
    };
    swipeRight_ = make(SwipeGestureRecognizer::kRight, &MivoraRecoderFilterPlugin::swipeRightGesture);
    swipeLeft_ = make(SwipeGestureRecognizer::kLeft, &MivoraRecoderFilterPlugin::swipeLeftGesture);
}

// Only reads: an index of 7 left by a longer list counts as 0 in a list of 4, and the shared value
// changes when the swipe stores its step.
int64_t MivoraRecoderFilterPlugin::indexInRange() const {
    const auto count = int64_t(filterArry_.size());
    const int64_t i = currentIndex();
    return i >= 0 && i < count ? i : 0;
}

void MivoraRecoderFilterPlugin::swipeRightGesture() {
    int64_t i = indexInRange() + 1;
    if (i >= int64_t(filterArry_.size())) i = 0;
    setCurrentIndex(i);
    displayFilterWithIndex(i);
}

// With 4 entries, index 0 steps to -1 and wraps to 3; the right swipe takes 3 to 4 and back to 0.
void MivoraRecoderFilterPlugin::swipeLeftGesture() {
    int64_t i = indexInRange() - 1;
    if (i < 0) i = int64_t(filterArry_.size()) - 1;
    setCurrentIndex(i);
    displayFilterWithIndex(i);
}

std::shared_ptr<MivoraEffectFilter> MivoraRecoderFilterPlugin::filterAtIndex(int64_t index) const {
    if (index <= 0 || index >= int64_t(filterArry_.size())) return MivoraEffectFilter::create();
    const auto path = MivoraIConfig::config()->filterPath(filterArry_[size_t(index)]);
    // A name that cannot be resolved: a filter with neither path nor name.
    return path ? MivoraEffectFilter::createWithFile(*path) : MivoraEffectFilter::create();
}

// Does not store the index. The swipe methods do so first, so currentIndex() already has the new
// value when selectFilter runs.
void MivoraRecoderFilterPlugin::displayFilterWithIndex(int64_t index) {
    const auto filter = filterAtIndex(index);
    if (auto d = delegate_.lock()) d->selectFilter(filter, index);
    if (index == 0) displayFilterName(kOriginalName);
    else displayFilterName(filter->name().value_or(""));
}

void MivoraRecoderFilterPlugin::displayFilterName(const std::string& name) {
    if (!filterLabel_) initFilterLabel();
    const std::string text = name.empty() ? MivoraIConfig::config()->noneFilterText() : name;
    platform::ui::Animation flash;
    flash.keyPath = "opacity";
    flash.values = {{0}, {1}, {1}, {0}};
    flash.keyTimes = {0, 0.3, 0.7, 1.0};
    flash.duration = 1.0;
    flash.fillForwards = true;
    // Together with fillForwards this holds the final opacity of 0; otherwise the layer's own
    // opacity would return after the second and the name would reappear.
    flash.removedOnCompletion = false;
    // The new flash replaces the one held after its end.
    filterLabel_->layer()->addAnimation(std::move(flash), "opacity");
    filterLabel_->setText(text);
}

void MivoraRecoderFilterPlugin::initFilterLabel() {
    filterLabel_ = platform::ui::Label::create({0, 0, 100, 22});
    filterLabel_->setName("filterLabel");
    filterLabel_->setTextAlignment(platform::ui::TextAlignment::kCenter);
    filterLabel_->setBackgroundColor(platform::ui::Color{0, 0, 0, 0});
    filterLabel_->setTextColor(platform::ui::Color{1, 1, 1, 1});
    filterLabel_->setFont(platform::text::systemFontOfSize(16));
    if (disPlayView_) {
        const auto b = disPlayView_->bounds();
        filterLabel_->setCenter({b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2});
        disPlayView_->addSubview(filterLabel_);
    }
}

}  // namespace mivora::ui
