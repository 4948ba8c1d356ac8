// The media picker on the view tree and the virtual clock, over the folder library made with
// ffmpeg: the grid read back from the dump (within the job's bounds, on the first grant too),
// the album choice and the appearances after it, a video tapped under the HUD, trimmed and cropped
// on the crop screen (read back by ffprobe), a photo, and what reaches the picker's delegate.
#include <gtest/gtest.h>

#include <mivora/MivoraPathManager.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "../ScreenTest.h"
#include "platform/asset/Player.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/ui/Alert.h"
#include "platform/ui/AppNotifications.h"
#include "platform/ui/Touch.h"
#include "platform/ui/ViewController.h"
#include "sdk/ui/MivoraAlbumViewController.h"
#include "sdk/ui/MivoraCropThumbnailView.h"
#include "sdk/ui/MivoraCropViewController.h"
#include "sdk/ui/MivoraPhotoListViewCell.h"
#include "sdk/ui/MivoraPhotoViewController.h"
#include "sdk/ui/WKJHProgressHUD.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/MediaProbe.h"
#include "support/PhonePhotos.h"
#include "support/PhotoLibraryFixture.h"
#include "support/TempDir.h"
#include "support/ToolJpegs.h"

namespace {
namespace picker_screen_tests {

using namespace mivora::test;
using mivora::ui::WKJHProgressHUD;
using platform::photos::PhotoLibrary;
using platform::ui::MainLoop;
using platform::ui::Point;
using platform::ui::Rect;
namespace fs = std::filesystem;

constexpr auto kWait = std::chrono::seconds(60);

/// What reached the picker's delegate, kept apart from the delegate so it outlives it.
struct Outcomes {
    int records = 0, backs = 0;
    std::vector<std::string> videos;  // "out|source"
    std::vector<std::shared_ptr<const MivoraImage>> photos;
    std::vector<int64_t> photoTypes;
    std::vector<std::string> photoPaths;
    MivoraCropViewController* cropScreen = nullptr;
};

struct PickerDelegate : MivoraPhotoViewControllerDelegate {
    explicit PickerDelegate(Outcomes& o) : out(o) {}
    void recodBtnClick(MivoraPhotoViewController&) override { ++out.records; }
    void backBtnClick(MivoraPhotoViewController&) override { ++out.backs; }
    void cropFinished(MivoraCropViewController& vc, int64_t type, const std::shared_ptr<const MivoraImage>& photo,
                      const std::string& path) override {
        out.cropScreen = &vc;
        out.photoTypes.push_back(type);
        out.photos.push_back(photo);
        out.photoPaths.push_back(path);
    }
    void cropFinished(MivoraCropViewController& vc, const std::string& path, const std::string& source) override {
        out.cropScreen = &vc;
        out.videos.push_back(path + "|" + source);
    }
    Outcomes& out;
};

/// One grid item as the dump shows it: file name ("camera" for the camera cell) and the duration
/// text when shown.
struct Item {
    std::string name;
    std::string label;
    bool operator==(const Item&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Item& i) { return os << i.name << "[" << i.label << "]"; }

class PickerScreen : public screen_test::ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        if (!built_) {
            buildPickerLibrary(libraryDir().path());
            built_ = true;
        }
        config->setShowCameraButton(true);
        PhotoLibrary::shared().setRoot(libraryDir().path().string());
        PhotoLibrary::shared().setAuthorizationStatus(platform::photos::kAuthorizationAuthorized);
        MivoraPathManager::setHomeDirectory(home.path().string());
        MivoraPathManager::setDocumentsDirectory((home.path() / "Documents").string());
        for (const auto& a : platform::ui::Alert::shownAlerts()) a->dismiss();
        job = MivoraMediaConfig::cutConfigWithOutputPath((home.path() / "out.mp4").string(), {120, 160}, 2, 10, 1, 1, 10, 10);
        delegate = std::make_shared<PickerDelegate>(out);
    }
    void TearDown() override {
        // No listing of this test's is left to run into the next one's library.
        if (picker && PhotoLibrary::shared().authorizationStatus() == platform::photos::kAuthorizationAuthorized) waitForRoll();
        nav.reset();
        window.reset();
        picker.reset();
        PhotoLibrary::shared().setRoot("");
        PhotoLibrary::shared().setAuthorizationStatus(platform::photos::kAuthorizationNotDetermined);
        PhotoLibrary::shared().setAuthorizationAnswer(platform::photos::kAuthorizationAuthorized);
        settleLibrary();
        MivoraPathManager::setHomeDirectory("");
        MivoraPathManager::setDocumentsDirectory("");
        ScreenTest::TearDown();
    }
    static TempDir& libraryDir() {
        static TempDir dir{"mivora-picker-screen"};
        return dir;
    }

    /// The picker on a window inside a navigation controller, shown; `listed`: once the roll read
    /// on the global queue is in its grid (access granted).
    MivoraPhotoViewController& open(bool listed = true) {
        picker = MivoraPhotoViewController::create();
        picker->setCutInfo(job);
        picker->setDelegate(delegate);
        nav = platform::ui::NavigationController::create(picker);
        window = platform::ui::Window::create();
        window->setRootViewController(nav);
        MainLoop::turn();
        if (listed) waitForRoll();
        return *picker;
    }
    /// Waits until the roll asked for last is in the grid.
    void waitForRoll() { EXPECT_TRUE(waitFor([&] { return !picker->isListing(); })); }
    /// Waits until the library's queue has answered everything asked so far, every image request
    /// has been delivered, and their answers posted to the main queue have run.
    static void settleLibrary() {
        // The library's queue is serial: this answer comes after every earlier one, and what
        // those posted to the main queue runs before it.
        auto done = std::make_shared<bool>(false);
        PhotoLibrary::shared().requestAuthorization([done](auto) { platform::dispatch::mainAsync([done] { *done = true; }); });
        EXPECT_TRUE(platform::dispatch::runUntil([&] { return *done && PhotoLibrary::shared().imageRequestsIdle(); }, kWait));
        MainLoop::turn();
    }
    /// The grid's cells from the dump, in reading order.
    std::vector<Item> gridItems() {
        MainLoop::turn();
        rapidjson::Document doc;
        doc.Parse(platform::ui::dumpJson(*picker->photoCollectionView()).c_str());
        struct Placed {
            double y, x;
            Item item;
        };
        std::vector<Placed> cells;
        for (const auto& v : doc["subviews"].GetArray()) {
            if (!v.HasMember("asset") || v["hidden"].GetBool()) continue;
            Item item;
            item.name = v["type"].IsNumber() && v["type"].GetDouble() == double(MivoraAssetModel::kCameraCell) ? "camera"
                                                                                                        : v["asset"].GetString();
            const auto* label = screen_test::findNamed(v, "durationLabel");
            if (label && !(*label)["hidden"].GetBool()) item.label = (*label)["text"].GetString();
            cells.push_back({v["frame"][1].GetDouble(), v["frame"][0].GetDouble(), item});
        }
        std::sort(cells.begin(), cells.end(), [](const Placed& a, const Placed& b) { return std::tie(a.y, a.x) < std::tie(b.y, b.x); });
        std::vector<Item> items;
        for (const auto& c : cells) items.push_back(c.item);
        return items;
    }
    /// The centre of grid item `index` in window coordinates.
    Point itemCentre(int64_t index) {
        const auto attributes = picker->photoCollectionView()->layoutAttributesForItem({0, index});
        EXPECT_TRUE(attributes);
        const Rect f = attributes ? attributes->frame : Rect{};
        const Rect grid = picker->photoCollectionView()->frame();
        return {grid.origin.x + f.origin.x + f.size.width / 2, grid.origin.y + f.origin.y + f.size.height / 2};
    }
    int64_t indexOf(const std::string& file) {
        const auto& items = picker->libraryDataArray();
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i]->asset() && items[i]->asset()->filename == file) return int64_t(i);
        ADD_FAILURE() << "no " << file << " in the grid";
        return 0;
    }
    std::string pathOf(const std::string& rel) { return (libraryDir().path() / rel).string(); }
    MivoraCropViewController* cropScreen() { return dynamic_cast<MivoraCropViewController*>(nav->topViewController()); }
    bool waitFor(const std::function<bool()>& done) { return platform::dispatch::runUntil(done, kWait); }

    static const std::vector<Item>& roll() {
        static const std::vector<Item> items = {{"camera", ""},   {"v3.mp4", "0:03"}, {"v4.mp4", "0:04"}, {"v5.mp4", "0:05"},
                                                {"p2.png", ""},   {"p1.png", ""},     {"anim.GIF", "0:00"}};
        return items;
    }

    TempDir home{"mivora-picker-home"};
    std::shared_ptr<MivoraMediaConfig> job;
    Outcomes out;
    std::shared_ptr<PickerDelegate> delegate;
    std::shared_ptr<MivoraPhotoViewController> picker;
    std::shared_ptr<platform::ui::NavigationController> nav;
    std::shared_ptr<platform::ui::Window> window;
    static inline bool built_ = false;
};

TEST_F(PickerScreen, GridListsTheRollWithinTheBoundsNewestFirst) {
    struct Case {
        const char* what;
        bool videoOnly, camera, tall;
        std::vector<Item> items;
    };
    const std::vector<Item> videos = {{"v3.mp4", "0:03"}, {"v4.mp4", "0:04"}, {"v5.mp4", "0:05"}};
    std::vector<Item> noCamera(roll().begin() + 1, roll().end());
    const Case cases[] = {
        {"camera cell and pictures", false, true, false, roll()},
        {"videos only", true, false, false, videos},
        {"no camera cell, tall screen", false, false, true, noCamera},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::ui::setMainScreenSize({375, c.tall ? 812.0 : 667.0});
        config->setShowCameraButton(c.camera);
        job->setVideoOnly(c.videoOnly);
        auto& p = open();
        EXPECT_EQ(gridItems(), c.items);
        EXPECT_EQ(p.buttonTitle()->currentTitle(), "相机胶卷");
        EXPECT_TRUE(nav->isNavigationBarHidden());
        const double H = c.tall ? 812 : 667;
        EXPECT_EQ(p.photoCollectionView()->frame(),
                  (Rect{{0, c.tall ? 88.0 : 64.0}, {375, H - (c.tall ? 44 : 20) - 44 - (c.tall ? 43 : 0)}}));
        EXPECT_EQ(p.buttonBack()->frame(), (Rect{{0, c.tall ? 44.0 : 20.0}, {44, 44}}));
        EXPECT_EQ(p.buttonTitle()->center(), (Point{187.5, c.tall ? 66.0 : 42.0}));
        // Four to a row, 90.75 points square, 4 apart.
        const auto second = p.photoCollectionView()->layoutAttributesForItem({0, 1});
        ASSERT_TRUE(second);
        EXPECT_EQ(second->frame, (Rect{{94.75, 0}, {90.75, 90.75}}));
    }
    settleLibrary();
}

TEST_F(PickerScreen, FirstGrantListsTheSameAndARefusalStaysEmptyAndSilent) {
    PhotoLibrary::shared().setAuthorizationStatus(platform::photos::kAuthorizationNotDetermined);
    open(false);
    // The grant answers on the library's queue: the grid fills once it is back on the main queue.
    ASSERT_TRUE(waitFor([&] { return !picker->libraryDataArray().empty(); }));
    settleLibrary();
    EXPECT_EQ(gridItems(), roll());  // the 1 s and 12 s videos stay out on the first grant too

    PhotoLibrary::shared().setAuthorizationStatus(platform::photos::kAuthorizationNotDetermined);
    PhotoLibrary::shared().setAuthorizationAnswer(platform::photos::kAuthorizationDenied);
    open(false);
    settleLibrary();
    EXPECT_TRUE(picker->libraryDataArray().empty());
    EXPECT_TRUE(gridItems().empty());
    EXPECT_TRUE(platform::ui::Alert::shownAlerts().empty());
    platform::ui::NotificationCenter::defaultCenter().post(platform::ui::kWillEnterForeground);
    settleLibrary();
    EXPECT_TRUE(picker->libraryDataArray().empty());
}

TEST_F(PickerScreen, ChosenAlbumShowsOnceThenTheRollAgain) {
    auto& p = open();
    platform::ui::TouchDriver finger(*window);
    finger.tap({187, 42});  // the title opens the list, pushed without a slide
    auto* list = dynamic_cast<MivoraAlbumViewController*>(nav->topViewController());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->buttonTitle()->currentTitle(), "相机胶卷");
    EXPECT_EQ(list->videoRange().min, 2);
    EXPECT_EQ(list->videoRange().max, 10);
    MainLoop::advance(0.25);
    ASSERT_TRUE(waitFor([&] { return !list->isListing(); }));  // read on the global queue
    ASSERT_EQ(list->tableView()->numberOfRowsInSection(0), 2);
    std::vector<std::string> rows;
    for (int64_t i = 0; i < 2; ++i)
        rows.push_back(dynamic_cast<MivoraAlbumTableViewCell*>(list->tableView()->cellForItem({0, i}))->albumNameLabel()->text());
    EXPECT_EQ(rows, (std::vector<std::string>{"Camera Roll (6)", "trips (2)"}));
    finger.tap({187, 64 + 64 + 32});  // "trips"
    EXPECT_EQ(p.selectModel()->albumName(), "trips");
    MainLoop::advance(0.25);  // the list slides away and pops
    ASSERT_EQ(nav->topViewController(), picker.get());
    EXPECT_EQ(p.buttonTitle()->currentTitle(), "trips");
    EXPECT_EQ(gridItems(), (std::vector<Item>{{"camera", ""}, {"v5.mp4", "0:05"}, {"p2.png", ""}}));
    EXPECT_FALSE(p.selectModel());

    // The next appearance (the list closed without a choice) shows the roll again.
    finger.tap({187, 42});
    ASSERT_NE(nav->topViewController(), picker.get());
    auto* second = dynamic_cast<MivoraAlbumViewController*>(nav->topViewController());
    EXPECT_EQ(second->buttonTitle()->currentTitle(), "trips");
    MainLoop::advance(0.25);
    ASSERT_TRUE(waitFor([&] { return !second->isListing(); }));
    finger.tap({22, 42});
    MainLoop::advance(0.25);
    ASSERT_EQ(nav->topViewController(), picker.get());
    EXPECT_EQ(p.buttonTitle()->currentTitle(), "相机胶卷");
    waitForRoll();
    EXPECT_EQ(gridItems(), roll());

    // Coming back to the foreground does the same.
    p.updateNavigationTitle("trips");
    platform::ui::NotificationCenter::defaultCenter().post(platform::ui::kWillEnterForeground);
    EXPECT_EQ(p.buttonTitle()->currentTitle(), "相机胶卷");
    waitForRoll();
    EXPECT_EQ(gridItems(), roll());
    settleLibrary();
}

TEST_F(PickerScreen, VideoUnderTheHudIsTrimmedCroppedAndHandedToTheDelegate) {
    open();
    platform::ui::TouchDriver finger(*window);
    const auto v3 = indexOf("v3.mp4");
    const Point other = itemCentre(indexOf("p1.png"));
    // Taps without time passing: the main queue does not run, so the video cannot have come yet.
    finger.up(finger.down(itemCentre(v3)));
    const auto hud = WKJHProgressHUD::HUDForView(picker->view().get());
    ASSERT_TRUE(hud);
    // The HUD takes the touches while the video loads: a tap on another item does nothing.
    for (auto* v = window->hitTest(other);; v = v->superview()) {
        ASSERT_TRUE(v) << "the tap went past the HUD";
        if (v == hud.get()) break;
    }
    finger.up(finger.down(other));
    ASSERT_TRUE(waitFor([&] { return cropScreen() != nullptr; }));
    settleLibrary();
    MainLoop::advance(0.35);  // the push slides in, the HUD fades out
    EXPECT_FALSE(WKJHProgressHUD::HUDForView(picker->view().get()));
    EXPECT_EQ(nav->viewControllers().size(), 2u);
    auto* crop = cropScreen();
    ASSERT_TRUE(crop);
    EXPECT_EQ(crop->cutInfo(), job);
    EXPECT_EQ(job->sourcePath(), pathOf("v3.mp4"));
    EXPECT_EQ(job->avAsset(), pathOf("v3.mp4"));
    EXPECT_EQ(job->outputPath(), (home.path() / "out.mp4").string());  // a set output path stays
    EXPECT_TRUE(job->phAsset().empty());
    EXPECT_FALSE(job->phImage());

    // Trim the end to 2.5 s on the strip (343 points for 3 s) and check.
    ASSERT_TRUE(waitFor([&] { return crop->playerItem()->status() != platform::asset::PlayerItemStatus::kUnknown; }));
    const double stripY = crop->thumbnailView()->frame().origin.y + 35;
    finger.pan({367, stripY}, {367 - 343.0 / 6, stripY}, 0.2, 5);
    EXPECT_NEAR(job->endTime(), 2.5, 1e-3);
    finger.tap({355, 647});
    ASSERT_TRUE(waitFor([&] { return !out.videos.empty(); }));
    MainLoop::turn();
    EXPECT_EQ(out.videos, std::vector<std::string>{(home.path() / "out.mp4").string() + "|" + pathOf("v3.mp4")});
    EXPECT_EQ(out.cropScreen, crop);
    EXPECT_TRUE(out.photos.empty());
    const auto probe = mivora::test::probe(home.path() / "out.mp4");
    ASSERT_TRUE(probe.video());
    EXPECT_EQ(probe.video()->width, 120);
    EXPECT_EQ(probe.video()->height, 160);
    EXPECT_NEAR(probe.video()->duration.value_or(0), 2.5, 0.05);
    waitForRoll();  // the roll is read again after the result
    EXPECT_EQ(gridItems(), roll());
    settleLibrary();
}

TEST_F(PickerScreen, PhotoEndsInTheImageAtTheOutputSizeAndAGoneDelegateGetsNothing) {
    open();
    platform::ui::TouchDriver finger(*window);
    job->setStartTime(0.5);
    finger.up(finger.down(itemCentre(indexOf("p1.png"))));
    EXPECT_TRUE(WKJHProgressHUD::HUDForView(picker->view().get()));
    EXPECT_FALSE(cropScreen());  // the picture comes through the main queue
    ASSERT_TRUE(waitFor([&] { return cropScreen() != nullptr; }));
    MainLoop::advance(0.35);
    EXPECT_FALSE(WKJHProgressHUD::HUDForView(picker->view().get()));
    EXPECT_EQ(job->phAsset(), pathOf("p1.png"));
    ASSERT_TRUE(job->phImage());
    EXPECT_EQ(job->phImage()->pixelWidth(), 64);
    EXPECT_EQ(job->startTime(), 0.5);  // a photo leaves the video fields as they were
    finger.tap({355, 647});
    ASSERT_EQ(out.photos.size(), 1u);
    EXPECT_EQ(out.photoTypes, std::vector<int64_t>{1});
    EXPECT_EQ(out.photoPaths, std::vector<std::string>{""});
    EXPECT_TRUE(out.videos.empty());
    const auto& photo = out.photos.front();
    ASSERT_TRUE(photo);
    ASSERT_EQ(photo->pixelWidth(), 120);
    ASSERT_EQ(photo->pixelHeight(), 160);
    const uint32_t px = photo->pixels()[size_t(80) * 120 + 60];
    EXPECT_NEAR(int(px >> 16 & 0xFF), 0xCC, 2);
    EXPECT_NEAR(int(px >> 8 & 0xFF), 0x33, 2);
    EXPECT_NEAR(int(px & 0xFF), 0x66, 2);

    // A GIF, which the image loader does not read, opens and ends in a picture too.
    nav->popViewController(false);
    finger.up(finger.down(itemCentre(indexOf("anim.GIF"))));
    ASSERT_TRUE(waitFor([&] { return cropScreen() != nullptr; }));
    MainLoop::advance(0.35);
    ASSERT_TRUE(cropScreen()->stillImage());
    EXPECT_EQ(cropScreen()->stillImage()->pixelWidth(), 40);
    finger.tap({355, 647});
    ASSERT_EQ(out.photos.size(), 2u);
    ASSERT_TRUE(out.photos[1]);
    EXPECT_EQ(out.photos[1]->pixelWidth(), 120);
    EXPECT_EQ(out.photos[1]->pixelHeight(), 160);

    // The application's delegate gone while the crop screen is up: nothing is sent.
    nav->popViewController(false);
    finger.tap(itemCentre(indexOf("p2.png")));
    ASSERT_TRUE(waitFor([&] { return cropScreen() != nullptr; }));
    MainLoop::advance(0.35);
    delegate.reset();
    finger.tap({355, 647});
    EXPECT_EQ(out.photos.size(), 2u);
    EXPECT_EQ(job->phImage()->pixelWidth(), 120);  // the crop itself ran
    settleLibrary();
}

TEST_F(PickerScreen, CameraCellAndBackOnlyTellTheDelegate) {
    open();
    platform::ui::TouchDriver finger(*window);
    finger.tap(itemCentre(0));
    finger.tap({22, 42});
    MainLoop::advance(0.35);
    EXPECT_EQ(out.records, 1);
    EXPECT_EQ(out.backs, 1);
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_FALSE(WKJHProgressHUD::HUDForView(picker->view().get()));
    delegate.reset();
    finger.tap(itemCentre(0));
    finger.tap({22, 42});
    EXPECT_EQ(out.records, 1);
    EXPECT_EQ(out.backs, 1);
    settleLibrary();
}

TEST_F(PickerScreen, ItemWithoutAFileOpensNothingAndANewJobGetsTheDefaultOutput) {
    TempDir small{"mivora-picker-small"};
    placeFile(libraryVideo(3), small.path() / "gone.mp4", kPickerTimeBase + 30);
    placeFile(libraryVideo(3), small.path() / "kept.mp4", kPickerTimeBase + 20);
    placeFile(makeStillPng(ImageRecipe{16, 16, 0x00FF00}), small.path() / "gone.png", kPickerTimeBase + 10);
    PhotoLibrary::shared().setRoot(small.path().string());
    config->setShowCameraButton(false);
    job->setOutputPath("");
    job->setSourcePath("/earlier.mp4");
    job->setStartTime(1.5);
    open();
    ASSERT_EQ(gridItems(), (std::vector<Item>{{"gone.mp4", "0:03"}, {"kept.mp4", "0:03"}, {"gone.png", ""}}));
    fs::remove(small.path() / "gone.mp4");
    fs::remove(small.path() / "gone.png");
    platform::ui::TouchDriver finger(*window);
    mivora_test::LogCapture log;
    for (int64_t gone : {0, 2}) {
        SCOPED_TRACE(gone);
        finger.up(finger.down(itemCentre(gone)));
        ASSERT_TRUE(WKJHProgressHUD::HUDForView(picker->view().get()));
        // The library has answered (a video on its queue, a picture read on the global queue):
        // nothing to open.
        const std::string answer = gone == 0 ? "picker: the video has no file to open"
                                             : "picker: the picture " + (small.path() / "gone.png").string() + " cannot be read";
        ASSERT_TRUE(waitFor([&] { return log.text().find(answer) != std::string::npos; })) << log.text();
        MainLoop::advance(0.35);
        EXPECT_FALSE(WKJHProgressHUD::HUDForView(picker->view().get()));
        EXPECT_EQ(nav->viewControllers().size(), 1u);
        EXPECT_EQ(job->sourcePath(), "/earlier.mp4");
        EXPECT_EQ(job->startTime(), 1.5);
        EXPECT_EQ(job->outputPath(), "");
        EXPECT_TRUE(job->phAsset().empty());
        EXPECT_FALSE(job->phImage());
    }

    finger.tap(itemCentre(1));
    ASSERT_TRUE(waitFor([&] { return cropScreen() != nullptr; }));
    EXPECT_EQ(job->outputPath(), (home.path() / "Documents/cutVideo.mp4").string());
    EXPECT_EQ(job->sourcePath(), (small.path() / "kept.mp4").string());
    EXPECT_EQ(job->startTime(), 0);
    MainLoop::advance(0.35);
    nav.reset();
    window.reset();
    settleLibrary();
}

// A phone video cut off before its index, in the folder: the picker leaves it out, and opening the
// picker twice, with its album list once, names the file in one warning (path and reason) and lets
// FFmpeg's own words about it through at no level above debug.
TEST_F(PickerScreen, UnreadableFileIsNamedOnceAcrossOpens) {
    TempDir small{"mivora-picker-cut"};
    placeFile(libraryVideo(3), small.path() / "kept.mp4", kPickerTimeBase + 20);
    const fs::path cut = small.path() / "cut.mp4";
    truncatedCopy(libraryVideo(3), cut, 0.5);
    PhotoLibrary::shared().setRoot(small.path().string());
    config->setShowCameraButton(false);
    mivora_test::LogCapture log;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        open();
        EXPECT_EQ(gridItems(), (std::vector<Item>{{"kept.mp4", "0:03"}}));
        if (i == 0) {
            platform::ui::TouchDriver(*window).tap({187, 42});  // the album list
            auto* list = dynamic_cast<MivoraAlbumViewController*>(nav->topViewController());
            ASSERT_TRUE(list);
            ASSERT_TRUE(waitFor([&] { return !list->isListing(); }));
        }
        settleLibrary();
    }
    EXPECT_EQ(log.count(kWkLogWarning, cut.string() + ": "), 1u) << log.text();
    EXPECT_EQ(log.count(kWkLogWarning, "moov atom not found"), 1u) << "the reason, in the kit's warning";
    for (const auto& e : log.events())
        EXPECT_FALSE(e.file == "libav" && (e.level == kWkLogError || e.level == kWkLogWarning)) << e.text;
    nav.reset();
    window.reset();
    settleLibrary();
}

// A phone's folder (portrait, landscape and turned videos, camera JPEGs with EXIF orientation,
// progressive ones, HEIC, PNG, GIF, WebP): the grid lists every file with its thumbnail, and each
// picture opens upright on the crop screen and ends in the job's output; each video opens with
// its trim strip.
TEST_F(PickerScreen, PhoneFolderGridPickerAndCrop) {
    TempDir phone{"mivora-picker-phone"};
    const auto files = buildPhoneLibrary(phone.path(), false);
    PhotoLibrary::shared().setRoot(phone.path().string());
    config->setShowCameraButton(false);
    open();
    std::vector<std::string> listed, expected;
    for (const auto& item : gridItems()) listed.push_back(item.name);
    for (const auto& f : files) expected.push_back(f.name);
    std::sort(listed.begin(), listed.end());
    ASSERT_EQ(listed, expected);
    // Every cell gets its thumbnail.
    const auto* grid = picker->photoCollectionView().get();
    ASSERT_TRUE(waitFor([&] {
        for (int64_t i = 0; i < int64_t(files.size()); ++i) {
            auto* cell = dynamic_cast<MivoraPhotoListViewCell*>(grid->cellForItem({0, i}));
            if (!cell || !cell->imageView()->image()) return false;
        }
        return true;
    }));
    settleLibrary();

    platform::ui::TouchDriver finger(*window);
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        finger.up(finger.down(itemCentre(indexOf(f.name))));
        ASSERT_TRUE(waitFor([&] { return cropScreen() != nullptr; }));
        settleLibrary();
        MainLoop::advance(0.35);
        auto* crop = cropScreen();
        ASSERT_TRUE(crop);
        if (f.video) {
            EXPECT_EQ(job->sourcePath(), (phone.path() / f.name).string());
            ASSERT_TRUE(waitFor([&] {
                return crop->thumbnailView()->imagesArray().size() == 8 && !crop->thumbnailView()->isLoadingThumbnails();
            }));
            for (const auto& thumbnail : crop->thumbnailView()->imagesArray()) {
                ASSERT_TRUE(thumbnail);
                EXPECT_EQ(thumbnail->pixelWidth() > thumbnail->pixelHeight(), f.width > f.height);
            }
        } else {
            // A preview at most the file's size that stands for the whole file in points.
            ASSERT_TRUE(crop->stillImage());
            const MivoraImage& still = *crop->stillImage();
            EXPECT_EQ(still.size().width, f.width);
            EXPECT_EQ(still.size().height, f.height);
            EXPECT_LE(still.pixelWidth(), f.width);
            PhoneFile shown = f;
            shown.width = still.pixelWidth();
            shown.height = still.pixelHeight();
            EXPECT_EQ(uprightMismatch(still, shown), "");
            const size_t before = out.photos.size();
            finger.tap({355, 647});
            ASSERT_EQ(out.photos.size(), before + 1);
            ASSERT_TRUE(out.photos.back());
            EXPECT_EQ(out.photos.back()->pixelWidth(), 120);
            EXPECT_EQ(out.photos.back()->pixelHeight(), 160);
            settleLibrary();
        }
        while (nav->topViewController() != picker.get()) nav->popViewController(false);
        MainLoop::advance(0.35);
    }
    nav.reset();
    window.reset();
    settleLibrary();
}

// JPEGs the picker once left blank or refused, as common tools write them: arithmetic-coded with
// flat parts (progressive with grey rows below; one colour at 4000 x 3000), without their EOI,
// CMYK (Pillow) and YCCK. Each is listed, its cell shows its picture (the one-colour cell is that
// colour, as djpeg shows it), and a tap opens the crop screen, whose crop ends in a picture.
TEST_F(PickerScreen, JpegsOfEveryCodingShowInTheirCellsAndOpenInTheCrop) {
    TempDir folder{"mivora-picker-jpegs"};
    const auto noEoi = folder.path() / "no-eoi.jpg";
    {
        std::ifstream in(makeCjpeg("baseline-grey-rows", "grey-rows", {}), std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(in), {}};
        bytes.resize(bytes.size() - 2);
        std::ofstream(noEoi, std::ios::binary) << bytes;
    }
    const fs::path oneColour = makeCjpeg("arithmetic-one-colour", "one-colour", {"-arithmetic"});
    fs::copy_file(makeCjpeg("arithmetic-progressive-grey-rows", "grey-rows", {"-arithmetic", "-progressive"}),
                  folder.path() / "arithmetic-progressive.jpg");
    fs::copy_file(oneColour, folder.path() / "one-colour.jpg");
    fs::copy_file(makePillowCmykJpeg(false), folder.path() / "cmyk.jpg");
    fs::copy_file(makeYcckJpeg(96, 64), folder.path() / "ycck.jpg");
    const std::vector<std::string> names = {"arithmetic-progressive.jpg", "cmyk.jpg", "no-eoi.jpg", "one-colour.jpg", "ycck.jpg"};
    PhotoLibrary::shared().setRoot(folder.path().string());
    config->setShowCameraButton(false);
    mivora_test::LogCapture log;
    open();
    std::vector<std::string> listed;
    for (const auto& item : gridItems()) listed.push_back(item.name);
    std::sort(listed.begin(), listed.end());
    ASSERT_EQ(listed, names) << log.text();
    const auto* grid = picker->photoCollectionView().get();
    const auto cellImage = [&](const std::string& name) -> std::shared_ptr<const MivoraImage> {
        auto* cell = dynamic_cast<MivoraPhotoListViewCell*>(grid->cellForItem({0, indexOf(name)}));
        return cell ? cell->imageView()->image() : nullptr;
    };
    ASSERT_TRUE(waitFor([&] { return std::all_of(names.begin(), names.end(), [&](const auto& n) { return bool(cellImage(n)); }); }));
    settleLibrary();
    const auto reference = djpegOf(oneColour, 1);
    const uint32_t colour = 0xFF000000u | uint32_t(reference.rgb[0]) << 16 | uint32_t(reference.rgb[1]) << 8 | reference.rgb[2];
    for (const uint32_t px : cellImage("one-colour.jpg")->pixels()) {
        ASSERT_EQ(px >> 24, 0xFFu);
        for (const int shift : {16, 8, 0}) ASSERT_NEAR(int(px >> shift & 0xFF), int(colour >> shift & 0xFF), 2);
    }

    platform::ui::TouchDriver finger(*window);
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        finger.up(finger.down(itemCentre(indexOf(name))));
        ASSERT_TRUE(waitFor([&] { return cropScreen() != nullptr; }));
        settleLibrary();
        MainLoop::advance(0.35);
        ASSERT_TRUE(cropScreen()->stillImage());
        const size_t before = out.photos.size();
        finger.tap({355, 647});
        ASSERT_EQ(out.photos.size(), before + 1);
        ASSERT_TRUE(out.photos.back());
        EXPECT_EQ(out.photos.back()->pixelWidth(), 120);
        EXPECT_EQ(out.photos.back()->pixelHeight(), 160);
        settleLibrary();
        while (nav->topViewController() != picker.get()) nav->popViewController(false);
        MainLoop::advance(0.35);
    }
    EXPECT_EQ(log.count(kWkLogWarning, "skipped "), 0u) << log.text();
    nav.reset();
    window.reset();
    settleLibrary();
}


/// Holds the library's readers at its read hook (probes, decodes, or both) until let go, and
/// notes every read: its kind and path. Readers on any thread; the hook's state outlives the gate.
class ReadGate {
public:
    using Read = PhotoLibrary::Read;
    ReadGate() {
        PhotoLibrary::shared().setReadHook([s = s_](Read read, const std::string& path) {
            std::unique_lock lock(s->m);
            s->seen.push_back({read, path});
            ++s->waiting;
            platform::dispatch::mainAsync([] {});  // a test waiting on the main queue looks again
            s->cv.wait(lock, [&] { return !(read == Read::kProbe ? s->holdProbes : s->holdDecodes); });
            --s->waiting;
        });
    }
    ~ReadGate() {
        PhotoLibrary::shared().setReadHook(nullptr);
        hold(false, false);
    }
    void hold(bool probes, bool decodes) {
        std::lock_guard lock(s_->m);
        s_->holdProbes = probes;
        s_->holdDecodes = decodes;
        s_->cv.notify_all();
    }
    int waiting() const {
        std::lock_guard lock(s_->m);
        return s_->waiting;
    }
    /// The paths read so far of one kind, in the order the reads began.
    std::vector<std::string> paths(Read read) const {
        std::lock_guard lock(s_->m);
        std::vector<std::string> out;
        for (const auto& [r, path] : s_->seen)
            if (r == read) out.push_back(path);
        return out;
    }

private:
    struct Shared {
        mutable std::mutex m;
        std::condition_variable cv;
        bool holdProbes = false, holdDecodes = false;
        int waiting = 0;
        std::vector<std::pair<Read, std::string>> seen;
    };
    std::shared_ptr<Shared> s_ = std::make_shared<Shared>();
};

/// A folder of `small` photos (one small JPEG under as many names, hard-linked, all of one time)
/// and a few camera JPEGs of 4032 x 3024 dated after them, so that they head the roll.
void makePhotoFolder(const fs::path& folder, int small, int large) {
    placeFile(makeQuadrantJpeg(64, 48), folder / "IMG_0000.jpg", kPickerTimeBase);
    for (int i = 1; i < small; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%04d.jpg", i);
        fs::create_hard_link(folder / "IMG_0000.jpg", folder / name);
    }
    for (int i = 0; i < large; ++i)
        placeFile(makeCameraJpeg({.width = 4032, .height = 3024}), folder / ("CAM_" + std::to_string(i) + ".jpg"),
                  kPickerTimeBase + 100 + i);
}

/// The items of the grid's cells in sight, and whether every one of them shows a picture.
struct Sight {
    std::set<std::string> paths;
    bool filled = true;
};
Sight inSight(const MivoraPhotoViewController& picker) {
    Sight out;
    const auto& grid = *picker.photoCollectionView();
    for (const auto& path : grid.indexPathsForVisibleItems()) {
        auto* cell = dynamic_cast<MivoraPhotoListViewCell*>(grid.cellForItem(path));
        if (!cell || !cell->assetModel() || !cell->assetModel()->asset()) continue;
        out.paths.insert(cell->assetModel()->asset()->path);
        if (!cell->imageView()->image()) out.filled = false;
    }
    return out;
}

// A library of hundreds of photos: the picker is up before its folder is read (the listing held at
// its first file), and before any picture is decoded; the listing reads no picture; the cells in
// sight fill in once their thumbnails come, and only they are decoded. A quick scroll to the end
// while decodes are held leaves the rows passed over undecoded (their requests cancelled as their
// cells left), and scrolling back shows the kept thumbnails without decoding them again. The main
// thread reads no file throughout.
TEST_F(PickerScreen, HundredsOfPhotosShowAtOnceAndFillInAsTheyAreSeen) {
    TempDir folder{"mivora-picker-many"};
    makePhotoFolder(folder.path(), 300, 3);
    PhotoLibrary::shared().setRoot(folder.path().string());
    config->setShowCameraButton(false);
    auto& library = PhotoLibrary::shared();
    const int64_t mainReads = library.mainThreadReadCount();
    const int64_t decodes = library.decodeCount();
    ReadGate gate;
    gate.hold(true, true);

    open(false);
    EXPECT_EQ(nav->topViewController(), picker.get());
    EXPECT_TRUE(picker->isListing());
    EXPECT_TRUE(gridItems().empty());
    ASSERT_TRUE(waitFor([&] { return gate.waiting() > 0; }));  // the listing, at its first file
    EXPECT_EQ(library.decodeCount(), decodes);
    gate.hold(false, true);
    waitForRoll();
    ASSERT_EQ(picker->libraryDataArray().size(), 303u);
    EXPECT_EQ(picker->libraryDataArray()[0]->asset()->filename, "CAM_2.jpg");  // newest first

    // The cells in sight ask; none shows a picture while the decodes are held.
    ASSERT_TRUE(waitFor([&] { return gate.waiting() > 0; }));
    Sight first = inSight(*picker);
    ASSERT_GE(first.paths.size(), 20u);
    ASSERT_LT(first.paths.size(), 60u);
    for (const auto& path : first.paths)
        EXPECT_FALSE(dynamic_cast<MivoraPhotoListViewCell*>(picker->photoCollectionView()->cellForItem({0, indexOf(fs::path(path).filename().string())}))
                         ->imageView()
                         ->image());
    gate.hold(false, false);
    ASSERT_TRUE(waitFor([&] { return inSight(*picker).filled; }));
    {
        // The listing decoded nothing: the cells in sight are all that was decoded, once each.
        const auto decoded = gate.paths(ReadGate::Read::kDecode);
        EXPECT_EQ(std::set<std::string>(decoded.begin(), decoded.end()), first.paths);
        EXPECT_EQ(decoded.size(), first.paths.size());
    }

    // Quickly to the end, a row at a time without the main queue running, decodes held.
    settleLibrary();
    gate.hold(false, true);
    const size_t before = gate.paths(ReadGate::Read::kDecode).size();
    auto& grid = *picker->photoCollectionView();
    const double end = grid.contentSize().height - grid.bounds().size.height;
    ASSERT_GT(end, 1000);
    for (double y = 0; y < end; y += 40) {
        grid.setContentOffset({0, y});
        grid.layoutIfNeeded();
    }
    grid.setContentOffset({0, end});
    grid.layoutIfNeeded();
    const Sight last = inSight(*picker);
    gate.hold(false, false);
    ASSERT_TRUE(waitFor([&] { return inSight(*picker).filled; }));
    settleLibrary();
    std::vector<std::string> passedOver;
    const auto decoded = gate.paths(ReadGate::Read::kDecode);
    for (size_t i = before; i < decoded.size(); ++i)
        if (!last.paths.count(decoded[i])) passedOver.push_back(decoded[i]);
    // Only what had begun before its cell left (a decoder's worth at most) was decoded.
    EXPECT_LE(passedOver.size(), 3u) << ::testing::PrintToString(passedOver);

    // Back to the top: the kept thumbnails, without a decode.
    const int64_t decodedSoFar = library.decodeCount();
    grid.setContentOffset({0, 0});
    grid.layoutIfNeeded();
    ASSERT_TRUE(waitFor([&] { return inSight(*picker).filled; }));
    EXPECT_EQ(library.decodeCount(), decodedSoFar);
    EXPECT_EQ(library.mainThreadReadCount(), mainReads) << "the main thread read a file";
}

// The folder changes while the picker reads it (files removed and added behind the listing, held
// at its first file): the grid lists no file twice and none removed before it was read; the next
// appearance lists the folder as it is.
TEST_F(PickerScreen, FolderChangedWhileItIsListed) {
    TempDir folder{"mivora-picker-changing"};
    makePhotoFolder(folder.path(), 40, 0);
    PhotoLibrary::shared().setRoot(folder.path().string());
    config->setShowCameraButton(false);
    ReadGate gate;
    gate.hold(true, false);
    open(false);
    ASSERT_TRUE(waitFor([&] { return gate.waiting() > 0; }));
    std::set<std::string> now;
    for (int i = 0; i < 40; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%04d.jpg", i);
        if (i >= 20) fs::remove(folder.path() / name);
        else now.insert(name);
    }
    for (int i = 0; i < 10; ++i) {
        const std::string name = "NEW_" + std::to_string(i) + ".jpg";
        fs::create_hard_link(folder.path() / "IMG_0000.jpg", folder.path() / name);
        now.insert(name);
    }
    gate.hold(false, false);
    waitForRoll();
    std::multiset<std::string> listed;
    for (const auto& m : picker->libraryDataArray()) listed.insert(m->asset()->filename);
    for (const auto& name : listed) {
        EXPECT_EQ(listed.count(name), 1u) << name;
        EXPECT_TRUE(now.count(name)) << name << " was removed before it was read";
    }
    for (int i = 0; i < 20; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%04d.jpg", i);
        EXPECT_EQ(listed.count(name), 1u) << name;
    }

    platform::ui::NotificationCenter::defaultCenter().post(platform::ui::kWillEnterForeground);
    waitForRoll();
    std::set<std::string> again;
    for (const auto& m : picker->libraryDataArray()) again.insert(m->asset()->filename);
    EXPECT_EQ(again, now);
    EXPECT_EQ(picker->libraryDataArray().size(), now.size());
}

// The picker dropped while its thumbnails decode (a decode held at the library's hook, more
// waiting) and while its roll is read: nothing of it outlives it (its cells go with it), its
// waiting requests are never decoded, and the listing's and the held decode's answers reach no
// one.
TEST_F(PickerScreen, DroppedWhileThumbnailsDecodeOrTheRollIsRead) {
    TempDir folder{"mivora-picker-dropped"};
    makePhotoFolder(folder.path(), 30, 3);
    PhotoLibrary::shared().setRoot(folder.path().string());
    config->setShowCameraButton(false);
    auto& library = PhotoLibrary::shared();
    {
        ReadGate gate;
        gate.hold(false, true);
        open();
        ASSERT_TRUE(waitFor([&] { return gate.waiting() > 0; }));
        std::weak_ptr<MivoraPhotoViewController> gone = picker;
        std::vector<std::weak_ptr<platform::ui::View>> cells;
        for (const auto& path : picker->photoCollectionView()->indexPathsForVisibleItems())
            cells.push_back(picker->photoCollectionView()->cellForItem(path)->weak_from_this());
        ASSERT_GE(cells.size(), 20u);
        nav.reset();
        window.reset();
        picker.reset();
        EXPECT_TRUE(gone.expired());
        for (const auto& cell : cells) EXPECT_TRUE(cell.expired());
        // Those held count already; a decoder (of three at most, one of them held) may have
        // taken its request just before it was cancelled: no other of the twenty is decoded.
        const int64_t decodes = library.decodeCount();
        gate.hold(false, false);
        settleLibrary();
        EXPECT_LE(library.decodeCount() - decodes, 2);
        EXPECT_TRUE(library.imageRequestsIdle());
    }
    {
        library.clearProbeCache();
        ReadGate gate;
        gate.hold(true, false);
        open(false);
        ASSERT_TRUE(waitFor([&] { return gate.waiting() > 0; }));
        std::weak_ptr<MivoraPhotoViewController> gone = picker;
        nav.reset();
        window.reset();
        picker.reset();
        EXPECT_TRUE(gone.expired());
        gate.hold(false, false);
        // A fetch of the roll here reads what the listing has not (or waits for its probes under
        // way); the listing's answer, whenever it runs, reaches no one.
        const auto roll = library.fetchAssetCollections(platform::photos::kCollectionSmartAlbum,
                                                        platform::photos::kSubtypeUserLibrary);
        ASSERT_EQ(roll.size(), 1u);
        EXPECT_EQ(library.fetchAssets(*roll[0], {})->count(), 33);
        settleLibrary();
        platform::dispatch::drainMain();
    }
}

}  // namespace picker_screen_tests
}  // namespace
