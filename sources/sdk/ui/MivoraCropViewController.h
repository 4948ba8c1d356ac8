// The packaged crop screen: a pannable preview of the source (a video playing in a loop over the
// kept range, or a still photo; a range with no time to play, shorter than a millisecond or
// starting at the source's end, stands paused at its start after one end instead of looping), the trim strip under it (video), the bottom bar, and a ring
// showing the crop task's progress. The check button renders a photo at once (MivoraImageCrop)
// or runs a crop task (MivoraCrop) on the video, then hands the job to the delegate.
//
// Modes: fill (cutMode 0) fits the whole picture into the output on the job's backgroundColor;
// cut (1) fills the output with a window of the picture that the user pans. Every layout pass of
// the screen's view re-fits the picture and re-centres the cut window, so the view is laid out
// only when its size changes or layout is asked for.
//
// Failures: a task that reports an error, or that refuses to start (a non-zero startCrop()),
// shows the alert "裁剪失败" / "错误码: <code>" / "知道了" and gives the strip, the check and the
// ratio buttons back; a reported error also rebuilds the player in the old one's place, keeping
// the panned window and the trimmed range for the next try. A stop (back, leaving the
// foreground) cancels the task without an alert or a delegate call. A video that cannot be
// played leaves the preview and the strip empty; its crop then ends in the refusal or error
// alert.
//
// Threading: main thread only; the task, the player and the thumbnails report on the main queue.
// Dropping the screen drops its task and player: no later callback reaches it.
#pragma once

#include <mivora/MivoraCrop.h>
#include <mivora/MivoraCropDelegate.h>
#include <mivora/MivoraCropViewControllerDelegate.h>
#include <mivora/MivoraMediaConfig.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/AppNotifications.h"
#include "platform/ui/Gesture.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"
#include "sdk/ui/MivoraCropThumbnailView.h"
#include "sdk/ui/MivoraCropViewBottomView.h"
#include "sdk/ui/MivoraCycleProgressView.h"

namespace platform::asset {
class Player;
class PlayerItem;
class PlayerLayer;
}
namespace platform::ui {
class Layer;
}

class MivoraCropViewController : public platform::ui::ViewController,
                                 public MivoraCropViewBottomViewDelegate,
                                 public MivoraCutThumbnailViewDelegate,
                                 public platform::ui::ScrollViewDelegate,
                                 public MivoraCropDelegate {
public:
    /// 0 paused, 1 playing, 2 rewound: the next play starts at startTime.
    enum PlayerStatus : int64_t { kPaused = 0, kPlaying = 1, kRewound = 2 };

    MivoraCropViewController() = default;
    ~MivoraCropViewController() override;

    const std::shared_ptr<MivoraMediaConfig>& cutInfo() const { return cutInfo_; }
    void setCutInfo(std::shared_ptr<MivoraMediaConfig> job) { cutInfo_ = std::move(job); }
    void setDelegate(std::weak_ptr<MivoraCropViewControllerDelegate> d) { delegate_ = std::move(d); }
    bool fakeCrop() const { return fakeCrop_; }
    void setFakeCrop(bool on) { fakeCrop_ = on; }

    // ---- what the screen holds (read by tests and the picker) ----
    MivoraSize originalMediaSize() const { return originalMediaSize_; }
    double destRatio() const { return destRatio_; }
    double orgVideoRatio() const { return orgVideoRatio_; }
    double previewHeight() const { return previewHeight_; }
    MivoraPoint preViewOffset() const { return preViewOffset_; }
    const std::shared_ptr<MivoraCrop>& cutPanel() const { return cutPanel_; }
    bool shouldStartCut() const { return shouldStartCut_; }
    const std::shared_ptr<platform::ui::ScrollView>& previewScrollView() const { return previewScrollView_; }
    const std::shared_ptr<MivoraCropThumbnailView>& thumbnailView() const { return thumbnailView_; }
    const std::shared_ptr<MivoraCropViewBottomView>& bottomView() const { return bottomView_; }
    const std::shared_ptr<MivoraCycleProgressView>& progressView() const { return progressView_; }
    const std::shared_ptr<platform::asset::Player>& avPlayer() const { return avPlayer_; }
    const std::shared_ptr<platform::asset::PlayerItem>& playerItem() const { return playerItem_; }
    const std::shared_ptr<platform::asset::PlayerLayer>& avPlayerLayer() const { return avPlayerLayer_; }
    const std::shared_ptr<platform::ui::Layer>& stillImageLayer() const { return stillImageLayer_; }
    const std::shared_ptr<const MivoraImage>& stillImage() const { return stillImage_; }
    int64_t playerStatus() const { return playerStatus_; }

    // ---- the crop road ----
    /// The crop rectangle in the source's pixels from the saved offset and the content size.
    MivoraRect configureReservationRect() const;
    /// Each side truncated and made even toward zero.
    static MivoraRect evenRect(MivoraRect rect);
    /// The pixels the photo of `mediaSize` pixels (upright) is shown at on this screen for `job`:
    /// the preview's layer in cut mode (the larger of the two modes) at the screen's scale.
    static MivoraSize stillImagePixelSize(const MivoraMediaConfig& job, MivoraSize mediaSize);
    void didStartClip();
    void photoCrop();
    void didStopCut();

    // ---- the preview ----
    void cropViewFitRect();
    void playVideo();
    void pauseVideo();
    void previewTapGesture();

    // ---- view controller ----
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;

    // ---- bottom bar ----
    void onClickBackButton() override;
    void onClickRatioButton() override;
    void onClickCropButton() override;

    // ---- trim strip ----
    void cutBarDidMovedToTime(double seconds) override;
    void cutBarTouchesDidEnd() override;

    // ---- preview scroll view ----
    void scrollViewDidEndDragging(platform::ui::ScrollView& scrollView, bool willDecelerate) override;
    void scrollViewDidEndDecelerating(platform::ui::ScrollView& scrollView) override;

    // ---- crop task ----
    void cropOnError(int32_t code) override;
    void cropTaskOnProgress(float progress) override;
    void cropTaskOnComplete() override;
    void cropTaskOnCancel() override;

private:
    bool isPhoto() const { return cutInfo_ && !cutInfo_->phAsset().empty(); }
    void setupSubViews();
    void setupStillImageLayer();
    void setRatios();
    void setAVPlayer();
    void destoryAVPlayer();
    void fitModeCut();
    void fitModeFill();
    void addNotification();
    void removeNotifications();
    void playerItemStatusChanged();
    void playerItemDidReachEnd();
    void showError(int32_t code);
    void enableControls();
    std::shared_ptr<platform::ui::Layer> mediaLayer() const;
    void seek(double seconds);

    std::shared_ptr<MivoraMediaConfig> cutInfo_;
    std::weak_ptr<MivoraCropViewControllerDelegate> delegate_;
    bool fakeCrop_ = false;
    MivoraSize originalMediaSize_{0, 0};
    double destRatio_ = 1;
    double orgVideoRatio_ = 1;
    double previewHeight_ = 0;
    MivoraPoint preViewOffset_{0, 0};
    std::shared_ptr<MivoraCrop> cutPanel_;
    bool shouldStartCut_ = false;
    bool isCancel_ = false;
    bool hasError_ = false;

    std::shared_ptr<platform::ui::ScrollView> previewScrollView_;
    std::shared_ptr<MivoraCropThumbnailView> thumbnailView_;
    std::shared_ptr<MivoraCropViewBottomView> bottomView_;
    std::shared_ptr<MivoraCycleProgressView> progressView_;
    std::shared_ptr<platform::ui::TapGestureRecognizer> tap_;

    std::string avAsset_;
    std::shared_ptr<platform::asset::PlayerItem> playerItem_;
    std::shared_ptr<platform::asset::Player> avPlayer_;
    std::shared_ptr<platform::asset::PlayerLayer> avPlayerLayer_;
    std::optional<uint64_t> timeObserver_;
    uint64_t statusObservation_ = 0;
    bool KVOHasRemoved_ = false;
    int64_t playerStatus_ = kPaused;
    platform::ui::ObserverToken endObservation_ = 0;
    platform::ui::ObserverToken resignObservation_ = 0;  ///< runs `applicationDidEnterBackground:`
    platform::ui::ObserverToken foregroundObservation_ = 0;

    std::shared_ptr<platform::ui::Layer> stillImageLayer_;
    std::shared_ptr<const MivoraImage> stillImage_;
};
