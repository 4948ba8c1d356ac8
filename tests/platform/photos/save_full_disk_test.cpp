// Saves into a library folder on a full disk: the save fails with the system's reason and leaves
// the folder as it was; a disk with room for the file takes it whole.
#include <mivora/MivoraImage.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/photos/PhotoLibrary.h"
#include "support/FailingOutput.h"
#include "support/MediaFixtures.h"
#include "support/TempDir.h"

namespace {
namespace save_full_disk_tests {

namespace fs = std::filesystem;
using namespace mivora::test;
using platform::photos::PhotoLibrary;

struct Outcome {
    bool ok = false;
    std::string path, error;
};

template <typename Start>
Outcome Save(Start start) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    Outcome o;
    start([&](bool ok, const std::string& path, const std::string& error) {
        std::lock_guard lock(m);
        o = {ok, path, error};
        done = true;
        cv.notify_all();
    });
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return done; }));
    return o;
}

std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PhotoLibrarySave, AFullDiskFailsWithItsReasonAndLeavesTheFolderAsItWas) {
    TempDir scratch;
    MediaRecipe r;
    r.seconds = 1;
    const fs::path video = makeMedia(r);
    // A picture of noise: its JPEG is many pages long.
    std::vector<uint32_t> pixels(size_t(256) * 256);
    uint32_t state = 1;
    for (auto& p : pixels) p = 0xFF000000u | ((state = state * 1664525u + 1013904223u) >> 8);
    const auto image = MivoraImage::create(256, 256, pixels);

    FailingOutput full(scratch.path(), OutputFailure::kDiskFull, "unused");
    if (!full.available()) GTEST_SKIP() << full.why();
    PhotoLibrary& library = PhotoLibrary::shared();
    library.setRoot(full.folder().string());
    const auto before = Names(full.folder());
    for (const bool picture : {true, false}) {
        SCOPED_TRACE(picture ? "picture" : "video");
        const Outcome o = picture ? Save([&](auto done) { library.saveImage(image, done); })
                                  : Save([&](auto done) { library.saveVideo(video.string(), done); });
        EXPECT_FALSE(o.ok);
        EXPECT_NE(o.error.find(OutputFailureReason(OutputFailure::kDiskFull)), std::string::npos) << o.error;
        EXPECT_EQ(Names(full.folder()), before);
    }

    // With room for it, the same video is saved byte for byte.
    FailingOutput roomy(scratch.path() / "roomy", OutputFailure::kDiskFull, "unused", fs::file_size(video) + 64 * 1024);
    library.setRoot(roomy.folder().string());
    const Outcome saved = Save([&](auto done) { library.saveVideo(video.string(), done); });
    ASSERT_TRUE(saved.ok) << saved.error;
    EXPECT_EQ(fs::file_size(saved.path), fs::file_size(video));
    library.setRoot("");
}

}  // namespace save_full_disk_tests
}  // namespace
