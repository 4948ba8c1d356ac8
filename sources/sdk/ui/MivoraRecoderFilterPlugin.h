// Swipe-to-switch filters over the recording preview: a right swipe moves to the next filter of
// the list, a left swipe to the previous one (both wrap around), the delegate gets the filter to
// apply and the filter's name flashes over the preview for a second.
//
// The list: entry 0 is the placeholder "原来" (no filter), then the names given at creation, each a
// filter folder found through the screen configuration's filterPath(). Index 0 gives a new empty
// filter; a name that cannot be resolved gives a filter with no path or name, shown with the
// configuration's noneFilterText.
//
// The current index is one value for the whole process, shared by every plugin and kept from one
// screen to the next. An index left by a screen with more filters counts as 0 before the next
// step, so a left swipe never reads past the end of a shorter list.
//
// Threading: main thread only (views, gestures and the shared index). The delegate is held weakly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Gesture.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

class MivoraEffectFilter;

namespace mivora::ui {

class MivoraRecoderFilterPluginDelegate {
public:
    virtual ~MivoraRecoderFilterPluginDelegate() = default;
    virtual void selectFilter(const std::shared_ptr<MivoraEffectFilter>& filter, int64_t index) = 0;
};

class MivoraRecoderFilterPlugin : public std::enable_shared_from_this<MivoraRecoderFilterPlugin> {
public:
    /// The placeholder, then `filters` (names of filter folders).
    static std::shared_ptr<MivoraRecoderFilterPlugin> initWithFilterArry(const std::vector<std::string>& filters);
    ~MivoraRecoderFilterPlugin();
    MivoraRecoderFilterPlugin(const MivoraRecoderFilterPlugin&) = delete;
    MivoraRecoderFilterPlugin& operator=(const MivoraRecoderFilterPlugin&) = delete;

    /// The process-wide index (0 at start).
    static int64_t currentIndex();
    static void setCurrentIndex(int64_t index);

    const std::vector<std::string>& filterArry() const { return filterArry_; }
    void setDelegate(std::weak_ptr<MivoraRecoderFilterPluginDelegate> d) { delegate_ = std::move(d); }

    const std::shared_ptr<platform::ui::View>& disPlayView() const { return disPlayView_; }
    /// Stores the view and installs the swipe recognisers on it.
    void setDisPlayView(std::shared_ptr<platform::ui::View> view);
    const std::shared_ptr<platform::ui::SwipeGestureRecognizer>& swipeRight() const { return swipeRight_; }
    const std::shared_ptr<platform::ui::SwipeGestureRecognizer>& swipeLeft() const { return swipeLeft_; }
    /// Null until a name was shown.
    const std::shared_ptr<platform::ui::Label>& filterLabel() const { return filterLabel_; }

    /// Index 0: a new empty filter; otherwise the filter folder of that entry.
    std::shared_ptr<MivoraEffectFilter> filterAtIndex(int64_t index) const;
    void swipeRightGesture();
    void swipeLeftGesture();
    void displayFilterWithIndex(int64_t index);
    /// Flashes `name` (empty: the configuration's noneFilterText) over the display view.
    void displayFilterName(const std::string& name);

private:
    MivoraRecoderFilterPlugin() = default;
    void addGesture();
    void initFilterLabel();
    /// The shared index, 0 when it does not fit this list.
    int64_t indexInRange() const;

    std::vector<std::string> filterArry_;
    std::weak_ptr<MivoraRecoderFilterPluginDelegate> delegate_;
    std::shared_ptr<platform::ui::View> disPlayView_;
    std::shared_ptr<platform::ui::SwipeGestureRecognizer> swipeRight_, swipeLeft_;
    std::shared_ptr<platform::ui::Label> filterLabel_;
};

}  // namespace mivora::ui
