/*
 * Builds a bar of three square image buttons and passes their presses on to a weakly held
 * delegate. create() makes the object first and builds the buttons after, because their actions
 * need a weak pointer to the bar, which exists once a shared_ptr owns it.
 */
#include "sdk/ui/MivoraCropViewBottomView.h"

#include <mivora/MivoraImage.h>

using platform::ui::Button;
using platform::ui::Rect;

std::shared_ptr<MivoraCropViewBottomView> MivoraCropViewBottomView::create(Rect frame) {
    auto bar = std::make_shared<MivoraCropViewBottomView>(frame);
    bar->build();
    return bar;
}

MivoraCropViewBottomView::MivoraCropViewBottomView(Rect frame) : View(frame) {}

void MivoraCropViewBottomView::build() {
    const double w = bounds().size.width, h = bounds().size.height;
    backButton_ = buttonWithRect({{0, 0}, {h, h}}, "cancel", &MivoraCropViewBottomView::backButtonAction);
    // In a bar 320 wide and 40 high the buttons start at x = 0, 140 and 280.
    ratioButton_ = buttonWithRect({{w / 2 - h / 2, 0}, {h, h}}, "cut_ratio", &MivoraCropViewBottomView::ratioButtonAction);
    cropButton_ = buttonWithRect({{w - h, 0}, {h, h}}, "check", &MivoraCropViewBottomView::cropButtonAction);
}

std::shared_ptr<Button> MivoraCropViewBottomView::buttonWithRect(Rect rect, const char* image,
                                                                 void (MivoraCropViewBottomView::*action)()) {
    auto button = Button::create(rect);
    button->setName(image);
    button->setImage(MivoraImage::imageNamed(image));
    // The bar holds the button and the button holds this action, so a strong pointer here would
    // keep both alive for ever.
    std::weak_ptr<View> weak = weak_from_this();
    button->addAction(platform::ui::kTouchUpInside, [weak, action](platform::ui::Control&) {
        if (auto self = std::static_pointer_cast<MivoraCropViewBottomView>(weak.lock())) (self.get()->*action)();
    });
    addSubview(button);
    return button;
}

void MivoraCropViewBottomView::backButtonAction() {
    if (auto d = delegate_.lock()) d->onClickBackButton();
}

void MivoraCropViewBottomView::ratioButtonAction() {
    if (auto d = delegate_.lock()) d->onClickRatioButton();
}

void MivoraCropViewBottomView::cropButtonAction() {
    // Done before the delegate is told, so that a delegate whose start is refused at once can
    // enable both buttons inside the call and have them stay enabled.
    cropButton_->setUserInteractionEnabled(false);
    ratioButton_->setUserInteractionEnabled(false);
    if (auto d = delegate_.lock()) d->onClickCropButton();
}
