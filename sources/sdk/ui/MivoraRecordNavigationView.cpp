/*
 * Builds the top bar's buttons from the configuration and keeps their images and enabled states in
 * step with the screen. A tap runs an action that updates the button's own state where it has one,
 * then tells the delegate; the flash button works the other way round and shows the mode the
 * delegate returns. The update methods are called from outside as recording starts, stops or gains
 * time, and they allow for buttons that were not made.
 */
#include "sdk/ui/MivoraRecordNavigationView.h"

#include <mivora/MivoraIConfig.h>
#include <mivora/MivoraImage.h>

#include "platform/ui/Screen.h"
#include "sdk/ui/UiColor.h"

namespace mivora::ui {

using platform::ui::Button;
using platform::ui::Control;
using platform::ui::Rect;

std::shared_ptr<MivoraRecordNavigationView> MivoraRecordNavigationView::create(Rect frame) {
    auto view = std::make_shared<MivoraRecordNavigationView>(frame);
    // Runs after construction because build calls shared_from_this, which throws until a
    // shared_ptr owns the object.
    view->build();
    return view;
}

MivoraRecordNavigationView::MivoraRecordNavigationView(Rect frame) : View(frame) { setName("topBar"); }

std::shared_ptr<Button> MivoraRecordNavigationView::createButtonWithImage(std::shared_ptr<const MivoraImage> image,
                                                                          double x) {
    auto button = Button::create({0, 0, 40, 40});
    button->setImage(std::move(image));
    button->setCenter({x, 22});
    addSubview(button);
    return button;
}

void MivoraRecordNavigationView::build() {
    const auto config = MivoraIConfig::config();
    setBackgroundColor(std::nullopt);
    backgroundView_ = addBarBackground(*this, config->backgroundColor());

    // The bar owns the buttons and the buttons keep these actions, so a strong reference here
    // would form a cycle and the bar would never be freed.
    std::weak_ptr<MivoraRecordNavigationView> weak =
        std::static_pointer_cast<MivoraRecordNavigationView>(shared_from_this());
    // Runs `fn` with the bar and the tapped button while both live.
    auto on = [weak](auto fn) {
        return [weak, fn](Control& button) {
            if (auto self = weak.lock()) fn(*self, static_cast<Button&>(button));
        };
    };

    backButton_ = createButtonWithImage(MivoraImage::imageNamed("back"), 22);
    backButton_->setName("back");
    backButton_->addAction(platform::ui::kTouchUpInside, on([](MivoraRecordNavigationView& self, Button&) {
                               if (auto d = self.delegate()) d->navigationBackButtonClick();
                           }));

    const double x0 = platform::ui::mainScreenBounds().size.width - 22;
    int slot = 0;
    // Each call hands out the next slot, so it is made only inside the branch that creates a
    // button. On a 375-wide screen the slots are 353, 309, 265 and 221; with the flash button
    // hidden, the camera button gets 353.
    const auto nextX = [&] { return x0 - 44.0 * slot++; };
    if (!config->hiddenFlashButton()) {
        flashButton_ = createButtonWithImage(MivoraImage::imageNamed("camera_flash_close"), nextX());
        flashButton_->setName("flash");
        flashButton_->setImage(MivoraImage::imageNamed("camera_flash_dis"), platform::ui::kControlStateDisabled);
        flashButton_->addAction(platform::ui::kTouchUpInside, on([](MivoraRecordNavigationView& self, Button&) {
                                    const auto d = self.delegate();
                                    // Without a delegate the mode falls back to 0, which shows the
                                    // closed image.
                                    self.updateNavigationFlashStatus(d ? d->navigationFlashModeDidChanged() : 0);
                                }));
    }
    if (!config->hiddenCameraButton()) {
        cameraButton_ = createButtonWithImage(MivoraImage::imageNamed("camera_id"), nextX());
        cameraButton_->setName("camera");
        cameraButton_->setImage(MivoraImage::imageNamed("camera_id_dis"), platform::ui::kControlStateDisabled);
        cameraButton_->addAction(platform::ui::kTouchUpInside, on([](MivoraRecordNavigationView& self, Button& b) {
                                     // Flipped before the delegate is told, so the delegate
                                     // receives the new state. No selected image is set for this
                                     // button: the flag only records which way it was last
                                     // switched.
                                     b.setSelected(!b.isSelected());
                                     if (auto d = self.delegate()) d->navigationCamerationPositionDidChanged(b.isSelected());
                                 }));
    }
    if (!config->hiddenBeautyButton()) {
        beautyButton_ = createButtonWithImage(MivoraImage::imageNamed("record_beauty"), nextX());
        beautyButton_->setName("beauty");
        beautyButton_->setImage(MivoraImage::imageNamed("record_beauty_dis"), platform::ui::kControlStateDisabled);
        beautyButton_->setImage(MivoraImage::imageNamed("record_beauty_on"), platform::ui::kControlStateSelected);
        // Beauty starts as on; setupBeautyStatus replaces this with the screen's actual setting.
        beautyButton_->setSelected(true);
        beautyButton_->addAction(platform::ui::kTouchUpInside, on([](MivoraRecordNavigationView& self, Button& b) {
                                     b.setSelected(!b.isSelected());
                                     if (auto d = self.delegate()) d->navigationBeautyDidChangedStatus(b.isSelected());
                                 }));
    }
    // The ratio button is always made in its slot, then hidden.
    config->setHiddenRatioButton(false);
    if (!config->hiddenRatioButton()) {
        ratioButton_ = createButtonWithImage(MivoraImage::imageNamed("record_ratio"), nextX());
        ratioButton_->setName("ratio");
        ratioButton_->setImage(MivoraImage::imageNamed("record_ratio_dis"), platform::ui::kControlStateDisabled);
        ratioButton_->addAction(platform::ui::kTouchUpInside, on([](MivoraRecordNavigationView& self, Button&) {
                                    // Cycles 0.75, 0.5625, 1.0 and back to 0.75. Comparing doubles
                                    // with == works because these three values are exact in binary
                                    // and the member is given no others. A new ratio that binary
                                    // cannot hold exactly, such as 2/3, must be compared with the
                                    // same expression that assigned it.
                                    if (self.currentRatio_ == 0.75) self.currentRatio_ = 0.5625;
                                    else if (self.currentRatio_ == 0.5625) self.currentRatio_ = 1.0;
                                    else if (self.currentRatio_ == 1.0) self.currentRatio_ = 0.75;
                                    self.updateNavigationRatioStatus();
                                    if (auto d = self.delegate()) d->navigationRatioDidChangedWithValue(self.currentRatio_);
                                }));
        // Hidden after it has taken its slot, so a button added after it would land one place
        // further left.
        ratioButton_->setHidden(true);
    }
}

void MivoraRecordNavigationView::setupBeautyStatus(bool beautySelected, int64_t flashMode) {
    // Null when the configuration hides the button; the flash button is checked in the call below.
    if (beautyButton_) beautyButton_->setSelected(beautySelected);
    updateNavigationFlashStatus(flashMode);
}

void MivoraRecordNavigationView::updateNavigationFlashStatus(int64_t mode) {
    if (!flashButton_) return;
    const char* name = mode == 0 ? "camera_flash_close" : mode == 1 ? "camera_flash_on" : "camera_flash_auto";
    flashButton_->setImage(MivoraImage::imageNamed(name));
}

void MivoraRecordNavigationView::updateNavigationRatioStatus() {
    if (!ratioButton_) return;
    // 0.75 has no test of its own and takes the last branch. Until the first call the button keeps
    // the general ratio image it was built with.
    const char* name = currentRatio_ == 1.0      ? "record_videoSize_1_1"
                       : currentRatio_ == 0.5625 ? "record_videoSize_9_16"
                                                 : "record_videoSize_4_3";
    ratioButton_->setImage(MivoraImage::imageNamed(name));
}

void MivoraRecordNavigationView::updateNavigationStatusWithRecord(bool recording) {
    // Holds pointers to the members, so no shared_ptr is copied, and skips those that are null.
    // The ratio button is left out because it follows the recorded duration instead: after a pause
    // these four come back, while the ratio stays locked as long as recorded time remains.
    for (const auto* b : {&flashButton_, &beautyButton_, &cameraButton_, &backButton_}) {
        if (*b) (*b)->setEnabled(!recording);
    }
}

void MivoraRecordNavigationView::updateNavigationStatusWithDuration(double seconds) {
    if (!ratioButton_) return;
    // Two tests rather than a plain else, so a NaN duration matches neither and leaves the button
    // as it was.
    if (seconds > 0) ratioButton_->setEnabled(false);
    else if (seconds <= 0) ratioButton_->setEnabled(true);
}

}  // namespace mivora::ui
