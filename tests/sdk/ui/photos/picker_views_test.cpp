// The picker's grid cell and selection bar, the album list with its rows and slides on the
// virtual clock, and the header bar, over the folder library made with ffmpeg.
#include <gtest/gtest.h>

#include <mivora/MivoraImage.h>

#include "../ScreenTest.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/ui/Touch.h"
#include "platform/ui/ViewController.h"
#include "sdk/ui/MivoraAlbumViewController.h"
#include "sdk/ui/MivoraPhotoListViewCell.h"
#include "support/PhotoLibraryFixture.h"
#include "support/TempDir.h"

namespace {
namespace picker_views_tests {

using namespace mivora::test;
using platform::photos::PhotoLibrary;
using platform::ui::MainLoop;
using platform::ui::Rect;

// Upper bound handed to each runUntil call here. The wait ends as soon as its condition holds, so
// the limit costs time only when something has gone wrong.
constexpr auto kWait = std::chrono::seconds(20);

// Points the process-wide PhotoLibrary at one generated folder before each test and takes it away
// afterwards. The folder is shared by the tests, so a test must not change the files in it.
class PickerViews : public screen_test::ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        // Generating the media is done once per process. The flag is set after the build returns,
        // so a build that throws is tried again by the next test.
        if (!built_) {
            buildPickerLibrary(libraryDir().path());
            built_ = true;
        }
        // Set again for each test because TearDown clears the root, and EmptyListStillCloses moves
        // it to a folder that does not exist.
        PhotoLibrary::shared().setRoot(libraryDir().path().string());
    }
    void TearDown() override {
        PhotoLibrary::shared().setRoot("");
        // Has to come before the base TearDown, so that callbacks still queued run within this
        // test and not in the next one.
        platform::dispatch::drainMain();  // late deliveries of this test's requests
        ScreenTest::TearDown();
    }
    // The function-local static is created on first use and lives until the process exits, which
    // keeps the folder in place between tests.
    static TempDir& libraryDir() {
        static TempDir dir{"mivora-picker-views"};
        return dir;
    }
    /// Camera roll models, newest first, with the picker's 2-10 s bounds.
    MivoraPhotoLibraryManager::AssetModels roll() {
        // The callback writes to a local by reference and the result is returned straight after
        // the call, so this relies on the manager calling back before it returns.
        MivoraPhotoLibraryManager::AssetModels out;
        MivoraPhotoLibraryManager::sharedManager()->getCameraRollAssetWithallowPickingVideo(
            true, true, {2, 10}, [&](const auto& m, uint64_t) { out = m; });
        return out;
    }
    // Returns the first model with that file name. A missing name records a failure without
    // stopping the test and yields null, so callers that dereference the result depend on the name
    // being in the library.
    static std::shared_ptr<MivoraAssetModel> named(const MivoraPhotoLibraryManager::AssetModels& models, const std::string& name) {
        for (const auto& m : models)
            if (m->asset()->filename == name) return m;
        ADD_FAILURE() << "no " << name;
        return nullptr;
    }
    /// Waits until everything the library has been asked so far has reached the main queue and run.
    static void settleLibrary() {
        EXPECT_TRUE(platform::dispatch::runUntil([] { return PhotoLibrary::shared().imageRequestsIdle(); }, kWait));
    }
    // Static because gtest constructs a new fixture object for each test, which would reset an
    // ordinary member.
    static inline bool built_ = false;
};

TEST_F(PickerViews, GridCellTextsAndThumbnails) {
    const auto models = roll();
    auto cell = MivoraPhotoListViewCell::create();
    cell->setFrame({{0, 0}, {90, 90}});
    cell->layoutIfNeeded();
    EXPECT_EQ(cell->imageView()->frame(), (Rect{{0, 0}, {90, 90}}));
    EXPECT_EQ(cell->durationLabel()->frame(), (Rect{{0, 80}, {90, 10}}));
    EXPECT_EQ(cell->durationLabel()->textAlignment(), platform::ui::TextAlignment::kRight);

    struct Case {
        const char* file;
        bool labelShown;
        const char* text;
        int w, h;  // the final thumbnail: a 200-point square filled, never enlarged
    };
    // Neighbouring cases differ in final width (160, 40, 64). The wait below goes by width, so the
    // picture left over from the previous case cannot satisfy it.
    const Case cases[] = {
        {"v4.mp4", true, "0:04", 160, 120},
        {"anim.GIF", true, "0:00", 40, 30},
        {"p1.png", false, nullptr, 64, 48},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto m = named(models, c.file);
        cell->setAssetModel(m);
        EXPECT_EQ(!cell->durationLabel()->isHidden(), c.labelShown);
        if (c.text) {
            EXPECT_EQ(cell->durationLabel()->text(), c.text);
        }
        // Waiting for just any picture would not do: a smaller degraded one can be delivered
        // first, so the condition asks for the final width.
        ASSERT_TRUE(platform::dispatch::runUntil(
            [&] { return cell->imageView()->image() && cell->imageView()->image()->pixelWidth() == c.w; }, kWait));
        EXPECT_EQ(cell->imageView()->image()->pixelHeight(), c.h);
    }
    // The thumbnail on screen fills the cell: p1 is one flat colour.
    settleLibrary();
    MainLoop::turn();
    const auto picture = platform::ui::renderPicture(*cell, 1);
    // The corner point is what proves the filling. Fitted inside 90 x 90, a 64 x 48 picture would
    // be 90 x 67.5 and leave bands of about 11 points above and below, so (2, 2) would miss it. A
    // flat colour cannot tell cropping from stretching.
    for (auto [x, y] : {std::pair{2, 2}, {45, 40}, {87, 70}}) {
        const uint32_t px = picture.pixel(x, y);
        // Red, green and blue sit in bits 16-23, 8-15 and 0-7, so the expected colour is 0xCC3366,
        // with 2 levels of tolerance per channel.
        EXPECT_NEAR(int(px >> 16 & 0xFF), 0xCC, 2) << x << "," << y;
        EXPECT_NEAR(int(px >> 8 & 0xFF), 0x33, 2) << x << "," << y;
        EXPECT_NEAR(int(px & 0xFF), 0x66, 2) << x << "," << y;
    }

    // A video of 75 s reads 1:15.
    auto longVideo = std::make_shared<MivoraAssetModel>(*named(models, "v3.mp4"));
    longVideo->setTimeLength(MivoraAssetModel::getNewTimeFromDurationSecond(75));
    cell->setAssetModel(longVideo);
    EXPECT_EQ(cell->durationLabel()->text(), "1:15");
    settleLibrary();
}

TEST_F(PickerViews, CameraCellNeverAsksTheLibrary) {
    const auto thumbnail = MivoraImage::imageNamed("import_to_record");
    // Stops here if the picture is missing; otherwise both sides of the comparisons below could be
    // null and pass.
    ASSERT_TRUE(thumbnail);
    auto camera = std::make_shared<MivoraAssetModel>();
    camera->setType(MivoraAssetModel::kCameraCell);
    camera->setThumbnailImage(thumbnail);
    auto cell = MivoraPhotoListViewCell::create({{0, 0}, {90, 90}});
    cell->setAssetModel(camera);
    EXPECT_EQ(cell->imageView()->image(), thumbnail);
    EXPECT_TRUE(cell->durationLabel()->isHidden());
    settleLibrary();  // a request of the camera cell would have delivered by now (a null picture)
    EXPECT_EQ(cell->imageView()->image(), thumbnail);
    MainLoop::turn();
    EXPECT_TRUE(icon_check::showsIcon(platform::ui::renderPicture(*cell, 1), 1, *cell, *cell->imageView(), "import_to_record"));
}

TEST_F(PickerViews, ReusedCellDropsTheEarlierAssetsLatePicture) {
    const auto models = roll();
    const auto video = named(models, "v3.mp4");  // 160 x 120 (degraded 40 x 30)
    const auto photo = named(models, "p2.png");  // 48 x 64 (degraded 12 x 16)
    auto cell = MivoraPhotoListViewCell::create({{0, 0}, {90, 90}});
    // The main queue gets no chance to run between these two calls, so the video's pictures can
    // only arrive once the cell already belongs to the photo.
    cell->setAssetModel(video);
    cell->setAssetModel(photo);  // reused before the video's pictures came
    std::vector<int> shownWidths;
    ASSERT_TRUE(platform::dispatch::runUntil(
        [&] {
            const auto& image = cell->imageView()->image();
            // Records each change of width seen while polling. The four possible widths differ
            // (160 and 40 for the video, 48 and 12 for the photo), so a width alone tells whose
            // picture was showing.
            if (image && (shownWidths.empty() || shownWidths.back() != image->pixelWidth())) shownWidths.push_back(image->pixelWidth());
            return image && image->pixelWidth() == 48;
        },
        kWait));
    // The video's picture may come after the photo's final one, so the width is checked again once
    // the requests are done.
    settleLibrary();
    EXPECT_EQ(cell->imageView()->image()->pixelWidth(), 48);
    for (int w : shownWidths) EXPECT_TRUE(w == 12 || w == 48) << "showed a picture " << w << " wide";
}

TEST_F(PickerViews, SelectionBarLayoutAndInertButton) {
    auto bar = MivoraPhotoAssetSelectedView::create({{0, 0}, {375, 40}});
    bar->layoutIfNeeded();
    EXPECT_EQ(bar->captionLabel()->frame(), (Rect{{10, 10}, {36, 12}}));
    EXPECT_EQ(bar->captionLabel()->text(), "总时长");
    EXPECT_EQ(bar->durationLabel()->text(), "5:30");
    const Rect d = bar->durationLabel()->frame();
    // The caption ends at 10 + 36 = 46 and the duration starts 2 points further on. Its width
    // depends on the text, so only a lower bound is checked.
    EXPECT_EQ(d.origin.x, 48);
    EXPECT_EQ(d.origin.y, 10);
    EXPECT_EQ(d.size.height, 12);
    EXPECT_GT(d.size.width, 10);
    EXPECT_EQ(bar->nextButton()->frame(), (Rect{{309, 8}, {56, 22}}));
    EXPECT_EQ(bar->nextButton()->currentTitle(), "下一步");
    const auto caption = bar->captionLabel()->textColor();
    ASSERT_TRUE(caption);
    EXPECT_NEAR(caption->red * 255, 110, 1e-9);
    EXPECT_FALSE(bar->nextButton()->hasActions());
    platform::ui::TouchDriver finger(*bar);
    // The centre of the button: 309 + 28 and 8 + 11.
    finger.tap({337, 19});
    MainLoop::turn();
    // Samples 3 points inside the button's left edge at mid-height; the mask drops the top byte
    // and leaves the colour.
    EXPECT_EQ(platform::ui::renderPicture(*bar, 1).pixel(312, 19) & 0xFFFFFF, 0xEF4B81u);
}

// Puts an album list on a navigation stack above an empty root, and records the names of chosen
// albums. The constructor returns once the albums are read but leaves the virtual clock alone, so
// a test starts at the first moment of the slide-in and must advance 0.25 s to see the list in
// place.
struct AlbumScreen {
    std::shared_ptr<platform::ui::Window> window = platform::ui::Window::create();
    std::shared_ptr<platform::ui::ViewController> root = std::make_shared<platform::ui::ViewController>();
    // Built from root, so root must stay declared above it: members are initialised in declaration
    // order.
    std::shared_ptr<platform::ui::NavigationController> nav = platform::ui::NavigationController::create(root);
    std::shared_ptr<MivoraAlbumViewController> list = MivoraAlbumViewController::create();
    std::vector<std::string> chosen;

    explicit AlbumScreen(VideoDurationRange range = {2, 10}, bool videoOnly = false) {
        window->setRootViewController(nav);
        list->setAlbumTitle("相机胶卷");
        list->setVideoRange(range);
        list->setVideoOnly(videoOnly);
        // Captures this, so the AlbumScreen must stay at the same address for as long as the list
        // may call the block.
        list->setSelectBlock([this](const std::shared_ptr<MivoraAlbumModel>& album) { chosen.push_back(album->albumName()); });
        nav->pushViewController(list, false);
        MainLoop::turn();
        // The albums are read on the global queue.
        EXPECT_TRUE(platform::dispatch::runUntil([&] { return !list->isListing(); }, kWait));
    }
    // The list has been popped when the root is on top again.
    bool closed() const { return nav->topViewController() == root.get(); }
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        for (int64_t i = 0; i < list->tableView()->numberOfRowsInSection(0); ++i) {
            auto* cell = dynamic_cast<MivoraAlbumTableViewCell*>(list->tableView()->cellForItem({0, i}));
            // A missing or foreign cell becomes a visible placeholder, so the comparison in the
            // test fails with a readable list instead of a null dereference.
            out.push_back(cell ? cell->albumNameLabel()->text() : "(no cell)");
        }
        return out;
    }
};

TEST_F(PickerViews, AlbumListSlidesInAndChoosingARowHandsItBack) {
    AlbumScreen s;
    // Shown from below the screen, sliding up over 0.25 s.
    EXPECT_EQ(s.list->tableView()->presentationFrame().origin.y, 667);
    MainLoop::advance(0.125);
    const double midway = s.list->tableView()->presentationFrame().origin.y;
    // Only bounds are checked halfway through, which leaves the easing curve free.
    EXPECT_GT(midway, 64);
    EXPECT_LT(midway, 667);
    MainLoop::advance(0.125);
    EXPECT_EQ(s.list->tableView()->presentationFrame(), (Rect{{0, 64}, {375, 667 - 64}}));

    EXPECT_EQ(s.rows(), (std::vector<std::string>{"Camera Roll (6)", "trips (2)"}));
    auto* row = dynamic_cast<MivoraAlbumTableViewCell*>(s.list->tableView()->cellForItem({0, 1}));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->iconImageView()->frame(), (Rect{{10, 10}, {54, 54}}));
    EXPECT_EQ(row->albumNameLabel()->frame(), (Rect{{74, 31}, {150, 13}}));
    EXPECT_EQ(row->indicatorImageView()->frame(), (Rect{{347, 31}, {13, 13}}));
    EXPECT_EQ(platform::ui::imageNameOf(row->indicatorImageView()->image()), "roll_more");
    // Covers: each album's newest asset (trips: the 5 s video, 160 x 120).
    ASSERT_TRUE(platform::dispatch::runUntil(
        [&] { return row->iconImageView()->image() && row->iconImageView()->image()->pixelWidth() == 160; }, kWait));

    // Title and arrow: the arrow turned, right of the text.
    const auto& title = s.list->buttonTitle();
    EXPECT_EQ(title->currentTitle(), "相机胶卷");
    EXPECT_EQ(title->center().x, 187.5);
    EXPECT_EQ(title->center().y, 42);
    // A half turn has cos 180° = -1 as the first matrix element.
    EXPECT_NEAR(title->imageView()->transform().a, -1, 1e-9);
    title->layoutIfNeeded();
    EXPECT_GT(title->imageView()->frame().origin.x, title->titleLabel()->frame().origin.x + title->titleLabel()->frame().size.width);

    platform::ui::TouchDriver finger(*s.window);
    // This is y = 160 on screen, or 96 points below the table's top edge at 64.
    finger.tap({187, 64 + 64 + 32});  // the second row
    // The choice is reported at the tap itself, while the list leaves the stack only after the
    // slide out has run.
    EXPECT_EQ(s.chosen, (std::vector<std::string>{"trips"}));
    EXPECT_FALSE(s.closed());
    MainLoop::advance(0.25);
    EXPECT_TRUE(s.closed());
    EXPECT_EQ(s.list->tableView()->frame(), (Rect{{0, 667}, {375, 667 - 64}}));
}

TEST_F(PickerViews, TitleAndCancelCloseWithoutAChoiceOnce) {
    // The centres of the title and of the 44 x 44 cancel button, each tried on a fresh screen.
    for (const platform::ui::Point button : {platform::ui::Point{187, 42}, platform::ui::Point{22, 42}}) {
        AlbumScreen s;
        MainLoop::advance(0.25);
        platform::ui::TouchDriver finger(*s.window);
        finger.tap(button);
        finger.tap(button);  // a second tap while it slides away
        MainLoop::advance(0.25);
        EXPECT_TRUE(s.closed());
        EXPECT_TRUE(s.chosen.empty());
        EXPECT_EQ(s.nav->viewControllers().size(), 1u);
    }
}

TEST_F(PickerViews, EmptyListStillCloses) {
    // No video in the library lasts 100 to 200 s, so the filter leaves no album to show.
    AlbumScreen s({100, 200}, true);
    MainLoop::advance(0.25);
    EXPECT_EQ(s.list->tableView()->numberOfRowsInSection(0), 0);
    EXPECT_TRUE(s.list->albumDataArray().empty());
    platform::ui::TouchDriver finger(*s.window);
    finger.tap({22, 42});
    MainLoop::advance(0.25);
    EXPECT_TRUE(s.closed());

    PhotoLibrary::shared().setRoot((libraryDir() / "missing").string());
    // Uses the default range with photos allowed, so here the empty list comes from the missing
    // folder and not from the filter.
    AlbumScreen none;
    MainLoop::advance(0.25);
    EXPECT_EQ(none.list->tableView()->numberOfRowsInSection(0), 0);
}

TEST_F(PickerViews, VideoOnlyListAndTallScreen) {
    // Must precede AlbumScreen, whose window is created and laid out in its constructor.
    platform::ui::setMainScreenSize({375, 812});
    AlbumScreen s({2, 10}, true);
    // The height changes during the slide too: it starts at 812 - 131 = 681 and ends at 812 - 88 =
    // 724.
    EXPECT_EQ(s.list->tableView()->presentationFrame(), (Rect{{0, 812}, {375, 812 - 44 - 44 - 43}}));
    MainLoop::advance(0.25);
    EXPECT_EQ(s.list->tableView()->presentationFrame(), (Rect{{0, 88}, {375, 812 - 88}}));
    EXPECT_EQ(s.rows(), (std::vector<std::string>{"Camera Roll (3)", "trips (1)"}));
    // The bar's 44-point row starts at 44 here, so its centre is 44 + 22 = 66, against 20 + 22 =
    // 42 on the shorter screen.
    EXPECT_EQ(s.list->buttonTitle()->center().y, 66);
    EXPECT_EQ(s.list->buttonCancel()->frame(), (Rect{{0, 44}, {44, 44}}));
}

// Keeps the calls in order, so one comparison checks both which button reported and when.
struct HeaderDelegate : MivoraImportHeaderViewDelegate {
    std::vector<std::string> calls;
    void headerViewDidSelect() override { calls.push_back("select"); }
    void headerViewDidCancel() override { calls.push_back("cancel"); }
};

TEST_F(PickerViews, HeaderBarReportsItsButtons) {
    auto header = MivoraImportHeaderView::create({{0, 0}, {375, 64}});
    auto delegate = std::make_shared<HeaderDelegate>();
    header->setDelegate(delegate);
    header->setTitle("trips");
    EXPECT_EQ(header->buttonTitle()->currentTitle(), "trips");
    EXPECT_EQ(header->buttonCancel()->currentTitle(), "cancel_camera_import");
    EXPECT_EQ(header->buttonCancel()->frame(), (Rect{{0, 20}, {44, 44}}));
    // The arrow is not turned here, unlike the one in the open album list.
    EXPECT_TRUE(header->buttonTitle()->imageView()->transform().isIdentity());
    platform::ui::TouchDriver finger(*header);
    finger.tap({187, 42});
    finger.tap({22, 42});
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"select", "cancel"}));
    // Drops the test's own reference. The record goes with it, so the last tap is only required to
    // pass without trouble.
    delegate.reset();
    finger.tap({22, 42});  // the delegate gone: nothing
}

}  // namespace picker_views_tests
}  // namespace
