#include "sdk/ui/MivoraRecordViewController.h"

#include <mivora/MivoraClipManager.h>
#include <mivora/MivoraEffectFilter.h>
#include <mivora/MivoraEffectImage.h>
#include <mivora/MivoraIConfig.h>
#include <mivora/MivoraPathManager.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/Log.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/file/PrivateFolder.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Screen.h"
#include "sdk/project/TaskHolder.h"
#include "sdk/ui/UiColor.h"
#include "sdk/ui/WKJHProgressHUD.h"

namespace fs = std::filesystem;
using mivora::ui::MivoraRecordBottomView;
using mivora::ui::MivoraRecordFocusView;
using mivora::ui::MivoraRecordNavigationView;
using mivora::ui::MivoraRecoderFilterPlugin;
using platform::ui::GestureRecognizer;
using platform::ui::Rect;

namespace {

/// The domain of the recorder's error for a segment whose file could not be written.
constexpr const char* kSegmentErrorDomain = "MediaRecorder";

bool usableSize(MivoraSize s) {
    return std::isfinite(s.width) && std::isfinite(s.height) && s.width > 0 && s.height > 0;
}

}  // namespace

// The recorder's delegate: posts each call to the main queue, holding the screen weakly, so no
// call touches a view off the main thread or reaches a screen that has gone.
class MivoraRecordViewController::RecorderEvents : public MivoraIRecorderDelegate {
public:
    explicit RecorderEvents(std::weak_ptr<MivoraRecordViewController> screen) : screen_(std::move(screen)) {}

    void recorderDeviceAuthorization(int64_t status) override {
        post([status](MivoraRecordViewController& s) { s.recorderDeviceAuthorization(status); });
    }
    void recorderVideoDuration(double seconds) override {
        post([seconds](MivoraRecordViewController& s) { s.recorderVideoDuration(seconds); });
    }
    void recorderDidStopRecording() override {
        post([](MivoraRecordViewController& s) { s.recorderDidStopRecording(); });
    }
    void recorderDidStopWithMaxDuration() override {
        post([](MivoraRecordViewController& s) { s.recorderDidStopWithMaxDuration(); });
    }
    void recorderDidFinishRecording() override {
        post([](MivoraRecordViewController& s) { s.recorderDidFinishRecording(); });
    }
    void recoderError(const MivoraError& error) override {
        post([error](MivoraRecordViewController& s) { s.recoderError(error); });
    }

private:
    template <typename F>
    void post(F f) {
        platform::dispatch::mainAsync([weak = screen_, f = std::move(f)] {
            if (auto s = weak.lock()) f(*s);
        });
    }
    std::weak_ptr<MivoraRecordViewController> screen_;
};

MivoraRecordViewController::~MivoraRecordViewController() {
    removeNotifications();
    stopMotionManager();
    destroyRecorderOnce();
}

bool MivoraRecordViewController::isOnTop() const {
    const auto* nav = navigationController();
    return nav && nav->topViewController() == this;
}

// ---- loading ----

void MivoraRecordViewController::viewDidLoad() {
    isFirstLoad_ = true;
    view()->setBackgroundColor(mivora::ui::uiColor(MivoraIConfig::config()->backgroundColor()));
    setupSubViews();
    // Registered before the recorder exists: on leaving the foreground the screen stops the
    // segment before the recorder's own observer looks at it.
    addNotifications();
    createRecorder();
    const auto filters = MivoraIConfig::config()->filterArray();
    if (!filters.empty()) {
        filterPlugin_ = MivoraRecoderFilterPlugin::initWithFilterArry(filters);
        filterPlugin_->setDisPlayView(previewView_);
        filterPlugin_->setDelegate(std::weak_ptr<mivora::ui::MivoraRecoderFilterPluginDelegate>(
            std::static_pointer_cast<MivoraRecordViewController>(shared_from_this())));
    }
}

void MivoraRecordViewController::createRecorder() {
    if (!wkVideo_ || !usableSize(wkVideo_->outputSize())) {
        WK_LOGE("record screen: %s, no recorder is made\n",
               wkVideo_ ? "the job's output size is not usable" : "no job was given");
        return;
    }
    const std::string recordDir = MivoraPathManager::createRecrodDir();
    const std::string defaultPath = (fs::path(recordDir) / (MivoraPathManager::uuidString() + ".mp4")).string();
    std::error_code ec;
    // Segments of an earlier screen are discarded, unless the screen of another process (another
    // instance of the application) records there: its task is left whole, and this screen records
    // nothing (each press says why).
    taskHolder_ = mivora::project::OtherTaskHolder(recordDir);
    if (taskHolder_ != 0) {
        WK_LOGE("record screen: %s\n", heldTaskText().c_str());
    } else if (fs::exists(recordDir, ec)) {
        fs::remove_all(recordDir, ec);
    }

    const auto self = std::static_pointer_cast<MivoraRecordViewController>(shared_from_this());
    events_ = std::make_shared<RecorderEvents>(self);
    recorder_ = MivoraIRecorder::create(events_, wkVideo_->outputSize());
    if (!recorder_) {
        WK_LOGE("record screen: the recorder refused the size %f x %f\n", wkVideo_->outputSize().width,
               wkVideo_->outputSize().height);
        return;
    }
    MivoraIRecorder& r = *recorder_;
    r.setPreview(previewView_);
    r.setOutputType(2);
    r.setEncodeMode(int32_t(wkVideo_->encodeMode()));
    r.setGOP(wkVideo_->gop());
    r.setVideoQuality(wkVideo_->videoQuality());
    r.setOutputPath(wkVideo_->outputPath().empty() ? defaultPath : wkVideo_->outputPath());
    if (taskHolder_ == 0) r.setTaskPath(recordDir);
    r.setBeautifyStatus(beautifyStatus_);
    r.setBeautifyValue(beautifyValue_);
    r.setBitrate(wkVideo_->bitrate());

    previewView_->setBackgroundColor(platform::ui::Color{0, 0, 0, 0});
    clipManager_ = r.clipManager();
    clipManager_->setMaxDuration(wkVideo_->maxDuration());
    clipManager_->setMinDuration(wkVideo_->minDuration());
    wkVideo_->setOutputPath(r.outputPath());
}

void MivoraRecordViewController::setupSubViews() {
    const Rect screen = platform::ui::mainScreenBounds();
    const double W = screen.size.width, H = screen.size.height;
    const double T = H == 812 ? 44 : 0;
    const double B = H == 812 ? 43 : 0;
    smallScreen_ = (W == 320 && H == 480) || (W == 480 && H == 320);
    const auto self = std::static_pointer_cast<MivoraRecordViewController>(shared_from_this());

    navigationView_ = MivoraRecordNavigationView::create({0, T, W, 44});
    navigationView_->setDelegate(std::weak_ptr<mivora::ui::MivoraRecordNavigationViewDelegate>(self));

    previewView_ = std::make_shared<platform::ui::View>(Rect{0, H == 812 ? 88.0 : 44.0, W, W * 4 / 3});
    previewView_->setName("preview");
    previewView_->setClipsToBounds(true);

    const Rect barFrame = smallScreen_ ? Rect{0, H - 98, W, 98}
                                       : Rect{0, W * 4 / 3 + 44 + T, W, H - W * 4 / 3 - 44 - T - B};
    bottomView_ = MivoraRecordBottomView::create(barFrame);
    bottomView_->setDelegate(std::weak_ptr<mivora::ui::MivoraRecordBottomViewDelegate>(self));
    bottomView_->setMinDuration(wkVideo_ ? wkVideo_->minDuration() : 0);
    bottomView_->setMaxDuration(wkVideo_ ? wkVideo_->maxDuration() : 0);

    focusView_ = MivoraRecordFocusView::create({0, 0, 72, 72});
    focusView_->setBounds({0, 0, 72, 72});
    focusView_->setCenter({W / 2, previewView_->bounds().size.height / 2});
    focusView_->setAlpha(0);
    focusView_->setUserInteractionEnabled(false);
    previewView_->addSubview(focusView_);

    durationLabel_ = platform::ui::Label::create({0, 0, 100, 10});
    durationLabel_->setName("durationLabel");
    durationLabel_->setCenter({W / 2, W * 4 / 3 - (smallScreen_ ? 98 : 10)});
    durationLabel_->setTextAlignment(platform::ui::TextAlignment::kCenter);
    durationLabel_->setTextColor(mivora::ui::uiColor(MivoraIConfig::config()->durationLabelTextColor()));
    durationLabel_->setFont(platform::text::systemFontOfSize(10));
    durationLabel_->setHidden(true);
    durationLabel_->setText("00:00");
    previewView_->addSubview(durationLabel_);

    view()->addSubview(previewView_);
    view()->addSubview(navigationView_);
    view()->addSubview(bottomView_);
    addGestures();
    navigationView_->setupBeautyStatus(beautifyStatus_, torchMode_);
    if (wkVideo_) updateUIWithVideoSize(wkVideo_->outputSize());
}

void MivoraRecordViewController::addGestures() {
    std::weak_ptr<MivoraRecordViewController> weak =
        std::static_pointer_cast<MivoraRecordViewController>(shared_from_this());
    const auto together = [](GestureRecognizer&, GestureRecognizer&) { return true; };
    tap_ = platform::ui::TapGestureRecognizer::create();
    tap_->name = "previewTap";
    tap_->shouldRecognizeSimultaneously = together;
    tap_->addAction([weak](GestureRecognizer& g) {
        if (auto s = weak.lock()) s->previewTapGesture(static_cast<platform::ui::TapGestureRecognizer&>(g));
    });
    pan_ = platform::ui::PanGestureRecognizer::create();
    pan_->name = "previewPan";
    pan_->shouldRecognizeSimultaneously = together;
    pan_->addAction([weak](GestureRecognizer& g) {
        if (auto s = weak.lock()) s->previewPanGesture(static_cast<platform::ui::PanGestureRecognizer&>(g));
    });
    pinch_ = platform::ui::PinchGestureRecognizer::create();
    pinch_->name = "previewPinch";
    pinch_->shouldRecognizeSimultaneously = together;
    pinch_->addAction([weak](GestureRecognizer& g) {
        if (auto s = weak.lock()) s->previewPinchGesture(static_cast<platform::ui::PinchGestureRecognizer&>(g));
    });
    previewView_->addGestureRecognizer(tap_);
    previewView_->addGestureRecognizer(pan_);
    previewView_->addGestureRecognizer(pinch_);
}

// ---- layout ----

void MivoraRecordViewController::updateUIWithVideoSize(MivoraSize size) {
    if (!previewView_) return;
    if (!usableSize(size)) {
        WK_LOG("record screen: no layout for the video size %f x %f\n", size.width, size.height);
        return;
    }
    const Rect screen = platform::ui::mainScreenBounds();
    const double W = screen.size.width, H = screen.size.height;
    const double T = H == 812 ? 44 : 0;
    const double r = size.width / size.height;
    const bool tall = r - 0.5625 < 0.01;

    Rect f{0, tall ? T : (H == 812 ? 88.0 : 44.0), W, W / r};
    if (W == 320 && H == 480 && tall) f = {(W - H * r) / 2, 0, H * r, H};
    platform::ui::View::animate(0.2, [&] { previewView_->setFrame(f); });
    const double M = f.origin.y + f.size.height;
    const double previewHeight = f.size.height;

    if (W == 320 && H == 480) {
        if (r == 1.0) {
            bottomView_->setFrame({0, M, W, H - M});
            durationLabel_->setCenter({W / 2, previewHeight - 10});
        } else {
            bottomView_->setFrame({0, H - 98, W, 98});
            durationLabel_->setCenter({previewView_->center().x, previewHeight - 108});
        }
        return;
    }
    if (tall) {
        const double e = M - (W * 4 / 3 + 44 + T);
        if (H - M > 0 && e > 60) bottomView_->updateHeight(e);
        durationLabel_->setCenter({W / 2, W * 4 / 3 + 34});
        return;
    }
    bottomView_->setFrame({0, M, W, H - M});
    durationLabel_->setCenter({W / 2, previewHeight - 10});
}

// ---- gestures ----

void MivoraRecordViewController::previewTapGesture(platform::ui::TapGestureRecognizer& gesture) {
    if (gesture.state() != GestureRecognizer::kRecognized) return;
    const platform::ui::Point p = gesture.locationInView(previewView_.get());
    if (recorder_) recorder_->setFocusPoint({p.x, p.y});
    focusView_->setCenter(p);
    focusView_->refreshPosition();
}

void MivoraRecordViewController::previewPanGesture(platform::ui::PanGestureRecognizer& gesture) {
    if (focusView_->alpha() == 0 || gesture.numberOfTouches() == 2) return;
    const platform::ui::Point t = gesture.translationInView(previewView_.get());
    if (gesture.state() == GestureRecognizer::State::kBegan) lastPanY_ = t.y;
    const double height = previewView_->bounds().size.height;
    if (std::fabs(t.y) > std::fabs(t.x) && recorder_ && height > 0) {
        recorder_->setExposureValue(recorder_->exposureValue() + (lastPanY_ - t.y) / height);
        focusView_->changeExposureValue(recorder_->exposureValue());
    }
    lastPanY_ = t.y;
}

void MivoraRecordViewController::previewPinchGesture(platform::ui::PinchGestureRecognizer& gesture) {
    const double velocity = gesture.velocity();
    if (!std::isfinite(velocity) || gesture.numberOfTouches() != 2) return;
    if (recorder_) recorder_->setVideoZoomFactor(velocity);
    gesture.setScale(1.0);
}

// ---- orientation ----

int32_t MivoraRecordViewController::rotationForGravity(double x, double y, double z) {
    if (z <= -0.9 || z >= 0.9) return 0;
    const float a = float(std::atan2(y, -x));
    if (a >= -2.0f && a <= -1.0f) return 0;
    if (a >= -0.5f && a <= 0.5f) return 270;
    if (a >= 1.0f && a <= 2.0f) return 180;
    if (a >= 2.5f || a <= -2.5f) return 90;
    return 0;  // between the bands, and NaN
}

void MivoraRecordViewController::startMotionManager() {
    if (!motionManager_) {
        motionManager_ = std::make_unique<platform::motion::MotionManager>();
        motionManager_->setDeviceMotionUpdateInterval(std::chrono::seconds(1));
    }
    motionManager_->startDeviceMotionUpdates([rotate = cameraRotate_](const platform::motion::DeviceMotion* m) {
        if (!m) return;
        rotate->store(rotationForGravity(m->gravity.x, m->gravity.y, m->gravity.z));
    });
}

void MivoraRecordViewController::stopMotionManager() {
    if (motionManager_) motionManager_->stopDeviceMotionUpdates();
}

void MivoraRecordViewController::addWaterMark() {
    if (!recorder_ || recorderDestroyed_) return;
    const fs::path file = fs::path(MivoraIConfig::resourceRoot()) / "watermark.png";
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
        WK_LOGW("record screen: no watermark at %s\n", file.c_str());
        return;
    }
    auto image = MivoraEffectImage::createWithFile(file.string());
    image->setFrame({{20, 20}, {70, 50}});
    if (const int32_t rv = recorder_->applyImage(image); rv != 0)
        WK_LOGW("record screen: the recorder refused the watermark: %d\n", rv);
}

void MivoraRecordViewController::showDuration(double seconds) {
    const double whole = std::isfinite(seconds) ? std::trunc(seconds) : 0;
    const int s = int(std::clamp(whole, -2147483648.0, 2147483647.0));
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d", s / 60, s % 60);
    durationLabel_->setText(text);
}

// ---- appearing ----

void MivoraRecordViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    alertShown_ = false;
    // Shown again (back from what the output was handed to): a finish makes the output anew.
    reportedClips_.reset();
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(true, false);
    if (recorder_) {
        if (isFirstLoad_) recorder_->startPreviewWithPositon(isCameraBack_ ? 1 : 0);
        else recorder_->startPreviewWithPositon(recorder_->cameraPosition());
        recorder_->switchTorchWithMode(torchMode_);
    }
    isFirstLoad_ = false;
    startMotionManager();
}

void MivoraRecordViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    if (recorder_ && !recorderDestroyed_) recorder_->stopPreview();
    stopMotionManager();
}

void MivoraRecordViewController::destroyRecorderOnce() {
    if (!recorder_ || recorderDestroyed_) return;
    recorderDestroyed_ = true;
    recorder_->destroyRecorder();
}

// ---- notifications ----

void MivoraRecordViewController::addNotifications() {
    std::weak_ptr<MivoraRecordViewController> weak =
        std::static_pointer_cast<MivoraRecordViewController>(shared_from_this());
    auto& centre = platform::ui::NotificationCenter::defaultCenter();
    // Posted on any thread: the screen's work runs on the main thread. On the main thread it runs
    // at once, ahead of the recorder's own observer.
    const auto onMain = [weak](void (MivoraRecordViewController::*step)()) {
        return [weak, step](const platform::ui::Notification&) {
            auto run = [weak, step] {
                if (auto s = weak.lock()) ((*s).*step)();
            };
            if (platform::ui::isMainThread()) run();
            else platform::dispatch::mainAsync(run);
        };
    };
    resignObservation_ = centre.addObserver(weak_from_this(), platform::ui::kWillResignActive, nullptr,
                                            onMain(&MivoraRecordViewController::applicationWillResignActive));
    activeObservation_ = centre.addObserver(weak_from_this(), platform::ui::kDidBecomeActive, nullptr,
                                            onMain(&MivoraRecordViewController::applicationDidBecomeActive));
}

void MivoraRecordViewController::removeNotifications() {
    auto& centre = platform::ui::NotificationCenter::defaultCenter();
    centre.removeObserver(std::exchange(resignObservation_, 0));
    centre.removeObserver(std::exchange(activeObservation_, 0));
}

void MivoraRecordViewController::applicationWillResignActive() {
    if (std::exchange(startQueued_, false)) rollBackStart();  // no segment starts in the background
    if (!isOnTop() || !recorder_ || recorderDestroyed_ || !recorder_->isRecording()) return;
    recorder_->stopRecording();
    recorder_->stopPreview();
    suspended_ = true;
}

void MivoraRecordViewController::applicationDidBecomeActive() {
    if (!isOnTop() || !suspended_) return;
    suspended_ = false;
    if (recorder_ && !recorderDestroyed_) {
        recorder_->startPreview();
        recorder_->switchTorchWithMode(torchMode_);
    }
    navigationView_->updateNavigationFlashStatus(torchMode_);
    navigationView_->updateNavigationStatusWithRecord(false);
    bottomView_->updateRecordTypeToEndRecord();
    durationLabel_->setHidden(true);
    // Still stopping: recorderDidStopRecording brings the bars in line.
    syncBarsWithClips();
}

// ---- recorder events ----

void MivoraRecordViewController::showAlert(const std::string& message) {
    platform::ui::Alert::create("打开相机失败", message, {"OK"})->show();
}

void MivoraRecordViewController::recorderDeviceAuthorization(int64_t status) {
    if (status != 1 && status != 2) return;
    // One alert per appearance: the preview also starts again after a ratio change, a return to
    // the foreground and a failed finish.
    if (alertShown_) return;
    alertShown_ = true;
    showAlert(status == 1 ? "麦克风无权限" : "摄像头无权限");
}

void MivoraRecordViewController::recorderVideoDuration(double seconds) {
    WK_LOG("已录制:%f\n", seconds);
    bottomView_->updateVideoDuration(seconds);
    navigationView_->updateNavigationStatusWithDuration(seconds);
    showDuration(seconds);
}

void MivoraRecordViewController::recorderDidStopRecording() {
    if (!recorder_ || recorder_->recordingStatus() != 0) return;
    if (pendingDeletes_ > 0 && clipManager_) {
        for (; pendingDeletes_ > 0; --pendingDeletes_) clipManager_->deletePart();
    }
    if (std::exchange(startQueued_, false) && bottomView_->recording() && clipManager_) {
        // The press kept while this segment completed: the bar holds the clips and that press.
        while (bottomView_->progressView()->videoCount() > clipManager_->partCount() + 1)
            bottomView_->deleteLastProgress();
        bottomView_->updateVideoDuration(clipManager_->duration());
        bottomViewRecordVideo();
        return;
    }
    syncBarsWithClips();
}

void MivoraRecordViewController::recorderDidStopWithMaxDuration() {
    if (std::exchange(startQueued_, false)) bottomView_->deleteLastProgress();
    bottomView_->updateRecordStatus();
    bottomView_->updateRecordTypeToEndRecord();
    navigationView_->updateNavigationStatusWithRecord(false);
    durationLabel_->setHidden(true);
    bottomViewFinishVideo();
}

void MivoraRecordViewController::recorderDidFinishRecording() {
    endFinishing();
    if (clipManager_) reportedClips_ = clipManager_->videoAbsolutePaths();
    if (wkVideo_ && clipManager_) {
        const int32_t rotation = clipManager_->firstClipVideoRotation();
        if (rotation >= 0) wkVideo_->setVideoRotate(rotation);
    }
    if (auto d = delegate()) d->recoderFinish(*this, recorder_ ? recorder_->outputPath() : std::string());
}

void MivoraRecordViewController::recoderError(const MivoraError& error) {
    WK_LOG("录制错误 %s %lld %s\n", error.domain.c_str(), (long long)error.code, error.text.c_str());
    if (error.domain == kSegmentErrorDomain) {
        // A segment that could not be written (a full disk, its file gone): the recorder ended it
        // without a clip and logged why. The person is told now, not at the finish, and the record
        // button is ready for the next segment; the bar drops the lost one below.
        if (bottomView_->recording()) {
            startQueued_ = false;  // a press kept for after this segment: the person hears why first
            bottomView_->updateRecordTypeToEndRecord();
            navigationView_->updateNavigationStatusWithRecord(false);
            durationLabel_->setHidden(true);
        }
        showAlert(error.text);
    }
    // A failed segment or finish, or an audio error: the clips are good and stay. The bars show
    // them again.
    syncBarsWithClips();
    if (finishing_ && recorder_ && !recorderDestroyed_ && !recorder_->isFinishRecording()) {
        // The finish failed: the person is told why, the preview comes back and the finish may
        // be retried (the recorder logged the failure at error level).
        endFinishing();
        platform::ui::Alert::create("视频合成失败", error.text, {"知道了"})->show();
        recorder_->startPreview();
    }
}

void MivoraRecordViewController::syncBarsWithClips() {
    if (!recorder_ || !clipManager_ || recorder_->recordingStatus() != 0 || bottomView_->recording()) return;
    const int64_t clips = clipManager_->partCount();
    while (bottomView_->progressView()->videoCount() > clips) bottomView_->deleteLastProgress();
    const double total = clipManager_->duration();
    bottomView_->updateVideoDuration(total);
    navigationView_->updateNavigationStatusWithDuration(total);
}

// ---- top bar ----

void MivoraRecordViewController::navigationBackButtonClick() {
    if (auto d = delegate()) d->exitRecord();
}

void MivoraRecordViewController::navigationRatioDidChangedWithValue(double ratio) {
    if (!wkVideo_) return;
    const MivoraSize size = wkVideo_->updateVideoSizeWithRatio(ratio);
    if (recorder_ && !recorderDestroyed_) {
        recorder_->stopPreview();
        recorder_->reStartPreviewWithVideoSize(size);
    }
    updateUIWithVideoSize(size);
}

void MivoraRecordViewController::navigationBeautyDidChangedStatus(bool) {
    if (recorder_) recorder_->setBeautifyStatus(!recorder_->beautifyStatus());
}

void MivoraRecordViewController::navigationCamerationPositionDidChanged(bool) {
    if (recorder_) recorder_->switchCameraPosition();
}

int64_t MivoraRecordViewController::navigationFlashModeDidChanged() {
    if (recorder_) torchMode_ = recorder_->switchTorchMode();
    return torchMode_;
}

// ---- bottom bar ----

void MivoraRecordViewController::bottomViewRecordVideo() {
    if (finishing_) WK_LOG("record screen: finishing, no segment is started\n");
    if (recorder_ && !recorderDestroyed_ && !finishing_ && taskHolder_ == 0 && recorder_->recordingStatus() == 2) {
        // The last segment still completes (its file is synced and read back, which slow storage
        // makes long), and the recorder starts no segment meanwhile: the press is kept, the bar
        // shows it, and the segment starts once the last one has (recorderDidStopRecording). A
        // release or a second tap before then takes it back.
        WK_LOG("record screen: the last segment still completes, the next starts after it\n");
        startQueued_ = true;
        navigationView_->updateNavigationStatusWithRecord(true);
        return;
    }
    if (recorder_ && !recorderDestroyed_ && !finishing_) {
        recorder_->setCameraRotate(cameraRotate_->load());
        const int32_t rv = recorder_->startRecording();
        if (rv != 0 && taskHolder_ != 0) {
            WK_LOGE("record screen: %s\n", heldTaskText().c_str());
            showAlert(heldTaskText());
        } else if (rv != 0) {
            WK_LOG("record screen: the recorder refused the segment: %d\n", rv);
            // A task folder that cannot be written (read-only, a full disk) is the person's to
            // mend: they are told where and why (the other refusals, a missing permission, have
            // alerts of their own).
            const std::string videoDir = (fs::path(recorder_->taskPath()) / "video").string();
            if (const int e = recorder_->taskPath().empty() ? 0 : platform::file::FolderWriteError(videoDir)) {
                const std::string why = "cannot record into " + videoDir + ": " + std::strerror(e);
                WK_LOGE("record screen: %s\n", why.c_str());
                showAlert(why);
            }
        }
    }
    if (!recorder_ || recorderDestroyed_ || !recorder_->isRecording()) {
        // Refused, or ignored while the last segment stops: no segment runs. The bar counts its
        // new segment after this call returns, so it is taken back right after.
        std::weak_ptr<MivoraRecordViewController> weak =
            std::static_pointer_cast<MivoraRecordViewController>(shared_from_this());
        platform::dispatch::mainAsync([weak] {
            if (auto s = weak.lock()) s->rollBackStart();
        });
        return;
    }
    if (!MivoraIConfig::config()->hiddenDurationLabel()) durationLabel_->setHidden(false);
    navigationView_->updateNavigationStatusWithRecord(true);
}

std::string MivoraRecordViewController::heldTaskText() const {
    return "cannot record into " + MivoraPathManager::createRecrodDir() + ": it is held for writing by " +
           (taskHolder_ > 0 ? "process " + std::to_string(taskHolder_) : std::string("another process"));
}

void MivoraRecordViewController::rollBackStart() {
    bottomView_->deleteLastProgress();
    bottomView_->updateRecordTypeToEndRecord();
    navigationView_->updateNavigationStatusWithRecord(false);
    durationLabel_->setHidden(true);
}

void MivoraRecordViewController::bottomViewPauseVideo() {
    if (std::exchange(startQueued_, false)) {
        // A press kept while the last segment completed, let go before it started: nothing was
        // recorded for it.
        bottomView_->deleteLastProgress();
        durationLabel_->setHidden(true);
        navigationView_->updateNavigationStatusWithRecord(false);
        return;
    }
    if (recorder_) recorder_->stopRecording();
    durationLabel_->setHidden(true);
    navigationView_->updateNavigationStatusWithRecord(false);
}

void MivoraRecordViewController::bottomViewDeleteFinished() {
    if (!recorder_ || !clipManager_) return;
    if (finishing_) {
        // The finish joins the clips there were when it began.
        WK_LOG("record screen: finishing, no segment is deleted\n");
        return;
    }
    if (recorder_->recordingStatus() != 0) {
        // The last segment is still stopping: its clip is not there yet to be deleted.
        ++pendingDeletes_;
        return;
    }
    clipManager_->deletePart();
    const double total = clipManager_->duration();
    bottomView_->updateVideoDuration(total);
    navigationView_->updateNavigationStatusWithDuration(total);
}

void MivoraRecordViewController::bottomViewFinishVideo() {
    if (!recorder_ || recorderDestroyed_) return;
    if (finishing_) {
        WK_LOG("record screen: a finish is under way\n");
        return;
    }
    if (reportedClips_ && clipManager_ && recorder_->recordingStatus() == 0 &&
        *reportedClips_ == clipManager_->videoAbsolutePaths()) {
        WK_LOG("record screen: the output of these clips was reported already\n");
        return;
    }
    recorder_->stopPreview();
    if (wkVideo_ && clipManager_ && recorder_->recordingStatus() == 0) {
        const int32_t rotation = clipManager_->firstClipVideoRotation();
        if (rotation >= 0) wkVideo_->setVideoRotate(rotation);
    }
    if (!isSkipEditVC_) {
        beginFinishing();
        // The output's folder again, in case it went (or was blocked) after the screen opened.
        recorder_->setOutputPath(recorder_->outputPath());
        recorder_->finishRecording();
        return;
    }
    const std::string output = recorder_->outputPath();
    destroyRecorderOnce();
    if (auto d = delegate()) d->recoderFinish(*this, output);
}

void MivoraRecordViewController::beginFinishing() {
    finishing_ = true;
    // Shown at once, not faded in: a fading HUD lets touches through to what it covers.
    mivora::ui::WKJHProgressHUD::showHUDAddedTo(view().get(), false);
    bottomView_->setUserInteractionEnabled(false);
}

void MivoraRecordViewController::endFinishing() {
    if (!finishing_) return;
    finishing_ = false;
    // Gone at once too: a fading HUD still takes the touches meant for the screen again (the
    // retry after a failure's alert among them).
    mivora::ui::WKJHProgressHUD::hideHUDForView(view().get(), false);
    bottomView_->setUserInteractionEnabled(true);
}

void MivoraRecordViewController::bottomViewShowLibrary() {
    if (finishing_) {
        WK_LOG("record screen: finishing, the library is not shown\n");
        return;
    }
    if (auto d = delegate()) d->recordViewShowLibrary(*this);
}

// ---- filters ----

void MivoraRecordViewController::selectFilter(const std::shared_ptr<MivoraEffectFilter>& filter, int64_t) {
    if (recorder_ && !recorderDestroyed_) recorder_->applyFilter(filter);
}
