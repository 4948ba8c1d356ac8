// The directory photo library: which files are assets and how they read (type, upright size,
// duration, date), albums, predicates and sort, the probe cache, image requests on the main
// queue, saves read back with ffprobe, and authorization on the library's own thread.
#include <gtest/gtest.h>

#include <mivora/MivoraImage.h>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/av/AvLog.h"
#include "platform/av/MediaInput.h"
#include "platform/capture/CaptureSources.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/media/PictureDecoder.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/photos/Photos.h"
#include "support/FfmpegDecode.h"
#include "support/LogCapture.h"
#include "support/MediaFixtures.h"
#include "support/MediaProbe.h"
#include "support/PhonePhotos.h"
#include "support/PhotoLibraryFixture.h"
#include "support/ToolJpegs.h"
#include "support/TempDir.h"

namespace {
namespace library_tests {

using namespace mivora::test;
using namespace platform::photos;
namespace fs = std::filesystem;

std::vector<uint8_t> readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

/// A fuzzing find of tests/fixtures, without its first `skip` bytes (the harness's selector).
std::vector<uint8_t> fixture(const std::string& name, size_t skip = 0) {
    auto bytes = readAll(fs::path(MIVORA_SOURCE_DIR) / "tests/fixtures" / name);
    EXPECT_GT(bytes.size(), skip) << name;
    bytes.erase(bytes.begin(), bytes.begin() + std::ptrdiff_t(std::min(skip, bytes.size())));
    return bytes;
}

/// The final picture of a synchronous request.
std::shared_ptr<const MivoraImage> requestNow(const AssetPtr& asset, int w, int h, ContentMode mode) {
    std::shared_ptr<const MivoraImage> out;
    PhotoLibrary::shared().requestImage(asset, w, h, mode, {DeliveryMode::kHighQuality, true, false},
                                        [&](std::shared_ptr<const MivoraImage> image, const ImageRequestInfo&) { out = image; });
    return out;
}

void writeAll(const fs::path& p, const std::vector<uint8_t>& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class PhotoLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        library().setRoot(dir.path().string());
        library().clearProbeCache();
    }
    void TearDown() override { library().setRoot(""); }
    static PhotoLibrary& library() { return PhotoLibrary::shared(); }

    /// Every asset of the root and its albums, in path order.
    std::vector<AssetPtr> everything(const std::string& predicate = "") {
        const auto roll = library().fetchAssetCollections(kCollectionSmartAlbum, kSubtypeUserLibrary);
        if (roll.empty()) return {};
        return library().fetchAssets(*roll.back(), {predicate, {}})->assets();
    }
    static std::vector<std::string> names(const std::vector<AssetPtr>& assets) {
        std::vector<std::string> out;
        for (const auto& a : assets) out.push_back(a->filename);
        return out;
    }

    TempDir dir;
};

TEST_F(PhotoLibraryTest, FilesThatAreAssetsAndHowTheyRead) {
    MediaRecipe turned;
    turned.seconds = 2;
    turned.width = 160;
    turned.height = 96;
    turned.fps = 10;
    turned.rotation = 90;
    MediaRecipe sound;
    sound.video = VideoCodec::None;
    sound.container = Container::M4A;
    sound.seconds = 1.5;
    fs::copy_file(makeMedia(turned), dir / "turned.mp4");
    fs::copy_file(makeMedia(sound), dir / "sound.m4a");
    fs::copy_file(makeStillPng({64, 48, 0x112233}), dir / "still.png");
    fs::copy_file(makeAnimatedGif(40, 30, 3), dir / "anim.gif");
    writeAll(dir / "sideways.jpg", withExifOrientation(readAll(makeQuadrantJpeg(64, 32)), 6));
    // A cut-off picture is listed from its header (a listing reads no picture data); its requests
    // fail. Not assets: a cut-off video, a picture of zero width, empty, noise, text, hidden, and
    // the library's own file.
    truncatedCopy(libraryVideo(3), dir / "cut.mp4", 0.5);
    truncatedCopy(makeStillPng({64, 48, 0x445566}), dir / "cut.png", 0.6);
    auto png = readAll(makeStillPng({64, 48, 0x778899}));
    std::fill(png.begin() + 16, png.begin() + 20, uint8_t(0));  // IHDR width
    writeAll(dir / "zero.png", png);
    writeEmptyFile(dir / "empty.mp4");
    writeRandomFile(dir / "noise.mp4", 4096, 7);
    writeAll(dir / "notes.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
    fs::copy_file(libraryVideo(1), dir / ".hidden.mp4");
    fs::copy_file(libraryVideo(1), dir / "library.json");

    struct Expect {
        const char* name;
        MediaType type;
        int w, h;
        double duration;
    };
    const Expect expected[] = {
        {"anim.gif", MediaType::kImage, 40, 30, 0},
        {"cut.png", MediaType::kImage, 64, 48, 0},
        {"sideways.jpg", MediaType::kImage, 32, 64, 0},
        {"sound.m4a", MediaType::kAudio, 0, 0, 1.5},
        {"still.png", MediaType::kImage, 64, 48, 0},
        {"turned.mp4", MediaType::kVideo, 96, 160, 2},
    };
    const auto assets = everything();
    ASSERT_EQ(assets.size(), std::size(expected)) << ::testing::PrintToString(names(assets));
    for (size_t i = 0; i < assets.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(assets[i]->filename, expected[i].name);
        EXPECT_EQ(assets[i]->path, (dir / expected[i].name).string());
        EXPECT_EQ(assets[i]->mediaType, expected[i].type);
        EXPECT_EQ(assets[i]->pixelWidth, expected[i].w);
        EXPECT_EQ(assets[i]->pixelHeight, expected[i].h);
        EXPECT_NEAR(assets[i]->duration, expected[i].duration, 0.1);
    }
    mivora_test::LogCapture log;
    EXPECT_FALSE(requestNow(assets[1], 32, 32, ContentMode::kAspectFill));
    EXPECT_EQ(log.count(kWkLogWarning, "photo library: the picture of " + assets[1]->path + ": "), 1u) << log.text();
}

TEST_F(PhotoLibraryTest, CreationDateIsTheTagElseTheModificationTime) {
    MediaRecipe tagged;
    tagged.seconds = 1;
    tagged.width = 160;
    tagged.height = 120;
    tagged.extraArgs = {"-metadata", "creation_time=2020-05-01T10:00:00.000000Z"};
    placeFile(makeMedia(tagged), dir / "tagged.mp4", kPickerTimeBase);
    placeFile(libraryVideo(1), dir / "plain.mp4", kPickerTimeBase + 5.5);
    const auto assets = everything();
    ASSERT_EQ(names(assets), (std::vector<std::string>{"plain.mp4", "tagged.mp4"}));
    EXPECT_NEAR(assets[0]->creationDate, kPickerTimeBase + 5.5, 1e-3);
    EXPECT_NEAR(assets[1]->creationDate, 1588327200.0, 1e-3);
}

TEST_F(PhotoLibraryTest, AlbumsPredicatesAndSort) {
    buildPickerLibrary(dir.path());
    const auto roll = library().fetchAssetCollections(kCollectionSmartAlbum, kSubtypeUserLibrary);
    ASSERT_EQ(roll.size(), 1u);
    EXPECT_EQ(roll[0]->localizedTitle, "Camera Roll");
    ASSERT_EQ(library().fetchAssetCollections(kCollectionSmartAlbum, kSubtypeAlbumRegular).size(), 1u);
    for (auto [type, subtype] : {std::pair{1, 100}, {1, 5}, {1, 101}, {2, 210}, {1, 209}})
        EXPECT_TRUE(library().fetchAssetCollections(type, subtype).empty()) << type << "/" << subtype;
    std::vector<std::string> albums;
    for (const auto& c : library().fetchTopLevelUserCollections()) albums.push_back(c->localizedTitle);
    EXPECT_EQ(albums, (std::vector<std::string>{"Recently Deleted", "empty", "trips"}));

    const SortDescriptor newestFirst{"creationDate", false};
    const auto fetch = [&](const std::string& predicate, std::vector<SortDescriptor> sort = {}) {
        return names(library().fetchAssets(*roll[0], {predicate, std::move(sort)})->assets());
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(fetch("", {newestFirst}), (V{"v12.mp4", "v1.mp4", "v3.mp4", "v4.mp4", "v5.mp4", "p2.png", "p1.png", "anim.GIF"}));
    EXPECT_EQ(fetch("", {{"creationDate", true}}).front(), "anim.GIF");
    // The texts the picker builds, and the grammar's corners.
    struct Case {
        std::string text;
        V expected;
    };
    const Case cases[] = {
        {"mediaType == 1", {"p2.png", "p1.png", "anim.GIF"}},
        {"mediaType == 2", {"v12.mp4", "v1.mp4", "v3.mp4", "v4.mp4", "v5.mp4"}},
        {"mediaType == 2 && duration >= 2 && duration <= 10", {"v3.mp4", "v4.mp4", "v5.mp4"}},
        {"mediaType == 2 && duration >= 2 && duration <= 10 || (mediaType == 1)",
         {"v3.mp4", "v4.mp4", "v5.mp4", "p2.png", "p1.png", "anim.GIF"}},
        {"(mediaType == 1 || mediaType == 2) && duration <= 3", {"v1.mp4", "v3.mp4", "p2.png", "p1.png", "anim.GIF"}},
        {"  duration>=4&&duration<=5  ", {"v4.mp4", "v5.mp4"}},
        {"mediaType == 3", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(fetch(c.text, {newestFirst}), c.expected) << c.text;

    mivora_test::LogCapture log;
    for (const char* refused : {"mediaType = 2", "mediaType == 2 &&", "(mediaType == 2", "title == 2",
                                "mediaType == 2) || (mediaType == 1", "duration >= 2.5", "mediaType == 1; rm -rf /"}) {
        EXPECT_EQ(fetch(refused), V{}) << refused;
        EXPECT_EQ(log.count(kWkLogWarning, refused), 1u) << refused;
    }

    // A user album holds its own folder's assets only.
    const auto trips = library().fetchTopLevelUserCollections()[2];
    EXPECT_EQ(names(library().fetchAssets(*trips, {"", {newestFirst}})->assets()), (V{"v5.mp4", "p2.png"}));
}

TEST_F(PhotoLibraryTest, TiesSortByPath) {
    for (const char* name : {"c.png", "a.png", "b.png"}) placeFile(makeStillPng({16, 16, 0x808080}), dir / name, kPickerTimeBase);
    const auto roll = library().fetchAssetCollections(kCollectionSmartAlbum, kSubtypeUserLibrary);
    for (bool ascending : {true, false})
        EXPECT_EQ(names(library().fetchAssets(*roll[0], {"", {{"creationDate", ascending}}})->assets()),
                  (std::vector<std::string>{"a.png", "b.png", "c.png"}));
}

TEST_F(PhotoLibraryTest, MissingEmptyOrFileRootGivesNothing) {
    for (const std::string& root : {(dir / "missing").string(), dir.path().string(), (dir / "file").string(), std::string()}) {
        if (root == (dir / "file").string()) writeAll(root, {'x'});
        library().setRoot(root);
        EXPECT_TRUE(everything().empty()) << root;
        EXPECT_TRUE(library().fetchTopLevelUserCollections().empty()) << root;
    }
}

TEST_F(PhotoLibraryTest, ProbesAreCachedByPathSizeAndTime) {
    buildPickerLibrary(dir.path());
    const int64_t before = library().probeCount();
    ASSERT_EQ(everything().size(), 8u);
    const int64_t first = library().probeCount() - before;
    EXPECT_EQ(first, 9);  // every file once, the text file too
    ASSERT_EQ(everything().size(), 8u);
    EXPECT_EQ(library().probeCount() - before, first);
    // A file replaced by another of a new time is read again; the others are not.
    placeFile(libraryVideo(5), dir / "v3.mp4", kPickerTimeBase + 200);
    const auto assets = everything();
    EXPECT_EQ(library().probeCount() - before, first + 1);
    const auto v3 = std::find_if(assets.begin(), assets.end(), [](const AssetPtr& a) { return a->filename == "v3.mp4"; });
    ASSERT_NE(v3, assets.end());
    EXPECT_NEAR((*v3)->duration, 5, 0.1);
}

TEST_F(PhotoLibraryTest, BadIndexGivesNullNeverThrows) {
    buildPickerLibrary(dir.path());
    const auto roll = library().fetchAssetCollections(kCollectionSmartAlbum, kSubtypeUserLibrary);
    const auto result = library().fetchAssets(*roll[0], {});
    mivora_test::LogCapture log;
    for (int64_t i : {int64_t(-1), result->count(), INT64_MAX, INT64_MIN}) EXPECT_EQ(result->objectAtIndex(i), nullptr) << i;
    EXPECT_EQ(log.count(kWkLogWarning, "outside a fetch of 8 assets"), 4u);
    EXPECT_NE(result->objectAtIndex(result->count() - 1), nullptr);
    EXPECT_EQ(FetchResult().objectAtIndex(0), nullptr);
}

TEST_F(PhotoLibraryTest, ImageRequestsFitOrFillOnTheMainQueue) {
    placeFile(makeStillPng({64, 48, 0x3366CC}), dir / "blue.png", kPickerTimeBase);
    placeFile(libraryVideo(1), dir / "clip.mp4", kPickerTimeBase);
    placeFile(makeAnimatedGif(40, 30, 3), dir / "anim.GIF", kPickerTimeBase);
    placeFile(libraryVideo(1), dir / "gone.mp4", kPickerTimeBase);
    std::map<std::string, AssetPtr> by;
    for (const auto& a : everything()) by[a->filename] = a;
    ASSERT_EQ(by.size(), 4u);
    fs::remove(dir / "gone.mp4");

    struct Case {
        std::string file;
        int tw, th;
        ContentMode mode;
        int w, h;  // 0: fails
    };
    const Case cases[] = {
        {"blue.png", 32, 32, ContentMode::kAspectFit, 32, 24},  {"blue.png", 32, 32, ContentMode::kAspectFill, 43, 32},
        {"blue.png", 400, 400, ContentMode::kAspectFit, 64, 48}, {"clip.mp4", 80, 80, ContentMode::kAspectFit, 80, 60},
        {"anim.GIF", 20, 20, ContentMode::kAspectFill, 27, 20},  {"gone.mp4", 80, 80, ContentMode::kAspectFit, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " " + std::to_string(c.tw) + (c.mode == ContentMode::kAspectFill ? " fill" : " fit"));
        struct Delivery {
            std::shared_ptr<const MivoraImage> image;
            ImageRequestInfo info;
            bool onMain;
        };
        std::vector<Delivery> got;
        const int32_t id = library().requestImage(by[c.file], c.tw, c.th, c.mode, {},
                                                  [&](std::shared_ptr<const MivoraImage> image, const ImageRequestInfo& info) {
                                                      got.push_back({image, info, platform::dispatch::mainQueue()->isCurrent()});
                                                  });
        const size_t want = c.w ? 2 : 1;
        ASSERT_TRUE(platform::dispatch::runUntil([&] { return got.size() == want; }, std::chrono::seconds(20)));
        for (const auto& d : got) {
            EXPECT_TRUE(d.onMain);
            EXPECT_EQ(d.info.requestId, id);
        }
        if (!c.w) {
            EXPECT_EQ(got[0].image, nullptr);
            EXPECT_FALSE(got[0].info.error.empty());
            continue;
        }
        // Opportunistic: a smaller degraded picture first, then the final one.
        ASSERT_TRUE(got[0].image && got[1].image);
        EXPECT_TRUE(got[0].info.degraded);
        EXPECT_LT(got[0].image->pixelWidth(), got[1].image->pixelWidth());
        EXPECT_FALSE(got[1].info.degraded);
        EXPECT_EQ(got[1].image->pixelWidth(), c.w);
        EXPECT_EQ(got[1].image->pixelHeight(), c.h);
        if (c.file == "blue.png") {
            const uint32_t px = got[1].image->pixels()[size_t(c.h / 2) * c.w + c.w / 2];
            EXPECT_EQ(px, 0xFF3366CCu);
        }
    }

    // Synchronous: once, on the caller's thread, before the call returns.
    int calls = 0;
    library().requestImage(by["blue.png"], 16, 16, ContentMode::kAspectFit, {DeliveryMode::kHighQuality, true, false},
                           [&](std::shared_ptr<const MivoraImage> image, const ImageRequestInfo& info) {
                               ++calls;
                               ASSERT_TRUE(image);
                               EXPECT_EQ(image->pixelWidth(), 16);
                               EXPECT_EQ(image->pixelHeight(), 12);
                               EXPECT_FALSE(info.degraded);
                           });
    EXPECT_EQ(calls, 1);
}

// Asynchronous requests decoded on the global queue: one cancelled while its decode is held at
// the library's read hook delivers nothing, nor do those cancelled before they started (never
// decoded); a request of a picture served before, unchanged, is delivered again without a decode,
// and one of the file changed since is decoded afresh.
TEST_F(PhotoLibraryTest, ImageRequestsCancelledOrServedAgain) {
    for (int i = 0; i < 6; ++i)
        placeFile(makeStillPng({64, 48, uint32_t(0x102030 * (i + 1))}), dir / ("p" + std::to_string(i) + ".png"),
                  kPickerTimeBase + i);
    const auto assets = everything();
    ASSERT_EQ(assets.size(), 6u);
    struct Held {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
        int waiting = 0;
    };
    auto held = std::make_shared<Held>();
    library().setReadHook([held](PhotoLibrary::Read read, const std::string&) {
        if (read != PhotoLibrary::Read::kDecode) return;
        std::unique_lock lock(held->m);
        ++held->waiting;
        platform::dispatch::mainAsync([] {});  // the test looks again
        held->cv.wait(lock, [&] { return held->open; });
    });
    const auto letGo = [&] {
        std::lock_guard lock(held->m);
        held->open = true;
        held->cv.notify_all();
    };
    std::map<int32_t, int> deliveries;
    const auto ask = [&](const AssetPtr& asset, int side = 32) {
        return library().requestImage(asset, side, side, ContentMode::kAspectFill, {},
                                      [&](std::shared_ptr<const MivoraImage>, const ImageRequestInfo& info) {
                                          ++deliveries[info.requestId];
                                      });
    };
    const int64_t decodes = library().decodeCount();
    std::vector<int32_t> ids;
    for (const auto& a : assets) ids.push_back(ask(a));
    ASSERT_TRUE(platform::dispatch::runUntil(
        [&] {
            std::lock_guard lock(held->m);
            return held->waiting > 0;
        },
        std::chrono::seconds(20)));
    for (const int32_t id : ids) library().cancelImageRequest(id);
    const int64_t started = library().decodeCount() - decodes;  // held at the hook, or about to be
    letGo();
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return library().imageRequestsIdle(); }, std::chrono::seconds(20)));
    library().setReadHook(nullptr);
    EXPECT_TRUE(deliveries.empty());
    EXPECT_GE(started, 1);
    EXPECT_LE(library().decodeCount() - decodes, std::min<int64_t>(3, started + 2)) << "cancelled requests were decoded";

    // Served again: the final picture only, no decode. A changed file is decoded again. (At a
    // size not asked above, where a cancelled decode that had begun was kept.)
    const int32_t once = ask(assets[0], 24);
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return library().imageRequestsIdle(); }, std::chrono::seconds(20)));
    EXPECT_EQ(deliveries[once], 2);  // degraded, then final
    const int64_t before = library().decodeCount();
    const int32_t again = ask(assets[0], 24);
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return library().imageRequestsIdle(); }, std::chrono::seconds(20)));
    EXPECT_EQ(deliveries[again], 1);
    EXPECT_EQ(library().decodeCount(), before);
    placeFile(makeStillPng({64, 48, 0xFFFFFF}), dir / "p0.png", kPickerTimeBase + 50);
    const auto changed = everything();
    const auto p0 = std::find_if(changed.begin(), changed.end(), [](const AssetPtr& a) { return a->filename == "p0.png"; });
    ASSERT_NE(p0, changed.end());
    const int32_t fresh = ask(*p0, 24);
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return library().imageRequestsIdle(); }, std::chrono::seconds(20)));
    EXPECT_EQ(deliveries[fresh], 2);
    EXPECT_EQ(library().decodeCount(), before + 1);
}

// The request's resize mode: none keeps the picture's size, fast keeps the aspect (a fill
// overhangs), exact cuts a fill to the target's size (its aspect when the picture is smaller).
TEST_F(PhotoLibraryTest, ResizeModesShapeTheDeliveredPicture) {
    placeFile(makeStillPng({64, 48, 0x3366CC}), dir / "blue.png", kPickerTimeBase);
    const auto assets = everything();
    ASSERT_EQ(assets.size(), 1u);
    struct Case {
        ResizeMode resize;
        ContentMode mode;
        int tw, th, w, h;
    };
    const Case cases[] = {
        {ResizeMode::kNone, ContentMode::kAspectFill, 32, 32, 64, 48},
        {ResizeMode::kFast, ContentMode::kAspectFill, 32, 32, 43, 32},
        {ResizeMode::kExact, ContentMode::kAspectFill, 32, 32, 32, 32},
        {ResizeMode::kFast, ContentMode::kAspectFit, 32, 32, 32, 24},
        {ResizeMode::kExact, ContentMode::kAspectFit, 32, 32, 32, 24},
        {ResizeMode::kExact, ContentMode::kAspectFill, 400, 200, 64, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.resize)) + (c.mode == ContentMode::kAspectFill ? " fill " : " fit ") +
                     std::to_string(c.tw) + "x" + std::to_string(c.th));
        ImageRequestOptions options;
        options.deliveryMode = DeliveryMode::kHighQuality;
        options.synchronous = true;
        options.resizeMode = c.resize;
        std::shared_ptr<const MivoraImage> got;
        library().requestImage(assets[0], c.tw, c.th, c.mode, options,
                               [&](std::shared_ptr<const MivoraImage> image, const ImageRequestInfo&) { got = image; });
        ASSERT_TRUE(got);
        EXPECT_EQ(got->pixelWidth(), c.w);
        EXPECT_EQ(got->pixelHeight(), c.h);
        EXPECT_EQ(got->pixels()[size_t(c.h / 2) * c.w + c.w / 2], 0xFF3366CCu);
    }
}

// library.json marks a burst: fetches list only its representative, which carries the burst's
// identifier; the burst's own fetch gives its pictures in the listed order. A save keeps the
// marks.
TEST_F(PhotoLibraryTest, BurstsShowTheirRepresentativeAndFetchTheirPictures) {
    for (const char* name : {"b1.png", "b2.png", "b3.png", "single.png"})
        placeFile(makeStillPng({64, 48, 0x3366CC}), dir / "burst" / name, kPickerTimeBase);
    std::ofstream(dir / "library.json")
        << R"({"bursts": {"B1": {"representative": "burst/b3.png", "assets": ["burst/b2.png", "burst/b1.png", "burst/b3.png"]}}})";
    const auto listed = everything();
    ASSERT_EQ(names(listed), (std::vector<std::string>{"b3.png", "single.png"}));
    EXPECT_TRUE(listed[0]->representsBurst);
    EXPECT_EQ(listed[0]->burstIdentifier, "B1");
    EXPECT_FALSE(listed[1]->representsBurst);
    EXPECT_EQ(names(library().fetchAssetsWithBurstIdentifier("B1", true)->assets()),
              (std::vector<std::string>{"b2.png", "b1.png", "b3.png"}));
    EXPECT_EQ(names(library().fetchAssetsWithBurstIdentifier("B1", false)->assets()), (std::vector<std::string>{"b3.png"}));
    EXPECT_EQ(library().fetchAssetsWithBurstIdentifier("B2", true)->count(), 0);

    std::mutex m;
    std::condition_variable cv;
    bool saved = false;
    library().saveImage(MivoraImage::create(8, 8, std::vector<uint32_t>(64, 0xFF000000)),
                        [&](bool, const std::string&, const std::string&) {
                            std::lock_guard lock(m);
                            saved = true;
                            cv.notify_all();
                        });
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return saved; }));
    }
    EXPECT_EQ(names(library().fetchAssetsWithBurstIdentifier("B1", true)->assets()),
              (std::vector<std::string>{"b2.png", "b1.png", "b3.png"}));
}

TEST_F(PhotoLibraryTest, SavesWriteNewDatedFilesAndNothingOnFailure) {
    buildPickerLibrary(dir.path());
    struct Outcome {
        bool done = false, ok = false;
        std::string path, error;
    };
    std::mutex m;
    std::condition_variable cv;
    const auto run = [&](auto start) {
        Outcome o;
        start([&](bool ok, const std::string& path, const std::string& error) {
            std::lock_guard lock(m);
            o = {true, ok, path, error};
            cv.notify_all();
        });
        std::unique_lock lock(m);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return o.done; }));
        return o;
    };
    const auto newest = [&] {
        const auto roll = library().fetchAssetCollections(kCollectionSmartAlbum, kSubtypeUserLibrary);
        return library().fetchAssets(*roll[0], {"", {{"creationDate", false}}})->firstObject();
    };

    // A picture: a JPEG in the root that ffprobe and ffmpeg read back, newest of the roll.
    std::vector<uint32_t> pixels(size_t(48) * 32, 0xFF20C040);
    const auto image = MivoraImage::create(48, 32, pixels);
    const auto photo = run([&](auto done) { library().saveImage(image, done); });
    ASSERT_TRUE(photo.ok) << photo.error;
    EXPECT_EQ(fs::path(photo.path).parent_path(), dir.path());
    const auto probed = probe(photo.path);
    ASSERT_EQ(probed.streams.size(), 1u);
    EXPECT_EQ(probed.streams[0].codecName, "mjpeg");
    EXPECT_EQ(probed.streams[0].width, 48);
    EXPECT_EQ(probed.streams[0].height, 32);
    const std::string rgb = ffmpegPicture(photo.path, 0, "rgb24");
    ASSERT_EQ(rgb.size(), size_t(48) * 32 * 3);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(uint8_t(rgb[size_t(16 * 48 + 24) * 3 + size_t(k)]), (0x20C040 >> (16 - 8 * k)) & 0xFF, 4);
    ASSERT_TRUE(newest());
    EXPECT_EQ(newest()->path, photo.path);

    // A video: a byte-exact copy under a new name, the source left where it was, newest now.
    const fs::path source = dir / "trips/v5.mp4";
    const auto video = run([&](auto done) { library().saveVideo(source.string(), done); });
    ASSERT_TRUE(video.ok) << video.error;
    EXPECT_TRUE(fs::exists(source));
    EXPECT_NE(video.path, photo.path);
    EXPECT_EQ(readAll(video.path), readAll(source));
    EXPECT_EQ(newest()->path, video.path);
    // Saving the same file again never replaces the first copy.
    const auto again = run([&](auto done) { library().saveVideo(source.string(), done); });
    ASSERT_TRUE(again.ok);
    EXPECT_NE(again.path, video.path);
    EXPECT_TRUE(fs::exists(video.path));

    // Failures: an error, and the root exactly as it was.
    const auto listing = [&] {
        std::vector<std::string> all;
        for (const auto& e : fs::recursive_directory_iterator(dir.path())) all.push_back(e.path().string());
        std::sort(all.begin(), all.end());
        return all;
    };
    const auto before = listing();
    const auto jsonBefore = readAll(dir / "library.json");
    EXPECT_FALSE(run([&](auto done) { library().saveVideo((dir / "none.mp4").string(), done); }).ok);
    EXPECT_FALSE(run([&](auto done) { library().saveVideo((dir / "notes.txt").string(), done); }).ok);
    EXPECT_FALSE(run([&](auto done) { library().saveVideo(dir.path().string(), done); }).ok);
    EXPECT_FALSE(run([&](auto done) { library().saveImage(nullptr, done); }).ok);
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(readAll(dir / "library.json"), jsonBefore);
    // Roots that cannot take a file: missing, a plain file, and a folder nobody may write.
    for (const std::string& root : {(dir / "missing").string(), (dir / "notes.txt").string(), std::string("/proc/self")}) {
        library().setRoot(root);
        const auto p = run([&](auto done) { library().saveImage(image, done); });
        EXPECT_FALSE(p.ok) << root;
        EXPECT_FALSE(p.error.empty()) << root;
        EXPECT_FALSE(run([&](auto done) { library().saveVideo(source.string(), done); }).ok) << root;
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_EQ(listing(), before);
}

TEST_F(PhotoLibraryTest, AuthorizationIsAnsweredOnTheLibrarysThread) {
    struct Case {
        AuthorizationStatus status, answer, expected;
    };
    const Case cases[] = {
        {kAuthorizationNotDetermined, kAuthorizationAuthorized, kAuthorizationAuthorized},
        {kAuthorizationNotDetermined, kAuthorizationDenied, kAuthorizationDenied},
        {kAuthorizationDenied, kAuthorizationAuthorized, kAuthorizationDenied},
        {kAuthorizationAuthorized, kAuthorizationDenied, kAuthorizationAuthorized},
    };
    for (const auto& c : cases) {
        library().setAuthorizationStatus(c.status);
        library().setAuthorizationAnswer(c.answer);
        std::mutex m;
        std::condition_variable cv;
        std::optional<AuthorizationStatus> got;
        std::thread::id on;
        library().requestAuthorization([&](AuthorizationStatus s) {
            std::lock_guard lock(m);
            got = s;
            on = std::this_thread::get_id();
            cv.notify_all();
        });
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return got.has_value(); }));
        EXPECT_EQ(*got, c.expected);
        EXPECT_NE(on, std::this_thread::get_id());
        EXPECT_EQ(library().authorizationStatus(), c.expected);
    }
    library().setAuthorizationStatus(kAuthorizationNotDetermined);
    library().setAuthorizationAnswer(kAuthorizationAuthorized);
}

// A phone's folder: videos held upright and turned, camera JPEGs with and without EXIF (baseline
// and progressive, 4032 x 3024), HEIC, PNG, GIF and WebP. Every file is an asset of its upright
// size, and its picture comes out upright, at full size and as a thumbnail.
TEST_F(PhotoLibraryTest, PhoneFolderListsEveryFileUpright) {
    const auto files = buildPhoneLibrary(dir.path());
    const auto assets = everything();
    std::vector<std::string> expected;
    for (const auto& f : files) expected.push_back(f.name);
    ASSERT_EQ(names(assets), expected);
    for (size_t i = 0; i < files.size(); ++i) {
        const PhoneFile& f = files[i];
        const AssetPtr& a = assets[i];
        SCOPED_TRACE(f.name);
        EXPECT_EQ(a->mediaType, f.video ? MediaType::kVideo : MediaType::kImage);
        EXPECT_EQ(a->pixelWidth, f.width);
        EXPECT_EQ(a->pixelHeight, f.height);
        if (f.video) {
            EXPECT_NEAR(a->duration, 2, 0.1);
        }
        const auto full = requestNow(a, 0, 0, ContentMode::kAspectFit);
        ASSERT_TRUE(full);
        EXPECT_EQ(uprightMismatch(*full, f), "");
        // A thumbnail filling 80 x 80: the same picture at the size the whole one scales to.
        const auto thumb = requestNow(a, 80, 80, ContentMode::kAspectFill);
        ASSERT_TRUE(thumb);
        PhoneFile small = f;
        const double k = std::min(1.0, 80.0 / std::min(f.width, f.height));
        small.width = std::max(1, int(std::lround(f.width * k)));
        small.height = std::max(1, int(std::lround(f.height * k)));
        EXPECT_EQ(uprightMismatch(*thumb, small), "");
        if (f.name == "IMG_0001.JPG") {  // for that thumbnail the camera picture decodes at an eighth
            const auto eighth = decodeAssetPicture(*a, small.width, small.height);
            ASSERT_TRUE(eighth);
            EXPECT_EQ(eighth->pixelWidth(), 3024 / 8);
            EXPECT_EQ(eighth->pixelHeight(), 4032 / 8);
        }
    }
}

// Videos whose width is not a multiple of the scaler's block: every size lists, and its picture
// and thumbnails come out whole, with nothing written past them (glibc aborted on the damage the
// second picture's free met).
TEST_F(PhotoLibraryTest, VideoPicturesOfEverySize) {
    struct Size {
        int w, h;
    };
    const Size sizes[] = {{360, 640}, {361, 641}, {1080, 1920}, {1, 1}, {640, 360}};
    for (const Size s : sizes)
        fs::copy_file(makeMedia(videoOfSize(s.w, s.h)), dir / (std::to_string(s.w) + "x" + std::to_string(s.h) + ".mp4"));
    std::map<std::string, AssetPtr> by;
    for (const auto& a : everything()) by[a->filename] = a;
    ASSERT_EQ(by.size(), std::size(sizes));
    for (const Size s : sizes) {
        const std::string name = std::to_string(s.w) + "x" + std::to_string(s.h) + ".mp4";
        SCOPED_TRACE(name);
        const AssetPtr& a = by[name];
        ASSERT_TRUE(a);
        EXPECT_EQ(a->pixelWidth, s.w);
        EXPECT_EQ(a->pixelHeight, s.h);
        struct Request {
            int side;
            ContentMode mode;
        };
        for (const Request r : {Request{0, ContentMode::kAspectFit}, Request{80, ContentMode::kAspectFit},
                                Request{80, ContentMode::kAspectFill}, Request{45, ContentMode::kAspectFill}}) {
            SCOPED_TRACE(std::to_string(r.side) + (r.mode == ContentMode::kAspectFill ? " fill" : " fit"));
            const double fx = r.side ? double(r.side) / s.w : 1, fy = r.side ? double(r.side) / s.h : 1;
            const double f = std::min(1.0, r.mode == ContentMode::kAspectFill ? std::max(fx, fy) : std::min(fx, fy));
            const auto image = requestNow(a, r.side, r.side, r.mode);
            ASSERT_TRUE(image);
            EXPECT_EQ(image->pixelWidth(), std::max(1, int(std::lround(s.w * f))));
            EXPECT_EQ(image->pixelHeight(), std::max(1, int(std::lround(s.h * f))));
            EXPECT_FALSE(image->hasAlpha());
        }
    }
}

// Symbolic links in a user's folder: each folder is visited once (device and inode), so a link
// back into the library adds no album and lists no file twice, while a link that leads elsewhere
// is followed (another folder is an album, a file an asset). The library: a.png and b.png in the
// root, c.png and d.png in the album "trips"; e.png in a folder beside the library, top.png in the
// library's parent.
TEST_F(PhotoLibraryTest, LinkedFoldersAreVisitedOnce) {
    struct Case {
        const char* what;
        const char* link;    // relative to the library root
        std::string target;  // as the link holds it ("@" stands for the outside folder's path)
        std::vector<std::string> albums;
        std::vector<std::string> roll;  // paths relative to the root
    };
    const std::vector<std::string> four = {"a.png", "b.png", "trips/c.png", "trips/d.png"};
    const auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), four.begin(), four.end());
        std::sort(more.begin(), more.end());
        return more;
    };
    const Case cases[] = {
        {"a self loop", "selfloop", ".", {"trips"}, four},
        {"an album's link to its parent, the root", "trips/up", "..", {"trips"}, four},
        {"a link to the library's parent, another folder", "up", "..", {"trips", "up"}, with({"up/top.png"})},
        {"a link to a sibling album", "alias", "trips", {"trips"}, four},
        {"a link to a folder outside", "elsewhere", "@", {"elsewhere", "trips"}, with({"elsewhere/e.png"})},
        {"a dangling link", "dangling", "missing", {"trips"}, four},
        {"a link to a file", "linked.png", "trips/c.png", {"trips"}, with({"linked.png"})},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path base = dir / ("case" + std::to_string(n++)), root = base / "library", outside = base / "outside";
        fs::create_directories(root / "trips");
        fs::create_directories(outside);
        for (const auto& rel : four) fs::copy_file(makeStillPng({16, 16, 0x336699}), root / rel);
        fs::copy_file(makeStillPng({16, 16, 0x336699}), outside / "e.png");
        fs::copy_file(makeStillPng({16, 16, 0x336699}), base / "top.png");
        fs::create_symlink(c.target == "@" ? outside : fs::path(c.target), root / c.link);
        library().setRoot(root.string());

        std::vector<std::string> titles;
        for (const auto& album : library().fetchTopLevelUserCollections()) {
            titles.push_back(album->localizedTitle);
            EXPECT_GT(library().fetchAssets(*album, {})->count(), 0) << album->localizedTitle;
        }
        EXPECT_EQ(titles, c.albums);
        std::vector<std::string> listed;
        for (const auto& a : everything()) listed.push_back(fs::path(a->path).lexically_relative(root).string());
        EXPECT_EQ(listed, c.roll);
    }
}

// A file the library cannot read (a phone video cut off before its index) is named once, with
// its path and the reason, when it is probed; FFmpeg's own words about it, which name no file,
// stay at debug level. Listing again, from two threads at once or after the picker's other
// fetches, does not name it again; a changed file is probed and named afresh. Other roads keep
// FFmpeg's levels, and so do other threads while the library probes.
TEST_F(PhotoLibraryTest, UnreadableFilesAreNamedOnceWithTheirPath) {
    placeFile(libraryVideo(1), dir / "clip.mp4", kPickerTimeBase);
    const fs::path cut = dir / "trips/cut.mp4";
    fs::create_directories(cut.parent_path());
    truncatedCopy(libraryVideo(3), cut, 0.5);  // libavformat: "moov atom not found"
    const auto named = [&](const mivora_test::LogCapture& log) {
        size_t n = 0;
        for (const auto& e : log.events())
            if (e.message.find(cut.string()) != std::string::npos) {
                EXPECT_EQ(e.level, kWkLogWarning) << e.text;
                EXPECT_NE(e.message.find("moov atom not found"), std::string::npos) << e.text;
                ++n;
            }
        return n;
    };
    const auto loudLibav = [](const mivora_test::LogCapture& log) {
        size_t n = 0;
        for (const auto& e : log.events()) n += e.file == "libav" && (e.level == kWkLogError || e.level == kWkLogWarning);
        return n;
    };
    {
        mivora_test::LogCapture log;
        wkLogSetLevel(kWkLogDebug);
        // Two listings at once (the picker's grid and its album list may list together).
        std::thread other([&] { everything(); });
        EXPECT_EQ(names(everything()), (std::vector<std::string>{"clip.mp4"}));
        other.join();
        EXPECT_EQ(named(log), 1u) << log.text();
        EXPECT_EQ(loudLibav(log), 0u) << log.text();
        EXPECT_GE(log.count(kWkLogDebug, "moov atom not found"), 1u) << "FFmpeg's words stay, at debug level";
    }
    {
        mivora_test::LogCapture log;
        for (int i = 0; i < 2; ++i) {
            everything();
            for (const auto& album : library().fetchTopLevelUserCollections()) library().fetchAssets(*album, {});
        }
        EXPECT_EQ(named(log), 0u) << log.text();
    }
    {
        mivora_test::LogCapture log;
        truncatedCopy(libraryVideo(3), cut, 0.4);
        EXPECT_EQ(everything().size(), 1u);
        EXPECT_EQ(named(log), 1u) << log.text();
        EXPECT_EQ(loudLibav(log), 0u) << log.text();
    }
    {
        // Opening the file on any other road, or on another thread while the library probes,
        // keeps FFmpeg's error.
        mivora_test::LogCapture log;
        AVFormatContext* raw = nullptr;
        EXPECT_LT(platform::av::OpenMediaInput(cut.c_str(), &raw), 0);
        platform::av::MediaInputPtr closer(raw);
        platform::av::QuietLibavScope quiet;
        std::thread([&] {
            AVFormatContext* other = nullptr;
            EXPECT_LT(platform::av::OpenMediaInput(cut.c_str(), &other), 0);
            platform::av::MediaInputPtr close(other);
        }).join();
        EXPECT_EQ(log.count(kWkLogError, "moov atom not found"), 2u) << log.text();
    }
}

// Large pictures of every kind a phone or an editor leaves: each is listed at its upright size,
// its grid thumbnail is the upright picture (EXIF and HEIF turns applied), and neither the
// listing nor the thumbnail ever decodes more than a small fraction of the picture (the decoder's
// own meter of pixel memory: eighths of a JPEG, PNG and WebP rows averaged as read, a HEIF's
// thumbnail). The 108 MP JPEG is beyond what the kit would decode whole (256 MiB).
TEST_F(PhotoLibraryTest, LargePicturesAreListedAndDecodedAtTheSizeAsked) {
    constexpr unsigned kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF;
    struct Case {
        std::function<fs::path()> make;
        PhoneFile file;  // upright
    };
    std::vector<Case> cases = {
        {[] { return makeCameraJpeg({12000, 9000, false, 6}); }, {"phone.jpg", false, 9000, 12000, kBlue}},
        {[] { return makeCameraJpeg({8000, 6000, false, 8}); }, {"turned.jpg", false, 6000, 8000, kGreen}},
        {[] { return makeLargeQuadrantPng(6000, 4500); }, {"scan.png", false, 6000, 4500, kRed}},
        {[] { return makeLargeQuadrantWebp(6000, 4500); }, {"web.webp", false, 6000, 4500, kRed}},
    };
    if (canEncodeHeic())
        cases.push_back({[] { return makeQuadrantHeic(2048, 1536, 90, 320); }, {"phone.heic", false, 1536, 2048, kBlue}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.name);
        TempDir folder;
        library().setRoot(folder.path().string());
        placeFile(c.make(), folder.path() / c.file.name, kPickerTimeBase);
        const size_t whole = size_t(c.file.width) * size_t(c.file.height) * 4;
        platform::media::resetLargestDecodeBytes();
        const auto assets = everything();
        ASSERT_EQ(names(assets), std::vector<std::string>{c.file.name});
        EXPECT_EQ(assets[0]->pixelWidth, c.file.width);
        EXPECT_EQ(assets[0]->pixelHeight, c.file.height);
        EXPECT_LE(platform::media::largestDecodeBytes(), whole / 16) << "listing";
        // The grid's request: 2 x 86.75 points, filled, at the request's own fast resize.
        platform::media::resetLargestDecodeBytes();
        std::shared_ptr<const MivoraImage> thumb;
        ImageRequestOptions options;
        options.synchronous = true;
        PhotoLibrary::shared().requestImage(assets[0], 174, 174, ContentMode::kAspectFill, options,
                                            [&](std::shared_ptr<const MivoraImage> image, const ImageRequestInfo&) { thumb = image; });
        ASSERT_TRUE(thumb);
        EXPECT_LE(platform::media::largestDecodeBytes(), whole / 16) << "thumbnail";
        PhoneFile small = c.file;
        const double k = 174.0 / std::min(c.file.width, c.file.height);
        small.width = int(std::lround(c.file.width * k));
        small.height = int(std::lround(c.file.height * k));
        EXPECT_EQ(uprightMismatch(*thumb, small), "");
        if (c.file.name == "scan.png") {
            // The camera's still picture: read once, at the largest size a session takes.
            platform::media::resetLargestDecodeBytes();
            std::shared_ptr<platform::capture::PictureSource> source;
            ASSERT_EQ(platform::capture::openPictureFile((folder.path() / c.file.name).string(), &source),
                      platform::capture::kSourceOk);
            EXPECT_LE(platform::media::largestDecodeBytes(), whole / 3);
            std::vector<uint8_t> rgba(size_t(640) * 480 * 4);
            source->draw(0, 0, 640, 480, rgba.data());
            const auto rgb = [&](int x, int y) {
                const uint8_t* p = &rgba[(size_t(y) * 640 + size_t(x)) * 4];
                return unsigned(p[0]) << 16 | unsigned(p[1]) << 8 | p[2];
            };
            EXPECT_EQ(rgb(160, 120), kRed);
            EXPECT_EQ(rgb(480, 120), kGreen);
            EXPECT_EQ(rgb(160, 360), kBlue);
            EXPECT_EQ(rgb(480, 360), 0xFFFFFFu);
        }
    }
}

// A picture beyond what the kit handles is refused from its header, before anything is allocated,
// on every road: the listing names it with the reason "too large", and the camera's picture
// source refuses it (-2) at once. The headers are forged in front of a small picture's data (or
// none), so a decoder that went on would say they do not decode.
TEST_F(PhotoLibraryTest, PicturesBeyondTheLimitAreRefusedFromTheirHeader) {
    auto png = readAll(makeStillPng(ImageRecipe{16, 16, 0x00FF00}));
    ASSERT_EQ(std::memcmp(&png[12], "IHDR", 4), 0);
    const auto forgePng = [&](uint32_t w, uint32_t h) {
        std::vector<uint8_t> out = png;  // the 16 x 16 picture's data after the forged header
        for (int i = 0; i < 4; ++i) {
            out[16 + size_t(i)] = uint8_t(w >> (24 - 8 * i));
            out[20 + size_t(i)] = uint8_t(h >> (24 - 8 * i));
        }
        const uLong crc = crc32(0L, &out[12], 17);
        for (int i = 0; i < 4; ++i) out[29 + size_t(i)] = uint8_t(crc >> (24 - 8 * i));
        return out;
    };
    // A JPEG whose frame header names another size, cut off after its headers.
    const auto forgeJpeg = [&](uint16_t w, uint16_t h) {
        auto jpeg = readAll(makeQuadrantJpeg(64, 32));
        for (size_t i = 2; i + 9 < jpeg.size(); ++i)
            if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
                jpeg[i + 5] = uint8_t(h >> 8), jpeg[i + 6] = uint8_t(h);
                jpeg[i + 7] = uint8_t(w >> 8), jpeg[i + 8] = uint8_t(w);
                for (size_t j = i; j + 3 < jpeg.size(); ++j)
                    if (jpeg[j] == 0xFF && jpeg[j + 1] == 0xDA) {  // the scan's header, not its data
                        jpeg.resize(j + 2 + (size_t(jpeg[j + 2]) << 8 | jpeg[j + 3]));
                        break;
                    }
                break;
            }
        return jpeg;
    };
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {"square.png", forgePng(16000, 16000)},  // 256 MP
        {"wide.png", forgePng(20000, 100)},      // a side beyond 16384
        {"big.jpg", forgeJpeg(16384, 16384)},
        {"huge.webp", fixture("photo_library-webp-16382x16128-oom.bin", 1)},  // a real one
    };
    for (const auto& c : cases) writeAll(dir / c.name, c.bytes);
    platform::media::resetLargestDecodeBytes();
    mivora_test::LogCapture log;
    EXPECT_TRUE(everything().empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(log.count(kWkLogWarning, "skipped " + (dir / c.name).string() + ": the picture is "), 1u) << log.text();
        size_t reasons = 0;
        for (const auto& e : log.events())
            reasons += e.message.find((dir / c.name).string()) != std::string::npos &&
                       e.message.find("too large") != std::string::npos;
        EXPECT_EQ(reasons, 1u) << log.text();
        std::shared_ptr<platform::capture::PictureSource> source;
        EXPECT_EQ(platform::capture::openPictureFile((dir / c.name).string(), &source),
                  platform::capture::kSourceFileUnreadable);
        EXPECT_FALSE(source);
    }
    EXPECT_EQ(platform::media::largestDecodeBytes(), 0u);
    // 200 MP, as the largest phone photos are, is within: its header is accepted.
    writeAll(dir / "phone.png", forgePng(16320, 12240));
    platform::media::PictureInfo info;
    std::string why;
    EXPECT_EQ(platform::media::readPictureInfo((dir / "phone.png").string(), &info, &why), platform::media::PictureError::kNone)
        << why;
    EXPECT_EQ(info.width, 16320);
}

// A listing reads a JPEG's header from its first bytes, and the whole file only when the header
// runs past them: a camera JPEG turned by its EXIF is listed upright either way, its header at
// the start or behind 320 KB of application segments (profiles, maker data), and reading it
// decodes nothing.
TEST_F(PhotoLibraryTest, JpegHeadersAreReadWhereverTheyEnd) {
    const auto camera = readAll(makeCameraJpeg({.width = 4032, .height = 3024, .exifOrientation = 6}));
    auto padded = camera;
    std::vector<uint8_t> segments;
    for (int i = 0; i < 5; ++i) {
        const size_t length = 64000;  // with its two length bytes
        segments.insert(segments.end(), {0xFF, 0xE2, uint8_t(length >> 8), uint8_t(length & 0xFF)});
        segments.insert(segments.end(), length - 2, uint8_t('p'));
    }
    // After the EXIF (the first segments), before the frame header.
    size_t at = 2;
    while (at + 4 <= padded.size() && padded[at] == 0xFF && padded[at + 1] >= 0xE0 && padded[at + 1] <= 0xEF)
        at += 2 + (size_t(padded[at + 2]) << 8 | padded[at + 3]);
    padded.insert(padded.begin() + std::ptrdiff_t(at), segments.begin(), segments.end());
    writeAll(dir / "a-camera.jpg", camera);
    writeAll(dir / "b-padded.jpg", padded);
    const int64_t decodes = library().decodeCount();
    const auto assets = everything();
    ASSERT_EQ(names(assets), (std::vector<std::string>{"a-camera.jpg", "b-padded.jpg"}));
    for (const auto& a : assets) {
        SCOPED_TRACE(a->filename);
        EXPECT_EQ(a->pixelWidth, 3024);
        EXPECT_EQ(a->pixelHeight, 4032);
    }
    EXPECT_EQ(library().decodeCount(), decodes);
    const auto picture = requestNow(assets[1], 300, 400, ContentMode::kAspectFit);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->pixelWidth(), 300);
    EXPECT_EQ(library().decodeCount(), decodes + 1);
}

// A picture costs what its file holds. Three files found by fuzzing: a 201-byte progressive
// arithmetic JPEG whose header says 16384 x 12288 and whose only scan has no data (the arithmetic
// decoder would fill it with zeros: 15 s and 1.2 GB; refused as too large, since its coefficients
// alone would take 1.2 GB whatever the scale), a baseline arithmetic JPEG cut 20 bytes into its
// scan with its EOI put back (it decoded grey below the cut; refused as cut off), and a HEIF whose
// header says 16384 x 16 and whose data decodes at 40 x 30. All three are listed from their
// headers; the JPEGs' pictures are refused on every road, the HEIF is shown at its decoded size;
// each road within a second and 100 MB of pixels.
TEST_F(PhotoLibraryTest, PicturesCostNoMoreThanTheirFilesHold) {
    struct Case {
        const char* name;
        int width, height;  // 0: refused
        const char* reason;
    } const cases[] = {
        {"jpeg-progressive-arithmetic-no-scan-data-16384x12288.jpg", 0, 0, "too large to decode"},
        {"jpeg-arithmetic-truncated.jpg", 0, 0, "cut off inside its scan data"},
        {"heif-ispe-16384x16-coded-40x30.heic", 40, 30, ""},
    };
    for (const auto& c : cases) writeAll(dir / c.name, fixture(c.name));
    platform::media::resetLargestDecodeBytes();
    mivora_test::LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    const auto assets = everything();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        for (const int side : {1, 0}) {  // a listing's smallest decode, the whole picture
            platform::media::DecodedPicture decoded;
            std::string why;
            const auto e = platform::media::decodePicture(path, side, side, &decoded, &why);
            if (!c.width) {
                EXPECT_EQ(e, std::string_view(c.reason).starts_with("too large") ? platform::media::PictureError::kTooLarge
                                                                                 : platform::media::PictureError::kCorrupt);
                EXPECT_NE(why.find(c.reason), std::string::npos) << why;
                continue;
            }
            ASSERT_EQ(e, platform::media::PictureError::kNone) << why;
            EXPECT_EQ(decoded.info.width, c.width);
            EXPECT_EQ(decoded.info.height, c.height);
            if (side == 0) {
                EXPECT_EQ(decoded.width, c.width);
                EXPECT_EQ(decoded.height, c.height);
            }
        }
        const auto loaded = MivoraImage::load(path);
        EXPECT_EQ(bool(loaded), c.width != 0);
        if (loaded) {
            EXPECT_EQ(loaded->pixelWidth(), c.width);
            EXPECT_EQ(loaded->pixelHeight(), c.height);
        }
        const auto listed = std::find_if(assets.begin(), assets.end(), [&](const AssetPtr& a) { return a->path == path; });
        ASSERT_NE(listed, assets.end());
        EXPECT_EQ(bool(requestNow(*listed, 100, 100, ContentMode::kAspectFill)), c.width != 0);
        if (!c.width) {
            EXPECT_EQ(log.count(kWkLogWarning, "photo library: the picture of " + path + ": "), 1u) << log.text();
        }
    }
    EXPECT_EQ(log.count(kWkLogWarning, "skipped "), 0u) << log.text();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_LT(platform::media::largestDecodeBytes(), size_t(100) << 20);
    // The HEIF is listed at its header's size; its preview is at the size its data decodes at.
    ASSERT_EQ(names(assets), (std::vector<std::string>{"heif-ispe-16384x16-coded-40x30.heic", "jpeg-arithmetic-truncated.jpg",
                                                       "jpeg-progressive-arithmetic-no-scan-data-16384x12288.jpg"}));
    EXPECT_EQ(assets[0]->pixelWidth, 16384);
    EXPECT_EQ(assets[0]->pixelHeight, 16);
    const auto header = ImageAsset::withPath(assets[0]->path);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->pixelWidth, 16384);
    const auto preview = requestPreviewImage(*header, 40, 30);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->pixelWidth(), 40);
    EXPECT_EQ(preview->pixelHeight(), 30);
    const auto source = previewSourceOf(preview);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->pixelWidth, 40);
    EXPECT_EQ(source->pixelHeight, 30);
}

// Whatever its coding, a cut-off JPEG is refused, and a whole one is not. The same picture coded
// four ways (Huffman and arithmetic, sequential and progressive; made by libjpeg) decodes to the
// same pixels; camera JPEGs, baseline and progressive, decode whole. Each cut off in the middle of
// its longest scan, with its EOI put back or without one, is refused.
TEST_F(PhotoLibraryTest, CutOffJpegsAreRefusedWhateverTheirCoding) {
    struct Case {
        std::string name;
        fs::path file;
    };
    const std::vector<Case> cases = {
        {"huffman sequential", fs::path(MIVORA_SOURCE_DIR) / "tests/fixtures/jpeg-huffman-sequential-160x120.jpg"},
        {"arithmetic sequential", fs::path(MIVORA_SOURCE_DIR) / "tests/fixtures/jpeg-arithmetic-sequential-160x120.jpg"},
        {"arithmetic progressive", fs::path(MIVORA_SOURCE_DIR) / "tests/fixtures/jpeg-arithmetic-progressive-160x120.jpg"},
        {"camera baseline", makeCameraJpeg({.width = 4032, .height = 3024})},
        {"camera progressive", makeCameraJpeg({.width = 4032, .height = 3024, .progressive = true})},
    };
    std::vector<uint32_t> reference;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::media::DecodedPicture whole;
        std::string why;
        ASSERT_EQ(platform::media::decodePicture(c.file.string(), 0, 0, &whole, &why), platform::media::PictureError::kNone)
            << why;
        if (c.name.find("camera") == std::string::npos) {
            if (reference.empty()) reference = whole.pixels;
            EXPECT_TRUE(whole.pixels == reference);
        }
        // Cut in the middle of its longest scan (from one scan header to the next).
        const auto bytes = readAll(c.file);
        std::vector<size_t> scans;
        for (size_t i = 2; i + 1 < bytes.size(); ++i)
            if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) scans.push_back(i);
        ASSERT_FALSE(scans.empty());
        scans.push_back(bytes.size());
        size_t middle = 0, longest = 0;
        for (size_t k = 0; k + 1 < scans.size(); ++k)
            if (scans[k + 1] - scans[k] > longest) {
                longest = scans[k + 1] - scans[k];
                middle = scans[k] + longest / 2;
            }
        for (const bool eoi : {true, false}) {
            std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(middle));
            if (cut.back() == 0xFF) cut.pop_back();
            if (eoi) cut.insert(cut.end(), {0xFF, 0xD9});
            const auto path = dir / ("cut-" + std::to_string(eoi) + ".jpg");
            writeAll(path, cut);
            platform::media::DecodedPicture decoded;
            EXPECT_EQ(platform::media::decodePicture(path.string(), 0, 0, &decoded), platform::media::PictureError::kCorrupt)
                << (eoi ? "with its EOI" : "without an EOI");
            EXPECT_TRUE(decoded.pixels.empty());
        }
    }
}

// `jpeg` with a fill byte (0xFF) put before each of its restart markers.
std::vector<uint8_t> withFillBeforeRestarts(const std::vector<uint8_t>& jpeg) {
    std::vector<uint8_t> out;
    size_t restarts = 0;
    for (size_t i = 0; i < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && i + 1 < jpeg.size() && jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7) {
            out.push_back(0xFF);
            ++restarts;
        }
        out.push_back(jpeg[i]);
    }
    EXPECT_GT(restarts, 2u);
    return out;
}

// `jpeg` (a progressive one) with its last scan, header and data, put in again `times` times
// before its EOI: scans that refine nothing new, each a pass over the blocks of its component.
std::vector<uint8_t> withLastScanRepeated(const std::vector<uint8_t>& jpeg, int times) {
    size_t pos = 2, lastScan = 0, end = 0;
    while (pos + 2 <= jpeg.size() && jpeg[pos] == 0xFF) {
        const uint8_t marker = jpeg[pos + 1];
        if (marker == 0xD9) {
            end = pos;
            break;
        }
        if (pos + 4 > jpeg.size()) break;
        if (marker == 0xDA) lastScan = pos;
        pos += 2 + (size_t(jpeg[pos + 2]) << 8 | jpeg[pos + 3]);
        if (marker != 0xDA) continue;
        // The coded data runs up to the first marker that is neither a stuffed zero nor a restart.
        while (pos + 1 < jpeg.size() &&
               !(jpeg[pos] == 0xFF && jpeg[pos + 1] != 0x00 && (jpeg[pos + 1] < 0xD0 || jpeg[pos + 1] > 0xD7)))
            ++pos;
    }
    EXPECT_GT(lastScan, 0u);
    EXPECT_GT(end, lastScan);
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(end));
    for (int i = 0; i < times; ++i)
        out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(lastScan), jpeg.begin() + std::ptrdiff_t(end));
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

// Valid JPEGs that common tools write and libjpeg-turbo decodes (some with a warning) are listed,
// shown and loaded as djpeg shows them: arithmetic-coded pictures with flat parts (whose coder
// spends next to nothing on them, so their data ends long before their last rows), fill bytes
// before restart markers, files without their EOI, CMYK and YCCK, a large smooth progressive
// picture whose coefficients take far more than its bytes. Each is decoded once: the
// largest decode held is its pixels, once.
TEST_F(PhotoLibraryTest, ValidJpegsOfEveryKindShowAsTheReferenceDecoderShowsThem) {
    const auto cut = [](const fs::path& from, size_t bytes) {
        auto data = readAll(from);
        data.resize(data.size() - bytes);
        return data;
    };
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        fs::path reference;  // the file djpeg decodes (the same bytes but where said)
        int tolerance;       // of one sample (the four-colour conversion rounds its own way)
    };
    std::vector<Case> cases;
    const auto add = [&](const std::string& name, const fs::path& file, int tolerance = 0) {
        cases.push_back({name, readAll(file), file, tolerance});
    };
    add("arithmetic, 24 grey rows below", makeCjpeg("arithmetic-grey-rows", "grey-rows", {"-arithmetic"}));
    add("arithmetic progressive, 24 grey rows below",
        makeCjpeg("arithmetic-progressive-grey-rows", "grey-rows", {"-arithmetic", "-progressive"}));
    add("arithmetic grey, 24 grey rows below", makeCjpeg("arithmetic-gray-grey-rows", "grey-rows", {"-arithmetic", "-grayscale"}));
    add("arithmetic 4:4:4, a restart each row, letterboxed",
        makeCjpeg("arithmetic-444-restarts-letterbox", "letterbox", {"-arithmetic", "-sample", "1x1", "-restart", "1"}));
    add("arithmetic progressive, letterboxed",
        makeCjpeg("arithmetic-progressive-letterbox", "letterbox", {"-arithmetic", "-progressive"}));
    add("arithmetic, one colour, 4000x3000", makeCjpeg("arithmetic-one-colour", "one-colour", {"-arithmetic"}));
    add("arithmetic progressive, one colour, 4000x3000",
        makeCjpeg("arithmetic-progressive-one-colour", "one-colour", {"-arithmetic", "-progressive"}));
    const auto restarts = makeCjpeg("restarts-grey-rows", "grey-rows", {"-restart", "1"});
    const auto arithmeticRestarts =
        makeCjpeg("arithmetic-progressive-restarts-grey-rows", "grey-rows", {"-arithmetic", "-progressive", "-restart", "1"});
    cases.push_back({"fill bytes before each restart marker", withFillBeforeRestarts(readAll(restarts)), restarts, 0});
    cases.push_back({"arithmetic progressive, fill bytes before each restart marker",
                     withFillBeforeRestarts(readAll(arithmeticRestarts)), arithmeticRestarts, 0});
    const auto baseline = makeCjpeg("baseline-grey-rows", "grey-rows", {});
    const auto progressive = makeCjpeg("progressive-grey-rows", "grey-rows", {"-progressive"});
    const auto arithmetic = makeCjpeg("arithmetic-grey-rows", "grey-rows", {"-arithmetic"});
    const auto arithmeticProgressive = makeCjpeg("arithmetic-progressive-grey-rows", "grey-rows", {"-arithmetic", "-progressive"});
    cases.push_back({"baseline without its EOI", cut(baseline, 2), baseline, 0});
    cases.push_back({"progressive without its EOI", cut(progressive, 2), progressive, 0});
    cases.push_back({"arithmetic without its EOI, 24 grey rows below", cut(arithmetic, 2), arithmetic, 0});
    cases.push_back({"arithmetic progressive without its EOI, 24 grey rows below", cut(arithmeticProgressive, 2),
                     arithmeticProgressive, 0});
    add("CMYK (Pillow)", makePillowCmykJpeg(false), 2);
    add("CMYK with an ICC profile (Pillow)", makePillowCmykJpeg(true), 2);
    add("YCCK (libjpeg-turbo)", makeYcckJpeg(96, 64), 2);
    // 45 MP progressive 4:4:4 of a smooth picture: its coefficients (270 MB) are 120 times its bytes.
    add("progressive 4:4:4, 8192x5504 (Pillow)",
        makePillowJpeg("progressive-444-8192x5504", 8192, 5504, "quality=90, subsampling=0, progressive=True"));

    for (size_t i = 0; i < cases.size(); ++i) writeAll(dir / ("valid-" + std::to_string(i) + ".jpg"), cases[i].bytes);
    mivora_test::LogCapture log;
    const auto assets = everything();
    EXPECT_EQ(assets.size(), cases.size()) << log.text();
    const auto check = [&](const Case& c, const fs::path& path) {
        SCOPED_TRACE(c.name);
        const ReferencePicture whole = djpegOf(c.reference);
        // The public load: the whole picture, decoded once.
        platform::media::resetLargestDecodeBytes();
        const auto loaded = MivoraImage::load(path.string());
        ASSERT_TRUE(loaded);
        EXPECT_LE(largestDifference(loaded->pixels(), loaded->pixelWidth(), loaded->pixelHeight(), whole), c.tolerance);
        EXPECT_EQ(platform::media::largestDecodeBytes(), size_t(whole.width) * size_t(whole.height) * 4);
        // Decoded at an eighth, as a small cell asks, it is what djpeg makes at an eighth.
        platform::media::DecodedPicture eighth;
        std::string why;
        ASSERT_EQ(platform::media::decodePicture(path.string(), (whole.width + 7) / 8, (whole.height + 7) / 8, &eighth, &why),
                  platform::media::PictureError::kNone)
            << why;
        EXPECT_LE(largestDifference(eighth.pixels, eighth.width, eighth.height, djpegOf(c.reference, 1)), c.tolerance);
        // Listed at its size; its grid cell shows.
        const auto asset = std::find_if(assets.begin(), assets.end(), [&](const AssetPtr& a) { return a->path == path.string(); });
        ASSERT_NE(asset, assets.end());
        EXPECT_EQ((*asset)->pixelWidth, whole.width);
        EXPECT_EQ((*asset)->pixelHeight, whole.height);
        const auto cell = requestNow(*asset, 160, 160, ContentMode::kAspectFill);
        ASSERT_TRUE(cell);
        EXPECT_GE(std::min(cell->pixelWidth(), cell->pixelHeight()), std::min({160, whole.width, whole.height}));
    };
    for (size_t i = 0; i < cases.size(); ++i) check(cases[i], dir / ("valid-" + std::to_string(i) + ".jpg"));
    EXPECT_EQ(log.count(kWkLogWarning, "skipped "), 0u) << log.text();
}

// What cannot be shown whole is refused with the file and the reason, cheaply: arithmetic scans
// cut off (the coder reads zeros past the cut as the likeliest picture; a whole scan's data, flat
// parts and all, leaves it little to read), Huffman scans cut off, a progressive picture whose
// coefficients would take more than its file can justify, and one of more passes over its blocks
// than any encoder writes.
TEST_F(PhotoLibraryTest, JpegsThatCannotBeShownWholeAreRefusedWithTheirReason) {
    const auto arithmetic = readAll(makeCjpeg("arithmetic-grey-rows", "grey-rows", {"-arithmetic"}));
    const auto baseline = readAll(makeCjpeg("baseline-grey-rows", "grey-rows", {}));
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        platform::media::PictureError error;
        std::string reason;
    };
    const auto cutTo = [](const std::vector<uint8_t>& from, double fraction, bool eoi) {
        std::vector<uint8_t> out(from.begin(), from.begin() + std::ptrdiff_t(double(from.size()) * fraction));
        if (out.back() == 0xFF) out.pop_back();
        if (eoi) out.insert(out.end(), {0xFF, 0xD9});
        return out;
    };
    std::vector<Case> cases;
    for (const double fraction : {0.1, 0.5, 0.9, 0.98})
        for (const bool eoi : {false, true}) {
            const std::string how = std::to_string(int(fraction * 100)) + "%" + (eoi ? " with its EOI put back" : "");
            cases.push_back({"arithmetic cut at " + how, cutTo(arithmetic, fraction, eoi), platform::media::PictureError::kCorrupt,
                             "the JPEG picture is cut off inside its scan data"});
            cases.push_back({"baseline cut at " + how, cutTo(baseline, fraction, eoi), platform::media::PictureError::kCorrupt,
                             "the JPEG picture is cut off inside its scan data"});
        }
    cases.push_back({"no scan data, 16384x12288", fixture("jpeg-progressive-arithmetic-no-scan-data-16384x12288.jpg"),
                     platform::media::PictureError::kTooLarge, "the picture is 16384x12288, too large to decode"});
    // 4000x3000 grey, its one AC refinement scan put in 120 times again: 124 passes over 187500
    // blocks, where no file needs more than 100 (a few hundred passes of a large picture take a
    // minute).
    std::ofstream(dir / "scans.txt") << "0: 0-0, 0, 1;\n0: 1-63, 0, 1;\n0: 0-0, 1, 0;\n0: 1-63, 1, 0;\n";
    const auto refined =
        readAll(makeCjpeg("gray-4-scans-one-colour", "one-colour", {"-grayscale", "-scans", (dir / "scans.txt").string()}));
    cases.push_back({"a refinement scan 120 times again, 4000x3000", withLastScanRepeated(refined, 120),
                     platform::media::PictureError::kCorrupt, "the JPEG picture has more scans than any picture needs"});
    auto damaged = baseline;
    damaged[damaged.size() / 2] = 0xFF;
    damaged[damaged.size() / 2 + 1] = 0xC4;  // a table in the middle of the scan
    cases.push_back({"a marker inside the scan data", damaged, platform::media::PictureError::kCorrupt, "the JPEG picture"});
    for (size_t i = 0; i < cases.size(); ++i) writeAll(dir / ("refused-" + std::to_string(i) + ".jpg"), cases[i].bytes);
    mivora_test::LogCapture log;
    const auto listed = everything();  // from their headers, which read
    EXPECT_EQ(listed.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string path = (dir / ("refused-" + std::to_string(i) + ".jpg")).string();
        for (const int side : {1, 0}) {
            platform::media::DecodedPicture decoded;
            std::string why;
            EXPECT_EQ(platform::media::decodePicture(path, side, side, &decoded, &why), c.error) << why;
            EXPECT_EQ(why.rfind(c.reason, 0), 0u) << why;
            EXPECT_TRUE(decoded.pixels.empty());
        }
        EXPECT_FALSE(MivoraImage::load(path));
        EXPECT_EQ(log.count(kWkLogError, "cannot load the picture " + path + ": " + c.reason), 1u) << log.text();
        const auto asset = std::find_if(listed.begin(), listed.end(), [&](const AssetPtr& a) { return a->path == path; });
        ASSERT_NE(asset, listed.end());
        EXPECT_FALSE(requestNow(*asset, 1, 1, ContentMode::kAspectFit));  // what the listing decoded before
        EXPECT_EQ(log.count(kWkLogWarning, "photo library: the picture of " + path + ": " + c.reason), 1u) << log.text();
    }
    EXPECT_EQ(log.count(kWkLogWarning, "skipped " + (dir / "refused-").string()), 0u) << log.text();
}

// The decoder keeps nothing of one decode for the next: JPEGs decoded on four threads at once,
// whole and at an eighth, come out as each does alone, and the cut one is refused every time.
TEST_F(PhotoLibraryTest, JpegsDecodedOnManyThreadsAtOnceComeOutAsAlone) {
    auto cut = readAll(makeCjpeg("arithmetic-grey-rows", "grey-rows", {"-arithmetic"}));
    cut.resize(cut.size() / 2);
    writeAll(dir / "cut.jpg", cut);
    const std::vector<std::string> files = {
        makeCjpeg("arithmetic-grey-rows", "grey-rows", {"-arithmetic"}).string(),
        makeCjpeg("arithmetic-progressive-grey-rows", "grey-rows", {"-arithmetic", "-progressive"}).string(),
        makeCjpeg("restarts-grey-rows", "grey-rows", {"-restart", "1"}).string(),
        makePillowCmykJpeg(false).string(),
        (dir / "cut.jpg").string(),
    };
    struct Outcome {
        platform::media::PictureError error;
        std::vector<uint32_t> pixels;
        bool operator==(const Outcome&) const = default;
    };
    const auto decode = [](const std::string& path, int side) {
        platform::media::DecodedPicture picture;
        const auto error = platform::media::decodePicture(path, side, side, &picture);
        return Outcome{error, std::move(picture.pixels)};
    };
    std::map<std::pair<std::string, int>, Outcome> alone;
    for (const auto& f : files)
        for (const int side : {0, 32}) alone[{f, side}] = decode(f, side);
    const auto& expected = alone;
    EXPECT_EQ(expected.at({files.back(), 0}).error, platform::media::PictureError::kCorrupt);
    std::atomic<int> mismatches{0}, decodes{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (size_t round = 0; round < 3; ++round)
                for (size_t i = 0; i < files.size(); ++i) {
                    const auto& f = files[(i + t) % files.size()];
                    const int side = (i + round) % 2 ? 32 : 0;
                    mismatches += decode(f, side) == expected.at({f, side}) ? 0 : 1;
                    ++decodes;
                }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(decodes.load(), int(4 * 3 * files.size()));
    EXPECT_EQ(mismatches.load(), 0);
}

// Files found by fuzzing, in the folder as a user could leave them: a JPEG whose EXIF block is
// shorter than one IFD entry (read past its end), a "library.json" of 60000 "[" (the recursive
// parser overflowed the stack), a valid 10 KB WebP of 16382 x 16128 (2.2 GB decoded).
TEST_F(PhotoLibraryTest, HostileFilesNeverCostTheListing) {
    placeFile(libraryVideo(1), dir / "clip.mp4", kPickerTimeBase);
    writeAll(dir / "short-exif.jpg", fixture("still-jpeg-exif-tiff-under-12-bytes.bin"));
    writeAll(dir / "huge.webp", fixture("photo_library-webp-16382x16128-oom.bin", 1));
    const auto deepJson = fixture("photo_library-library-json-60000-brackets-stack-overflow.bin", 1);
    writeAll(dir / "library.json", deepJson);
    mivora_test::LogCapture log;
    const auto assets = everything();
    ASSERT_EQ(names(assets), (std::vector<std::string>{"clip.mp4", "short-exif.jpg"}));
    EXPECT_EQ(assets[1]->pixelWidth, 16);
    EXPECT_EQ(assets[1]->pixelHeight, 12);
    EXPECT_TRUE(requestNow(assets[1], 0, 0, ContentMode::kAspectFit));
    // The unreadable "library.json" is as good as absent, with a warning; a save leaves it be.
    EXPECT_EQ(log.count(kWkLogWarning, "library.json is not a JSON object"), 1u);
    std::mutex m;
    std::condition_variable cv;
    std::optional<bool> saved;
    library().saveImage(MivoraImage::create(8, 8, std::vector<uint32_t>(64, 0xFF808080)),
                        [&](bool ok, const std::string&, const std::string&) {
                            std::lock_guard lock(m);
                            saved = ok;
                            cv.notify_all();
                        });
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return saved.has_value(); }));
    }
    EXPECT_TRUE(*saved);
    EXPECT_EQ(readAll(dir / "library.json"), deepJson);
    EXPECT_EQ(everything().size(), 3u);
    // The WebP is not decoded at all on a request either.
    Asset huge;
    huge.path = (dir / "huge.webp").string();
    huge.mediaType = MediaType::kImage;
    EXPECT_FALSE(decodeAssetPicture(huge));
}

// Predicate texts as long as a hostile caller makes them: a chain of 75000 terms (its tree
// overflowed the stack when released) is refused with the usual line, quoting only its start;
// the longest chain allowed still selects.
TEST_F(PhotoLibraryTest, PredicateTermsAreCapped) {
    placeFile(libraryVideo(3), dir / "v3.mp4", kPickerTimeBase);
    const auto bytes = fixture("photo_predicate-75000-term-chain-stack-overflow.bin");
    const std::string hostile(bytes.begin(), bytes.end());
    mivora_test::LogCapture log;
    EXPECT_TRUE(everything(hostile).empty());
    EXPECT_EQ(log.count(kWkLogWarning, "predicate refused: \"duration>=1&&duration>=1"), 1u);
    for (const auto& e : log.events()) EXPECT_LT(e.message.size(), 1000u);
    std::string longest = "mediaType == 2";
    for (int i = 1; i < 256; ++i) longest += " && duration >= 1";
    EXPECT_EQ(everything(longest).size(), 1u);
    EXPECT_TRUE(everything(longest + " && duration >= 1").empty());
}

// FFmpeg's own messages, when listing the library is the first thing a program does, go through
// the kit's log to its sink, never straight to standard error. Run in a fresh process, where no
// other road has used libav yet.
TEST(PhotoLibraryLog, FfmpegSpeaksThroughTheKitsLogFromTheFirstCall) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    truncatedCopy(libraryVideo(3), dir / "cut.mp4", 0.5);  // libavformat: "moov atom not found"
    const fs::path err = dir / "stderr.txt";
    EXPECT_EXIT(
        {
            const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 2);
            mivora_test::LogCapture log;
            PhotoLibrary::shared().setRoot(dir.path().string());
            const auto roll = PhotoLibrary::shared().fetchAssetCollections(kCollectionSmartAlbum, kSubtypeUserLibrary);
            const bool none = !roll.empty() && PhotoLibrary::shared().fetchAssets(*roll[0], {})->count() == 0;
            // The library's own warning names the file; FFmpeg's line is written at debug level.
            const bool logged = log.count(kWkLogWarning, "cut.mp4: ") == 1 && log.count(kWkLogError, "moov") == 0;
            std::fflush(stderr);
            const auto text = readAll(err);
            const bool quiet = std::string(text.begin(), text.end()).find("moov") == std::string::npos;
            std::_Exit(none && logged && quiet ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace library_tests
}  // namespace
