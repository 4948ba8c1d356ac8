// The picker's library manager and models over a folder library made with ffmpeg: duration
// texts, predicate texts and what they select, the camera roll and album list, the camera-roll
// title by system version, upright copies, slow-motion export, saves, and access.
#include <gtest/gtest.h>

#include <mivora/MivoraPathManager.h>

#include <condition_variable>
#include <fstream>
#include <regex>

#include "platform/dispatch/Dispatch.h"
#include "platform/ui/Device.h"
#include "platform/ui/Screen.h"
#include "sdk/ui/MivoraPhotoLibraryManager.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/MediaProbe.h"
#include "support/PhotoLibraryFixture.h"
#include "support/TempDir.h"

namespace {
namespace photo_manager_tests {

using namespace mivora::test;
using platform::photos::PhotoLibrary;
namespace fs = std::filesystem;

using Models = MivoraPhotoLibraryManager::AssetModels;

// Gives a test two temporary directories, one as the photo library root and one as the documents
// directory. The library, the system version and the manager are process-wide, so whatever a test
// changes there outlives it unless it is put back. TearDown restores the library, the documents
// directory and the version, but not the manager's own settings.
class PhotoManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        PhotoLibrary::shared().setRoot(dir.path().string());
        PhotoLibrary::shared().setAuthorizationStatus(platform::photos::kAuthorizationAuthorized);
        MivoraPathManager::setDocumentsDirectory(docs.path().string());
        // The version decides which album titles pass as the camera roll. At 12.4 both "Camera
        // Roll" and "All Photos" pass, and the album order expected below depends on that.
        platform::ui::setSystemVersion("12.4");
    }
    // Runs before the fixture's members are destroyed, so the library and path manager have let go
    // of the two directories before the TempDir objects go away.
    void TearDown() override {
        PhotoLibrary::shared().setRoot("");
        PhotoLibrary::shared().setAuthorizationStatus(platform::photos::kAuthorizationNotDetermined);
        PhotoLibrary::shared().setAuthorizationAnswer(platform::photos::kAuthorizationAuthorized);
        MivoraPathManager::setDocumentsDirectory("");
        platform::ui::setSystemVersion("12.4");
    }

    // Returns the camera-roll models and, on request, the video count. It depends on the manager
    // calling back before it returns: the lambda writes to locals by reference and `called` is
    // checked straight after the call. Video comes first in the arguments and image second, the
    // reverse of the predicate function.
    Models roll(bool video, bool image, VideoDurationRange range, uint64_t* videoCount = nullptr) {
        Models out;
        bool called = false;
        manager->getCameraRollAssetWithallowPickingVideo(video, image, range, [&](const Models& m, uint64_t count) {
            called = true;
            out = m;
            if (videoCount) *videoCount = count;
        });
        EXPECT_TRUE(called);
        return out;
    }
    // Reduces models to file names so that content and order can be compared in one expectation. A
    // model without an asset shows as "-" instead of being dereferenced.
    static std::vector<std::string> names(const Models& models) {
        std::vector<std::string> out;
        for (const auto& m : models) out.push_back(m->asset() ? m->asset()->filename : "-");
        return out;
    }
    /// "name (count)" of every album, or nullopt when no completion came.
    std::optional<std::vector<std::string>> albums(bool video, bool image, VideoDurationRange range) {
        std::optional<std::vector<std::string>> out;
        manager->getAllAlbums(video, image, range, [&](const MivoraPhotoLibraryManager::AlbumModels& list) {
            // Engages the optional before the loop, so a completion with an empty list would give
            // an empty vector and stay distinct from no completion.
            out.emplace();
            for (const auto& a : list) out->push_back(a->albumName() + " (" + std::to_string(a->assetsCount()) + ")");
        });
        return out;
    }

    TempDir dir{"mivora-photos"};
    TempDir docs{"mivora-docs"};
    // This is the shared instance, so a setting such as the minimum photo width carries over into
    // the next test unless the test resets it.
    std::shared_ptr<MivoraPhotoLibraryManager> manager = MivoraPhotoLibraryManager::sharedManager();
};

TEST(AssetModel, DurationTextsAndModels) {
    // Minutes never roll over into hours: 4500 s is 75 full minutes, so the text is "75:00".
    // Negative input is shown as zero. INT64_MAX is 153722867280912930 * 60 + 7, which checks that
    // the arithmetic does not overflow at the top of the range.
    const std::pair<int64_t, const char*> table[] = {
        {0, "0:00"},   {9, "0:09"},     {10, "0:10"},    {59, "0:59"},    {60, "1:00"},           {61, "1:01"},
        {75, "1:15"},  {3599, "59:59"}, {3600, "60:00"}, {4500, "75:00"}, {-1, "0:00"},           {-3600, "0:00"},
        {754, "12:34"}, {65, "1:05"},   {INT64_MAX, "153722867280912930:07"},
    };
    for (const auto& [seconds, text] : table) EXPECT_EQ(MivoraAssetModel::getNewTimeFromDurationSecond(seconds), text) << seconds;

    auto asset = std::make_shared<platform::photos::Asset>();
    // The fraction is cut off, not rounded: 4.9 s must give 4 and "0:04".
    asset->duration = 4.9;
    const auto video = MivoraAssetModel::modelWithAsset(asset, MivoraAssetModel::kVideo);
    EXPECT_EQ(video->assetDuration(), 4);
    EXPECT_EQ(video->timeLength(), "0:04");
    EXPECT_FALSE(video->isSelected());
    EXPECT_EQ(video->asset(), asset);
    // The same 4.9 s asset is used again, so the zeros show that the duration is taken from the
    // asset for the video type and ignored for these three.
    for (int64_t type : {MivoraAssetModel::kPhoto, MivoraAssetModel::kGif, MivoraAssetModel::kAudio}) {
        const auto m = MivoraAssetModel::modelWithAsset(asset, type);
        EXPECT_EQ(m->assetDuration(), 0) << type;
        EXPECT_EQ(m->timeLength(), "0:00") << type;
    }
    // NaN and 1e300 have no int64_t value, and converting them directly would be undefined
    // behaviour, so the model has to catch them before the cast. They end up as "0:00", as a
    // negative duration does.
    for (double bad : {-5.0, std::nan(""), 1e300})
        EXPECT_EQ(MivoraAssetModel::modelWithAsset(std::make_shared<platform::photos::Asset>(platform::photos::Asset{
                                                       "", "", platform::photos::MediaType::kVideo, 0, 0, bad}),
                                                   MivoraAssetModel::kVideo)
                      ->timeLength(),
                  "0:00")
            << bad;

    // An album keeps the count it was made with.
    auto result = std::make_shared<platform::photos::FetchResult>(std::vector<platform::photos::AssetPtr>{asset, asset});
    // The result holds the same asset twice and the count is 2, so entries are counted, not
    // distinct assets.
    const auto album = MivoraAlbumModel::initWithFetchResult(result, "Videos");
    EXPECT_EQ(album->assetsCount(), 2);
    EXPECT_EQ(album->albumName(), "Videos");
}

TEST(PhotoManager, PredicateTexts) {
    // Image comes before video here, matching configurePredicateWithAllowImage; the fetch calls on
    // the manager take video first.
    struct Case {
        bool image, video;
        VideoDurationRange range;
        std::optional<std::string> text;
    };
    // The duration clause appears for {0, 30} and {2, 600} but is dropped for {0, 0}, {-1, 30} and
    // {5, -1}: a zero minimum is a real bound, while a negative end or a zero maximum lifts the
    // limit. With both kinds allowed, && binds tighter than ||, so the range limits videos and
    // leaves pictures alone. Allowing neither kind gives no predicate at all, not one that matches
    // nothing.
    const Case cases[] = {
        {true, false, {2, 600}, "mediaType == 1"},
        {false, true, {0, 0}, "mediaType == 2"},
        {false, true, {-1, 30}, "mediaType == 2"},
        {false, true, {0, 30}, "mediaType == 2 && duration >= 0 && duration <= 30"},
        {true, true, {2, 600}, "mediaType == 2 && duration >= 2 && duration <= 600 || (mediaType == 1)"},
        {true, true, {5, -1}, "mediaType == 2 || (mediaType == 1)"},
        {false, false, {2, 10}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MivoraPhotoLibraryManager::configurePredicateWithAllowImage(c.image, c.video, c.range), c.text)
            << c.image << c.video << " " << c.range.min << "," << c.range.max;
}

TEST(PhotoManager, CameraRollTitleByVersion) {
    struct Case {
        const char* version;
        const char* title;
        bool roll;
    };
    // Versions 8, 8.0 and 8.0.2 expect the "Recently Added" titles and reject "Camera Roll"; from
    // 8.1 on it is the other way round. The comparison is exact, so a lower-case title or a
    // trailing space fails. An empty version string is treated like the newer systems.
    const Case cases[] = {
        {"8.0.2", "Recently Added", true}, {"8.0.2", "最近添加", true},   {"8.0.2", "Camera Roll", false},
        {"8.0", "Recently Added", true},   {"8", "Recently Added", true}, {"8.1", "Camera Roll", true},
        {"8.1", "Recently Added", false},  {"8.1", "相机胶卷", true},     {"12.4", "所有照片", true},
        {"12.4", "All Photos", true},      {"12.4", "camera roll", false}, {"12.4", "Camera Roll ", false},
        {"", "Camera Roll", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MivoraPhotoLibraryManager::isCameraRollAlbum(c.title, c.version), c.roll) << c.version << " " << c.title;
        // The one-argument form takes the version from the system, so the same case is run again
        // through the device setting and must agree with the explicit form.
        platform::ui::setSystemVersion(c.version);
        EXPECT_EQ(MivoraPhotoLibraryManager::sharedManager()->isCameraRollAlbum(c.title), c.roll);
    }
    // This test has no fixture and therefore no TearDown, so it has to put the version back itself
    // or later tests would see the empty string from the last case.
    platform::ui::setSystemVersion("12.4");
}

TEST(PhotoManager, FixOrientationGivesTheUprightPicture) {
    // Stored 2 x 3: row-major colours A B / C D / E F.
    const uint32_t colours[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
    const int W = 2, H = 3;
    // Each orientation by its definition: where the stored first row and first column are shown.
    // Stored pixel (x, y) appears at the displayed position computed from those two edges.
    struct Case {
        MivoraImageOrientation o;
        const char* row0;  // side of the upright picture the stored first row runs along
        const char* col0;  // side the stored first column runs along
    };
    const Case cases[] = {
        {MivoraImageOrientation::kUp, "top", "left"},          {MivoraImageOrientation::kUpMirrored, "top", "right"},
        {MivoraImageOrientation::kDown, "bottom", "right"},     {MivoraImageOrientation::kDownMirrored, "bottom", "left"},
        {MivoraImageOrientation::kLeftMirrored, "left", "top"}, {MivoraImageOrientation::kRight, "right", "top"},
        {MivoraImageOrientation::kRightMirrored, "right", "bottom"}, {MivoraImageOrientation::kLeft, "left", "bottom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.o));
        const auto image = MivoraImage::create(W, H, {colours, colours + 6}, 1.0, c.o);
        const auto up = MivoraPhotoLibraryManager::fixOrientation(image);
        ASSERT_TRUE(up);
        EXPECT_EQ(up->orientation(), MivoraImageOrientation::kUp);
        // When the stored first row runs along the left or right side, the picture is turned by a
        // quarter, and the 2 x 3 input must come out as 3 x 2.
        const bool sideways = std::string(c.row0) == "left" || std::string(c.row0) == "right";
        const int w = sideways ? H : W, h = sideways ? W : H;
        ASSERT_EQ(up->pixelWidth(), w);
        ASSERT_EQ(up->pixelHeight(), h);
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                int dx, dy;
                const std::string r = c.row0, k = c.col0;
                // Maps a stored pixel to its place in the upright picture. For kRight (row on the
                // right, column from the top), w is 3 and h is 2: stored (0, 0) goes to dx = 3 - 1
                // - 0 = 2, dy = 0, the top right corner, and stored (1, 0) goes to (2, 1), just
                // below it. The six colours differ, so a single misplaced pixel is noticed.
                if (!sideways) {  // stored rows stay rows
                    dy = r == "top" ? y : h - 1 - y;
                    dx = k == "left" ? x : w - 1 - x;
                } else {  // stored rows become columns
                    dx = r == "left" ? y : w - 1 - y;
                    dy = k == "top" ? x : h - 1 - x;
                }
                EXPECT_EQ(up->pixels()[size_t(dy) * w + dx], colours[y * W + x]) << "stored " << x << "," << y;
            }
        }
        // Reads the input again after the conversion: it must still carry its own orientation,
        // since fixOrientation returns a new picture and leaves the old one as it was.
        EXPECT_EQ(MivoraPhotoLibraryManager::orientationFromImage(image), c.o);
    }
    const auto already = MivoraImage::create(W, H, {colours, colours + 6});
    // Compares pointers, not pixels: a picture that is already upright is handed back as the same
    // object, without a copy.
    EXPECT_EQ(MivoraPhotoLibraryManager::fixOrientation(already), already);
    EXPECT_EQ(MivoraPhotoLibraryManager::fixOrientation(nullptr), nullptr);
}

TEST_F(PhotoManagerTest, CameraRollAndAlbumsOfTheLibrary) {
    buildPickerLibrary(dir.path());
    using V = std::vector<std::string>;
    uint64_t videos = 0;
    // The range 2 to 10 s drops v1.mp4 and v12.mp4. v5.mp4 lies in the trips folder and is listed
    // all the same, so the camera roll spans the other albums too. The count of 3 covers videos
    // alone, not the six models.
    const auto all = roll(true, true, {2, 10}, &videos);
    EXPECT_EQ(names(all), (V{"v3.mp4", "v4.mp4", "v5.mp4", "p2.png", "p1.png", "anim.GIF"}));
    EXPECT_EQ(videos, 3u);
    V labels;
    std::vector<int64_t> types;
    for (const auto& m : all) {
        labels.push_back(m->timeLength());
        types.push_back(m->type());
    }
    EXPECT_EQ(labels, (V{"0:03", "0:04", "0:05", "0:00", "0:00", "0:00"}));
    // The numbers are the model types: 3 for the videos, 0 for the plain photos and 2 for the GIF.
    EXPECT_EQ(types, (std::vector<int64_t>{3, 3, 3, 0, 0, 2}));
    EXPECT_EQ(names(roll(true, false, {2, 10})), (V{"v3.mp4", "v4.mp4", "v5.mp4"}));
    EXPECT_EQ(names(roll(false, true, {2, 10})), (V{"p2.png", "p1.png", "anim.GIF"}));
    // A range of {0, 0} sets no limit, so the 12 s and 1 s videos come back.
    EXPECT_EQ(names(roll(true, false, {0, 0})), (V{"v12.mp4", "v1.mp4", "v3.mp4", "v4.mp4", "v5.mp4"}));
    // Neither kind: no filter at all, but a GIF still needs images allowed.
    EXPECT_EQ(names(roll(false, false, {2, 10})),
              (V{"v12.mp4", "v1.mp4", "v3.mp4", "v4.mp4", "v5.mp4", "p2.png", "p1.png"}));

    EXPECT_EQ(albums(true, true, {2, 10}), (V{"Camera Roll (6)", "trips (2)"}));
    EXPECT_EQ(albums(true, false, {2, 10}), (V{"Camera Roll (3)", "trips (1)"}));
    // Only v12.mp4 fits 11 to 20 s. The trips album is left with nothing and is omitted from the
    // list, not shown with a count of 0.
    EXPECT_EQ(albums(true, false, {11, 20}), (V{"Camera Roll (1)"}));
    // No album has anything left, and then the completion is not called at all. A caller waiting
    // for an empty list would wait forever.
    EXPECT_EQ(albums(true, false, {100, 200}), std::nullopt);

    // A later album that also passes as the camera roll goes first.
    placeFile(dir / "p1.png", dir / "All Photos/p3.png", kPickerTimeBase);
    // Both titles pass at 12.4, and a passing album is put at the front, so the one met later ends
    // up ahead. The added file also raises the camera roll from 6 to 7.
    EXPECT_EQ(albums(true, true, {2, 10}), (V{"All Photos (1)", "Camera Roll (7)", "trips (2)"}));
    platform::ui::setSystemVersion("8.0.2");
    // At 8.0.2 neither title counts as the camera roll, so nothing is moved to the front and the
    // order is the library's own.
    EXPECT_EQ(albums(true, true, {2, 10}), (V{"Camera Roll (7)", "All Photos (1)", "trips (2)"}));
}

TEST_F(PhotoManagerTest, ModelsFromResultsAndIndexes) {
    buildPickerLibrary(dir.path());
    const auto collections = PhotoLibrary::shared().fetchAssetCollections(2, 209);
    const auto result = PhotoLibrary::shared().fetchAssets(*collections[0], {"mediaType == 1", {{"creationDate", false}}});
    // The predicate for images takes in the GIF as well. The count is asserted because index 2 is
    // read next.
    ASSERT_EQ(result->count(), 3);
    const auto gif = result->objectAtIndex(2);
    ASSERT_EQ(gif->filename, "anim.GIF");
    // A GIF is refused when images are not allowed, even though videos are; the null model is what
    // keeps it out of a list.
    EXPECT_EQ(manager->assetModelWithAsset(gif, true, false), nullptr);
    EXPECT_EQ(manager->assetModelWithAsset(gif, false, true)->type(), MivoraAssetModel::kGif);
    // The test of the GIF name is case-sensitive: "anim.gif" is a plain photo.
    auto lower = std::make_shared<platform::photos::Asset>(*gif);
    // Changes a copy, because the original asset is still held by the fetch result used below.
    // With both kinds disallowed the copy still yields a photo model: only the recognised GIF is
    // tied to the image flag.
    lower->filename = "anim.gif";
    EXPECT_EQ(manager->assetModelWithAsset(lower, false, false)->type(), MivoraAssetModel::kPhoto);

    std::vector<std::shared_ptr<MivoraAssetModel>> got;
    // Tries both ends of the valid range 0 to 2: -1 and count() = 3 lie just outside. The callback
    // must still come for those, with a null model, so four requests give four entries.
    for (int64_t i : {int64_t(-1), int64_t(0), result->count(), int64_t(2)})
        manager->getAssetFromFetchResult(result, i, true, true, [&](std::shared_ptr<MivoraAssetModel> m) { got.push_back(m); });
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], nullptr);
    EXPECT_EQ(got[1]->asset()->filename, "p2.png");
    EXPECT_EQ(got[2], nullptr);
    EXPECT_EQ(got[3]->type(), MivoraAssetModel::kGif);
    manager->getAssetFromFetchResult(nullptr, 0, true, true, [&](std::shared_ptr<MivoraAssetModel> m) { EXPECT_EQ(m, nullptr); });

    // Selectability by size, and hiding what cannot be chosen.
    manager->setMinPhotoWidthSelectable(50);
    EXPECT_FALSE(manager->isPhotoSelectableWithAsset(result->objectAtIndex(0)));  // p2 is 48 wide
    EXPECT_TRUE(manager->isPhotoSelectableWithAsset(result->objectAtIndex(1)));   // p1 is 64 wide
    manager->setHideWhenCanNotSelect(true);
    // With hiding on, p2.png (48 wide) is below the minimum of 50 and leaves the list, as does the
    // GIF. With hiding off they would be listed but not selectable.
    EXPECT_EQ(names(roll(false, true, {2, 10})), (std::vector<std::string>{"p1.png"}));
    // Both settings go back here because the manager is shared and TearDown does not touch them;
    // otherwise later tests would miss the small pictures.
    manager->setHideWhenCanNotSelect(false);
    manager->setMinPhotoWidthSelectable(0);
    EXPECT_EQ(manager->photoSizeWithAsset(result->objectAtIndex(0)).width, 48);
}

TEST_F(PhotoManagerTest, MissingOrEmptyLibrary) {
    for (const std::string& root : {(dir / "missing").string(), dir.path().string()}) {
        PhotoLibrary::shared().setRoot(root);
        // Starts from a value that cannot be the right answer, so the 0 below proves that the
        // callback wrote the count.
        uint64_t videos = 7;
        EXPECT_TRUE(roll(true, true, {2, 10}, &videos).empty());
        EXPECT_EQ(videos, 0u);
        // The two calls differ on an empty library: the camera roll completes with an empty list,
        // while the album list does not complete.
        EXPECT_EQ(albums(true, true, {2, 10}), std::nullopt);
    }
}

TEST_F(PhotoManagerTest, SlowMotionExportsToAnUnusedName) {
    buildPickerLibrary(dir.path());
    // Marks v5.mp4 as slow motion by its path relative to the library root. It is written before
    // the roll is fetched, so the fetched asset carries the mark.
    std::ofstream(dir / "library.json") << R"({"slowMotion": ["trips/v5.mp4"]})";
    const auto models = roll(true, false, {2, 10});
    ASSERT_EQ(names(models), (std::vector<std::string>{"v3.mp4", "v4.mp4", "v5.mp4"}));
    // Every name of the pattern but one is taken: the export takes that one and touches no other.
    const fs::path temp = MivoraPhotoLibraryManager::slowMotionDirectory();
    EXPECT_EQ(temp, docs / "com.sdk.demo/temp");
    fs::create_directories(temp);
    // Takes the numbers 0 to 999 except 417 and writes the number into each file, so a replaced
    // file can be told from an untouched one afterwards.
    for (int n = 0; n < 1000; ++n)
        if (n != 417) std::ofstream(temp / ("mergeSlowMoVideo-" + std::to_string(n) + ".mov")) << "earlier " << n;

    // Turns the asynchronous video request into a plain return value: the path and the optional
    // error.
    const auto request = [&](const platform::photos::AssetPtr& asset) {
        std::optional<std::pair<std::string, std::optional<MivoraError>>> got;
        manager->getVideoWithAsset(asset, [&](const std::string& path, const std::optional<MivoraError>& error) {
            EXPECT_TRUE(platform::dispatch::mainQueue()->isCurrent());
            got.emplace(path, error);
        });
        // The completion is delivered on the main queue, so this thread has to run that queue
        // while it waits; simply blocking would keep the callback from ever arriving.
        EXPECT_TRUE(platform::dispatch::runUntil([&] { return got.has_value(); }, std::chrono::seconds(30)));
        // After a timeout this gives an empty path and no error, which satisfies neither the
        // success checks nor the failure checks below.
        return got.value_or(std::pair<std::string, std::optional<MivoraError>>{});
    };
    const auto slow = request(models[2]->asset());
    ASSERT_FALSE(slow.second) << slow.second->text;
    EXPECT_EQ(slow.first, (temp / "mergeSlowMoVideo-417.mov").string());
    const auto probed = probe(slow.first);
    EXPECT_EQ(probed.streams.size(), 2u);
    ASSERT_TRUE(probed.format.duration);
    EXPECT_NEAR(*probed.format.duration, 5.0, 0.1);
    for (int n = 0; n < 1000; ++n) {
        if (n == 417) continue;
        std::ifstream in(temp / ("mergeSlowMoVideo-" + std::to_string(n) + ".mov"));
        // The >> operator splits at the blank, so "earlier 12" is read as two words and joined
        // again for the comparison.
        std::string a, b;
        in >> a >> b;
        ASSERT_EQ(a + " " + b, "earlier " + std::to_string(n));
    }
    // No name left: an error, nothing replaced.
    const auto full = request(models[2]->asset());
    EXPECT_TRUE(full.first.empty());
    EXPECT_TRUE(full.second);

    // A plain video is its own file.
    const auto plain = request(models[0]->asset());
    EXPECT_FALSE(plain.second);
    // The path is that of the library file itself, so no copy is made, and a caller must not treat
    // the result as a temporary file it may delete.
    EXPECT_EQ(plain.first, (dir / "v3.mp4").string());
    // A photo is not a video.
    const auto photo = request(roll(false, true, {0, 0})[0]->asset());
    EXPECT_TRUE(photo.first.empty());
    EXPECT_TRUE(photo.second);
}

TEST_F(PhotoManagerTest, SavesReportOnTheMainQueueAndHeadTheRoll) {
    buildPickerLibrary(dir.path());
    mivora_test::LogCapture log;
    // Runs one save and waits for its outcome. `start` receives the completion to pass on, so the
    // video and photo calls share the same waiting code. The outer optional says whether the
    // completion came, the inner one whether it carried an error.
    const auto save = [&](auto start) {
        std::optional<std::optional<MivoraError>> got;
        start([&](const std::optional<MivoraError>& e) {
            EXPECT_TRUE(platform::dispatch::mainQueue()->isCurrent());
            // Assigning an empty `e` still engages the outer optional, which is how a success
            // without an error ends the wait.
            got = e;
        });
        EXPECT_TRUE(platform::dispatch::runUntil([&] { return got.has_value(); }, std::chrono::seconds(20)));
        // A timeout is turned into an error, so a save that never reports cannot pass as a
        // success.
        return got.value_or(MivoraError{});
    };
    const std::string source = (dir / "v3.mp4").string();
    EXPECT_FALSE(save([&](auto done) { manager->saveVideoAtUrl(source, "any album", done); }));
    EXPECT_EQ(log.count(kWkLogInfo, "保存成功"), 1u);
    const auto first = roll(true, true, {2, 10});
    // Six assets matched before the save, so the new copy makes seven.
    ASSERT_GE(first.size(), 7u);
    // The library keeps its own copy under a new name; the new entry must not point back at the
    // source file.
    EXPECT_NE(first[0]->asset()->path, source);
    EXPECT_EQ(first[0]->asset()->filename.substr(0, 4), "VID_");
    EXPECT_EQ(first[0]->timeLength(), "0:03");

    std::vector<uint32_t> px(size_t(20) * 10, 0xFF808080);
    EXPECT_FALSE(save([&](auto done) { manager->savePhotoWithImage(MivoraImage::create(20, 10, px), done); }));
    const auto second = roll(true, true, {2, 10});
    // The photo was saved after the video and now stands before it, so the latest save leads
    // whatever its kind.
    EXPECT_EQ(second[0]->asset()->filename.substr(0, 4), "IMG_");
    EXPECT_EQ(second[0]->asset()->pixelWidth, 20);

    const auto missing = save([&](auto done) { manager->saveVideoAtUrl((dir / "none.mp4").string(), done); });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->domain, MivoraPhotoLibraryManager::kErrorDomain);
    EXPECT_EQ(log.count(kWkLogError, "保存视频失败:"), 1u);
    // Pointing the library at a directory that does not exist makes the photo save itself fail,
    // since the picture is valid and was saved without error above.
    PhotoLibrary::shared().setRoot((dir / "missing").string());
    EXPECT_TRUE(save([&](auto done) { manager->savePhotoWithImage(MivoraImage::create(20, 10, px), done); }));
    EXPECT_EQ(log.count(kWkLogError, "保存照片出错:"), 1u);
}

TEST_F(PhotoManagerTest, AccessIsReportedOnlyWhenGranted) {
    auto& library = PhotoLibrary::shared();
    for (auto answer : {platform::photos::kAuthorizationDenied, platform::photos::kAuthorizationAuthorized}) {
        // The status has to be undecided again in each round, otherwise the answer from the round
        // before would stand and the new one would not be used.
        library.setAuthorizationStatus(platform::photos::kAuthorizationNotDetermined);
        library.setAuthorizationAnswer(answer);
        std::atomic<int> granted{0};
        // Adds 100 for a refusal, so a callback with false cannot be mistaken for no callback.
        // After a denial the sum must be 0: the manager stays silent. The counter is atomic
        // because the answer may arrive on another thread.
        manager->requestAuthorization([&](bool yes) { granted += yes ? 1 : 100; });
        // The library answers in order on one queue: once a later request is answered, so is ours.
        std::mutex m;
        std::condition_variable cv;
        bool later = false;
        library.requestAuthorization([&](platform::photos::AuthorizationStatus) {
            std::lock_guard lock(m);
            later = true;
            cv.notify_all();
        });
        std::unique_lock lock(m);
        // The predicate covers an answer that came before the wait began; without it that
        // notification would be lost and the wait would run into its limit.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return later; }));
        EXPECT_EQ(granted.load(), answer == platform::photos::kAuthorizationAuthorized ? 1 : 0);
        EXPECT_EQ(manager->authorizationStatusAuthorized(), answer == platform::photos::kAuthorizationAuthorized);
    }
}

TEST_F(PhotoManagerTest, PicturesForCellsAndCovers) {
    buildPickerLibrary(dir.path());
    const auto all = roll(true, true, {2, 10});
    ASSERT_EQ(all[0]->asset()->filename, "v3.mp4");  // 160 x 120
    std::vector<std::pair<int, int>> sizes;
    std::vector<bool> degraded;
    manager->getPhotoWithAssetThumbnailImage(all[0]->asset(), true, 50, [&](auto image, const auto& info) {
        ASSERT_TRUE(image);
        sizes.emplace_back(image->pixelWidth(), image->pixelHeight());
        degraded.push_back(info.degraded);
    });
    // One request delivers twice, first a degraded picture and then the final one, so the wait is
    // for two sizes.
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return sizes.size() == 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(degraded, (std::vector<bool>{true, false}));
    // 160 x 120 is scaled until the shorter side reaches 50: 160 * 50 / 120 = 66.7, rounded to 67.
    // The longer side is not cropped.
    EXPECT_EQ(sizes[1], (std::pair{67, 50}));  // fills 50 x 50

    // Both deliveries of the previous request have arrived by now, so the two sizes counted next
    // belong to the new request alone.
    sizes.clear();
    manager->getPhotoWithAssetPhotoWidth(all[0]->asset(), 40, [&](auto image, const auto&, bool) {
        sizes.emplace_back(image->pixelWidth(), image->pixelHeight());
    });
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return sizes.size() == 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(sizes[1], (std::pair{80, 60}));

    // Synchronous full picture and a copy scaled to a width in points.
    bool called = false;
    // `called` is checked below without running the main queue, so both pictures must be delivered
    // before the call returns. The copy keeps the aspect: 48 x 64 at width 24 gives a height of
    // 32.
    manager->getPhotoWithAssetThumbnailWidth(all[3]->asset(), 24, [&](auto full, auto scaled, const auto&) {
        called = true;
        ASSERT_TRUE(full && scaled);
        EXPECT_EQ(full->pixelWidth(), 48);  // p2 is 48 x 64
        EXPECT_EQ(scaled->pixelWidth(), 24);
        EXPECT_EQ(scaled->pixelHeight(), 32);
    });
    EXPECT_TRUE(called);

    // The cover is the album's newest asset; failures reach no one.
    std::shared_ptr<MivoraAlbumModel> trips;
    // The camera roll comes first, so trips is at index 1; at() throws if the list is shorter,
    // instead of reading past its end.
    manager->getAllAlbums(true, true, {2, 10}, [&](const auto& list) { trips = list.at(1); });
    ASSERT_TRUE(trips);
    std::vector<std::shared_ptr<const MivoraImage>> covers;
    manager->getPostImageWithAlbumModel(trips, [&](auto image) { covers.push_back(image); });
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return covers.size() == 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(covers[1]->pixelWidth(), 160);  // v5, at most 160 across
    // The model at index 4 still refers to p1.png, so removing the file now makes the next two
    // requests fail while loading.
    fs::remove(dir / "p1.png");
    int failures = 0;
    // On failure this call stays silent, whereas the thumbnail call below reports a null image
    // with an error text. It is started first, and the counter is read once the thumbnail failure
    // has arrived.
    manager->getPhotoWithAssetPhotoWidth(all[4]->asset(), 40, [&](auto, const auto&, bool) { ++failures; });
    int seen = 0;
    manager->getPhotoWithAssetThumbnailImage(all[4]->asset(), true, 40, [&](auto image, const auto& info) {
        EXPECT_FALSE(image);
        EXPECT_FALSE(info.error.empty());
        ++seen;
    });
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return seen == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(failures, 0);
}

// The thumbnail of a burst is its first picture: delivered once, at high quality, cut exactly to
// the square and before the call returns. A plain picture comes degraded first, then filled with
// its aspect kept.
TEST_F(PhotoManagerTest, BurstThumbnailIsTheBurstsFirstPicture) {
    placeFile(makeStillPng({64, 48, 0x0000FF}), dir / "burst" / "first.png", kPickerTimeBase);
    placeFile(makeStillPng({64, 48, 0x00FF00}), dir / "burst" / "second.png", kPickerTimeBase + 1);
    placeFile(makeStillPng({64, 48, 0xFF0000}), dir / "burst" / "picked.png", kPickerTimeBase + 2);
    placeFile(makeStillPng({64, 48, 0xFFFFFF}), dir / "single.png", kPickerTimeBase + 3);
    std::ofstream(dir / "library.json") << R"({"bursts": {"shots": {"representative": "burst/picked.png",
        "assets": ["burst/first.png", "burst/second.png", "burst/picked.png"]}}})";
    const Models models = roll(false, true, {0, 0});
    // A burst is listed once, by its representative, so first.png and second.png do not appear.
    // single.png was stamped one second later than picked.png and precedes it.
    ASSERT_EQ(names(models), (std::vector<std::string>{"single.png", "picked.png"}));
    // The size is asked for in points, so the expected pixels are 20 times the screen scale.
    const int side = int(std::lround(20 * platform::ui::mainScreenScale()));

    std::vector<std::pair<std::shared_ptr<const MivoraImage>, bool>> got;
    bool returned = false;
    manager->getPhotoWithAssetThumbnailImage(models[1]->asset(), true, 20, [&](auto image, const auto& info) {
        EXPECT_FALSE(returned) << "delivered after the call";
        got.emplace_back(image, info.degraded);
    });
    // Set right after the call, so a late delivery would trip the check inside the callback.
    returned = true;
    ASSERT_EQ(got.size(), 1u);
    ASSERT_TRUE(got[0].first);
    EXPECT_FALSE(got[0].second);
    EXPECT_EQ(got[0].first->pixelWidth(), side);
    EXPECT_EQ(got[0].first->pixelHeight(), side);
    // Looks at the middle pixel. The model stands for picked.png, which is red, so blue shows that
    // the thumbnail came from the burst's first member and not from the representative.
    EXPECT_EQ(got[0].first->pixels()[size_t(side / 2) * side + side / 2], 0xFF0000FFu);  // the first, blue

    got.clear();
    manager->getPhotoWithAssetThumbnailImage(models[0]->asset(), true, 20, [&](auto image, const auto& info) {
        got.emplace_back(image, info.degraded);
    });
    // Nothing may have arrived yet: unlike the burst, a plain picture is delivered through the
    // main queue, which has not run since the call.
    EXPECT_TRUE(got.empty());
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return got.size() == 2; }, std::chrono::seconds(20)));
    EXPECT_TRUE(got[0].second);
    ASSERT_TRUE(got[1].first);
    EXPECT_EQ(got[1].first->pixelHeight(), side);
    // The shorter side fills the square and the width follows the 64:48 aspect: with a side of 20
    // it is 26.7, rounded to 27.
    EXPECT_EQ(got[1].first->pixelWidth(), int(std::lround(64.0 * side / 48)));
}

}  // namespace photo_manager_tests
}  // namespace
