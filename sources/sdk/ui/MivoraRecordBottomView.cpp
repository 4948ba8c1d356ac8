/*
 * Builds the control bar of a recording screen and turns its touches into delegate calls that
 * start, pause, delete and finish. After create has built the controls, recordTouchDown and
 * recordTouchUp share recording_ and startTime_ to tell a hold from a tap, by the configured
 * recordType. The recorded time comes from outside through updateVideoDuration, which drives the
 * progress, the finish button and the change from library to delete button. The progress view's
 * video count stands for the recorded parts.
 */
#include "sdk/ui/MivoraRecordBottomView.h"

#include <mivora/MivoraIConfig.h>
#include <mivora/MivoraImage.h>

#include "platform/ui/Render.h"
#include "platform/ui/Screen.h"
#include "sdk/ui/UiColor.h"

namespace mivora::ui {

using platform::ui::Button;
using platform::ui::Control;
using platform::ui::Rect;

namespace {
// Side of the delete, finish and library buttons, and their distance from the bar's sides.
double smallSide() { return platform::ui::mainScreenBounds().size.width * 40 / 320; }
// Measured to a button's centre, not its edge: a screen 320 wide gives 55, which with a side of 40
// leaves 35 free beside the button.
double sideInset() { return platform::ui::mainScreenBounds().size.width * 55 / 320; }
}  // namespace

// Building is kept out of the constructor because build calls shared_from_this, which needs a
// shared_ptr that already owns the view.
std::shared_ptr<MivoraRecordBottomView> MivoraRecordBottomView::create(Rect frame) {
    auto view = std::make_shared<MivoraRecordBottomView>(frame);
    view->build();
    return view;
}

MivoraRecordBottomView::MivoraRecordBottomView(Rect frame) : View(frame) { setName("bottomBar"); }

void MivoraRecordBottomView::build() {
    const auto config = MivoraIConfig::config();
    setBackgroundColor(std::nullopt);
    backgroundView_ = addBarBackground(*this, config->backgroundColor());

    std::weak_ptr<MivoraRecordBottomView> weak = std::static_pointer_cast<MivoraRecordBottomView>(shared_from_this());
    auto on = [weak](void (MivoraRecordBottomView::*fn)()) {
        return [weak, fn](Control&) {
            if (auto self = weak.lock()) ((*self).*fn)();
        };
    };

    recordButton_ = Button::create({0, 0, 60, 60});
    recordButton_->setName("record");
    recordButton_->layer()->setCornerRadius(30);
    recordButton_->setAdjustsImageWhenHighlighted(false);
    recordButton_->setBackgroundImage(MivoraImage::imageNamed("record_btn_normal"));
    recordButton_->addAction(platform::ui::kTouchDown, on(&MivoraRecordBottomView::recordTouchDown));
    // Sliding off the button counts as a release too, so in mode 2 recording ends as soon as the
    // finger leaves it.
    recordButton_->addAction(platform::ui::kTouchUpInside | platform::ui::kTouchDragExit,
                             on(&MivoraRecordBottomView::recordTouchUp));
    addSubview(recordButton_);

    const double side = smallSide();
    deleteButton_ = Button::create({0, 0, side, side});
    deleteButton_->setName("delete");
    deleteButton_->setImage(MivoraImage::imageNamed("record_delete"));
    deleteButton_->setImage(MivoraImage::imageNamed("record_delete_sure"), platform::ui::kControlStateSelected);
    deleteButton_->addAction(platform::ui::kTouchUpInside, on(&MivoraRecordBottomView::deleteTapped));
    deleteButton_->setHidden(true);
    addSubview(deleteButton_);

    progressView_ = WKProgressView::create({0, 0, bounds().size.width, 5});
    progressView_->setName("progress");
    progressView_->setShowBlink(true);
    progressView_->setShowNoticePoint(true);
    addSubview(progressView_);

    photoLibraryButton_ = Button::create({0, 0, side, side});
    photoLibraryButton_->setName("library");
    photoLibraryButton_->setImage(MivoraImage::imageNamed("record_lib"));
    photoLibraryButton_->addAction(platform::ui::kTouchUpInside, [weak](Control&) {
        if (auto self = weak.lock()) {
            if (auto d = self->delegate()) d->bottomViewShowLibrary();
        }
    });
    photoLibraryButton_->setHidden(config->hiddenImportButton());
    addSubview(photoLibraryButton_);

    // Not a subview until something is recorded (updateVideoDuration).
    finishButton_ = Button::create({0, 0, side, side});
    finishButton_->setName("finish");
    finishButton_->setImage(MivoraImage::imageNamed("record_finish"));
    finishButton_->addAction(platform::ui::kTouchUpInside, [weak](Control&) {
        if (auto self = weak.lock()) {
            if (auto d = self->delegate()) d->bottomViewFinishVideo();
        }
    });
    finishButton_->setHidden(config->hiddenFinishButton());
    finishButton_->setEnabled(false);

    layoutSubviews();
}

// A height given to updateHeight wins over the bounds; 0 falls back to them. Delete and library
// share one spot on the left, so code that shows one has to hide the other.
void MivoraRecordBottomView::layoutSubviews() {
    const double y = (height_ != 0 ? height_ : bounds().size.height) / 2;
    const double inset = sideInset();
    if (recordButton_) recordButton_->setCenter({bounds().size.width / 2, y});
    if (deleteButton_) deleteButton_->setCenter({inset, y});
    if (photoLibraryButton_) photoLibraryButton_->setCenter({inset, y});
    if (finishButton_) finishButton_->setCenter({bounds().size.width - inset, y});
}

void MivoraRecordBottomView::updateHeight(double height) {
    height_ = height;
    setNeedsLayout();
    layoutIfNeeded();
}

void MivoraRecordBottomView::setMinDuration(double seconds) {
    minDuration_ = seconds;
    progressView_->setMinDuration(seconds);
}

void MivoraRecordBottomView::setMaxDuration(double seconds) {
    maxDuration_ = seconds;
    progressView_->setMaxDuration(seconds);
}

void MivoraRecordBottomView::updateVideoDuration(double seconds) {
    progressView_->updateProgress(seconds);
    // With a minimum of 3, the button is on the bar but disabled at 2 seconds, and enabled at
    // exactly 3.
    finishButton_->setEnabled(seconds >= minDuration_);
    if (seconds > 0) {
        if (deleteButton_->isHidden() && !MivoraIConfig::config()->hiddenDeleteButton()) {
            deleteButton_->setHidden(false);
            photoLibraryButton_->setHidden(true);
        }
        // The check keeps repeated time updates from adding the button again.
        if (finishButton_->superview() != this) addSubview(finishButton_);
    } else {
        finishButton_->removeFromSuperview();
    }
}

void MivoraRecordBottomView::updateRecordStatus() {
    deleteButton_->setEnabled(true);
    progressView_->setShowBlink(true);
}

void MivoraRecordBottomView::updateRecordTypeToEndRecord() {
    setRecordImage("record_btn_normal");
    // Must come before changeOtherButtonType, which reads it to give delete and finish their
    // touches back.
    recording_ = false;
    progressView_->setShowBlink(true);
    changeOtherButtonType();
}

// Blocks touches without altering the enabled state, so finish keeps the state that
// updateVideoDuration derived from the minimum.
void MivoraRecordBottomView::changeOtherButtonType() {
    deleteButton_->setUserInteractionEnabled(!recording_);
    finishButton_->setUserInteractionEnabled(!recording_);
}

void MivoraRecordBottomView::setRecordImage(const char* name) {
    recordButton_->setBackgroundImage(MivoraImage::imageNamed(name));
}

// Mode 2 starts on each press and relies on the release to end. In modes 0 and 1 a press starts
// recording when idle; a press while recording ends it and returns before the part count is
// raised.
void MivoraRecordBottomView::recordTouchDown() {
    startTime_ = platform::ui::absoluteTimeGetCurrent();
    const int64_t mode = MivoraIConfig::config()->recordType();
    if (mode == 2) {
        recording_ = true;
        setRecordImage("record_btn_hold");
    } else if (mode == 1 || mode == 0) {
        if (recording_) {
            endRecord();
            return;
        }
        if (mode == 0) setRecordImage("record_btn_hold");
        recording_ = true;
    }
    changeOtherButtonType();
    if (auto d = delegate()) d->bottomViewRecordVideo();
    progressView_->setShowBlink(false);
    progressView_->setVideoCount(progressView_->videoCount() + 1);
    // Drops a pending delete selection, so the next delete tap marks the newest part instead of
    // removing it at once.
    deleteButton_->setSelected(false);
}

// In mode 0 a first press held for 1.5 seconds ends recording on release, while one of 0.4 seconds
// leaves it running with the suspend picture until the next press. Mode 1 ignores how long the
// press lasted.
void MivoraRecordBottomView::recordTouchUp() {
    const double held = platform::ui::absoluteTimeGetCurrent() - startTime_;
    const int64_t mode = MivoraIConfig::config()->recordType();
    const auto showTapState = [this] { setRecordImage(recording_ ? "record_btn_suspend" : "record_btn_normal"); };
    if (mode == 2) {
        endRecord();
    } else if (mode == 1) {
        showTapState();
    } else if (mode == 0) {
        if (held > 1.0) {
            // After a press that stopped a running recording, startTime_ is 0 and held is not the
            // length of that press; recording_ is already false, so the release ends nothing
            // twice.
            if (recording_) endRecord();
        } else {
            showTapState();
        }
    }
}

// The guard absorbs a second release, such as sliding off, back on and lifting. recording_ is
// cleared before the delegate is told, so a call back into this method from bottomViewPauseVideo
// returns at once. With recordOnePart, the finish follows the pause directly.
void MivoraRecordBottomView::endRecord() {
    if (!recording_) return;
    startTime_ = 0;
    updateRecordTypeToEndRecord();
    if (auto d = delegate()) d->bottomViewPauseVideo();
    progressView_->setShowBlink(true);
    deleteButton_->setEnabled(true);
    if (MivoraIConfig::config()->recordOnePart()) {
        if (auto d = delegate()) d->bottomViewFinishVideo();
    }
}

void MivoraRecordBottomView::deleteLastProgress() { progressView_->setVideoCount(progressView_->videoCount() - 1); }

// Deleting takes two taps: with 3 parts the first marks index 2, the second lowers the count to 2
// and then tells the delegate. At 0 parts the delete button is hidden and the library button
// returns, unless the configuration hides it.
void MivoraRecordBottomView::deleteTapped() {
    deleteButton_->setSelected(!deleteButton_->isSelected());
    if (deleteButton_->isSelected()) {
        progressView_->setSelectedIndex(progressView_->videoCount() - 1);
        return;
    }
    deleteLastProgress();
    if (auto d = delegate()) d->bottomViewDeleteFinished();
    if (progressView_->videoCount() == 0) {
        if (!MivoraIConfig::config()->hiddenImportButton()) photoLibraryButton_->setHidden(false);
        deleteButton_->setHidden(true);
    }
}

void MivoraRecordBottomView::dumpFields(platform::ui::DumpFields& out) const {
    View::dumpFields(out);
    out.boolean("recording", recording_);
}

}  // namespace mivora::ui
