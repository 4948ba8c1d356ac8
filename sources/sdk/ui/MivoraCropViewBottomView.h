// The crop screen's bottom bar: back on the left, the fill/cut ratio switch in the middle and the
// check (start crop) button on the right, each an image button as high as the bar, forwarding its
// press to the delegate. Pressing check first stops the check and ratio buttons from taking
// touches (with or without a delegate); the crop screen enables them again.
//
// Threading: main thread only.
#pragma once

#include <memory>

#include "platform/ui/Control.h"
#include "platform/ui/View.h"

/// The crop screen; every method is required (the bar sends them without asking).
class MivoraCropViewBottomViewDelegate {
public:
    virtual ~MivoraCropViewBottomViewDelegate() = default;
    virtual void onClickBackButton() = 0;
    virtual void onClickRatioButton() = 0;
    virtual void onClickCropButton() = 0;
};

class MivoraCropViewBottomView : public platform::ui::View {
public:
    /// The bar with its three buttons laid out for `frame`'s size.
    static std::shared_ptr<MivoraCropViewBottomView> create(platform::ui::Rect frame = {});
    explicit MivoraCropViewBottomView(platform::ui::Rect frame = {});

    const std::shared_ptr<platform::ui::Button>& backButton() const { return backButton_; }
    const std::shared_ptr<platform::ui::Button>& ratioButton() const { return ratioButton_; }
    const std::shared_ptr<platform::ui::Button>& cropButton() const { return cropButton_; }
    void setDelegate(std::weak_ptr<MivoraCropViewBottomViewDelegate> delegate) { delegate_ = std::move(delegate); }

private:
    void build();
    std::shared_ptr<platform::ui::Button> buttonWithRect(platform::ui::Rect rect, const char* image,
                                                         void (MivoraCropViewBottomView::*action)());
    void backButtonAction();
    void ratioButtonAction();
    void cropButtonAction();

    std::shared_ptr<platform::ui::Button> backButton_;
    std::shared_ptr<platform::ui::Button> ratioButton_;
    std::shared_ptr<platform::ui::Button> cropButton_;
    std::weak_ptr<MivoraCropViewBottomViewDelegate> delegate_;
};
