// The packaged screens' facade: output sizes, the installed configuration, the screens it makes
// by name and the keys it sets on them, the linking of the recording screen and the picker
// through their own buttons, the outcomes it forwards to the application, and what it does with
// an empty registry or a delegate that has gone.
#include <gtest/gtest.h>

#include <mivora/MivoraEventManager.h>
#include <mivora/MivoraIConfig.h>
#include <mivora/MivoraPathManager.h>
#include <mivora/MivoraVideoBase.h>

#include "../ScreenTest.h"
#include "platform/capture/CaptureSession.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/ui/ViewController.h"
#include "sdk/ui/MivoraCropViewController.h"
#include "sdk/ui/MivoraPhotoViewController.h"
#include "sdk/ui/MivoraRecordViewController.h"
#include "sdk/ui/PackagedScreens.h"
#include "platform/asset/Player.h"
#include "platform/ui/Touch.h"
#include "support/LoopbackServer.h"
#include "support/MediaFixtures.h"
#include "support/MediaProbe.h"
#include "support/TempDir.h"

namespace {

using mivora::ui::screenCast;
using Screen = MivoraMediator::Screen;

/// What the facade told the application, in order.
class AppDelegate : public MivoraVideoBaseDelegate {
public:
    // The log is shared with the fixture rather than owned here, so a test can destroy the
    // delegate and still read what was, or was not, written to it.
    explicit AppDelegate(std::shared_ptr<std::vector<std::string>> log) : log(std::move(log)) {}

    void videoBaseRecordCompeleteWithRecordViewController(MivoraVideoBase& base, MivoraRecordViewController& vc,
                                                          const std::string& path) override {
        note(base, "record " + path);
        lastRecord = &vc;
    }
    // A null cropParam, the initial state, makes the facade open the picker on the recording
    // screen's own job. A test that sets it gets a picker with a separate job built from those
    // parameters.
    std::shared_ptr<MivoraVideoCropParam> videoBaseRecordViewShowLibrary(MivoraRecordViewController&) override {
        log->push_back("library");
        return cropParam;
    }
    void videoBaseRecordVideoExit() override { log->push_back("exit"); }
    // This is the mirror of the library request: null leaves the new recording screen on the
    // picker's job, and a parameter object gives it a job and settings of its own.
    std::shared_ptr<MivoraVideoRecordParam> videoBasePhotoViewShowRecord(MivoraPhotoViewController&) override {
        log->push_back("camera");
        return recordParam;
    }
    void videoBaseCutCompeleteWithCropViewController(MivoraVideoBase& base, MivoraCropViewController& crop,
                                                     const std::string& path) override {
        note(base, "cut " + path);
        lastCrop = &crop;
    }
    void videoBaseCutCompeleteWithCropViewControllerSourcePath(MivoraVideoBase& base, MivoraCropViewController& crop,
                                                               const std::string& path, const std::string& source) override {
        note(base, "cut " + path + " from " + source);
        lastCrop = &crop;
    }
    // A missing image is logged as width -1, so it shows up as a wrong log entry instead of a null
    // dereference inside the callback.
    void videoBaseCutCompeleteWithCropViewControllerImage(MivoraVideoBase& base, MivoraCropViewController& crop,
                                                          const std::shared_ptr<const MivoraImage>& image) override {
        note(base, "image " + std::to_string(image ? image->pixelWidth() : -1));
        lastCrop = &crop;
    }
    void videoBasePhotoExitWithPhotoViewController(MivoraPhotoViewController&) override { log->push_back("picker exit"); }

    std::shared_ptr<std::vector<std::string>> log;
    std::shared_ptr<MivoraVideoCropParam> cropParam;
    std::shared_ptr<MivoraVideoRecordParam> recordParam;
    // These two are plain pointers that own nothing. The tests compare them with the screen that
    // was passed in, so they must not be dereferenced after that screen may have been released.
    MivoraRecordViewController* lastRecord = nullptr;
    MivoraCropViewController* lastCrop = nullptr;

private:
    // An entry gets a suffix when the callback's base is not the shared facade. Since the tests
    // compare whole log strings, a wrong sender fails them without a separate check in each one.
    void note(MivoraVideoBase& base, std::string what) {
        if (&base != MivoraVideoBase::shared().get()) what += " (not the facade)";
        log->push_back(std::move(what));
    }
};

class Facade : public screen_test::ScreenTest {
protected:
    // The base fixture is set up first, then the process-wide settings, and the facade last. The
    // facade is a shared instance that outlives a test, so installing a new delegate and
    // registering a null configuration also removes what an earlier test left in it.
    void SetUp() override {
        ScreenTest::SetUp();
        // A recording screen that loads makes a recorder: the capture stand-in, a Documents
        // folder of the test's own and usage events to a loopback server.
        platform::capture::configure(platform::capture::CaptureSetup{});
        MivoraPathManager::setHomeDirectory(docs.path().string());
        MivoraPathManager::setDocumentsDirectory((docs.path() / "Documents").string());
        MivoraEventManager::setBaseURL(server.base());
        // An authorised, empty library answers the picker's fetches at once.
        platform::photos::PhotoLibrary::shared().setRoot("");
        // Without an authorised status the picker's fetches would depend on an authorisation step.
        // TearDown sets the status back to not determined.
        platform::photos::PhotoLibrary::shared().setAuthorizationStatus(platform::photos::kAuthorizationAuthorized);
        base = MivoraVideoBase::shared();
        app = std::make_shared<AppDelegate>(log);
        base->setDelegate(app);
        base->registerWithMivoraIConfig(nullptr);
    }
    void TearDown() override {
        // The navigation controller goes first, so its screens are released while the facade, the
        // paths and the server address are still in place. Work queued on the main queue is
        // drained before those settings are cleared, so it does not run against empty paths.
        nav.reset();
        base->setDelegate({});
        // Some tests replace the screens' factories or set them to null in the shared mediator.
        // Registering the packaged screens again keeps that from reaching the next test.
        mivora::ui::registerPackagedScreens(*MivoraMediator::shared());
        platform::dispatch::drainMain();
        platform::photos::PhotoLibrary::shared().setRoot("");
        platform::photos::PhotoLibrary::shared().setAuthorizationStatus(platform::photos::kAuthorizationNotDetermined);
        MivoraEventManager::setBaseURL("");
        MivoraPathManager::setDocumentsDirectory("");
        MivoraPathManager::setHomeDirectory("");
        ScreenTest::TearDown();
    }

    /// A recording screen from the facade, as the root of a navigation controller (off screen:
    /// nothing appears, the camera does not start).
    std::shared_ptr<MivoraRecordViewController> recordRoot(std::shared_ptr<MivoraVideoRecordParam> p = nullptr) {
        // The cast gives null when the mediator made no screen or an object of another class. In
        // that case nav is left as it was, and the caller's ASSERT_TRUE reports the failure.
        auto screen = screenCast<MivoraRecordViewController>(base->createRecordViewControllerWithRecordParam(std::move(p)));
        if (screen) nav = platform::ui::NavigationController::create(screen);
        return screen;
    }
    // The picker's counterpart of recordRoot. Each call replaces nav, so a test that needs both
    // screens on one stack has to push the second through the first.
    std::shared_ptr<MivoraPhotoViewController> pickerRoot(std::shared_ptr<MivoraVideoCropParam> p = nullptr) {
        auto screen = screenCast<MivoraPhotoViewController>(base->createPhotoViewControllerCropParam(std::move(p)));
        if (screen) nav = platform::ui::NavigationController::create(screen);
        return screen;
    }
    /// The controller on top of the navigation stack, as `S`.
    template <class S>
    std::shared_ptr<S> top() const {
        // The stack hands out a plain pointer, and shared_from_this turns it into an owner, so the
        // screen stays alive in the test even if it is popped. A top screen of another class gives
        // null.
        auto* t = nav ? nav->topViewController() : nullptr;
        return t ? std::dynamic_pointer_cast<S>(t->shared_from_this()) : nullptr;
    }
    /// The picker's grid for an empty library: whether the camera cell leads it.
    static bool showsCameraCell(MivoraPhotoViewController& picker) {
        // Rebuilding the grid from an empty collection leaves no pictures in it, so a first entry
        // can only come from the configuration. The emptiness test has to precede the index. The
        // call discards whatever the picker's grid held before.
        picker.reloadCollocation({});
        return !picker.libraryDataArray().empty() && picker.libraryDataArray()[0]->type() == MivoraAssetModel::kCameraCell;
    }
    // Identity is compared, not just presence: a screen with some other delegate would send its
    // outcomes past the facade.
    bool delegateIsFacade(const MivoraRecordViewController& s) const { return s.delegate().get() == base.get(); }
    bool delegateIsFacade(const MivoraPhotoViewController& s) const { return s.delegate().get() == base.get(); }

    mivora::test::TempDir docs{"mivora-facade"};
    mivora::test::LoopbackServer server;
    std::shared_ptr<MivoraVideoBase> base;
    std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<AppDelegate> app;
    std::shared_ptr<platform::ui::NavigationController> nav;
};

TEST_F(Facade, OutputSizesOfTheRatioAndWidthIndices) {
    struct Case {
        int64_t ratio, size;
        double width, height;
    };
    // Ratio 0 is 3:4, 1 is 9:16 and 2 is 1:1; sizes 0 to 3 are widths of 360, 480, 540 and 720. At
    // 9:16 a width of 480 gives 853.33, and the expected height is 854, not the 852 that
    // evenOutputSize would produce. The two indices fall back independently: {1, -1} keeps 9:16
    // and takes only the width from the fallback, giving 540 x 960.
    const Case cases[] = {
        {0, 2, 540, 720}, {1, 2, 540, 960}, {1, 1, 480, 854}, {2, 3, 720, 720}, {0, 0, 360, 480},
        // Indices outside the tables (negative ones compare as unsigned): 3:4 and 540.
        {3, 2, 540, 720}, {-1, 2, 540, 720}, {0, 4, 540, 720}, {1, -1, 540, 960},
    };
    for (const auto& c : cases) {
        const MivoraSize s = MivoraVideoBase::outputSizeWithVideoRatio(c.ratio, c.size);
        EXPECT_EQ(s, (MivoraSize{c.width, c.height})) << c.ratio << ", " << c.size;
    }
    EXPECT_EQ(base->version(), "3.5.0");
}

TEST_F(Facade, InstallsACopyOfTheApplicationsConfigurationWithTheRatioButtonHidden) {
    // Nil: the defaults, stored and installed.
    base->registerWithMivoraIConfig(nullptr);
    ASSERT_TRUE(base->videoUIConfig());
    auto installed = MivoraIConfig::config();
    // A fresh object supplies the expected colours, so this part keeps working if the default
    // colours change, while the texts below are pinned literally.
    const auto defaults = MivoraVideoUIConfig::create();
    EXPECT_TRUE(MivoraIConfig::installed());
    EXPECT_TRUE(installed->hiddenRatioButton());
    EXPECT_TRUE(installed->showCameraButton());
    EXPECT_EQ(installed->backgroundColor(), defaults->backgroundColor());
    EXPECT_EQ(installed->timelineTintColor(), defaults->timelineTintColor());
    EXPECT_EQ(installed->noneFilterText(), "无滤镜");
    EXPECT_EQ(installed->imageBundleName(), "image");
    EXPECT_EQ(installed->filterBundleName(), "FilterResource");

    // Every field the application sets reaches the installed object; none stays behind.
    auto ui = MivoraVideoUIConfig::create();
    // The seven colours differ from one another, so a copy that mixed up two colour fields would
    // fail. A field added to the configuration needs its own value here and its own check below.
    const MivoraColor c[7] = {{0.1, 0, 0, 1}, {0, 0.2, 0, 1}, {0, 0, 0.3, 1}, {0.4, 0, 0, 1},
                              {0, 0.5, 0, 1}, {0, 0, 0.6, 1}, {0.7, 0, 0, 1}};
    ui->setBackgroundColor(c[0]);
    ui->setTimelineBackgroundCollor(c[1]);
    ui->setTimelineDeleteColor(c[2]);
    ui->setTimelineTintColor(c[3]);
    ui->setDurationLabelTextColor(c[4]);
    ui->setCutTopLineColor(c[5]);
    ui->setCutBottomLineColor(c[6]);
    ui->setNoneFilterText("none");
    ui->setHiddenDurationLabel(true);
    ui->setHiddenFlashButton(true);
    ui->setHiddenBeautyButton(true);
    ui->setHiddenCameraButton(true);
    ui->setHiddenImportButton(true);
    ui->setHiddenDeleteButton(true);
    ui->setHiddenFinishButton(true);
    ui->setRecordOnePart(true);
    ui->setImageBundleName("skin");
    ui->setRecordType(2);
    // The default is true, as checked above, so false is the value that proves this flag was
    // copied.
    ui->setShowCameraButton(false);
    ui->setFilterArray({"warm", "cold"});
    ui->setFilterBundleName("Filters");
    base->registerWithMivoraIConfig(ui);
    // The facade keeps the very object the application passed in, whereas the screens read a
    // separate installed one. The installed object is fetched again on the next line because
    // registration may have put a new one in place of the one held from before.
    EXPECT_EQ(base->videoUIConfig(), ui);
    installed = MivoraIConfig::config();
    EXPECT_EQ(installed->backgroundColor(), c[0]);
    EXPECT_EQ(installed->timelineBackgroundCollor(), c[1]);
    EXPECT_EQ(installed->timelineDeleteColor(), c[2]);
    EXPECT_EQ(installed->timelineTintColor(), c[3]);
    EXPECT_EQ(installed->durationLabelTextColor(), c[4]);
    EXPECT_EQ(installed->cutTopLineColor(), c[5]);
    EXPECT_EQ(installed->cutBottomLineColor(), c[6]);
    EXPECT_EQ(installed->noneFilterText(), "none");
    EXPECT_TRUE(installed->hiddenDurationLabel() && installed->hiddenFlashButton() && installed->hiddenBeautyButton() &&
                installed->hiddenCameraButton() && installed->hiddenImportButton() && installed->hiddenDeleteButton() &&
                installed->hiddenFinishButton() && installed->recordOnePart());
    EXPECT_EQ(installed->imageBundleName(), "skin");
    EXPECT_EQ(installed->recordType(), 2);
    EXPECT_FALSE(installed->showCameraButton());
    EXPECT_EQ(installed->filterArray(), (std::vector<std::string>{"warm", "cold"}));
    EXPECT_EQ(installed->filterBundleName(), "Filters");
    EXPECT_TRUE(installed->hiddenRatioButton()) << "whatever the application asked";
    // The process keeps its resource root across registrations.
    EXPECT_EQ(MivoraIConfig::resourceRoot(), mivora::screen_icons::kResourceRoot);

    // A change made in place (as the linking does) lasts until a create operation registers the
    // application's configuration again.
    installed->setShowCameraButton(true);
    installed->setHiddenImportButton(false);
    ASSERT_TRUE(base->createPhotoViewControllerCropParam(nullptr));
    EXPECT_NE(MivoraIConfig::config(), installed);
    EXPECT_FALSE(MivoraIConfig::config()->showCameraButton());
    EXPECT_TRUE(MivoraIConfig::config()->hiddenImportButton());
}

TEST_F(Facade, RecordingScreenCarriesTheParametersInItsKeys) {
    // Ratio 1 with size 1 stands for 480 x 854, and position 1 arrives on the screen as
    // isCameraBack being true. The camera, torch and beauty values travel as keys of the screen,
    // while the path, size, durations and encoder values go into its job.
    auto p = MivoraVideoRecordParam::recordConfigWithVideoRatio(1, 1, 1, 2, false, 55, "/tmp/out.mp4", 3, 12, 2, 0, 30, 10);
    p->setBitrate(2000000);
    const Screen screen = base->createRecordViewControllerWithRecordParam(p);
    auto record = screenCast<MivoraRecordViewController>(screen);
    ASSERT_TRUE(record);
    EXPECT_EQ(screenCast<MivoraPhotoViewController>(screen), nullptr) << "a screen casts only to its own class";
    EXPECT_TRUE(delegateIsFacade(*record));
    EXPECT_TRUE(record->isCameraBack());
    EXPECT_EQ(record->torchMode(), 2);
    EXPECT_FALSE(record->beautifyStatus());
    EXPECT_EQ(record->beautifyValue(), 55);
    EXPECT_FALSE(record->isSkipEditVC());
    const auto& job = record->wkVideo();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->outputPath(), "/tmp/out.mp4");
    EXPECT_EQ(job->outputSize(), (MivoraSize{480, 854}));
    EXPECT_EQ(job->minDuration(), 3);
    EXPECT_EQ(job->maxDuration(), 12);
    EXPECT_EQ(job->videoQuality(), 2);
    EXPECT_EQ(job->encodeMode(), 0);
    EXPECT_EQ(job->fps(), 30);
    EXPECT_EQ(job->gop(), 10);
    EXPECT_EQ(job->bitrate(), 2000000);

    // A null parameter object is a default one: front camera, beauty on at 80, 3:4 at 540.
    auto plain = screenCast<MivoraRecordViewController>(base->recordViewControllerWithParam(nullptr));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->isCameraBack());
    EXPECT_TRUE(plain->beautifyStatus());
    EXPECT_EQ(plain->beautifyValue(), 80);
    EXPECT_EQ(plain->wkVideo()->outputSize(), (MivoraSize{540, 720}));
    // Two screens sharing a job would overwrite each other's path and size. Sharing is meant only
    // for screens linked through their own buttons, as the later tests show.
    EXPECT_NE(plain->wkVideo(), job) << "every screen gets a job of its own";
}

TEST_F(Facade, PickerCarriesTheParametersInItsJob) {
    // Ratio 2 with size 3 becomes 720 x 720 in the job. The setters that follow cover fields the
    // factory has no argument for; apart from the asset, each must still reach the job.
    auto p = MivoraVideoCropParam::recordConfigWithVideoRatio(2, 3, "/tmp/cut.mp4", 1, 9, 1, 2, 1, 24, 6);
    p->setVideoOnly(true);
    p->setGpuCrop(true);
    p->setBitrate(900000);
    p->setFillBackgroundColor(MivoraColor{1, 1, 1, 1});
    p->setAvAsset("/tmp/kept-for-the-application.mp4");
    auto picker = screenCast<MivoraPhotoViewController>(base->createPhotoViewControllerCropParam(p));
    ASSERT_TRUE(picker);
    EXPECT_TRUE(delegateIsFacade(*picker));
    const auto& job = picker->cutInfo();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->outputPath(), "/tmp/cut.mp4");
    EXPECT_EQ(job->outputSize(), (MivoraSize{720, 720}));
    EXPECT_EQ(job->minDuration(), 1);
    EXPECT_EQ(job->maxDuration(), 9);
    EXPECT_EQ(job->cutMode(), 1);
    EXPECT_EQ(job->videoQuality(), 2);
    EXPECT_EQ(job->encodeMode(), 1);
    EXPECT_EQ(job->fps(), 24);
    EXPECT_EQ(job->gop(), 6);
    EXPECT_TRUE(job->videoOnly());
    EXPECT_TRUE(job->gpuCrop());
    EXPECT_EQ(job->bitrate(), 900000);
    EXPECT_EQ(job->backgroundColor(), (MivoraColor{1, 1, 1, 1}));
    EXPECT_EQ(job->avAsset(), "") << "the application's asset is not carried into the job";
}

TEST_F(Facade, KeyTablesKeepTheirNamesOrderAndTypes) {
    using mivora::ui::KeyValue;
    // The whole vector is compared, so renaming, reordering or adding a key fails here even if the
    // screens still work.
    EXPECT_EQ(mivora::ui::screenClassOf<MivoraRecordViewController>().keys(),
              (std::vector<std::string>{"delegate", "wkVideo", "isCameraBack", "torchMode", "beautifyStatus", "beautifyValue",
                                        "isSkipEditVC"}));
    EXPECT_EQ(mivora::ui::screenClassOf<MivoraPhotoViewController>().keys(),
              (std::vector<std::string>{"delegate", "cutInfo"}));

    // The screen comes straight from the mediator, so the facade has set no parameters on it and
    // the keys are written by this test alone.
    const Screen screen = MivoraMediator::shared()->recordViewController();
    auto record = screenCast<MivoraRecordViewController>(screen);
    ASSERT_TRUE(record);
    // The integer type matters: the key holds an int32_t, and the int64_t 7 further down is
    // refused rather than converted, leaving 42 in place.
    EXPECT_TRUE(mivora::ui::setValueForKey(screen, "beautifyValue", int32_t(42)));
    EXPECT_EQ(record->beautifyValue(), 42);
    const auto read = mivora::ui::valueForKey(screen, "beautifyValue");
    // The presence and the held type are asserted first, because std::get throws when the variant
    // holds another type.
    ASSERT_TRUE(read && std::holds_alternative<int32_t>(*read));
    EXPECT_EQ(std::get<int32_t>(*read), 42);

    // Nothing happens for an unknown key, a value of another type, a null screen, or an object
    // registered under a screen's name that is not the packaged screen.
    EXPECT_FALSE(mivora::ui::setValueForKey(screen, "cutInfo", MivoraMediaConfig::create()));
    EXPECT_FALSE(mivora::ui::setValueForKey(screen, "beautifyValue", int64_t(7)));
    EXPECT_EQ(record->beautifyValue(), 42);
    EXPECT_FALSE(mivora::ui::valueForKey(screen, "noSuchKey"));
    EXPECT_FALSE(mivora::ui::setValueForKey(nullptr, "wkVideo", MivoraMediaConfig::create()));
    auto number = std::make_shared<int>(5);
    // The factory is replaced by one that returns a plain int. The facade then tries to set its
    // keys on an object that is no screen, and the unchanged 5 shows that nothing was written
    // through a wrong cast.
    MivoraMediator::shared()->registerClass("MivoraRecordViewController", [number] { return number; });
    const Screen impostor = base->recordViewControllerWithParam(nullptr);
    EXPECT_EQ(impostor, number) << "the mediator's object is returned as it is";
    EXPECT_EQ(*number, 5);
    EXPECT_EQ(screenCast<MivoraRecordViewController>(impostor), nullptr);
    EXPECT_FALSE(mivora::ui::setValueForKey(impostor, "beautifyValue", int32_t(1)));
    EXPECT_EQ(*number, 5);
}

TEST_F(Facade, EmptyRegistryMakesNoScreensAndPushesNothing) {
    // The recording screen has to be made before the registry is emptied, or there would be no
    // button left to press.
    auto record = recordRoot();
    ASSERT_TRUE(record);
    for (const char* name : {"MivoraRecordViewController", "MivoraPhotoViewController", "MivoraCropViewController"})
        MivoraMediator::shared()->registerClass(name, nullptr);
    EXPECT_EQ(base->createRecordViewControllerWithRecordParam(nullptr), nullptr);
    EXPECT_EQ(base->createPhotoViewControllerCropParam(nullptr), nullptr);
    EXPECT_EQ(MivoraMediator::shared()->cropViewController(), nullptr);
    // The application is still asked for parameters, hence the log entry, but no picker can be
    // made. The stack stays at one controller instead of receiving a null one.
    record->bottomViewShowLibrary();
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_EQ(*log, (std::vector<std::string>{"library"}));
}

// The recording screen's library button: a picker on the recording job itself, without the
// camera cell; with parameters from the application, a picker on a job of its own.
TEST_F(Facade, LibraryButtonPushesAPickerOnTheRecordingJob) {
    auto record = recordRoot();
    ASSERT_TRUE(record);
    record->bottomViewShowLibrary();
    auto picker = top<MivoraPhotoViewController>();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->cutInfo(), record->wkVideo()) << "the recording job itself";
    EXPECT_TRUE(delegateIsFacade(*picker));
    // The linking edits the installed configuration in place, and the grid takes the camera cell
    // from it when it is rebuilt. The application's own object is not changed.
    EXPECT_FALSE(MivoraIConfig::config()->showCameraButton());
    EXPECT_FALSE(showsCameraCell(*picker));

    // Ratio 2 with size 0 stands for 360 x 360, which differs from the recording job's 540 x 720,
    // so the size check below also shows whose parameters were used.
    app->cropParam = MivoraVideoCropParam::recordConfigWithVideoRatio(2, 0);
    // The first picker is still on the stack when the button is pressed again. Without the
    // comparison of the two, a press that pushed nothing would hand back the old picker as the top
    // one.
    record->bottomViewShowLibrary();
    auto second = top<MivoraPhotoViewController>();
    ASSERT_TRUE(second);
    ASSERT_NE(second, picker);
    EXPECT_NE(second->cutInfo(), record->wkVideo());
    EXPECT_EQ(second->cutInfo()->outputSize(), (MivoraSize{360, 360}));
    EXPECT_FALSE(showsCameraCell(*second));
    EXPECT_EQ(*log, (std::vector<std::string>{"library", "library"}));

    // A picker made by the facade afterwards starts from the application's configuration again.
    auto fresh = screenCast<MivoraPhotoViewController>(base->createPhotoViewControllerCropParam(nullptr));
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(showsCameraCell(*fresh));
}

// The picker's camera cell: a recording screen on the picker's job with the library button
// hidden; its other keys keep the screen's own values unless the application gives parameters.
TEST_F(Facade, CameraCellPushesARecordingScreenWithoutTheLibraryButton) {
    auto picker = pickerRoot();
    ASSERT_TRUE(picker);
    // The view is loaded first because the collection view handed to didSelectItem is part of it.
    // The camera cell must lead the grid as well, since item {0, 0} is the one selected.
    picker->view();
    ASSERT_TRUE(showsCameraCell(*picker));
    picker->didSelectItem(*picker->photoCollectionView(), {0, 0});
    auto record = top<MivoraRecordViewController>();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->wkVideo(), picker->cutInfo()) << "the picker's job itself";
    EXPECT_TRUE(delegateIsFacade(*record));
    // The value 100 tells the screen's own default from the 80 of a default parameter object, so
    // it proves that no such object was applied behind the application's back.
    EXPECT_EQ(record->beautifyValue(), 100) << "the screen's own initial value";
    EXPECT_TRUE(MivoraIConfig::config()->hiddenImportButton());
    record->view();  // the bars read the configuration as they are built
    ASSERT_TRUE(record->bottomView());
    EXPECT_TRUE(record->bottomView()->photoLibraryButton()->isHidden());

    app->recordParam = MivoraVideoRecordParam::recordConfigWithVideoRatio(2, 1);
    // The value 60 matches neither the screen's 100 nor the parameter default of 80, so it can
    // only come from the application's object. Ratio 2 with size 1 gives the 480 x 480 checked
    // below.
    app->recordParam->setBeautifyValue(60);
    picker->didSelectItem(*picker->photoCollectionView(), {0, 0});
    auto second = top<MivoraRecordViewController>();
    ASSERT_TRUE(second);
    ASSERT_NE(second, record);
    EXPECT_EQ(second->beautifyValue(), 60);
    EXPECT_EQ(second->wkVideo()->outputSize(), (MivoraSize{480, 480}));
    EXPECT_EQ(*log, (std::vector<std::string>{"camera", "camera"}));
}

// Outcomes reach the application through the screens' own paths, in order; the video crop sends
// both of its messages; once the application's delegate has gone nothing is sent.
TEST_F(Facade, ForwardsOutcomesWhileTheApplicationsDelegateLives) {
    auto record = recordRoot();
    ASSERT_TRUE(record);
    record->navigationBackButtonClick();
    // The facade is the screen's delegate, so calling it directly stands for a finished recording
    // without running the camera.
    base->recoderFinish(*record, "/tmp/rec.mp4");
    EXPECT_EQ(app->lastRecord, record.get());

    auto picker = screenCast<MivoraPhotoViewController>(base->createPhotoViewControllerCropParam(nullptr));
    ASSERT_TRUE(picker);
    picker->view();
    picker->buttonBackClick();
    // This controller is never shown or given a job. It serves as an identity, to check that the
    // facade passes on the same crop screen it was told about.
    auto crop = std::make_shared<MivoraCropViewController>();
    // The pointer refers to the picker's own job, so the setters below change what the picker
    // holds as well.
    auto job = picker->cutInfo();
    job->setOutputPath("/tmp/out.mp4");
    job->setSourcePath("/tmp/src.mp4");
    // A finished video crop produces two entries, first the one with the path alone, then the one
    // that also names the source. An application that implements both callbacks is therefore told
    // twice about one file.
    picker->cropViewControllerFinish(job, *crop);
    EXPECT_EQ(app->lastCrop, crop.get());
    // The image is 6 x 4, so it needs exactly 24 pixels. The logged width of 6 shows that the
    // image itself arrived.
    auto photo = MivoraImage::create(6, 4, std::vector<uint32_t>(24, 0xFF336699u));
    ASSERT_TRUE(photo);
    job->setPhAsset("p1.png");
    job->setPhImage(photo);
    // With a picture in the job, the same call sends the image message alone and neither of the
    // two cut messages.
    picker->cropViewControllerFinish(job, *crop);
    EXPECT_EQ(*log, (std::vector<std::string>{"exit", "record /tmp/rec.mp4", "picker exit", "cut /tmp/out.mp4",
                                              "cut /tmp/out.mp4 from /tmp/src.mp4", "image 6"}));

    // The application lets its delegate go while a crop runs: its result is dropped.
    log->clear();
    // The fixture's pointer is what keeps the delegate alive. The facade must not own it, or this
    // reset would not end its life and the calls below would still be logged.
    app.reset();
    job->setPhAsset("");
    picker->cropViewControllerFinish(job, *crop);
    base->recoderFinish(*record, "/tmp/rec.mp4");
    EXPECT_TRUE(log->empty());
}

// A real crop started from a facade's picker: the result reaches the application while its
// delegate lives; once the application has let it go mid-crop, the crop still finishes (the file
// is written and the picker, told of it, reads the library again) but nothing is sent.
TEST_F(Facade, DelegateGoneMidCropHearsNothing) {
    // A small, one-second clip keeps the real encoding short. Its 160 x 120 frame differs from the
    // requested square, so the size probed at the end shows that the output was really converted.
    mivora::test::MediaRecipe recipe;
    recipe.seconds = 1;
    recipe.width = 160;
    recipe.height = 120;
    recipe.fps = 10;
    const auto source = mivora::test::makeMedia(recipe);
    // A library of one picture: the picker's grid fills when it reads the library.
    const auto library = docs.path() / "library";
    // The picture is in place before the root is set and the picker loads, so a read of the
    // library has something to find.
    std::filesystem::create_directories(library);
    std::filesystem::copy_file(mivora::test::makeStillPng({8, 6, 0x336699}), library / "p.png");
    platform::photos::PhotoLibrary::shared().setRoot(library.string());
    auto param = MivoraVideoCropParam::recordConfigWithVideoRatio(2, 0);  // 360 x 360
    // The default minimum is 2 seconds, longer than the clip. Lowering it to 0.5 makes the
    // one-second source long enough to cut.
    param->setMinDuration(0.5);
    auto picker = pickerRoot(param);
    ASSERT_TRUE(picker);
    picker->view();
    // The loop below takes a filled grid as its signal, and a camera cell would fill it without
    // the library being read. The flag is cleared after the picker is made, because the create
    // call registers the application's configuration again.
    MivoraIConfig::config()->setShowCameraButton(false);

    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "delegate kept" : "delegate gone");
        log->clear();
        if (!app) base->setDelegate(app = std::make_shared<AppDelegate>(log));
        // Each pass writes to its own file. With a shared name, the file of the first pass could
        // satisfy the probe of the second.
        const auto out = docs.path() / (keep ? "kept.mp4" : "gone.mp4");
        auto job = picker->cutInfo();
        job->setSourcePath(source.string());
        job->setOutputPath(out.string());
        // Emptying the grid arms the signal: once it holds an entry again, the picker has been
        // told of the finished crop and has read the library.
        picker->reloadCollocation({});
        ASSERT_TRUE(picker->libraryDataArray().empty());
        auto crop = std::make_shared<MivoraCropViewController>();
        crop->setCutInfo(job);
        crop->setDelegate(std::weak_ptr<MivoraCropViewControllerDelegate>(picker));
        crop->view();
        platform::ui::MainLoop::turn();
        // The check button is tapped only after the player item has left its unknown state, since
        // loading finishes on the main queue. The 60 seconds are an upper limit, not a fixed
        // delay.
        ASSERT_TRUE(platform::dispatch::runUntil(
            [&] { return crop->playerItem()->status() != platform::asset::PlayerItemStatus::kUnknown; },
            std::chrono::seconds(60)));
        platform::ui::TouchDriver finger(*crop->view());
        finger.tap({355, 647});  // the check button
        // The panel shows that the tap did start the crop. Without this check, a missed tap would
        // surface only as a timeout of the long wait below.
        ASSERT_TRUE(crop->cutPanel());
        // The delegate is dropped after the crop has started and before the wait that lets its
        // result come in, which is the order this test is about.
        if (!keep) app.reset();
        // The wait looks at the grid and not at the log, because in the second pass the log is
        // meant to stay empty. It therefore works the same way in both passes.
        ASSERT_TRUE(platform::dispatch::runUntil([&] { return !picker->libraryDataArray().empty(); },
                                                 std::chrono::seconds(120)));
        // The file is checked in both passes: losing the delegate must silence the messages
        // without stopping the crop.
        const auto probe = mivora::test::probe(out);
        ASSERT_TRUE(probe.video());
        EXPECT_EQ(probe.video()->width, 360);
        EXPECT_EQ(probe.video()->height, 360);
        if (keep) {
            EXPECT_EQ(*log, (std::vector<std::string>{"cut " + out.string(), "cut " + out.string() + " from " + source.string()}));
        } else {
            // The streamed message is evaluated only when the expectation fails, that is, when the
            // log has an entry, so front() is not called on an empty vector.
            EXPECT_TRUE(log->empty()) << log->front();
        }
    }
}

}  // namespace
