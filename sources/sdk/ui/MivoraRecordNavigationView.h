// The recording screen's 44-point top bar: a back button on the left and, from the right edge
// leftwards 44 points apart, the flash, camera-switch, beauty and ratio buttons (a button the
// configuration hides is not made, and the next one takes its slot). Taps go to the delegate; the
// bar shows the torch mode, the beauty state and the ratio as images. The ratio button is always
// made (the bar clears the configuration's hiddenRatioButton while it builds) and then hidden.
//
// Threading: main thread only (a view). The delegate is held weakly.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ui/Control.h"
#include "platform/ui/View.h"

class MivoraImage;

namespace mivora::ui {

class MivoraRecordNavigationViewDelegate {
public:
    virtual ~MivoraRecordNavigationViewDelegate() = default;
    virtual void navigationBackButtonClick() {}
    virtual void navigationRatioDidChangedWithValue(double ratio) { (void)ratio; }
    virtual void navigationBeautyDidChangedStatus(bool selected) { (void)selected; }
    virtual void navigationCamerationPositionDidChanged(bool selected) { (void)selected; }
    /// The torch mode to show next.
    virtual int64_t navigationFlashModeDidChanged() { return 0; }
};

class MivoraRecordNavigationView : public platform::ui::View {
public:
    static std::shared_ptr<MivoraRecordNavigationView> create(platform::ui::Rect frame);
    explicit MivoraRecordNavigationView(platform::ui::Rect frame);

    void setDelegate(std::weak_ptr<MivoraRecordNavigationViewDelegate> d) { delegate_ = std::move(d); }
    /// Width over height; 0.75 at creation.
    double currentRatio() const { return currentRatio_; }

    /// Null for a button the configuration hid.
    const std::shared_ptr<platform::ui::Button>& backButton() const { return backButton_; }
    const std::shared_ptr<platform::ui::Button>& flashButton() const { return flashButton_; }
    const std::shared_ptr<platform::ui::Button>& cameraButton() const { return cameraButton_; }
    const std::shared_ptr<platform::ui::Button>& beautyButton() const { return beautyButton_; }
    const std::shared_ptr<platform::ui::Button>& ratioButton() const { return ratioButton_; }

    void setupBeautyStatus(bool beautySelected, int64_t flashMode);
    /// Mode 0 closed, 1 on, any other auto.
    void updateNavigationFlashStatus(int64_t mode);
    void updateNavigationRatioStatus();
    /// Flash, beauty, camera and back usable exactly when not recording.
    void updateNavigationStatusWithRecord(bool recording);
    /// A positive duration disables the ratio button, zero or less enables it.
    void updateNavigationStatusWithDuration(double seconds);
    /// A plain 40 x 40 button showing `image`, centred at (x, 22), added to the bar.
    std::shared_ptr<platform::ui::Button> createButtonWithImage(std::shared_ptr<const MivoraImage> image, double x);

private:
    void build();
    std::shared_ptr<MivoraRecordNavigationViewDelegate> delegate() const { return delegate_.lock(); }

    std::weak_ptr<MivoraRecordNavigationViewDelegate> delegate_;
    double currentRatio_ = 0.75;
    std::shared_ptr<platform::ui::View> backgroundView_;
    std::shared_ptr<platform::ui::Button> backButton_, flashButton_, cameraButton_, beautyButton_, ratioButton_;
};

}  // namespace mivora::ui
