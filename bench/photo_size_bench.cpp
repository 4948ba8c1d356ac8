// Memory and time of large phone photos, each road in a fresh process (its peak resident memory,
// VmHWM, is the road's own):
//  - list: the camera roll of a folder of ten 8000 x 8000 and two 12000 x 9000 JPEGs listed
//    cold with the picker's predicate and sort, then every grid thumbnail (2 x 86.75 points,
//    filled) requested as the grid cell asks. Goal: peak at most 150 MB.
//  - crop: a 12000 x 9000 JPEG (108 MP) tapped in the picker and opened in the crop screen: the
//    picker's picture, the screen's load and layout, up to its first drawn picture. Goal: peak at
//    most 250 MB; the time is aimed under 1.5 s.
// The pictures are camera JPEGs of four solid quadrants (4:2:0, quality 90: an 8000 x 8000 one is
// a few hundred kilobytes); the decoders' entropy and scaling work is per block whatever the
// content, so a textured photo costs more time, not more memory.
#include <mivora/MivoraMediaConfig.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dispatch/Dispatch.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/photos/Photos.h"
#include "platform/ui/MainLoop.h"
#include "platform/ui/Render.h"
#include "platform/ui/Screen.h"
#include "sdk/ui/MivoraCropViewController.h"
#include "support/BenchSummary.h"
#include "support/PhonePhotos.h"
#include "support/PhotoLibraryFixture.h"
#include "support/TempDir.h"

using namespace mivora::test;
namespace fs = std::filesystem;
using platform::photos::PhotoLibrary;

namespace {

double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The peak resident memory of this process (since its exec), in MB.
double peakMb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

std::vector<platform::photos::AssetPtr> listRoll() {
    auto& lib = PhotoLibrary::shared();
    const auto roll = lib.fetchAssetCollections(platform::photos::kCollectionSmartAlbum, platform::photos::kSubtypeUserLibrary);
    return lib.fetchAssets(*roll.at(0), {"mediaType == 2 && duration >= 0 && duration <= 600 || (mediaType == 1)",
                                         {{"creationDate", false}}})
        ->assets();
}

int listScenario(const fs::path& dir) {
    const double t0 = seconds();
    PhotoLibrary::shared().setRoot(dir.string());
    const auto assets = listRoll();
    size_t thumbs = 0;
    for (const auto& a : assets) {
        platform::photos::ImageRequestOptions options;
        options.synchronous = true;
        PhotoLibrary::shared().requestImage(a, 174, 174, platform::photos::ContentMode::kAspectFill, options,
                                            [&](std::shared_ptr<const MivoraImage> image,
                                                const platform::photos::ImageRequestInfo&) { thumbs += image != nullptr; });
    }
    const double t = seconds() - t0;
    std::printf("list %zu %zu %.3f %.1f\n", assets.size(), thumbs, t, peakMb());
    return assets.size() == 12 && thumbs == 12 ? 0 : 1;
}

int cropScenario(const fs::path& dir) {
    PhotoLibrary::shared().setRoot(dir.string());
    const auto assets = listRoll();
    if (assets.size() != 1) return 1;
    const auto& a = assets[0];
    platform::ui::MainLoop::reset();
    const double t0 = seconds();
    // The picker's tap: the picture at the size the crop screen shows it, then the screen.
    auto job = MivoraMediaConfig::create();
    job->setOutputSize({720, 1280});
    job->setCutMode(1);
    const MivoraSize shown = MivoraCropViewController::stillImagePixelSize(*job, {double(a->pixelWidth), double(a->pixelHeight)});
    job->setPhAsset(a->path);
    job->setPhImage(platform::photos::requestPreviewImage({a->path, a->pixelWidth, a->pixelHeight}, int(shown.width),
                                                          int(shown.height)));
    auto crop = std::make_shared<MivoraCropViewController>();
    crop->setCutInfo(job);
    auto view = crop->view();
    view->setFrame(platform::ui::mainScreenBounds());
    platform::ui::MainLoop::turn();
    const auto picture = platform::ui::renderPicture(*view, platform::ui::mainScreenScale());
    const double t = seconds() - t0;
    const bool drawn = picture.width > 0 && crop->stillImage();
    std::printf("crop %d %.3f %.1f\n", drawn ? 1 : 0, t, peakMb());
    return drawn ? 0 : 1;
}

// Runs this program on `scenario` in a fresh process; its one line of output.
std::string run(const char* self, const char* scenario, const fs::path& dir) {
    const std::string command = std::string("'") + self + "' --scenario " + scenario + " '" + dir.string() + "'";
    std::FILE* p = ::popen(command.c_str(), "r");
    if (!p) return "";
    char line[256] = {};
    std::string out;
    while (std::fgets(line, sizeof line, p)) out += line;
    ::pclose(p);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--scenario") == 0) {
        if (std::strcmp(argv[2], "list") == 0) return listScenario(argv[3]);
        if (std::strcmp(argv[2], "crop") == 0) return cropScenario(argv[3]);
        return 2;
    }
    TempDir folder{"mivora-photo-size-bench"};
    const fs::path listDir = folder / "list", cropDir = folder / "crop";
    fs::create_directories(listDir);
    fs::create_directories(cropDir);
    const fs::path square = makeCameraJpeg({8000, 8000, false, 0});
    const fs::path phone = makeCameraJpeg({12000, 9000, false, 6});
    for (int i = 0; i < 10; ++i) placeFile(square, listDir / ("square" + std::to_string(i) + ".jpg"), kPickerTimeBase + i);
    for (int i = 0; i < 2; ++i) placeFile(phone, listDir / ("phone" + std::to_string(i) + ".jpg"), kPickerTimeBase + 10 + i);
    placeFile(phone, cropDir / "phone.jpg", kPickerTimeBase);
    const char* self = "/proc/self/exe";
    char path[4096] = {};
    const ssize_t n = ::readlink(self, path, sizeof path - 1);
    if (n > 0) self = path;

    int failures = 0;
    size_t count = 0, thumbs = 0;
    double listTime = 0, listPeak = 0;
    if (std::sscanf(run(self, "list", listDir).c_str(), "list %zu %zu %lf %lf", &count, &thumbs, &listTime, &listPeak) == 4) {
        std::printf("listing 12 large JPEGs with thumbnails: %zu listed, %zu thumbnails, %.2f s, peak %.0f MB\n", count,
                    thumbs, listTime, listPeak);
        BenchLine{"photo_list_peak", listPeak, 150, "MB", listPeak / 150, "<=", 1.0}.print();
        BenchLine{"photo_list_time", listTime, 0, "s", 0}.print();
    } else {
        std::printf("the listing road failed\n");
        ++failures;
    }
    int drawn = 0;
    double cropTime = 0, cropPeak = 0;
    if (std::sscanf(run(self, "crop", cropDir).c_str(), "crop %d %lf %lf", &drawn, &cropTime, &cropPeak) == 3 && drawn) {
        std::printf("crop screen on a 108 MP JPEG: first picture after %.2f s, peak %.0f MB\n", cropTime, cropPeak);
        BenchLine{"photo_crop_peak", cropPeak, 250, "MB", cropPeak / 250, "<=", 1.0}.print();
        BenchLine{"photo_crop_first_picture", cropTime, 1.5, "s", cropTime / 1.5, "<=", 1.0}.print();
    } else {
        std::printf("the crop road failed\n");
        ++failures;
    }
    return failures ? 1 : 0;
}
