// The packaged recording screen: the camera preview of a MivoraIRecorder with the top bar, the
// bottom bar (record button and segmented progress bar), a tap-to-focus square with its exposure
// slider, a recorded-time label and, when the configuration lists filters, swipe-to-switch
// filters. It records a video in segments between the job's minimum and maximum length and hands
// the finished file to its delegate.
//
// Layout follows the main screen (W x H points; T = 44 on a screen 812 points high, else 0) and
// the job's output size (updateUIWithVideoSize). Gestures on the preview: a tap focuses there and
// shows the focus square; a vertical drag while the square shows moves the exposure (up raises
// it); a two-finger pinch sets the zoom factor to the pinch's velocity. Device motion (the motion
// stand-in, once a second on its own queue) sets the rotation each new segment is stored with.
//
// Failures, and what the screen does about them:
// - no job, or an output size that is not finite and positive, when the view loads: no recorder;
//   the bars show, the error is logged, back still reaches the delegate;
// - camera or microphone permission refused: one alert per appearance ("打开相机失败", the
//   message, "OK"); a start the recorder refuses is rolled back in the bars;
// - a start the recorder refuses: the bar's new segment is dropped, the record button and the
//   top bar return;
// - a press of record while the last segment still completes (the recorder refuses starts until
//   it has): the press is kept and shown, and its segment starts once the last one has completed;
//   let go (or tapped again) before then, it is dropped from the bar and nothing is recorded;
// - a recording task another process holds (another instance of the application recording
//   there): its files are left whole, nothing is recorded, and each press of record shows an
//   alert ("打开相机失败") naming that process;
// - a segment that cannot be written: at its start (a read-only task folder, a full disk) the
//   start is rolled back; mid-run (the recorder's "MediaRecorder" error: a full disk, its file
//   gone) the segment ends without a clip and the bars stop recording and drop it; either way an
//   alert ("打开相机失败") names the folder or file and the reason, when it happens;
// - a recorder error (a failed finish, an audio error from any thread): handled on the main
//   queue, no clip is deleted, both bars are refreshed from the clip manager; after a failed
//   finish an alert ("视频合成失败") gives the reason and the preview starts again so the finish
//   can be retried;
// - leaving the foreground while recording stops the segment first (the screen observes before
//   its recorder is made), so it completes into a clip; back in the foreground the bars are
//   brought in line with the clips once the recorder is idle;
// - a delete asked while the last segment is still stopping is carried out once it completed;
// - finishing (from the finish button or the maximum duration) until its report: the progress HUD
//   covers the screen and the bottom bar takes no touch; a record, delete, finish or library
//   request meanwhile is ignored (logged), so the output holds the clips there were when the
//   finish began and is reported once. A finish asked again for the clips already reported
//   (nothing recorded or deleted since) is ignored too, until the screen appears again.
//
// Threading: main thread only. Every recorder callback is posted to the main queue holding the
// screen weakly, so none reaches a screen that has gone; the motion handler runs on the motion
// queue and only writes the rotation (an atomic). Dropping the screen destroys its recorder once
// (a running segment completes into a clip; a running finish still writes its file but reports
// nothing).
#pragma once

#include <mivora/MivoraIRecorder.h>
#include <mivora/MivoraMediaConfig.h>
#include <mivora/MivoraRecordViewControllerDelegate.h>

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/motion/MotionManager.h"
#include "platform/ui/AppNotifications.h"
#include "platform/ui/Gesture.h"
#include "platform/ui/Label.h"
#include "platform/ui/ViewController.h"
#include "sdk/ui/MivoraRecoderFilterPlugin.h"
#include "sdk/ui/MivoraRecordBottomView.h"
#include "sdk/ui/MivoraRecordFocusView.h"
#include "sdk/ui/MivoraRecordNavigationView.h"

class MivoraClipManager;
class MivoraEffectFilter;

class MivoraRecordViewController : public platform::ui::ViewController,
                                   public mivora::ui::MivoraRecordBottomViewDelegate,
                                   public mivora::ui::MivoraRecordNavigationViewDelegate,
                                   public mivora::ui::MivoraRecoderFilterPluginDelegate {
public:
    MivoraRecordViewController() = default;
    ~MivoraRecordViewController() override;

    // ---- set before the view loads ----
    const std::shared_ptr<MivoraMediaConfig>& wkVideo() const { return wkVideo_; }
    void setWkVideo(std::shared_ptr<MivoraMediaConfig> job) { wkVideo_ = std::move(job); }
    std::shared_ptr<MivoraRecordViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<MivoraRecordViewControllerDelegate> d) { delegate_ = std::move(d); }
    bool isCameraBack() const { return isCameraBack_; }
    void setIsCameraBack(bool back) { isCameraBack_ = back; }
    int64_t torchMode() const { return torchMode_; }
    void setTorchMode(int64_t mode) { torchMode_ = mode; }
    bool beautifyStatus() const { return beautifyStatus_; }
    void setBeautifyStatus(bool on) { beautifyStatus_ = on; }
    int32_t beautifyValue() const { return beautifyValue_; }
    void setBeautifyValue(int32_t value) { beautifyValue_ = value; }
    /// YES: the output path is reported at finish without the recorder's finishing step.
    bool isSkipEditVC() const { return isSkipEditVC_; }
    void setIsSkipEditVC(bool skip) { isSkipEditVC_ = skip; }

    // ---- what the screen holds ----
    /// Null before the view loads, and when the job could not make one.
    const std::shared_ptr<MivoraIRecorder>& recorder() const { return recorder_; }
    const std::shared_ptr<MivoraClipManager>& clipManager() const { return clipManager_; }
    const std::shared_ptr<mivora::ui::MivoraRecordNavigationView>& navigationView() const { return navigationView_; }
    const std::shared_ptr<mivora::ui::MivoraRecordBottomView>& bottomView() const { return bottomView_; }
    const std::shared_ptr<mivora::ui::MivoraRecordFocusView>& focusView() const { return focusView_; }
    const std::shared_ptr<platform::ui::View>& previewView() const { return previewView_; }
    const std::shared_ptr<platform::ui::Label>& durationLabel() const { return durationLabel_; }
    /// Null without configured filters.
    const std::shared_ptr<mivora::ui::MivoraRecoderFilterPlugin>& filterPlugin() const { return filterPlugin_; }
    const std::shared_ptr<platform::ui::TapGestureRecognizer>& tapGesture() const { return tap_; }
    const std::shared_ptr<platform::ui::PanGestureRecognizer>& panGesture() const { return pan_; }
    const std::shared_ptr<platform::ui::PinchGestureRecognizer>& pinchGesture() const { return pinch_; }
    /// Degrees the next segment is stored with: 0, 90, 180 or 270.
    int32_t cameraRotate() const { return cameraRotate_->load(); }
    double lastPanY() const { return lastPanY_; }
    /// The screen is 320 x 480 (or 480 x 320) points (`belowiPhone4s`).
    bool isSmallScreen() const { return smallScreen_; }
    bool isSuspended() const { return suspended_; }
    /// A finish was asked and has not reported yet.
    bool isFinishing() const { return finishing_; }
    /// The screen is the top controller of its navigation controller.
    bool isOnTop() const;

    /// The rotation for a gravity sample (see the class comment).
    static int32_t rotationForGravity(double x, double y, double z);

    // ---- layout, gestures, orientation ----
    void updateUIWithVideoSize(MivoraSize size);
    void previewTapGesture(platform::ui::TapGestureRecognizer& gesture);
    void previewPanGesture(platform::ui::PanGestureRecognizer& gesture);
    void previewPinchGesture(platform::ui::PinchGestureRecognizer& gesture);
    void startMotionManager();
    void stopMotionManager();
    /// Puts "watermark.png" of the resource root on the recorder at (20, 20, 70, 50) of the
    /// output; nothing (logged) without the file or a recorder. No control of the screen calls it.
    void addWaterMark();
    /// "%02d:%02d" of the whole seconds.
    void showDuration(double seconds);

    // ---- view controller ----
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool prefersStatusBarHidden() const override { return true; }

    // ---- recorder events (on the main queue) ----
    void recorderDeviceAuthorization(int64_t status);
    void recorderVideoDuration(double seconds);
    void recorderDidStopRecording();
    void recorderDidStopWithMaxDuration();
    void recorderDidFinishRecording();
    void recoderError(const MivoraError& error);

    // ---- top bar ----
    void navigationBackButtonClick() override;
    void navigationRatioDidChangedWithValue(double ratio) override;
    void navigationBeautyDidChangedStatus(bool selected) override;
    void navigationCamerationPositionDidChanged(bool selected) override;
    int64_t navigationFlashModeDidChanged() override;

    // ---- bottom bar ----
    void bottomViewRecordVideo() override;
    void bottomViewPauseVideo() override;
    void bottomViewDeleteFinished() override;
    void bottomViewFinishVideo() override;
    void bottomViewShowLibrary() override;

    // ---- filter plugin ----
    void selectFilter(const std::shared_ptr<MivoraEffectFilter>& filter, int64_t index) override;

private:
    class RecorderEvents;

    void setupSubViews();
    void addGestures();
    void createRecorder();
    void addNotifications();
    void removeNotifications();
    void applicationWillResignActive();
    void applicationDidBecomeActive();
    void showAlert(const std::string& message);
    /// Drops the bar's segments that have no clip and shows the clip manager's total, once the
    /// recorder is idle (the clip manager is read only then).
    void syncBarsWithClips();
    void destroyRecorderOnce();
    /// Takes back the bar's segment of a start that left the recorder idle.
    void rollBackStart();
    /// Why nothing is recorded while another process holds the recording task.
    std::string heldTaskText() const;
    /// From a finish's start to its report: the bottom bar takes no touch and the progress HUD
    /// covers the screen.
    void beginFinishing();
    void endFinishing();

    std::shared_ptr<MivoraMediaConfig> wkVideo_;
    std::weak_ptr<MivoraRecordViewControllerDelegate> delegate_;
    bool isCameraBack_ = false;
    int64_t torchMode_ = 0;
    bool beautifyStatus_ = true;
    int32_t beautifyValue_ = 100;
    bool isSkipEditVC_ = false;

    std::shared_ptr<MivoraIRecorder> recorder_;
    std::shared_ptr<RecorderEvents> events_;
    std::shared_ptr<MivoraClipManager> clipManager_;
    bool recorderDestroyed_ = false;
    std::shared_ptr<mivora::ui::MivoraRecordNavigationView> navigationView_;
    std::shared_ptr<mivora::ui::MivoraRecordBottomView> bottomView_;
    std::shared_ptr<mivora::ui::MivoraRecordFocusView> focusView_;
    std::shared_ptr<platform::ui::View> previewView_;
    std::shared_ptr<platform::ui::Label> durationLabel_;
    std::shared_ptr<mivora::ui::MivoraRecoderFilterPlugin> filterPlugin_;
    std::shared_ptr<platform::ui::TapGestureRecognizer> tap_;
    std::shared_ptr<platform::ui::PanGestureRecognizer> pan_;
    std::shared_ptr<platform::ui::PinchGestureRecognizer> pinch_;
    std::unique_ptr<platform::motion::MotionManager> motionManager_;
    /// Shared with the motion handler, which may outlive a call into the screen.
    std::shared_ptr<std::atomic<int32_t>> cameraRotate_ = std::make_shared<std::atomic<int32_t>>(0);
    double lastPanY_ = 0;
    bool smallScreen_ = false;
    bool isFirstLoad_ = false;
    bool suspended_ = false;
    bool finishing_ = false;
    /// The clips of the last output reported; a finish of the same clips again is not made. Cleared
    /// when the screen appears again.
    std::optional<std::vector<std::string>> reportedClips_;
    bool alertShown_ = false;  ///< a permission alert was shown during this appearance
    int pendingDeletes_ = 0;   ///< deletes asked while the last segment was stopping
    bool startQueued_ = false; ///< a press of record kept until the last segment has completed
    /// The process that held the recording task when the screen opened (-1: one whose pid cannot
    /// be told), its task then left whole and nothing recorded; 0 when the screen has the task.
    pid_t taskHolder_ = 0;
    platform::ui::ObserverToken resignObservation_ = 0;
    platform::ui::ObserverToken activeObservation_ = 0;
};
