// The packaged picker over a library of N camera photos (one 4000 x 3000 JPEG, baseline, 4:2:0,
// quality 90, coded by cjpeg from a textured picture so that every block costs bits as a photo's
// do: jpeg_decode_bench's file; hard-linked under N names), presented through the public screen host as an
// application does, in a fresh process per library size so that its peak resident memory (VmHWM)
// is its own. Each road reports:
//  - present: how long MivoraScreenHost::present blocked the main thread;
//  - first screen: from the call to the grid showing its first cells (the roll listed);
//  - visible cells: from the call to every cell in sight showing its thumbnail;
//  - longest main-queue item while that happened (what a frame could have waited for), and the
//    most CPU time the main thread spent on one item (the rest of the longest is the time the
//    system gave other threads);
//  - peak memory of the process.
// Hard links share one file, so the page cache holds it once: the figures are CPU, not disk.
// Usage: picker_bench [N ...] (default 100 1000 10000). Goals: present within 0.1 s, the first
// screen within 5 s and no main-queue item over a frame (16 ms) at every size.
// picker_bench grids: eight phone HEIC grids beside eight of the JPEGs (every visible cell and the
// peak; goal: at most twice the JPEGs').
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <mivora/MivoraIConfig.h>
#include <mivora/MivoraPathManager.h>
#include <mivora/MivoraPhotoLibrary.h>
#include <mivora/MivoraScreenHost.h>
#include <mivora/MivoraVideoBase.h>
#include <mivora/MivoraVideoCropParam.h>
#include <mivora/MivoraVideoUIConfig.h>

#include "platform/ui/CollectionView.h"
#include "sdk/ui/MivoraPhotoListViewCell.h"
#include "sdk/ui/MivoraPhotoViewController.h"
#include "sdk/ui/PackagedScreens.h"
#include "support/BenchSummary.h"
#include "support/MainQueueItems.h"
#include "support/MediaFixtures.h"
#include "support/PhonePhotos.h"
#include "support/Process.h"
#include "support/PhotoLibraryFixture.h"
#include "support/TempDir.h"

using namespace mivora::test;
namespace fs = std::filesystem;

namespace {

// jpeg_decode_bench's baseline picture (cached under the same names).
fs::path texturedJpeg() {
    const fs::path ppm = cachedFixture("jpeg-bench-textured-4000x3000.ppm", [](const fs::path& tmp) {
        runChecked({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "gradients=s=4000x3000:seed=7:n=6", "-vf",
                    "noise=alls=24:allf=u", "-frames:v", "1", "-c:v", "ppm", "-f", "image2", tmp.string()});
    });
    return cachedFixture("jpeg-bench-baseline-4000x3000.jpg", [&](const fs::path& tmp) {
        runChecked({"cjpeg", "-quality", "90", "-outfile", tmp.string(), ppm.string()});
    });
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The peak resident memory of this process (since its exec), in MB.
double peakMb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

// Every cell in sight shows a picture (and there is one).
bool visibleCellsFilled(const MivoraPhotoViewController& picker) {
    const auto& grid = *picker.photoCollectionView();
    const auto paths = grid.indexPathsForVisibleItems();
    if (paths.empty()) return false;
    for (const auto& path : paths) {
        auto* cell = dynamic_cast<MivoraPhotoListViewCell*>(grid.cellForItem(path));
        if (cell && cell->assetModel() && cell->assetModel()->asset() && !cell->imageView()->image()) return false;
    }
    return true;
}

// One road in this process: the picker over the library at `dir` of `photos` files.
int child(const fs::path& dir, size_t photos) {
    const fs::path home = dir.parent_path() / "home";
    fs::create_directories(home / "Documents");
    MivoraPathManager::setDocumentsDirectory((home / "Documents").string());
    MivoraPhotoLibrary::setRoot(dir.string());
    MivoraPhotoLibrary::setAuthorization(MivoraPhotoLibrary::kAuthorized);
    auto base = MivoraVideoBase::shared();
    base->registerWithMivoraIConfig(MivoraVideoUIConfig::create());
    auto host = MivoraScreenHost::create(375, 667, 2);
    auto param = MivoraVideoCropParam::create();
    param->setOutputPath((home / "cut.mp4").string());
    const auto screen = base->createPhotoViewControllerCropParam(param);
    const auto picker = std::dynamic_pointer_cast<MivoraPhotoViewController>(mivora::ui::viewControllerOf(screen));
    if (!host || !picker) return 1;

    const double t0 = now();
    if (!host->present(screen)) return 1;
    const double present = now() - t0;
    // The main queue is run one item at a time, each timed, as an application's loop runs it.
    MainQueueItems items;
    const bool listed = items.runUntil([&] { return picker->libraryDataArray().size() >= photos; }, std::chrono::hours(1));
    const double firstScreen = now() - t0;
    const bool filled = items.runUntil([&] { return visibleCellsFilled(*picker); }, std::chrono::hours(1));
    const double longest = items.longest();
    const double visible = now() - t0;
    std::printf("road %zu %zu %.4f %.3f %.3f %.4f %.1f %.4f\n", photos, picker->libraryDataArray().size(), present,
                firstScreen, visible, longest, peakMb(), items.longestCpu());
    return listed && filled ? 0 : 1;
}

std::string run(const std::string& self, const fs::path& dir, size_t photos) {
    const std::string command = "'" + self + "' --child " + std::to_string(photos) + " '" + dir.string() + "'";
    std::FILE* p = ::popen(command.c_str(), "r");
    if (!p) return "";
    char line[4096] = {};
    std::string out;  // the road's line (the kit's log lines may come before it)
    while (std::fgets(line, sizeof line, p))
        if (std::strncmp(line, "road ", 5) == 0) out = line;
    ::pclose(p);
    return out;
}

}  // namespace

// The picker over eight phone HEIC grids (5000 x 3000, 512 x 512 tiles, a 320-pixel thumbnail:
// the cells of 400 pixels decode the tiles) beside eight of the JPEGs, each in a fresh process.
int gridsRoad(const std::string& self, const fs::path& jpeg) {
    if (!canEncodeHeic()) {
        std::printf("libheif has no HEVC encoder here: no grids road\n");
        return 0;
    }
    const fs::path grid = makePhoneHeic({.width = 5000, .height = 3000});
    double figures[2][2] = {};  // time to every visible cell, peak; grids then JPEGs
    int k = 0;
    for (const auto& [picture, name] : {std::pair{grid, "IMG_%04d.HEIC"}, std::pair{jpeg, "IMG_%04d.jpg"}}) {
        TempDir folder{"mivora-picker-bench"};
        const fs::path dir = folder / "Pictures";
        fs::create_directories(dir);
        for (int i = 0; i < 8; ++i) {
            char file[32];
            std::snprintf(file, sizeof file, name, i);
            placeFile(picture, dir / file, kPickerTimeBase + i);
        }
        size_t asked = 0, listed = 0;
        double present = 0, first = 0, longest = 0, cpu = 0;
        if (std::sscanf(run(self, dir, 8).c_str(), "road %zu %zu %lf %lf %lf %lf %lf %lf", &asked, &listed, &present,
                        &first, &figures[k][0], &longest, &figures[k][1], &cpu) != 8 ||
            listed < 8) {
            std::printf("%s: the road failed\n", k ? "8 JPEGs" : "8 grids");
            return 1;
        }
        std::printf("%s: every visible cell %.2f s, peak %.0f MB\n", k ? "8 JPEGs" : "8 grids", figures[k][0],
                    figures[k][1]);
        ++k;
    }
    BenchLine{"picker_grids_visible", figures[0][0], figures[1][0], "s", figures[0][0] / figures[1][0], "<=", 2.0}.print();
    BenchLine{"picker_grids_peak", figures[0][1], figures[1][1], "MB", figures[0][1] / figures[1][1], "<=", 2.0}.print();
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return child(argv[3], size_t(std::atol(argv[2])));
    const fs::path photo = texturedJpeg();
    char path[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    const std::string self = n > 0 ? std::string(path, size_t(n)) : std::string(argv[0]);
    if (argc == 2 && std::strcmp(argv[1], "grids") == 0) return gridsRoad(self, photo);
    std::vector<size_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(size_t(std::atol(argv[i])));
    if (sizes.empty()) sizes = {100, 1000, 10000};
    int failures = 0;
    for (const size_t photos : sizes) {
        TempDir folder{"mivora-picker-bench"};
        const fs::path dir = folder / "Pictures";
        fs::create_directories(dir);
        placeFile(photo, dir / "IMG_000000.jpg", kPickerTimeBase);
        for (size_t i = 1; i < photos; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "IMG_%06zu.jpg", i);
            fs::create_hard_link(dir / "IMG_000000.jpg", dir / name);
        }
        size_t asked = 0, listed = 0;
        double present = 0, first = 0, visible = 0, longest = 0, peak = 0, cpu = 0;
        if (std::sscanf(run(self, dir, photos).c_str(), "road %zu %zu %lf %lf %lf %lf %lf %lf", &asked, &listed, &present,
                        &first, &visible, &longest, &peak, &cpu) != 8 ||
            listed < photos) {
            std::printf("%zu photos: the road failed\n", photos);
            ++failures;
            continue;
        }
        std::printf("%zu photos: present %.3f s, first screen %.2f s, every visible cell %.2f s, longest main-queue item "
                    "%.3f s (CPU %.3f s), peak %.0f MB\n",
                    photos, present, first, visible, longest, cpu, peak);
        const std::string name = "picker_" + std::to_string(photos);
        BenchLine{name + "_present", present, 0.1, "s", present / 0.1, "<=", 1.0}.print();
        BenchLine{name + "_first_screen", first, 5.0, "s", first / 5.0, "<=", 1.0}.print();
        BenchLine{name + "_longest_item", longest, 0.016, "s", longest / 0.016, "<=", 1.0}.print();
    }
    return failures ? 1 : 0;
}
