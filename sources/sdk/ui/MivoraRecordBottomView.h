// The recording screen's bottom bar: the record button, the delete-last-segment button, the finish
// button, the library button and, along its top edge, the segmented progress bar. It turns touches
// on the record button into start and pause requests by the configured record mode (the
// configuration's recordType, read at every touch: 0 tap or hold, 1 tap, 2 hold), runs the
// two-step deletion of the last segment and reports to its delegate.
//
// Mode 0: a press longer than 1 s records while held and pauses on release; a shorter one starts
// a segment that runs until the next touch-down. Mode 1: each touch-down starts or ends a segment.
// Mode 2: every release pauses.
//
// Threading: main thread only (a view). The delegate is held weakly.
#pragma once

#include <memory>

#include "platform/ui/Control.h"
#include "platform/ui/View.h"
#include "sdk/ui/WKProgressView.h"

namespace mivora::ui {

class MivoraRecordBottomViewDelegate {
public:
    virtual ~MivoraRecordBottomViewDelegate() = default;
    virtual void bottomViewRecordVideo() {}
    virtual void bottomViewPauseVideo() {}
    virtual void bottomViewDeleteFinished() {}
    virtual void bottomViewFinishVideo() {}
    virtual void bottomViewShowLibrary() {}
};

class MivoraRecordBottomView : public platform::ui::View {
public:
    /// Builds the bar: background, record, delete, progress bar, library and finish buttons.
    static std::shared_ptr<MivoraRecordBottomView> create(platform::ui::Rect frame);
    explicit MivoraRecordBottomView(platform::ui::Rect frame);

    void setDelegate(std::weak_ptr<MivoraRecordBottomViewDelegate> d) { delegate_ = std::move(d); }

    const std::shared_ptr<platform::ui::Button>& recordButton() const { return recordButton_; }
    const std::shared_ptr<platform::ui::Button>& deleteButton() const { return deleteButton_; }
    const std::shared_ptr<platform::ui::Button>& finishButton() const { return finishButton_; }
    const std::shared_ptr<platform::ui::Button>& photoLibraryButton() const { return photoLibraryButton_; }
    const std::shared_ptr<WKProgressView>& progressView() const { return progressView_; }

    bool recording() const { return recording_; }
    /// Clock time of the last touch-down on the record button; 0 after a segment ends.
    double startTime() const { return startTime_; }
    double height() const { return height_; }
    double minDuration() const { return minDuration_; }
    /// Also sets the progress bar's.
    void setMinDuration(double seconds);
    double maxDuration() const { return maxDuration_; }
    void setMaxDuration(double seconds);

    /// Places the buttons at half of `height` (0: the bar's own height), now.
    void updateHeight(double height);
    /// The total recorded time: progress, finish button enabled from minDuration on, delete button
    /// in place of the library button once something is recorded.
    void updateVideoDuration(double seconds);
    void updateRecordStatus();
    void updateRecordTypeToEndRecord();
    /// Delete and finish accept touches exactly when not recording.
    void changeOtherButtonType();
    /// Ends the running segment (only while recording).
    void endRecord();
    void deleteLastProgress();

    void layoutSubviews() override;
    void dumpFields(platform::ui::DumpFields& out) const override;

private:
    void build();
    void recordTouchDown();
    void recordTouchUp();
    void deleteTapped();
    void setRecordImage(const char* name);
    std::shared_ptr<MivoraRecordBottomViewDelegate> delegate() const { return delegate_.lock(); }

    std::weak_ptr<MivoraRecordBottomViewDelegate> delegate_;
    std::shared_ptr<platform::ui::View> backgroundView_;
    std::shared_ptr<platform::ui::Button> recordButton_, deleteButton_, finishButton_, photoLibraryButton_;
    std::shared_ptr<WKProgressView> progressView_;
    bool recording_ = false;
    double startTime_ = 0;
    double height_ = 0;
    double minDuration_ = 0;
    double maxDuration_ = 0;
};

}  // namespace mivora::ui
