// The focus square the recording screen shows at a tap on its preview, with the vertical exposure
// slider beside it, fading away by itself: shown at alpha 1 (refreshPosition, or any exposure
// change), dimmed to 0.7 after 1.5 s without change, then after a further 1.0 s faded to 0 over
// 0.2 s. Every tap or exposure change restarts the 1.5 s wait; a tap during the fade stops it.
//
// MivoraLightProgress is the slider: a "record_light_up" image at the top, "record_light_down" at
// the bottom and the "record_light_sun" image moving between them along a white track; a higher
// progress (0..1) puts the sun higher.
//
// Threading: main thread only (views).
#pragma once

#include <memory>

#include "platform/ui/ImageView.h"
#include "platform/ui/View.h"

namespace mivora::ui {

class MivoraLightProgress : public platform::ui::View {
public:
    /// The gap between each image and the track.
    static constexpr double kLineCap = 2.0;

    static std::shared_ptr<MivoraLightProgress> create(platform::ui::Rect frame);
    explicit MivoraLightProgress(platform::ui::Rect frame);

    double progress() const { return progress_; }
    /// Stores `progress` (NaN counts as 0.5, the middle; clamped to 0..1), lays out and redraws.
    void setProgress(double progress);
    void refreshPosition();

    const std::shared_ptr<platform::ui::ImageView>& upView() const { return up_; }
    const std::shared_ptr<platform::ui::ImageView>& sunView() const { return sun_; }
    const std::shared_ptr<platform::ui::ImageView>& downView() const { return down_; }

    void drawRect(cairo_t* cr, platform::ui::Rect rect) override;

private:
    double progress_ = 0.5;
    std::shared_ptr<platform::ui::ImageView> up_, sun_, down_;
    double centerX_ = 0;
    double upperStart_ = 0, upperEnd_ = 0, lowerStart_ = 0, lowerEnd_ = 0;
};

class MivoraRecordFocusView : public platform::ui::View {
public:
    static std::shared_ptr<MivoraRecordFocusView> create(platform::ui::Rect frame);
    explicit MivoraRecordFocusView(platform::ui::Rect frame);

    const std::shared_ptr<platform::ui::ImageView>& focusView() const { return focusView_; }
    const std::shared_ptr<MivoraLightProgress>& lightProgress() const { return lightProgress_; }
    bool autoFocus() const { return autoFocus_; }
    /// Stores it and shows the slider.
    void setAutoFocus(bool on);

    /// Shows the square (alpha 1), puts the slider on its right (or on its left near the screen's
    /// right edge) and restarts the wait.
    void refreshPosition();
    /// Moves the slider's sun and restarts the wait.
    void changeExposureValue(double value);
    /// Dims after 1.5 s unless called again first.
    void startDismiss();
    void dismissFirst();
    void dismissSecond();

private:
    std::shared_ptr<platform::ui::ImageView> focusView_;
    std::shared_ptr<MivoraLightProgress> lightProgress_;
    bool autoFocus_ = false;
};

}  // namespace mivora::ui
