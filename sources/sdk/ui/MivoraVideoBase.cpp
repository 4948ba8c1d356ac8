/*
 * Turns the application's record and crop parameters into the packaged recording and picking
 * screens, and passes what those screens report on to the application's delegate. A screen is
 * handled as an opaque pointer whose media job and weak delegate, this object, are set by key.
 * Both create methods first copy the stored UI settings into a fresh MivoraIConfig and install it;
 * the screens' callbacks later change flags on the installed one. Through those callbacks each of
 * the two screens can open the other, either on a new job built from parameters or on the job
 * already in use.
 */
#include <mivora/MivoraIConfig.h>
#include <mivora/MivoraVideoBase.h>
#include <mivora/MivoraVideoSDKInfo.h>

#include <cmath>

#include "common/Log.h"
#include "platform/ui/ViewController.h"
#include "sdk/ui/MivoraPhotoViewController.h"
#include "sdk/ui/MivoraRecordViewController.h"
#include "sdk/ui/PackagedScreens.h"

using mivora::ui::KeyValue;
using mivora::ui::setValueForKey;

namespace {

/// Pushes `screen` onto the navigation controller of `from`, animated; a missing screen or
/// navigation controller pushes nothing.
void pushScreen(platform::ui::ViewController& from, const MivoraMediator::Screen& screen) {
    // Both lookups can give null: the controller does for a null screen and for one that was not
    // made by the packaged screen classes.
    auto* nav = from.navigationController();
    auto controller = mivora::ui::viewControllerOf(screen);
    if (!nav || !controller) {
        // The screen is tested first, so when both are missing the log names the screen.
        WK_LOG("video base: %s", !controller ? "no screen to push" : "no navigation controller to push onto");
        return;
    }
    nav->pushViewController(controller, true);
}

}  // namespace

// The shared_ptr owner matters beyond lifetime: shared_from_this() needs it when the screens are
// given this object as their weak delegate.
std::shared_ptr<MivoraVideoBase> MivoraVideoBase::shared() {
    // Never destroyed: screens reach it from the main queue, which may be drained while the process
    // exits (std::exit from another thread).
    static const auto* instance = new std::shared_ptr<MivoraVideoBase>(new MivoraVideoBase());
    return *instance;
}

std::string MivoraVideoBase::version() const { return MivoraVideoSDKInfo::version(); }

// Copies the settings one by one, so a later change to `config` reaches the screens only when this
// runs again.
void MivoraVideoBase::registerWithMivoraIConfig(std::shared_ptr<MivoraVideoUIConfig> config) {
    if (!config) config = MivoraVideoUIConfig::create();
    // Kept so that the create methods can install the same settings again; a null argument has
    // been replaced by the defaults by now, so the member is set from the first call on.
    videoUIConfig_ = config;
    auto installed = MivoraIConfig::create();
    installed->setBackgroundColor(config->backgroundColor());
    installed->setTimelineBackgroundCollor(config->timelineBackgroundCollor());
    installed->setTimelineDeleteColor(config->timelineDeleteColor());
    installed->setTimelineTintColor(config->timelineTintColor());
    installed->setDurationLabelTextColor(config->durationLabelTextColor());
    installed->setCutTopLineColor(config->cutTopLineColor());
    installed->setCutBottomLineColor(config->cutBottomLineColor());
    installed->setNoneFilterText(config->noneFilterText());
    installed->setHiddenDurationLabel(config->hiddenDurationLabel());
    installed->setHiddenFlashButton(config->hiddenFlashButton());
    installed->setHiddenBeautyButton(config->hiddenBeautyButton());
    installed->setHiddenCameraButton(config->hiddenCameraButton());
    installed->setHiddenImportButton(config->hiddenImportButton());
    installed->setHiddenDeleteButton(config->hiddenDeleteButton());
    installed->setHiddenFinishButton(config->hiddenFinishButton());
    installed->setRecordOnePart(config->recordOnePart());
    installed->setImageBundleName(config->imageBundleName());
    installed->setRecordType(config->recordType());
    installed->setShowCameraButton(config->showCameraButton());
    installed->setFilterArray(config->filterArray());
    installed->setFilterBundleName(config->filterBundleName());
    // The public configuration has no ratio switch: the packaged screens never offer one.
    installed->setHiddenRatioButton(true);
    // Installed only once it is filled in, so no half-copied configuration is ever the current
    // one.
    MivoraIConfig::setConfig(std::move(installed));
}

// Installing the settings again replaces the configuration object, and with it the flags that
// recordViewShowLibrary() and recodBtnClick() set on the old one. It has to come before the screen
// is made, so that the screen starts under the fresh settings.
MivoraVideoBase::Screen MivoraVideoBase::createRecordViewControllerWithRecordParam(std::shared_ptr<MivoraVideoRecordParam> param) {
    registerWithMivoraIConfig(videoUIConfig_);
    return recordViewControllerWithParam(std::move(param));
}

// Same order as for the recording screen: settings first, then the screen with its cutting job.
MivoraVideoBase::Screen MivoraVideoBase::createPhotoViewControllerCropParam(std::shared_ptr<MivoraVideoCropParam> param) {
    registerWithMivoraIConfig(videoUIConfig_);
    return photoViewControllerWithParam(std::move(param));
}

// The size index picks the width, and the height is the width divided by the ratio, rounded up.
// Size 3 with ratio 1 gives 720 / 0.5625 = 1280; size 1 with ratio 1 gives 480 / 0.5625 = 853.33,
// so 854.
MivoraSize MivoraVideoBase::outputSizeWithVideoRatio(int64_t ratio, int64_t size) {
    // Indices compare as unsigned: a negative one takes the last row.
    double r = 0.75;
    // Index 0 has no case of its own and takes 0.75 with the unknown ones.
    switch (static_cast<uint64_t>(ratio)) {
        case 1: r = 0.5625; break;
        case 2: r = 1.0; break;
        default: break;
    }
    double width = 540;
    // Index 2 falls to the default width of 540, as does anything above 3 or below 0.
    switch (static_cast<uint64_t>(size)) {
        case 0: width = 360; break;
        case 1: width = 480; break;
        case 3: width = 720; break;
        default: break;
    }
    // The quotient is narrowed to float before rounding up, so an excess too small for a float
    // cannot add a whole pixel.
    return {width, std::ceil(static_cast<double>(static_cast<float>(width / r)))};
}

// Builds the job first and then hands it to a new screen by key. Gives null when the mediator has
// no recording screen; null parameters mean the defaults.
MivoraVideoBase::Screen MivoraVideoBase::recordViewControllerWithParam(std::shared_ptr<MivoraVideoRecordParam> p) {
    if (!p) p = MivoraVideoRecordParam::create();
    auto job = MivoraMediaConfig::recordConfigWithOutpusPath(p->outputPath(), outputSizeWithVideoRatio(p->ratio(), p->size()),
                                                             p->minDuration(), p->maxDuration(), p->videoQuality(),
                                                             p->encodeMode(), p->fps(), p->gop());
    job->setBitrate(p->bitrate());
    Screen screen = MivoraMediator::shared()->recordViewController();
    if (!screen) return nullptr;
    // A key accepts only its exact type, so the shared pointer is turned into a weak_ptr of the
    // delegate interface here. Being weak, it also keeps the screen from owning this object.
    setValueForKey(screen, "delegate", std::weak_ptr<MivoraRecordViewControllerDelegate>(shared_from_this()));
    setValueForKey(screen, "wkVideo", job);
    // Any position other than 0 selects the back camera, so 1 and 2 act alike.
    setValueForKey(screen, "isCameraBack", p->position() != 0);
    setValueForKey(screen, "torchMode", p->torchMode());
    setValueForKey(screen, "beautifyStatus", p->beautifyStatus());
    setValueForKey(screen, "beautifyValue", p->beautifyValue());
    setValueForKey(screen, "isSkipEditVC", false);
    return screen;
}

// The counterpart for the picker: the job travels under "cutInfo", and the remaining choices are
// part of the job instead of separate keys.
MivoraVideoBase::Screen MivoraVideoBase::photoViewControllerWithParam(std::shared_ptr<MivoraVideoCropParam> p) {
    if (!p) p = MivoraVideoCropParam::create();
    auto job = MivoraMediaConfig::cutConfigWithOutputPath(p->outputPath(), outputSizeWithVideoRatio(p->ratio(), p->size()),
                                                          p->minDuration(), p->maxDuration(), p->cutMode(), p->videoQuality(),
                                                          p->fps(), p->gop());
    // The factory call above does not take these values, so they are set before the screen
    // receives the job.
    job->setEncodeMode(p->encodeMode());
    job->setBackgroundColor(p->fillBackgroundColor());
    job->setVideoOnly(p->videoOnly());
    job->setGpuCrop(p->gpuCrop());
    job->setBitrate(p->bitrate());
    Screen screen = MivoraMediator::shared()->photoViewController();
    if (!screen) return nullptr;
    setValueForKey(screen, "delegate", std::weak_ptr<MivoraPhotoViewControllerDelegate>(shared_from_this()));
    setValueForKey(screen, "cutInfo", job);
    return screen;
}

// ---- the recording screen's delegate ----

void MivoraVideoBase::recoderFinish(MivoraRecordViewController& viewController, const std::string& videopath) {
    if (auto d = delegate()) d->videoBaseRecordCompeleteWithRecordViewController(*this, viewController, videopath);
}

void MivoraVideoBase::exitRecord() {
    if (auto d = delegate()) d->videoBaseRecordVideoExit();
}

// The application's answer decides the job: parameters from its delegate give the picker a new
// one, while no parameters, or no delegate at all, let it share the recorder's.
void MivoraVideoBase::recordViewShowLibrary(MivoraRecordViewController& viewController) {
    // Changes the installed configuration, not videoUIConfig_, so it lasts until the settings are
    // installed again.
    MivoraIConfig::config()->setShowCameraButton(false);
    std::shared_ptr<MivoraVideoCropParam> param;
    if (auto d = delegate()) param = d->videoBaseRecordViewShowLibrary(viewController);
    if (param) {
        pushScreen(viewController, photoViewControllerWithParam(std::move(param)));
        return;
    }
    // The picker works on the recording job itself.
    Screen picker = MivoraMediator::shared()->photoViewController();
    // With no picker registered the keys are refused quietly, and pushScreen() then logs it and
    // pushes nothing.
    setValueForKey(picker, "delegate", std::weak_ptr<MivoraPhotoViewControllerDelegate>(shared_from_this()));
    // Only a reference to the screen is at hand, not its owning pointer, so the job is read
    // through the class table directly. "wkVideo" and "cutInfo" hold the same type, so the value
    // passes over unchanged.
    if (auto job = mivora::ui::screenClassOf<MivoraRecordViewController>().value(&viewController, "wkVideo"))
        setValueForKey(picker, "cutInfo", *job);
    pushScreen(viewController, picker);
}

// ---- the picker's delegate ----

void MivoraVideoBase::recodBtnClick(MivoraPhotoViewController& picker) {
    // The mirror of recordViewShowLibrary(): the flag goes on the installed configuration before
    // the recording screen is made.
    MivoraIConfig::config()->setHiddenImportButton(true);
    std::shared_ptr<MivoraVideoRecordParam> param;
    if (auto d = delegate()) param = d->videoBasePhotoViewShowRecord(picker);
    if (param) {
        pushScreen(picker, recordViewControllerWithParam(std::move(param)));
        return;
    }
    // The recording screen works on the picker's job itself; its other keys keep the screen's
    // own initial values.
    Screen record = MivoraMediator::shared()->recordViewController();
    setValueForKey(record, "delegate", std::weak_ptr<MivoraRecordViewControllerDelegate>(shared_from_this()));
    // Sharing the pointer means that both screens see each other's changes to the job.
    if (auto job = mivora::ui::screenClassOf<MivoraPhotoViewController>().value(&picker, "cutInfo"))
        setValueForKey(record, "wkVideo", *job);
    pushScreen(picker, record);
}

void MivoraVideoBase::backBtnClick(MivoraPhotoViewController& picker) {
    if (auto d = delegate()) d->videoBasePhotoExitWithPhotoViewController(picker);
}

// The image form of the result; the number and the string that come with it are not passed on.
void MivoraVideoBase::cropFinished(MivoraCropViewController& cropViewController, int64_t,
                                   const std::shared_ptr<const MivoraImage>& photo, const std::string&) {
    if (auto d = delegate()) d->videoBaseCutCompeleteWithCropViewControllerImage(*this, cropViewController, photo);
}

// A finished video is reported twice, first without and then with the source path, so an
// application that implements both calls gets both for one crop.
void MivoraVideoBase::cropFinished(MivoraCropViewController& cropViewController, const std::string& videoPath,
                                   const std::string& sourcePath) {
    // One local pointer serves both calls, so they reach the same delegate even if the first call
    // replaces it.
    auto d = delegate();
    if (!d) return;
    d->videoBaseCutCompeleteWithCropViewController(*this, cropViewController, videoPath);
    d->videoBaseCutCompeleteWithCropViewControllerSourcePath(*this, cropViewController, videoPath, sourcePath);
}
