// The one entry point to the packaged screens. It installs the process-wide screen
// configuration built from the application's MivoraVideoUIConfig, turns the public parameter
// objects into the job a screen works on, makes the recording screen and the media picker (which
// leads on to the crop screen) through the mediator, and stands as the delegate of both: it
// forwards their outcomes to the application's MivoraVideoBaseDelegate and links the two screens
// (the recording screen's library button opens a picker, the picker's camera cell a recording
// screen). It never presents, dismisses or pops a screen; it pushes only for that linking.
//
// Screens are returned as MivoraMediator::Screen; null when the mediator has no screen of that
// name. A null parameter object is taken as a default one.
//
// Threading: shared() from any thread; everything else on the main thread, as the screens that
// call it. Delegate methods arrive on the main thread. The application's delegate is held weakly:
// once it has gone, nothing is sent.
#pragma once

#include <mivora/MivoraExport.h>
#include <mivora/MivoraGeometry.h>
#include <mivora/MivoraImage.h>
#include <mivora/MivoraMediaConfig.h>
#include <mivora/MivoraMediator.h>
#include <mivora/MivoraPhotoViewControllerDelegate.h>
#include <mivora/MivoraRecordViewControllerDelegate.h>
#include <mivora/MivoraVideoCropParam.h>
#include <mivora/MivoraVideoRecordParam.h>
#include <mivora/MivoraVideoUIConfig.h>

#include <cstdint>
#include <memory>
#include <string>

class MivoraVideoBase;
class MivoraRecordViewController;
class MivoraPhotoViewController;
class MivoraCropViewController;

/// The application's receiver of the packaged screens' outcomes. Every method is optional: the
/// defaults do nothing (the two that return parameters return null, which lets the facade build
/// the next screen on the current job).
///
/// Names: elsewhere a method is named by its first selector keyword. Four of these share the
/// first keyword (`videoBase:recordCompeleteWithRecordViewController:videoPath:`,
/// `videoBase:cutCompeleteWithCropViewController:videoPath:`, its `...:sourcePath:` form and
/// `videoBase:cutCompeleteWithCropViewController:image:`); as overloads of one virtual name, an
/// application overriding one would hide the others, so their keywords are joined instead
/// (`videoBaseRecordCompeleteWithRecordViewController`, `videoBaseCutCompeleteWithCropViewController`,
/// `...SourcePath`, `...Image`).
class MIVORA_EXPORT MivoraVideoBaseDelegate {
public:
    virtual ~MivoraVideoBaseDelegate() = default;

    /// The recording screen finished its video at `videoPath`.
    virtual void videoBaseRecordCompeleteWithRecordViewController(MivoraVideoBase& videoBase,
                                                                  MivoraRecordViewController& viewController,
                                                                  const std::string& videoPath) {
        (void)videoBase, (void)viewController, (void)videoPath;
    }
    /// The recording screen's library button: parameters for a new picker job, or null to pick
    /// on the recording job itself.
    virtual std::shared_ptr<MivoraVideoCropParam> videoBaseRecordViewShowLibrary(MivoraRecordViewController& viewController) {
        (void)viewController;
        return nullptr;
    }
    /// The recording screen's back button.
    virtual void videoBaseRecordVideoExit() {}
    /// The picker's camera cell: parameters for a new recording job, or null to record on the
    /// picker's job itself.
    virtual std::shared_ptr<MivoraVideoRecordParam> videoBasePhotoViewShowRecord(MivoraPhotoViewController& viewController) {
        (void)viewController;
        return nullptr;
    }
    /// A picked video was cropped into `videoPath`. Sent before the sourcePath variant.
    virtual void videoBaseCutCompeleteWithCropViewController(MivoraVideoBase& videoBase,
                                                             MivoraCropViewController& cropViewController,
                                                             const std::string& videoPath) {
        (void)videoBase, (void)cropViewController, (void)videoPath;
    }
    /// A picked video was cropped into `videoPath` from the file `sourcePath`.
    virtual void videoBaseCutCompeleteWithCropViewControllerSourcePath(MivoraVideoBase& videoBase,
                                                                       MivoraCropViewController& cropViewController,
                                                                       const std::string& videoPath,
                                                                       const std::string& sourcePath) {
        (void)videoBase, (void)cropViewController, (void)videoPath, (void)sourcePath;
    }
    /// A picked photo was cropped into `image` (the job's output size).
    virtual void videoBaseCutCompeleteWithCropViewControllerImage(MivoraVideoBase& videoBase,
                                                                  MivoraCropViewController& cropViewController,
                                                                  const std::shared_ptr<const MivoraImage>& image) {
        (void)videoBase, (void)cropViewController, (void)image;
    }
    /// The picker's back button.
    virtual void videoBasePhotoExitWithPhotoViewController(MivoraPhotoViewController& viewController) {
        (void)viewController;
    }
};

class MIVORA_EXPORT MivoraVideoBase : public MivoraRecordViewControllerDelegate,
                                      public MivoraPhotoViewControllerDelegate,
                                      public std::enable_shared_from_this<MivoraVideoBase> {
public:
    using Screen = MivoraMediator::Screen;

    /// The single instance, made on first use; it lives for the process.
    static std::shared_ptr<MivoraVideoBase> shared();

    /// The SDK's version ("3.5.0").
    std::string version() const;

    /// Stores `config` (a default one when null) as videoUIConfig() and installs a new
    /// process-wide MivoraIConfig copied from it, with hiddenRatioButton always true.
    void registerWithMivoraIConfig(std::shared_ptr<MivoraVideoUIConfig> config);

    /// Registers videoUIConfig() again (a default one when none was ever registered), then
    /// recordViewControllerWithParam().
    Screen createRecordViewControllerWithRecordParam(std::shared_ptr<MivoraVideoRecordParam> param);
    /// Registers videoUIConfig() again, then photoViewControllerWithParam().
    Screen createPhotoViewControllerCropParam(std::shared_ptr<MivoraVideoCropParam> param);

    /// The output size of a ratio index (0 3:4, 1 9:16, 2 1:1, any other 3:4) and a width index
    /// (0 360, 1 480, 2 540, 3 720, any other 540): the height is ceil(width / ratio), the
    /// quotient in single precision. (0, 2) gives 540 x 720, (1, 1) 480 x 854.
    static MivoraSize outputSizeWithVideoRatio(int64_t ratio, int64_t size);

    /// A recording screen on a new job made from `param`, keyed with this facade as its
    /// delegate; it does not register the configuration.
    Screen recordViewControllerWithParam(std::shared_ptr<MivoraVideoRecordParam> param);
    /// A picker on a new job made from `param` (its avAsset is not carried over), keyed with
    /// this facade as its delegate; it does not register the configuration.
    Screen photoViewControllerWithParam(std::shared_ptr<MivoraVideoCropParam> param);

    /// The configuration last registered; null before the first registration.
    const std::shared_ptr<MivoraVideoUIConfig>& videoUIConfig() const { return videoUIConfig_; }
    std::shared_ptr<MivoraVideoBaseDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<MivoraVideoBaseDelegate> delegate) { delegate_ = std::move(delegate); }
    /// A slot kept for the application; the facade never reads or writes it.
    const std::shared_ptr<MivoraMediaConfig>& videoConfig() const { return videoConfig_; }
    void setVideoConfig(std::shared_ptr<MivoraMediaConfig> job) { videoConfig_ = std::move(job); }

    // ---- the recording screen's delegate ----
    void recoderFinish(MivoraRecordViewController& viewController, const std::string& videopath) override;
    void exitRecord() override;
    /// Turns the picker's camera cell off in the installed configuration, then pushes a picker
    /// (the delegate's parameters, or the recording job itself) onto the screen's navigation
    /// controller, animated.
    void recordViewShowLibrary(MivoraRecordViewController& viewController) override;

    // ---- the picker's delegate ----
    /// Hides the recording screen's library button in the installed configuration, then pushes
    /// a recording screen (the delegate's parameters, or the picker's job itself) onto the
    /// picker's navigation controller, animated.
    void recodBtnClick(MivoraPhotoViewController& picker) override;
    void backBtnClick(MivoraPhotoViewController& picker) override;
    void cropFinished(MivoraCropViewController& cropViewController, int64_t mediaType,
                      const std::shared_ptr<const MivoraImage>& photo, const std::string& videoPath) override;
    void cropFinished(MivoraCropViewController& cropViewController, const std::string& videoPath,
                      const std::string& sourcePath) override;

private:
    MivoraVideoBase() = default;

    std::shared_ptr<MivoraVideoUIConfig> videoUIConfig_;
    std::weak_ptr<MivoraVideoBaseDelegate> delegate_;
    std::shared_ptr<MivoraMediaConfig> videoConfig_;
};
