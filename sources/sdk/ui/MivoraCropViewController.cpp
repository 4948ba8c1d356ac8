/*
 * Runs a screen that previews a video or a photo, lets the user pan it or switch between cut and
 * fill, and then crops it. Loading sets the media and output ratios, each layout pass fits the
 * preview from them, and the scroll offset later yields the rectangle to cut from the source. A
 * video plays in a loop and is cropped by a task that reports through callbacks, where isCancel_
 * and hasError_ decide whether a completion counts; a photo is cropped in one direct call. Both
 * roads end by handing the shared cutInfo_ to the delegate.
 */
#include "sdk/ui/MivoraCropViewController.h"

#include <mivora/MivoraIConfig.h>
#include <mivora/MivoraImage.h>
#include <mivora/MivoraImageCrop.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "common/Log.h"
#include "platform/asset/Asset.h"
#include "platform/asset/Player.h"
#include "platform/media/PictureDecoder.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/photos/Photos.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Screen.h"

using platform::asset::Player;
using platform::asset::PlayerItem;
using platform::asset::PlayerItemStatus;
using platform::asset::PlayerLayer;
using platform::ui::Color;
using platform::ui::Rect;

namespace {

// Less time than this between a cut's start and its end does not play in a loop (the cut's times
// are whole milliseconds).
constexpr double kShortestLoop = 0.0005;

double secondsSince1970() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A ratio of two sides; a zero, negative or non-finite side counts as square, so no frame of the
// screen becomes infinite or NaN.
double ratioOf(double w, double h) {
    const double r = w / h;
    // 0 / 0 gives NaN and 16 / 0 infinity, which isfinite() catches; 0 / 16 gives 0, which the
    // second test catches, since the callers later divide by the result.
    return std::isfinite(r) && r > 0 ? r : 1.0;
}

Color colourOf(const std::optional<MivoraColor>& c, Color fallback) {
    return c ? Color{c->red, c->green, c->blue, c->alpha} : fallback;
}

}  // namespace

// KVOHasRemoved_ is true once the ready handler or destoryAVPlayer() has taken the status observer
// off, so it is not removed a second time here. The time observer is tied to its player and has to
// come off while that player still exists.
MivoraCropViewController::~MivoraCropViewController() {
    removeNotifications();
    if (avPlayer_ && timeObserver_) avPlayer_->removeTimeObserver(*timeObserver_);
    if (playerItem_ && !KVOHasRemoved_) playerItem_->removeStatusObserver(statusObservation_);
    if (cutPanel_) cutPanel_->setDelegate({});
}

// ---- view controller ----

void MivoraCropViewController::viewDidLoad() {
    // The set-up below reads the job throughout, so an empty one stands in when none was given.
    if (!cutInfo_) cutInfo_ = MivoraMediaConfig::create();
    view()->setBackgroundColor(colourOf(MivoraIConfig::config()->backgroundColor(), Color{0, 0, 0, 1}));
    setupSubViews();
    if (isPhoto()) {
        setupStillImageLayer();
        // Has to follow setupStillImageLayer(), which fills originalMediaSize_ from the photo.
        setRatios();
        return;
    }
    avAsset_ = cutInfo_->sourcePath();
    if (const auto info = platform::asset::probe(avAsset_); info && !info->videoTracks.empty()) {
        const auto& t = info->videoTracks.front();
        // A track shown with a quarter turn has its sides swapped: 1920 by 1080 becomes 1080 by
        // 1920, so the ratio is 0.5625 and not 1.78.
        originalMediaSize_ = t.quarterTurn() ? MivoraSize{double(t.naturalHeight), double(t.naturalWidth)}
                                             : MivoraSize{double(t.naturalWidth), double(t.naturalHeight)};
    }
    setRatios();
    setAVPlayer();
    addNotification();
    thumbnailView_->setAvAsset(avAsset_);
}

// Both ratios are width over height. The fitting code divides by them, so this must run before the
// first fit.
void MivoraCropViewController::setRatios() {
    destRatio_ = ratioOf(cutInfo_->outputSize().width, cutInfo_->outputSize().height);
    orgVideoRatio_ = ratioOf(originalMediaSize_.width, originalMediaSize_.height);
}

void MivoraCropViewController::setupSubViews() {
    const Rect screen = platform::ui::mainScreenBounds();
    const double W = screen.size.width, H = screen.size.height;
    const double inset = H == 812 ? 43 : 0;
    // The controller must already be owned by a shared_ptr here, since the subviews get weak
    // pointers to it as their delegate.
    const auto self = std::static_pointer_cast<MivoraCropViewController>(shared_from_this());

    // The height is provisional: cropViewFitRect() replaces it with the one that follows from the
    // output ratio.
    previewScrollView_ = std::make_shared<platform::ui::ScrollView>(Rect{{0, 44}, {W, H * 426 / 568}});
    previewScrollView_->setBounces(false);
    previewScrollView_->setBackgroundColor(colourOf(cutInfo_->backgroundColor(), Color{0, 0, 0, 1}));
    previewScrollView_->setDelegate(std::weak_ptr<platform::ui::ScrollViewDelegate>(self));
    tap_ = platform::ui::TapGestureRecognizer::create();
    // The controller holds tap_, so an action with a strong pointer back to it would keep the two
    // alive together.
    std::weak_ptr<MivoraCropViewController> weak = self;
    tap_->addAction([weak](platform::ui::GestureRecognizer&) {
        if (auto s = weak.lock()) s->previewTapGesture();
    });
    previewScrollView_->addGestureRecognizer(tap_);
    view()->addSubview(previewScrollView_);

    if (!isPhoto()) {
        // The strip ends where the bar begins. On a 320 by 568 screen it is 320 / 8 + 12 = 52 high
        // and starts at 568 - 40 - 52 = 476, and the bar starts at 528. The inset raises both by
        // the same amount.
        thumbnailView_ = MivoraCropThumbnailView::create({{0, H - 40 - W / 8 - 12 - inset}, {W, W / 8 + 12}}, cutInfo_);
        thumbnailView_->setDelegate(std::weak_ptr<MivoraCutThumbnailViewDelegate>(self));
        view()->addSubview(thumbnailView_);
    }
    bottomView_ = MivoraCropViewBottomView::create({{0, H - 40 - inset}, {W, 40}});
    bottomView_->setDelegate(std::weak_ptr<MivoraCropViewBottomViewDelegate>(self));
    view()->addSubview(bottomView_);
    // A photo is cropped in one call with no progress to show, so progressView_ stays null for it,
    // as does thumbnailView_; the code shared by both kinds tests them before use.
    if (!isPhoto()) {
        progressView_ = std::make_shared<MivoraCycleProgressView>(Rect{{0, 0}, {32, 32}});
        progressView_->setCenter(view()->center());
        progressView_->setBackgroundColor(Color{0, 0, 0, 0});
        progressView_->setProgressColor({230 / 255.0, 60 / 255.0, 91 / 255.0, 1});
        progressView_->setProgressBackgroundColor({160 / 255.0, 168 / 255.0, 183 / 255.0, 1});
        view()->addSubview(progressView_);
    }
}

// Gives the pixels needed to cover the preview in cut mode: the layer's size in points times the
// screen scale, rounded up. On a screen 320 points wide at scale 2, a 4000 by 3000 photo with a
// square output takes 426.67 by 320 points, so 854 by 640 pixels.
MivoraSize MivoraCropViewController::stillImagePixelSize(const MivoraMediaConfig& job, MivoraSize mediaSize) {
    const double W = platform::ui::mainScreenBounds().size.width, scale = platform::ui::mainScreenScale();
    const double dest = ratioOf(job.outputSize().width, job.outputSize().height);
    const double org = ratioOf(mediaSize.width, mediaSize.height);
    // As fitModeCut lays the layer out; fill mode shows it smaller.
    const double previewHeight = W / dest;
    const MivoraSize points = org > dest ? MivoraSize{org * previewHeight, previewHeight} : MivoraSize{W, W / org};
    return {std::ceil(points.width * scale), std::ceil(points.height * scale)};
}

void MivoraCropViewController::setupStillImageLayer() {
    // Added before the file is read, so after a failed read the fit methods still have a layer to
    // place, only without contents.
    stillImageLayer_ = platform::ui::Layer::create();
    previewScrollView_->layer()->addSublayer(stillImageLayer_);
    // The picture at the size the screen shows it: a preview that stands for the file, which the
    // photo render reads again at the size of its output. The picker's preview of the same file
    // serves when it is large enough.
    std::string why;
    const auto asset = platform::photos::ImageAsset::withPath(cutInfo_->phAsset(), &why);
    if (!asset) {
        WK_LOG("crop screen: the photo %s cannot be read: %s", cutInfo_->phAsset().c_str(), why.c_str());
        return;
    }
    originalMediaSize_ = {double(asset->pixelWidth), double(asset->pixelHeight)};
    const MivoraSize shown = stillImagePixelSize(*cutInfo_, originalMediaSize_);
    const auto& picked = cutInfo_->phImage();
    const auto pickedSource = platform::photos::previewSourceOf(picked);
    // The picked preview is reused when it comes from the same path with the same pixel size and
    // is large enough. The limit is the smaller of the shown size and the file's own, so a small
    // photo is not asked for more than it has, and the + 1 forgives one pixel of rounding: with
    // 854 needed, a width of 853 passes and 852 does not.
    if (pickedSource && pickedSource->path == asset->path && pickedSource->pixelWidth == asset->pixelWidth &&
        pickedSource->pixelHeight == asset->pixelHeight &&
        picked->pixelWidth() + 1 >= std::min(shown.width, originalMediaSize_.width) &&
        picked->pixelHeight() + 1 >= std::min(shown.height, originalMediaSize_.height)) {
        stillImage_ = picked;
    } else {
        stillImage_ = platform::photos::requestPreviewImage(*asset, int(shown.width), int(shown.height),
                                                            platform::media::kPreviewThumbnailReach);
    }
    if (!stillImage_) {
        WK_LOG("crop screen: the photo %s cannot be read", cutInfo_->phAsset().c_str());
        return;
    }
    stillImageLayer_->setContents(stillImage_);
}

void MivoraCropViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    if (auto* nav = navigationController()) {
        // A swipe back would pop the screen without onClickBackButton(), which is what cancels a
        // running crop; viewWillDisappear() only pauses the player.
        if (const auto& pop = nav->interactivePopGestureRecognizer()) pop->setEnabled(false);
    }
}

void MivoraCropViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    pauseVideo();
}

void MivoraCropViewController::viewDidLayoutSubviews() { cropViewFitRect(); }

// ---- fitting ----

std::shared_ptr<platform::ui::Layer> MivoraCropViewController::mediaLayer() const {
    // Null for a video while there is no player layer, that is before setAVPlayer() and after
    // destoryAVPlayer(), so callers test the result.
    if (isPhoto()) return stillImageLayer_;
    return avPlayerLayer_ ? avPlayerLayer_->layer() : nullptr;
}

// Makes the preview as high as the output ratio asks at full screen width, then places the media
// by mode: 0 fills, other values cut. For a 9:16 output on a screen 320 wide the height is 320 /
// 0.5625 = 568.9. It does nothing until setupSubViews() has made the scroll view.
void MivoraCropViewController::cropViewFitRect() {
    if (!previewScrollView_) return;
    const Rect screen = platform::ui::mainScreenBounds();
    const double W = screen.size.width, H = screen.size.height;
    previewHeight_ = W / destRatio_;
    Rect f = previewScrollView_->frame();
    f.size.height = previewHeight_;
    // The exact comparison works because 9/16 has an exact binary form: 720 / 1280 and 1080 / 1920
    // both match, while 544 / 960 gives 0.5667 and keeps the origin from setupSubViews().
    if (destRatio_ == 0.5625) f.origin.y = H == 812 ? 44 : 0;
    previewScrollView_->setFrame(f);
    previewScrollView_->setContentInset({});
    if (cutInfo_->cutMode() != 0) {
        bottomView_->ratioButton()->setImage(MivoraImage::imageNamed("cut_ratio"));
        fitModeCut();
    } else {
        bottomView_->ratioButton()->setImage(MivoraImage::imageNamed("normal"));
        fitModeFill();
    }
}

// Scales the media to cover the preview, so that it can be panned along one axis only, and centres
// it. A 16:9 video in a 320 square preview is 568.9 wide and starts at offset (568.9 - 320) / 2 =
// 124.4. As each call centres again, a new fit drops the user's pan.
void MivoraCropViewController::fitModeCut() {
    const double W = platform::ui::mainScreenBounds().size.width;
    const auto layer = mediaLayer();
    if (orgVideoRatio_ > destRatio_) {
        const double cw = orgVideoRatio_ * previewHeight_;
        previewScrollView_->setContentSize({cw, previewHeight_});
        if (layer) layer->setFrame({{0, 0}, {cw, previewHeight_}});
        previewScrollView_->setContentOffset({(cw - W) / 2, 0});
    } else {
        const double ch = W / orgVideoRatio_;
        previewScrollView_->setContentSize({W, ch});
        if (layer) layer->setFrame({{0, 0}, {W, ch}});
        previewScrollView_->setContentOffset({0, (ch - previewHeight_) / 2});
    }
    // Kept here as well as after a drag, because a crop started without any drag takes its
    // rectangle from this value.
    preViewOffset_ = previewScrollView_->contentOffset();
}

void MivoraCropViewController::fitModeFill() {
    const double W = platform::ui::mainScreenBounds().size.width;
    // With no content size there is nothing to pan. preViewOffset_ keeps its old value, which does
    // no harm as the crop reads it in mode 1 only.
    previewScrollView_->setContentSize({0, 0});
    const Rect B = previewScrollView_->bounds();
    const auto layer = mediaLayer();
    if (!layer) return;
    if (!isPhoto()) {
        layer->setFrame(B);
    } else if (orgVideoRatio_ > destRatio_) {
        // A wider photo takes the full width and is centred in height: at 4:3 in a 320 square it
        // is 240 high and starts at y = 40. The other branch does the same with the sides
        // exchanged.
        layer->setFrame({{0, (B.size.height - W / orgVideoRatio_) / 2}, {W, W / orgVideoRatio_}});
    } else {
        layer->setFrame({{(B.size.width - B.size.height * orgVideoRatio_) / 2, 0}, {orgVideoRatio_ * B.size.height, B.size.height}});
    }
}

// ---- player ----

void MivoraCropViewController::setAVPlayer() {
    // Makes the item, player and layer with their observers, at load and again after a failed
    // crop. In the second case destoryAVPlayer() has to run first, or the old layer and observers
    // would remain beside the new ones.
    playerItem_ = PlayerItem::create(avAsset_);
    KVOHasRemoved_ = false;
    std::weak_ptr<MivoraCropViewController> weak =
        std::static_pointer_cast<MivoraCropViewController>(shared_from_this());
    statusObservation_ = playerItem_->addStatusObserver([weak](PlayerItemStatus) {
        if (auto self = weak.lock()) self->playerItemStatusChanged();
    });
    avPlayer_ = std::make_shared<Player>(playerItem_);
    avPlayerLayer_ = PlayerLayer::create(avPlayer_);
    previewScrollView_->layer()->addSublayer(avPlayerLayer_->layer());
    // The end notice comes from the current item only.
    platform::ui::NotificationCenter::defaultCenter().removeObserver(endObservation_);
    endObservation_ = platform::ui::NotificationCenter::defaultCenter().addObserver(
        weak_from_this(), platform::asset::kPlayerItemDidPlayToEndTime, playerItem_.get(),
        [weak](const platform::ui::Notification&) {
            if (auto self = weak.lock()) self->playerItemDidReachEnd();
        });
}

// Undoes both setAVPlayer() and the time observer from playVideo(). playerItem_ stays until the
// next setAVPlayer() replaces it; it is the null avPlayer_ that turns seek(), playVideo() and
// pauseVideo() into no-ops meanwhile.
void MivoraCropViewController::destoryAVPlayer() {
    if (!avPlayer_) return;
    // The old layer and time observation go with the player.
    if (timeObserver_) avPlayer_->removeTimeObserver(*timeObserver_);
    timeObserver_.reset();
    avPlayer_->pause();
    if (avPlayerLayer_) avPlayerLayer_->layer()->removeFromSuperlayer();
    if (playerItem_ && !KVOHasRemoved_) playerItem_->removeStatusObserver(statusObservation_);
    KVOHasRemoved_ = true;
    platform::ui::NotificationCenter::defaultCenter().removeObserver(endObservation_);
    endObservation_ = 0;
    avPlayer_.reset();
    avPlayerLayer_.reset();
}

void MivoraCropViewController::playerItemStatusChanged() {
    if (!playerItem_) return;
    const auto status = playerItem_->status();
    // The status observer stays registered on this path and KVOHasRemoved_ stays false, so the
    // destructor or destoryAVPlayer() still removes it.
    if (status == PlayerItemStatus::kFailed) {
        WK_LOG("系统播放器无法播放视频=== %s", "_playerItem.status");
        return;
    }
    if (status != PlayerItemStatus::kReadyToPlay) return;
    cutInfo_->setSourceDuration(playerItem_->duration());
    // An end time of 0 means that no cut was chosen yet, so the whole source is taken. When the
    // player is rebuilt after a failed crop the end is already set, and the user's cut is kept.
    if (cutInfo_->endTime() == 0) {
        cutInfo_->setStartTime(0);
        cutInfo_->setEndTime(cutInfo_->sourceDuration());
    }
    // Makes playVideo() seek to the cut's start before it plays.
    playerStatus_ = kRewound;
    playVideo();
    // Comes after the duration and times are stored, since the strip was created with this same
    // job.
    thumbnailView_->loadThumbnailData();
    // One ready notice per item is enough; a second would rewind the preview and load the
    // thumbnails again.
    playerItem_->removeStatusObserver(statusObservation_);
    KVOHasRemoved_ = true;
}

void MivoraCropViewController::seek(double seconds) {
    // Times in whole milliseconds, as the player is asked for them.
    if (avPlayer_) avPlayer_->seekToTime(std::trunc(seconds * 1000) / 1000);
}

// Starts from the cut's start when the state is kRewound, and otherwise goes on from where the
// player stands.
void MivoraCropViewController::playVideo() {
    if (!avPlayer_) return;
    if (playerStatus_ == kRewound) seek(cutInfo_->startTime());
    avPlayer_->play();
    playerStatus_ = kPlaying;
    // A drag of the cut bar stops the player but leaves this observer in place, so without the
    // test a second one would be added and the handle of the first lost.
    if (!timeObserver_) {
        std::weak_ptr<MivoraCropViewController> weak =
            std::static_pointer_cast<MivoraCropViewController>(shared_from_this());
        timeObserver_ = avPlayer_->addPeriodicTimeObserver(0.1, [weak](double t) {
            auto self = weak.lock();
            if (!self || !self->thumbnailView_) return;
            const double d = self->cutInfo_->sourceDuration();
            // The strip takes a share of the whole source, not of the cut: 3 seconds into a 12
            // second video is 0.25. The test avoids dividing by a duration that is still 0.
            if (d != 0) self->thumbnailView_->updateProgressViewWithProgress(t / d);
        });
    }
}

// Acts in kPlaying only. A kRewound state therefore survives the call, and the next play still
// begins at the cut's start.
void MivoraCropViewController::pauseVideo() {
    if (playerStatus_ != kPlaying || !avPlayer_) return;
    playerStatus_ = kPaused;
    avPlayer_->pause();
    if (timeObserver_) avPlayer_->removeTimeObserver(*timeObserver_);
    timeObserver_.reset();
}

void MivoraCropViewController::previewTapGesture() {
    if (playerStatus_ == kPlaying) pauseVideo();
    else playVideo();
}

// Shows the frame under the cut bar while it is dragged. Before the item is ready there is nothing
// to seek in, so the move is ignored.
void MivoraCropViewController::cutBarDidMovedToTime(double seconds) {
    if (!playerItem_ || playerItem_->status() != PlayerItemStatus::kReadyToPlay) return;
    seek(seconds);
    if (playerStatus_ == kPlaying) {
        avPlayer_->pause();
        // kRewound, not kPaused, records that the preview was playing: cutBarTouchesDidEnd()
        // restarts it in that state alone, so a preview the user had paused stays paused after the
        // drag.
        playerStatus_ = kRewound;
    }
}

void MivoraCropViewController::cutBarTouchesDidEnd() {
    // Moves the point where the player stops to the new end of the cut, so that the loop in
    // playerItemDidReachEnd() turns there.
    if (playerItem_) playerItem_->setForwardPlaybackEndTime(std::trunc(cutInfo_->endTime() * 1000) / 1000);
    if (playerStatus_ == kRewound) playVideo();
}

void MivoraCropViewController::playerItemDidReachEnd() {
    if (!avPlayer_) return;
    avPlayer_->pause();
    playerItem_->seekToTime(std::trunc(cutInfo_->startTime() * 1000) / 1000);
    // A cut with no time between its start and where the player stops (shorter than the
    // millisecond its times are given in, or starting at or past the source's end) would be back
    // here at once, for ever, without any time passing: it stands paused at its start instead,
    // and a tap plays it (to its end at once) again.
    if (avPlayer_->endTime() - avPlayer_->currentTime() < kShortestLoop) {
        playerStatus_ = kPaused;
        if (timeObserver_) avPlayer_->removeTimeObserver(*timeObserver_);
        timeObserver_.reset();
        return;
    }
    avPlayer_->play();
    playerStatus_ = kPlaying;
}

void MivoraCropViewController::addNotification() {
    std::weak_ptr<MivoraCropViewController> weak =
        std::static_pointer_cast<MivoraCropViewController>(shared_from_this());
    auto& centre = platform::ui::NotificationCenter::defaultCenter();
    resignObservation_ = centre.addObserver(weak_from_this(), platform::ui::kWillResignActive, nullptr,
                                            [weak](const platform::ui::Notification&) {
                                                auto self = weak.lock();
                                                if (!self) return;
                                                // Losing the active state cancels a running crop and
                                                // gives the controls back, so after returning the
                                                // user has to press the check button again.
                                                self->didStopCut();
                                                self->pauseVideo();
                                            });
    foregroundObservation_ = centre.addObserver(weak_from_this(), platform::ui::kWillEnterForeground, nullptr,
                                                [weak](const platform::ui::Notification&) {
                                                    // Goes on from where pauseVideo() left the player,
                                                    // also when the user had paused it before leaving.
                                                    if (auto self = weak.lock()) self->playVideo();
                                                });
}

void MivoraCropViewController::removeNotifications() {
    auto& centre = platform::ui::NotificationCenter::defaultCenter();
    centre.removeObserver(resignObservation_);
    centre.removeObserver(foregroundObservation_);
    centre.removeObserver(endObservation_);
    resignObservation_ = foregroundObservation_ = endObservation_ = 0;
}

// ---- preview scroll view ----

void MivoraCropViewController::scrollViewDidEndDragging(platform::ui::ScrollView& scrollView, bool willDecelerate) {
    // If the content is still going to glide, this offset is provisional, and
    // scrollViewDidEndDecelerating() stores the final one.
    preViewOffset_ = scrollView.contentOffset();
    // A start deferred during the drag runs now when no deceleration will end it.
    if (!willDecelerate && shouldStartCut_) {
        didStartClip();
        shouldStartCut_ = false;
    }
}

void MivoraCropViewController::scrollViewDidEndDecelerating(platform::ui::ScrollView& scrollView) {
    preViewOffset_ = scrollView.contentOffset();
    // The waiting start runs once the content has come to rest and the offset above is saved, as
    // the crop rectangle is worked out from that offset.
    if (shouldStartCut_) {
        didStartClip();
        shouldStartCut_ = false;
    }
}

// ---- bottom bar ----

void MivoraCropViewController::onClickBackButton() {
    pauseVideo();
    // The crop is stopped before the screen is popped, so a completion that still arrives is
    // dropped by isCancel_ and not passed on as a result.
    didStopCut();
    if (auto* nav = navigationController()) nav->popViewController(true);
}

void MivoraCropViewController::onClickRatioButton() {
    // Any mode other than 0 turns into 0. The fit that follows also changes the button's image
    // and, when going to cut, centres the media again.
    cutInfo_->setCutMode(cutInfo_->cutMode() == 0 ? 1 : 0);
    cropViewFitRect();
}

void MivoraCropViewController::onClickCropButton() {
    if (isPhoto()) photoCrop();
    else didStartClip();
}

// ---- the crop road ----

MivoraRect MivoraCropViewController::configureReservationRect() const {
    // Turns the pan offset into a rectangle in source pixels: the offset's share of the content is
    // the same share of the source. For a 1920 by 1080 video, a square output and a preview 320
    // wide, the centred offset 124.4 of 568.9 gives x = 420 and a size of 1080 by 1080, leaving
    // 420 pixels on the right as well.
    const MivoraSize content = previewScrollView_ ? previewScrollView_->contentSize() : MivoraSize{0, 0};
    const MivoraSize o = originalMediaSize_;
    MivoraRect r{};
    if (orgVideoRatio_ > destRatio_) {
        r.origin.x = preViewOffset_.x == 0 || content.width == 0 || o.width == 0
                         ? 0
                         : preViewOffset_.x / content.width * o.width;
        // The content is just as high as the preview in this case and fitModeCut() sets y to 0, so
        // there is no vertical pan to convert.
        r.origin.y = preViewOffset_.y;
        r.size = {destRatio_ * o.height, o.height};
    } else {
        r.origin.x = 0;
        r.origin.y = preViewOffset_.y == 0 || content.height == 0 || o.height == 0
                         ? 0
                         : preViewOffset_.y / content.height * o.height;
        r.size = {o.width, o.width / destRatio_};
    }
    if (r.origin.y == 0) r.origin.y = 0;  // no negative zero
    return r;
}

MivoraRect MivoraCropViewController::evenRect(MivoraRect rect) {
    auto even = [](double v) {
        if (!std::isfinite(v)) return 0.0;
        const auto n = static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
        return double(n - n % 2);
    };
    return {{even(rect.origin.x), even(rect.origin.y)}, {even(rect.size.width), even(rect.size.height)}};
}

void MivoraCropViewController::didStartClip() {
    pauseVideo();
    if (thumbnailView_) thumbnailView_->setUserInteractionEnabled(false);
    // The offset is still changing under the finger, so the start is put off; the scroll callbacks
    // call this method again when the content rests.
    if (previewScrollView_ && previewScrollView_->isDragging()) {
        shouldStartCut_ = true;
        return;
    }
    // No task is made in this case: the delegate gets the job with its times and mode as they
    // stand.
    if (fakeCrop_) {
        if (auto d = delegate_.lock()) d->cropViewControllerFinish(cutInfo_, *this);
        return;
    }
    // A second start replaces the first task: dropping it stops it, and it reports nothing more.
    if (cutPanel_) {
        // The delegate is taken away before cancel(), so no callback from the old task can change
        // isCancel_ or hasError_ for the new one.
        cutPanel_->setDelegate({});
        cutPanel_->cancel();
        cutPanel_.reset();
    }
    cutPanel_ = MivoraCrop::create();
    cutPanel_->setDelegate(std::weak_ptr<MivoraCropDelegate>(
        std::static_pointer_cast<MivoraCropViewController>(shared_from_this())));
    MivoraCrop& task = *cutPanel_;
    task.setInputPath(cutInfo_->sourcePath());
    task.setOutputPath(cutInfo_->outputPath());
    task.setOutputSize(cutInfo_->outputSize());
    task.setFps(cutInfo_->fps());
    task.setGop(cutInfo_->gop());
    task.setBitrate(cutInfo_->bitrate());
    task.setVideoQuality(cutInfo_->videoQuality());
    if (cutInfo_->cutMode() == 1) task.setRect(evenRect(configureReservationRect()));
    task.setCropMode(cutInfo_->cutMode());
    task.setStartTime(static_cast<float>(cutInfo_->startTime()));
    task.setEndTime(static_cast<float>(cutInfo_->endTime()));
    task.setFadeDuration(0);
    task.setGop(cutInfo_->gop());
    task.setFps(cutInfo_->fps());
    task.setVideoQuality(cutInfo_->videoQuality());
    task.setEncodeMode(static_cast<int32_t>(cutInfo_->encodeMode()));
    task.setFillBackgroundColor(cutInfo_->backgroundColor());
    task.setUseHW(cutInfo_->gpuCrop());
    WK_LOG("TestLog, %s:%f", "log_crop_start_time", secondsSince1970());
    const int32_t rv = task.startCrop();
    // didStopCut() sets isCancel_ even when no crop is running, for instance when the app loses
    // the active state. Left set, it would hide this run's progress and swallow its completion.
    isCancel_ = false;
    hasError_ = false;
    if (rv != 0) {
        // Refused before it ran (no callback follows): said as an error, and the controls return.
        WK_LOG("~~~~~~~crop error:%d", rv);
        cutPanel_->setDelegate({});
        cutPanel_.reset();
        showError(rv);
        enableControls();
        if (progressView_) progressView_->setProgress(0);
    }
}

void MivoraCropViewController::photoCrop() {
    auto cropper = MivoraImageCrop::create();
    MivoraImageCrop& crop = *cropper;
    crop.setOriginImage(stillImage_);
    crop.setCropMode(cutInfo_->cutMode());
    crop.setOutputSize(cutInfo_->outputSize());
    crop.setFillBackgroundColor(cutInfo_->backgroundColor());
    // The rectangle is in pixels of the file, since originalMediaSize_ comes from the asset, and
    // not in pixels of the preview image held in stillImage_.
    if (cutInfo_->cutMode() == 1) crop.setCropRect(configureReservationRect());
    // The result takes the place of the picked preview in the job, and that is where the delegate
    // finds it.
    cutInfo_->setPhImage(crop.generateImage());
    if (auto d = delegate_.lock()) d->cropViewControllerFinish(cutInfo_, *this);
}

// Returns the screen to its idle state at once, without waiting for the task. The task keeps its
// delegate, so it may still report; isCancel_ tells the callbacks to ignore that.
void MivoraCropViewController::didStopCut() {
    if (progressView_) progressView_->setProgress(0);
    enableControls();
    if (cutPanel_) cutPanel_->cancel();
    isCancel_ = true;
}

// Undoes the locks set by the bar's cropButtonAction() and by didStartClip(). Each road that ends
// a video crop without a result has to come through here, or the check button stays dead.
void MivoraCropViewController::enableControls() {
    if (thumbnailView_) thumbnailView_->setUserInteractionEnabled(true);
    if (bottomView_) {
        bottomView_->cropButton()->setUserInteractionEnabled(true);
        bottomView_->ratioButton()->setUserInteractionEnabled(true);
    }
}

void MivoraCropViewController::showError(int32_t code) {
    char message[64];
    // In UTF-8 the text takes 11 bytes and an int32_t at most 11 more, as in -2147483648, so with
    // the terminator 23 of the 64 bytes are used at most.
    std::snprintf(message, sizeof message, "错误码: %d", code);
    platform::ui::Alert::create("裁剪失败", message, {"知道了"})->show();
}

// ---- crop task ----

void MivoraCropViewController::cropTaskOnProgress(float progress) {
    WK_LOG("~~~~~progress:%f", double(progress));
    // Progress that arrives after a stop would move the ring that didStopCut() has just put back
    // to 0.
    if (!isCancel_ && progressView_) progressView_->setProgress(progress);
}

void MivoraCropViewController::cropOnError(int32_t code) {
    WK_LOG("~~~~~~~crop error:%d", code);
    if (isCancel_) {
        // After a stop: only the log line; the screen already gave its controls back.
        isCancel_ = false;
        return;
    }
    // Makes cropTaskOnComplete() drop a completion that follows the error, so a failed crop is not
    // handed over as finished.
    hasError_ = true;
    showError(code);
    enableControls();
    if (progressView_) progressView_->setProgress(0);
    // The new layer takes the old one's place; the preview is not fitted again, so the window
    // the user panned to stays for the next try.
    const std::optional<Rect> frame = avPlayerLayer_ ? std::optional(avPlayerLayer_->layer()->frame()) : std::nullopt;
    destoryAVPlayer();
    // Once the new item is ready, playerItemStatusChanged() plays it from the start of the cut
    // that the job still holds.
    setAVPlayer();
    if (frame && avPlayerLayer_) avPlayerLayer_->layer()->setFrame(*frame);
}

void MivoraCropViewController::cropTaskOnComplete() {
    WK_LOG("TestLog, %s:%f", "log_crop_complete_time", secondsSince1970());
    if (progressView_) progressView_->setProgress(0);
    // Each flag swallows one completion and is then cleared. The delegate is told only when
    // neither a stop nor an error came before.
    if (isCancel_) {
        isCancel_ = false;
        return;
    }
    if (hasError_) {
        hasError_ = false;
        return;
    }
    if (auto d = delegate_.lock()) d->cropViewControllerFinish(cutInfo_, *this);
}

// Nothing to reset here: didStopCut() had already given the controls back when it asked for the
// cancel.
void MivoraCropViewController::cropTaskOnCancel() { WK_LOG("%s", "cancel"); }
